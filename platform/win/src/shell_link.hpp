#pragma once
// Internal: the bytes of a Shell Link (.lnk) file, in the published binary format that
// Explorer reads: a header with the link class id, a LinkInfo with the target's local path
// (ANSI and UTF-16), and the description, working folder and icon location as UTF-16 strings.
#include <cstdint>
#include <vector>

#include "vornak/win/platform.hpp"

namespace vornak::win::detail {

std::vector<uint8_t> encode_shell_link(const ShellLink& link);

}  // namespace vornak::win::detail
