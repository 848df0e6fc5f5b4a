// libFuzzer target for the bundle reader and the entry decoder (-DVORNAK_FUZZ=ON with clang):
//   build-fuzz/tests/unit/wizard/fuzz_bundle -max_total_time=60
#include <cstddef>
#include <cstdint>

#include "vornak/wizard/bundle.hpp"

namespace {
// A FileWriter that accepts and discards every write and close, so decoding runs without touching
// any file.
class NullWriter : public vornak::win::FileWriter {
public:
    vornak::Status write_all(std::span<const uint8_t>) override { return vornak::Status::success(); }
    vornak::Status close() override { return vornak::Status::success(); }
};
}  // namespace

// Treats the whole input as the setup file and returns 0 for every input; inputs where no bundle
// is found stop here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vornak::wizard;
    const std::span<const uint8_t> file(data, size);
    const BundleLocation loc = locate_bundle(file);
    if (loc.kind != BundleLocation::Kind::Found) return 0;
    size_t pos = loc.first_entry;
    for (uint32_t i = 0; i < loc.entry_count; ++i) {
        // Each call advances pos past entry i; an empty result ends the walk, and entries not
        // accepted are skipped undecoded.
        const auto entry = next_bundle_entry(file, pos, i);
        if (!entry) break;
        if (!entry->accepted) continue;
        // A fresh writer per entry; the decode status is discarded because the target only
        // exercises the decoder.
        NullWriter out;
        (void)decode_entry(entry->data, out);
    }
    return 0;
}
