// The rules of UTS #46 that look at a label's code points in their context: the Bidi Rule for
// domain names (RFC 5893, section 2) and the rules for the zero-width joiners (RFC 5892,
// appendix A.1 and A.2), over the Unicode data of the build machine.
#include <algorithm>
#include <iterator>

#include "internal.hpp"

namespace vornak::url::detail {
namespace {

// Each entry holds from its first code point up to the next entry's.
template <typename Value>
struct Range {
    char32_t first;
    Value value;
};

constexpr Range<BidiClass> kBidiRanges[] = {
#include "bidi_class_table.inc"
};

constexpr Range<JoiningClass> kJoiningRanges[] = {
#include "joining_class_table.inc"
};

template <typename Value, size_t N>
Value lookup(const Range<Value> (&ranges)[N], char32_t c) {
    const auto after = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                        [](char32_t v, const Range<Value>& r) { return v < r.first; });
    return std::prev(after)->value;  // the first range begins at U+0000
}

static_assert(kBidiRanges[0].first == 0 && kJoiningRanges[0].first == 0);

bool is_rtl_class(BidiClass c) { return c == BidiClass::R || c == BidiClass::AL || c == BidiClass::AN; }

bool label_satisfies_bidi_rule(std::u32string_view label) {
    using enum BidiClass;
    const BidiClass first = bidi_class(label.front());
    const bool rtl = first == R || first == AL;
    // 1: a label begins with a strong letter, which makes it a right-to-left or a left-to-right one.
    if (!rtl && first != L) return false;
    bool en = false, an = false;
    BidiClass last = first;
    for (const char32_t c : label) {
        const BidiClass cls = bidi_class(c);
        switch (cls) {
            // 2 and 5: the classes each kind of label may hold.
            case ES: case CS: case ET: case ON: case BN: case NSM:
                break;
            case EN:
                en = true;
                break;
            case R: case AL: case AN:
                if (!rtl) return false;
                an = an || cls == AN;
                break;
            case L:
                if (rtl) return false;
                break;
            default:
                return false;
        }
        if (cls != NSM) last = cls;
    }
    // 3 and 6: the last character other than a non-spacing mark.
    if (rtl) return (last == R || last == AL || last == EN || last == AN) && !(en && an);  // 4: EN and AN never together
    return last == L || last == EN;
}

bool is_transparent(char32_t c) {
    const JoiningClass j = joining_class(c);
    return j == JoiningClass::T || j == JoiningClass::Virama;
}

bool label_satisfies_joiner_rules(std::u32string_view label) {
    for (size_t i = 0; i < label.size(); ++i) {
        const char32_t c = label[i];
        if (c != 0x200C && c != 0x200D) continue;
        if (i > 0 && joining_class(label[i - 1]) == JoiningClass::Virama) continue;
        if (c == 0x200D) return false;
        // (L | D) T* ZWNJ T* (R | D)
        size_t before = i;
        while (before > 0 && is_transparent(label[before - 1])) --before;
        size_t after = i + 1;
        while (after < label.size() && is_transparent(label[after])) ++after;
        if (before == 0 || after == label.size()) return false;
        const JoiningClass left = joining_class(label[before - 1]), right = joining_class(label[after]);
        if ((left != JoiningClass::L && left != JoiningClass::D) || (right != JoiningClass::R && right != JoiningClass::D)) {
            return false;
        }
    }
    return true;
}

}  // namespace

BidiClass bidi_class(char32_t c) { return lookup(kBidiRanges, c); }
JoiningClass joining_class(char32_t c) { return lookup(kJoiningRanges, c); }

bool satisfies_bidi_rule(const std::vector<std::u32string>& labels) {
    const bool bidi_domain = std::any_of(labels.begin(), labels.end(), [](const std::u32string& label) {
        return std::any_of(label.begin(), label.end(), [](char32_t c) { return is_rtl_class(bidi_class(c)); });
    });
    if (!bidi_domain) return true;
    return std::all_of(labels.begin(), labels.end(),
                       [](const std::u32string& label) { return label.empty() || label_satisfies_bidi_rule(label); });
}

bool satisfies_joiner_rules(const std::vector<std::u32string>& labels) {
    return std::all_of(labels.begin(), labels.end(),
                       [](const std::u32string& label) { return label_satisfies_joiner_rules(label); });
}

}  // namespace vornak::url::detail
