/*
 * Reads the resource table that the linker places in section vk_rsrc, and decodes what it holds:
 * version records, PNG images and icons. ResourceModule validates the table once in from_bytes, so
 * find can slice out entries without further bounds checks. The icon path runs
 * default_window_icon, load_default_window_icon, load_icon (which picks the closest entry of an
 * icon group) and decode_icon_image. That decoder turns PNG or BMP into colour and mask DibBitmaps
 * laid out as GetDIBits reports them, scaled to the requested size. They are then read back as
 * top-down BGRA and turned into RGBA with alpha.
 */
#include "vornak/context/resources.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vornak/base/text.hpp"

// The resource table linked into the executable (vk_resources) lies in the section "vk_rsrc";
// the linker marks its bounds. A program without the table leaves both weak references null.
extern "C" {
extern const uint8_t __start_vk_rsrc[] __attribute__((weak, visibility("hidden")));
extern const uint8_t __stop_vk_rsrc[] __attribute__((weak, visibility("hidden")));
}

namespace vornak::context {

namespace {

// Little-endian readers for the table, version and icon formats; be32 serves PNG, whose fields are
// big-endian. None of them checks bounds, so callers check sizes first.
uint16_t le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t le32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(le16(b, at)) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}
int32_t le32s(std::span<const uint8_t> b, size_t at) { return static_cast<int32_t>(le32(b, at)); }
uint32_t be32(std::span<const uint8_t> b, size_t at) {
    return (static_cast<uint32_t>(b[at]) << 24) | (static_cast<uint32_t>(b[at + 1]) << 16) |
           (static_cast<uint32_t>(b[at + 2]) << 8) | b[at + 3];
}

// The table starts with this 8-byte magic and a 32-bit row count at offset 8, together a 16-byte
// header. Each 20-byte row holds the type at 0, the id at 4, and the data offset and size at 12
// and 16, with offsets counted from the table start.
constexpr uint8_t kMagic[8] = {'V', 'K', 'R', 'S', 'R', 'C', 0, 1};
constexpr size_t kHeader = 16;
constexpr size_t kRow = 20;

}  // namespace

// ---------------------------------------------------------------- the table

std::optional<ResourceModule> ResourceModule::from_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() < kHeader || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
    // The count is widened to 64 bits so count * kRow cannot wrap; even 0xFFFFFFFF rows only give
    // a size larger than the bytes. For example, 3 rows need 16 + 60 = 76 bytes.
    const uint64_t count = le32(bytes, 8);
    if (kHeader + count * kRow > bytes.size()) return std::nullopt;
    for (uint64_t i = 0; i < count; ++i) {
        const size_t row = kHeader + i * kRow;
        const uint64_t offset = le32(bytes, row + 12);
        const uint64_t size = le32(bytes, row + 16);
        // Every row's data must lie inside the table, which lets find take subspans without
        // checking again.
        if (offset + size > bytes.size()) return std::nullopt;
    }
    return ResourceModule(bytes);
}

std::optional<ResourceModule> ResourceModule::current() {
    const uint8_t* begin = __start_vk_rsrc;
    const uint8_t* end = __stop_vk_rsrc;
    // Both weak symbols are null when no table is linked in; an empty or inverted section is
    // rejected the same way.
    if (begin == nullptr || end == nullptr || end <= begin) return std::nullopt;
    return from_bytes({begin, static_cast<size_t>(end - begin)});
}

// Searches linearly in table order, and with a duplicate type and id the first row wins. Offsets
// and sizes were bounds-checked in from_bytes.
std::optional<std::span<const uint8_t>> ResourceModule::find(uint32_t type, uint32_t id) const {
    const uint32_t count = le32(bytes_, 8);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t row = kHeader + size_t{i} * kRow;
        if (le32(bytes_, row) == type && le32(bytes_, row + 4) == id) {
            return bytes_.subspan(le32(bytes_, row + 12), le32(bytes_, row + 16));
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- version record

namespace {

// One node of the nested version record. value is a view into the record being parsed, valid only
// while those bytes are; type 1 marks a text value.
struct VersionNode {
    std::string key;
    uint16_t type = 0;
    std::span<const uint8_t> value;
    std::vector<VersionNode> children;
};

// Rounds up to a multiple of 4 (13 becomes 16, 16 stays 16), with padding measured from the start
// of the record.
size_t align4(size_t v) { return (v + 3) & ~size_t{3}; }

// Reads UTF-16LE units up to the first zero unit or the last whole pair; an odd trailing byte is
// dropped.
std::string utf16le_text(std::span<const uint8_t> bytes) {
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t u = static_cast<char16_t>(le16(bytes, i));
        if (u == 0) break;
        units.push_back(u);
    }
    return text::utf16_to_utf8_lossy(units);
}

// Each node holds, in order: total length, value length and type as 16-bit fields; a
// zero-terminated UTF-16 key padded to 4; the value padded to 4; then child nodes up to the node's
// end. limit is the parent's end, so a child cannot claim bytes beyond its parent, and depth
// allows nine levels at most.
Result<VersionNode> parse_version_node(std::span<const uint8_t> b, size_t at, size_t limit, int depth) {
    if (depth > 8) return make_error("version record nests too deeply");
    if (at + 6 > limit) return make_error("version record is truncated");
    const size_t length = le16(b, at);
    const size_t value_length = le16(b, at + 2);
    VersionNode node;
    node.type = le16(b, at + 4);
    const size_t end = at + length;
    if (length < 6 || end > limit) return make_error("version record has a bad length");
    size_t p = at + 6;
    // The key is scanned two bytes at a time for its terminating zero unit, never past the node's
    // end.
    size_t key_end = p;
    while (key_end + 1 < end && le16(b, key_end) != 0) key_end += 2;
    if (key_end + 1 >= end) return make_error("version record key is not terminated");
    node.key = utf16le_text(b.subspan(p, key_end - p));
    p = align4(key_end + 2);
    // A text value's length counts UTF-16 units, so value_length 5 means 10 bytes; a binary
    // value's length is already in bytes.
    const size_t value_bytes = node.type == 1 ? value_length * 2 : value_length;
    if (p + value_bytes > end) return make_error("version record value is truncated");
    node.value = b.subspan(p, value_bytes);
    p = align4(p + value_bytes);
    while (p < end) {
        auto child = parse_version_node(b, p, end, depth + 1);
        if (!child) return child;
        // The child's own length field, already checked against end in the recursive call, gives
        // the step to the next sibling. That length is at least 6, so the loop always advances.
        p = align4(p + le16(b, p));
        node.children.push_back(std::move(*child));
    }
    return node;
}

}  // namespace

Result<VersionInfo> parse_version_info(std::span<const uint8_t> record) {
    auto root = parse_version_node(record, 0, record.size(), 0);
    if (!root) return std::move(root).take_error();
    // The root must be the VS_VERSION_INFO node, and its value must be the 52-byte fixed block
    // with the signature checked below. Fields are then read at fixed offsets; offset 4 is not
    // read.
    if (root->key != "VS_VERSION_INFO") return make_error("not a version record");
    const auto fixed = root->value;
    if (fixed.size() != 52 || le32(fixed, 0) != 0xFEEF04BD) return make_error("version record without fixed file info");
    VersionInfo info;
    info.file_version_ms = le32(fixed, 8);
    info.file_version_ls = le32(fixed, 12);
    info.product_version_ms = le32(fixed, 16);
    info.product_version_ls = le32(fixed, 20);
    info.file_flags_mask = le32(fixed, 24);
    info.file_flags = le32(fixed, 28);
    info.file_os = le32(fixed, 32);
    info.file_type = le32(fixed, 36);
    info.file_subtype = le32(fixed, 40);
    for (const auto& child : root->children) {
        if (child.key == "StringFileInfo") {
            for (const auto& table : child.children) {
                // With several string tables, the key of the last one is kept and their strings
                // are merged; a later duplicate key overwrites an earlier one.
                info.string_table_key = table.key;
                for (const auto& s : table.children) info.strings[s.key] = utf16le_text(s.value);
            }
        } else if (child.key == "VarFileInfo") {
            for (const auto& var : child.children) {
                if (var.key != "Translation") continue;
                // Each translation is a pair of 16-bit values in 4 bytes; a trailing fragment
                // shorter than 4 bytes is ignored.
                for (size_t i = 0; i + 3 < var.value.size(); i += 4) {
                    info.translations.emplace_back(le16(var.value, i), le16(var.value, i + 2));
                }
            }
        }
    }
    return info;
}

// ---------------------------------------------------------------- PNG

Result<RgbaImage> decode_png(std::span<const uint8_t> png) {
    // Decodes only 8-bit, non-interlaced RGB or RGBA images up to 8192 pixels a side, into
    // top-down RGBA. Each chunk is a big-endian length, a four-byte type, the body and a CRC over
    // type and body; the CRC is checked before the chunk is used.
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return make_error("not a PNG image");
    size_t at = 8;
    uint32_t width = 0, height = 0;
    uint8_t colour = 0;
    bool have_header = false;
    bool ended = false;
    std::vector<uint8_t> compressed;
    while (at + 12 <= png.size()) {
        const uint32_t length = be32(png, at);
        // The check is written as a subtraction so a huge length cannot overflow; the loop
        // condition already guarantees at + 12 <= size.
        if (length > png.size() - at - 12) return make_error("PNG chunk runs past the end");
        const auto type = png.subspan(at + 4, 4);
        const auto body = png.subspan(at + 8, length);
        const uint32_t crc = be32(png, at + 8 + length);
        if (crc32(crc32(0, type.data(), 4), body.data(), static_cast<uInt>(body.size())) != crc)
            return make_error("PNG chunk CRC mismatch");
        at += 12 + size_t{length};
        const std::string_view name(reinterpret_cast<const char*>(type.data()), 4);
        if (name == "IHDR") {
            if (length != 13) return make_error("bad PNG header");
            width = be32(body, 0);
            height = be32(body, 4);
            const uint8_t depth = body[8];
            colour = body[9];
            if (depth != 8 || (colour != 6 && colour != 2) || body[10] != 0 || body[11] != 0 || body[12] != 0)
                return make_error("unsupported PNG format (8-bit RGBA or RGB, not interlaced)");
            if (width == 0 || height == 0 || width > 8192 || height > 8192) return make_error("unsupported PNG size");
            have_header = true;
        } else if (!have_header) {
            return make_error("PNG does not begin with its header");
        } else if (name == "IDAT") {
            compressed.insert(compressed.end(), body.begin(), body.end());
        } else if (name == "IEND") {
            ended = true;
            break;
        } else if ((type[0] & 0x20) == 0) {
            return make_error("unknown critical PNG chunk");
        }
    }
    // Bytes after IEND are never read; a stream that runs out before IEND is rejected.
    if (!have_header || !ended) return make_error("PNG image is truncated");

    const size_t channels = colour == 6 ? 4 : 3;
    const size_t stride = size_t{width} * channels;
    // Each row is preceded by a one-byte filter type, so a 16×16 RGBA image needs 16 * (64 + 1) =
    // 1040 bytes.
    std::vector<uint8_t> raw(size_t{height} * (stride + 1));
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return make_error("zlib failed to start");
    z.next_in = compressed.data();
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    const int rc = inflate(&z, Z_FINISH);
    const size_t produced = raw.size() - z.avail_out;
    inflateEnd(&z);
    // The stream must end exactly as the buffer fills: too little data leaves produced short, and
    // extra data keeps inflate from returning Z_STREAM_END.
    if (rc != Z_STREAM_END || produced != raw.size()) return make_error("PNG image data is damaged");

    RgbaImage image;
    image.width = width;
    image.height = height;
    image.rgba.resize(size_t{width} * height * 4);
    std::vector<uint8_t> prev(stride, 0);
    std::vector<uint8_t> line(stride);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = raw.data() + size_t{y} * (stride + 1);
        const uint8_t filter = src[0];
        for (size_t x = 0; x < stride; ++x) {
            // a is the same channel of the pixel to the left, b the byte above, and c the byte
            // above-left. Off the left edge they are 0, and prev starts as zeros, so the first row
            // sees a zero row above it.
            const int a = x >= channels ? line[x - channels] : 0;
            const int b = prev[x];
            const int c = x >= channels ? prev[x - channels] : 0;
            int predictor = 0;
            switch (filter) {
                case 0: predictor = 0; break;
                case 1: predictor = a; break;
                case 2: predictor = b; break;
                case 3: predictor = (a + b) / 2; break;
                case 4: {
                    const int p = a + b - c;
                    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    // Paeth takes the neighbour nearest p = a + b - c, preferring a and then b on
                    // ties. For example, a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so c is
                    // chosen.
                    predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    break;
                }
                default: return make_error("bad PNG filter type");
            }
            // The sum wraps modulo 256 through the uint8_t cast, as PNG filters work on bytes.
            line[x] = static_cast<uint8_t>(src[1 + x] + predictor);
        }
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* dst = image.rgba.data() + (size_t{y} * width + x) * 4;
            dst[0] = line[x * channels];
            dst[1] = line[x * channels + 1];
            dst[2] = line[x * channels + 2];
            // RGB pixels become fully opaque.
            dst[3] = channels == 4 ? line[x * channels + 3] : 255;
        }
        // The finished line becomes the row above, and the old buffer is overwritten on the next
        // row.
        std::swap(prev, line);
    }
    return image;
}

// ---------------------------------------------------------------- icons

namespace {

// lines records how many rows are actually present; make_bitmap marks all of them, and only a
// short BMP lowers it.
DibBitmap make_bitmap(uint32_t width, uint32_t height) {
    DibBitmap b;
    b.width = width;
    b.height = height;
    b.lines = height;
    b.bgra.assign(size_t{width} * height * 4, 0);
    return b;
}

// A mask bitmap as GetDIBits gives it: black (0) for opaque, white (255) for transparent.
void set_mask_pixel(DibBitmap& mask, uint32_t x, uint32_t y, bool transparent) {
    uint8_t* p = mask.bgra.data() + (size_t{y} * mask.width + x) * 4;
    const uint8_t v = transparent ? 255 : 0;
    p[0] = p[1] = p[2] = v;
    p[3] = 0;
}

// Scales nearest-neighbour by integer division: shrinking 32 to 16 maps x=5 to source 10, and
// enlarging 16 to 32 maps x=5 to 2. Products use 64 bits, and a bitmap already of that size is
// returned as a copy.
DibBitmap scale_nearest(const DibBitmap& src, uint32_t width, uint32_t height) {
    if (src.width == width && src.height == height) return src;
    DibBitmap out = make_bitmap(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t sy = static_cast<uint32_t>(uint64_t{y} * src.height / height);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t sx = static_cast<uint32_t>(uint64_t{x} * src.width / width);
            std::memcpy(out.bgra.data() + (size_t{y} * width + x) * 4, src.bgra.data() + (size_t{sy} * src.width + sx) * 4, 4);
        }
    }
    return out;
}

Result<IconBitmaps> decode_png_icon(std::span<const uint8_t> image) {
    auto png = decode_png(image);
    if (!png) return std::move(png).take_error();
    IconBitmaps icon;
    DibBitmap color = make_bitmap(png->width, png->height);
    DibBitmap mask = make_bitmap(png->width, png->height);
    for (uint32_t y = 0; y < png->height; ++y) {
        for (uint32_t x = 0; x < png->width; ++x) {
            const uint8_t* s = png->rgba.data() + (size_t{y} * png->width + x) * 4;
            uint8_t* d = color.bgra.data() + (size_t{y} * png->width + x) * 4;
            // RGBA is turned into BGRA. Only a fully transparent pixel is marked transparent in
            // the mask; every other alpha counts as opaque.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = s[3];
            set_mask_pixel(mask, x, y, s[3] == 0);
        }
    }
    icon.color = std::move(color);
    icon.mask = std::move(mask);
    return icon;
}

// A BMP icon image: BITMAPINFOHEADER (height counts the colour and the mask rows), the
// palette for 1 bpp, the colour rows bottom-up, then the 1-bpp AND mask rows bottom-up.
Result<IconBitmaps> decode_bmp_icon(std::span<const uint8_t> image) {
    // The fields read are BITMAPINFOHEADER's header size at 0, width at 4, doubled height at 8,
    // bit count at 14 and compression at 16.
    if (image.size() < 40) return make_error("icon image is truncated");
    const uint32_t header_size = le32(image, 0);
    const int32_t width = le32s(image, 4);
    const int32_t double_height = le32s(image, 8);
    const uint16_t bit_count = le16(image, 14);
    const uint32_t compression = le32(image, 16);
    if (header_size < 40 || header_size > image.size()) return make_error("bad icon image header");
    // The width may be up to 1024, and the doubled height up to 2048 and even; a height field of
    // 128 gives h = 64.
    if (width <= 0 || width > 1024 || double_height <= 0 || double_height > 2048 || double_height % 2 != 0)
        return make_error("bad icon image size");
    if (compression != 0) return make_error("compressed icon images are not supported");
    const uint32_t w = static_cast<uint32_t>(width);
    const uint32_t h = static_cast<uint32_t>(double_height / 2);
    size_t at = header_size;
    if (bit_count == 1) at += 8;  // two palette entries
    else if (bit_count != 24 && bit_count != 32) return make_error("unsupported icon colour depth");

    // Rows are padded to 32 bits. Width 10 at 24 bpp is 240 bits, rounded to 256, so 32 bytes; the
    // 1-bpp mask of width 16 takes 4 bytes a row.
    const size_t color_stride = ((size_t{w} * bit_count + 31) / 32) * 4;
    const size_t mask_stride = ((size_t{w} + 31) / 32) * 4;
    const size_t available = image.size() > at ? image.size() - at : 0;
    // Only whole colour rows that fit are counted: h = 32 with room for 20 rows gives color_rows =
    // 20. color_stride is never zero, because w > 0 and bit_count is 1, 24 or 32.
    const uint32_t color_rows = static_cast<uint32_t>(std::min<size_t>(h, available / color_stride));
    // The mask is placed after all h colour rows even when fewer exist, so a short image has no
    // mask bytes and mask_bit reports every pixel opaque.
    const size_t mask_at = at + size_t{h} * color_stride;
    auto mask_bit = [&](uint32_t x, uint32_t row_from_bottom) {
        const size_t byte = mask_at + size_t{row_from_bottom} * mask_stride + x / 8;
        if (byte >= image.size()) return false;  // a missing mask leaves the pixel opaque
        return (image[byte] & (0x80 >> (x % 8))) != 0;
    };

    IconBitmaps icon;
    if (bit_count == 1) {
        // A monochrome icon has no colour bitmap: GetIconInfo reports the AND and XOR masks
        // stacked in one bitmap of twice the height.
        DibBitmap mask = make_bitmap(w, h * 2);
        auto xor_bit = [&](uint32_t x, uint32_t row_from_bottom) {
            const size_t byte = at + size_t{row_from_bottom} * color_stride + x / 8;
            return byte < image.size() && (image[byte] & (0x80 >> (x % 8))) != 0;
        };
        // The top half takes the AND mask and the bottom half the XOR bits, each row flipped from
        // bottom-up storage to top-down.
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                set_mask_pixel(mask, x, y, mask_bit(x, h - 1 - y));
                set_mask_pixel(mask, x, h + y, xor_bit(x, h - 1 - y));
            }
        }
        icon.mask = std::move(mask);
        return icon;
    }

    // Rows are stored bottom-up: a short image holds only its lower rows.
    DibBitmap color = make_bitmap(w, h);
    color.lines = color_rows;
    color.bgra.assign(size_t{w} * color_rows * 4, 0);
    // With h = 32 and 20 rows present, rows 12 to 31 are filled and stored from index 0, and lines
    // is 20.
    const uint32_t first_row = h - color_rows;
    for (uint32_t y = first_row; y < h; ++y) {
        const uint8_t* src = image.data() + at + size_t{h - 1 - y} * color_stride;
        uint8_t* dst = color.bgra.data() + size_t{y - first_row} * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            if (bit_count == 32) {
                // 32-bit pixels are already BGRA and are copied along with their alpha.
                std::memcpy(dst + x * 4, src + x * 4, 4);
            } else {
                dst[x * 4] = src[x * 3];
                dst[x * 4 + 1] = src[x * 3 + 1];
                dst[x * 4 + 2] = src[x * 3 + 2];
                dst[x * 4 + 3] = 0;  // 24-bit pixels carry no alpha
            }
        }
    }
    DibBitmap mask = make_bitmap(w, h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) set_mask_pixel(mask, x, y, mask_bit(x, h - 1 - y));
    }
    icon.color = std::move(color);
    icon.mask = std::move(mask);
    return icon;
}

}  // namespace

// The decoder is chosen by the PNG signature; anything else is read as a BMP icon image.
Result<IconBitmaps> decode_icon_image(std::span<const uint8_t> image, int width, int height) {
    if (width <= 0 || height <= 0) return make_error("bad icon size");
    static constexpr uint8_t kPng[4] = {0x89, 'P', 'N', 'G'};
    auto decoded = image.size() >= 4 && std::memcmp(image.data(), kPng, 4) == 0 ? decode_png_icon(image)
                                                                                 : decode_bmp_icon(image);
    if (!decoded) return decoded;
    const auto w = static_cast<uint32_t>(width);
    const auto h = static_cast<uint32_t>(height);
    // LoadImageW stretches an image of another size to the one asked for. A short image of
    // the right size is left as it is: its missing lines show when it is read.
    if (decoded->color) {
        // Fewer lines than the height means a short BMP. It is returned unscaled if it already has
        // the requested size, and refused otherwise, since scaling would read rows that do not
        // exist.
        if (decoded->color->lines < decoded->color->height) {
            if (decoded->color->width != w || decoded->color->height != h) return make_error("icon image is truncated");
            return decoded;
        }
        decoded->color = scale_nearest(*decoded->color, w, h);
        decoded->mask = scale_nearest(decoded->mask, w, h);
    } else {
        // A monochrome result has only the stacked mask, so it is scaled to twice the height to
        // keep both halves.
        decoded->mask = scale_nearest(decoded->mask, w, h * 2);
    }
    return decoded;
}

Result<IconBitmaps> load_icon(const ResourceModule& module, uint32_t group_id, int width, int height) {
    // ERROR_RESOURCE_NAME_NOT_FOUND
    static const std::string kNotFound = "The specified resource name cannot be found in the image file.";
    const auto group = module.find(RT_GROUP_ICON_, group_id);
    // The group starts with a 6-byte header, with type 1 at offset 2 and the entry count at 4,
    // followed by 14-byte entries. A missing, short or empty group gives the not-found error with
    // code 1814.
    if (!group || group->size() < 6 || le16(*group, 2) != 1) return make_error(kNotFound, 1814);
    const uint16_t count = le16(*group, 4);
    if (group->size() < 6 + size_t{count} * 14 || count == 0) return make_error(kNotFound, 1814);

    int best = -1;
    long best_distance = 0;
    int best_bits = 0;
    for (int i = 0; i < count; ++i) {
        const size_t e = 6 + size_t(i) * 14;
        // Width and height are one byte each, with 0 meaning 256; the bit count is at offset 6 and
        // the icon id at 12.
        const int w = (*group)[e] == 0 ? 256 : (*group)[e];
        const int h = (*group)[e + 1] == 0 ? 256 : (*group)[e + 1];
        const int bits = le16(*group, e + 6);
        const long distance = std::labs(w - width) + std::labs(h - height);
        // The entry nearest in width plus height wins. On a tie, a higher bit count of at most 32
        // wins; otherwise the earlier entry stays. Asking 32×32 from entries of 16, 48 and 32
        // picks the 32 (distance 0), and two 32×32 entries at 8 and 32 bits give the 32-bit one.
        if (best < 0 || distance < best_distance || (distance == best_distance && bits > best_bits && bits <= 32)) {
            best = i;
            best_distance = distance;
            best_bits = bits;
        }
    }
    const uint16_t image_id = le16(*group, 6 + size_t(best) * 14 + 12);
    const auto image = module.find(RT_ICON_, image_id);
    if (!image) return make_error(kNotFound, 1814);
    return decode_icon_image(*image, width, height);
}

namespace {

// GetDIBits of height lines, 32-bit top-down.
Result<std::vector<uint8_t>> read_dib(const DibBitmap& bitmap, uint32_t height) {
    // Returns the first height rows as stored, and fails when the bitmap holds fewer lines, as a
    // short BMP icon does.
    const uint32_t copied = std::min(bitmap.lines, height);
    if (copied < height) {
        return make_error("GetDIBits copied " + std::to_string(copied) + " of " + std::to_string(height) +
                          " scan lines");
    }
    return std::vector<uint8_t>(bitmap.bgra.begin(), bitmap.bgra.begin() + size_t{bitmap.width} * height * 4);
}

}  // namespace

Result<host::Icon> load_default_window_icon(const std::optional<ResourceModule>& module, int width, int height) {
    if (!module) return make_error("The specified image file did not contain a resource section.", 1812);
    auto icon = load_icon(*module, APPLICATION_ICON_ID, width, height);
    if (!icon) return std::move(icon).take_error();
    // A monochrome icon has no colour bitmap, so there are no colour pixels to read.
    if (!icon->color) return make_error("monochrome icons are not supported");

    const DibBitmap& color = *icon->color;
    const auto h = static_cast<uint32_t>(height);
    auto pixels = read_dib(color, h);
    if (!pixels) return std::move(pixels).take_error();

    bool any_alpha = false;
    for (size_t i = 3; i < pixels->size(); i += 4) any_alpha = any_alpha || (*pixels)[i] != 0;
    // Without any nonzero alpha, as with a 24-bit BMP, alpha comes from the mask: a black mask
    // pixel becomes 255 and a white one 0.
    if (!any_alpha) {
        auto mask = read_dib(icon->mask, std::min(h, icon->mask.height));
        if (!mask) return std::move(mask).take_error();
        const size_t n = std::min(pixels->size(), mask->size()) / 4;
        for (size_t i = 0; i < n; ++i) (*pixels)[i * 4 + 3] = (*mask)[i * 4] == 0 ? 255 : 0;
    }
    // Swaps B and R in every pixel, turning BGRA into RGBA.
    for (size_t i = 0; i + 3 < pixels->size(); i += 4) std::swap((*pixels)[i], (*pixels)[i + 2]);

    host::Icon out;
    out.rgba = std::move(*pixels);
    out.width = color.width;
    out.height = h;
    return out;
}

// Any failure, including a missing resource table, yields no icon, and
// generate_application_context carries on without one.
std::optional<host::Icon> default_window_icon() {
    auto icon = load_default_window_icon(ResourceModule::current(), SYSTEM_ICON_SIZE, SYSTEM_ICON_SIZE);
    if (!icon) return std::nullopt;
    return std::move(*icon);
}

}  // namespace vornak::context
