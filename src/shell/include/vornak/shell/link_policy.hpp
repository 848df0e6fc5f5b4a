#pragma once
// Where a terminal window may navigate, and which links leave the terminal for the system's
// default handler (the default browser, or the Telegram app).
#include <string>
#include <string_view>

#include "vornak/base/result.hpp"
#include "vornak/host/host.hpp"
#include "vornak/url/url.hpp"

namespace vornak::shell {

// Characters that never reach ShellExecuteW: NUL, TAB, LF, CR, space, '"', '\'', '\\'.
bool has_forbidden_shell_chars(std::string_view text);
// A query pair that may be carried into a Telegram link: key 1..64 and value 1..128 bytes of
// [A-Za-z0-9_-].
bool is_safe_query_pair(std::string_view key, std::string_view value);
// Hands a text to the system's handler: success, "FORBIDDEN_SHELL_EXECUTE_CHARS" or
// "SHELL_EXECUTE_FAILED_CODE_<n>".
Status shell_open_url(std::string_view text);

// The host of a URL with Unicode white space trimmed, trailing dots removed and ASCII letters
// lower-cased; empty when the URL has none.
std::string normalized_host(const url::Url& url);

bool is_navigation_allowed(const url::Url& url);
bool is_allowed_telegram_link(const url::Url& url);
// The text handed to the system for a Telegram link (rewritten to the https short link when no
// tg: handler is registered); may be empty.
std::string telegram_open_target(const url::Url& url);
bool handle_navigation(const url::Url& url);
// The navigation handler registered on every terminal window.
bool navigation_handler(const url::Url& target);

// The app_open_external_url command: JSON null, or an error code string.
Result<host::Json> app_open_external_url(std::string_view url_text);

}  // namespace vornak::shell
