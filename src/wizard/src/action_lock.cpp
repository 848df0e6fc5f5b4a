/*
 * A process-wide atomic flag that at most one held ActionLock at a time sets, and that its
 * destructor clears.
 */
#include "vornak/wizard/action_lock.hpp"

namespace vornak::wizard {

namespace {
std::atomic<bool> g_action_running{false};
}

ActionLock ActionLock::try_acquire() {
    bool expected = false;
    // Only the caller that swaps the flag from false to true gets a held lock; others get an empty
    // one.
    return ActionLock(g_action_running.compare_exchange_strong(expected, true));
}

ActionLock::~ActionLock() {
    // Moved-from and refused locks have held_ false, so they never clear another holder's flag.
    if (held_) g_action_running.store(false);
}

}  // namespace vornak::wizard
