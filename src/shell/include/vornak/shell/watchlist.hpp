#pragma once
// Import of the user's TradingView watchlists through the default browser and the clipboard.
#include "vornak/host/host.hpp"

namespace vornak::shell {

// The fetch_tradingview_watchlists_silent task: reads nothing from the call's arguments,
// answers the page with the captured text or an error code string.
void run_fetch_tradingview_watchlists_silent(host::App& app, host::CommandCall& call);

}  // namespace vornak::shell
