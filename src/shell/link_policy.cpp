#include "vornak/shell/link_policy.hpp"

#include <algorithm>

#include "vornak/base/text.hpp"
#include "vornak/shell/constants.hpp"
#include "vornak/win/platform.hpp"

namespace vornak::shell {

namespace {

bool is_link_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_query_char(char c) { return is_link_char(c) || c == '-'; }

bool all_of_link_alphabet(std::string_view s) { return std::all_of(s.begin(), s.end(), is_link_char); }

bool contains(const std::vector<std::string>& list, std::string_view host) {
    return std::find(list.begin(), list.end(), host) != list.end();
}

// Whether the system has a handler registered for tg: links (the Telegram app).
bool tg_handler_registered() {
    win::RegKey key = 0;
    if (win::registry().open_key(win::Hive::ClassesRoot, u"tg", &key) != 0 || key == 0) return false;
    win::registry().close_key(key);
    return true;
}

}  // namespace

bool has_forbidden_shell_chars(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '\'' || c == '\\';
    });
}

bool is_safe_query_pair(std::string_view key, std::string_view value) {
    if (key.empty() || key.size() > 64 || value.empty() || value.size() > 128) return false;
    return std::all_of(key.begin(), key.end(), is_query_char) && std::all_of(value.begin(), value.end(), is_query_char);
}

Status shell_open_url(std::string_view text) {
    if (text.empty() || has_forbidden_shell_chars(text)) return make_error("FORBIDDEN_SHELL_EXECUTE_CHARS");
    const intptr_t code = win::shell().shell_execute_open(text::utf8_to_utf16(text));
    if (code > 32) return Status::success();
    return make_error("SHELL_EXECUTE_FAILED_CODE_" + std::to_string(static_cast<long long>(code)));
}

std::string normalized_host(const url::Url& url) {
    const auto host = url.host_str();
    if (!host) return {};
    std::string_view h = text::trim(*host);
    while (!h.empty() && h.back() == '.') h.remove_suffix(1);
    return text::ascii_lower(h);
}

bool is_navigation_allowed(const url::Url& url) {
    const std::string scheme = text::ascii_lower(url.scheme());
    if (scheme == LOCAL_ORIGIN_SCHEME || scheme == "about") return true;
    if (scheme != "https" && scheme != "http") return false;
    if (!url.host_str()) return false;
    const std::string host = normalized_host(url);
    if (host.empty()) return false;
    if (contains(navigation_denied_hosts(), host)) return false;
    if (!contains(navigation_allowed_hosts(), host)) return false;
    if (host == LOCAL_ORIGIN_HOST) return true;
    if (host == "127.0.0.1" || host == "localhost") return false;
    return scheme == "https";
}

bool is_allowed_telegram_link(const url::Url& url) {
    if (has_forbidden_shell_chars(url.as_str())) return false;
    const url::QueryPairs pairs = url.query_pairs();
    for (const auto& [key, value] : pairs) {
        if (!is_safe_query_pair(key, value)) return false;
    }
    const std::string_view scheme = url.scheme();
    if (scheme == "tg") {
        const auto host = url.host_str();
        const bool resolve = host && text::ascii_iequals(text::trim(*host), "resolve");
        for (const auto& [key, value] : pairs) {
            if (key == "domain" && !value.empty() && all_of_link_alphabet(value)) return resolve;
        }
        return false;
    }
    if (scheme == "https") {
        if (!url.host_str()) return false;
        const std::string host = normalized_host(url);
        std::string_view name = url.path();
        while (!name.empty() && name.front() == '/') name.remove_prefix(1);
        while (!name.empty() && name.back() == '/') name.remove_suffix(1);
        return (host == TELEGRAM_SHORT_LINK_HOST || host == TELEGRAM_ALT_LINK_HOST) && name.size() >= 5 &&
               name.size() <= 64 && all_of_link_alphabet(name);
    }
    return false;
}

std::string telegram_open_target(const url::Url& url) {
    if (!text::ascii_iequals(url.scheme(), "tg")) return url.as_str();
    if (tg_handler_registered()) return url.as_str();

    std::optional<std::string> domain;
    std::vector<std::string> others;
    for (const auto& [key, value] : url.query_pairs()) {
        if (!is_safe_query_pair(key, value)) return {};
        if (key == "domain" && !domain) {
            domain = value;
        } else {
            others.push_back(key + "=" + value);
        }
    }
    if (!domain || !all_of_link_alphabet(*domain)) return url.as_str();
    std::string target = "https://" + std::string(TELEGRAM_SHORT_LINK_HOST) + "/" + *domain;
    for (size_t i = 0; i < others.size(); ++i) {
        target += (i == 0 ? '?' : '&');
        target += others[i];
    }
    return target;
}

bool handle_navigation(const url::Url& url) {
    if (is_allowed_telegram_link(url)) {
        (void)shell_open_url(telegram_open_target(url));
        return false;
    }
    if (url.as_str() == TRADINGVIEW_WATCHLISTS_URL) {
        (void)shell_open_url(TRADINGVIEW_WATCHLISTS_URL);
        return false;
    }
    return is_navigation_allowed(url);
}

bool navigation_handler(const url::Url& target) { return handle_navigation(target); }

Result<host::Json> app_open_external_url(std::string_view url_text) {
    const std::string_view trimmed = text::trim(url_text);
    if (has_forbidden_shell_chars(trimmed)) return make_error("FORBIDDEN_SHELL_EXECUTE_CHARS");
    auto parsed = url::parse(trimmed);
    if (!parsed) return std::move(parsed).take_error();
    const url::Url& url = *parsed;
    if (has_forbidden_shell_chars(url.as_str())) return make_error("EXTERNAL_URL_NOT_IN_ALLOWLIST");

    const bool special_link = is_allowed_telegram_link(url) || url.as_str() == TRADINGVIEW_WATCHLISTS_URL;
    if (!special_link) {
        const bool https = text::ascii_lower(url.scheme()) == "https";
        const bool local = normalized_host(url) == LOCAL_ORIGIN_HOST;
        const bool admin = text::ascii_lower(url.path()).rfind("/admin", 0) == 0;
        if (!https || local || admin || !is_navigation_allowed(url)) return make_error("EXTERNAL_URL_NOT_IN_ALLOWLIST");
    }
    const Status opened = shell_open_url(telegram_open_target(url));
    if (!opened) return make_error(opened.error());
    return host::Json(nullptr);
}

}  // namespace vornak::shell
