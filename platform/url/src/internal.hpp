#pragma once
// Pieces shared by the parser, the host parser and the form codec.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornak::url::detail {

// Percent-encode sets, one bit each; every set includes the ones above it in the list, except
// that the special-query set is the query set plus the apostrophe only.
enum EncodeSet : uint8_t {
    kC0ControlSet = 1 << 0,
    kFragmentSet = 1 << 1,
    kQuerySet = 1 << 2,
    kSpecialQuerySet = 1 << 3,
    kPathSet = 1 << 4,
    kUserinfoSet = 1 << 5,
    kComponentSet = 1 << 6,
    kFormSet = 1 << 7,
};

constexpr std::array<uint8_t, 256> make_encode_table() {
    std::array<uint8_t, 256> t{};
    const auto add = [&t](std::string_view chars, uint8_t sets) {
        for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
    };
    const uint8_t all = 0xFF;
    for (int c = 0; c < 256; ++c) {
        if (c < 0x20 || c > 0x7E) t[c] = all;
    }
    const uint8_t from_fragment = all & ~kC0ControlSet;
    const uint8_t from_query = kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet | kComponentSet | kFormSet;
    const uint8_t from_path = kPathSet | kUserinfoSet | kComponentSet | kFormSet;
    const uint8_t from_userinfo = kUserinfoSet | kComponentSet | kFormSet;
    const uint8_t from_component = kComponentSet | kFormSet;
    add(" \"<>", from_fragment);
    add("`", kFragmentSet | from_path);
    add("#", from_query);
    add("'", kSpecialQuerySet | kFormSet);
    add("?{}", from_path);
    add("/:;=@[\\]^|", from_userinfo);
    add("$%&+,", from_component);
    add("!()~", kFormSet);
    return t;
}

inline constexpr std::array<uint8_t, 256> kEncodeTable = make_encode_table();

inline bool in_set(unsigned char c, EncodeSet set) { return (kEncodeTable[c] & set) != 0; }

inline constexpr char kHexUpper[] = "0123456789ABCDEF";

inline void append_percent_encoded_byte(std::string& out, unsigned char c) {
    const char buf[3] = {'%', kHexUpper[c >> 4], kHexUpper[c & 15]};
    out.append(buf, 3);
}

// Appends the bytes of s, percent-encoding those in the set.
inline void append_encoded(std::string& out, std::string_view s, EncodeSet set) {
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (in_set(c, set)) {
            out.append(s.data() + run, i - run);
            append_percent_encoded_byte(out, c);
            run = i + 1;
        }
    }
    out.append(s.data() + run, s.size() - run);
}

inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Forbidden host code points (the ASCII ones; every other code point is allowed in a host).
inline bool is_forbidden_host_byte(unsigned char c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Forbidden domain code points: the forbidden host code points, C0 controls, "%" and DEL.
inline bool is_forbidden_domain_byte(unsigned char c) {
    return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Host parsing. Appends the serialised host to out, or returns the error text (out is then left
// with unspecified content past its old size).
std::optional<std::string_view> parse_host(std::string_view input, bool is_opaque, std::string& out);

// Punycode (RFC 3492) over code points, for the IDNA fallbacks. Both return false on bad input
// or overflow.
bool punycode_encode(std::u32string_view input, std::string& out);
bool punycode_decode(std::string_view input, std::u32string& out);

// Code point properties from the Unicode Character Database, in tables generated at build time
// (see label_rules.cpp); the enumerators carry the short value names.
enum class BidiClass : uint8_t {
    L, R, AL, EN, ES, ET, AN, CS, NSM, BN, B, S, WS, ON, LRE, LRO, RLE, RLO, PDF, LRI, RLI, FSI, PDI
};
BidiClass bidi_class(char32_t c);
// Joining_Type, except that the viramas (Canonical_Combining_Class 9, all of them transparent)
// are told apart.
enum class JoiningClass : uint8_t { U, L, R, D, C, T, Virama };
JoiningClass joining_class(char32_t c);

// The checks of UTS #46 over a whole domain that the URL Standard asks for and that are made
// here rather than by libidn2. labels: the domain's labels as UTS #46 validates them (mapped,
// normalised, A-labels decoded).
//
// CheckBidi: when the domain is a Bidi domain name (some label holds a code point of class R, AL
// or AN), every label must satisfy the six conditions of the Bidi Rule (RFC 5893); empty labels
// are not checked.
bool satisfies_bidi_rule(const std::vector<std::u32string>& labels);
// CheckJoiners: a zero-width joiner follows a virama; a zero-width non-joiner follows a virama or
// stands between letters that join towards it, transparent ones aside (RFC 5892, appendix A).
bool satisfies_joiner_rules(const std::vector<std::u32string>& labels);

}  // namespace vornak::url::detail
