/*
 * Makes a Builder whose backend is a ChromiumBackend, keyed with ipc::make_invoke_key().
 */
#include <memory>

#include "chromium_backend.hpp"
#include "ipc_script.hpp"
#include "vornak/host/host.hpp"

namespace vornak::host {

Builder Builder::default_builder() {
    Builder b;
    b.backend(std::make_shared<ChromiumBackend>(ipc::make_invoke_key()));
    return b;
}

}  // namespace vornak::host
