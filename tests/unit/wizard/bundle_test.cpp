// The offline bundle reader and the entry decoder, on bundles built in memory.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vornak/pack/bundle_writer.hpp"
#include "vornak/wizard/bundle.hpp"

namespace vornak::wizard {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns text into bytes for building files and comparing output.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A FileWriter that keeps what it is given and the size of every piece.
class MemoryWriter : public win::FileWriter {
public:
    // When fail_after_bytes is set and this write would take the total past it, the write fails
    // with os code 112 and stores nothing. With 16000 bytes held and an 8000-byte piece, 24000 >
    // 20000 fails.
    Status write_all(std::span<const uint8_t> bytes) override {
        if (fail_after_bytes && written.size() + bytes.size() > *fail_after_bytes) {
            return make_error("There is not enough space on the disk. (os error 112)", 112);
        }
        // Piece sizes are kept so that tests can check how the decoder splits its output.
        pieces.push_back(bytes.size());
        written.insert(written.end(), bytes.begin(), bytes.end());
        return Status::success();
    }
    Status close() override { return Status::success(); }

    Bytes written;
    std::vector<size_t> pieces;
    std::optional<size_t> fail_after_bytes;
};

// The marker is 31 bytes: an 18-byte head, a 12-byte tail and a final NUL.
TEST(BundleMarker, IsTheThirtyCharactersAndANul) {
    // Compared in two parts so that this test program does not hold the marker in one piece.
    const std::string_view head = "VORNAK_WV2_OFFLINE";
    const std::string_view tail = "_BUNDLE_V521";
    const auto marker = bundle_marker();
    ASSERT_EQ(marker.size(), 31u);
    EXPECT_EQ(std::string(marker.begin(), marker.begin() + 18), head);
    EXPECT_EQ(std::string(marker.begin() + 18, marker.begin() + 30), tail);
    EXPECT_EQ(marker[30], 0x00);
}

TEST(BundleMarker, ThisProgramsOwnImageHoldsNoMarker) {
    // The reader's own copy of the marker must never count as a bundle: a setup executable
    // without a bundle finds nothing.
    std::ifstream in("/proc/self/exe", std::ios::binary);
    const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // More than 1000 bytes shows that the read really took in the image before a NotFound means
    // anything.
    ASSERT_GT(image.size(), 1000u);
    EXPECT_EQ(locate_bundle(image).kind, BundleLocation::Kind::NotFound);
}

Bytes marker_bytes() {
    const auto m = bundle_marker();
    return Bytes(m.begin(), m.end());
}

// first_entry is the marker's offset plus 35: the 31 marker bytes and a 4-byte little-endian
// count. With the 21-byte prefix that is 56. For two markers it is 21 + 35 + 7 + 35 = 98. The
// marker nearest the end decides, even when it is truncated.
TEST(LocateBundle, Cases) {
    const Bytes marker = marker_bytes();
    struct Case {
        const char* what;
        Bytes file;
        BundleLocation::Kind kind;
        size_t first_entry;
        uint32_t count;
    };
    // Concatenates byte strings into one file.
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes prefix = bytes_of("MZ-wizard-image-bytes");
    const Bytes count2 = {2, 0, 0, 0};
    const Bytes count7 = {7, 0, 0, 0};
    const std::vector<Case> cases = {
        {"empty file", {}, BundleLocation::Kind::NotFound, 0, 0},
        {"shorter than the marker", Bytes(marker.begin(), marker.end() - 1), BundleLocation::Kind::NotFound, 0, 0},
        {"no marker", Bytes(4096, 'V'), BundleLocation::Kind::NotFound, 0, 0},
        {"marker without its NUL", cat({prefix, Bytes(marker.begin(), marker.end() - 1), bytes_of("Xabcd")}),
         BundleLocation::Kind::NotFound, 0, 0},
        {"marker alone at the end", cat({prefix, marker}), BundleLocation::Kind::Truncated, 0, 0},
        {"marker and three bytes", cat({prefix, marker, {1, 0, 0}}), BundleLocation::Kind::Truncated, 0, 0},
        {"marker and a count", cat({prefix, marker, count2}), BundleLocation::Kind::Found, prefix.size() + 35, 2},
        {"marker at offset 0", cat({marker, count2, bytes_of("xyz")}), BundleLocation::Kind::Found, 35, 2},
        {"the later of two markers", cat({prefix, marker, count2, bytes_of("entries"), marker, count7}),
         BundleLocation::Kind::Found, prefix.size() + 35 + 7 + 35, 7},
        {"a later marker that is truncated wins", cat({marker, count2, marker, {9}}),
         BundleLocation::Kind::Truncated, 0, 0},
        {"count is little-endian", cat({marker, {0x01, 0x02, 0x03, 0x04}}), BundleLocation::Kind::Found, 35,
         0x04030201u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BundleLocation loc = locate_bundle(c.file);
        EXPECT_EQ(loc.kind, c.kind);
        if (c.kind == BundleLocation::Kind::Found) {
            EXPECT_EQ(loc.first_entry, c.first_entry);
            EXPECT_EQ(loc.entry_count, c.count);
        }
        // The block-reading search must agree with the in-memory one in all three fields, whatever
        // the kind.
        const Result<BundleLocation> read = locate_bundle_by_reading(c.file.size(), [&](uint64_t offset, std::span<uint8_t> out) {
            // The copy has no bounds check, so the search must ask only for bytes inside the given
            // size.
            std::copy_n(c.file.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
            return Status::success();
        });
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read->kind, loc.kind);
        EXPECT_EQ(read->first_entry, loc.first_entry);
        EXPECT_EQ(read->entry_count, loc.entry_count);
    }
}

// locate_bundle_by_reading over bytes in memory on `threads` threads, recording every read; a
// read of the byte at fail_at fails.
struct ReadLog {
    // Guards the log, because the read callback may run on several threads at once.
    std::mutex mu;
    std::vector<std::pair<uint64_t, size_t>> reads;
    Result<BundleLocation> locate(const Bytes& file, std::optional<uint64_t> fail_at = std::nullopt, unsigned threads = 1) {
        return locate_bundle_by_reading(
            file.size(),
            [&](uint64_t offset, std::span<uint8_t> out) -> Status {
                {
                    std::lock_guard lock(mu);
                    reads.emplace_back(offset, out.size());
                }
                // The check is written as out.size() > size - offset so that it cannot overflow. A
                // read past the end turns into a visible failure with code 38.
                if (offset > file.size() || out.size() > file.size() - offset) return make_error("past the end", 38);
                // Any read whose range covers fail_at fails with code 5, the access-denied error.
                if (fail_at && *fail_at >= offset && *fail_at < offset + out.size()) {
                    return make_error("Access is denied. (os error 5)", 5);
                }
                std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
                return Status::success();
            },
            threads);
    }
};

// Puts the marker at `at` of file, followed by an entry count of `count`.
void put_marker(Bytes& file, size_t at, uint8_t count) {
    // Writes the 31 marker bytes and a 4-byte count whose upper three bytes are zero. The caller
    // must leave at + 35 within the file.
    const Bytes marker = marker_bytes();
    std::copy(marker.begin(), marker.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    file[at + 31] = count;
    file[at + 32] = file[at + 33] = file[at + 34] = 0;
}

// The search found the marker put at `at` with an entry count of `count`.
void expect_found(const Result<BundleLocation>& loc, size_t at, uint32_t count) {
    // Checks that the found entries start right after the marker and its 4-byte count.
    ASSERT_TRUE(loc.ok());
    EXPECT_EQ(loc->kind, BundleLocation::Kind::Found);
    EXPECT_EQ(loc->first_entry, at + 35);
    EXPECT_EQ(loc->entry_count, count);
}

TEST(LocateBundle, ReadInBlocksFromTheEndWithMarkersAcrossBlockEdges) {
    // Files of several blocks, the marker at and across block edges: the search finds the marker
    // a byte-by-byte backward scan finds, reading each byte about once and never more than a
    // block at a time.
    const size_t size = 3 * kLocateBlock + 5000;
    // edge - 31 to edge place the marker just before, across and at the point where the last
    // block's candidate starts begin.
    const size_t edge = size - kLocateBlock + (kBundleMarkerSize - 1);  // start of the last block's candidates
    for (size_t at : {size_t{0}, size_t{17}, edge - 31, edge - 30, edge - 1, edge, size - 2 * kLocateBlock, size - 40, size - 35}) {
        SCOPED_TRACE(at);
        Bytes file(size, 'V');  // the marker's first letter everywhere: every position is a candidate
        put_marker(file, at, 3);
        ReadLog log;
        expect_found(log.locate(file), at, 3);
        // The in-memory search must find the same entry start.
        EXPECT_EQ(locate_bundle(file).first_entry, at + 35);
        uint64_t read_bytes = 0;
        for (auto [offset, length] : log.reads) {
            // No single read may exceed one block.
            EXPECT_LE(length, kLocateBlock);
            read_bytes += length;
        }
        // The bound allows each byte from the marker to the end once, up to 31 extra bytes per
        // block boundary, one more block, and the 4-byte count.
        EXPECT_LE(read_bytes, (size - at) + (size - at) / kLocateBlock * 31 + kLocateBlock + 4);
    }
}

TEST(LocateBundle, LookAlikesAroundTheMarkerAreNotTakenForIt) {
    // Near-copies of the marker that share its first and last bytes, right after it and at
    // every offset of a block's end: the search passes over each and finds the real one.
    Bytes look_alike = marker_bytes();
    // The copy is altered in one byte, so it matches the marker everywhere else.
    look_alike[15] ^= 0x20;  // another letter case
    for (size_t gap : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{40}}) {
        SCOPED_TRACE(gap);
        const size_t at = kLocateBlock / 2 + gap;
        Bytes file(kLocateBlock + 3000, 0);
        put_marker(file, at, 9);
        // The copies start after the real marker's count, nearer the end, so the search meets them
        // first. The step is 31 + gap % 5: touching copies for gaps 0 and 40, and one to two spare
        // bytes for the others. They stop before overrunning the file.
        for (size_t alike = at + 35 + gap; alike + 31 <= file.size(); alike += 31 + gap % 5) {
            std::copy(look_alike.begin(), look_alike.end(), file.begin() + static_cast<std::ptrdiff_t>(alike));
        }
        ReadLog log;
        expect_found(log.locate(file), at, 9);
    }
}

// The file holds no marker, so the search must read the first block and meet the failure there.
// The code and text come back unchanged.
TEST(LocateBundle, AFailedReadIsTheError) {
    Bytes file(2 * kLocateBlock, 'x');
    ReadLog log;
    // The failing byte lies in the middle of the first block.
    const Result<BundleLocation> loc = log.locate(file, kLocateBlock / 2);
    ASSERT_FALSE(loc.ok());
    EXPECT_EQ(loc.os_code(), 5u);
    EXPECT_EQ(loc.error(), "Access is denied. (os error 5)");
}

TEST(LocateBundle, SeveralThreadsGiveTheAnswerOfOne) {
    // Blocks searched at once by several threads: the marker nearest the end still counts, and
    // a failed read counts only where one thread going from the end would have met it first.
    const size_t size = 6 * kLocateBlock + 777;
    const auto with_markers = [&](std::initializer_list<size_t> at) {
        Bytes file(size, 'V');
        // a % 251 fits in a byte and differs between the markers used, so the count shows which
        // marker was found.
        for (size_t a : at) put_marker(file, a, static_cast<uint8_t>(a % 251));  // each its own entry count
        return file;
    };
    struct Case {
        const char* what;
        Bytes file;
        std::optional<uint64_t> fail_at;  // a read of this byte fails
        std::optional<size_t> marker;     // where the found marker starts; none: not found or failed
        bool fails;
    };
    // With several threads, an earlier block may be read and fail before a later marker is known.
    // Such a failure counts only where a single backward scan would reach it first, as at 5 *
    // kLocateBlock ahead of the marker at kLocateBlock.
    const std::vector<Case> cases = {
        {"no marker", with_markers({}), std::nullopt, std::nullopt, false},
        {"near the end", with_markers({size - 40}), std::nullopt, size - 40, false},
        {"in the first block", with_markers({5}), std::nullopt, 5, false},
        {"two, blocks apart", with_markers({100, 4 * kLocateBlock + 9}), std::nullopt, 4 * kLocateBlock + 9, false},
        {"a failed read nearer the end", with_markers({kLocateBlock}), 5 * kLocateBlock, std::nullopt, true},
        {"a failed read before the marker", with_markers({3 * kLocateBlock}), kLocateBlock, 3 * kLocateBlock, false},
    };
    for (const Case& c : cases) {
        // Every thread count must give exactly the single-thread answer.
        for (unsigned threads : {1u, 2u, 4u, 7u}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            ReadLog log;
            const Result<BundleLocation> loc = log.locate(c.file, c.fail_at, threads);
            if (c.fails) {
                ASSERT_FALSE(loc.ok());
                EXPECT_EQ(loc.os_code(), 5u);
            } else if (!c.marker) {
                ASSERT_TRUE(loc.ok());
                EXPECT_EQ(loc->kind, BundleLocation::Kind::NotFound);
            } else {
                // The found marker's count identifies it: a % 251 of its offset.
                expect_found(loc, *c.marker, *c.marker % 251);
            }
        }
    }
}

// Names are accepted when relative, with either separator, dot-prefixed or non-ASCII, up to 200
// bytes. They are refused when empty or absolute, or when they have an empty or "." component or a
// trailing separator. Any colon, any ".." (even inside "a..b"), a NUL or 201 bytes also refuses a
// name.
TEST(EntryName, AcceptedAndRefused) {
    struct Case {
        std::string name;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"vornak-plotmere.exe", true},
        {"sub/dir/file.bin", true},
        {"a\\b.txt", true},
        {"file.name", true},
        {".hidden", true},
        {"Ngườidùng/tệp.bin", true},
        {std::string(200, 'a'), true},
        {"", false},
        {"/x", false},
        {"\\x", false},
        {"a//b", false},
        {"a\\\\b", false},
        {"a/./b", false},
        {"./a", false},
        {"a/.", false},
        {"a/", false},
        {"a\\", false},
        {"C:x", false},
        {"a:b", false},
        {"a..b", false},
        {"..", false},
        {"../x", false},
        {"a/../b", false},
        {std::string("a\0b", 3), false},
        {std::string(201, 'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_accepted_entry_name(c.name), c.accepted);
    }
}

// One bundle entry in wire form.
Bytes entry_bytes(std::string_view name, const Bytes& data) {
    // Uses the same writer as the packer, so the tests read exactly the production wire form.
    Bytes out;
    pack::append_bundle_entry(out, name, data);
    return out;
}

// The 200-byte limit applies after replacement. 197 + 3 = 200 is accepted, and 198 + 3 = 201 is
// refused. Each of the two bytes C0 AF becomes its own U+FFFD, while the cut sequence E2 80
// becomes one.
TEST(NextEntry, NamesAreTakenAfterReplacingInvalidBytes) {
    // Each invalid byte becomes U+FFFD (3 bytes), and the length rule counts the result.
    struct Case {
        std::string raw;
        std::string name;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b", true},
        {std::string(197, 'x') + "\xFF", std::string(197, 'x') + "\xEF\xBF\xBD", true},
        {std::string(198, 'x') + "\xFF", std::string(198, 'x') + "\xEF\xBF\xBD", false},
        {"\xC0\xAF" "x", "\xEF\xBF\xBD\xEF\xBF\xBD" "x", true},
        {"\xE2\x80", "\xEF\xBF\xBD", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = entry_bytes(c.raw, bytes_of("data"));
        size_t pos = 0;
        const std::optional<BundleEntry> entry = next_bundle_entry(file, pos, 0);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->name, c.name);
        EXPECT_EQ(entry->accepted, c.accepted);
        // The position moves past the whole entry whether or not its name is accepted.
        EXPECT_EQ(pos, file.size());
    }
}

// A refused name is still parsed and returned with accepted false, so the caller can skip it and
// go on. The loop asks for five entries, and parsing stops at the end of the bytes after three.
TEST(NextEntry, ParsesInOrderAndEndsWhenAnEntryDoesNotFit) {
    Bytes file;
    pack::append_bundle_entry(file, "one", bytes_of("11"));
    pack::append_bundle_entry(file, "/refused", bytes_of("2"));
    pack::append_bundle_entry(file, "three", {});
    size_t pos = 0;
    std::vector<BundleEntry> entries;
    for (uint32_t i = 0; i < 5; ++i) {
        std::optional<BundleEntry> e = next_bundle_entry(file, pos, i);
        if (!e) break;
        entries.push_back(*e);
    }
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "one");
    // index is the ordinal the caller passed in, not a value read from the bytes.
    EXPECT_EQ(entries[0].index, 0u);
    EXPECT_EQ(Bytes(entries[0].data.begin(), entries[0].data.end()), bytes_of("11"));
    EXPECT_FALSE(entries[1].accepted);
    EXPECT_EQ(entries[1].index, 1u);
    EXPECT_EQ(entries[2].index, 2u);
    EXPECT_TRUE(entries[2].data.empty());
    EXPECT_EQ(pos, file.size());
    // The views point into the file, they are not copies.
    EXPECT_GE(entries[0].data.data(), file.data());
    EXPECT_LE(entries[0].data.data() + entries[0].data.size(), file.data() + file.size());
}

TEST(NextEntry, FieldsThatRunPastTheEndEndParsing) {
    const Bytes whole = entry_bytes("name", bytes_of("payload"));
    // The entry is laid out as a 4-byte name "name" after its 2-byte length, then an 8-byte
    // little-endian data length, then only the three bytes "pay".
    auto with_data_len = [](uint64_t len) {
        Bytes b = {4, 0, 'n', 'a', 'm', 'e'};
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(len >> (8 * i)));
        b.insert(b.end(), {'p', 'a', 'y'});
        return b;
    };
    struct Case {
        const char* what;
        Bytes file;
        size_t start;
    };
    // whole.begin() + 5 leaves the 2-byte length and 3 of the 4 name bytes. 2 + 4 + 7 leaves the
    // data-length field one byte short of 8. The huge data lengths would wrap pos if added
    // unchecked.
    const std::vector<Case> cases = {
        {"nothing left", {}, 0},
        {"one byte left", {4}, 0},
        {"position past the end", whole, whole.size() + 1},
        {"name longer than what remains", Bytes(whole.begin(), whole.begin() + 5), 0},
        {"data_len field cut", Bytes(whole.begin(), whole.begin() + 2 + 4 + 7), 0},
        {"data shorter than data_len", Bytes(whole.begin(), whole.end() - 1), 0},
        {"data_len of 2^64 - 1", with_data_len(~uint64_t{0}), 0},
        {"data_len of 2^64 - 2", with_data_len(~uint64_t{0} - 1), 0},
        {"data_len that would wrap the position", with_data_len(~uint64_t{0} - 10), 0},
        {"name_len of 65535 with little after it", {0xFF, 0xFF, 'a', 'b'}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t pos = c.start;
        EXPECT_FALSE(next_bundle_entry(c.file, pos, 0).has_value());
        // A failed parse leaves the position where it was.
        EXPECT_EQ(pos, c.start);
    }
    size_t pos = 0;
    // A data length of 3 matches the three bytes present, so the same layout parses.
    EXPECT_TRUE(next_bundle_entry(with_data_len(3), pos, 0).has_value());
}

// Fixed bytes from a linear congruential step. Every seventh byte is taken from its high bits and
// the others cycle through 13 letters, so the data compresses but not trivially.
Bytes pattern(size_t n) {
    Bytes b(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>((i % 7 == 0) ? (x >> 16) : ('a' + i % 13));
    }
    return b;
}

Bytes raw_deflate(const Bytes& content) {
    z_stream zs{};
    // Window bits of -15 make zlib emit raw deflate with no zlib header or checksum, which
    // decode_entry must refuse.
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus slack lets the single Z_FINISH call finish the stream.
    Bytes out(deflateBound(&zs, content.size()) + 64);
    zs.next_in = const_cast<Bytef*>(content.data());
    zs.avail_in = static_cast<uInt>(content.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

Bytes with_dictionary(const Bytes& content) {
    z_stream zs{};
    deflateInit(&zs, 9);
    const Bytes dict = bytes_of("abcdefghijklm");
    // The stream records that it needs a preset dictionary, which decode_entry does not supply, so
    // it must fail.
    deflateSetDictionary(&zs, dict.data(), static_cast<uInt>(dict.size()));
    Bytes out(deflateBound(&zs, content.size()) + 64);
    zs.next_in = const_cast<Bytef*>(content.data());
    zs.avail_in = static_cast<uInt>(content.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST(DecodeEntry, GoodStreamsAreWrittenInFullPieces) {
    // Every piece but the last is a full one: few, large, sequential writes.
    for (size_t size : {size_t{0}, size_t{1}, size_t{8192}, size_t{300000}, kDecodeOutputPiece, kDecodeOutputPiece + 1,
                        3 * kDecodeOutputPiece + 5}) {
        SCOPED_TRACE(size);
        const Bytes content = pattern(size);
        MemoryWriter out;
        ASSERT_TRUE(decode_entry(pack::zlib_compress(content), out).ok());
        EXPECT_EQ(out.written, content);
        // The number of pieces is the size divided by the piece length, rounded up. Size 0 gives
        // no write at all, and 3 * kDecodeOutputPiece + 5 gives four pieces, the last of 5 bytes.
        EXPECT_EQ(out.pieces.size(), (size + kDecodeOutputPiece - 1) / kDecodeOutputPiece);
        for (size_t i = 0; i + 1 < out.pieces.size(); ++i) EXPECT_EQ(out.pieces[i], kDecodeOutputPiece);
        for (size_t piece : out.pieces) EXPECT_GT(piece, 0u);
    }
}

// A PieceSink that hands out pieces of the given sizes in turn (the last size repeats) and
// keeps what it is given; put() fails once `fail_at_put` pieces have been taken.
class MemorySink : public PieceSink {
public:
    explicit MemorySink(std::vector<size_t> sizes) : sizes_(std::move(sizes)) {}
    std::span<uint8_t> piece() override {
        ++asked;
        // The size is sizes_[min(next_, last)], so the last size repeats. next_ advances only on a
        // successful put.
        piece_.resize(sizes_[std::min(next_, sizes_.size() - 1)]);
        return piece_;
    }
    Status put(size_t filled) override {
        EXPECT_LE(filled, piece_.size());
        // The failure is returned before anything is recorded, so puts holds only the accepted
        // pieces.
        if (fail_at_put && puts.size() == *fail_at_put) return make_error("There is not enough space on the disk. (os error 112)", 112);
        // Only the last piece of a stream is handed over before it is full.
        if (!puts.empty()) {
            // Every earlier piece must have been handed over full.
            EXPECT_EQ(puts.back().first, puts.back().second);
        }
        puts.emplace_back(filled, piece_.size());
        written.insert(written.end(), piece_.begin(), piece_.begin() + static_cast<std::ptrdiff_t>(filled));
        ++next_;
        return Status::success();
    }

    Bytes written;
    std::vector<std::pair<size_t, size_t>> puts;  // filled, piece size
    size_t asked = 0;
    std::optional<size_t> fail_at_put;

private:
    std::vector<size_t> sizes_;
    size_t next_ = 0;
    Bytes piece_;
};

TEST(DecodeEntry, PiecesOfAnySizeAreFilledAndHandedOverInOrder) {
    // A sink decides its pieces' sizes (what is left of a shared buffer, say): the stream comes
    // out whole whatever they are, each piece full but the last.
    const Bytes content = pattern(3 * kDecodeOutputPiece + 777);
    const Bytes stream = pack::zlib_compress(content);
    struct Case {
        const char* what;
        std::vector<size_t> sizes;
    };
    // Sizes of 1, 4093 and an unequal mix make the decoder fill pieces that do not match its own
    // piece length.
    const std::vector<Case> cases = {
        {"whole pieces", {kDecodeOutputPiece}},
        {"one byte, then whole pieces", {1, kDecodeOutputPiece}},
        {"an odd size", {4093}},
        {"a remnant, a byte, a remnant", {kDecodeOutputPiece / 3, 1, kDecodeOutputPiece - 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySink out(c.sizes);
        ASSERT_TRUE(decode_entry(stream, out).ok());
        EXPECT_EQ(out.written, content);
    }
}

TEST(DecodeEntry, AFailedHandOverEndsTheDecodingWithItsError) {
    const Bytes content = pattern(5 * 4096 + 3);
    MemorySink out({4096});
    // Pieces of 4096 bytes with the failure on the third put. Two puts succeed, the third piece is
    // asked for, filled and refused, and no fourth piece is requested.
    out.fail_at_put = 2;
    const Status s = decode_entry(pack::zlib_compress(content), out);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.os_code(), 112u);
    EXPECT_EQ(out.puts.size(), 2u);
    EXPECT_EQ(out.asked, 3u);  // no piece asked for after the failure
}

TEST(DecodeEntry, IncompressibleDataLargerThanTheInputWindow) {
    // Xorshift bytes do not compress. At level 0 the stream exceeds four input windows, so the
    // decoder must slide through the input.
    Bytes content(4 * kDecodeInputWindow + 12345);
    uint64_t x = 88172645463325252ull;
    for (auto& b : content) {
        x ^= x << 13; x ^= x >> 7; x ^= x << 17;
        b = static_cast<uint8_t>(x);
    }
    const Bytes stream = pack::zlib_compress(content, 0);
    ASSERT_GT(stream.size(), 4 * kDecodeInputWindow);
    MemoryWriter out;
    std::vector<size_t> consumed;
    ASSERT_TRUE(decode_entry(stream, out, [&](size_t offset) { consumed.push_back(offset); }).ok());
    EXPECT_EQ(out.written, content);
    // The decoder says how far it has read, window by window, up to the end of the data.
    ASSERT_GE(consumed.size(), 5u);
    for (size_t i = 1; i < consumed.size(); ++i) EXPECT_GT(consumed[i], consumed[i - 1]);
    // The first report comes after exactly one window, and the last equals the stream's length.
    EXPECT_EQ(consumed.front(), kDecodeInputWindow);
    EXPECT_EQ(consumed.back(), stream.size());
}

TEST(DecodeEntry, BytesAfterTheStreamAreIgnored) {
    const Bytes content = pattern(5000);
    Bytes stream = pack::zlib_compress(content);
    // Bytes after the zlib end are never read into the output and cause no error.
    stream.insert(stream.end(), {'t', 'r', 'a', 'i', 'l'});
    MemoryWriter out;
    ASSERT_TRUE(decode_entry(stream, out).ok());
    EXPECT_EQ(out.written, content);
}

TEST(DecodeEntry, DamagedStreamsFail) {
    const Bytes content = pattern(40000);
    const Bytes good = pack::zlib_compress(content);
    Bytes bad_checksum = good;
    // The last four bytes are the stream's Adler-32 checksum, so flipping one bit must fail the
    // check.
    bad_checksum.back() ^= 0x01;
    Bytes bad_header = good;
    bad_header[1] ^= 0x01;  // header check no longer a multiple of 31
    Bytes corrupt_body = good;
    // Overwriting bytes 10 to 39 with 0xFF breaks the deflate data itself.
    for (size_t i = 10; i < 40; ++i) corrupt_body[i] = 0xFF;
    struct Case {
        const char* what;
        Bytes data;
    };
    const std::vector<Case> cases = {
        {"empty data", {}},
        {"header only", Bytes(good.begin(), good.begin() + 2)},
        {"cut in the middle", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"cut before the checksum", Bytes(good.begin(), good.end() - 4)},
        {"checksum one byte short", Bytes(good.begin(), good.end() - 1)},
        {"wrong checksum", bad_checksum},
        {"bad header check", bad_header},
        {"corrupt deflate data", corrupt_body},
        {"raw deflate without the zlib header", raw_deflate(content)},
        {"preset dictionary", with_dictionary(content)},
        {"plain text", bytes_of("this is not a zlib stream")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryWriter out;
        EXPECT_FALSE(decode_entry(c.data, out).ok());
    }
}

TEST(DecodeEntry, AFailedWriteFails) {
    const Bytes content = pattern(100000);
    MemoryWriter out;
    // The writer refuses the write that would pass 20000 bytes. The decoder must stop and return
    // that error with its code of 112.
    out.fail_after_bytes = 20000;
    const Status s = decode_entry(pack::zlib_compress(content), out);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.os_code(), 112u);
}

}  // namespace
}  // namespace vornak::wizard
