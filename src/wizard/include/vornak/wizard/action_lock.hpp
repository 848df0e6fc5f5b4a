#pragma once
// One install or uninstall at a time per wizard process. The page disables its buttons during
// an install, but nothing stops a second action URL from arriving; two workers on one folder
// would write the same files twice, and an uninstall under a running install would remove what
// the install is still writing. A refused action does nothing and reports nothing.
#include <atomic>

namespace vornak::wizard {

class ActionLock {
public:
    // Takes the process-wide lock when it is free.
    static ActionLock try_acquire();

    ActionLock(ActionLock&& other) noexcept : held_(other.held_) { other.held_ = false; }
    ActionLock& operator=(ActionLock&&) = delete;
    ActionLock(const ActionLock&) = delete;
    ~ActionLock();

    explicit operator bool() const { return held_; }

private:
    explicit ActionLock(bool held) : held_(held) {}
    bool held_ = false;
};

}  // namespace vornak::wizard
