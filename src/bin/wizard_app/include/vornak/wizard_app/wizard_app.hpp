#pragma once
// The setup wizard program: its window "setup_wizard" on setup_wizard.html, and the wizard
// action URLs through which that page reaches native code.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vornak/base/result.hpp"
#include "vornak/host/host.hpp"
#include "vornak/url/url.hpp"
#include "vornak/win/path.hpp"
#include "vornak/wizard/install_worker.hpp"

namespace vornak::wizard_app {

inline constexpr std::string_view WIZARD_WINDOW_LABEL = "setup_wizard";
inline constexpr std::string_view WIZARD_WINDOW_TITLE = "Vornak Plotmere v1.10.4.0 \u2014 Setup Wizard";
// The host name that marks a navigation as a wizard action; nothing ever resolves it.
inline constexpr std::string_view WIZARD_ACTION_HOST = "setup-action.invalid";
inline constexpr std::u16string_view BROWSE_DIALOG_TITLE = u"Chọn thư mục cài đặt Vornak Plotmere v1.10.4.0:";
inline constexpr uint32_t BROWSE_DIALOG_FLAGS = 0x41;  // BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE

// The page script that hands the default folder and its free-space text to the page.
std::string build_wizard_defaults_script(std::string_view default_dir, std::string_view free_space);

// Page-hook calls.
std::string on_browse_selected_script(std::string_view dir, std::string_view free_space);

// The query of an action URL as a map: "+" is a blank, percent-escapes decoded, invalid UTF-8
// replaced, the last occurrence of a key wins.
std::map<std::string, std::string> parse_action_query(std::optional<std::string_view> query);

// The run action's request from its query (the window is filled in by the caller): the folder
// from `dir` when it passes is_safe_path_text, else the default, normalised; each option on
// unless its value is something other than "1".
wizard::InstallRequest install_request_from_query(const std::map<std::string, std::string>& query);
// The program the finish action starts: none unless launch is "1"; VornakChart.exe before
// vornak-plotmere.exe, only in the existing installation (else the default folder) and only
// when that folder passes the product-folder test.
std::optional<win::WinPath> finish_launch_target(const std::map<std::string, std::string>& query);

Status create_wizard_window(host::App& app, const std::string& defaults_script);
std::optional<host::WebviewWindow> get_wizard_window(const host::App& app);

// The wizard window's navigation handler: true lets an ordinary navigation go ahead; an action
// URL (recognised by its host alone) is carried out and always cancelled.
bool handle_wizard_navigation(host::App& app, const url::Url& url);
// The browse action's thread body.
void browse_for_install_dir(host::App app);

[[noreturn]] void wizard_main(int argc, char** argv);

}  // namespace vornak::wizard_app
