/*
 * Builds the host::Context record the host starts from, using the compiled-in configuration
 * tables, the embedded asset table and the resource section, and runs that build on its own thread
 * with an 8 MiB stack. generate_application_context_on_thread hands the build to
 * run_on_8mib_thread, which joins before returning, so the record is set by the time it is moved
 * out. Inside, application_config copies the configuration into owned strings, package_info checks
 * the version through parse_semver, and build_access_tables supplies the access tables. A failure
 * in package_info or build_access_tables ends the process through fatal_stop instead of returning.
 */
#include "vornak/context/context.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "config_data.hpp"
#include "vornak/context/acl.hpp"
#include "vornak/context/resources.hpp"
#include "vornak/win/platform.hpp"

namespace vornak::context {

// Used for every failure that leaves no usable context: a bad package version, failed access
// tables, an exception on the context thread, or a thread that cannot be created.
void fatal_stop(std::string_view message) {
    win::process().fast_fail(message);
    std::abort();  // not reached: fast_fail does not return
}

// Copies the compiled-in flags field by field into the public SecuritySettings type, which is a
// different type from data::SecuritySettings despite the shared name.
SecuritySettings security_settings() {
    return SecuritySettings{data::SECURITY.rewrite_local_pages_for_policy, data::SECURITY.freeze_object_prototype,
                            data::SECURITY.local_file_protocol};
}

std::string_view browser_runtime() { return data::BROWSER_RUNTIME; }

// ---------------------------------------------------------------- versions

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Accepts only unsigned decimals with no leading zero: "0" passes, but "07" and "" do not. The
// overflow check runs before each step, so "18446744073709551615" (UINT64_MAX) parses and
// "18446744073709551616" is rejected.
std::optional<uint64_t> parse_number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Dot-separated identifiers of [0-9A-Za-z-]; in a pre-release part numeric identifiers carry no
// leading zero.
bool valid_identifiers(std::string_view s, bool pre_release) {
    if (s.empty()) return false;
    size_t start = 0;
    // The condition admits start == size, so a trailing dot yields one more, empty, identifier and
    // fails: "a." and "a..b" are rejected. The last identifier ends at size, which moves start
    // past size and ends the loop.
    while (start <= s.size()) {
        const size_t end = std::min(s.find('.', start), s.size());
        const std::string_view id = s.substr(start, end - start);
        if (id.empty()) return false;
        bool numeric = true;
        for (char c : id) {
            if (!is_ident_char(c)) return false;
            numeric = numeric && is_digit(c);
        }
        // Pre-release "rc.01" fails here. Build metadata "01" and pre-release "0a" pass, because
        // the rule covers only all-digit identifiers in a pre-release.
        if (pre_release && numeric && id.size() > 1 && id[0] == '0') return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) out += "-" + pre_release;
    if (!build.empty()) out += "+" + build;
    return out;
}

// Splits from the back first: build metadata after the first '+', then pre-release after the first
// '-' of what remains. So "1.2.3-rc.1+b-7" gives pre "rc.1" and build "b-7", and a '-' inside the
// build part never starts a pre-release.
Result<SemVer> parse_semver(std::string_view text) {
    auto error = [&](std::string_view why) {
        return make_error("invalid version \"" + std::string(text) + "\": " + std::string(why));
    };
    std::string_view rest = text;
    std::string_view build;
    if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
        build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        if (!valid_identifiers(build, false)) return error("bad build metadata");
    }
    std::string_view pre;
    if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        if (!valid_identifiers(pre, true)) return error("bad pre-release part");
    }
    SemVer v;
    uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const size_t dot = i < 2 ? rest.find('.') : rest.size();
        if (dot == std::string_view::npos) return error("expected major.minor.patch");
        const auto n = parse_number(rest.substr(0, dot));
        if (!n) return error("expected a decimal number without leading zeros");
        *fields[i] = *n;
        rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
    }
    v.pre_release = std::string(pre);
    v.build = std::string(build);
    return v;
}

// ---------------------------------------------------------------- the record

host::Config application_config() {
    host::Config config;
    // 1. Identity.
    config.product_name = std::string(data::PRODUCT_NAME);
    config.version = std::string(data::VERSION);
    config.identifier = std::string(data::IDENTIFIER);
    // 2. The window entries.
    for (const auto& w : data::WINDOW_ENTRIES) {
        host::WindowEntry entry;
        entry.label = std::string(w.label);
        entry.create = w.create;
        entry.url = std::string(w.url);
        entry.title = std::string(w.title);
        entry.width = w.width;
        entry.height = w.height;
        entry.min_width = w.min_width;
        entry.min_height = w.min_height;
        entry.center = w.center;
        entry.maximized = w.maximized;
        // Any theme text other than "dark", including an empty one, becomes Light.
        entry.theme = w.theme == "dark" ? host::Theme::Dark : host::Theme::Light;
        entry.additional_browser_args = std::string(w.additional_browser_args);
        config.windows.push_back(std::move(entry));
    }
    // 3. The policy of the local pages.
    config.csp = std::string(data::CONTENT_SECURITY_POLICY);
    // 4. Front-end folder and bundle icons.
    config.frontend_dist = std::string(data::FRONTEND_DIST);
    for (auto icon : data::BUNDLE_ICONS) config.bundle_icons.emplace_back(icon);
    return config;
}

Result<host::PackageInfo> package_info() {
    // Round-trips the version text through parse_semver, so a malformed compiled-in version
    // surfaces here as an error and the stored text is the re-serialised form.
    auto version = parse_semver(data::VERSION);
    if (!version) return std::move(version).take_error();
    host::PackageInfo info;
    info.name = std::string(data::PRODUCT_NAME);
    info.version = version->to_string();
    info.authors = std::string(data::PACKAGE_AUTHORS);
    info.description = std::string(data::PACKAGE_DESCRIPTION);
    info.crate_name = std::string(data::PACKAGE_BUILD_NAME);
    return info;
}

host::Context generate_application_context(EmbeddedAssets assets) {
    // Steps 1 to 4: identity, window entry, security settings, build and bundle settings.
    host::Config config = application_config();
    // 5. The asset provider owns the table from here on.
    std::shared_ptr<const host::AssetProvider> provider = std::make_shared<EmbeddedAssetProvider>(std::move(assets));
    // 6. The default window icon; failing to load it is not fatal.
    std::optional<host::Icon> icon = default_window_icon();
    // 7. Package information.
    auto package = package_info();
    if (!package) fatal_stop("failed to build the application context: " + package.error());
    // 8. Access-control tables.
    auto acl = build_access_tables();
    if (!acl) fatal_stop("failed to build the application context: " + acl.error());

    // 9. The record.
    host::Context context;
    // The policy is copied before config is moved into the record, because config.csp is left
    // moved-from afterwards and the resolver below still needs the policy.
    const std::string policy = config.csp;
    context.config = std::move(config);
    context.assets = provider;
    context.default_window_icon = std::move(icon);
    context.package_info = std::move(*package);
    context.acl = std::move(*acl);
    // Captures the shared provider and the policy by value, so the resolver keeps the assets alive
    // and keeps working after these locals are gone.
    context.resolve_local = [provider, policy](const host::LocalRequest& request) {
        return resolve_local_request(*provider, policy, request);
    };
    return context;
}

// ---------------------------------------------------------------- the context thread

namespace detail {

// Runs fn on a new joinable thread with the given stack size and blocks until it finishes. Job and
// fn live in this frame; the thread may use them only because pthread_join below waits for it
// before the frame returns.
void run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& fn) {
    struct Job {
        const std::function<void()>* fn;
    };
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        rc = pthread_attr_setstacksize(&attr, stack_size);
        // If the stack size is refused, the attributes are destroyed here and rc stays non-zero,
        // so no thread is created and the failure branch below ends the process.
        if (rc != 0) pthread_attr_destroy(&attr);
    }
    pthread_t thread{};
    Job job{&fn};
    if (rc == 0) {
        rc = pthread_create(
            &thread, &attr,
            [](void* arg) -> void* {
                // Named after its one job, so a stack dump or a process listing taken during
                // start-up shows what the thread is doing; a name that cannot be set is no loss.
                (void)pthread_setname_np(pthread_self(), CONTEXT_THREAD_NAME);
                // An exception cannot cross the thread boundary; like any failure on the
                // context thread it ends the process there.
                try {
                    (*static_cast<Job*>(arg)->fn)();
                } catch (const std::exception& e) {
                    fatal_stop(std::string("failed to build the application context: ") + e.what());
                } catch (...) {
                    fatal_stop("failed to build the application context");
                }
                return nullptr;
            },
            &job);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        fatal_stop("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)) + " (os error " +
                   std::to_string(rc) + ")");
    }
    // Reached only with a created thread, because every failure above ends the process.
    pthread_join(thread, nullptr);
}

}  // namespace detail

// 8u << 20 is 8,388,608 bytes, which is 8 MiB.
void run_on_8mib_thread(const std::function<void()>& fn) { detail::run_on_thread_with_stack(8u << 20, fn); }

// The record is written on the other thread and read here only after the join. A failed build
// calls fatal_stop first, so the optional is set whenever it is dereferenced.
host::Context generate_application_context_on_thread(EmbeddedAssets assets) {
    std::optional<host::Context> context;
    run_on_8mib_thread([&] { context = generate_application_context(std::move(assets)); });
    return std::move(*context);
}

}  // namespace vornak::context
