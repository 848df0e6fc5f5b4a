#pragma once
// How a window comes into being before its first page: the address it opens on, and how a
// headed window is asked of a browser that already runs.
//
// A window never opens on its real address. It opens on a blank page of its own (a data: URL,
// which never reaches the network), is claimed through auto-attach, gets the page scripts, the
// IPC binding, request interception and emulation, and only then is sent to its address. So no
// request for the local origin can leave the browser before the host answers it, and no
// document of the window runs before the host's scripts are in place.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornak/base/result.hpp"
#include "vornak/host/host.hpp"

namespace vornak::host::start {

// What marks the host's blank page (in its fragment): "#vornak-blank-" and a token.
inline constexpr std::string_view kBlankMarker = "#vornak-blank-";

// The colour a window shows before its page has drawn: the webview's background, else the
// window's; none when it has neither.
inline std::optional<Rgba> first_colour(const WindowSettings& s) {
    return s.webview_background_color ? s.webview_background_color : s.background_color;
}

// Whether a colour reads as dark (relative luminance below half).
inline bool is_dark(Rgba c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b < 128; }

// The blank page a window opens on: the window's title and background (light when it has
// none), so the window shows itself as it is meant to look before its page arrives. The token
// tells the new window apart from any other.
std::string blank_page_url(const WindowSettings& settings, std::string_view token);

// A token of 16 random hex digits.
std::string new_token();

// Whether an address is one of the host's blank pages.
bool is_blank_page(std::string_view address);

// Hands a command line to the browser that runs on `profile`, as a second start of the browser
// would, over the browser's single-instance socket in the profile: the request is taken over
// within milliseconds instead of after a whole second browser start. An error when the socket
// is not there, refuses the request, or does not acknowledge it in time.
Status hand_over(const std::filesystem::path& profile, const std::vector<std::string>& argv,
                 std::chrono::milliseconds timeout);

// A browser that was killed leaves its single-instance socket behind, in a folder of its own
// under the temporary folder that nothing else ever removes. Once the browser on `profile` has
// gone, this removes that folder: only the entries the browser puts there, and the folder only
// when that empties it. Nothing is touched while the browser that holds the profile still runs.
void remove_socket_folder(const std::filesystem::path& profile);

// Starts the browser executable with these arguments and lets it hand the request over itself
// (the slow road, when the socket is not usable). Its output is dropped; it is reaped, and
// killed when it lingers.
Status run_launcher(const std::vector<std::string>& argv);

}  // namespace vornak::host::start
