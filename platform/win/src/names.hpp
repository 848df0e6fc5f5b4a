#pragma once
// Internal: how Windows compares names (files, registry keys, values): through a table that
// maps each UTF-16 unit to its upper-case form, one unit for one unit.
#include <string>
#include <string_view>

namespace vornak::win::detail {

char16_t upcase_unit(char16_t c);
std::u16string upcase(std::u16string_view s);
bool names_equal(std::u16string_view a, std::u16string_view b);

}  // namespace vornak::win::detail
