// Host parsing: IPv6 literals, IPv4 in its number forms, domains through IDNA, opaque hosts.
#include <idn2.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "internal.hpp"
#include "vornak/base/text.hpp"
#include "vornak/url/url.hpp"

namespace vornak::url {
namespace detail {
namespace {

// ---- IPv4 ----

// One dotted part: decimal, "0x" hex or "0" octal. Values past 2^32 saturate; they can only fail.
bool parse_ipv4_number(std::string_view s, uint64_t& value) {
    if (s.empty()) return false;
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    value = 0;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        int d;
        if (radix == 16) d = hex_value(c);
        else if (radix == 10) d = is_ascii_digit(c) ? c - '0' : -1;
        else d = (c >= '0' && c <= '7') ? c - '0' : -1;
        if (d < 0) return false;
        if (value <= 0xFFFFFFFFull) value = value * radix + static_cast<unsigned>(d);
    }
    return true;
}

bool ends_in_a_number(std::string_view s) {
    if (s.empty()) return false;
    if (s.back() == '.') s.remove_suffix(1);
    const size_t dot = s.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
    if (last.empty()) return false;
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
    if (digits) return true;
    uint64_t ignored;
    return parse_ipv4_number(last, ignored);
}

std::optional<uint32_t> parse_ipv4(std::string_view s) {
    if (!s.empty() && s.back() == '.') s.remove_suffix(1);  // one trailing dot is allowed
    std::array<uint64_t, 4> numbers{};
    size_t count = 0;
    size_t pos = 0;
    for (;;) {
        const size_t dot = s.find('.', pos);
        const std::string_view part = s.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        if (count == 4) return std::nullopt;
        if (!parse_ipv4_number(part, numbers[count])) return std::nullopt;
        ++count;
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    for (size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    const uint64_t last = numbers[count - 1];
    if (last >= (uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    uint64_t address = last;
    for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<uint32_t>(address);
}

void serialize_ipv4(uint32_t address, std::string& out) {
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i) out += '.';
    }
}

// ---- IPv6 ----

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view s) {
    std::array<uint16_t, 8> address{};
    size_t piece = 0;
    std::optional<size_t> compress;
    size_t p = 0;
    const size_t n = s.size();
    const auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(s[i]) : -1; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && at(p) != -1 && hex_value(static_cast<unsigned char>(at(p))) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return std::nullopt;
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
                while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece] = static_cast<uint16_t>(value);
        ++piece;
    }
    if (compress) {
        size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

void serialize_ipv6(const std::array<uint16_t, 8>& a, std::string& out) {
    // The first longest run of two or more zero pieces is written as "::".
    int compress = -1, best = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char kHexLower[] = "0123456789abcdef";
    out += '[';
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        const unsigned v = a[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned d = (v >> shift) & 15;
            if (d || started || shift == 0) {
                out += kHexLower[d];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    out += ']';
}

// ---- Domains ----

bool starts_with_xn(std::string_view label) {
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' && label[3] == '-';
}

bool has_xn_label(std::string_view domain) {
    size_t pos = 0;
    for (;;) {
        const size_t dot = domain.find('.', pos);
        if (starts_with_xn(domain.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos))) return true;
        if (dot == std::string_view::npos) return false;
        pos = dot + 1;
    }
}

void append_ascii_lower(std::string& out, std::string_view s) {
    for (char c : s) out += ascii_lower_char(c);
}

std::u32string code_points(std::string_view utf8) {
    std::u32string cps;
    for (size_t i = 0; i < utf8.size();) cps += text::decode_utf8(utf8, i);
    return cps;
}

bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The four code points that transitional and non-transitional processing treat differently.
bool has_deviation(std::u32string_view cps) {
    for (char32_t c : cps) {
        if (c == 0x00DF || c == 0x03C2 || c == 0x200C || c == 0x200D) return true;
    }
    return false;
}

struct Idn2Free {
    void operator()(char* p) const { idn2_free(p); }
};

// libidn2's own round-trip check of the A-labels it produces runs its decoder, which refuses
// basic code points other than letters, digits and hyphens ("*\u00e9" would fail); UTS #46 has no
// such rule, so the check is left out.
std::optional<std::string> idn2_ascii(std::string_view s, int flags, int& rc) {
    const std::string z(s);
    char* raw = nullptr;
    rc = idn2_to_ascii_8z(z.c_str(), &raw, flags | IDN2_NO_ALABEL_ROUNDTRIP);
    std::unique_ptr<char, Idn2Free> owned(raw);
    if (rc != IDN2_OK || !raw) return std::nullopt;
    return std::string(raw);
}

bool is_disallowed_code(int rc) { return rc == IDN2_DISALLOWED || rc == IDN2_UNASSIGNED; }
bool is_hyphen_code(int rc) { return rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND; }
bool is_length_code(int rc) {
    return rc == IDN2_TOO_BIG_LABEL || rc == IDN2_TOO_BIG_DOMAIN || rc == IDN2_PUNYCODE_BIG_OUTPUT;
}
// libidn2 applies its own reading of the bidi rule to each label that holds right-to-left text
// (looser in places, and blind to the other labels); the rule is checked exactly over the whole
// result instead (passes_label_rules), so libidn2's verdict only sends a label to the fallbacks.
bool is_bidi_code(int rc) { return rc == IDN2_BIDI; }
// A label that the mapping turns into an A-label ("\u24e7n--...") is decoded by libidn2's own
// decoder, which refuses basic code points beyond letters, digits and hyphens; the A-label checks
// of idna_to_ascii take such a label over.
bool is_decoder_code(int rc) { return rc == IDN2_PUNYCODE_BAD_INPUT; }
// Refusals for rules of libidn2's own, or that it applies differently: the fallbacks below map
// such labels themselves and leave the verdict to the checks that follow.
bool is_fallback_code(int rc) { return is_hyphen_code(rc) || is_length_code(rc) || is_bidi_code(rc) || is_decoder_code(rc); }

// libidn2 applies the IDNA2008 repertoire on top of UTS #46 in non-transitional mode, so it
// refuses symbols and emoji that UTS #46 (and so the URL Standard) accepts, and code points newer
// than its tables. Transitional processing uses the UTS #46 repertoire alone and maps the same way
// wherever no deviation character is involved, so such a label is retried that way.
std::optional<std::string> label_to_ascii(std::string_view label, std::u32string_view cps, int& rc) {
    if (auto r = idn2_ascii(label, IDN2_NONTRANSITIONAL, rc)) return r;
    if (!is_disallowed_code(rc) || has_deviation(cps)) return std::nullopt;
    return idn2_ascii(label, IDN2_TRANSITIONAL, rc);
}

// More places where libidn2 is stricter than UTS #46 as the URL Standard runs it: it always
// checks hyphens, and a label that holds a deviation character cannot take the transitional
// retry above. Such a label is mapped run by run between its hyphens and deviation characters
// (sharp s, final sigma and the zero-width joiners, which map to themselves and combine with
// nothing), then encoded again as a whole; the joiners' rules are checked on the result
// (passes_label_rules), since libidn2 no longer sees them in context.
bool is_run_separator(char32_t c) { return c == U'-' || has_deviation(std::u32string_view(&c, 1)); }

// libidn2 also refuses labels whose A-label would pass 63 bytes, a DNS limit that the URL Standard
// does not apply. Long labels are cut into runs before letters that take part in no composition
// with what precedes them, so normalisation sees the same text either way.
constexpr size_t kRunChunk = 16;
bool is_plain_starter(char32_t c) {
    return (c < 0x80 && (is_ascii_alpha(static_cast<unsigned char>(c)) || is_ascii_digit(static_cast<unsigned char>(c)))) ||
           (c >= 0x00C0 && c <= 0x024F && c != 0x00D7 && c != 0x00F7) || (c >= 0x0400 && c <= 0x0481) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3);
}

// libidn2 judges a run as if it were a whole label: a run after a separator may begin with a
// combining mark, and the bidi rule means nothing for a piece of a label. Such a run is mapped
// again between two sentinels that map to themselves, compose and reorder with nothing, and join
// nothing: "q" around left-to-right text, Hebrew alef around right-to-left text.
constexpr std::array<char32_t, 2> kRunSentinels{U'q', 0x05D0};

// The mapped code points of one run, appended to mapped.
bool map_run(std::string_view run, bool after_separator, std::u32string& mapped) {
    if (is_ascii(run)) {
        for (char c : run) mapped += static_cast<char32_t>(ascii_lower_char(c));
        return true;
    }
    int rc;
    auto ascii = label_to_ascii(run, code_points(run), rc);
    char32_t sentinel = 0;
    if (!ascii && (is_bidi_code(rc) || (after_separator && rc == IDN2_LEADING_COMBINING))) {
        for (const char32_t s : kRunSentinels) {
            std::string wrapped;
            text::append_utf8(wrapped, s);
            wrapped += run;
            text::append_utf8(wrapped, s);
            ascii = label_to_ascii(wrapped, code_points(wrapped), rc);
            if (ascii) {
                sentinel = s;
                break;
            }
        }
    }
    if (!ascii) return false;
    std::u32string decoded;
    if (!starts_with_xn(*ascii)) {
        for (char c : *ascii) decoded += static_cast<char32_t>(c);
    } else if (!punycode_decode(std::string_view(*ascii).substr(4), decoded)) {
        return false;
    }
    if (sentinel) {
        if (decoded.size() < 2 || decoded.front() != sentinel || decoded.back() != sentinel) return false;
        decoded = decoded.substr(1, decoded.size() - 2);
    }
    mapped += decoded;
    return true;
}

std::optional<std::string> label_by_runs(std::string_view label) {
    std::u32string mapped;
    size_t run_start = 0;
    bool after_separator = false;
    size_t run_length = 0;
    for (size_t i = 0; i < label.size();) {
        const size_t at = i;
        const char32_t c = text::decode_utf8(label, i);
        if (is_run_separator(c)) {
            if (!map_run(label.substr(run_start, at - run_start), after_separator, mapped)) return std::nullopt;
            mapped += c;
            run_start = i;
            run_length = 0;
            after_separator = true;
        } else if (run_length >= kRunChunk && is_plain_starter(c)) {
            if (!map_run(label.substr(run_start, at - run_start), after_separator, mapped)) return std::nullopt;
            run_start = at;
            run_length = 1;
            after_separator = false;
        } else {
            ++run_length;
        }
    }
    if (!map_run(label.substr(run_start), after_separator, mapped)) return std::nullopt;
    std::string out;
    bool all_ascii = true;
    for (char32_t c : mapped) all_ascii = all_ascii && c < 0x80;
    if (all_ascii) {
        for (char32_t c : mapped) out += static_cast<char>(c);
        return out;
    }
    // A label that begins "xn--" once mapped is an A-label, and one with non-ASCII code points in
    // it is no Punycode at all.
    if (mapped.starts_with(U"xn--")) return std::nullopt;
    out = "xn--";
    if (!punycode_encode(mapped, out)) return std::nullopt;
    return out;
}

// A label with non-ASCII code points, on its own.
std::optional<std::string> unicode_label_to_ascii(std::string_view label, std::u32string_view cps) {
    int rc;
    auto ascii = label_to_ascii(label, cps, rc);
    if (!ascii && (is_fallback_code(rc) || (is_disallowed_code(rc) && has_deviation(cps)))) {
        ascii = label_by_runs(label);
    }
    return ascii;
}

// An "xn--" label on its own: valid when its decoded form passes as a label and encodes back to
// exactly this label. (libidn2 is not asked to check A-labels itself: with its own round trip
// switched off it lets undecodable ones through.)
std::optional<std::string> a_label_to_ascii(std::string_view label) {
    std::u32string cps;
    if (!punycode_decode(label.substr(4), cps)) return std::nullopt;
    std::string decoded;
    for (char32_t c : cps) text::append_utf8(decoded, c);
    std::string lower;
    append_ascii_lower(lower, label);
    const auto again = unicode_label_to_ascii(decoded, cps);
    if (!again || *again != lower) return std::nullopt;
    return lower;
}

bool is_label_dot(char32_t c) { return c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

std::vector<std::string_view> split_labels(std::string_view domain) {
    std::vector<std::string_view> labels;
    size_t label_start = 0;
    for (size_t i = 0; i < domain.size();) {
        const size_t at = i;
        if (is_label_dot(text::decode_utf8(domain, i))) {
            labels.push_back(domain.substr(label_start, at - label_start));
            label_start = i;
        }
    }
    labels.push_back(domain.substr(label_start));
    return labels;
}

// A domain with A-labels is checked in its decoded form, so that the cross-label rules apply to
// it as to any other domain, and each A-label must come back exactly as it was (which refuses
// A-labels that are not in normal form, hold upper-case letters or decode to ASCII alone).
// Gives the result, or the libidn2 error of the decoded form, or IDN2_PUNYCODE_BAD_INPUT when an
// A-label does not decode.
std::optional<std::string> via_decoded_a_labels(std::string_view domain, int& rc) {
    const auto labels = split_labels(domain);
    std::string unicode;
    for (size_t k = 0; k < labels.size(); ++k) {
        if (k) unicode += '.';
        if (is_ascii(labels[k]) && starts_with_xn(labels[k])) {
            std::u32string cps;
            if (!punycode_decode(labels[k].substr(4), cps)) {
                rc = IDN2_PUNYCODE_BAD_INPUT;
                return std::nullopt;
            }
            for (char32_t c : cps) text::append_utf8(unicode, c);
        } else {
            unicode += labels[k];
        }
    }
    auto result = idn2_ascii(unicode, IDN2_NONTRANSITIONAL, rc);
    if (!result) return std::nullopt;
    const auto mapped = split_labels(*result);
    if (mapped.size() != labels.size()) return std::nullopt;
    for (size_t k = 0; k < labels.size(); ++k) {
        if (!is_ascii(labels[k]) || !starts_with_xn(labels[k])) continue;
        std::string lower;
        append_ascii_lower(lower, labels[k]);
        if (mapped[k] != lower) return std::nullopt;
    }
    return result;
}

bool has_xn_label_any(std::string_view domain) {
    for (const std::string_view label : split_labels(domain)) {
        if (is_ascii(label) && starts_with_xn(label)) return true;
    }
    return false;
}

std::optional<std::string> labels_to_ascii(std::string_view domain) {
    std::string result;
    bool first = true;
    for (const std::string_view label : split_labels(domain)) {
        if (!first) result += '.';
        first = false;
        if (label.empty()) continue;
        if (is_ascii(label) && !starts_with_xn(label)) {
            append_ascii_lower(result, label);
            continue;
        }
        const auto ascii = is_ascii(label) ? a_label_to_ascii(label) : unicode_label_to_ascii(label, code_points(label));
        if (!ascii) return std::nullopt;
        result += *ascii;
    }
    return result;
}

// The whole domain in one call (A-labels checked in decoded form); where libidn2 refuses it for
// one of its stricter rules, label by label with the fallbacks above.
std::optional<std::string> whole_then_labels(std::string_view domain) {
    int rc = IDN2_OK;
    auto r = has_xn_label_any(domain) ? via_decoded_a_labels(domain, rc) : idn2_ascii(domain, IDN2_NONTRANSITIONAL, rc);
    if (r) return r;
    if (!is_disallowed_code(rc) && !is_fallback_code(rc)) return std::nullopt;
    return labels_to_ascii(domain);
}

// The labels as UTS #46 validates them are those of the ASCII result, A-labels decoded.
bool passes_label_rules(std::string_view ascii_domain) {
    std::vector<std::u32string> labels;
    for (const std::string_view label : split_labels(ascii_domain)) {
        std::u32string& cps = labels.emplace_back();
        if (!starts_with_xn(label)) {
            for (char c : label) cps += static_cast<char32_t>(c);
        } else if (!punycode_decode(label.substr(4), cps)) {
            return false;
        }
    }
    return satisfies_bidi_rule(labels) && satisfies_joiner_rules(labels);
}

std::optional<std::string> idna_to_ascii(std::string_view domain) {
    auto r = whole_then_labels(domain);
    if (!r) return r;
    // A label can also become an "xn--" label through the mapping (full-width letters, say);
    // it then needs the checks of an A-label, which libidn2 leaves out. What was encoded here
    // passes them again unchanged.
    if (!is_ascii(domain) && has_xn_label_any(*r)) {
        const auto again = whole_then_labels(*r);
        if (!again || *again != *r) return std::nullopt;
    }
    if (!passes_label_rules(*r)) return std::nullopt;
    return r;
}

// domain: valid UTF-8. Appends the ASCII domain to out.
std::optional<std::string_view> domain_to_ascii_into(std::string_view domain, std::string& out) {
    const size_t start = out.size();
    bool ascii = true;
    for (size_t i = 0; i < domain.size(); ++i) {
        const auto c = static_cast<unsigned char>(domain[i]);
        if (c >= 0x80) {
            ascii = false;
        } else if (is_forbidden_domain_byte(c)) {
            // The mapping keeps ASCII as it is, so these would end up in the result anyway; only
            // "<" and ">" can still be composed away by a combining mark after them.
            const bool may_compose = (c == '<' || c == '>') && i + 1 < domain.size() &&
                                     static_cast<unsigned char>(domain[i + 1]) >= 0x80;
            if (!may_compose) return kInvalidDomainCharacter;
        }
    }
    if (ascii && !has_xn_label(domain)) {
        append_ascii_lower(out, domain);
    } else {
        auto r = idna_to_ascii(domain);
        if (!r) return kIdnaError;
        out += *r;
    }
    const std::string_view result = std::string_view(out).substr(start);
    if (result.empty()) return kIdnaError;
    for (char c : result) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return kInvalidDomainCharacter;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> parse_host(std::string_view input, bool is_opaque, std::string& out) {
    if (!input.empty() && input[0] == '[') {
        if (input.size() < 2 || input.back() != ']') return kInvalidIpv6;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return kInvalidIpv6;
        serialize_ipv6(*address, out);
        return std::nullopt;
    }
    if (is_opaque) {
        for (char c : input) {
            if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return kInvalidDomainCharacter;
        }
        append_encoded(out, input, kC0ControlSet);
        return std::nullopt;
    }
    const size_t start = out.size();
    if (input.find('%') == std::string_view::npos) {
        if (auto err = domain_to_ascii_into(input, out)) return err;
    } else {
        const std::string decoded = text::utf8_lossy(percent_decode(input));
        if (auto err = domain_to_ascii_into(decoded, out)) return err;
    }
    const std::string_view domain = std::string_view(out).substr(start);
    if (ends_in_a_number(domain)) {
        const auto address = parse_ipv4(domain);
        if (!address) return kInvalidIpv4;
        out.resize(start);
        serialize_ipv4(*address, out);
    }
    return std::nullopt;
}

}  // namespace detail

Result<std::string> domain_to_ascii(std::string_view domain) {
    std::string out;
    const std::string valid = text::utf8_lossy(domain);
    if (auto err = detail::domain_to_ascii_into(valid, out)) return make_error(std::string(*err));
    return out;
}

}  // namespace vornak::url
