#pragma once
// The executable's own resource table (version record, manifest, program icon) and the
// default window icon loaded from it.
//
// Linux executables have no resource section of the Windows kind, so both programs link a
// table of our own (the vk_resources object library, built from config/ and icons/icon.ico)
// into the section "vk_rsrc". Its layout: the magic "VKRSRC\0\1", an entry count (u32), a
// reserved u32, then per entry {type, id, language, offset, size} as u32, then the data; all
// little-endian, offsets from the start of the table. Types and data formats are the Windows
// ones: RT_ICON (3) images as in an .ico file, RT_GROUP_ICON (14) directories, RT_VERSION (16)
// VS_VERSIONINFO, RT_MANIFEST (24) text.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vornak/base/result.hpp"
#include "vornak/host/host.hpp"

namespace vornak::context {

enum : uint32_t { RT_ICON_ = 3, RT_GROUP_ICON_ = 14, RT_VERSION_ = 16, RT_MANIFEST_ = 24 };
// IDI_APPLICATION: the standard application-icon identifier.
inline constexpr uint32_t APPLICATION_ICON_ID = 32512;
// GetSystemMetrics(SM_CXICON) / (SM_CYICON) at the standard scale.
inline constexpr int SYSTEM_ICON_SIZE = 32;

class ResourceModule {
public:
    // The table linked into the running executable; none when it carries none.
    static std::optional<ResourceModule> current();
    // A table held in memory (tests); none when the bytes are not a valid table.
    static std::optional<ResourceModule> from_bytes(std::span<const uint8_t> bytes);

    std::optional<std::span<const uint8_t>> find(uint32_t type, uint32_t id) const;
    std::span<const uint8_t> bytes() const { return bytes_; }

private:
    explicit ResourceModule(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    std::span<const uint8_t> bytes_;
};

// ---------------------------------------------------------------- version record

struct VersionInfo {
    uint32_t file_version_ms = 0, file_version_ls = 0;
    uint32_t product_version_ms = 0, product_version_ls = 0;
    uint32_t file_flags_mask = 0, file_flags = 0, file_os = 0, file_type = 0, file_subtype = 0;
    // The string table's key ("000004b0": language neutral, Unicode code page) and its texts.
    std::string string_table_key;
    std::map<std::string, std::string> strings;
    // VarFileInfo\Translation: language and code page pairs.
    std::vector<std::pair<uint16_t, uint16_t>> translations;
};
Result<VersionInfo> parse_version_info(std::span<const uint8_t> record);

// ---------------------------------------------------------------- icons

// A device-independent bitmap as GetDIBits hands it out: 32-bit, top-down, four bytes a pixel
// (blue, green, red, alpha). lines may be fewer than height when the source held fewer rows.
struct DibBitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t lines = 0;
    std::vector<uint8_t> bgra;  // lines rows of width pixels
};

// What LoadImageW + GetIconInfo give: the colour bitmap (none for a monochrome icon) and the
// mask bitmap (bit set = transparent, read out as white pixels).
struct IconBitmaps {
    std::optional<DibBitmap> color;
    DibBitmap mask;
};

// One image of an icon (a BMP entry with its AND mask, or a PNG entry) decoded and scaled to
// width x height.
Result<IconBitmaps> decode_icon_image(std::span<const uint8_t> image, int width, int height);

// LoadImageW(module, id, IMAGE_ICON, width, height, LR_DEFAULTCOLOR): picks the group's entry
// nearest to the size (then the deepest colour) and decodes it.
Result<IconBitmaps> load_icon(const ResourceModule& module, uint32_t group_id, int width, int height);

// The default window icon, following the Windows steps: icon group 32512 at the system icon
// size; a monochrome icon fails with "monochrome icons are not supported"; fewer scan lines
// than the height fail with "GetDIBits copied <n> of <height> scan lines"; an icon whose alpha
// is zero everywhere takes its transparency from the mask; the pixels end up RGBA.
Result<host::Icon> load_default_window_icon(const std::optional<ResourceModule>& module, int width, int height);

// The running executable's default window icon; none on any failure (dropped silently).
std::optional<host::Icon> default_window_icon();

// Minimal PNG reader for icon images: 8-bit RGBA or RGB, not interlaced. Rows top to bottom,
// RGBA.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};
Result<RgbaImage> decode_png(std::span<const uint8_t> png);

}  // namespace vornak::context
