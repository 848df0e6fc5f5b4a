// Parse throughput of the URL parser on the kinds of addresses the programs handle: navigation
// targets, vendor and font addresses, Telegram links, wizard action URLs, relative references,
// plus international and IP hosts. Prints URLs per second and input megabytes per second.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "vornak/url/url.hpp"

namespace url = vornak::url;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<std::string> kAbsolute = {
    "https://app.vornak.example/chart?symbol=BINANCE%3ABTCUSDT&interval=15#layout-2",
    "http://vornak.localhost/index.html",
    "https://vornak.example/chart",
    "https://vornak.example/api/v1/public/boot-config?lang=vi",
    "https://www.tradingview.com/api/v1/symbols_list/all/",
    "tg://resolve?domain=vornak_support&start=abc123",
    "https://t.me/vornak_channel",
    "https://fonts.googleapis.com/css2?family=Inter:wght@400;600;700&display=swap",
    "https://fonts.gstatic.com/s/inter/v13/UcCO3FwrK3iLTeHuS_fvQtMwCp50KnMw2boKoduKmMEVuLyfAZ9hiA.woff2",
    "https://setup-action.invalid/action?cmd=run&dir=C%3A%5CUsers%5Cuser%5CAppData%5CLocal%5CVornak+Plotmere&dsk=1&sm=1&rt=1&reg=1",
    "https://app.vornak.example/chart/../chart/./?a=1&b=2&c=%E2%82%AC",
    "about:blank",
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==",
    "https://user:secret@exchange-a.example:8443/v3/account?recvWindow=5000&timestamp=1718000000000",
    "HTTPS://PAY.VORNAK.EXAMPLE/Checkout?Plan=Pro#Top",
    "http://127.0.0.1:5173/src/main.tsx",
    "http://[::1]:9222/json/version",
};

const std::vector<std::string> kRelative = {
    "../img/logo.png", "/chart?symbol=ETHUSDT", "?interval=60", "#settings", "//cdn.vornak.example/a.js",
    "assets/app.3f9c2.js", "./fonts/inter.woff2", "chart/../chart/./x?y#z",
};

const std::vector<std::string> kInternational = {
    "https://b\xC3\xBC" "cher.example/stra\xC3\x9F" "e",
    "https://\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/",
    "https://xn--bcher-kva.example/",
    "http://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/",
};

struct Figures {
    double urls_per_s, mb_per_s;
};

template <class Fn>
Figures measure(const std::vector<std::string>& inputs, Fn&& fn) {
    size_t bytes_per_round = 0;
    for (const auto& s : inputs) bytes_per_round += s.size();
    size_t sink = 0;
    for (int i = 0; i < 200; ++i) {
        for (const auto& s : inputs) sink += fn(s);  // warm-up
    }
    size_t rounds = 0;
    const auto start = Clock::now();
    auto elapsed = Clock::duration::zero();
    while (elapsed < std::chrono::milliseconds(700)) {
        for (int i = 0; i < 100; ++i) {
            for (const auto& s : inputs) sink += fn(s);
        }
        rounds += 100;
        elapsed = Clock::now() - start;
    }
    const double secs = std::chrono::duration<double>(elapsed).count();
    if (sink == 42) std::puts("");  // keeps the work observable
    return {static_cast<double>(rounds * inputs.size()) / secs, static_cast<double>(rounds * bytes_per_round) / secs / 1e6};
}

void report(const char* name, const std::vector<std::string>& inputs, Figures f) {
    size_t bytes = 0;
    for (const auto& s : inputs) bytes += s.size();
    std::printf("%-34s %10.0f URLs/s %9.1f MB/s   (%zu inputs, %zu bytes on average)\n", name, f.urls_per_s, f.mb_per_s,
                inputs.size(), bytes / inputs.size());
}

}  // namespace

int main() {
    const url::Url base = *url::parse("https://app.vornak.example/chart/index.html?x=1");
    report("parse, absolute mix", kAbsolute, measure(kAbsolute, [](const std::string& s) {
        auto r = url::parse(s);
        return r.ok() ? r->as_str().size() : 0;
    }));
    report("parse, relative against a base", kRelative, measure(kRelative, [&](const std::string& s) {
        auto r = url::parse(s, base);
        return r.ok() ? r->as_str().size() : 0;
    }));
    report("parse, international hosts", kInternational, measure(kInternational, [](const std::string& s) {
        auto r = url::parse(s);
        return r.ok() ? r->as_str().size() : 0;
    }));
    std::vector<std::string> with_query;
    for (const auto& s : kAbsolute) {
        auto r = url::parse(s);
        if (r.ok() && r->query()) with_query.push_back(s);
    }
    report("parse + query_pairs", with_query, measure(with_query, [](const std::string& s) {
        auto r = url::parse(s);
        return r.ok() ? r->query_pairs().size() : 0;
    }));
    return 0;
}
