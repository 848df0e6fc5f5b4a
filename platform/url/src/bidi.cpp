// The Bidi Rule for domain names (RFC 5893, section 2) over the Unicode Bidi_Class data.
#include <algorithm>
#include <iterator>

#include "internal.hpp"

namespace vornak::url::detail {
namespace {

struct BidiRange {
    char32_t first;
    BidiClass cls;
};

// Each entry holds from its first code point up to the next entry's.
constexpr BidiRange kBidiRanges[] = {
#include "bidi_class_table.inc"
};

bool is_rtl_class(BidiClass c) { return c == BidiClass::R || c == BidiClass::AL || c == BidiClass::AN; }

bool label_satisfies_rule(std::u32string_view label) {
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

}  // namespace

BidiClass bidi_class(char32_t c) {
    const auto after = std::upper_bound(std::begin(kBidiRanges), std::end(kBidiRanges), c,
                                        [](char32_t v, const BidiRange& r) { return v < r.first; });
    return after == std::begin(kBidiRanges) ? BidiClass::L : std::prev(after)->cls;
}

bool satisfies_bidi_rule(const std::vector<std::u32string>& labels) {
    const bool bidi_domain = std::any_of(labels.begin(), labels.end(), [](const std::u32string& label) {
        return std::any_of(label.begin(), label.end(), [](char32_t c) { return is_rtl_class(bidi_class(c)); });
    });
    if (!bidi_domain) return true;
    return std::all_of(labels.begin(), labels.end(),
                       [](const std::u32string& label) { return label.empty() || label_satisfies_rule(label); });
}

}  // namespace vornak::url::detail
