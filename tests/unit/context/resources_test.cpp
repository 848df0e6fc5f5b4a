// The executable resource table and the default window icon loaded from it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

#include "vornak/context/resources.hpp"

namespace vornak::context {
namespace {

// ---------------------------------------------------------------- fixture builders

void put16(std::vector<uint8_t>& out, uint32_t v) {
    // Writes the low 16 bits little-endian, low byte first: 0x1234 becomes 34 12.
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    // Two little-endian halves, so 0x00040004 is written 04 00 04 00.
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
void put32be(std::vector<uint8_t>& out, uint32_t v) {
    // Big-endian order, as PNG lengths, sizes and CRCs need.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// One table entry: numeric resource type, numeric id and the entry's bytes.
struct Res {
    uint32_t type, id;
    std::vector<uint8_t> data;
};

// A resource table in the layout the programs carry.
std::vector<uint8_t> table(const std::vector<Res>& entries) {
    // The header is eight magic bytes, the entry count and a zero word, 16 bytes in all; then one
    // 20-byte row per entry (type, id, zero, data offset, data size), then each entry's data in
    // order.
    std::vector<uint8_t> out = {'V', 'K', 'R', 'S', 'R', 'C', 0, 1};
    put32(out, static_cast<uint32_t>(entries.size()));
    put32(out, 0);
    const size_t rows = out.size();
    // All rows are reserved before any data is appended, so out.size() when a row is filled is
    // that entry's data offset: one 4-byte entry has its row at 16 and its data at 36.
    out.resize(rows + entries.size() * 20);
    for (size_t i = 0; i < entries.size(); ++i) {
        std::vector<uint8_t> row;
        put32(row, entries[i].type);
        put32(row, entries[i].id);
        put32(row, 0);
        put32(row, static_cast<uint32_t>(out.size()));
        put32(row, static_cast<uint32_t>(entries[i].data.size()));
        std::copy(row.begin(), row.end(), out.begin() + static_cast<long>(rows + i * 20));
        out.insert(out.end(), entries[i].data.begin(), entries[i].data.end());
    }
    return out;
}

// An icon group listing (width, bit count, image id) entries.
std::vector<uint8_t> group(const std::vector<std::tuple<int, int, int>>& entries) {
    // Directory header: reserved 0, type 1, entry count; then per entry width, height, two zero
    // bytes, planes 1, bit count, a zero byte size and the 16-bit image id, 14 bytes each.
    std::vector<uint8_t> out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<uint32_t>(entries.size()));
    for (const auto& [size, bits, id] : entries) {
        // size % 256 stores 256 as 0, the directory's code for 256 pixels.
        out.push_back(static_cast<uint8_t>(size % 256));
        out.push_back(static_cast<uint8_t>(size % 256));
        out.push_back(0);
        out.push_back(0);
        put16(out, 1);
        put16(out, static_cast<uint32_t>(bits));
        put32(out, 0);
        put16(out, static_cast<uint32_t>(id));
    }
    return out;
}

using PixelFn = std::function<std::array<uint8_t, 4>(int x, int y)>;  // RGBA
using MaskFn = std::function<bool(int x, int y)>;                      // true = transparent

// A BMP icon image (header, colour rows bottom-up, AND mask rows bottom-up) of 1, 24 or 32 bpp.
// rows_kept cuts the image after that many colour rows (a damaged entry).
std::vector<uint8_t> bmp_image(int size, int bits, const PixelFn& pixel, const MaskFn& mask, int rows_kept = -1) {
    std::vector<uint8_t> out;
    put32(out, 40);
    put32(out, static_cast<uint32_t>(size));
    // Icon bitmaps declare twice the height because the colour rows and the AND mask rows are
    // counted together.
    put32(out, static_cast<uint32_t>(size * 2));
    put16(out, 1);
    put16(out, static_cast<uint32_t>(bits));
    // Zero for compression, image size, both resolutions and both colour counts.
    for (int i = 0; i < 6; ++i) put32(out, 0);
    if (bits == 1) {
        // The 1 bpp image gets a two-colour palette, so its pixel rows start 48 bytes in.
        put32(out, 0x00000000);  // black
        put32(out, 0x00FFFFFF);  // white
    }
    // Rows are padded to whole 32-bit words: 32 pixels at 24 bpp give 96 bytes, 16 pixels at 1 bpp
    // give 4.
    const size_t stride = ((static_cast<size_t>(size) * bits + 31) / 32) * 4;
    // Rows are written bottom-up, so the first row stored is y = size - 1.
    for (int y = size - 1; y >= 0; --y) {
        std::vector<uint8_t> row(stride, 0);
        for (int x = 0; x < size; ++x) {
            const auto p = pixel(x, y);
            if (bits == 32) {
                // The pixel functions give RGBA while the bitmap stores blue, green, red and then
                // alpha.
                row[x * 4] = p[2], row[x * 4 + 1] = p[1], row[x * 4 + 2] = p[0], row[x * 4 + 3] = p[3];
            } else if (bits == 24) {
                row[x * 3] = p[2], row[x * 3 + 1] = p[1], row[x * 3 + 2] = p[0];
            } else if (p[0] > 127) {
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    // The mask is always 1 bpp; a set bit marks a transparent pixel.
    const size_t mask_stride = ((static_cast<size_t>(size) + 31) / 32) * 4;
    for (int y = size - 1; y >= 0; --y) {
        std::vector<uint8_t> row(mask_stride, 0);
        for (int x = 0; x < size; ++x) {
            if (mask(x, y)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    // The cut keeps the 40-byte header and rows_kept colour rows, with no palette: 32 pixels at 32
    // bpp and 20 rows kept leaves 40 + 128 × 20 = 2600 bytes.
    if (rows_kept >= 0) out.resize(40 + stride * static_cast<size_t>(rows_kept));
    return out;
}

void png_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    // A chunk is the body length, the 4-letter type, the body and a zlib crc32 over type and body.
    put32be(out, static_cast<uint32_t>(body.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put32be(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// An 8-bit RGBA (colour type 6) or RGB (2) PNG; each row uses filter (y % 5).
std::vector<uint8_t> png_image(int size, const PixelFn& pixel, int colour = 6) {
    // Colour type 6 carries 4 channels; for type 2 the pixel's alpha is dropped.
    const int channels = colour == 6 ? 4 : 3;
    std::vector<uint8_t> raw;
    std::vector<uint8_t> prev(static_cast<size_t>(size) * channels, 0);
    for (int y = 0; y < size; ++y) {
        std::vector<uint8_t> line;
        for (int x = 0; x < size; ++x) {
            const auto p = pixel(x, y);
            line.insert(line.end(), p.begin(), p.begin() + channels);
        }
        // Rows cycle through filter types 0 to 4, so a decoder must undo every PNG filter; row 0
        // uses none.
        const int filter = y % 5;
        raw.push_back(static_cast<uint8_t>(filter));
        for (size_t i = 0; i < line.size(); ++i) {
            // a is the left neighbour, b the pixel above and c the upper-left one, each 0 outside
            // the image; prev starts zeroed for row 0.
            const int a = i >= static_cast<size_t>(channels) ? line[i - channels] : 0;
            const int b = prev[i];
            const int c = i >= static_cast<size_t>(channels) ? prev[i - channels] : 0;
            int pred = 0;
            if (filter == 1) pred = a;
            if (filter == 2) pred = b;
            if (filter == 3) pred = (a + b) / 2;
            if (filter == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // The Paeth predictor, with ties going to a, then b.
                pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            }
            // The difference wraps modulo 256 through the byte cast, as the filters define.
            raw.push_back(static_cast<uint8_t>(line[i] - pred));
        }
        prev = line;
    }
    // compress writes a zlib stream, the form IDAT holds, and shrinks len to the bytes used.
    uLongf len = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> z(len);
    EXPECT_EQ(compress(z.data(), &len, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    z.resize(len);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    put32be(ihdr, static_cast<uint32_t>(size));
    put32be(ihdr, static_cast<uint32_t>(size));
    // Bit depth 8, the colour type, then compression, filter and interlace method 0.
    ihdr.insert(ihdr.end(), {8, static_cast<uint8_t>(colour), 0, 0, 0});
    png_chunk(out, "IHDR", ihdr);
    png_chunk(out, "IDAT", z);
    png_chunk(out, "IEND", {});
    return out;
}

std::array<uint8_t, 4> rgba_at(const host::Icon& icon, int x, int y) {
    // The icon's pixels are row-major from the top, 4 bytes each.
    const size_t i = (static_cast<size_t>(y) * icon.width + static_cast<size_t>(x)) * 4;
    return {icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2], icon.rgba[i + 3]};
}

const PixelFn kGradient = [](int x, int y) {
    // Pixel (x, y) is (8x, 8y, 200, 180): (3, 5) gives (24, 40, 200, 180) and x = 31 gives 248.
    return std::array<uint8_t, 4>{static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 8), 200, 180};
};
const MaskFn kNoMask = [](int, int) { return false; };
// Marks columns 0 to 15 transparent.
const MaskFn kLeftHalfMasked = [](int x, int) { return x < 16; };

Result<host::Icon> load(const std::vector<uint8_t>& bytes) {
    // Every fixture is loaded as a 32 × 32 window icon; a table that fails to parse reaches the
    // loader as an empty optional.
    return load_default_window_icon(ResourceModule::from_bytes(bytes), 32, 32);
}

// ---------------------------------------------------------------- icons

TEST(DefaultWindowIcon, ThirtyTwoBitImageKeepsItsAlphaAndBecomesRgba) {
    const auto bytes = table({{RT_ICON_, 1, bmp_image(32, 32, kGradient, kLeftHalfMasked)},
                              {RT_GROUP_ICON_, APPLICATION_ICON_ID, group({{32, 32, 1}})}});
    const auto icon = load(bytes);
    ASSERT_TRUE(icon.ok()) << icon.error();
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    ASSERT_EQ(icon->rgba.size(), 32u * 32 * 4);
    // Alpha present: the mask is not consulted.
    EXPECT_EQ(rgba_at(*icon, 3, 5), (std::array<uint8_t, 4>{24, 40, 200, 180}));
    // (31, 0) is stored in the last bitmap row, so it shows the bottom-up rows were flipped.
    EXPECT_EQ(rgba_at(*icon, 31, 0), (std::array<uint8_t, 4>{248, 0, 200, 180}));
    EXPECT_EQ(rgba_at(*icon, 0, 31), (std::array<uint8_t, 4>{0, 248, 200, 180}));
}

TEST(DefaultWindowIcon, WithoutAlphaTheMaskDecides) {
    // Alpha is 0 in every pixel, so the image counts as having none and the mask alone sets
    // opacity; at 24 bpp there is no alpha byte at all.
    const PixelFn no_alpha = [](int x, int y) {
        return std::array<uint8_t, 4>{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7, 0};
    };
    for (int bits : {24, 32}) {
        const auto bytes = table({{RT_ICON_, 1, bmp_image(32, bits, no_alpha, kLeftHalfMasked)},
                                  {RT_GROUP_ICON_, APPLICATION_ICON_ID, group({{32, bits, 1}})}});
        const auto icon = load(bytes);
        ASSERT_TRUE(icon.ok()) << bits << ": " << icon.error();
        for (int y : {0, 17, 31}) {
            // x = 2 lies in the masked half and gets alpha 0; x = 20 does not and gets 255.
            EXPECT_EQ(rgba_at(*icon, 2, y), (std::array<uint8_t, 4>{2, static_cast<uint8_t>(y), 7, 0})) << bits;
            EXPECT_EQ(rgba_at(*icon, 20, y), (std::array<uint8_t, 4>{20, static_cast<uint8_t>(y), 7, 255})) << bits;
        }
    }
}

TEST(DefaultWindowIcon, PngImage) {
    for (int colour : {6, 2}) {
        const auto bytes = table({{RT_ICON_, 7, png_image(32, kGradient, colour)},
                                  {RT_GROUP_ICON_, APPLICATION_ICON_ID, group({{32, 32, 7}})}});
        const auto icon = load(bytes);
        ASSERT_TRUE(icon.ok()) << icon.error();
        // An RGB PNG has no alpha and decodes opaque; (9, 4) gives (72, 32) and (30, 29) gives
        // (240, 232).
        const uint8_t alpha = colour == 6 ? 180 : 255;
        EXPECT_EQ(rgba_at(*icon, 9, 4), (std::array<uint8_t, 4>{72, 32, 200, alpha}));
        EXPECT_EQ(rgba_at(*icon, 30, 29), (std::array<uint8_t, 4>{240, 232, 200, alpha}));
    }
}

TEST(DefaultWindowIcon, PicksTheNearestSizeAndScalesOthers) {
    const PixelFn red = [](int, int) { return std::array<uint8_t, 4>{255, 0, 0, 255}; };
    const PixelFn green = [](int, int) { return std::array<uint8_t, 4>{0, 255, 0, 255}; };
    // For a 32-pixel request the exact 32-pixel entry wins over 16 and 256, so the result is the
    // green image.
    const auto nearest = table({{RT_ICON_, 1, bmp_image(16, 32, red, kNoMask)},
                                {RT_ICON_, 2, bmp_image(32, 32, green, kNoMask)},
                                {RT_ICON_, 3, png_image(256, red)},
                                {RT_GROUP_ICON_, APPLICATION_ICON_ID, group({{16, 32, 1}, {32, 32, 2}, {256, 32, 3}})}});
    auto icon = load(nearest);
    ASSERT_TRUE(icon.ok()) << icon.error();
    EXPECT_EQ(rgba_at(*icon, 10, 10), (std::array<uint8_t, 4>{0, 255, 0, 255}));

    const PixelFn quadrants = [](int x, int y) {
        return std::array<uint8_t, 4>{static_cast<uint8_t>(x < 32 ? 10 : 20), static_cast<uint8_t>(y < 32 ? 30 : 40), 0, 255};
    };
    // With only a 64-pixel image the result is scaled to 32 × 32 and the corners keep their
    // quadrant colours.
    const auto larger = table({{RT_ICON_, 1, bmp_image(64, 32, quadrants, kNoMask)},
                               {RT_GROUP_ICON_, APPLICATION_ICON_ID, group({{64, 32, 1}})}});
    icon = load(larger);
    ASSERT_TRUE(icon.ok()) << icon.error();
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->rgba.size(), 32u * 32 * 4);
    EXPECT_EQ(rgba_at(*icon, 0, 0), (std::array<uint8_t, 4>{10, 30, 0, 255}));
    EXPECT_EQ(rgba_at(*icon, 31, 31), (std::array<uint8_t, 4>{20, 40, 0, 255}));
}

TEST(DefaultWindowIcon, FailuresGiveNoIcon) {
    const PixelFn white = [](int, int) { return std::array<uint8_t, 4>{255, 255, 255, 255}; };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;  // substring of the failure
    };
    // Each case must fail with text containing its message. A group filed under id 1 instead of
    // APPLICATION_ICON_ID is not found; the short images keep 20 colour rows, and the expected
    // text names copied scan lines for 32 pixels but only truncation for 48.
    const std::vector<Case> cases = {
        {"no icon group 32512",
         table({{RT_ICON_, 1, bmp_image(32, 32, kGradient, kNoMask)}, {RT_GROUP_ICON_, 1, group({{32, 32, 1}})}}),
         "cannot be found"},
        {"group names a missing image", table({{RT_GROUP_ICON_, APPLICATION_ICON_ID, group({{32, 32, 9}})}}),
         "cannot be found"},
        {"monochrome",
         table({{RT_ICON_, 1, bmp_image(32, 1, white, kLeftHalfMasked)},
                {RT_GROUP_ICON_, APPLICATION_ICON_ID, group({{32, 1, 1}})}}),
         "monochrome icons are not supported"},
        {"short image",
         table({{RT_ICON_, 1, bmp_image(32, 32, kGradient, kNoMask, 20)},
                {RT_GROUP_ICON_, APPLICATION_ICON_ID, group({{32, 32, 1}})}}),
         "GetDIBits copied 20 of 32 scan lines"},
        {"short image of another size",
         table({{RT_ICON_, 1, bmp_image(48, 32, kGradient, kNoMask, 20)},
                {RT_GROUP_ICON_, APPLICATION_ICON_ID, group({{48, 32, 1}})}}),
         "truncated"},
        {"unsupported depth",
         table({{RT_ICON_, 1, [] {
                     auto b = bmp_image(32, 32, kGradient, kNoMask);
                     // Byte 14 is the low byte of the header's bit count, after 4 size, 4 width, 4
                     // height and 2 planes bytes; it becomes 8.
                     b[14] = 8;
                     return b;
                 }()},
                {RT_GROUP_ICON_, APPLICATION_ICON_ID, group({{32, 8, 1}})}}),
         "colour depth"},
        {"damaged png",
         table({{RT_ICON_, 1, [] {
                     auto p = png_image(32, kGradient);
                     // Byte 40 is the last letter of the IDAT type (8 signature bytes, 25 for
                     // IHDR, 4 for the length), so type and CRC no longer agree.
                     p[40] ^= 0xff;
                     return p;
                 }()},
                {RT_GROUP_ICON_, APPLICATION_ICON_ID, group({{32, 32, 1}})}}),
         "PNG"},
    };
    for (const auto& c : cases) {
        const auto icon = load(c.bytes);
        ASSERT_FALSE(icon.ok()) << c.what;
        EXPECT_NE(icon.error().find(c.message), std::string::npos) << c.what << ": " << icon.error();
    }
    // No table at all gives a failure as well.
    EXPECT_FALSE(load_default_window_icon(std::nullopt, 32, 32).ok());
}

TEST(DefaultWindowIcon, MonochromeMaskHoldsBothHalves) {
    const PixelFn stripes = [](int x, int) {
        const uint8_t v = x % 2 ? 255 : 0;
        return std::array<uint8_t, 4>{v, v, v, 255};
    };
    const MaskFn left_half = [](int x, int) { return x < 8; };
    // decode_icon_image gives a monochrome image no colour part and a 16 × 32 mask holding the AND
    // rows above the XOR rows, as 4-byte pixels.
    const auto icon = decode_icon_image(bmp_image(16, 1, stripes, left_half), 16, 16);
    ASSERT_TRUE(icon.ok()) << icon.error();
    EXPECT_FALSE(icon->color.has_value());
    ASSERT_EQ(icon->mask.height, 32u);
    // Reads the first byte of mask pixel (x, y), 16 pixels to a row.
    auto first_byte = [&](uint32_t x, uint32_t y) { return icon->mask.bgra[(y * 16 + x) * 4]; };
    EXPECT_EQ(first_byte(3, 2), 255);   // AND half: masked on the left
    EXPECT_EQ(first_byte(12, 2), 0);
    EXPECT_EQ(first_byte(3, 18), 255);  // XOR half: odd columns white
    EXPECT_EQ(first_byte(4, 18), 0);
}

TEST(ResourceTable, RejectsDamagedTables) {
    // One 4-byte manifest at id 1 is found by exact type and id; any other id gives nothing.
    auto good = table({{RT_MANIFEST_, 1, {'<', 'a', '/', '>'}}});
    ASSERT_TRUE(ResourceModule::from_bytes(good).has_value());
    EXPECT_EQ(ResourceModule::from_bytes(good)->find(RT_MANIFEST_, 1)->size(), 4u);
    EXPECT_FALSE(ResourceModule::from_bytes(good)->find(RT_MANIFEST_, 2).has_value());

    auto bad_magic = good;
    // Damage: a wrong magic byte, the last data byte removed, and the count's low byte at offset 8
    // raised to 255 so the rows would run past the end.
    bad_magic[0] = 'X';
    auto short_table = std::vector<uint8_t>(good.begin(), good.end() - 1);
    auto huge_count = good;
    huge_count[8] = 0xff;
    for (const auto* bytes : {&bad_magic, &short_table, &huge_count}) {
        EXPECT_FALSE(ResourceModule::from_bytes(*bytes).has_value());
    }
    // Empty input has no header and is refused.
    EXPECT_FALSE(ResourceModule::from_bytes({}).has_value());
}

// ---------------------------------------------------------------- the program's own table

std::string manifest_text(const ResourceModule& m) {
    const auto manifest = m.find(RT_MANIFEST_, 1);
    EXPECT_TRUE(manifest.has_value());
    // A missing manifest records a failure and falls back to an empty string.
    return manifest ? std::string(manifest->begin(), manifest->end()) : std::string();
}

void expect_product_resources(const ResourceModule& m) {
    const auto record = m.find(RT_VERSION_, 1);
    ASSERT_TRUE(record.has_value());
    const auto info = parse_version_info(*record);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->strings, (std::map<std::string, std::string>{{"CompanyName", "vornak"},
                                                                 {"FileDescription", "Vornak-Plotmere"},
                                                                 {"FileVersion", "1.10.4"},
                                                                 {"ProductName", "Vornak-Plotmere"},
                                                                 {"ProductVersion", "1.10.4"}}));
    EXPECT_EQ(info->file_version_ms, (1u << 16) | 10u);
    EXPECT_EQ(info->file_version_ls, 4u << 16);
    EXPECT_EQ(info->product_version_ms, (1u << 16) | 10u);
    EXPECT_EQ(info->product_version_ls, 4u << 16);
    EXPECT_EQ(info->file_type, 1u);         // VFT_APP
    EXPECT_EQ(info->file_os, 0x00040004u);  // VOS_NT_WINDOWS32
    EXPECT_EQ(info->file_flags, 0u);
    EXPECT_EQ(info->string_table_key, "000004b0");  // language neutral, Unicode
    EXPECT_EQ(info->translations, (std::vector<std::pair<uint16_t, uint16_t>>{{0x0000, 0x04B0}}));

    const std::string manifest = manifest_text(m);
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
    EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(manifest.find("processorArchitecture=\"*\""), std::string::npos);
    EXPECT_NE(manifest.find("language=\"*\""), std::string::npos);
    EXPECT_EQ(manifest.find("dpiAware"), std::string::npos);
    EXPECT_EQ(manifest.find("dpiAwareness"), std::string::npos);
    EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string::npos);
    EXPECT_EQ(manifest.find("<dependentAssembly>"), manifest.rfind("<dependentAssembly>"));  // exactly one

    // Icon group 32512: seven 32-bit images, 16 to 256 pixels, the 256 one a PNG.
    const auto g = m.find(RT_GROUP_ICON_, APPLICATION_ICON_ID);
    ASSERT_TRUE(g.has_value());
    ASSERT_GE(g->size(), 6u);
    // The directory count is the little-endian word at offset 4; entries follow at 6, 14 bytes
    // each.
    const int count = (*g)[4] | ((*g)[5] << 8);
    ASSERT_EQ(count, 7);
    std::vector<int> sizes;
    for (int i = 0; i < count; ++i) {
        const auto* e = g->data() + 6 + i * 14;
        // Byte 0 is the width, 0 meaning 256; bytes 12-13 hold the RT_ICON_ id.
        sizes.push_back(e[0] == 0 ? 256 : e[0]);
        EXPECT_EQ(e[6] | (e[7] << 8), 32);
        const auto image = m.find(RT_ICON_, static_cast<uint32_t>(e[12] | (e[13] << 8)));
        ASSERT_TRUE(image.has_value());
        const bool is_png = image->size() > 4 && (*image)[1] == 'P' && (*image)[2] == 'N' && (*image)[3] == 'G';
        EXPECT_EQ(is_png, sizes.back() == 256) << sizes.back();
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST(ProgramResources, VersionRecordManifestAndIconGroup) {
    // current() reads the table linked into this test program; the test stops if none is linked.
    const auto m = ResourceModule::current();
    ASSERT_TRUE(m.has_value()) << "this test program links vk_resources";
    expect_product_resources(*m);
}

TEST(ProgramResources, DefaultWindowIconComesFromTheProgramIcon) {
    // Loads the program's own icon group, expected as 32 × 32 RGBA.
    const auto icon = default_window_icon();
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    ASSERT_EQ(icon->rgba.size(), 32u * 32 * 4);
    // The artwork: a rounded tile, transparent in its corners, opaque in its middle.
    EXPECT_EQ(rgba_at(*icon, 0, 0)[3], 0);
    EXPECT_EQ(rgba_at(*icon, 16, 16)[3], 255);
}

// The built programs carry the same table in their section "vk_rsrc".
std::optional<std::vector<uint8_t>> elf_section(const std::string& path, const std::string& name) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](size_t at) { return static_cast<uint64_t>(f.at(at) | (f.at(at + 1) << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    auto u64 = [&](size_t at) { return u32(at) | (u32(at + 4) << 32); };
    if (f.size() < 64 || f[0] != 0x7f || f[1] != 'E' || f[4] != 2 || f[5] != 1) return std::nullopt;
    const uint64_t shoff = u64(0x28);
    const uint64_t shentsize = u16(0x3A), shnum = u16(0x3C), shstrndx = u16(0x3E);
    // 0x18 is sh_offset in a section header; names are NUL-terminated strings at strtab plus each
    // header's first word.
    const uint64_t strtab = u64(shoff + shstrndx * shentsize + 0x18);
    for (uint64_t i = 0; i < shnum; ++i) {
        const uint64_t sh = shoff + i * shentsize;
        std::string section_name;
        for (uint64_t p = strtab + u32(sh); f.at(p) != 0; ++p) section_name += static_cast<char>(f[p]);
        if (section_name == name) {
            const uint64_t off = u64(sh + 0x18), size = u64(sh + 0x20);
            return std::vector<uint8_t>(f.begin() + static_cast<long>(off), f.begin() + static_cast<long>(off + size));
        }
    }
    return std::nullopt;
}

class BuiltProgram : public ::testing::TestWithParam<const char*> {};

TEST_P(BuiltProgram, CarriesTheResources) {
    const auto section = elf_section(GetParam(), "vk_rsrc");
    ASSERT_TRUE(section.has_value()) << GetParam() << " has no resource table";
    const auto m = ResourceModule::from_bytes(*section);
    ASSERT_TRUE(m.has_value());
    expect_product_resources(*m);
}

#ifdef VORNAK_TERMINAL_EXE
// Without the build's program paths the suite has no values, and the macro below lets gtest accept
// that.
INSTANTIATE_TEST_SUITE_P(Programs, BuiltProgram, ::testing::Values(VORNAK_TERMINAL_EXE, VORNAK_WIZARD_EXE));
#else
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BuiltProgram);
#endif

TEST(VersionRecord, RefusesDamagedRecords) {
    const auto m = ResourceModule::current();
    ASSERT_TRUE(m.has_value());
    // The real record is copied out so damaged variants can be made from it.
    const auto record = *m->find(RT_VERSION_, 1);
    std::vector<uint8_t> bytes(record.begin(), record.end());
    EXPECT_TRUE(parse_version_info(bytes).ok());
    auto shorter = bytes;
    shorter.resize(bytes.size() / 2);
    // A version record begins with its 16-bit total length, so 3 is far too short; its UTF-16 key
    // starts at byte 6, which bad_key overwrites.
    auto bad_length = bytes;
    bad_length[0] = 3;
    auto bad_key = bytes;
    bad_key[6] = 'X';
    for (const auto* b : {&shorter, &bad_length, &bad_key}) EXPECT_FALSE(parse_version_info(*b).ok());
    // Empty input is refused too.
    EXPECT_FALSE(parse_version_info({}).ok());
}

}  // namespace
}  // namespace vornak::context
