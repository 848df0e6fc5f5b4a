#pragma once
// The terminal's main window and what every terminal window shares with it: browser switches,
// background colour and page scripts.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vornak/base/result.hpp"
#include "vornak/context/context.hpp"
#include "vornak/host/host.hpp"

namespace vornak::shell {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view MAIN_WINDOW_TITLE = "Vornak Plotmere \u2014 Multi-Chart Terminal v1.10.4.0";

// The 280-byte switch list of every terminal window (the configuration's window entry carries
// the same text).
using context::BROWSER_ARGS;

inline constexpr host::Rgba APP_BACKGROUND_COLOR{9, 13, 22, 255};

// BROWSER_ARGS followed directly by the 26-byte tail, the same for every terminal window.
std::string build_browser_args();
// Sets APP_BACKGROUND_COLOR as the window's and the webview's background colour.
host::WebviewWindowBuilder& with_app_background(host::WebviewWindowBuilder& builder);
// "data:image/png;base64," followed by the standard Base64 of the bytes.
std::string png_data_uri(std::span<const uint8_t> bytes);
// The boot curtain template with its image placeholders filled in.
std::string build_boot_curtain_script();
// BOOT_CURTAIN_SCRIPT: built once per process on first use, then shared.
const std::string& boot_curtain_script();
// The 355-byte page script registered last on every terminal window.
const std::string& assembled_page_script();

std::optional<host::WebviewWindow> get_main_window(const host::App& app);
// The host's set-up step.
Status create_main_window(host::App& app);

}  // namespace vornak::shell
