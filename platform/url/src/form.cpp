// application/x-www-form-urlencoded and percent-decoding.
#include "internal.hpp"
#include "vornak/base/text.hpp"
#include "vornak/url/url.hpp"

namespace vornak::url {

using namespace detail;

// Decodes each "%" followed by two hex digits into one byte and keeps any other "%" as it is, so
// "%41%4g" gives "A%4g".
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        if (c == '%' && i + 2 < input.size()) {
            const int hi = hex_value(static_cast<unsigned char>(input[i + 1]));
            const int lo = hex_value(static_cast<unsigned char>(input[i + 2]));
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

namespace {

// "+" becomes a space before percent-decoding, so an encoded "%2B" still comes out as a literal
// plus. Valid UTF-8 is returned unchanged; anything else goes through the lossy conversion.
std::string decode_form_component(std::string_view s) {
    std::string bytes;
    if (s.find('+') == std::string_view::npos) {
        bytes = percent_decode(s);
    } else {
        std::string plus(s);
        for (char& c : plus) {
            if (c == '+') c = ' ';
        }
        bytes = percent_decode(plus);
    }
    if (text::is_valid_utf8(bytes)) return bytes;
    return text::utf8_lossy(bytes);
}

void append_form_encoded(std::string& out, std::string_view s) {
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        // The space test comes before the set lookup, so a space is written as "+" rather than
        // percent-encoded.
        if (c == ' ') out += '+';
        else if (in_set(c, kFormSet)) append_percent_encoded_byte(out, c);
        else out += ch;
    }
}

}  // namespace

QueryPairs parse_form_urlencoded(std::string_view input) {
    QueryPairs pairs;
    size_t pos = 0;
    // The loop stops once pos passes the end (amp + 1 after the last piece), so "a=1&&b" yields
    // ("a","1") and ("b",""), and empty input yields no pairs.
    while (pos <= input.size()) {
        size_t amp = input.find('&', pos);
        if (amp == std::string_view::npos) amp = input.size();
        const std::string_view piece = input.substr(pos, amp - pos);
        if (!piece.empty()) {
            const size_t eq = piece.find('=');
            const std::string_view name = piece.substr(0, eq);
            // A piece without "=" takes the whole piece as its name and an empty value.
            const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            pairs.emplace_back(decode_form_component(name), decode_form_component(value));
        }
        pos = amp + 1;
    }
    return pairs;
}

std::string serialize_form_urlencoded(const QueryPairs& pairs) {
    std::string out;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += '&';
        append_form_encoded(out, pairs[i].first);
        // "=" is written even for an empty value, so ("b","") becomes "b=".
        out += '=';
        append_form_encoded(out, pairs[i].second);
    }
    return out;
}

}  // namespace vornak::url
