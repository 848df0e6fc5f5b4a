#include "vornak/scripts/scripts.hpp"

extern "C" {
extern const char vk_script_native_bridge_begin[];
extern const char vk_script_native_bridge_end[];
extern const char vk_script_boot_curtain_begin[];
extern const char vk_script_boot_curtain_end[];
}

namespace vornak::scripts {

std::string_view native_bridge_script() {
    return {vk_script_native_bridge_begin, static_cast<size_t>(vk_script_native_bridge_end - vk_script_native_bridge_begin)};
}

std::string_view boot_curtain_template() {
    return {vk_script_boot_curtain_begin, static_cast<size_t>(vk_script_boot_curtain_end - vk_script_boot_curtain_begin)};
}

}  // namespace vornak::scripts
