#include "vornak/shell/startup.hpp"

#include "vornak/base/text.hpp"
#include "vornak/context/context.hpp"
#include "vornak/host/host.hpp"
#include "vornak/shell/commands.hpp"
#include "vornak/install/terminal_uninstall.hpp"
#include "vornak/shell/main_window.hpp"
#include "vornak/win/platform.hpp"

namespace vornak::shell {

void record_gpu_preference() {
    auto exe = win::process().current_exe();
    if (!exe) return;
    std::u16string name = exe->units();
    static constexpr std::u16string_view kVerbatim = u"\\\\?\\";
    if (name.compare(0, kVerbatim.size(), kVerbatim) == 0) name.erase(0, kVerbatim.size());
    if (name.empty()) return;

    win::RegKey key = 0;
    if (win::registry().create_key(win::Hive::CurrentUser, GPU_PREFERENCES_KEY, &key) != 0 || key == 0) return;
    const std::string data = text::utf16le_bytes_with_nul(GPU_PREFERENCE_DATA);  // 34 bytes
    (void)win::registry().set_value(key, name, win::RegType::Sz,
                                    {reinterpret_cast<const uint8_t*>(data.data()), data.size()});
    (void)win::registry().close_key(key);
}

void terminal_main(int argc, char** argv) {
    win::process().narrow_dll_search_path();
    // Files set aside for deletion at the next restart (an uninstalled program, a replaced one)
    // are deleted by Windows when it starts; here no restart does it, so each start of the
    // program does, for the files no running process holds. Failures only leave them queued.
    (void)win::fs().run_pending_file_operations();
    (void)win::process().raise_priority_above_normal();
    (void)win::process().disable_power_throttling();
    record_gpu_preference();

    {
        const std::vector<std::string> args(argv, argv + argc);
        if (install::has_uninstall_switch(args)) install::run_terminal_uninstall(install::has_silent_switch(args));
    }

    host::Builder builder = host::Builder::default_builder();
    builder.invoke_handler(dispatch_command).setup(create_main_window);

    host::Context context = context::generate_application_context_on_thread(context::embedded_asset_table());
    auto app = builder.build(std::move(context));
    if (!app) {
        win::process().fast_fail("error while running Vornak Plotmere application: " + app.error());
    }
    host::run(std::move(*app));
}

}  // namespace vornak::shell
