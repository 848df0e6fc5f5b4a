// Punycode (RFC 3492): the parameters and the bias adaptation of the RFC, with overflow checks.
#include <cstdint>
#include <limits>

#include "internal.hpp"

namespace vornak::url::detail {
namespace {

// Converts between a sequence of code points and its Punycode form. Encoding copies the ASCII code
// points first and adds a '-' after them when there are any. It then writes each remaining code
// point, smallest value first, as a variable-length base-36 delta. Decoding reads the ASCII part
// up to the last '-' and inserts each decoded code point at the position its delta gives. Both
// directions call adapt for the new bias after each code point and threshold for each digit's
// cutoff, check every sum and product against the 32-bit limit, and return false on failure.
constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr uint32_t kInitialBias = 72, kInitialN = 128;
constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

// Scales delta down (by kDamp for the first code point, otherwise by half) and adds its share per
// code point. It divides by 35 while the value is above 455, adding 36 to k each time. Example:
// delta 700, numpoints 1, first: 700/700 = 1, plus 1/1 gives 2, no loop, result 36*2/(2+38) = 1.
uint32_t adapt(uint32_t delta, uint32_t numpoints, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / numpoints;
    uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Clamps k - bias to 1..26; with bias 72, k = 36 gives 1 and k = 108 gives 26.
uint32_t threshold(uint32_t k, uint32_t bias) {
    if (k <= bias) return kTMin;
    if (k >= bias + kTMax) return kTMax;
    return k - bias;
}

// Digits 0 to 25 become 'a' to 'z' and 26 to 35 become '0' to '9', so 27 gives '1'.
char encode_digit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

int decode_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0' + 26;
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return -1;
}

}  // namespace

bool punycode_encode(std::u32string_view input, std::string& out) {
    // Keeps len and h + 1 within uint32_t.
    if (input.size() >= kMax) return false;
    uint32_t b = 0;
    for (char32_t c : input) {
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++b;
        }
    }
    uint32_t h = b;
    if (b > 0) out += '-';
    uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
    const auto len = static_cast<uint32_t>(input.size());
    while (h < len) {
        uint32_t m = kMax;
        for (char32_t c : input) {
            if (c >= n && c < m) m = c;
        }
        // Moving n up to the next smallest code point m adds (m - n) * (h + 1) to delta, so the
        // product is checked before it is added.
        if (m - n > (kMax - delta) / (h + 1)) return false;
        delta += (m - n) * (h + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n) {
                // Each code point already handled (below n) moves delta on by one, and a wrap to
                // zero counts as overflow.
                if (++delta == 0) return false;
            }
            if (c == n) {
                uint32_t q = delta;
                // Each digit at or above the threshold t carries the rest on, and the first digit
                // below t ends the number.
                for (uint32_t k = kBase;; k += kBase) {
                    const uint32_t t = threshold(k, bias);
                    if (q < t) break;
                    out += encode_digit(t + (q - t) % (kBase - t));
                    q = (q - t) / (kBase - t);
                }
                out += encode_digit(q);
                // h == b holds only for the first non-ASCII code point, which gets the stronger
                // damping.
                bias = adapt(delta, h + 1, h == b);
                delta = 0;
                ++h;
            }
        }
        ++delta;
        ++n;
    }
    return true;
}

bool punycode_decode(std::string_view input, std::u32string& out) {
    out.clear();
    // Only the text before the last '-' is copied; without a '-' the whole input is deltas.
    const size_t last_dash = input.rfind('-');
    size_t in = 0;
    if (last_dash != std::string_view::npos) {
        for (size_t j = 0; j < last_dash; ++j) {
            const auto c = static_cast<unsigned char>(input[j]);
            if (c >= 0x80) return false;
            out += static_cast<char32_t>(c);
        }
        in = last_dash + 1;
    }
    uint32_t n = kInitialN, i = 0, bias = kInitialBias;
    while (in < input.size()) {
        const uint32_t old_i = i;
        uint32_t w = 1;
        for (uint32_t k = kBase;; k += kBase) {
            if (in >= input.size()) return false;
            const int digit = decode_digit(input[in++]);
            if (digit < 0) return false;
            const auto d = static_cast<uint32_t>(digit);
            // i += d * w is checked before it is made.
            if (d > (kMax - i) / w) return false;
            i += d * w;
            const uint32_t t = threshold(k, bias);
            if (d < t) break;
            if (w > kMax / (kBase - t)) return false;
            w *= kBase - t;
        }
        // count is the length after the insertion, so i / count moves n on and i % count is the
        // insert position.
        const auto count = static_cast<uint32_t>(out.size() + 1);
        bias = adapt(i - old_i, count, old_i == 0);
        if (i / count > kMax - n) return false;
        n += i / count;
        i %= count;
        // Rejects results in the ASCII range, past U+10FFFF, or among the surrogates.
        if (n < 0x80 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return true;
}

}  // namespace vornak::url::detail
