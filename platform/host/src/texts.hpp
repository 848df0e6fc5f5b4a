/*
 * Holds fixed texts and small builders for the messages the host gives when it refuses or fails;
 * each builder quotes the label or command it is given.
 */
#pragma once
// The host's own texts: what a page or the product sees when the host itself refuses or fails.
#include <string>
#include <string_view>

namespace vornak::host::texts {

inline constexpr std::string_view kDroppedCall = "the command was dropped without an answer";
inline constexpr std::string_view kNoBackend = "the window host has no backend (use Builder::default_builder())";
inline constexpr std::string_view kJobCancelled = "the blocking job was cancelled before it ran";

inline std::string window_gone(std::string_view label) {
    return "the window `" + std::string(label) + "` does not exist (it was closed or never built)";
}

inline std::string duplicate_label(std::string_view label) {
    return "a window with the label `" + std::string(label) + "` already exists";
}

// Shares its "Command X" opening with the router's access refusal and differs only in the ending.
inline std::string command_not_found(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

// Both argument strings are quoted as they are, with no escaping of quotes inside them.
inline std::string browser_args_mismatch(std::string_view running, std::string_view asked) {
    return "the browser already runs with the additional browser arguments \"" + std::string(running) +
           "\"; one browser serves every window, so a window cannot ask for \"" + std::string(asked) + "\"";
}

}  // namespace vornak::host::texts
