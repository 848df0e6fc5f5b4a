/*
 * Holds one process-wide Platform, built on first use from the Linux implementation.
 * ScopedPlatform swaps a replacement in and puts the saved one back when destroyed.
 */
#include "vornak/win/platform.hpp"

#include <mutex>

namespace vornak::win {

namespace detail {
// The Linux implementations (linux_*.cpp).
Platform make_linux_platform();
}  // namespace detail

namespace {
Platform& current() {
    static Platform p = detail::make_linux_platform();
    return p;
}
}  // namespace

Platform& platform() { return current(); }

ScopedPlatform::ScopedPlatform(const Platform& replacement) : saved_(current()) { current() = replacement; }

ScopedPlatform::~ScopedPlatform() { current() = saved_; }

}  // namespace vornak::win
