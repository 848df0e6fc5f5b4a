#pragma once
// The compiled-in configuration and permission data. The definitions are generated at build
// time from config/ by tools/gen/vk_gen (config subcommand); nothing here is read at run time.
#include <optional>
#include <span>
#include <string_view>

namespace vornak::context::data {

struct WindowEntry {
    std::string_view label;
    bool create;
    std::string_view url;
    std::string_view title;
    double width, height, min_width, min_height;
    bool center, maximized;
    std::string_view theme;  // "dark" or "light"
    std::string_view additional_browser_args;
};

struct SecuritySettings {
    bool rewrite_local_pages_for_policy;
    bool freeze_object_prototype;
    bool local_file_protocol;
};

struct Permission {
    std::string_view identifier;
    std::span<const std::string_view> allow;
    std::span<const std::string_view> deny;
};

struct PermissionSet {
    std::string_view identifier;
    std::span<const std::string_view> permissions;
};

struct Manifest {
    std::string_view key;
    std::optional<PermissionSet> default_set;
    std::span<const Permission> permissions;  // byte order of the identifiers
};

// Who may call what: every listed permission is granted to these windows and webviews, on the
// local pages (when local is set) and on the remote pages that match a remote pattern.
struct Grants {
    std::span<const std::string_view> windows;
    std::span<const std::string_view> webviews;
    bool local;
    std::span<const std::string_view> remote;
    std::span<const std::string_view> permissions;
};

extern const std::string_view PRODUCT_NAME;
extern const std::string_view VERSION;
extern const std::string_view IDENTIFIER;
extern const std::string_view PACKAGE_AUTHORS;
extern const std::string_view PACKAGE_DESCRIPTION;
extern const std::string_view PACKAGE_BUILD_NAME;
extern const std::span<const WindowEntry> WINDOW_ENTRIES;
extern const std::string_view CONTENT_SECURITY_POLICY;
extern const SecuritySettings SECURITY;
extern const std::string_view FRONTEND_DIST;
extern const std::string_view BROWSER_RUNTIME;
extern const std::span<const std::string_view> BUNDLE_ICONS;
extern const std::span<const Manifest> MANIFESTS;  // byte order of the keys
extern const std::string_view APPLICATION_MANIFEST_KEY;
extern const Grants GRANTS;

}  // namespace vornak::context::data
