// A command-line driver of the installer code on the real Linux platform (drive map, registry
// stand-in, shell links, message boxes answered from the environment), for the end-to-end tests.
//
//   install_driver install <Setup.exe host path> <folder> <dsk> <sm> <rt> <reg>
//       runs the install worker as the wizard's run action does, reading the bundle from the
//       given Setup.exe; prints every page-hook script as one JSON string per line
//   install_driver wizard-uninstall           the wizard's uninstaller ("declined" when it returns)
//   install_driver terminal-uninstall [silent] the terminal's built-in uninstaller
//   install_driver reg-get <HKCU|HKLM> <key> <value>   a registry value as JSON
//   install_driver attributes <path>          the file attributes, in hex
//   install_driver to-host <path>             where a Windows path lies on this machine
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recording_window.hpp"
#include "setup_exe_override.hpp"
#include "vornak/base/text.hpp"
#include "vornak/install/terminal_uninstall.hpp"
#include "vornak/win/platform.hpp"
#include "vornak/wizard/install_worker.hpp"
#include "vornak/wizard/wizard_uninstall.hpp"

using namespace vornak;

namespace {

int usage() {
    std::cerr << "usage: install_driver install|wizard-uninstall|terminal-uninstall|reg-get|attributes|to-host ...\n";
    return 2;
}

int run_install(const std::vector<std::string>& a) {
    if (a.size() != 8) return usage();
    const win::WinPath setup = win::drives().from_host(a[2]);
    wizard::testing::ScopedSetupExe scoped(setup);
    wizard::testing::RecordingWindow page;
    wizard::run_install_worker(wizard::InstallRequest{page.window, win::WinPath::from_utf8(a[3]), a[4] == "1",
                                                      a[5] == "1", a[6] == "1", a[7] == "1"});
    for (const std::string& script : page.scripts()) std::cout << nlohmann::json(script).dump() << "\n";
    return 0;
}

int reg_get(const std::vector<std::string>& a) {
    if (a.size() != 5) return usage();
    const win::Hive hive = a[2] == "HKLM" ? win::Hive::LocalMachine : win::Hive::CurrentUser;
    win::RegKey key = 0;
    nlohmann::json out;
    if (win::registry().open_key(hive, text::utf8_to_utf16(a[3]), &key) != win::ERROR_SUCCESS_) {
        std::cout << nlohmann::json{{"key", false}}.dump() << "\n";
        return 0;
    }
    const std::u16string name = text::utf8_to_utf16(a[4]);
    uint32_t size = 0;
    win::RegType type = win::RegType::None;
    if (win::registry().query_value(key, name, &type, nullptr, &size) != win::ERROR_SUCCESS_) {
        (void)win::registry().close_key(key);
        std::cout << nlohmann::json{{"key", true}, {"value", false}}.dump() << "\n";
        return 0;
    }
    std::vector<uint8_t> data(size);
    (void)win::registry().query_value(key, name, &type, data.data(), &size);
    (void)win::registry().close_key(key);
    out = {{"key", true}, {"value", true}, {"type", static_cast<uint32_t>(type)}, {"size", size}};
    std::u16string units;
    for (size_t i = 0; i + 1 < data.size(); i += 2) units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    if (type == win::RegType::Dword && data.size() == 4) {
        out["number"] = static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24);
    } else if (type == win::RegType::MultiSz) {
        std::vector<std::string> strings;
        std::u16string current;
        for (char16_t c : units) {
            if (c == 0) {
                strings.push_back(text::utf16_to_utf8_lossy(current));
                current.clear();
            } else {
                current.push_back(c);
            }
        }
        out["strings"] = strings;
    } else {
        out["units"] = text::utf16_to_utf8_lossy(units);
    }
    std::cout << out.dump() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv, argv + argc);
    if (a.size() < 2) return usage();
    const std::string& cmd = a[1];
    if (cmd == "install") return run_install(a);
    if (cmd == "wizard-uninstall") {
        wizard::run_wizard_uninstall();
        std::cout << "declined\n";
        return 0;
    }
    if (cmd == "terminal-uninstall") install::run_terminal_uninstall(a.size() > 2 && a[2] == "silent");
    if (cmd == "reg-get") return reg_get(a);
    if (cmd == "attributes" && a.size() == 3) {
        const std::optional<uint32_t> attributes = win::fs().attributes(win::WinPath::from_utf8(a[2]));
        if (!attributes) return 1;
        std::printf("0x%x\n", *attributes);
        return 0;
    }
    if (cmd == "to-host" && a.size() == 3) {
        const auto host = win::drives().to_host(win::WinPath::from_utf8(a[2]));
        if (!host) return 1;
        std::cout << host->string() << "\n";
        return 0;
    }
    return usage();
}
