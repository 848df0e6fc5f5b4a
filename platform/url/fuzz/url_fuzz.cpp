// libFuzzer target: parses arbitrary bytes on their own and against fixed bases, and requires
// that whatever parses comes back unchanged from its own serialisation; the form codec must
// give back the pairs it parsed after serialising them.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string_view>

#include "vornak/url/url.hpp"

namespace url = vornak::url;

namespace {

void check_round_trip(const vornak::Result<url::Url>& r, std::string_view input) {
    if (!r.ok()) return;
    const std::string& href = r->as_str();
    auto again = url::parse(href);
    if (!again.ok() || again->as_str() != href) {
        std::fprintf(stderr, "not idempotent:\n  input %.*s\n  first %s\n  again %s\n", static_cast<int>(input.size()),
                     input.data(), href.c_str(), again.ok() ? again->as_str().c_str() : again.error().c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const url::Url kWebBase = *url::parse("http://u:p@example.com:81/a/b?q#f");
    static const url::Url kFileBase = *url::parse("file:///C:/a/b");
    static const url::Url kOtherBase = *url::parse("foo://h/a/b");
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_round_trip(url::parse(input), input);
    check_round_trip(url::parse(input, kWebBase), input);
    check_round_trip(url::parse(input, kFileBase), input);
    check_round_trip(url::parse(input, kOtherBase), input);

    const url::QueryPairs pairs = url::parse_form_urlencoded(input);
    if (url::parse_form_urlencoded(url::serialize_form_urlencoded(pairs)) != pairs) {
        std::fprintf(stderr, "form pairs do not survive serialisation\n");
        std::abort();
    }
    return 0;
}
