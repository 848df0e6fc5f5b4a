/*
 * Compresses whole buffers into single zlib streams and appends the bundle's little-endian framing
 * to a vector the caller owns. The caller appends the header first, then as many entries as the
 * count it gave, and nothing here checks that the two agree.
 */
#include "vornak/pack/bundle_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "vornak/wizard/bundle.hpp"

namespace vornak::pack {

namespace {
// Writes the low width bytes of value, lowest first, so 0x0102 at width 2 becomes 02 01.
void append_le(std::vector<uint8_t>& out, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
}  // namespace

std::vector<uint8_t> zlib_compress(std::span<const uint8_t> bytes, int level) {
    z_stream zs{};
    if (deflateInit(&zs, level) != Z_OK) throw std::runtime_error("zlib: cannot start the encoder");
    std::vector<uint8_t> out;
    out.reserve(deflateBound(&zs, static_cast<uLong>(bytes.size())));
    std::vector<uint8_t> piece(256 * 1024);
    size_t fed = 0;
    int ret = Z_OK;
    // Each round hands over at most 1 GiB of input and drains up to one 256 KiB piece of output;
    // Z_FINISH is only requested once the last slice is given.
    do {
        if (zs.avail_in == 0 && fed < bytes.size()) {
            // avail_in is 32 bits wide: very large inputs go in slices.
            const size_t take = std::min<size_t>(bytes.size() - fed, size_t{1} << 30);
            zs.next_in = const_cast<Bytef*>(bytes.data() + fed);
            zs.avail_in = static_cast<uInt>(take);
            fed += take;
        }
        zs.next_out = piece.data();
        zs.avail_out = static_cast<uInt>(piece.size());
        ret = deflate(&zs, fed == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
        if (ret == Z_STREAM_ERROR) break;
        out.insert(out.end(), piece.data(), piece.data() + (piece.size() - zs.avail_out));
    } while (ret != Z_STREAM_END);
    // The encoder is released before the throw, so a failure does not leak it.
    deflateEnd(&zs);
    if (ret != Z_STREAM_END) throw std::runtime_error("zlib: compression failed");
    return out;
}

void append_bundle_header(std::vector<uint8_t>& out, uint32_t entry_count) {
    const std::span<const uint8_t, wizard::kBundleMarkerSize> marker = wizard::bundle_marker();
    out.insert(out.end(), marker.begin(), marker.end());
    append_le(out, entry_count, 4);
}

void append_bundle_entry(std::vector<uint8_t>& out, std::string_view name, std::span<const uint8_t> data) {
    // The check comes before any append, so out is unchanged when it throws.
    if (name.size() > 0xFFFF) throw std::length_error("bundle entry name longer than 65,535 bytes");
    append_le(out, name.size(), 2);
    out.insert(out.end(), name.begin(), name.end());
    append_le(out, data.size(), 8);
    out.insert(out.end(), data.begin(), data.end());
}

}  // namespace vornak::pack
