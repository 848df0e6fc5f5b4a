#pragma once
// Deployment values of the terminal shell.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vornak::shell {

// The vendor's web origin and web application origin (scheme and host, no port, no "/").
inline constexpr std::string_view VENDOR_WEB_HOST = "vornak.example";
inline constexpr std::string_view VENDOR_WEB_ORIGIN = "https://vornak.example";
inline constexpr std::string_view VENDOR_APP_ORIGIN = "https://app.vornak.example";
inline constexpr std::string_view DEFAULT_CHART_URL = "https://vornak.example/chart";

inline constexpr std::string_view LOCAL_ORIGIN_SCHEME = "vornak";
inline constexpr std::string_view LOCAL_ORIGIN_HOST = "vornak.localhost";

inline constexpr std::string_view TRADINGVIEW_WEB_HOST = "www.tradingview.com";
inline constexpr std::string_view TRADINGVIEW_WEB_DOMAIN = "tradingview.com";
inline constexpr std::string_view TRADINGVIEW_WATCHLISTS_URL = "https://www.tradingview.com/api/v1/symbols_list/all/";
inline constexpr std::string_view TELEGRAM_SHORT_LINK_HOST = "t.me";
inline constexpr std::string_view TELEGRAM_ALT_LINK_HOST = "telegram.me";

// Host lists of the navigation policy (exact lower-case names).
const std::vector<std::string>& navigation_denied_hosts();
const std::vector<std::string>& navigation_allowed_hosts();

// The two local development forms that a detached window may never open.
const std::string& local_debug_prefix();   // "http://localhost:5173/"
const std::string& local_debug_address();  // "http://localhost:5173"

}  // namespace vornak::shell
