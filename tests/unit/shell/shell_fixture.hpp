#pragma once
// A terminal in memory: the fake platform, the fake window host with the real application
// context (so calls take the real access-control road) and the terminal's dispatcher.
#include <memory>

#include "vornak/context/context.hpp"
#include "vornak/host/fake.hpp"
#include "vornak/shell/commands.hpp"
#include "vornak/shell/detached.hpp"
#include "vornak/shell/main_window.hpp"
#include "vornak/win/fake.hpp"

namespace vornak::shell::testing {

inline constexpr const char* kBootPage = "http://vornak.localhost/index.html";
inline constexpr const char* kChartPage = "https://vornak.example/chart";

struct Terminal {
    win::fake::FakePlatform sys;  // first: everything below runs on the fake platform

    explicit Terminal(host::FakeBackend::Tasks tasks = host::FakeBackend::Tasks::Inline)
        : host(std::make_shared<host::FakeBackend>(tasks)),
          app(host::Builder()
                  .backend(host)
                  .invoke_handler(dispatch_command)
                  .build(context::generate_application_context(context::embedded_asset_table()))
                  .value()) {
        LAST_DETACHED_OPEN_MS = 0;
        DETACHED_WINDOW_SEQ = 0;
    }

    void open_window_if_missing(const std::string& label) {
        if (!host->has_window(label)) open_window(label);
    }

    // Opens a plain window with the label, as if the terminal had built it.
    void open_window(const std::string& label) {
        host::WebviewWindowBuilder builder(app, label, host::WebviewUrl::app("index.html"));
        builder.additional_browser_args(build_browser_args());  // one browser serves every window
        builder.build().value();
    }

    std::shared_ptr<host::FakeBackend> host;
    host::App app;
};

}  // namespace vornak::shell::testing
