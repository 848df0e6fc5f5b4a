#pragma once
// Writes the offline bundle that the setup wizard reads from the end of its own executable:
//   marker (31 bytes) | entry_count (u32 LE) | entries
//   entry = name_len (u16 LE) | name (UTF-8) | data_len (u64 LE) | data (one zlib stream)
// Used by the packer and by tests and benchmarks that need bundles of their own.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vornak::pack {

// One zlib stream (RFC 1950) of the bytes.
std::vector<uint8_t> zlib_compress(std::span<const uint8_t> bytes, int level = 9);

// Appends the marker and the entry count.
void append_bundle_header(std::vector<uint8_t>& out, uint32_t entry_count);
// Appends one entry with the given name bytes (at most 65,535) and stream bytes as they are.
void append_bundle_entry(std::vector<uint8_t>& out, std::string_view name, std::span<const uint8_t> data);

}  // namespace vornak::pack
