#pragma once
// The application context both programs are built with: configuration, embedded assets,
// default window icon, package information and access-control tables.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vornak/base/result.hpp"
#include "vornak/context/assets.hpp"
#include "vornak/host/host.hpp"

namespace vornak::context {

// The browser switches of the window entry "main": one line, single blanks between switches.
extern const std::string_view BROWSER_ARGS;
// The content-security policy of the local pages, one line.
extern const std::string_view CONTENT_SECURITY_POLICY;

// The configuration values that have no place in host::Config.
struct SecuritySettings {
    bool rewrite_local_pages_for_policy = false;  // no nonces or hashes are added
    bool freeze_object_prototype = false;
    bool local_file_protocol = false;              // the host serves no arbitrary local files
};
SecuritySettings security_settings();
// The browser runtime the programs use ("installed": the one on the system, never a folder of
// the program's own).
std::string_view browser_runtime();

// A semantic version: major.minor.patch, then optionally "-" pre-release and "+" build metadata.
struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::string build;
    std::string to_string() const;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};
Result<SemVer> parse_semver(std::string_view text);

// The package information; version holds the parsed version's three-number text.
Result<host::PackageInfo> package_info();
// The configuration record (identity, the window entry "main", policy, front-end folder,
// bundle icons).
host::Config application_config();

// Builds the application context from the asset table. A version text that is not a semantic
// version or a URL pattern that does not compile is a fatal stop of the process.
host::Context generate_application_context(EmbeddedAssets assets);

// The name of the thread that builds the application context (at most 15 bytes, the limit of
// a thread name on Linux).
inline constexpr char CONTEXT_THREAD_NAME[] = "gen-context";

// Runs fn on a new thread with an 8 MiB stack, named CONTEXT_THREAD_NAME, and waits for it. A thread that cannot be
// created is a fatal stop ("unable to create thread with 8MiB stack" and the system's error).
void run_on_8mib_thread(const std::function<void()>& fn);

// generate_application_context on its own 8 MiB thread, joined at once.
host::Context generate_application_context_on_thread(EmbeddedAssets assets);

// The fatal stop used by the context: the message to standard error, then an abnormal end.
[[noreturn]] void fatal_stop(std::string_view message);

namespace detail {
// run_on_8mib_thread with another stack size (tests).
void run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& fn);
}

}  // namespace vornak::context
