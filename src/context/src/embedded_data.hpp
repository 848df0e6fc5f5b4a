#pragma once
// The embedded files. The definitions are generated at build time (tools/gen/vk_gen embed):
// the bytes are placed into the program with .incbin, the table names them.
#include <cstdint>
#include <span>

#include "vornak/context/assets.hpp"

namespace vornak::context::data {

using EmbeddedStream = ::vornak::context::EmbeddedAsset;

extern const std::span<const EmbeddedStream> EMBEDDED_STREAMS;  // table order
extern const std::span<const std::uint8_t> FAVICON_PNG_BYTES;
extern const std::span<const std::uint8_t> LOGO_PNG_BYTES;

}  // namespace vornak::context::data
