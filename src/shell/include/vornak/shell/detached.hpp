#pragma once
// Detached chart windows: further top-level windows on the vendor's chart address.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vornak/base/result.hpp"
#include "vornak/host/host.hpp"

namespace vornak::shell {

inline constexpr unsigned MAX_DETACHED_WINDOWS = 8;
inline constexpr uint64_t DETACHED_OPEN_COOLDOWN_MS = 250;
inline constexpr std::string_view DETACHED_LABEL_PREFIX = "chart_win_";
inline constexpr std::string_view DETACHED_WINDOW_TITLE = "Vornak Plotmere \u2014 Detached Multi-Chart Window";
// The window's inner size, in logical pixels.
inline constexpr double DETACHED_WINDOW_WIDTH = 1440, DETACHED_WINDOW_HEIGHT = 860;

// Milliseconds since the Unix epoch of the last open that passed the cooldown (0: never).
extern std::atomic<uint64_t> LAST_DETACHED_OPEN_MS;
// Opens that passed the cooldown; the value after the increment numbers the label.
extern std::atomic<uint64_t> DETACHED_WINDOW_SEQ;

// The command body: the new window's label, or an error code string.
Result<host::Json> app_open_detached_chart_window(host::App& app, std::optional<std::string> path);
// Reads the arguments of a dispatched call, runs the command and answers the page.
void run_open_detached_chart_window(host::App& app, host::CommandCall& call);

}  // namespace vornak::shell
