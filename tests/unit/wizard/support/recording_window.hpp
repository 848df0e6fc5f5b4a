#pragma once
// A wizard window for tests and drivers: the window host's in-memory backend with one window
// "setup_wizard", whose evaluated scripts can be read back in order.
#include <memory>
#include <string>
#include <vector>

#include "vornak/host/fake.hpp"
#include "vornak/host/host.hpp"

namespace vornak::wizard::testing {

struct RecordingWindow {
    RecordingWindow() {
        host::WindowSettings settings;
        settings.label = "setup_wizard";
        settings.url = host::WebviewUrl::app("setup_wizard.html");
        (void)backend->build_window(std::move(settings));
    }
    std::shared_ptr<host::FakeBackend> backend = std::make_shared<host::FakeBackend>();
    host::WebviewWindow window{backend, "setup_wizard"};

    std::vector<std::string> scripts() const { return backend->evals_in("setup_wizard"); }
    // The user closes the window: later evaluations fail.
    void close() { backend->close_window("setup_wizard"); }
};

}  // namespace vornak::wizard::testing
