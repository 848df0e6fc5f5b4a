/*
 * Maps each UTF-16 unit to one upper-case unit through fixed code-point ranges, and compares names
 * unit by unit through that mapping. Units outside the listed ranges map to themselves, so
 * surrogates and unlisted scripts compare exactly.
 */
#include "names.hpp"

namespace vornak::win::detail {

namespace {

// Pairs laid out as upper case on even and lower case on odd code points.
bool in_even_pairs(char16_t c) {
    return (c >= 0x0100 && c <= 0x012F) || (c >= 0x0132 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177) ||
           (c >= 0x01A0 && c <= 0x01A5) || (c >= 0x01DE && c <= 0x01EF) || (c >= 0x01F8 && c <= 0x021F) ||
           (c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) || (c >= 0x04D0 && c <= 0x052F) ||
           (c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF);
}

// Pairs laid out as upper case on odd and lower case on even code points.
bool in_odd_pairs(char16_t c) {
    return (c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E) || (c >= 0x01AF && c <= 0x01B0) ||
           (c >= 0x01B3 && c <= 0x01B6) || (c >= 0x01CD && c <= 0x01DC) || (c >= 0x04C1 && c <= 0x04CE);
}

}  // namespace

char16_t upcase_unit(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    if ((c >= 0x00E0 && c <= 0x00FE && c != 0x00F7)) return static_cast<char16_t>(c - 0x20);
    if (c == 0x00FF) return 0x0178;
    // Clearing the low bit sends an odd lower-case unit to its even partner: 0x0101 becomes
    // 0x0100, and 0x0100 stays as it is.
    if (in_even_pairs(c)) return static_cast<char16_t>(c & ~1u);
    // Here the upper case is the odd unit: 0x013A becomes 0x0139, and 0x0139 stays.
    if (in_odd_pairs(c)) return (c & 1u) ? c : static_cast<char16_t>(c - 1);
    if ((c >= 0x03B1 && c <= 0x03C1) || (c >= 0x03C3 && c <= 0x03CB)) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x0430 && c <= 0x044F) return static_cast<char16_t>(c - 0x20);
    // This block sits 0x50 above its upper case: 0x0450 becomes 0x0400.
    if (c >= 0x0450 && c <= 0x045F) return static_cast<char16_t>(c - 0x50);
    if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 0x20);
    return c;
}

std::u16string upcase(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) c = upcase_unit(c);
    return out;
}

bool names_equal(std::u16string_view a, std::u16string_view b) {
    // Lengths must match, since the mapping never changes a name's length.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upcase_unit(a[i]) != upcase_unit(b[i])) return false;
    }
    return true;
}

}  // namespace vornak::win::detail
