// Reads one JSON request per line and answers one JSON line each, with the components as the
// URL API of web browsers and Node presents them, so a script can compare them field by field.
//   {"input": "...", "base": "..."}   base optional; a base that fails to parse is reported
//   {"domain": "..."}                 domain to ASCII
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "vornak/url/url.hpp"

namespace {

using nlohmann::json;
namespace url = vornak::url;

json describe(const url::Url& u) {
    const std::string port = u.port() ? std::to_string(*u.port()) : "";
    const std::string hostname(u.host_str().value_or(""));
    const auto query = u.query();
    const auto fragment = u.fragment();
    return json{
        {"ok", true},
        {"href", u.as_str()},
        {"protocol", std::string(u.scheme()) + ":"},
        {"username", std::string(u.username())},
        {"password", std::string(u.password().value_or(""))},
        {"hostname", hostname},
        {"port", port},
        {"host", port.empty() ? hostname : hostname + ":" + port},
        {"pathname", std::string(u.path())},
        {"search", query && !query->empty() ? "?" + std::string(*query) : ""},
        {"hash", fragment && !fragment->empty() ? "#" + std::string(*fragment) : ""},
    };
}

json answer(const json& request) {
    if (request.contains("domain")) {
        auto r = url::domain_to_ascii(request["domain"].get<std::string>());
        if (!r) return json{{"ok", false}, {"error", r.error()}};
        return json{{"ok", true}, {"ascii", *r}};
    }
    const std::string input = request["input"].get<std::string>();
    if (request.contains("base") && !request["base"].is_null()) {
        auto base = url::parse(request["base"].get<std::string>());
        if (!base) return json{{"ok", false}, {"error", base.error()}, {"base_failed", true}};
        auto r = url::parse(input, *base);
        if (!r) return json{{"ok", false}, {"error", r.error()}};
        return describe(*r);
    }
    auto r = url::parse(input);
    if (!r) return json{{"ok", false}, {"error", r.error()}};
    return describe(*r);
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        json out;
        try {
            out = answer(json::parse(line));
        } catch (const std::exception& e) {
            out = json{{"ok", false}, {"driver_error", e.what()}};
        }
        std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    }
    return 0;
}
