#pragma once
#include <string_view>

namespace vornak::scripts {

// The native bridge page script, as stored.
std::string_view native_bridge_script();
// The boot curtain template, as stored, with its image placeholders.
std::string_view boot_curtain_template();

}  // namespace vornak::scripts
