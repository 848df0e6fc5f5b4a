/*
 * Shared gtest checks that a resource table, whichever binary it came from, holds the expected
 * version record, a common-controls manifest with no DPI or elevation settings, and application
 * icon group 32512 with its images. expect_product_resources looks entries up through
 * ResourceModule::find, decodes the version record with parse_version_info and reads the icon
 * directory bytes itself. The functions are inline so more than one test file can include the
 * header.
 */
#pragma once
// What every program's resource table must hold: the version record, the manifest and icon
// group 32512.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vornak/context/resources.hpp"

namespace vornak::context {

inline std::string manifest_text(const ResourceModule& m) {
    const auto manifest = m.find(RT_MANIFEST_, 1);
    EXPECT_TRUE(manifest.has_value());
    // A missing manifest is recorded as a failure and gives an empty string, so the searches that
    // follow fail instead of touching an empty result.
    return manifest ? std::string(manifest->begin(), manifest->end()) : std::string();
}

inline void expect_product_resources(const ResourceModule& m) {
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
    // The icon directory is a 6-byte header with the entry count as a little-endian word at offset
    // 4, followed by 14-byte entries.
    const int count = (*g)[4] | ((*g)[5] << 8);
    ASSERT_EQ(count, 7);
    std::vector<int> sizes;
    for (int i = 0; i < count; ++i) {
        // Within an entry byte 0 is the width, 0 meaning 256; bytes 6-7 the bit count; bytes 12-13
        // the RT_ICON_ id of the image.
        const auto* e = g->data() + 6 + i * 14;
        sizes.push_back(e[0] == 0 ? 256 : e[0]);
        EXPECT_EQ(e[6] | (e[7] << 8), 32);
        const auto image = m.find(RT_ICON_, static_cast<uint32_t>(e[12] | (e[13] << 8)));
        ASSERT_TRUE(image.has_value());
        // Only bytes 1 to 3 of the PNG signature are compared; the 256-pixel image must be PNG and
        // each smaller one must not.
        const bool is_png = image->size() > 4 && (*image)[1] == 'P' && (*image)[2] == 'N' && (*image)[3] == 'G';
        EXPECT_EQ(is_png, sizes.back() == 256) << sizes.back();
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

}  // namespace vornak::context
