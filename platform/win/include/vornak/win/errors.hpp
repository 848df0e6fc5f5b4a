#pragma once
// Win32 error numbers and the texts the system gives for them, as failed calls report them
// ("Access is denied. (os error 5)").
#include <cstdint>
#include <string>

#include "vornak/base/result.hpp"

namespace vornak::win {

// The system's description of a Win32 error number followed by " (os error N)".
std::string describe_os_error(uint32_t code);
// An Error carrying that description and the number.
inline Error os_error(uint32_t code) { return make_error(describe_os_error(code), code); }

}  // namespace vornak::win
