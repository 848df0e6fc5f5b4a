#include "vornak/wizard/bundle.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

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

Result<BundleLocation> locate_bundle_by_reading(uint64_t file_size, const ReadAtFn& read_at) {
    const std::span<const uint8_t, kBundleMarkerSize> marker = bundle_marker();
    if (file_size < kBundleMarkerSize) return BundleLocation{};
    // Backwards from the window that ends at the end of the file: the last occurrence counts.
    // Each block holds the candidate starts [start, limit) and the 30 bytes that complete the
    // last of them; memrchr finds the candidates' first bytes and each is compared once.
    uint8_t* const buffer = work_buffer();
    constexpr size_t kStarts = kLocateBlock - (kBundleMarkerSize - 1);
    static_assert(kLocateBlock <= kDecodeOutputPiece, "a block fits the work buffer");
    uint64_t limit = file_size - kBundleMarkerSize + 1;  // candidate starts still to try: [0, limit)
    while (limit > 0) {
        const uint64_t start = limit > kStarts ? limit - kStarts : 0;
        const size_t starts = static_cast<size_t>(limit - start);
        if (Status read = read_at(start, std::span<uint8_t>(buffer, starts + kBundleMarkerSize - 1)); !read.ok()) {
            return make_error(read.error(), read.os_code());
        }
        size_t block_limit = starts;
        while (block_limit > 0) {
            const void* hit = memrchr(buffer, marker[0], block_limit);
            if (hit == nullptr) break;
            const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buffer);
            if (std::memcmp(buffer + at, marker.data(), kBundleMarkerSize) == 0) {
                const uint64_t after = start + at + kBundleMarkerSize;
                if (file_size - after < 4) return BundleLocation{BundleLocation::Kind::Truncated, 0, 0};
                uint8_t count[4];
                if (Status read = read_at(after, count); !read.ok()) return make_error(read.error(), read.os_code());
                return BundleLocation{BundleLocation::Kind::Found, static_cast<size_t>(after + 4),
                                      static_cast<uint32_t>(read_le(count, 4))};
            }
            block_limit = at;
        }
        limit = start;
    }
    return BundleLocation{};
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
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return make_error("zlib: cannot start the decoder");
    struct End {
        z_stream* zs;
        ~End() { inflateEnd(zs); }
    } end{&zs};

    // The entry's bytes are already in memory: the decoder is fed windows straight from them.
    // Its output gathers in one piece that is written when full and at the end, so files are
    // written in a few large sequential writes.
    uint8_t* const piece = work_buffer();
    size_t filled = 0;
    const auto flush = [&]() -> Status {
        if (filled == 0) return Status::success();
        Status written = out.write_all(std::span<const uint8_t>(piece, filled));
        filled = 0;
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
        zs.next_out = piece + filled;
        zs.avail_out = static_cast<uInt>(kDecodeOutputPiece - filled);
        const int ret = inflate(&zs, Z_NO_FLUSH);
        filled = kDecodeOutputPiece - zs.avail_out;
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
        if (filled == kDecodeOutputPiece) {
            if (Status written = flush(); !written.ok()) return written;
        } else if (ret == Z_BUF_ERROR && zs.avail_in == 0 && offset == data.size()) {
            (void)flush();
            return make_error("zlib: the stream ends early");
        }
    }
}

}  // namespace vornak::wizard
