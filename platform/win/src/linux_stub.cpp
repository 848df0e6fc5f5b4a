/*
 * Supplies the Linux platform as a default-constructed Platform value.
 */
#include "vornak/win/platform.hpp"

namespace vornak::win::detail {

Platform make_linux_platform() { return Platform{}; }

}  // namespace vornak::win::detail
