#include "vornak/wizard/bundle.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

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

}  // namespace

std::span<const uint8_t, kBundleMarkerSize> bundle_marker() {
    static const std::array<uint8_t, kBundleMarkerSize> marker = assemble_marker();
    return marker;
}

BundleLocation locate_bundle(std::span<const uint8_t> file) {
    const std::span<const uint8_t, kBundleMarkerSize> marker = bundle_marker();
    if (file.size() < kBundleMarkerSize) return {};
    // Backwards from the window that ends at the end of the file: the last occurrence counts.
    // memrchr finds the candidate first bytes; each candidate is compared once.
    const uint8_t* base = file.data();
    size_t limit = file.size() - kBundleMarkerSize + 1;  // candidate starts are [0, limit)
    while (limit > 0) {
        const void* hit = memrchr(base, marker[0], limit);
        if (hit == nullptr) break;
        const size_t start = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base);
        if (std::memcmp(base + start, marker.data(), kBundleMarkerSize) == 0) {
            const size_t after = start + kBundleMarkerSize;
            if (file.size() - after < 4) return {BundleLocation::Kind::Truncated, 0, 0};
            return {BundleLocation::Kind::Found, after + 4, static_cast<uint32_t>(read_le(base + after, 4))};
        }
        limit = start;
    }
    return {};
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

Status decode_entry(std::span<const uint8_t> data, win::FileWriter& out) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return make_error("zlib: cannot start the decoder");
    struct End {
        z_stream* zs;
        ~End() { inflateEnd(zs); }
    } end{&zs};

    // The entry's bytes are already in memory: the decoder is fed windows of at most 32 KiB
    // straight from them, and each step's output (at most 8 KiB) is written in full.
    uint8_t piece[kDecodeOutputPiece];
    size_t offset = 0;
    while (true) {
        if (zs.avail_in == 0 && offset < data.size()) {
            const size_t take = std::min(kDecodeInputWindow, data.size() - offset);
            zs.next_in = const_cast<Bytef*>(data.data() + offset);
            zs.avail_in = static_cast<uInt>(take);
            offset += take;
        }
        zs.next_out = piece;
        zs.avail_out = static_cast<uInt>(sizeof piece);
        const int ret = inflate(&zs, Z_NO_FLUSH);
        const size_t produced = sizeof piece - zs.avail_out;
        if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
            return make_error(std::string("zlib: ") + (zs.msg != nullptr ? zs.msg : "corrupt stream"));
        }
        if (produced > 0) {
            Status written = out.write_all(std::span<const uint8_t>(piece, produced));
            if (!written.ok()) return written;
        }
        if (ret == Z_STREAM_END) return Status::success();
        if (ret == Z_BUF_ERROR && zs.avail_in == 0 && offset == data.size()) {
            return make_error("zlib: the stream ends early");
        }
    }
}

}  // namespace vornak::wizard
