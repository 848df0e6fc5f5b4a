#pragma once
// The local pages and images that both programs carry, and how a request to the local origin
// is answered from them.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vornak/host/host.hpp"

namespace vornak::context {

// One entry of the asset table: the asset's key ("/index.html") and its stored brotli stream.
struct EmbeddedAsset {
    std::string_view key;
    std::span<const uint8_t> stream;
};

// EMBEDDED_ASSETS: the seven entries in table order. "/wiz_brand_full.png" shares the stream of
// "/logo-vornak-full.png" (the same stored bytes, not a copy).
std::span<const EmbeddedAsset> EMBEDDED_ASSETS();

// The two images stored uncompressed beside the table (byte for byte the assets
// "/favicon.png" and "/logo-vornak-full.png").
std::span<const uint8_t> FAVICON_PNG();
std::span<const uint8_t> LOGO_PNG();

// The asset table value the programs build at start-up and hand to
// generate_application_context.
struct EmbeddedAssets {
    std::vector<EmbeddedAsset> table;                             // table order
    std::vector<std::string> global_csp_hashes;                   // empty
    std::map<std::string, std::vector<std::string>> page_csp_hashes;  // empty
};

// EMBEDDED_ASSETS as an asset table value.
EmbeddedAssets embedded_asset_table();

// Decompresses a brotli stream into a new buffer whose capacity is first set to the stored
// length; none when the stream is not valid.
std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream);

// The host's asset-provider operations over an asset table.
//
// Each stored stream is decompressed the first time one of its keys is asked for and the result
// is kept for the provider's lifetime, so the memory held is at most the table's decompressed
// size (keys sharing a stream share one copy). Safe to call from any number of threads.
class EmbeddedAssetProvider final : public host::AssetProvider {
public:
    explicit EmbeddedAssetProvider(EmbeddedAssets assets);
    ~EmbeddedAssetProvider() override;
    EmbeddedAssetProvider(const EmbeddedAssetProvider&) = delete;
    EmbeddedAssetProvider& operator=(const EmbeddedAssetProvider&) = delete;

    // A new buffer with the asset's bytes; a stream that fails to decompress counts as missing.
    std::optional<std::vector<uint8_t>> get(std::string_view key) const override;
    std::vector<std::pair<std::string_view, std::span<const uint8_t>>> iter() const override;
    std::vector<std::string> csp_hashes(std::string_view key) const override;

    // The kept decompressed bytes of an asset, valid as long as the provider; none when the key
    // is not in the table or its stream is damaged.
    std::optional<std::span<const uint8_t>> decoded(std::string_view key) const;

private:
    struct Decoded;
    EmbeddedAssets assets_;
    std::vector<size_t> slot_of_entry_;  // table index -> index into decoded_
    std::unique_ptr<Decoded[]> decoded_;  // one per distinct stored stream
};

// ---------------------------------------------------------------- local-origin requests

// The path of a request URL as the lookup uses it: without query and fragment, one trailing
// "/" removed, percent-escapes decoded (bytes that are not UTF-8 become U+FFFD).
std::string local_request_path(std::string_view url);

// The asset key of a path: "/" followed by its components ("/" and "\" both separate them;
// empty ones are dropped, ".." is kept as written).
std::string asset_key_for_path(std::string_view path);

// Content type from the leading bytes; the extension of requested_path decides only when the
// bytes say nothing.
std::string content_type_for(std::span<const uint8_t> bytes, std::string_view requested_path);

// The Content-Security-Policy header value rebuilt from a policy text: directives split at
// ";", trimmed, split at blanks into name and sources, written out as name and sources joined
// by single blanks, directives joined by "; ".
std::string csp_header_value(std::string_view policy);

// The answer to one request to the local origin. The lookup tries the path's key, then with
// ".html", then with "/index.html", then "index.html"; HTML answers carry the policy.
host::LocalResponse resolve_local_request(const host::AssetProvider& assets, std::string_view policy,
                                          const host::LocalRequest& request);

}  // namespace vornak::context
