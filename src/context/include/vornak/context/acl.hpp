#pragma once
// The access-control tables: which windows, showing which pages, may call which commands.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornak/base/result.hpp"
#include "vornak/host/host.hpp"

namespace vornak::context {

// A window-label pattern: "*" matches any run of characters (none included); every other
// character matches itself, case-sensitively.
class GlobPattern {
public:
    static GlobPattern compile(std::string_view text);
    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::vector<std::string> literals_;  // the text split at "*"
};

// The components of a URL that a URL pattern looks at, as the URL parser serialises them:
// scheme and host lower-case, a port equal to the scheme's default dropped, the path with its
// dot segments resolved; an absent component is empty.
struct UrlParts {
    std::string protocol;
    std::string username;
    std::string password;
    std::string hostname;
    std::string port;
    std::string pathname;
    std::string search;  // without "?"
    std::string hash;    // without "#"
};
// None when the text does not parse as an absolute URL.
std::optional<UrlParts> split_url(std::string_view url);

// A remote URL pattern, compiled from its constructor-string text. The supported syntax is the
// part our patterns use: literal text and "*" (any run of characters) in each component.
// After reading, a missing or empty query or fragment becomes "*", and a missing or empty path
// or a path of "/" alone becomes "*". A missing port means the scheme's default port only;
// missing credentials match any.
class UrlPattern {
public:
    static Result<UrlPattern> compile(std::string_view text);
    bool matches(std::string_view url) const;
    bool matches(const UrlParts& url) const;
    const std::string& text() const { return text_; }

    // The component patterns, for inspection.
    enum Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash, ComponentCount };
    const std::string& component(Component c) const { return components_[c]; }

private:
    std::string text_;
    std::string components_[ComponentCount];
    std::vector<std::string> parts_[ComponentCount];  // each component split at its "*"
};

// ---------------------------------------------------------------- permission manifests

struct Permission {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
    std::optional<std::vector<host::Json>> scope_allow;
    std::optional<std::vector<host::Json>> scope_deny;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_permission;
    std::map<std::string, Permission> permissions;       // byte order
    std::map<std::string, PermissionSet> permission_sets;  // byte order
    std::optional<host::Json> global_scope_schema;
};

// ---------------------------------------------------------------- grants

struct OriginContext {
    bool local = true;                  // else remote, with the pattern below
    std::shared_ptr<const UrlPattern> remote;
};

struct GrantEntry {
    OriginContext origin;
    std::vector<GlobPattern> windows;
    std::vector<GlobPattern> webviews;
    std::optional<uint64_t> scope_id;
};

// The host's internal command that fetches data of its IPC channels; the only call that needs
// no grant.
inline constexpr std::string_view CHANNEL_FETCH_COMMAND = "plugin:__channel__|fetch";

class AccessTables final : public host::AccessControl {
public:
    std::map<std::string, PermissionManifest> manifests;             // owner key -> manifest
    std::map<std::string, std::vector<GrantEntry>> allowed_commands;  // command key -> grants
    std::map<std::string, std::vector<GrantEntry>> denied_commands;
    std::map<uint64_t, host::Json> command_scopes;
    std::map<std::string, host::Json> global_scopes;
    bool has_app_manifest = false;

    // The grant entries that let the call through, in table order; none when the call has no
    // grant. The host's channel-fetch command passes with an empty list.
    std::optional<std::vector<const GrantEntry*>> resolve(const host::CallOrigin& call) const;
    // Empty when the call may go on, else "Command <name> not allowed by ACL".
    std::optional<std::string> check(const host::CallOrigin& call) const override;
};

// Builds the tables from the compiled-in permission data: the manifests first, then the
// allowed-command table key by key. Fails only when a pattern does not compile.
Result<std::shared_ptr<AccessTables>> build_access_tables();

}  // namespace vornak::context
