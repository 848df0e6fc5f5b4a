#include "hostname.hpp"

#include <vector>

#include "vornak/base/text.hpp"

namespace vornak::win::detail {

namespace {

bool is_high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void put3(std::string& out, char16_t c) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
}

}  // namespace

std::optional<std::string> host_name_bytes(std::u16string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c == 0 || c == u'/') return std::nullopt;
        if (is_high(c) && i + 1 < name.size() && is_low(name[i + 1])) {
            text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (name[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            out.push_back(static_cast<char>(c - 0xDC00));
        } else if (is_high(c) || is_low(c)) {
            put3(out, c);
        } else {
            text::append_utf8(out, c);
        }
    }
    return out;
}

std::u16string units_from_host_bytes(std::string_view s) {
    // Each unit remembers whether it came from the 3-byte form of a lone high surrogate: such a
    // unit must not end up in front of a low surrogate, where the pair would read as one
    // character and no longer give the same bytes back. It is then taken as three raw bytes.
    struct Unit {
        char16_t c;
        bool from_high_form;
        uint8_t bytes[3];
    };
    std::vector<Unit> out;
    auto push_low = [&](char16_t c) {
        // Escapes are low surrogates too, so the unit before a taken-back one is checked in turn.
        std::u16string pending(1, c);
        while (!out.empty() && out.back().from_high_form) {
            const Unit h = out.back();
            out.pop_back();
            std::u16string escapes;
            for (uint8_t x : h.bytes) escapes.push_back(static_cast<char16_t>(0xDC00 + x));
            pending.insert(0, escapes);
        }
        for (char16_t u : pending) out.push_back({u, false, {}});
    };
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    for (size_t i = 0; i < s.size();) {
        const unsigned char c0 = b(i);
        // The 3-byte form of a surrogate: ED A0..BF 80..BF.
        if (c0 == 0xED && i + 2 < s.size() && b(i + 1) >= 0xA0 && b(i + 1) <= 0xBF && (b(i + 2) & 0xC0) == 0x80) {
            const char16_t u = static_cast<char16_t>(0xD000 | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F));
            if (is_high(u)) {
                out.push_back({u, true, {b(i), b(i + 1), b(i + 2)}});
                i += 3;
                continue;
            }
            if (u < 0xDC80 || u > 0xDCFF) {
                push_low(u);
                i += 3;
                continue;
            }
            // U+DC80..U+DCFF stand for raw bytes, so their 3-byte form is kept as bytes.
            for (int k = 0; k < 3; ++k) push_low(static_cast<char16_t>(0xDC00 + b(i + k)));
            i += 3;
            continue;
        }
        size_t next = i;
        const char32_t cp = text::decode_utf8(s, next);
        const bool valid = !(cp == 0xFFFD && !(next - i == 3 && c0 == 0xEF && b(i + 1) == 0xBF && b(i + 2) == 0xBD));
        if (!valid) {
            push_low(static_cast<char16_t>(0xDC00 + c0));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out.push_back({static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)), false, {}});
            out.push_back({static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)), false, {}});
        } else {
            out.push_back({static_cast<char16_t>(cp), false, {}});
        }
        i = next;
    }
    std::u16string result;
    result.reserve(out.size());
    for (const auto& u : out) result.push_back(u.c);
    return result;
}

std::u16string units_from_host_path(std::string_view path) {
    std::u16string out;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        out += units_from_host_bytes(path.substr(start, i - start));
        if (i < path.size()) out.push_back(u'\\');
        start = i + 1;
    }
    return out;
}

}  // namespace vornak::win::detail
