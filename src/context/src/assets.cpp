/*
 * Serves the application's embedded Brotli streams and answers requests for the local origin.
 * EmbeddedAssetProvider holds the asset table and gives entries that share stored bytes one slot.
 * It decompresses each slot at most once, on first request, and keeps the result for later calls.
 * resolve_local_request turns a request URL into a normalized asset key and tries a fixed list of
 * candidate keys against any host::AssetProvider. It then builds the response, with a content type
 * taken from the bytes or the extension and, for HTML, a normalized Content-Security-Policy
 * header.
 */
#include "vornak/context/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "embedded_data.hpp"
#include "vornak/base/text.hpp"
#include "vornak/context/acl.hpp"

namespace vornak::context {

std::span<const EmbeddedAsset> EMBEDDED_ASSETS() { return data::EMBEDDED_STREAMS; }
std::span<const uint8_t> FAVICON_PNG() { return data::FAVICON_PNG_BYTES; }
std::span<const uint8_t> LOGO_PNG() { return data::LOGO_PNG_BYTES; }

EmbeddedAssets embedded_asset_table() {
    EmbeddedAssets assets;
    // Only the table is filled here.
    assets.table.assign(data::EMBEDDED_STREAMS.begin(), data::EMBEDDED_STREAMS.end());
    return assets;
}

std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream) {
    // The decoder state is released through BrotliDecoderDestroyInstance on every return path.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;

    std::vector<uint8_t> out;
    out.reserve(stream.size());
    size_t written = 0;
    // With an empty stream the decoder asks for more input at once, and the function returns none.
    size_t avail_in = stream.size();
    const uint8_t* next_in = stream.data();
    for (;;) {
        // Example: a 1000-byte stream reserves 1000, so the first buffer is 4096 bytes, then 8192,
        // 16384 and so on as each one fills.
        if (written == out.size()) {
            // First fill the reserved capacity, then grow geometrically.
            out.resize(std::max({out.size() * 2, out.capacity(), size_t{4096}}));
        }
        size_t avail_out = out.size() - written;
        uint8_t* next_out = out.data() + written;
        const BrotliDecoderResult r =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // The decoder advanced next_out, so the bytes written so far are the buffer size minus the
        // room it left.
        written = out.size() - avail_out;
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean it is not the stream we stored.
            if (avail_in != 0) return std::nullopt;
            out.resize(written);
            return out;
        }
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // an error, or the stream ends early
    }
}

// One slot exists per distinct stored stream. The result of the first decode, a failure included,
// is kept for every later request, so a damaged stream is never decoded again.
struct EmbeddedAssetProvider::Decoded {
    std::once_flag once;
    std::optional<std::vector<uint8_t>> bytes;  // none: the stream is damaged
};

EmbeddedAssetProvider::EmbeddedAssetProvider(EmbeddedAssets assets) : assets_(std::move(assets)) {
    // Keys that name the same stored bytes (the logo under its two names) share one slot, so
    // those bytes are decompressed and held once.
    std::vector<std::span<const uint8_t>> streams;
    slot_of_entry_.reserve(assets_.table.size());
    // Streams count as the same only when address and length both match; equal bytes stored at
    // different addresses get separate slots. A new stream's slot index is the number of streams
    // seen so far, because find_if returned end before the stream was appended.
    for (const auto& entry : assets_.table) {
        const auto same = std::find_if(streams.begin(), streams.end(), [&](std::span<const uint8_t> s) {
            return s.data() == entry.stream.data() && s.size() == entry.stream.size();
        });
        slot_of_entry_.push_back(static_cast<size_t>(same - streams.begin()));
        if (same == streams.end()) streams.push_back(entry.stream);
    }
    // Each slot holds a once_flag, which can be neither copied nor moved, so the slots are
    // allocated once as a fixed array sized to the number of distinct streams.
    decoded_ = std::make_unique<Decoded[]>(streams.size());
}

EmbeddedAssetProvider::~EmbeddedAssetProvider() = default;

std::optional<std::span<const uint8_t>> EmbeddedAssetProvider::decoded(std::string_view key) const {
    // The lookup is linear, and the first entry with the key wins. An unknown key gives none
    // without decoding anything.
    for (size_t i = 0; i < assets_.table.size(); ++i) {
        if (assets_.table[i].key != key) continue;
        Decoded& slot = decoded_[slot_of_entry_[i]];
        // Concurrent first requests wait for the one decompression instead of repeating it.
        std::call_once(slot.once, [&] {
            slot.bytes = brotli_decompress(assets_.table[i].stream);
            if (slot.bytes) slot.bytes->shrink_to_fit();  // the decoder's spare room is not kept
        });
        if (!slot.bytes) return std::nullopt;
        // The span points into the slot, which lives as long as the provider.
        return std::span<const uint8_t>(*slot.bytes);
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> EmbeddedAssetProvider::get(std::string_view key) const {
    const auto bytes = decoded(key);
    if (!bytes) return std::nullopt;
    // Each call returns its own copy of the decoded bytes and leaves the cached ones untouched.
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

std::vector<std::pair<std::string_view, std::span<const uint8_t>>> EmbeddedAssetProvider::iter() const {
    std::vector<std::pair<std::string_view, std::span<const uint8_t>>> out;
    out.reserve(assets_.table.size());
    // The pairs carry each entry's stored stream, still compressed, not the decoded bytes.
    for (const auto& entry : assets_.table) out.emplace_back(entry.key, entry.stream);
    return out;
}

std::vector<std::string> EmbeddedAssetProvider::csp_hashes(std::string_view key) const {
    // The global hashes come first, then those stored for exactly this key. A key with no entry
    // gets the global ones only.
    std::vector<std::string> out = assets_.global_csp_hashes;
    if (const auto it = assets_.page_csp_hashes.find(std::string(key)); it != assets_.page_csp_hashes.end()) {
        out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
}

// ---------------------------------------------------------------- local-origin requests

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Only a "%" followed by two hex digits is decoded, so "%41" gives "A". Any other "%" is
        // copied as is, so "%4" and "%zz" pass through unchanged.
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool ascii_istarts_with_at(std::span<const uint8_t> bytes, size_t at, std::string_view prefix) {
    if (bytes.size() < at + prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        uint8_t b = bytes[at + i];
        // Only the bytes a to z are uppercased, so the prefix must already be uppercase, as every
        // tag in kTags is.
        if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 'a' + 'A');
        if (b != static_cast<uint8_t>(prefix[i])) return false;
    }
    return true;
}

bool starts_with_bytes(std::span<const uint8_t> bytes, std::string_view prefix) {
    // Each char is converted to a byte before comparing, so prefixes with bytes above 0x7F compare
    // correctly whether char is signed or not.
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                                                       [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// The HTML signatures of the MIME Sniffing Standard: after leading white space, one of these
// (case-insensitive) followed by a blank or ">".
bool looks_like_html(std::span<const uint8_t> bytes) {
    size_t i = 0;
    // A UTF-8 byte order mark is skipped before the white space.
    if (starts_with_bytes(bytes, "\xEF\xBB\xBF")) i = 3;
    while (i < bytes.size() && (bytes[i] == 0x09 || bytes[i] == 0x0A || bytes[i] == 0x0C || bytes[i] == 0x0D ||
                                bytes[i] == 0x20)) {
        ++i;
    }
    static constexpr std::array<std::string_view, 17> kTags = {
        "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
        "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
    for (std::string_view tag : kTags) {
        // The tag must be followed by at least one more byte, and that byte must be a space or
        // ">". So "<B" does not take "<BODY>", whose next byte is "O", and a file that is only
        // "<html" is not HTML.
        if (ascii_istarts_with_at(bytes, i, tag) && bytes.size() > i + tag.size()) {
            const uint8_t next = bytes[i + tag.size()];
            if (next == 0x20 || next == 0x3E) return true;
        }
    }
    return false;
}

std::string_view type_from_bytes(std::span<const uint8_t> b) {
    if (starts_with_bytes(b, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with_bytes(b, "GIF87a") || starts_with_bytes(b, "GIF89a")) return "image/gif";
    if (starts_with_bytes(b, "\xFF\xD8\xFF")) return "image/jpeg";
    // WebP needs "RIFF" at offset 0 and "WEBPVP" at offset 8, hence at least 14 bytes.
    if (b.size() >= 14 && starts_with_bytes(b, "RIFF") && starts_with_bytes(b.subspan(8), "WEBPVP")) return "image/webp";
    // The length is given explicitly because the bytes contain NULs, which would end a plain
    // string literal early.
    if (starts_with_bytes(b, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
    if (starts_with_bytes(b, "wOFF")) return "font/woff";
    if (starts_with_bytes(b, "wOF2")) return "font/woff2";
    if (starts_with_bytes(b, "%PDF-")) return "application/pdf";
    if (looks_like_html(b)) return "text/html";
    return {};
}

std::string_view type_from_extension(std::string_view path) {
    // Only the last path component counts, and the extension is what follows its last dot,
    // lowercased. "a/b.tar.GZ" gives "gz", which has no entry, and a name without a dot gives
    // none.
    const size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    const std::string ext = text::ascii_lower(name.substr(dot + 1));
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes = {{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"txt", "text/plain"},
        {"wasm", "application/wasm"},
    }};
    for (const auto& [e, type] : kTypes) {
        if (e == ext) return type;
    }
    return {};
}

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_ascii_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string local_request_path(std::string_view url) {
    std::string raw;
    // An absolute URL contributes only its path; its query and fragment are dropped.
    if (const auto parts = split_url(url)) {
        raw = parts->pathname;
    } else {
        // Not an absolute URL: take it as a path with an optional query and fragment.
        raw = std::string(url.substr(0, url.find_first_of("?#")));
    }
    // Both forms drop one trailing slash, so "/docs/" and "/docs" give the same path and "/" gives
    // an empty one.
    if (!raw.empty() && raw.back() == '/') raw.pop_back();
    // Decoding happens after the trailing slash is removed, so an encoded "%2F" at the end remains
    // as a slash.
    return text::utf8_lossy(percent_decode(raw));
}

std::string asset_key_for_path(std::string_view path) {
    std::string key;
    size_t i = 0;
    // Both "/" and "\" separate components. Empty and "." components are dropped and the rest are
    // joined, each with a leading "/": "a\./b//c" gives "/a/b/c", and an empty path gives "/". The
    // loop runs up to i == size so the last component is read, and end + 1 then passes the end and
    // stops it.
    while (i <= path.size()) {
        const size_t end = std::min(path.find_first_of("/\\", i), path.size());
        const std::string_view component = path.substr(i, end - i);
        if (!component.empty() && component != ".") {
            key += '/';
            key += component;
        }
        i = end + 1;
    }
    return key.empty() ? std::string("/") : key;
}

std::string content_type_for(std::span<const uint8_t> bytes, std::string_view requested_path) {
    // Sniffed bytes win over the extension, and the extension comes from the requested path, not
    // the key that matched. So "about" served from "about.html" is text/html only if its bytes
    // look like HTML; otherwise it is application/octet-stream.
    if (const std::string_view t = type_from_bytes(bytes); !t.empty()) return std::string(t);
    if (const std::string_view t = type_from_extension(requested_path); !t.empty()) return std::string(t);
    return "application/octet-stream";
}

std::string csp_header_value(std::string_view policy) {
    std::string out;
    size_t start = 0;
    // Directives are split at ";", trimmed, and their words rejoined with single spaces. Empty
    // directives are dropped and the rest are joined with "; ", so " default-src  'self' ;;
    // img-src * " gives "default-src 'self'; img-src *".
    while (start <= policy.size()) {
        const size_t end = std::min(policy.find(';', start), policy.size());
        const std::string_view directive = trim_ascii(policy.substr(start, end - start));
        start = end + 1;
        if (directive.empty()) continue;
        std::string rebuilt;
        size_t i = 0;
        while (i < directive.size()) {
            while (i < directive.size() && is_ascii_blank(directive[i])) ++i;
            size_t j = i;
            while (j < directive.size() && !is_ascii_blank(directive[j])) ++j;
            if (j > i) {
                if (!rebuilt.empty()) rebuilt += ' ';
                rebuilt.append(directive.substr(i, j - i));
            }
            i = j;
        }
        if (!out.empty()) out += "; ";
        out += rebuilt;
    }
    return out;
}

host::LocalResponse resolve_local_request(const host::AssetProvider& assets, std::string_view policy,
                                          const host::LocalRequest& request) {
    std::string path = local_request_path(request.url);
    // An empty path, from "/" or an empty URL, means the index page. Otherwise one leading slash
    // is removed before the candidates are built.
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    // Candidates are tried in order, with the root index.html last. An unknown path such as "docs"
    // tries "/docs", "/docs.html" and "/docs/index.html", and then serves "/index.html".
    const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html", "index.html"};
    for (const auto& candidate : candidates) {
        const std::string key = asset_key_for_path(candidate);
        auto bytes = assets.get(key);
        if (!bytes) continue;

        host::LocalResponse response;
        response.status = 200;
        response.headers.emplace_back("Content-Type", content_type_for(*bytes, path));
        // The CSP header goes only on responses whose matched key ends in ".html", so "docs"
        // answered from "/docs.html" gets it, while HTML stored under another name does not.
        if (key.ends_with(".html")) response.headers.emplace_back("Content-Security-Policy", csp_header_value(policy));
        // The request's window origin, when present, is echoed as the allowed origin on both found
        // and missing responses.
        if (!request.window_origin.empty())
            response.headers.emplace_back("Access-Control-Allow-Origin", request.window_origin);
        response.body = std::move(*bytes);
        return response;
    }

    host::LocalResponse missing;
    // Status 500 comes only when every candidate, the root index.html included, is missing.
    missing.status = 500;
    missing.headers.emplace_back("Content-Type", "text/plain");
    if (!request.window_origin.empty())
        missing.headers.emplace_back("Access-Control-Allow-Origin", request.window_origin);
    const std::string text = "asset not found: " + path;
    missing.body.assign(text.begin(), text.end());
    return missing;
}

}  // namespace vornak::context
