/*
 * Builds and applies the command access tables. Manifests and grants from the generated data
 * become per-command lists of allow and deny entries, and each entry ties an origin (local, or a
 * remote URL pattern) to window and webview label globs. build_access_tables resolves every
 * granted permission reference, through nested permission sets if needed, to a permission, then
 * appends fresh entries under keys made by command_key. AccessTables::resolve looks a call's
 * command up in those tables and refuses on any matching deny entry before it looks at allow
 * entries. UrlPattern::compile reads a URL pattern into per-component wildcard parts, which are
 * matched against the parts split_url extracts.
 */
#include "vornak/context/acl.hpp"

#include <charconv>
#include <functional>

#include "config_data.hpp"
#include "vornak/base/text.hpp"
#include "vornak/url/url.hpp"

namespace vornak::context {

namespace {

// Splits a pattern at its unescaped "*"; a backslash takes the next character literally.
// One part means no wildcard at all.
std::vector<std::string> split_wildcards(std::string_view pattern, bool escapes) {
    // Example: "a*b*c" gives {"a","b","c"}, and "*" alone gives two empty parts, which together
    // match any text. With escapes on, "a\*b" gives the single part "a*b". A backslash that is the
    // last character is kept as itself, since nothing follows it.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (escapes && c == '\\' && i + 1 < pattern.size()) {
            parts.back() += pattern[++i];
        } else if (c == '*') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// parts[0] must begin the text, parts.back() must end it, the ones between must appear in
// order without overlapping; "*" between them takes any run of characters.
bool wildcard_match(const std::vector<std::string>& parts, std::string_view s) {
    // A single part has no wildcard, so the whole text must equal it.
    if (parts.size() == 1) return s == parts[0];
    const std::string& first = parts.front();
    const std::string& last = parts.back();
    // This length check keeps the prefix and suffix from overlapping: pattern "ab*ba" rejects
    // "aba", even though "aba" starts with "ab" and ends with "ba".
    if (s.size() < first.size() + last.size()) return false;
    if (s.substr(0, first.size()) != first) return false;
    if (s.substr(s.size() - last.size()) != last) return false;
    size_t pos = first.size();
    // Middle parts are searched only in the text before the suffix, each from where the previous
    // one ended. For {"a","b","c"} on "axbyc": pos is 1 and limit is 4, "b" is found at 2 in
    // "axby", and pos becomes 3, so the text matches. Taking the first occurrence of each middle
    // part is enough, because a later one would only leave less room for the rest.
    const size_t limit = s.size() - last.size();
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        const size_t found = s.substr(0, limit).find(parts[i], pos);
        if (found == std::string_view::npos) return false;
        pos = found + parts[i].size();
    }
    return true;
}

// Only these schemes have a default port. Any other scheme, a wildcard one included, gets an empty
// view, so an explicit port is kept for it.
std::string_view default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return "80";
    if (scheme == "https" || scheme == "wss") return "443";
    if (scheme == "ftp") return "21";
    return {};
}

bool is_scheme_char(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A decimal port; none when it is not one (or is above 65535). Empty stays empty.
std::optional<std::string> normalize_port(std::string_view port, std::string_view scheme) {
    // An empty port stays empty, so the pattern then accepts only URLs whose port part is empty.
    if (port.empty()) return std::string();
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Trailing characters leave end short of the port's end, and values too large for unsigned set
    // ec, so "80x" and "99999999999" both give none.
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
    // Rewriting through to_string drops leading zeros, and the scheme's own default then becomes
    // empty: "0443" with https gives "443" and then "".
    std::string text = std::to_string(value);
    if (text == default_port(scheme)) return std::string();
    return text;
}

}  // namespace

// ---------------------------------------------------------------- globs

GlobPattern GlobPattern::compile(std::string_view text) {
    // Label globs take "*" as a wildcard with no escape character, so a backslash in a window or
    // webview glob is an ordinary character.
    GlobPattern g;
    g.text_ = std::string(text);
    g.literals_ = split_wildcards(text, false);
    return g;
}

bool GlobPattern::matches(std::string_view label) const { return wildcard_match(literals_, label); }

// ---------------------------------------------------------------- URLs

std::optional<UrlParts> split_url(std::string_view text) {
    // Any part the parsed URL lacks (password, host, port, query, fragment) becomes an empty
    // string, which a pattern component accepts only when it is empty or a wildcard.
    auto url = url::parse(text);
    if (!url) return std::nullopt;
    UrlParts parts;
    parts.protocol = std::string(url->scheme());
    parts.username = std::string(url->username());
    parts.password = std::string(url->password().value_or(""));
    parts.hostname = std::string(url->host_str().value_or(""));
    parts.port = url->port() ? std::to_string(*url->port()) : std::string();
    parts.pathname = std::string(url->path());
    parts.search = std::string(url->query().value_or(""));
    parts.hash = std::string(url->fragment().value_or(""));
    return parts;
}

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
    auto error = [&](std::string_view why) {
        return make_error("invalid URL pattern \"" + std::string(text) + "\": " + std::string(why));
    };
    // Group syntax (named groups, regular expressions, optional groups) is not part of the
    // subset; refuse it rather than read it as literal text.
    auto check_component = [](std::string_view c) {
        for (size_t i = 0; i < c.size(); ++i) {
            // An escaped character is skipped, so "\(" or "\:" pass as literal text.
            if (c[i] == '\\') {
                ++i;
                continue;
            }
            if (c[i] == '(' || c[i] == ')' || c[i] == '{' || c[i] == '}') return false;
            // A colon before a letter or underscore starts a named group such as ":id". A colon
            // before anything else, such as a digit, stays literal.
            if (c[i] == ':' && i + 1 < c.size() &&
                ((c[i + 1] >= 'a' && c[i + 1] <= 'z') || (c[i + 1] >= 'A' && c[i + 1] <= 'Z') || c[i + 1] == '_'))
                return false;
            // A "+" or "?" right after "*" would be a modifier on the wildcard.
            if ((c[i] == '+' || c[i] == '?') && i > 0 && c[i - 1] == '*') return false;
        }
        return true;
    };

    const size_t sep = text.find("://");
    // sep == 0 rejects an empty scheme, as in "://host".
    if (sep == std::string_view::npos || sep == 0) return error("expected scheme://host");
    UrlPattern p;
    p.text_ = std::string(text);
    const std::string_view protocol = text.substr(0, sep);
    // Any scheme character may also be "*", so "http*" matches both http and https. Otherwise the
    // first character must be a letter, and the rest letters, digits, "+", "-" or ".".
    for (size_t i = 0; i < protocol.size(); ++i) {
        if (protocol[i] != '*' && !is_scheme_char(protocol[i], i == 0)) return error("invalid scheme");
    }
    p.components_[Protocol] = text::ascii_lower(protocol);

    std::string_view rest = text.substr(sep + 3);
    // The authority runs to the first "/", "?" or "#", or to the end when none occurs.
    const size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);

    bool has_credentials = false;
    // The last "@" ends the user info, so a username or password may itself hold "@". The first
    // ":" inside splits username from password, so a password may hold ":".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        has_credentials = true;
        const std::string_view userinfo = authority.substr(0, at);
        const size_t colon = userinfo.find(':');
        p.components_[Username] = std::string(userinfo.substr(0, colon));
        // A username given without a password leaves the password as a wildcard.
        p.components_[Password] = colon == std::string_view::npos ? std::string("*") : std::string(userinfo.substr(colon + 1));
        authority.remove_prefix(at + 1);
    }
    if (!has_credentials) {
        // With no user info in the pattern, any username and password match.
        p.components_[Username] = "*";
        p.components_[Password] = "*";
    }
    std::string_view host = authority;
    std::string_view port;
    // The last colon starts a port only if no "]" follows it, which leaves the colons inside an
    // IPv6 literal alone: "[::1]:8080" gives port "8080", while "[::1]" gives no port.
    if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return error("the host is missing");
    // Only the scheme and host are lowercased. User info, path, query and fragment stay as written
    // and match case-sensitively.
    p.components_[Hostname] = text::ascii_lower(host);
    // Only a port of exactly "*" stays a wildcard. Any other port text must be a decimal number.
    if (port == "*") {
        p.components_[Port] = "*";
    } else {
        const auto normalized = normalize_port(port, p.components_[Protocol]);
        if (!normalized) return error("invalid port");
        p.components_[Port] = *normalized;  // no port: the scheme's default port only
    }

    const size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
    std::string pathname(rest.substr(0, path_end));
    rest.remove_prefix(path_end);
    std::string search;
    std::string hash;
    // The query runs from after "?" to before "#". In "?a=1#x", h is 4, so substr(1, 3) gives
    // "a=1", and the remaining "#x" is left for the fragment.
    if (!rest.empty() && rest[0] == '?') {
        const size_t h = rest.find('#');
        search = std::string(rest.substr(1, h == std::string_view::npos ? std::string_view::npos : h - 1));
        rest.remove_prefix(h == std::string_view::npos ? rest.size() : h);
    }
    if (!rest.empty() && rest[0] == '#') hash = std::string(rest.substr(1));

    // The adjustments after reading: an absent or empty query or fragment, and an absent, empty
    // or "/" path, match anything.
    p.components_[Pathname] = (pathname.empty() || pathname == "/") ? std::string("*") : pathname;
    p.components_[Search] = search.empty() ? std::string("*") : search;
    p.components_[Hash] = hash.empty() ? std::string("*") : hash;

    // Every component, the defaulted ones included, is checked for group syntax and then split
    // with backslash escapes active, so "\*" in a pattern matches a literal "*".
    for (int c = 0; c < ComponentCount; ++c) {
        if (!check_component(p.components_[c])) return error("group syntax is not supported");
        p.parts_[c] = split_wildcards(p.components_[c], true);
    }
    return p;
}

bool UrlPattern::matches(const UrlParts& url) const {
    // This array must list the URL parts in the same order as the component indices compile fills,
    // since pattern component c is matched against values[c]. Every component must match.
    const std::string* values[ComponentCount] = {&url.protocol, &url.username, &url.password, &url.hostname,
                                                 &url.port,     &url.pathname, &url.search,   &url.hash};
    for (int c = 0; c < ComponentCount; ++c) {
        if (!wildcard_match(parts_[c], *values[c])) return false;
    }
    return true;
}

bool UrlPattern::matches(std::string_view url) const {
    // A string that split_url cannot parse never matches.
    const auto parts = split_url(url);
    return parts && matches(*parts);
}

// ---------------------------------------------------------------- the check

namespace {

// A local entry accepts exactly the local calls. A remote entry accepts only a non-local call
// whose URL parsed and matches the entry's pattern; with a null pattern it matches nothing.
bool origin_matches(const OriginContext& origin, bool local, const std::optional<UrlParts>& url) {
    if (origin.local) return local;
    return !local && url && origin.remote && origin.remote->matches(*url);
}

}  // namespace

std::optional<std::vector<const GrantEntry*>> AccessTables::resolve(const host::CallOrigin& call) const {
    // The result is none for a refused call and the list of matching grant entries otherwise. This
    // one command is let through with an empty list before any table lookup.
    if (call.command == CHANNEL_FETCH_COMMAND) return std::vector<const GrantEntry*>{};

    // Local calls skip URL parsing, since origin_matches never reads the URL for them.
    const std::optional<UrlParts> url = call.local ? std::nullopt : split_url(call.url);
    const std::string key(call.command);

    // Deny entries are checked first, and by origin only: one matching origin refuses the call
    // whatever the grants say, with no regard to window or webview labels.
    if (const auto denied = denied_commands.find(key); denied != denied_commands.end()) {
        for (const auto& entry : denied->second) {
            if (origin_matches(entry.origin, call.local, url)) return std::nullopt;
        }
    }

    std::vector<const GrantEntry*> granted;
    if (const auto allowed = allowed_commands.find(key); allowed != allowed_commands.end()) {
        for (const auto& entry : allowed->second) {
            if (!origin_matches(entry.origin, call.local, url)) continue;
            // An entry grants when any of its webview globs matches the webview label or any of
            // its window globs matches the window label. An entry with neither list never grants.
            bool label_ok = false;
            for (const auto& w : entry.webviews) label_ok = label_ok || w.matches(call.webview_label);
            for (const auto& w : entry.windows) label_ok = label_ok || w.matches(call.window_label);
            if (label_ok) granted.push_back(&entry);
        }
    }
    if (!granted.empty()) return granted;

    // Without a grant a call is refused when the check binds it: every stock command, and every
    // other call once the application has a manifest of its own or the page is remote.
    const bool bound = call.command.starts_with("plugin:") || has_app_manifest || !call.local;
    if (bound) return std::nullopt;
    return granted;
}

std::optional<std::string> AccessTables::check(const host::CallOrigin& call) const {
    // Any list from resolve, even an empty one, allows the call; here nullopt means allowed.
    if (resolve(call)) return std::nullopt;
    return "Command " + std::string(call.command) + " not allowed by ACL";
}

// ---------------------------------------------------------------- building

namespace {

// The application's commands keep their bare names. Others become "plugin:<manifest>|<command>"
// with a leading "core:" dropped, so manifest "core:window" with command "close" gives
// "plugin:window|close".
std::string command_key(std::string_view manifest_key, std::string_view command) {
    if (manifest_key == data::APPLICATION_MANIFEST_KEY) return std::string(command);
    std::string_view plugin = manifest_key;
    if (plugin.starts_with("core:")) plugin.remove_prefix(5);
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

}  // namespace

Result<std::shared_ptr<AccessTables>> build_access_tables() {
    auto tables = std::make_shared<AccessTables>();

    // The manifests: the application's own, then the stock ones, in the byte order of their keys.
    for (const auto& m : data::MANIFESTS) {
        PermissionManifest manifest;
        // Only the default set is read from the data for each manifest; each permission is stored
        // under its own identifier.
        if (m.default_set) {
            PermissionSet set;
            set.identifier = std::string(m.default_set->identifier);
            for (auto p : m.default_set->permissions) set.permissions.emplace_back(p);
            manifest.default_permission = std::move(set);
        }
        for (const auto& p : m.permissions) {
            Permission permission;
            permission.identifier = std::string(p.identifier);
            for (auto c : p.allow) permission.commands_allow.emplace_back(c);
            for (auto c : p.deny) permission.commands_deny.emplace_back(c);
            manifest.permissions.emplace(permission.identifier, std::move(permission));
        }
        tables->manifests.emplace(std::string(m.key), std::move(manifest));
    }
    // has_app_manifest makes resolve bind every command, so commands without a grant are refused
    // once the application's own manifest is present.
    if (const auto own = tables->manifests.find(std::string(data::APPLICATION_MANIFEST_KEY));
        own != tables->manifests.end()) {
        tables->has_app_manifest = true;
    }

    // The granted permissions, each resolved to (owner manifest, permission).
    std::vector<std::pair<std::string, const Permission*>> granted;
    std::function<bool(const std::string&, std::string_view, int)> collect = [&](const std::string& owner,
                                                                                  std::string_view ref, int depth) {
        // A nesting deeper than 16 set levels fails, which also stops sets that name each other
        // from recursing forever.
        if (depth > 16) return false;
        std::string manifest_key = owner;
        std::string id(ref);
        // A reference "manifest:id" is split at its last colon, so a manifest key may itself
        // contain colons. A bare id is looked up in the owner's manifest.
        if (const size_t colon = ref.rfind(':'); colon != std::string_view::npos) {
            manifest_key = std::string(ref.substr(0, colon));
            id = std::string(ref.substr(colon + 1));
        }
        const auto m = tables->manifests.find(manifest_key);
        if (m == tables->manifests.end()) return false;
        // A plain permission takes precedence over a set with the same id. The stored pointer
        // stays valid because the manifests are not changed after this point.
        if (const auto p = m->second.permissions.find(id); p != m->second.permissions.end()) {
            granted.emplace_back(manifest_key, &p->second);
            return true;
        }
        const PermissionSet* set = nullptr;
        // The id "default" names the manifest's default set, but a named set called "default"
        // replaces it. Members of a set resolve relative to the set's manifest, and one unknown
        // member fails the whole reference.
        if (id == "default" && m->second.default_permission) set = &*m->second.default_permission;
        if (const auto s = m->second.permission_sets.find(id); s != m->second.permission_sets.end()) set = &s->second;
        if (!set) return false;
        for (const auto& inner : set->permissions) {
            if (!collect(manifest_key, inner, depth + 1)) return false;
        }
        return true;
    };
    const std::string own_key(data::APPLICATION_MANIFEST_KEY);
    for (auto ref : data::GRANTS.permissions) {
        // The error names the top-level reference even when a nested member was the one not found.
        // A permission reached through two references is collected twice.
        if (!collect(own_key, ref, 0)) return make_error("unknown permission " + std::string(ref));
    }

    // Each granted permission adds one entry per origin context to each command it names:
    // local first, then the remote patterns in order. Patterns are compiled per entry.
    auto make_entries = [&]() -> Result<std::vector<GrantEntry>> {
        // Each call builds a fresh list with the same window and webview globs. With no local
        // grant and no remote patterns the list is empty, yet the command's key is still created
        // below.
        std::vector<GrantEntry> entries;
        std::vector<GlobPattern> windows;
        for (auto w : data::GRANTS.windows) windows.push_back(GlobPattern::compile(w));
        std::vector<GlobPattern> webviews;
        for (auto w : data::GRANTS.webviews) webviews.push_back(GlobPattern::compile(w));
        if (data::GRANTS.local) entries.push_back(GrantEntry{OriginContext{true, nullptr}, windows, webviews, std::nullopt});
        for (auto r : data::GRANTS.remote) {
            auto pattern = UrlPattern::compile(r);
            // A remote pattern that does not compile fails the whole build.
            if (!pattern) return std::move(pattern).take_error();
            entries.push_back(GrantEntry{OriginContext{false, std::make_shared<const UrlPattern>(std::move(*pattern))},
                                         windows, webviews, std::nullopt});
        }
        return entries;
    };
    for (const auto& [owner, permission] : granted) {
        for (const auto& command : permission->commands_allow) {
            auto entries = make_entries();
            if (!entries) return std::move(entries).take_error();
            // Entries for the same command key accumulate across permissions, in the order the
            // permissions were collected.
            auto& list = tables->allowed_commands[command_key(owner, command)];
            list.insert(list.end(), entries->begin(), entries->end());
        }
        for (const auto& command : permission->commands_deny) {
            auto entries = make_entries();
            if (!entries) return std::move(entries).take_error();
            auto& list = tables->denied_commands[command_key(owner, command)];
            list.insert(list.end(), entries->begin(), entries->end());
        }
    }
    return tables;
}

}  // namespace vornak::context
