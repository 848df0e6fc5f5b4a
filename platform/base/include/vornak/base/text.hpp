#pragma once
// Text helpers shared by every layer: UTF-8 <-> UTF-16 with U+FFFD for what is not valid,
// Unicode white-space trimming and ASCII-only case folding.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornak::text {

// Unicode White_Space property (the 25 code points of PropList.txt).
bool is_unicode_whitespace(char32_t c);

// Removes Unicode white space at both ends of valid UTF-8 text.
std::string_view trim(std::string_view s);

// Only A-Z and a-z are folded; every other byte stays.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view s, std::string_view prefix);

bool is_valid_utf8(std::string_view bytes);
// Valid UTF-8: each maximal ill-formed subpart becomes U+FFFD (the WHATWG / Unicode practice).
std::string utf8_lossy(std::string_view bytes);

// UTF-8 (lossy on invalid input) to UTF-16.
std::u16string utf8_to_utf16(std::string_view s);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view s);
// UTF-16 to UTF-8, or none when the units hold an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view s);
bool is_valid_utf16(std::u16string_view s);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);
// Decodes one scalar value from valid UTF-8 at s[i], advancing i.
char32_t decode_utf8(std::string_view s, size_t& i);

// UTF-16LE bytes with the terminating NUL, as the registry and Win32 APIs take text.
std::string utf16le_bytes_with_nul(std::u16string_view s);

}  // namespace vornak::text
