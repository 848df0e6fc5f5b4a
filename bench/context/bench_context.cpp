// Prints how fast the asset provider decompresses the largest asset (every get decompresses
// anew), how long a local-origin answer for the boot page takes, and how many command checks
// run per second.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "vornak/context/acl.hpp"
#include "vornak/context/context.hpp"

using namespace vornak;
using Clock = std::chrono::steady_clock;

namespace {

template <class F>
double seconds_per_run(int runs, F&& f) {
    f();  // warm-up
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < runs; ++i) f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / runs);
    }
    return best;
}

}  // namespace

int main() {
    const context::EmbeddedAssetProvider assets(context::embedded_asset_table());
    std::string_view largest;
    size_t stored = 0;
    for (const auto& [key, stream] : assets.iter()) {
        if (stream.size() > stored) {
            stored = stream.size();
            largest = key;
        }
    }
    size_t size = 0;
    const double get = seconds_per_run(20, [&] { size = assets.get(largest)->size(); });
    std::printf("get(%.*s): %zu stored -> %zu bytes, %.2f ms per get, %.1f MB/s decompressed\n",
                static_cast<int>(largest.size()), largest.data(), stored, size, get * 1e3, size / get / 1e6);
    // Every get returns a new buffer; with the allocator's defaults a buffer this large is fresh
    // memory from the system each time, so the figure above includes its page faults. Kept in
    // the heap instead, the same work shows the decoder's own speed.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    const double warm = seconds_per_run(20, [&] { size = assets.get(largest)->size(); });
    std::printf("get(%.*s) with heap memory reused: %.2f ms per get, %.1f MB/s decompressed\n",
                static_cast<int>(largest.size()), largest.data(), warm * 1e3, size / warm / 1e6);

    const double page = seconds_per_run(200, [&] {
        (void)context::resolve_local_request(assets, context::CONTENT_SECURITY_POLICY,
                                             {"http://vornak.localhost/", "http://vornak.localhost"});
    });
    std::printf("local origin answer for \"/\" (boot page): %.1f us\n", page * 1e6);

    const auto acl = context::build_access_tables();
    if (!acl) return 1;
    const host::CallOrigin remote{"fetch_tradingview_watchlists_silent", "chart_win_1733000000000_3",
                                  "chart_win_1733000000000_3", false, "https://app.vornak.example/chart?x=1#y"};
    const host::CallOrigin refused{"plugin:window|set_size", "main", "main", true, "http://vornak.localhost/"};
    const double check = seconds_per_run(20000, [&] { (void)(*acl)->check(remote); });
    const double refuse = seconds_per_run(20000, [&] { (void)(*acl)->check(refused); });
    std::printf("command check, granted remote call: %.2f us (%.0f checks/s)\n", check * 1e6, 1 / check);
    std::printf("command check, refused local call: %.2f us (%.0f checks/s)\n", refuse * 1e6, 1 / refuse);
    return 0;
}
