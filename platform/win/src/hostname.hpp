#pragma once
// Internal: Windows names (UTF-16 units) as Linux file names (bytes) and back. Valid text is
// UTF-8; a byte that is not part of valid UTF-8 becomes the lone surrogate U+DC80..U+DCFF and
// goes back to the same byte; any other lone surrogate is written in the 3-byte form UTF-8
// would give it. Every Linux name therefore has a Windows name that maps back to it exactly.
#include <optional>
#include <string>
#include <string_view>

namespace vornak::win::detail {

// None when the name cannot be a Linux file name (it holds NUL or "/").
std::optional<std::string> host_name_bytes(std::u16string_view name);
// Units of a Linux name (or any byte text).
std::u16string units_from_host_bytes(std::string_view bytes);
// "/a/b" as "\a\b", each name converted.
std::u16string units_from_host_path(std::string_view path);

}  // namespace vornak::win::detail
