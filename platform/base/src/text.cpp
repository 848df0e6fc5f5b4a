/*
 * Converts text between UTF-8 and UTF-16, trims Unicode white space at both ends, and folds ASCII
 * case. Every UTF-8 reader goes through decode_utf8. It uses well_formed_length to accept a
 * sequence, or ill_formed_length to measure a bad stretch that becomes one U+FFFD. Each step
 * therefore advances at least one byte. The three UTF-16 readers share convert16, whose template
 * flag picks whether an unpaired surrogate becomes U+FFFD or stops the conversion.
 */
#include "vornak/base/text.hpp"

namespace vornak::text {

bool is_unicode_whitespace(char32_t c) {
    switch (c) {
        // Single code points are listed here; the default branch adds the range U+2000..U+200A,
        // eleven more.
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Length of a well-formed UTF-8 sequence starting at s[i], or 0 when the bytes there are not one.
size_t well_formed_length(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    const size_t n = s.size() - i;
    // Lead bytes 0x80..0xC1 and 0xF5..0xFF match no branch and fall through to 0; 0xC0 and 0xC1
    // could only start overlong forms.
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return (n >= 2 && (b(i + 1) & 0xC0) == 0x80) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3) return 0;
        const unsigned char c1 = b(i + 1);
        // After E0 the second byte must be at least A0, which rules out overlong forms; after ED
        // it may be at most 9F, which rules out the surrogates D800..DFFF.
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        if (c1 < lo || c1 > hi || (b(i + 2) & 0xC0) != 0x80) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4) return 0;
        const unsigned char c1 = b(i + 1);
        // After F0 the second byte must be at least 90 (overlong); after F4 it may be at most 8F,
        // which keeps the value at or below U+10FFFF.
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        if (c1 < lo || c1 > hi || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
        return 4;
    }
    return 0;
}

// Length of the maximal ill-formed subpart at s[i] (at least 1): the longest prefix of a
// sequence that could still have become well formed.
size_t ill_formed_length(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) { need = 2; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
    else if (c >= 0xF0 && c <= 0xF4) { need = 3; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
    else return 1;
    // k counts the lead byte plus the accepted bytes that follow. For E0 A0 41, A0 passes the
    // range check and 41 fails the continuation check, so 2 is returned. The two bytes become one
    // U+FFFD and 41 is read next.
    size_t k = 1;
    for (; k <= need && i + k < s.size(); ++k) {
        const unsigned char x = b(i + k);
        if (k == 1 ? (x < lo || x > hi) : ((x & 0xC0) != 0x80)) break;
    }
    return k;
}

}  // namespace

// s[i] must exist (i < s.size()). On bad bytes it returns U+FFFD and skips the whole ill-formed
// subpart.
char32_t decode_utf8(std::string_view s, size_t& i) {
    const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
    const size_t len = well_formed_length(s, i);
    char32_t c;
    switch (len) {
        case 1: c = b(i); break;
        // For C3 A9: (0x03 << 6) | 0x29 = 0xE9.
        case 2: c = ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F); break;
        case 3: c = ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F); break;
        case 4: c = ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F); break;
        default: i += ill_formed_length(s, i); return 0xFFFD;
    }
    i += len;
    return c;
}

// The thresholds choose the length. For U+20AC this gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string_view trim(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t next = begin;
        // The forward scan decodes from the front and stops at the first code point that is not
        // white space.
        if (!is_unicode_whitespace(decode_utf8(s, next))) break;
        begin = next;
    }
    size_t end = s.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        size_t probe = start;
        const char32_t c = decode_utf8(s, probe);
        // Trimming goes on only when the decode from that lead byte ends exactly at end. A stray
        // continuation byte or a broken tail stops it.
        if (probe != end || !is_unicode_whitespace(c)) break;
        end = start;
    }
    // The result is a view into s, so it must not outlive the caller's buffer.
    return s.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // Bytes of multi-byte UTF-8 sequences are 0x80 or above, so they are never changed.
    for (char& c : out) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

// Empty input counts as valid.
bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = well_formed_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    // Valid input is copied unchanged, without decoding.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    // Extra room is reserved because one bad byte can grow to the three bytes of U+FFFD.
    out.reserve(bytes.size() + 8);
    for (size_t i = 0; i < bytes.size();) append_utf8(out, decode_utf8(bytes, i));
    return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const char32_t c = decode_utf8(s, i);
        // Code points above U+FFFF become a surrogate pair. For U+1F600, 0xF600 gives D83D and
        // DE00.
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

namespace {
template <bool Lossy>
bool convert16(std::u16string_view s, std::string& out) {
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // A high surrogate is combined only when a low surrogate directly follows it. A lone high
        // or low surrogate takes the else branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // In strict mode this stops with out half filled; the callers then discard it.
            if (!Lossy) return false;
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return true;
}
}  // namespace

std::string utf16_to_utf8_lossy(std::u16string_view s) {
    std::string out;
    convert16<true>(s, out);
    return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view s) {
    std::string out;
    if (!convert16<false>(s, out)) return std::nullopt;
    return out;
}

bool is_valid_utf16(std::u16string_view s) {
    std::string scratch;
    // Validity is checked by running the strict conversion into a buffer that is then discarded.
    return convert16<false>(s, scratch);
}

std::string utf16le_bytes_with_nul(std::u16string_view s) {
    std::string out;
    out.reserve((s.size() + 1) * 2);
    for (char16_t u : s) {
        // Low byte first (little-endian): u'A' becomes 41 00.
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    // Two zero bytes form the single terminating UTF-16 NUL unit.
    out.push_back('\0');
    out.push_back('\0');
    return out;
}

}  // namespace vornak::text
