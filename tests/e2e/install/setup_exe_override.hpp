#pragma once
// The real Linux platform with one change: the running executable is reported to be another
// file. A driver that links the install worker can so install from a real Setup.exe without
// being that file itself; everything else (files, registry, shell links) is the real thing.
#include <cstdlib>
#include <memory>

#include "vornak/win/platform.hpp"

namespace vornak::wizard::testing {

class ExeOverride : public win::Process {
public:
    ExeOverride(win::Process& real, win::WinPath exe) : real_(real), exe_(std::move(exe)) {}
    Result<win::WinPath> current_exe() const override { return exe_; }
    Status spawn_detached(const win::WinPath& exe) override { return real_.spawn_detached(exe); }
    [[noreturn]] void exit(int code) override {
        real_.exit(code);
        std::_Exit(code);
    }
    [[noreturn]] void fast_fail(std::string_view message) override {
        real_.fast_fail(message);
        std::abort();
    }
    void narrow_dll_search_path() override { real_.narrow_dll_search_path(); }
    bool raise_priority_above_normal() override { return real_.raise_priority_above_normal(); }
    bool disable_power_throttling() override { return real_.disable_power_throttling(); }

private:
    win::Process& real_;
    win::WinPath exe_;
};

// Installs the override for the life of the object.
class ScopedSetupExe {
public:
    explicit ScopedSetupExe(const win::WinPath& setup_exe)
        : override_(win::process(), setup_exe), scope_(with_override(override_)) {}

private:
    static win::Platform with_override(ExeOverride& p) {
        win::Platform table = win::platform();
        table.process = &p;
        return table;
    }
    ExeOverride override_;
    win::ScopedPlatform scope_;
};

}  // namespace vornak::wizard::testing
