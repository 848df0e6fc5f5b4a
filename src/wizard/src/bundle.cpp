#include "vornak/wizard/bundle.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "vornak/base/text.hpp"

namespace vornak::wizard {

namespace {

// The marker is kept as a head and a reversed tail and joined on first use. The empty asm
// statement hides the pieces' contents from the optimiser, so that it cannot fold the joined
// marker back into one constant in the program image.
constexpr char kMarkerHead[] = "VORNAK_WV2_OFF";
constexpr char kMarkerTailReversed[] = "125V_ELDNUB_ENIL";
static_assert(sizeof kMarkerHead - 1 + sizeof kMarkerTailReversed - 1 + 1 == kBundleMarkerSize);

std::array<uint8_t, kBundleMarkerSize> assemble_marker() {
    const char* head = kMarkerHead;
    const char* tail = kMarkerTailReversed;
    asm volatile("" : "+r"(head), "+r"(tail) : : "memory");
    std::array<uint8_t, kBundleMarkerSize> marker{};
    const size_t head_len = sizeof kMarkerHead - 1;
    const size_t tail_len = sizeof kMarkerTailReversed - 1;
    for (size_t i = 0; i < head_len; ++i) marker[i] = static_cast<uint8_t>(head[i]);
    for (size_t i = 0; i < tail_len; ++i) marker[head_len + i] = static_cast<uint8_t>(tail[tail_len - 1 - i]);
    marker[kBundleMarkerSize - 1] = 0x00;
    return marker;
}

uint64_t read_le(const uint8_t* p, size_t width) {
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

// One buffer per thread for the marker search and the decoder's output, kept for the thread's
// life: its pages are made once, not once per entry.
uint8_t* work_buffer() {
    thread_local std::unique_ptr<uint8_t[]> buffer;
    if (!buffer) buffer = std::make_unique_for_overwrite<uint8_t[]>(kDecodeOutputPiece);
    return buffer.get();
}

// The last of the candidate starts [0, starts) of block (which holds the 30 bytes after them
// too) where the marker begins; none when there is none. Sixteen starts at a time are ruled out
// by their first and last bytes before any is compared whole: in compressed data a candidate
// for the first byte alone comes every 256 bytes, which a byte search cannot skip quickly.
std::optional<size_t> last_marker_start(const uint8_t* block, size_t starts, std::span<const uint8_t, kBundleMarkerSize> marker) {
    using Bytes16 = uint8_t __attribute__((vector_size(16)));
    using Words2 = uint64_t __attribute__((vector_size(16)));
    constexpr size_t kLast = kBundleMarkerSize - 1;
    const Bytes16 first = Bytes16{} + marker[0];
    const Bytes16 last = Bytes16{} + marker[kLast];
    const auto is_marker_at = [&](size_t at) { return std::memcmp(block + at, marker.data(), kBundleMarkerSize) == 0; };
    size_t end = starts;
    for (; end >= 16; end -= 16) {
        Bytes16 heads, tails;
        std::memcpy(&heads, block + end - 16, 16);
        std::memcpy(&tails, block + end - 16 + kLast, 16);
        const Words2 both = reinterpret_cast<Words2>((heads == first) & (tails == last));
        if ((both[0] | both[1]) == 0) continue;
        for (size_t at = end; at-- > end - 16;) {
            if (is_marker_at(at)) return at;
        }
    }
    for (size_t at = end; at-- > 0;) {
        if (is_marker_at(at)) return at;
    }
    return std::nullopt;
}

}  // namespace

std::span<const uint8_t, kBundleMarkerSize> bundle_marker() {
    static const std::array<uint8_t, kBundleMarkerSize> marker = assemble_marker();
    return marker;
}

BundleLocation locate_bundle(std::span<const uint8_t> file) {
    Result<BundleLocation> found = locate_bundle_by_reading(file.size(), [&](uint64_t offset, std::span<uint8_t> out) {
        std::memcpy(out.data(), file.data() + offset, out.size());
        return Status::success();
    });
    return found.ok() ? *found : BundleLocation{};
}

Result<BundleLocation> locate_bundle_by_reading(uint64_t file_size, const ReadAtFn& read_at, unsigned threads) {
    const std::span<const uint8_t, kBundleMarkerSize> marker = bundle_marker();
    if (file_size < kBundleMarkerSize) return BundleLocation{};
    // Backwards from the window that ends at the end of the file: the last occurrence counts.
    // Block i, counted from the end, holds the candidate starts [limit - (i + 1) * kStarts,
    // limit - i * kStarts) and the 30 bytes that complete the last of them. The nearest block
    // to the end that holds the marker or cannot be read decides; blocks are handed out in that
    // order, and none beyond a block that decided is begun.
    constexpr size_t kStarts = kLocateBlock - (kBundleMarkerSize - 1);
    static_assert(kLocateBlock <= kDecodeOutputPiece, "a block fits the work buffer");
    const uint64_t limit = file_size - kBundleMarkerSize + 1;  // candidate starts: [0, limit)
    const uint64_t blocks = (limit + kStarts - 1) / kStarts;
    std::mutex mu;
    uint64_t next = 0;                       // the next block to search, under mu
    uint64_t deciding = blocks;              // the block that decided, under mu
    std::variant<uint64_t, Error> decision;  // the marker's offset or the failed read
    const auto search = [&] {
        uint8_t* const buffer = work_buffer();
        for (;;) {
            uint64_t i = 0;
            {
                std::lock_guard lock(mu);
                if (next >= deciding) return;
                i = next++;
            }
            const uint64_t end = limit - i * kStarts;
            const uint64_t start = end > kStarts ? end - kStarts : 0;
            const size_t starts = static_cast<size_t>(end - start);
            std::variant<uint64_t, Error> found;
            if (Status read = read_at(start, std::span<uint8_t>(buffer, starts + kBundleMarkerSize - 1)); !read.ok()) {
                found = make_error(read.error(), read.os_code());
            } else if (const std::optional<size_t> at = last_marker_start(buffer, starts, marker)) {
                found = start + *at;
            } else {
                continue;
            }
            std::lock_guard lock(mu);
            if (i < deciding) {
                deciding = i;
                decision = std::move(found);
            }
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned n = 1; n < threads && n < blocks; ++n) {
        try {
            helpers.emplace_back(search);
        } catch (const std::system_error&) {
            break;  // the threads there are share the blocks
        }
    }
    search();
    for (std::thread& t : helpers) t.join();

    if (deciding == blocks) return BundleLocation{};
    if (Error* failed = std::get_if<Error>(&decision)) return std::move(*failed);
    const uint64_t after = std::get<uint64_t>(decision) + kBundleMarkerSize;
    if (file_size - after < 4) return BundleLocation{BundleLocation::Kind::Truncated, 0, 0};
    uint8_t count[4];
    if (Status read = read_at(after, count); !read.ok()) return make_error(read.error(), read.os_code());
    return BundleLocation{BundleLocation::Kind::Found, static_cast<size_t>(after + 4), static_cast<uint32_t>(read_le(count, 4))};
}

std::optional<BundleEntry> next_bundle_entry(std::span<const uint8_t> file, size_t& pos, uint32_t index) {
    if (pos > file.size()) return std::nullopt;
    size_t remaining = file.size() - pos;
    const uint8_t* p = file.data() + pos;
    if (remaining < 2) return std::nullopt;
    const size_t name_len = static_cast<size_t>(read_le(p, 2));
    p += 2;
    remaining -= 2;
    if (remaining < name_len + 8) return std::nullopt;
    const std::string_view raw_name(reinterpret_cast<const char*>(p), name_len);
    p += name_len;
    const uint64_t data_len = read_le(p, 8);
    p += 8;
    remaining -= name_len + 8;
    if (data_len > remaining) return std::nullopt;

    BundleEntry entry;
    entry.index = index;
    entry.name = text::utf8_lossy(raw_name);
    entry.accepted = is_accepted_entry_name(entry.name);
    entry.data = std::span<const uint8_t>(p, static_cast<size_t>(data_len));
    pos = static_cast<size_t>(p - file.data()) + static_cast<size_t>(data_len);
    return entry;
}

bool is_accepted_entry_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxEntryNameBytes) return false;
    if (name.find("..") != std::string_view::npos) return false;
    if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    if (name.front() == '/' || name.front() == '\\') return false;
    size_t start = 0;
    while (true) {
        const size_t end = name.find_first_of("/\\", start);
        const std::string_view component = name.substr(start, end == std::string_view::npos ? name.npos : end - start);
        if (component.empty() || component == "." || component == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

Status decode_entry(std::span<const uint8_t> data, win::FileWriter& out, const OffsetFn& consumed) {
    // The thread's buffer is the only piece: each is written before the next is decoded.
    class Writes : public PieceSink {
    public:
        explicit Writes(win::FileWriter& out) : out_(out) {}
        std::span<uint8_t> piece() override { return {buffer_, kDecodeOutputPiece}; }
        Status put(size_t filled) override { return out_.write_all(std::span<const uint8_t>(buffer_, filled)); }

    private:
        win::FileWriter& out_;
        uint8_t* const buffer_ = work_buffer();
    } writes(out);
    return decode_entry(data, writes, consumed);
}

Status decode_entry(std::span<const uint8_t> data, PieceSink& out, const OffsetFn& consumed) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return make_error("zlib: cannot start the decoder");
    struct End {
        z_stream* zs;
        ~End() { inflateEnd(zs); }
    } end{&zs};

    // The entry's bytes are already in memory: the decoder is fed windows straight from them.
    // Its output gathers in a piece that is handed over when full and at the end, so files are
    // written in a few large sequential writes. A piece is asked for only when there is
    // something to decode into it.
    std::span<uint8_t> piece;
    size_t filled = 0;
    const auto flush = [&]() -> Status {
        if (filled == 0) return Status::success();
        Status written = out.put(filled);
        filled = 0;
        piece = {};
        return written;
    };

    size_t offset = 0;
    while (true) {
        if (zs.avail_in == 0 && offset < data.size()) {
            if (consumed && offset > 0) consumed(offset);
            const size_t take = std::min(kDecodeInputWindow, data.size() - offset);
            zs.next_in = const_cast<Bytef*>(data.data() + offset);
            zs.avail_in = static_cast<uInt>(take);
            offset += take;
        }
        if (piece.empty()) piece = out.piece();
        zs.next_out = piece.data() + filled;
        zs.avail_out = static_cast<uInt>(piece.size() - filled);
        const int ret = inflate(&zs, Z_NO_FLUSH);
        filled = piece.size() - zs.avail_out;
        if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
            // What was decoded before the damage is written all the same.
            (void)flush();
            return make_error(std::string("zlib: ") + (zs.msg != nullptr ? zs.msg : "corrupt stream"));
        }
        if (ret == Z_STREAM_END) {
            if (Status written = flush(); !written.ok()) return written;
            if (consumed) consumed(offset);
            return Status::success();
        }
        if (filled == piece.size()) {
            if (Status written = flush(); !written.ok()) return written;
        } else if (ret == Z_BUF_ERROR && zs.avail_in == 0 && offset == data.size()) {
            (void)flush();
            return make_error("zlib: the stream ends early");
        }
    }
}

}  // namespace vornak::wizard
