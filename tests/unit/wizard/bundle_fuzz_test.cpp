// Bounded randomized runs of the install worker over arbitrary bytes appended to a wizard
// image: it must not crash, must write nothing outside the install folder, and must end every
// run with either the completion call or one 100 % line. Built with the address and undefined-
// behaviour sanitizers, so a read past the end of the executable's bytes fails the test.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>

#include "recording_window.hpp"
#include "vornak/base/text.hpp"
#include "vornak/pack/bundle_writer.hpp"
#include "vornak/win/fake.hpp"
#include "vornak/wizard/bundle.hpp"
#include "vornak/wizard/install_worker.hpp"

namespace vornak::wizard {
namespace {

using win::WinPath;
using Bytes = std::vector<uint8_t>;

// The path the fake process reports as its running executable, which is where the worker finds the
// bundle.
constexpr std::u16string_view kSetup = u"C:\\Users\\tester\\Downloads\\Setup.exe";
// The install folder. Every new path a run creates must be this folder, inside it, or one of its
// ancestors.
constexpr std::u16string_view kDir = u"C:\\Users\\tester\\AppData\\Local\\Programs\\Vornak Plotmere";

// Entry names for well-formed bundles. There are plain names, nested names with either separator,
// and names that climb out through "..". Others are absolute, drive, UNC or verbatim, or use "."
// or empty components. There is an embedded NUL (built with an explicit length of 8), names of 200
// and 201 bytes, invalid UTF-8, a device name and a trailing-dot-space name.
const std::vector<std::string> kNames = {
    "vornak-plotmere.exe", "VornakChart.exe", "icon.ico", "rt/a.bin", "rt\\b\\c.dll", "Installer/x",
    "../escape", "..\\escape", "sub/../../escape", "C:\\escape", "C:escape", "/escape", "\\escape",
    "\\\\server\\share\\escape", "\\\\?\\C:\\escape", "a/./b", ".", "...", "a//b", "a/", "x:y",
    std::string("nul\0byte", 8), std::string(201, 'n'), std::string(200, 'n'), "\xFF\xFE/\xC0", "CON", "a. /b ",
    "\xE2\x80\xAE" "exe.txt",
};

// Every choice comes from one seeded mt19937_64, so a run number printed by SCOPED_TRACE
// reproduces the same file.
class Fuzz {
public:
    explicit Fuzz(uint64_t seed) : rng_(seed) {}
    // Gives a value in [0, n). When n is 0 it returns 0, because n - 1 would otherwise wrap to
    // 2^64 - 1 and allow any value.
    uint64_t below(uint64_t n) { return n == 0 ? 0 : std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
    Bytes random_bytes(size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<uint8_t>(below(256));
        return b;
    }

    // One file: a wizard image and, usually, a bundle of some shape.
    Bytes make_file() {
        // The "MZ" start and up to 63 random bytes stand in for the wizard image in front of the
        // bundle.
        Bytes file = {'M', 'Z'};
        const Bytes image = random_bytes(below(64));
        file.insert(file.end(), image.begin(), image.end());
        // below(5) yields 0 to 4. Four shapes each take one value, and the default takes the
        // fifth.
        switch (below(5)) {
            case 0: {  // arbitrary bytes after a marker and a count
                // Half the time the count is 0 to 5; otherwise it is a full random 32-bit value,
                // far beyond the bytes that follow.
                pack::append_bundle_header(file, static_cast<uint32_t>(below(2) ? below(6) : rng_()));
                const Bytes tail = random_bytes(below(300));
                file.insert(file.end(), tail.begin(), tail.end());
                break;
            }
            case 1: {  // a well-formed bundle with bytes flipped
                // The bundle's start is recorded so that the flips land only in the bundle, never
                // in the image bytes.
                const size_t start = file.size();
                well_formed(file);
                const size_t flips = 1 + below(4);
                for (size_t i = 0; i < flips; ++i) {
                    // XOR with a value from 1 to 255 is never zero, so each flip changes the byte
                    // it hits.
                    file[start + below(file.size() - start)] ^= static_cast<uint8_t>(1 + below(255));
                }
                break;
            }
            case 2: {  // a well-formed bundle cut anywhere
                const size_t start = file.size();
                well_formed(file);
                // The new length is anywhere from start to the full size inclusive. The cut can
                // drop the whole bundle, leave it intact, or fall mid-field.
                file.resize(start + below(file.size() - start + 1));
                break;
            }
            case 3: {  // fields with hostile lengths
                // The header claims 1 to 4 entries, but exactly three hand-built entries follow,
                // so the count and the contents disagree.
                pack::append_bundle_header(file, static_cast<uint32_t>(1 + below(4)));
                for (int i = 0; i < 3; ++i) {
                    // Half the time the name length is 0 to 39. Otherwise it is 65532 to 65535. At
                    // most 49 name bytes follow, so long lengths overrun. The length is written as
                    // two little-endian bytes.
                    const uint16_t name_len = static_cast<uint16_t>(below(2) ? below(40) : 0xFFFF - below(4));
                    file.push_back(static_cast<uint8_t>(name_len));
                    file.push_back(static_cast<uint8_t>(name_len >> 8));
                    const Bytes name = random_bytes(std::min<size_t>(name_len, below(50)));
                    file.insert(file.end(), name.begin(), name.end());
                    // Half the lengths lie within 100 of 2^64 - 1, so adding one to a position
                    // wraps unless the reader checks. The length is written as eight little-endian
                    // bytes.
                    const uint64_t data_len = below(2) ? below(40) : ~uint64_t{0} - below(100);
                    for (int k = 0; k < 8; ++k) file.push_back(static_cast<uint8_t>(data_len >> (8 * k)));
                    const Bytes data = random_bytes(below(60));
                    file.insert(file.end(), data.begin(), data.end());
                }
                break;
            }
            default: {  // random bytes, perhaps holding the marker
                const Bytes tail = random_bytes(below(200));
                file.insert(file.end(), tail.begin(), tail.end());
                break;
            }
        }
        return file;
    }

private:
    // Writes a valid header for 0 to 5 entries. Each entry has a random name from kNames and
    // zlib-compressed random content of up to 2999 bytes.
    void well_formed(Bytes& file) {
        const uint32_t count = static_cast<uint32_t>(below(6));
        pack::append_bundle_header(file, count);
        for (uint32_t i = 0; i < count; ++i) {
            const std::string& name = kNames[below(kNames.size())];
            const Bytes content = random_bytes(below(3000));
            pack::append_bundle_entry(file, name, pack::zlib_compress(content));
        }
    }
    std::mt19937_64 rng_;
};

// A case-insensitive ASCII prefix test on the lossy UTF-8 forms. The appended "\\" stops a sibling
// whose name merely begins with the folder's name from counting as inside it.
bool under(const std::u16string& path, std::u16string_view folder) {
    const std::string p = text::ascii_lower(text::utf16_to_utf8_lossy(path));
    const std::string f = text::ascii_lower(text::utf16_to_utf8_lossy(folder)) + "\\";
    return p.rfind(f, 0) == 0;
}

// Each run gets a fresh fake platform, with the generated file stored as the running executable.
TEST(BundleFuzz, WorkerStaysInsideTheInstallFolder) {
    Fuzz fuzz(0x5EED'0001);
    for (int run = 0; run < 400; ++run) {
        SCOPED_TRACE(run);
        win::fake::FakePlatform sys;
        const Bytes file = fuzz.make_file();
        sys.fs.put_file(WinPath(std::u16string(kSetup)), std::string(file.begin(), file.end()));
        sys.process.set_current_exe(WinPath(std::u16string(kSetup)));
        // A snapshot of the existing paths, so that only paths the worker created are checked.
        const auto before = sys.fs.list_all();
        const std::set<std::u16string> existing(before.begin(), before.end());

        testing::RecordingWindow w;
        // The request is built after make_file, so the extra below(2) call keeps the random
        // sequence, and a run's file, reproducible. It sets the fifth flag at random in each run.
        run_install_worker(InstallRequest{w.window, WinPath(std::u16string(kDir)), false, false, fuzz.below(2) == 0, false});

        for (const std::u16string& p : sys.fs.list_all()) {
            if (existing.count(p)) continue;
            // The folder's missing parents are made with it; nothing else may appear.
            EXPECT_TRUE(p == kDir || under(p, kDir) || under(std::u16string(kDir), p)) << "written outside the install folder: " << text::utf16_to_utf8_lossy(p);
            // No temporary name with the ".vornak_new_" infix may outlive a run, whether the run
            // succeeded or failed.
            EXPECT_EQ(text::utf16_to_utf8_lossy(p).find(".vornak_new_"), std::string::npos);
        }
        // No deletion may be left scheduled for the next reboot.
        EXPECT_TRUE(sys.fs.reboot_deletes().empty());
        const auto scripts = w.scripts();
        ASSERT_GE(scripts.size(), 2u);
        // rfind(..., 0) == 0 tests whether the last script starts with the completion call or the
        // 100 % progress call.
        const bool done = scripts.back().rfind("if(window.__onSetupDone)", 0) == 0;
        const bool failed = scripts.back().rfind("if(window.__onSetupProgress) window.__onSetupProgress(100, '", 0) == 0;
        EXPECT_TRUE(done || failed) << scripts.back();
    }
}

// The reader alone, over buffers allocated to their exact size.
class NullWriter : public win::FileWriter {
public:
    // Discards every write so that only the reader and the decoder are exercised.
    Status write_all(std::span<const uint8_t>) override { return Status::success(); }
    Status close() override { return Status::success(); }
};

// Each file is copied into a heap block of exactly its size. A vector's spare capacity could
// otherwise hide a read one byte past the end from the address sanitizer.
TEST(BundleFuzz, ReaderNeverReadsPastTheEnd) {
    Fuzz fuzz(0x5EED'0002);
    for (int run = 0; run < 3000; ++run) {
        const Bytes made = fuzz.make_file();
        auto exact = std::make_unique<uint8_t[]>(made.size());
        std::copy(made.begin(), made.end(), exact.get());
        const std::span<const uint8_t> file(exact.get(), made.size());
        const BundleLocation loc = locate_bundle(file);
        // Only a found bundle has entries to walk; truncated and missing ones are skipped.
        if (loc.kind != BundleLocation::Kind::Found) continue;
        size_t pos = loc.first_entry;
        for (uint32_t i = 0; i < loc.entry_count; ++i) {
            // A nullopt result ends the walk, as it does in the worker. Until then, pos moves past
            // each entry.
            const std::optional<BundleEntry> e = next_bundle_entry(file, pos, i);
            if (!e) break;
            // Even after hostile lengths, the position never leaves the buffer.
            ASSERT_LE(pos, file.size());
            NullWriter out;
            (void)decode_entry(e->data, out);
        }
    }
}

}  // namespace
}  // namespace vornak::wizard
