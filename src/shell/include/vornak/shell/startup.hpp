#pragma once
#include <string>
#include <vector>

#include "vornak/base/result.hpp"

namespace vornak::shell {

inline constexpr char16_t GPU_PREFERENCES_KEY[] = u"Software\\Microsoft\\DirectX\\UserGpuPreferences";
inline constexpr char16_t GPU_PREFERENCE_DATA[] = u"GpuPreference=2;";

// Records the high-performance graphics preference for the running executable; failures are
// ignored.
void record_gpu_preference();

// The terminal's main: process settings, command line, then the window host's event loop.
[[noreturn]] void terminal_main(int argc, char** argv);

}  // namespace vornak::shell
