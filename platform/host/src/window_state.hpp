#pragma once
// Window states kept by the host itself where the system has none to ask (no display, or no
// window manager): the transitions a desktop window manager makes, so that operations and
// queries agree with each other.
#include "vornak/host/host.hpp"

namespace vornak::host {

class WindowStateTracker {
public:
    WindowState state() const { return state_; }

    void apply(Backend::WindowOp op) {
        using Op = Backend::WindowOp;
        switch (op) {
            case Op::Minimize:
                if (state_ != WindowState::Minimized) {
                    before_minimize_ = state_;
                    state_ = WindowState::Minimized;
                }
                break;
            case Op::Unminimize:
                if (state_ == WindowState::Minimized) state_ = before_minimize_;
                break;
            case Op::Maximize:
                // Maximising a minimised or full-screen window shows it maximised.
                state_ = WindowState::Maximized;
                break;
            case Op::Unmaximize:
                if (state_ == WindowState::Maximized) state_ = WindowState::Normal;
                else if (state_ == WindowState::Minimized && before_minimize_ == WindowState::Maximized)
                    before_minimize_ = WindowState::Normal;
                break;
            case Op::EnterFullscreen:
                if (state_ != WindowState::Fullscreen) {
                    before_fullscreen_ = state_ == WindowState::Minimized ? before_minimize_ : state_;
                    if (before_fullscreen_ == WindowState::Fullscreen) before_fullscreen_ = WindowState::Normal;
                    state_ = WindowState::Fullscreen;
                }
                break;
            case Op::LeaveFullscreen:
                // Leaving full screen brings back the state the window had before it.
                if (state_ == WindowState::Fullscreen) state_ = before_fullscreen_;
                break;
            case Op::Close:
            case Op::StartDragging:
            case Op::SetFocus:
                break;
        }
    }

    bool query(Backend::WindowQuery q) const {
        switch (q) {
            case Backend::WindowQuery::Maximized: return state_ == WindowState::Maximized;
            case Backend::WindowQuery::Minimized: return state_ == WindowState::Minimized;
            case Backend::WindowQuery::Fullscreen: return state_ == WindowState::Fullscreen;
        }
        return false;
    }

    void set(WindowState s) { state_ = s; }

    // The state as the system reports it, after changes the host did not make (the user's, through
    // the window manager): remembered as if the host had made them.
    void observe(WindowState actual) {
        if (actual == state_) return;
        if (actual == WindowState::Minimized) before_minimize_ = state_;
        if (actual == WindowState::Fullscreen)
            before_fullscreen_ = state_ == WindowState::Minimized ? before_minimize_ : state_;
        state_ = actual;
    }

private:
    WindowState state_ = WindowState::Normal;
    WindowState before_minimize_ = WindowState::Normal;
    WindowState before_fullscreen_ = WindowState::Normal;
};

}  // namespace vornak::host
