#include "shell_link.hpp"

namespace vornak::win::detail {

namespace {

enum : uint32_t {
    kHasLinkInfo = 0x2,
    kHasName = 0x4,
    kHasRelativePath = 0x8,
    kHasWorkingDir = 0x10,
    kHasIconLocation = 0x40,
    kIsUnicode = 0x80,
};

constexpr uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The ANSI form of a path: what the system code page cannot carry becomes '?', as the system's
// own conversion does; the UTF-16 copy beside it keeps the real text.
void put_ansi(std::vector<uint8_t>& b, std::u16string_view s) {
    for (char16_t c : s) b.push_back(c < 0x80 ? static_cast<uint8_t>(c) : '?');
    b.push_back(0);
}
void put_unicode_z(std::vector<uint8_t>& b, std::u16string_view s) {
    for (char16_t c : s) put16(b, c);
    put16(b, 0);
}

// StringData: a count of UTF-16 units, then the units without a NUL.
void put_string_data(std::vector<uint8_t>& b, std::u16string_view s) {
    if (s.size() > 0xFFFF) s = s.substr(0, 0xFFFF);
    put16(b, static_cast<uint16_t>(s.size()));
    for (char16_t c : s) put16(b, c);
}

std::vector<uint8_t> link_info(std::u16string_view local_path) {
    std::vector<uint8_t> b;
    const uint32_t header_size = 0x24;  // with the offsets of the UTF-16 fields
    put32(b, 0);                        // LinkInfoSize, set below
    put32(b, header_size);
    put32(b, 0x1);  // VolumeIDAndLocalBasePath
    const size_t volume_id_offset_at = b.size();
    put32(b, 0);
    const size_t local_base_path_offset_at = b.size();
    put32(b, 0);
    put32(b, 0);  // CommonNetworkRelativeLinkOffset: none
    const size_t suffix_offset_at = b.size();
    put32(b, 0);
    const size_t local_unicode_offset_at = b.size();
    put32(b, 0);
    const size_t suffix_unicode_offset_at = b.size();
    put32(b, 0);

    // VolumeID: a fixed drive, no serial number, empty label.
    set32(b, volume_id_offset_at, static_cast<uint32_t>(b.size()));
    put32(b, 0x11);  // VolumeIDSize
    put32(b, 3);     // DRIVE_FIXED
    put32(b, 0);     // DriveSerialNumber
    put32(b, 0x10);  // VolumeLabelOffset
    b.push_back(0);  // empty label

    set32(b, local_base_path_offset_at, static_cast<uint32_t>(b.size()));
    put_ansi(b, local_path);
    set32(b, suffix_offset_at, static_cast<uint32_t>(b.size()));
    b.push_back(0);
    if (b.size() % 2) b.push_back(0);
    set32(b, local_unicode_offset_at, static_cast<uint32_t>(b.size()));
    put_unicode_z(b, local_path);
    set32(b, suffix_unicode_offset_at, static_cast<uint32_t>(b.size()));
    put16(b, 0);
    set32(b, 0, static_cast<uint32_t>(b.size()));
    return b;
}

}  // namespace

std::vector<uint8_t> encode_shell_link(const ShellLink& link) {
    // A target on a drive is described by LinkInfo; anything else (a relative name, a share)
    // is kept as the relative path string.
    const bool on_drive = link.target.is_absolute() && link.target.drive_letter().has_value();
    uint32_t flags = kIsUnicode;
    if (!link.description.empty()) flags |= kHasName;
    if (on_drive) flags |= kHasLinkInfo;
    if (!on_drive && !link.target.empty()) flags |= kHasRelativePath;
    if (!link.working_directory.empty()) flags |= kHasWorkingDir;
    if (!link.icon_location.empty()) flags |= kHasIconLocation;

    std::vector<uint8_t> b;
    put32(b, 0x4C);
    b.insert(b.end(), std::begin(kLinkClsid), std::end(kLinkClsid));
    put32(b, flags);
    put32(b, 0);  // FileAttributes
    for (int i = 0; i < 3; ++i) {
        put32(b, 0);  // creation, access, write times: not recorded
        put32(b, 0);
    }
    put32(b, 0);  // FileSize
    put32(b, static_cast<uint32_t>(link.icon_index));
    put32(b, 1);  // SW_SHOWNORMAL
    put16(b, 0);  // HotKey
    put16(b, 0);  // Reserved1
    put32(b, 0);  // Reserved2
    put32(b, 0);  // Reserved3

    if (on_drive) {
        const auto info = link_info(link.target.units());
        b.insert(b.end(), info.begin(), info.end());
    }
    if (flags & kHasName) put_string_data(b, link.description);
    if (flags & kHasRelativePath) put_string_data(b, link.target.units());
    if (flags & kHasWorkingDir) put_string_data(b, link.working_directory.units());
    if (flags & kHasIconLocation) put_string_data(b, link.icon_location.units());
    put32(b, 0);  // TerminalBlock
    return b;
}

}  // namespace vornak::win::detail
