#include "vornak/host/host.hpp"

namespace vornak::host {

// The Chromium backend joins here; until then build() reports that no backend is present.
Builder Builder::default_builder() { return Builder(); }

}  // namespace vornak::host
