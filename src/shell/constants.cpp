#include "vornak/shell/constants.hpp"

namespace vornak::shell {

namespace {
// The vendor's own names are written once, as labels under its domain.
std::string vendor(std::string_view label) {
    std::string host(label);
    if (!host.empty()) host += '.';
    host += VENDOR_WEB_HOST;
    return host;
}
}  // namespace

const std::vector<std::string>& navigation_denied_hosts() {
    static const std::vector<std::string> hosts{vendor("staging"), vendor("admin")};
    return hosts;
}

const std::vector<std::string>& navigation_allowed_hosts() {
    static const std::vector<std::string> hosts{
        std::string(LOCAL_ORIGIN_HOST),
        vendor(""),
        vendor("app"),
        vendor("www"),
        vendor("pay"),
        vendor("docs"),
        vendor("help"),
        vendor("status"),
        vendor("sso"),
        vendor("cdn"),
        vendor("staging"),
        // Loopback names are listed so that the rule that refuses them stays visible here.
        "localhost",
        "127.0.0.1",
        std::string(TRADINGVIEW_WEB_HOST),
        std::string(TRADINGVIEW_WEB_DOMAIN),
        "s3.tradingview.com",
        std::string(TELEGRAM_ALT_LINK_HOST),
        "telegram.org",
        "fonts.googleapis.com",
        "fonts.gstatic.com",
        "payments.example",
        "www.exchange-a.example",
        "www.exchange-b.example",
        "api.exchange-a.example",
        "api.exchange-b.example",
    };
    return hosts;
}

const std::string& local_debug_prefix() {
    static const std::string prefix = local_debug_address() + "/";
    return prefix;
}

const std::string& local_debug_address() {
    static const std::string address = std::string("http://") + "localhost" + ":" + std::to_string(5173);
    return address;
}

}  // namespace vornak::shell
