// The embedded asset table and the answers of the local origin.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "vornak/context/assets.hpp"
#include "vornak/context/context.hpp"

namespace vornak::context {
namespace {

// Reads a file under the source tree as raw bytes. A missing file is reported and yields an empty
// vector.
std::vector<uint8_t> read_source(const std::string& relative) {
    std::ifstream in(std::string(VORNAK_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in.good()) << relative;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> bytes_of(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

// Reads four bytes big-endian starting at at; for example 00 00 07 80 gives 0x780 = 1920.
uint32_t be32(std::span<const uint8_t> b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// One provider is shared by the tests that only read through it. Tests that need an empty decoding
// cache build their own.
const EmbeddedAssetProvider& provider() {
    static const EmbeddedAssetProvider p(embedded_asset_table());
    return p;
}

// The table lists seven keys in a fixed order. The logo is stored once: index 1 and index 4 share
// the same bytes.
TEST(EmbeddedAssets, TableKeysInOrderAndSharedLogoStream) {
    std::vector<std::string> keys;
    for (const auto& a : EMBEDDED_ASSETS()) keys.emplace_back(a.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"/favicon.png", "/logo-vornak-full.png", "/setup_wizard.html",
                                              "/index.html", "/wiz_brand_full.png", "/wiz_beacon_glow.png",
                                              "/offline_splash.html"}));
    const auto table = EMBEDDED_ASSETS();
    // Stored once: both keys point at the same bytes.
    EXPECT_EQ(table[1].stream.data(), table[4].stream.data());
    EXPECT_EQ(table[1].stream.size(), table[4].stream.size());

    const EmbeddedAssets value = embedded_asset_table();
    EXPECT_EQ(value.table.size(), 7u);
    // No CSP hashes exist, either global or per page, so csp_hashes is empty for every key.
    EXPECT_TRUE(value.global_csp_hashes.empty());
    EXPECT_TRUE(value.page_csp_hashes.empty());

    // iter hands out the stored streams themselves, in table order; the pointer comparison below
    // proves that no copy is made.
    const auto pairs = provider().iter();
    ASSERT_EQ(pairs.size(), 7u);
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i].first, table[i].key);
        EXPECT_EQ(pairs[i].second.data(), table[i].stream.data());
    }
    for (const auto& key : keys) EXPECT_TRUE(provider().csp_hashes(key).empty()) << key;
}

// Each PNG is 8-bit RGBA with the listed size. Its chunks are IHDR, IDAT and IEND, and nothing
// else.
TEST(EmbeddedAssets, ImagesHaveTheirDimensionsAndFormatAndNothingElse) {
    struct Case {
        const char* key;
        uint32_t width, height;
    };
    for (const Case& c : std::initializer_list<Case>{{"/favicon.png", 64, 64},
                                                     {"/logo-vornak-full.png", 1920, 819},
                                                     {"/wiz_brand_full.png", 1920, 819},
                                                     {"/wiz_beacon_glow.png", 1254, 1254}}) {
        const auto png = provider().get(c.key);
        ASSERT_TRUE(png.has_value()) << c.key;
        // More than 33 bytes means the signature (8) and the whole IHDR chunk (4 + 4 + 13 + 4) are
        // present, so the reads at offsets 16 to 25 stay in range.
        ASSERT_GT(png->size(), 33u);
        constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        EXPECT_TRUE(std::equal(std::begin(kSignature), std::end(kSignature), png->begin())) << c.key;
        // Width sits at offset 16: 8 signature bytes, then the chunk's 4-byte length and 4-byte
        // type.
        EXPECT_EQ(be32(*png, 16), c.width) << c.key;
        EXPECT_EQ(be32(*png, 20), c.height) << c.key;
        EXPECT_EQ((*png)[24], 8) << c.key;  // bit depth
        EXPECT_EQ((*png)[25], 6) << c.key;  // colour type RGBA
        // Every byte of these images goes into pages (the curtain script carries two of them):
        // they hold their picture and nothing else, no text or other ancillary chunk.
        std::vector<std::string> kinds;
        // Each chunk is a 4-byte length, a 4-byte type, its data and a 4-byte CRC, so the next
        // chunk starts at at + 12 + length. The walk stops once fewer than 12 bytes remain.
        for (size_t at = 8; at + 12 <= png->size(); at += 12 + be32(*png, at)) {
            const std::string kind(png->begin() + std::ptrdiff_t(at + 4), png->begin() + std::ptrdiff_t(at + 8));
            // Runs of the same type collapse into one, so several IDAT chunks in a row appear as
            // one "IDAT".
            if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
        }
        EXPECT_EQ(kinds, (std::vector<std::string>{"IHDR", "IDAT", "IEND"})) << c.key;
    }
}

// The plain PNG byte arrays equal what the provider decodes, including under the wizard's second
// name for the logo.
TEST(EmbeddedAssets, UncompressedImagesAreTheAssetsBytes) {
    EXPECT_EQ(bytes_of(FAVICON_PNG()), *provider().get("/favicon.png"));
    EXPECT_EQ(bytes_of(LOGO_PNG()), *provider().get("/logo-vornak-full.png"));
    EXPECT_EQ(bytes_of(LOGO_PNG()), *provider().get("/wiz_brand_full.png"));
}

TEST(EmbeddedAssets, EveryAssetIsItsSourceFile) {
    struct Case {
        const char* key;
        const char* file;
    };
    for (const Case& c : std::initializer_list<Case>{{"/favicon.png", "assets_splash/favicon.png"},
                                                     {"/logo-vornak-full.png", "assets_splash/logo-vornak-full.png"},
                                                     {"/setup_wizard.html", "assets_splash/setup_wizard.html"},
                                                     {"/index.html", "assets_splash/index.html"},
                                                     {"/wiz_brand_full.png", "assets_splash/logo-vornak-full.png"},
                                                     {"/wiz_beacon_glow.png", "assets_splash/wiz_beacon_glow.png"},
                                                     {"/offline_splash.html", "assets_splash/offline_splash.html"}}) {
        const auto bytes = provider().get(c.key);
        ASSERT_TRUE(bytes.has_value()) << c.key;
        EXPECT_TRUE(*bytes == read_source(c.file)) << c.key << " differs from " << c.file;
    }
    // Keys are looked up exactly: a key without the leading slash, in a different case or with a
    // trailing slash misses. Those variants are only handled by request resolution further down.
    for (const char* key : {"", "/", "favicon.png", "/FAVICON.PNG", "/favicon.png/", "/missing"}) {
        EXPECT_FALSE(provider().get(key).has_value()) << key;
    }
}

TEST(EmbeddedAssets, DamagedStreamsCountAsMissing) {
    const auto good = EMBEDDED_ASSETS()[3].stream;  // /index.html
    // The damaged forms tested are the first half of a valid stream, the whole stream plus one
    // extra byte, 64 bytes of one repeated value, and an empty stream.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
    std::vector<uint8_t> trailing(good.begin(), good.end());
    trailing.push_back(0);
    std::vector<uint8_t> garbage(64, 0xA5);
    std::vector<uint8_t> empty;

    EmbeddedAssets assets;
    assets.table = {{"/truncated.html", truncated}, {"/trailing.html", trailing}, {"/garbage.html", garbage},
                    {"/empty.html", empty},         {"/index.html", good}};
    const EmbeddedAssetProvider p(std::move(assets));
    for (int ask = 0; ask < 2; ++ask) {  // a damaged stream stays missing once its failure is kept
        for (const char* key : {"/truncated.html", "/trailing.html", "/garbage.html", "/empty.html"}) {
            EXPECT_FALSE(p.get(key).has_value()) << key;
            EXPECT_FALSE(p.decoded(key).has_value()) << key;
        }
    }
    EXPECT_TRUE(p.get("/index.html").has_value());

    // The lookup moves on to the boot page.
    const auto r = resolve_local_request(p, "default-src 'self'", {"http://vornak.localhost/truncated.html", ""});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, read_source("assets_splash/index.html"));
}

// decoded returns a view into bytes kept once for each stored stream. Because two keys share the
// logo stream, they also share one decoded buffer, while another stream gets a buffer of its own.
TEST(EmbeddedAssets, DecodedBytesAreKeptOncePerStoredStream) {
    const EmbeddedAssetProvider p(embedded_asset_table());
    const auto logo = p.decoded("/logo-vornak-full.png");
    ASSERT_TRUE(logo.has_value());
    EXPECT_EQ(bytes_of(*logo), read_source("assets_splash/logo-vornak-full.png"));
    // Asked again, and under the wizard's name for the same stream: the same kept bytes.
    EXPECT_EQ(p.decoded("/logo-vornak-full.png")->data(), logo->data());
    EXPECT_EQ(p.decoded("/wiz_brand_full.png")->data(), logo->data());
    EXPECT_NE(p.decoded("/favicon.png")->data(), logo->data());
    EXPECT_FALSE(p.decoded("/missing.png").has_value());

    // get hands out a buffer of the caller's own: changing it leaves the next answer intact.
    auto first = p.get("/favicon.png");
    ASSERT_TRUE(first.has_value());
    // get returns its own copy, never the kept buffer, which is why changing the copy below leaves
    // later answers alone.
    EXPECT_NE(first->data(), p.decoded("/favicon.png")->data());
    (*first)[0] ^= 0xFF;
    first->push_back(0);
    EXPECT_EQ(*p.get("/favicon.png"), read_source("assets_splash/favicon.png"));
    // The kept decoded bytes keep their length after the copy grew by one byte.
    EXPECT_EQ(p.decoded("/favicon.png")->size(), read_source("assets_splash/favicon.png").size());
}

TEST(EmbeddedAssets, ConcurrentFirstRequestsAllGetTheBytes) {
    // Fresh providers, so that every round's requests race for the first decompression.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> expected;
    for (const auto& [key, file] : std::initializer_list<std::pair<const char*, const char*>>{
             {"/favicon.png", "assets_splash/favicon.png"},
             {"/logo-vornak-full.png", "assets_splash/logo-vornak-full.png"},
             {"/wiz_brand_full.png", "assets_splash/logo-vornak-full.png"},
             {"/wiz_beacon_glow.png", "assets_splash/wiz_beacon_glow.png"},
             {"/index.html", "assets_splash/index.html"}}) {
        expected.emplace_back(key, read_source(file));
    }
    for (int round = 0; round < 4; ++round) {
        const EmbeddedAssetProvider p(embedded_asset_table());
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (size_t i = 0; i < expected.size(); ++i) {
                    // Each thread starts at a different offset, so the threads first ask for
                    // different keys. With five keys, thread 7 starts at 7 % 5 = 2,
                    // "/wiz_brand_full.png".
                    const auto& [key, bytes] = expected[(i + size_t(t)) % expected.size()];
                    const auto got = p.get(key);
                    // The failure count is atomic because all eight threads may add to it at the
                    // same time.
                    if (!got || *got != bytes) ++wrong;
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(wrong.load(), 0) << "round " << round;
    }
}

TEST(EmbeddedAssets, DecompressionFillsTheReservedBufferFirst) {
    // A stream that expands far beyond its stored length still decodes completely.
    const auto logo = brotli_decompress(EMBEDDED_ASSETS()[1].stream);
    ASSERT_TRUE(logo.has_value());
    EXPECT_EQ(logo->size(), LOGO_PNG().size());
    const auto page = brotli_decompress(EMBEDDED_ASSETS()[6].stream);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, read_source("assets_splash/offline_splash.html"));
}

// ---------------------------------------------------------------- local origin

std::string header(const host::LocalResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers) {
        if (k == name) return v;
    }
    return "<none>";
}

struct RequestCase {
    // The address requested from the local origin.
    const char* url;
    const char* file;  // the source file expected as the body
    // The expected Content-Type header.
    const char* type;
    // Whether the Content-Security-Policy header is expected; it is expected for HTML only.
    bool policy;
};

// Names each parameter case by its URL in the test output.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.url; }

class LocalOrigin : public ::testing::TestWithParam<RequestCase> {};

TEST_P(LocalOrigin, Answers) {
    const RequestCase& c = GetParam();
    // The second field is the asking origin, which the answer returns as
    // Access-Control-Allow-Origin.
    const auto r = resolve_local_request(provider(), CONTENT_SECURITY_POLICY, {c.url, "http://vornak.localhost"});
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == read_source(c.file)) << c.url << " should give " << c.file;
    EXPECT_EQ(header(r, "Content-Type"), c.type);
    EXPECT_EQ(header(r, "Content-Security-Policy"), c.policy ? std::string(CONTENT_SECURITY_POLICY) : "<none>");
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "http://vornak.localhost");
}

// Every path that does not reach an asset gets the boot page with the policy header. This includes
// missing files, extra slashes, "..", a query or fragment, percent escapes and bytes that are not
// UTF-8. "/setup_wizard" without an extension and a trailing slash after "favicon.png" still reach
// their assets, and a backslash after the host acts as '/'.
constexpr const char* kBoot = "assets_splash/index.html";
INSTANTIATE_TEST_SUITE_P(
    Requests, LocalOrigin,
    ::testing::Values(RequestCase{"http://vornak.localhost/", kBoot, "text/html", true},
                      RequestCase{"http://vornak.localhost", kBoot, "text/html", true},
                      RequestCase{"http://vornak.localhost/index.html", kBoot, "text/html", true},
                      RequestCase{"http://vornak.localhost/index", kBoot, "text/html", true},
                      RequestCase{"http://vornak.localhost/index.html/", kBoot, "text/html", true},
                      RequestCase{"http://vornak.localhost/chart", kBoot, "text/html", true},
                      RequestCase{"http://vornak.localhost/a/b/c.png", kBoot, "text/html", true},
                      RequestCase{"http://vornak.localhost/index.html?mode=offline", kBoot, "text/html", true},
                      RequestCase{"http://vornak.localhost/index.html#x", kBoot, "text/html", true},
                      RequestCase{"http://vornak.localhost/index%2Ehtml", kBoot, "text/html", true},
                      RequestCase{"http://vornak.localhost/index%2ehtml", kBoot, "text/html", true},
                      RequestCase{"http://vornak.localhost/%69ndex.html", kBoot, "text/html", true},
                      RequestCase{"http://vornak.localhost//index.html", kBoot, "text/html", true},
                      RequestCase{"http://vornak.localhost/../index.html", kBoot, "text/html", true},
                      RequestCase{"http://vornak.localhost/%FF%FE", kBoot, "text/html", true},
                      RequestCase{"http://vornak.localhost/setup_wizard", "assets_splash/setup_wizard.html",
                                  "text/html", true},
                      RequestCase{"http://vornak.localhost/offline_splash.html", "assets_splash/offline_splash.html",
                                  "text/html", true},
                      RequestCase{"http://vornak.localhost/favicon.png", "assets_splash/favicon.png", "image/png", false},
                      RequestCase{"http://vornak.localhost/favicon.png/", "assets_splash/favicon.png", "image/png",
                                  false},
                      RequestCase{"http://vornak.localhost/wiz_brand_full.png?v=2",
                                  "assets_splash/logo-vornak-full.png", "image/png", false},
                      RequestCase{"http://vornak.localhost/logo-vornak-full.png", "assets_splash/logo-vornak-full.png",
                                  "image/png", false},
                      RequestCase{"http://vornak.localhost/wiz_beacon_glow.png", "assets_splash/wiz_beacon_glow.png",
                                  "image/png", false},
                      RequestCase{"http://vornak.localhost\\favicon.png", "assets_splash/favicon.png", "image/png",
                                  false}));

TEST(LocalOrigin, WizardBrandAndLogoAreIdentical) {
    const auto a = resolve_local_request(provider(), CONTENT_SECURITY_POLICY, {"http://vornak.localhost/logo-vornak-full.png", ""});
    const auto b = resolve_local_request(provider(), CONTENT_SECURITY_POLICY, {"http://vornak.localhost/wiz_brand_full.png", ""});
    EXPECT_EQ(a.body, b.body);
    EXPECT_EQ(a.body, bytes_of(LOGO_PNG()));
    EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), "<none>");  // no asking origin given
}

// With no assets there is no boot page to fall back on, so the answer is 500. The message names
// the decoded path without its leading slash: "/x%20y" gives "x y".
TEST(LocalOrigin, NothingFoundIsAServerError) {
    EmbeddedAssets none;
    const EmbeddedAssetProvider empty(std::move(none));
    const auto r = resolve_local_request(empty, "default-src 'self'", {"http://vornak.localhost/x%20y", "null"});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(header(r, "Content-Type"), "text/plain");
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "asset not found: x y");
}

// The request path has its percent escapes decoded and its query and fragment dropped. The root
// becomes "", and only one trailing slash is removed: "/a//" gives "/a/". An encoded slash is
// decoded after that removal, so "/a%2F" keeps its '/'. A lone %C3 becomes a replacement sequence,
// while malformed escapes stay as written.
TEST(LocalOrigin, RequestPaths) {
    struct Case {
        const char* url;
        const char* path;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"http://vornak.localhost/", ""},
             {"http://vornak.localhost", ""},
             {"http://vornak.localhost/a/", "/a"},
             {"http://vornak.localhost/a//", "/a/"},
             {"http://vornak.localhost/a%2F", "/a/"},
             {"http://vornak.localhost/a%20b?c=%20#d", "/a b"},
             {"http://vornak.localhost/%E1%BB%87", "/\xE1\xBB\x87"},
             {"http://vornak.localhost/%C3", "/\xEF\xBF\xBD"},
             {"http://vornak.localhost/%zz%4", "/%zz%4"},
             {"vornak://localhost/x.html", "/x.html"},
             {"/relative/x?y", "/relative/x"},
         }) {
        EXPECT_EQ(local_request_path(c.url), c.path) << c.url;
    }
}

// The key gets a leading '/'. Backslashes become '/', empty and "." segments are dropped, and ".."
// is kept as written.
TEST(LocalOrigin, AssetKeys) {
    struct Case {
        const char* path;
        const char* key;
    };
    for (const Case& c : std::initializer_list<Case>{{"index.html", "/index.html"},
                                                     {"a/b", "/a/b"},
                                                     {"a\\b", "/a/b"},
                                                     {"a//b/", "/a/b"},
                                                     {"./a", "/a"},
                                                     {"../a", "/../a"},
                                                     {"a/../b", "/a/../b"},
                                                     {"/x", "/x"}}) {
        EXPECT_EQ(asset_key_for_path(c.path), c.key) << c.path;
    }
}

// The bytes are checked first: a PNG signature wins over ".html". HTML is recognised after white
// space, a byte order mark or a comment, but "<htmlx>" is not a tag. When sniffing finds nothing,
// the extension decides, without regard to case (".JS"). An empty body also falls back to its
// extension, and an unknown extension gives application/octet-stream.
TEST(LocalOrigin, ContentTypeByBytesThenExtension) {
    auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    struct Case {
        std::string body;
        const char* path;
        const char* type;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"\x89PNG\r\n\x1a\n....", "page.html", "image/png"},
             {"<!DOCTYPE html><html>", "picture.png", "text/html"},
             {"  \n<html lang=vi>", "x", "text/html"},
             {"\xEF\xBB\xBF<!doctype html>", "x", "text/html"},
             {"<!-- c --><p>", "x", "text/html"},
             {"<htmlx>", "x", "application/octet-stream"},
             {"body { }", "style.css", "text/css"},
             {"let a = 1;", "app.JS", "text/javascript"},
             {"{}", "data.json", "application/json"},
             {"<svg xmlns='http://www.w3.org/2000/svg'/>", "i.svg", "image/svg+xml"},
             {"hello", "readme", "application/octet-stream"},
             {"", "empty.html", "text/html"},
             {"GIF89a...", "x.bin", "image/gif"},
         }) {
        EXPECT_EQ(content_type_for(bytes(c.body), c.path), c.type) << c.path;
    }
}

// The policy is rebuilt directive by directive. White space runs collapse to one space, directives
// are trimmed, empty directives are dropped, and the rest are joined with "; ", so the real policy
// comes back unchanged.
TEST(LocalOrigin, PolicyHeaderIsRebuiltFromThePolicy) {
    EXPECT_EQ(csp_header_value(CONTENT_SECURITY_POLICY), CONTENT_SECURITY_POLICY);
    struct Case {
        const char* policy;
        const char* header;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"default-src 'self'", "default-src 'self'"},
             {"  default-src   'self'  a  ;img-src b;", "default-src 'self' a; img-src b"},
             {"a;;b", "a; b"},
             {"object-src\t'none'", "object-src 'none'"},
             {"", ""},
         }) {
        EXPECT_EQ(csp_header_value(c.policy), c.header) << c.policy;
    }
}

}  // namespace
}  // namespace vornak::context
