#pragma once
// A private Windows root for each test, and environment changes that are undone afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "vornak/win/platform.hpp"

namespace vornak::win::testing {

inline WinPath P(std::u16string s) { return WinPath(std::move(s)); }

// Writes a file on the host, making its folders.
inline void put(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// A host file's whole content ("" when it cannot be read).
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}


// Sets and unsets variables for the life of the object, restoring what was there.
class EnvGuard {
public:
    ~EnvGuard() {
        for (const auto& [name, old] : saved_) {
            if (old) ::setenv(name.c_str(), old->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        if (saved_.count(name)) return;
        const char* v = ::getenv(name.c_str());
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// VORNAK_WINDOWS_ROOT in a fresh temporary folder; the Windows variables unset so that the
// map's defaults apply.
class LinuxPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vornak-win-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        env_.set("VORNAK_WINDOWS_ROOT", root_.string());
        for (const char* v : {"USERPROFILE", "APPDATA", "LOCALAPPDATA", "TEMP", "VORNAK_MESSAGEBOX_ANSWER",
                              "VORNAK_FOLDER_DIALOG_ANSWER", "VORNAK_OPEN_COMMAND"}) {
            env_.unset(v);
        }
        env_.set("USER", "tester");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path drive(char letter) const { return root_ / (std::string("drive_") + letter); }

    std::filesystem::path root_;
    EnvGuard env_;
};

}  // namespace vornak::win::testing
