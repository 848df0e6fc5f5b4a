// The built programs carry the resource table in their section "vk_rsrc": read it back from
// the executable files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "resource_checks.hpp"

namespace vornak::context {
namespace {

// Reads the whole file and walks its 64-bit little-endian ELF section headers, returning the named
// section's bytes, or nullopt for an unreadable or other-format file or an absent name.
std::optional<std::vector<uint8_t>> elf_section(const std::string& path, const std::string& name) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // f.at throws on an offset past the end, so a damaged header ends the test with an exception
    // instead of reading outside the buffer.
    auto u16 = [&](size_t at) { return static_cast<uint64_t>(f.at(at) | (f.at(at + 1) << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    auto u64 = [&](size_t at) { return u32(at) | (u32(at + 4) << 32); };
    if (f.size() < 64 || f[0] != 0x7f || f[1] != 'E' || f[4] != 2 || f[5] != 1) return std::nullopt;
    const uint64_t shoff = u64(0x28);
    const uint64_t shentsize = u16(0x3A), shnum = u16(0x3C), shstrndx = u16(0x3E);
    // 0x18 is sh_offset within a section header, so strtab is where the name strings start; each
    // header's first word is its name's offset there.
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

// The two program paths come from build definitions.
INSTANTIATE_TEST_SUITE_P(Programs, BuiltProgram, ::testing::Values(VORNAK_TERMINAL_EXE, VORNAK_WIZARD_EXE));

}  // namespace
}  // namespace vornak::context
