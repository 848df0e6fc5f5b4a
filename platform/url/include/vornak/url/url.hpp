#pragma once
// WHATWG URL Standard: the basic URL parser, serialisation, application/x-www-form-urlencoded.
// The error texts are the ones the product passes on to pages unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vornak/base/result.hpp"

namespace vornak::url {

// Error texts of the parser.
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kIdnaError = "invalid international domain name";
inline constexpr std::string_view kInvalidPort = "invalid port number";
inline constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
inline constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
inline constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
inline constexpr std::string_view kRelativeWithCannotBeABaseBase = "relative URL with a cannot-be-a-base base";
inline constexpr std::string_view kSetHostOnCannotBeABase = "a cannot-be-a-base URL doesn\u2019t have a host to set";
inline constexpr std::string_view kOverflow = "URLs more than 4 GB are not supported";

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// A parsed URL. It holds its serialisation and the offsets of the components inside it, so
// every accessor is a view into one string and copying a Url copies one allocation.
class Url {
public:
    // Serialisation (href).
    const std::string& as_str() const { return serialization_; }
    std::string_view scheme() const;            // ASCII lower-case, without ":"
    std::string_view username() const;          // percent-encoded; empty when there is none
    // Percent-encoded; none when the URL has no password (an empty password is not kept by the
    // serialisation, so it reads as none as well).
    std::optional<std::string_view> password() const;
    // Serialised host: domain (lower-case, punycode), dotted IPv4, "[...]" IPv6, or opaque text.
    // None when the URL has no host; an empty host (file:///x) is Some("").
    std::optional<std::string_view> host_str() const;
    std::optional<uint16_t> port() const;       // none when absent or the scheme's default
    std::string_view path() const;              // serialised path, "/" for special URLs without one
    bool cannot_be_a_base() const;              // opaque path
    std::optional<std::string_view> query() const;     // without "?"
    std::optional<std::string_view> fragment() const;  // without "#"
    bool is_special() const;
    // Query decoded as application/x-www-form-urlencoded (empty when there is no query).
    QueryPairs query_pairs() const;

    friend bool operator==(const Url& a, const Url& b) { return a.serialization_ == b.serialization_; }

private:
    friend class Parser;
    std::string serialization_;
    uint32_t scheme_end_ = 0;      // index of ':'
    uint32_t username_end_ = 0;    // end of the username (start of ":password" when there is one)
    uint32_t host_start_ = 0;      // after "//" and the user information with its "@"
    uint32_t host_end_ = 0;
    std::optional<uint16_t> port_;
    uint32_t path_start_ = 0;      // after any "/." that keeps a "//" path from reading as a host
    std::optional<uint32_t> query_start_;     // index of '?'
    std::optional<uint32_t> fragment_start_;  // index of '#'
    bool has_host_ = false;
    bool opaque_path_ = false;
    bool special_ = false;
};

// Parses an absolute URL, or a relative one against base.
Result<Url> parse(std::string_view input);
Result<Url> parse(std::string_view input, const Url& base);

// application/x-www-form-urlencoded parsing: split at "&", skip empty pieces, first "=",
// "+" as a space, percent-decoding, invalid UTF-8 replaced by U+FFFD.
QueryPairs parse_form_urlencoded(std::string_view input);
// The URL Standard's form serializer (urlencoded serializer): "name=value" joined with "&",
// a space as "+", every byte but ASCII alphanumerics and "*-._" percent-encoded (upper-case hex).
std::string serialize_form_urlencoded(const QueryPairs& pairs);

// Percent-decodes bytes (no "+" handling); the result may not be valid UTF-8.
std::string percent_decode(std::string_view input);

// The URL Standard's "domain to ASCII" (UTS #46 processing, non-transitional, without the strict
// checks), followed by its checks for an empty result and forbidden domain code points. Takes
// UTF-8 text; gives the ASCII domain or one of the error texts above.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace vornak::url
