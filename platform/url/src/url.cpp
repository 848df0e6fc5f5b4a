// The basic URL parser and serialiser. The parser writes the serialisation as it goes, one
// component after the other, instead of building a list of path segments and strings for every
// component first: a typical absolute URL costs one allocation.
#include "vornak/url/url.hpp"

#include <limits>
#include <string>

#include "internal.hpp"
#include "vornak/base/text.hpp"

namespace vornak::url {

using namespace detail;

namespace {

// Value of c once p has run past the input; bytes are read as 0 to 255, so it never matches one.
constexpr int kEof = -1;

// Default port of a special scheme, 0 for file (special without a port), -1 for other schemes.
int special_scheme_port(std::string_view scheme) {
    // Switching on the length first leaves each name at most two comparisons: "ws" gives 80,
    // "file" gives 0, "foo" gives -1.
    switch (scheme.size()) {
        case 2: return scheme == "ws" ? 80 : -1;
        case 3:
            if (scheme == "wss") return 443;
            if (scheme == "ftp") return 21;
            return -1;
        case 4:
            if (scheme == "http") return 80;
            if (scheme == "file") return 0;
            return -1;
        case 5: return scheme == "https" ? 443 : -1;
        default: return -1;
    }
}

// Covers 0x00 to 0x20, so the space is included.
bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

// True for "c|" alone or for "C:/x"; "C:x" is false because the third byte must end the segment.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// "/X:" alone or followed by more segments.
bool path_starts_with_normalized_drive(std::string_view path) {
    return path.size() >= 3 && path[0] == '/' && is_ascii_alpha(static_cast<unsigned char>(path[1])) &&
           path[2] == ':' && (path.size() == 3 || path[3] == '/');
}

bool is_encoded_dot(std::string_view s) {  // "%2e" in any case
    return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}

bool is_single_dot_segment(std::string_view s) { return s == "." || is_encoded_dot(s); }

// Accepts "..", ".%2e", "%2e." and "%2e%2e", with either case of the e.
bool is_double_dot_segment(std::string_view s) {
    switch (s.size()) {
        case 2: return s == "..";
        case 4: return (s[0] == '.' && is_encoded_dot(s.substr(1))) || (s[3] == '.' && is_encoded_dot(s.substr(0, 3)));
        case 6: return is_encoded_dot(s.substr(0, 3)) && is_encoded_dot(s.substr(3));
        default: return false;
    }
}

// Leading and trailing C0 controls and spaces are stripped; tabs and newlines anywhere are
// dropped; bytes that are not UTF-8 read as U+FFFD, as they would after decoding the input.
std::string_view prepare_input(std::string_view raw, std::string& storage) {
    // Returns a view into raw when nothing needs to change, and otherwise a view into storage, so
    // storage must outlive the returned view.
    size_t b = 0, e = raw.size();
    while (b < e && is_c0_control_or_space(static_cast<unsigned char>(raw[b]))) ++b;
    while (e > b && is_c0_control_or_space(static_cast<unsigned char>(raw[e - 1]))) --e;
    std::string_view in = raw.substr(b, e - b);
    bool tab_or_newline = false, non_ascii = false;
    for (char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20) tab_or_newline |= (c == '\t' || c == '\n' || c == '\r');
        else if (c >= 0x80) non_ascii = true;
    }
    // Validation runs only when a byte at or above 0x80 was seen.
    const bool invalid = non_ascii && !text::is_valid_utf8(in);
    if (!tab_or_newline && !invalid) return in;
    if (tab_or_newline) {
        std::string stripped;
        stripped.reserve(in.size());
        for (char c : in) {
            if (c != '\t' && c != '\n' && c != '\r') stripped.push_back(c);
        }
        // Tabs and newlines are removed before the lossy conversion, so the conversion sees the
        // same bytes the parser will.
        storage = invalid ? text::utf8_lossy(stripped) : std::move(stripped);
    } else {
        storage = text::utf8_lossy(in);
    }
    return storage;
}

}  // namespace

// Builds the serialisation in out_ in one pass over in_ and records the component boundaries as
// offsets into it; run turns these into a Url.
class Parser {
public:
    static Result<Url> parse(std::string_view raw, const Url* base);

private:
    enum class State {
        SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
        RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port,
        File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
    };
    // Marks an offset that has not been written yet.
    static constexpr size_t kUnset = std::numeric_limits<size_t>::max();

    Parser(std::string_view in, const Url* base) : in_(in), base_(base) {}
    Result<Url> run();

    // Reads the scheme from out_ up to scheme_end_, so scheme_end_ must be set before the call.
    // Port -1 means not special, 0 means file.
    void set_scheme_flags() {
        const int port = special_scheme_port(std::string_view(out_).substr(0, scheme_end_));
        special_ = port >= 0;
        default_port_ = port;
        file_ = port == 0;
    }
    // The user information, host and port of the base (relative references share them).
    void copy_base_authority() {
        // A base without a host adds nothing, and has_host_ stays false.
        if (!base_->has_host_) return;
        const size_t from = base_->scheme_end_ + 1;
        const size_t delta = out_.size() - from;
        out_.append(base_->serialization_, from, base_->path_start_ - from);
        has_host_ = true;
        username_end_ = base_->username_end_ + delta;
        host_start_ = base_->host_start_ + delta;
        host_end_ = base_->host_end_ + delta;
        port_ = base_->port_;
    }
    // Username end, host start and host end all fall at the end of "//", which makes an empty
    // host.
    void write_empty_host() {
        out_ += "//";
        has_host_ = true;
        username_end_ = host_start_ = host_end_ = out_.size();
    }
    // Copies the '?' together with the query, up to the base's fragment or its end.
    void copy_base_query() {
        if (!base_->query_start_) return;
        const size_t end = base_->fragment_start_.value_or(base_->serialization_.size());
        query_start_ = out_.size();
        out_.append(base_->serialization_, *base_->query_start_, end - *base_->query_start_);
    }
    void begin_query() {
        query_start_ = out_.size();
        out_ += '?';
    }
    void begin_fragment() {
        fragment_start_ = out_.size();
        out_ += '#';
    }
    // Cuts the last segment at its '/', so "/a/b" becomes "/a" and "/a" becomes empty. A file path
    // that is exactly a drive such as "/C:" is kept.
    void shorten_path() {
        const std::string_view path = std::string_view(out_).substr(path_start_);
        if (file_ && path.size() == 3 && path_starts_with_normalized_drive(path)) return;
        const size_t slash = path.rfind('/');
        if (slash != std::string_view::npos) out_.resize(path_start_ + slash);
    }
    // A backslash ends a component only in a special scheme.
    bool is_terminator(int c) const {
        return c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
    }

    std::string_view in_;
    const Url* base_;
    std::string out_;
    size_t scheme_end_ = 0;
    // Offsets into out_, kUnset until their component is written.
    size_t username_end_ = kUnset, host_start_ = kUnset, host_end_ = kUnset;
    size_t path_start_ = kUnset;
    size_t query_start_ = kUnset, fragment_start_ = kUnset;
    std::optional<uint16_t> port_;
    int default_port_ = -1;
    bool has_host_ = false, opaque_path_ = false, special_ = false, file_ = false;
};

// Input longer than 32 bits is refused, because Url keeps 32-bit offsets. storage holds any
// rewritten input for as long as run reads it.
Result<Url> Parser::parse(std::string_view raw, const Url* base) {
    if (raw.size() > std::numeric_limits<uint32_t>::max()) return make_error(std::string(kOverflow));
    std::string storage;
    Parser parser(prepare_input(raw, storage), base);
    return parser.run();
}

Result<Url> Parser::run() {
    const auto fail = [](std::string_view text) { return Result<Url>(make_error(std::string(text))); };
    const ptrdiff_t n = static_cast<ptrdiff_t>(in_.size());
    // Room for the input, the base's parts a relative reference takes over, and a few escapes.
    out_.reserve(in_.size() + (base_ ? base_->serialization_.size() : 0) + 16);
    State state = State::SchemeStart;
    ptrdiff_t p = 0;
    ptrdiff_t buf_start = 0;   // start of the authority, host, port or file-host text in the input
    ptrdiff_t last_at = -1;    // last "@" of the authority
    bool inside_brackets = false;
    uint32_t port_value = 0;
    bool port_digits = false;
    bool segment_open = false;  // the path's last segment is still being written
    size_t segment_start = 0;

    // Looks at the next byte without consuming it.
    const auto next_is = [&](char ch) { return p + 1 < n && in_[p + 1] == ch; };
    const auto ensure_path_start = [&] {
        if (path_start_ == kUnset) path_start_ = out_.size();
    };

    // Each pass handles the byte at p. A state that wants its byte seen again by the next state
    // steps p back, because ++p follows. A state that copies a whole run moves p to the run's last
    // byte.
    for (;;) {
        const int c = p < n ? static_cast<unsigned char>(in_[p]) : kEof;
        switch (state) {
            case State::SchemeStart:
                if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
                    out_ += ascii_lower_char(static_cast<char>(c));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    // The first byte is read again as the start of a relative reference.
                    --p;
                }
                break;

            case State::Scheme:
                if (c != kEof && (is_ascii_alpha(static_cast<unsigned char>(c)) || is_ascii_digit(static_cast<unsigned char>(c)) ||
                                  c == '+' || c == '-' || c == '.')) {
                    out_ += ascii_lower_char(static_cast<char>(c));
                } else if (c == ':') {
                    scheme_end_ = out_.size();
                    out_ += ':';
                    set_scheme_flags();
                    if (file_) {
                        state = State::File;
                    } else if (special_ && base_ && base_->scheme() == std::string_view(out_).substr(0, scheme_end_)) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (special_) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (next_is('/')) {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        // A non-special scheme not followed by "/" gives an opaque path, as in
                        // "mailto:x".
                        opaque_path_ = true;
                        path_start_ = out_.size();
                        state = State::OpaquePath;
                    }
                } else {
                    // Not a scheme after all: the written text is dropped and parsing restarts at
                    // the first byte, since -1 becomes 0 after ++p.
                    out_.clear();
                    state = State::NoScheme;
                    p = -1;
                }
                break;

            case State::NoScheme:
                if (!base_) return fail(kRelativeWithoutBase);
                if (base_->opaque_path_) {
                    // A base with an opaque path accepts only a reference that is a fragment.
                    if (c != '#') return fail(kRelativeWithCannotBeABaseBase);
                    // Same scheme, path and query as the base, and a new fragment.
                    out_.assign(base_->serialization_, 0, base_->fragment_start_.value_or(base_->serialization_.size()));
                    scheme_end_ = base_->scheme_end_;
                    set_scheme_flags();
                    opaque_path_ = true;
                    path_start_ = base_->path_start_;
                    if (base_->query_start_) query_start_ = *base_->query_start_;
                    begin_fragment();
                    state = State::Fragment;
                    break;
                }
                // A relative reference keeps the base's scheme; the rest is written by later
                // states.
                out_.assign(base_->scheme());
                scheme_end_ = out_.size();
                out_ += ':';
                set_scheme_flags();
                state = file_ ? State::File : State::Relative;
                --p;
                break;

            case State::SpecialRelativeOrAuthority:
                // "//" leads to an authority, anything else is a path relative to the base.
                if (c == '/' && next_is('/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::Relative;
                    --p;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                    buf_start = p + 1;
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::Relative:
                if (c == '/' || (special_ && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    // No leading slash: the base's authority and path are copied, then the query,
                    // fragment or a relative path decides how much of the base stays.
                    copy_base_authority();
                    path_start_ = out_.size();
                    out_.append(base_->path());
                    if (c == '?') {
                        begin_query();
                        state = State::Query;
                    } else if (c == '#') {
                        copy_base_query();
                        begin_fragment();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        // A relative path replaces the base path's last segment: "c" against
                        // "/a/b" gives "/a/c".
                        shorten_path();
                        state = State::Path;
                        --p;
                    } else {
                        copy_base_query();
                    }
                }
                break;

            case State::RelativeSlash:
                // In a special scheme a backslash counts as a slash.
                if (special_ && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                    buf_start = p + 1;
                } else {
                    copy_base_authority();
                    path_start_ = out_.size();
                    state = State::Path;
                    --p;
                }
                break;

            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                // Consumes "//" when present; otherwise the byte is read again, and the slashes
                // are skipped either way.
                if (c == '/' && next_is('/')) ++p;
                else --p;
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                // Any number of slashes and backslashes is skipped before the authority.
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    buf_start = p;
                    --p;
                }
                break;

            case State::Authority:
                // Only the last '@' counts, so in "a@b@c" the user information is "a@b". On a
                // terminator the authority is written and p is rewound to buf_start so that Host
                // scans it again.
                if (c == '@') {
                    last_at = p;
                } else if (is_terminator(c)) {
                    out_ += "//";
                    has_host_ = true;
                    const size_t user_start = out_.size();
                    if (last_at >= 0) {
                        // An '@' right before the terminator leaves nothing for the host.
                        if (p == last_at + 1) return fail(kEmptyHost);
                        const std::string_view info = in_.substr(buf_start, last_at - buf_start);
                        const size_t colon = info.find(':');
                        append_encoded(out_, info.substr(0, colon), kUserinfoSet);
                        username_end_ = out_.size();
                        // The password and its ':' are written only when the password is
                        // non-empty.
                        if (colon != std::string_view::npos && colon + 1 < info.size()) {
                            out_ += ':';
                            append_encoded(out_, info.substr(colon + 1), kUserinfoSet);
                        }
                        if (out_.size() > user_start) out_ += '@';
                        buf_start = last_at + 1;
                    } else {
                        username_end_ = user_start;
                    }
                    host_start_ = out_.size();
                    state = State::Host;
                    p = buf_start - 1;
                }
                break;

            case State::Host:
                // A ':' inside brackets belongs to an IPv6 address, not to the port.
                if (c == ':' && !inside_brackets) {
                    if (p == buf_start) return fail(kEmptyHost);
                    if (auto err = parse_host(in_.substr(buf_start, p - buf_start), !special_, out_)) return fail(*err);
                    host_end_ = out_.size();
                    state = State::Port;
                } else if (is_terminator(c)) {
                    if (special_ && p == buf_start) return fail(kEmptyHost);
                    if (auto err = parse_host(in_.substr(buf_start, p - buf_start), !special_, out_)) return fail(*err);
                    host_end_ = out_.size();
                    state = State::PathStart;
                    --p;
                } else if (c == '[') {
                    inside_brackets = true;
                } else if (c == ']') {
                    inside_brackets = false;
                }
                break;

            case State::Port:
                if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
                    // Accumulation stops once the value passes 65535, which keeps it far below the
                    // uint32_t limit while it still fails the check below.
                    if (port_value <= 65535) port_value = port_value * 10 + static_cast<uint32_t>(c - '0');
                    port_digits = true;
                } else if (is_terminator(c)) {
                    if (port_digits) {
                        if (port_value > 65535) return fail(kInvalidPort);
                        if (static_cast<int>(port_value) != default_port_) {
                            port_ = static_cast<uint16_t>(port_value);
                            out_ += ':';
                            out_ += std::to_string(port_value);
                        }
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return fail(kInvalidPort);
                }
                break;

            case State::File:
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base_ && base_->scheme() == "file") {
                    copy_base_authority();
                    path_start_ = out_.size();
                    out_.append(base_->path());
                    if (c == '?') {
                        begin_query();
                        state = State::Query;
                    } else if (c == '#') {
                        copy_base_query();
                        begin_fragment();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        // A path that starts with a drive letter replaces the base path; any other
                        // path drops the base path's last segment.
                        if (!starts_with_windows_drive_letter(in_.substr(p))) shorten_path();
                        else out_.resize(path_start_);
                        state = State::Path;
                        --p;
                    } else {
                        copy_base_query();
                    }
                } else {
                    write_empty_host();
                    path_start_ = out_.size();
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                    buf_start = p + 1;
                } else {
                    if (base_ && base_->scheme() == "file") {
                        copy_base_authority();
                        path_start_ = out_.size();
                        const std::string_view base_path = base_->path();
                        // Keeps the base's drive "/C:" unless the input brings its own.
                        if (!starts_with_windows_drive_letter(in_.substr(p)) &&
                            path_starts_with_normalized_drive(base_path)) {
                            out_.append(base_path.substr(0, 3));
                        }
                    } else {
                        write_empty_host();
                        path_start_ = out_.size();
                    }
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileHost:
                // Unlike is_terminator, this always ends on a backslash.
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    const std::string_view buffer = in_.substr(buf_start, p - buf_start);
                    --p;
                    write_empty_host();
                    if (is_windows_drive_letter(buffer)) {
                        // "file://C:/x" names a drive, not a host: the letter starts the path.
                        path_start_ = out_.size();
                        out_ += '/';
                        segment_start = out_.size();
                        out_.append(buffer);
                        segment_open = true;
                        state = State::Path;
                    } else {
                        if (!buffer.empty()) {
                            if (auto err = parse_host(buffer, false, out_)) return fail(*err);
                            // A host of "localhost" is replaced by the empty host.
                            if (std::string_view(out_).substr(host_start_) == "localhost") out_.resize(host_start_);
                            host_end_ = out_.size();
                        }
                        state = State::PathStart;
                    }
                }
                break;

            case State::PathStart:
                ensure_path_start();
                if (special_) {
                    state = State::Path;
                    // A special path always begins with '/': a leading slash or backslash is
                    // consumed, and any other byte is read again inside Path.
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    begin_query();
                    state = State::Query;
                } else if (c == '#') {
                    begin_fragment();
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;

            case State::Path: {
                ensure_path_start();
                // Each segment is opened by writing its '/'; segment_start points just past it.
                if (!segment_open) {
                    out_ += '/';
                    segment_start = out_.size();
                    segment_open = true;
                }
                const bool slash = c == '/' || (special_ && c == '\\');
                if (slash || c == kEof || c == '?' || c == '#') {
                    const std::string_view seg = std::string_view(out_).substr(segment_start);
                    // ".." removes its own segment and slash, then the previous segment. At the
                    // end of the path a '/' is put back: "/a/b/.." becomes "/a/b", then "/a", then
                    // "/a/".
                    if (is_double_dot_segment(seg)) {
                        out_.resize(segment_start - 1);
                        shorten_path();
                        if (!slash) out_ += '/';
                    } else if (is_single_dot_segment(seg)) {
                        // "." followed by a slash is removed together with its '/'; at the end of
                        // the path the '/' stays, so "/a/." becomes "/a/".
                        out_.resize(slash ? segment_start - 1 : segment_start);
                    } else if (file_ && segment_start - 1 == path_start_ && is_windows_drive_letter(seg)) {
                        out_[segment_start + 1] = ':';
                    }
                    segment_open = false;
                    if (c == '?') {
                        begin_query();
                        state = State::Query;
                    } else if (c == '#') {
                        begin_fragment();
                        state = State::Fragment;
                    }
                } else {
                    // Copies the whole segment up to the next delimiter with a single append.
                    ptrdiff_t end = p + 1;
                    while (end < n) {
                        const char e = in_[end];
                        if (e == '/' || e == '?' || e == '#' || (special_ && e == '\\')) break;
                        ++end;
                    }
                    append_encoded(out_, in_.substr(p, end - p), kPathSet);
                    p = end - 1;
                }
                break;
            }

            case State::OpaquePath:
                if (c == '?') {
                    begin_query();
                    state = State::Query;
                } else if (c == '#') {
                    begin_fragment();
                    state = State::Fragment;
                } else if (c != kEof) {
                    ptrdiff_t end = p + 1;
                    while (end < n && in_[end] != '?' && in_[end] != '#') ++end;
                    // Only C0 controls and bytes outside ASCII are encoded in an opaque path.
                    append_encoded(out_, in_.substr(p, end - p), kC0ControlSet);
                    p = end - 1;
                }
                break;

            case State::Query:
                ensure_path_start();
                if (c == '#') {
                    begin_fragment();
                    state = State::Fragment;
                } else if (c != kEof) {
                    // The query runs to the first '#' or the end.
                    const size_t hash = in_.find('#', static_cast<size_t>(p));
                    const ptrdiff_t end = hash == std::string_view::npos ? n : static_cast<ptrdiff_t>(hash);
                    append_encoded(out_, in_.substr(p, end - p), special_ ? kSpecialQuerySet : kQuerySet);
                    p = end - 1;
                }
                break;

            case State::Fragment:
                ensure_path_start();
                if (c != kEof) {
                    // The fragment takes everything that is left.
                    append_encoded(out_, in_.substr(p), kFragmentSet);
                    p = n - 1;
                }
                break;
        }
        // When a state steps back at the end of the input, p returns to n and the next state also
        // sees kEof.
        if (p >= n) break;
        ++p;
    }

    ensure_path_start();
    // The path ends where the query or fragment begins, or at the end of out_.
    const size_t path_end = query_start_ != kUnset ? query_start_ : fragment_start_ != kUnset ? fragment_start_ : out_.size();
    // A path beginning with an empty segment would read back as a host: "/." keeps it a path.
    if (!has_host_ && !opaque_path_ && path_end - path_start_ >= 2 && out_[path_start_] == '/' &&
        out_[path_start_ + 1] == '/') {
        // The inserted two bytes move every later offset: "web+demo:/.//x" keeps "//x" in the
        // path.
        out_.insert(path_start_, "/.");
        path_start_ += 2;
        if (query_start_ != kUnset) query_start_ += 2;
        if (fragment_start_ != kUnset) fragment_start_ += 2;
    }
    // Every offset must fit the 32-bit fields of Url.
    if (out_.size() > std::numeric_limits<uint32_t>::max()) return fail(kOverflow);

    Url url;
    url.scheme_end_ = static_cast<uint32_t>(scheme_end_);
    if (has_host_) {
        url.username_end_ = static_cast<uint32_t>(username_end_);
        url.host_start_ = static_cast<uint32_t>(host_start_);
        url.host_end_ = static_cast<uint32_t>(host_end_);
    } else {
        // Without a host all three offsets sit just past the ':', so username and host read as
        // empty.
        url.username_end_ = url.host_start_ = url.host_end_ = static_cast<uint32_t>(scheme_end_ + 1);
    }
    url.port_ = port_;
    url.path_start_ = static_cast<uint32_t>(path_start_);
    if (query_start_ != kUnset) url.query_start_ = static_cast<uint32_t>(query_start_);
    if (fragment_start_ != kUnset) url.fragment_start_ = static_cast<uint32_t>(fragment_start_);
    url.has_host_ = has_host_;
    url.opaque_path_ = opaque_path_;
    url.special_ = special_;
    url.serialization_ = std::move(out_);
    return url;
}

Result<Url> parse(std::string_view input) { return Parser::parse(input, nullptr); }

Result<Url> parse(std::string_view input, const Url& base) { return Parser::parse(input, &base); }

// ---- accessors ----

std::string_view Url::scheme() const { return std::string_view(serialization_).substr(0, scheme_end_); }

std::string_view Url::username() const {
    if (!has_host_) return {};
    const uint32_t start = scheme_end_ + 3;
    return std::string_view(serialization_).substr(start, username_end_ - start);
}

std::optional<std::string_view> Url::password() const {
    // A password exists only when a ':' follows the username before the host; the byte at
    // host_start_ - 1 is the '@'.
    if (!has_host_ || username_end_ >= host_start_ || serialization_[username_end_] != ':') return std::nullopt;
    return std::string_view(serialization_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::optional<std::string_view> Url::host_str() const {
    if (!has_host_) return std::nullopt;
    return std::string_view(serialization_).substr(host_start_, host_end_ - host_start_);
}

std::optional<uint16_t> Url::port() const { return port_; }

std::string_view Url::path() const {
    // The path ends at the query, else at the fragment, else at the end.
    const uint32_t end = query_start_ ? *query_start_ : fragment_start_ ? *fragment_start_ : static_cast<uint32_t>(serialization_.size());
    return std::string_view(serialization_).substr(path_start_, end - path_start_);
}

bool Url::cannot_be_a_base() const { return opaque_path_; }

std::optional<std::string_view> Url::query() const {
    if (!query_start_) return std::nullopt;
    const uint32_t end = fragment_start_ ? *fragment_start_ : static_cast<uint32_t>(serialization_.size());
    // The '?' is left out of the result.
    return std::string_view(serialization_).substr(*query_start_ + 1, end - *query_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
    if (!fragment_start_) return std::nullopt;
    return std::string_view(serialization_).substr(*fragment_start_ + 1);
}

bool Url::is_special() const { return special_; }

// An absent query gives no pairs; an empty query is still handed to parse_form_urlencoded.
QueryPairs Url::query_pairs() const {
    const auto q = query();
    if (!q) return {};
    return parse_form_urlencoded(*q);
}

}  // namespace vornak::url
