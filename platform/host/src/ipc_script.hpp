#pragma once
// The page side of the host's IPC: the invoke key, the script that defines the IPC object in
// every page, and the wrapper that keeps page scripts to the main frame.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vornak::host::ipc {

// The binding the browser installs in every page; the IPC script takes it away from the page.
inline constexpr std::string_view kBindingName = "__vornak_ipc";
// Where answers are delivered (non-writable, non-configurable, non-enumerable).
inline constexpr std::string_view kAnswerFunction = "__VORNAK_IPC_ANSWER__";

// Z85 (ZeroMQ RFC 32) of a length that is a multiple of 4.
std::string z85_encode(std::span<const uint8_t> bytes);
// 16 bytes of the system's cryptographic random generator, Z85: 20 characters.
std::string make_invoke_key();
// Compares without stopping at the first difference.
bool keys_equal(std::string_view a, std::string_view b);

// The host's IPC script with the process's key in it; registered ahead of every page script.
std::string host_script(std::string_view key);
// A page script that runs in the main frame only, as the body of a function; never in the
// host's blank start page.
std::string main_frame_only(std::string_view script);
// The expression that settles call `id` in the calling page.
std::string answer_expression(uint64_t id, bool ok, const nlohmann::json& value);

// JSON from a page may carry lone UTF-16 surrogates as \u escapes, which strict parsers
// refuse; they become U+FFFD so the call can still be answered.
std::string replace_lone_surrogate_escapes(std::string_view json);

}  // namespace vornak::host::ipc
