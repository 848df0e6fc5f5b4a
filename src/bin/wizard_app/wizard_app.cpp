/*
 * Runs the setup wizard. wizard_main handles an uninstall switch, then builds the host app, whose
 * setup step opens the wizard window with a script carrying the default folder and its free-space
 * text. The page talks back by navigating to URLs on WIZARD_ACTION_HOST. handle_wizard_navigation
 * cancels those, turns their query into a map, and run_action dispatches on its cmd value.
 * Uninstall, browse and run go to detached threads, while cancel and finish end the process at
 * once. Worker threads find the window again by its label through get_wizard_window.
 */
#include "vornak/wizard_app/wizard_app.hpp"

#include <thread>
#include <vector>

#include "vornak/base/text.hpp"
#include "vornak/context/context.hpp"
#include "vornak/install/install_dir.hpp"
#include "vornak/install/terminal_uninstall.hpp"
#include "vornak/wizard/install_location.hpp"
#include "vornak/wizard/install_worker.hpp"
#include "vornak/wizard/page_hooks.hpp"
#include "vornak/wizard/wizard_uninstall.hpp"
#include "vornak/win/platform.hpp"

namespace vornak::wizard_app {

namespace {

// A thread for a long action; nobody joins it and it does not keep the process alive.
template <class F>
void start_detached(F&& body) {
    try {
        std::thread(std::forward<F>(body)).detach();
    } catch (const std::system_error& e) {
        // Failing to create a thread ends the process with the system error text rather than
        // dropping the action.
        win::process().fast_fail(std::string("failed to spawn thread: ") + e.what());
    }
}

void run_action(host::App& app, const std::map<std::string, std::string>& query) {
    const auto cmd = query.find("cmd");
    // A query without cmd does nothing, and so does a cmd value not handled below.
    if (cmd == query.end()) return;

    // Cancel and finish end the wizard at once, whatever an install or a browse is doing: the
    // wizard keeps nothing its browser would have to save.
    if (cmd->second == "cancel") {
        app.exit_at_once(0);
    } else if (cmd->second == "uninstall") {
        start_detached([] { wizard::run_uninstall_worker(); });
    } else if (cmd->second == "browse") {
        start_detached([app] { browse_for_install_dir(app); });
    } else if (cmd->second == "run") {
        wizard::InstallRequest request = install_request_from_query(query);
        // The worker gets the wizard window found by label; if it cannot be found, no install
        // starts.
        auto window = get_wizard_window(app);
        if (!window) return;
        request.window = std::move(*window);
        start_detached([request = std::move(request)]() mutable { wizard::run_install_worker(std::move(request)); });
    } else if (cmd->second == "finish") {
        // The spawn result is ignored, and the wizard exits whether or not a program was started.
        if (auto exe = finish_launch_target(query)) (void)win::process().spawn_detached(*exe);
        app.exit_at_once(0);
    }
}

}  // namespace

wizard::InstallRequest install_request_from_query(const std::map<std::string, std::string>& query) {
    const auto flag = [&](const char* key) {
        const auto it = query.find(key);
        // A missing key counts as on, and only a present value other than "1" turns an option off.
        // For example, {"dsk":"0"} gives dsk false and sm, rt and reg true.
        return it == query.end() || it->second == "1";
    };
    const auto dir_arg = query.find("dir");
    const std::string dir_text =
        dir_arg != query.end() ? dir_arg->second : wizard::resolve_default_install_dir().to_utf8_lossy();
    win::WinPath dir = wizard::is_safe_path_text(dir_text) ? win::WinPath::from_utf8(dir_text)
                                                           : wizard::resolve_default_install_dir();
    wizard::InstallRequest request{};
    request.dir = wizard::normalize_install_dir(std::move(dir));
    request.dsk = flag("dsk");
    request.sm = flag("sm");
    request.rt = flag("rt");
    request.reg = flag("reg");
    return request;
}

std::optional<win::WinPath> finish_launch_target(const std::map<std::string, std::string>& query) {
    const auto launch = query.find("launch");
    if (launch == query.end() || launch->second != "1") return std::nullopt;
    // The folder the page shows and its exe value play no part: only an installation found on
    // disk and in the registry is started.
    const win::WinPath dir = wizard::find_existing_install_dir().value_or(wizard::resolve_default_install_dir());
    if (!install::is_product_install_dir(dir)) return std::nullopt;
    // The legacy executable is tried first; the first name that exists as a file wins.
    for (std::u16string_view name : {install::kLegacyExeName, install::kTerminalExeName}) {
        win::WinPath exe = dir.join(name);
        if (win::fs().is_file(exe)) return exe;
    }
    return std::nullopt;
}

std::string build_wizard_defaults_script(std::string_view default_dir, std::string_view free_space) {
    std::string script =
        "\n(function(){\n  const applyInit = () => {\n    if (window.__setSetupDefaults) {\n      window.__setSetupDefaults('";
    script += wizard::escape_page_text(default_dir);
    script += "', '";
    script += wizard::escape_page_text(free_space);
    script +=
        "');\n    }\n  };\n  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', "
        "applyInit);\n  else applyInit();\n  window.addEventListener('load', applyInit);\n})();\n";
    return script;
}

std::string on_browse_selected_script(std::string_view dir, std::string_view free_space) {
    return "if(window.__onBrowseSelected) window.__onBrowseSelected('" + wizard::escape_page_text(dir) + "', '" +
           wizard::escape_page_text(free_space) + "');";
}

std::map<std::string, std::string> parse_action_query(std::optional<std::string_view> query) {
    std::map<std::string, std::string> map;
    // Assigning into the map lets a later duplicate overwrite an earlier one. For example,
    // "a=1&a=2" gives a = "2".
    for (auto& [key, value] : url::parse_form_urlencoded(query.value_or(""))) map[key] = std::move(value);
    return map;
}

std::optional<host::WebviewWindow> get_wizard_window(const host::App& app) {
    return app.get_webview_window(WIZARD_WINDOW_LABEL);
}

Status create_wizard_window(host::App& app, const std::string& defaults_script) {
    // The navigation callback keeps its own copy of the App handle, taken here.
    host::App handle = app;
    host::WebviewWindowBuilder builder(app, std::string(WIZARD_WINDOW_LABEL), host::WebviewUrl::app("setup_wizard.html"));
    builder.title(std::string(WIZARD_WINDOW_TITLE)).inner_size(760, 520).resizable(false).maximizable(false).center();
    builder.initialization_script_for_main_only(defaults_script);
    builder.on_navigation([handle](const url::Url& target) mutable { return handle_wizard_navigation(handle, target); });
    // The built window is not kept; later code looks it up by WIZARD_WINDOW_LABEL.
    auto window = builder.build();
    if (!window) return std::move(window).take_error();
    return Status::success();
}

bool handle_wizard_navigation(host::App& app, const url::Url& url) {
    const auto host = url.host_str();
    // URLs with no host or any other host are left to navigate normally.
    if (!host || *host != WIZARD_ACTION_HOST) return true;
    run_action(app, parse_action_query(url.query()));
    // The action URL's navigation is cancelled even when its cmd was missing or unknown.
    return false;
}

void browse_for_install_dir(host::App app) {
    // The dialog blocks this thread only; the wizard window stays usable meanwhile.
    auto picked = win::dialogs().browse_for_folder(BROWSE_DIALOG_TITLE, BROWSE_DIALOG_FLAGS);
    if (!picked) return;
    // The folder's path buffer holds 260 units with a terminating NUL.
    const size_t nul = picked->find(u'\0');
    const std::u16string units = picked->substr(0, nul);
    // Empty text, or text of 260 or more units, is dropped and the page is not told.
    if (units.empty() || units.size() >= 260) return;

    const win::WinPath folder = win::WinPath(units).join(u"Vornak Plotmere");
    const std::string folder_text = folder.to_utf8_lossy();
    // A folder failing the path check, or a missing window, also ends the browse silently.
    if (!wizard::is_safe_path_text(folder_text)) return;
    const std::string free_space = wizard::format_free_space_text(folder);
    auto window = get_wizard_window(app);
    if (!window) return;
    (void)window->eval(on_browse_selected_script(folder_text, free_space));
}

void wizard_main(int argc, char** argv) {
    // This is done first, before anything else runs.
    win::process().narrow_dll_search_path();
    // Deletions queued for the next restart, which no restart carries out here (as in the terminal).
    (void)win::fs().run_pending_file_operations();
    {
        const std::vector<std::string> args(argv, argv + argc);
        // The uninstall switch is checked before any default folder is resolved or any window is
        // built.
        if (install::has_uninstall_switch(args)) wizard::run_wizard_uninstall();
    }

    const win::WinPath default_dir = wizard::resolve_default_install_dir();
    const std::string script =
        build_wizard_defaults_script(default_dir.to_utf8_lossy(), wizard::format_free_space_text(default_dir));

    host::Builder builder = host::Builder::default_builder();
    builder.setup([script](host::App& app) { return create_wizard_window(app, script); });

    // The context is generated on its own 8 MiB thread, which is joined before the app is built.
    host::Context context = context::generate_application_context_on_thread(context::embedded_asset_table());
    auto app = builder.build(std::move(context));
    // A failed build stops the process with the host's error text, so host::run only ever sees a
    // built app.
    if (!app) win::process().fast_fail("Failed to start Vornak Setup Wizard: " + app.error());
    host::run(std::move(*app));
}

}  // namespace vornak::wizard_app
