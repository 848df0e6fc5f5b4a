/*
 * Keeps registry hives as trees of RegNode keys holding RegValue entries, matched by name without
 * regard to case, and turns them into and back from the text form regedit writes. It also reads
 * and rewrites the pending-rename list under the session manager key, carrying out its entries
 * through a caller's callback. RegistryCore implements the Reg* calls over a HiveStore: reads go
 * through store.load, and changes go through store.update with a callback that sets changed when
 * it alters the tree. Open keys are numbered handles that hold the hive and the split key path
 * rather than a node, guarded by mu_.
 */
#include "regtree.hpp"

#include <algorithm>
#include <cstdio>

#include "names.hpp"
#include "vornak/base/text.hpp"

namespace vornak::win::detail {

// ---------------------------------------------------------------- tree

RegNode* RegNode::find_subkey(std::u16string_view n) {
    // A linear scan in stored order; the first match wins.
    for (auto& k : subkeys) if (names_equal(k.name, n)) return &k;
    return nullptr;
}
const RegNode* RegNode::find_subkey(std::u16string_view n) const {
    for (const auto& k : subkeys) if (names_equal(k.name, n)) return &k;
    return nullptr;
}
RegValue* RegNode::find_value(std::u16string_view n) {
    for (auto& v : values) if (names_equal(v.name, n)) return &v;
    return nullptr;
}
const RegValue* RegNode::find_value(std::u16string_view n) const {
    for (const auto& v : values) if (names_equal(v.name, n)) return &v;
    return nullptr;
}
// Walks down one name per level from this node; an empty path gives this node itself.
const RegNode* RegNode::find_path(const std::vector<std::u16string>& path) const {
    const RegNode* at = this;
    for (const auto& n : path) {
        at = at->find_subkey(n);
        if (!at) return nullptr;
    }
    return at;
}
RegNode* RegNode::find_path(const std::vector<std::u16string>& path) {
    // The non-const form reuses the const walk; casting the result back is allowed because this
    // object is itself non-const.
    return const_cast<RegNode*>(static_cast<const RegNode*>(this)->find_path(path));
}

const char* hive_name(Hive hive) {
    switch (hive) {
        case Hive::CurrentUser: return "HKEY_CURRENT_USER";
        case Hive::ClassesRoot: return "HKEY_CLASSES_ROOT";
        case Hive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    }
    // Reached only for a value outside the enum's listed ones, which falls back to the current
    // user's hive name.
    return "HKEY_CURRENT_USER";
}

std::optional<std::vector<std::u16string>> split_key_path(std::u16string_view subkey) {
    std::vector<std::u16string> out;
    if (subkey.empty()) return out;
    if (subkey.front() == u'\\') return std::nullopt;
    if (subkey.back() == u'\\') subkey.remove_suffix(1);
    if (!text::is_valid_utf16(subkey)) return std::nullopt;
    size_t start = 0;
    for (size_t i = 0; i <= subkey.size(); ++i) {
        if (i < subkey.size() && subkey[i] != u'\\') {
            if (subkey[i] < 0x20 || subkey[i] == 0x7F) return std::nullopt;
            continue;
        }
        // An empty piece, as in a\\b or after a second trailing backslash, since only one was
        // removed.
        if (i == start) return std::nullopt;
        out.emplace_back(subkey.substr(start, i - start));
        start = i + 1;
    }
    return out;
}

namespace {

// One text of a REG_MULTI_SZ list: UTF-16LE and its NUL.
void append_text(std::vector<uint8_t>& out, std::u16string_view s) {
    for (char16_t c : s) {
        // Low byte first, as UTF-16LE requires.
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

}  // namespace

std::vector<uint8_t> append_pending_delete(const std::vector<uint8_t>& existing, std::u16string_view full_path) {
    // An odd final byte cannot belong to a UTF-16 unit and is dropped.
    std::vector<uint8_t> out(existing.begin(), existing.end() - static_cast<ptrdiff_t>(existing.size() % 2));
    // Drop the list's closing NUL; every entry before it keeps its own.
    if (out.size() >= 2 && out[out.size() - 1] == 0 && out[out.size() - 2] == 0) out.resize(out.size() - 2);
    append_text(out, std::u16string(u"\\??\\") + std::u16string(full_path));
    append_text(out, u"");
    append_text(out, u"");
    return out;
}

// Reads a REG_MULTI_SZ as source/target pairs. An odd byte count, a text cut off before its NUL,
// or a source without a target gives none.
std::optional<std::vector<PendingOperation>> parse_pending_operations(const std::vector<uint8_t>& data) {
    if (data.size() % 2 != 0) return std::nullopt;
    std::u16string units;
    // Each unit is built low byte first.
    for (size_t i = 0; i < data.size(); i += 2) units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    std::vector<PendingOperation> ops;
    size_t at = 0;
    // The text at `at` up to its NUL; none when the data ends first.
    auto next = [&]() -> std::optional<std::u16string> {
        const size_t nul = units.find(u'\0', at);
        if (nul == std::u16string::npos) return std::nullopt;
        std::u16string s = units.substr(at, nul - at);
        at = nul + 1;
        return s;
    };
    // Data that runs out right after a target also ends the list, so the closing empty text is
    // optional here.
    while (at < units.size()) {
        auto source = next();
        if (!source) return std::nullopt;
        if (source->empty()) {
            // The closing empty text; only more NULs may follow it.
            if (units.find_first_not_of(u'\0', at) != std::u16string::npos) return std::nullopt;
            break;
        }
        auto target = next();
        if (!target) return std::nullopt;
        ops.push_back(PendingOperation{std::move(*source), std::move(*target)});
    }
    return ops;
}

std::vector<uint8_t> pending_operations_data(const std::vector<PendingOperation>& ops) {
    std::vector<uint8_t> out;
    for (const auto& op : ops) {
        append_text(out, op.source);
        append_text(out, op.target);
    }
    append_text(out, u"");
    return out;
}

std::optional<WinPath> pending_operation_path(std::u16string_view recorded) {
    constexpr std::u16string_view kPrefix = u"\\??\\";
    if (recorded.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    const std::u16string_view rest = recorded.substr(kPrefix.size());
    // A drive path; "\??\UNC\server\share" and device paths have no place here.
    if (rest.size() < 3 || rest[1] != u':' || rest[2] != u'\\' || upcase_unit(rest[0]) < u'A' || upcase_unit(rest[0]) > u'Z') {
        return std::nullopt;
    }
    return WinPath(std::u16string(rest));
}

// carry_out gets every operation and answers one flag per operation. Those flagged done are
// removed from the list, and the value is deleted once none remain. Operations beyond the length
// of the answer count as not done.
LStatus run_pending_operations(HiveStore& store, const PendingCarryOut& carry_out) {
    const auto key = split_key_path(kSessionManagerKey);
    // A node counts only when it holds the pending-renames value; otherwise there is nothing to
    // run.
    auto pending_in = [&](RegNode& root) -> RegNode* {
        RegNode* node = root.find_path(*key);
        return node && node->find_value(kPendingRenamesValue) ? node : nullptr;
    };
    {
        // Most starts find nothing to do, and need no write lock for that.
        auto root = store.load(Hive::LocalMachine);
        // A hive that cannot be loaded is reported as a bad database, without trying to update it.
        if (!root) return ERROR_BADDB_;
        if (!pending_in(*root)) return ERROR_SUCCESS_;
    }
    return store.update(Hive::LocalMachine, [&](RegNode& root, bool& changed) -> LStatus {
        // The check is made again inside update, since the value may have changed between load and
        // update.
        RegNode* node = pending_in(root);
        if (!node) return ERROR_SUCCESS_;
        RegValue* value = node->find_value(kPendingRenamesValue);
        const auto ops = parse_pending_operations(value->data);
        if (!ops) return ERROR_INVALID_DATA_;
        std::vector<PendingOperation> kept;
        // An empty list skips carry_out and goes straight to deleting the value.
        if (!ops->empty()) {
            const std::vector<bool> done = carry_out(*ops);
            for (size_t i = 0; i < ops->size(); ++i) {
                if (i >= done.size() || !done[i]) kept.push_back((*ops)[i]);
            }
            // Nothing was done: the tree is left as it was and changed stays false, so update has
            // nothing to write.
            if (kept.size() == ops->size()) return ERROR_SUCCESS_;
        }
        if (kept.empty()) {
            // Erases every value of that name, matched without regard to case.
            std::erase_if(node->values, [](const RegValue& v) { return names_equal(v.name, kPendingRenamesValue); });
        } else {
            // The type becomes MultiSz whatever it was before.
            value->type = static_cast<uint32_t>(RegType::MultiSz);
            value->data = pending_operations_data(kept);
        }
        changed = true;
        return ERROR_SUCCESS_;
    });
}

// ---------------------------------------------------------------- text form
//
// The layout regedit writes, in UTF-8. Values whose data plain text cannot carry (strings
// without their terminating NUL, with line breaks or with unpaired surrogates, DWORDs of another
// size, any other type) use the hex(N) form. Quoted names escape "\" and '"' as regedit does;
// a name holding a control character or an unpaired surrogate writes that unit as \uXXXX,
// which regedit does not know but which keeps such names intact.

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

// Text a quoted string can carry as it is: valid UTF-16 with no control units.
bool plain_text(std::u16string_view s) {
    if (!text::is_valid_utf16(s)) return false;
    for (char16_t c : s) if (c < 0x20 || c == 0x7F) return false;
    return true;
}

void append_quoted(std::string& out, std::u16string_view s) {
    out.push_back('"');
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        const bool paired = high && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF;
        if (paired) {
            out += text::utf16_to_utf8_lossy(s.substr(i, 2));
            ++i;
        } else if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        } else if (c == u'\\' || c == u'"') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else {
            text::append_utf8(out, c);
        }
    }
    out.push_back('"');
}

// Units from little-endian bytes; an odd final byte is ignored.
std::u16string units_of(const std::vector<uint8_t>& data) {
    std::u16string s;
    for (size_t i = 0; i + 1 < data.size(); i += 2) s.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return s;
}

// Writes lowercase hex pairs separated by commas. After a comma, once the line is longer than 76
// characters, it writes a backslash, CR LF and two spaces. line_start then points at those spaces,
// so the indent counts toward the next line's length.
void append_hex(std::string& out, size_t line_start, const std::vector<uint8_t>& data) {
    static const char* digits = "0123456789abcdef";
    for (size_t i = 0; i < data.size(); ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
        if (i + 1 < data.size()) {
            out.push_back(',');
            // The length is counted from where the value line starts, so the name and the type
            // prefix count toward the first line.
            if (out.size() - line_start > 76) {
                out += "\\\r\n  ";
                line_start = out.size() - 2;
            }
        }
    }
}

// Writes one value line: the name, or @ for the unnamed value, then =, then the data as a quoted
// string, as dword:xxxxxxxx or as hex bytes.
void append_value(std::string& out, const RegValue& v) {
    const size_t line_start = out.size();
    if (v.name.empty()) {
        out.push_back('@');
    } else {
        append_quoted(out, v.name);
    }
    out.push_back('=');
    const auto& d = v.data;
    // REG_SZ is written as text only when its bytes end in a NUL unit; pop_back then drops that
    // terminating NUL.
    if (v.type == static_cast<uint32_t>(RegType::Sz) && d.size() >= 2 && d.size() % 2 == 0 && d[d.size() - 1] == 0 &&
        d[d.size() - 2] == 0) {
        std::u16string s = units_of(d);
        s.pop_back();
        // Any other NUL or a control unit sends the string to the hex(N) form under its own type
        // number.
        if (s.find(u'\0') == std::u16string::npos && plain_text(s)) {
            append_quoted(out, s);
            out += "\r\n";
            return;
        }
    }
    if (v.type == static_cast<uint32_t>(RegType::Dword) && d.size() == 4) {
        char buf[16];
        // Little-endian: the bytes 78 56 34 12 give dword:12345678.
        const uint32_t x = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08x", x);
        out += buf;
        out += "\r\n";
        return;
    }
    // Binary is written as hex:, and every other type as hex(N): with N in lowercase hexadecimal.
    if (v.type == static_cast<uint32_t>(RegType::Binary)) {
        out += "hex:";
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        out += buf;
    }
    append_hex(out, line_start, d);
    out += "\r\n";
}

// Writes a [path] section with its values and a blank line, then each subkey depth-first with its
// name appended to the path. The root's own section is left out when it has no values, but every
// subkey gets one even when it is empty.
void append_key(std::string& out, const RegNode& node, const std::string& path, bool is_root) {
    if (!is_root || !node.values.empty()) {
        out += '[';
        out += path;
        out += "]\r\n";
        for (const auto& v : node.values) append_value(out, v);
        out += "\r\n";
    }
    for (const auto& k : node.subkeys) append_key(out, k, path + "\\" + text::utf16_to_utf8_lossy(k.name), false);
}

// ---- parsing

int hex_digit(char c) {
    // Returns the value of one hex digit of either case, and -1 for any other character.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses a quoted text at s[i] (on the opening quote); advances i past the closing quote.
std::optional<std::u16string> parse_quoted(std::string_view s, size_t& i) {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    ++i;
    std::string utf8;
    std::u16string out;
    auto flush = [&] {
        out += text::utf8_to_utf16(utf8);
        utf8.clear();
    };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            ++i;
            flush();
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= s.size()) return std::nullopt;
            const char e = s[i + 1];
            if (e == '\\' || e == '"') {
                utf8.push_back(e);
                i += 2;
                continue;
            }
            if (e == 'u' && i + 6 <= s.size()) {
                uint32_t x = 0;
                for (size_t k = 0; k < 4; ++k) {
                    const int d = hex_digit(s[i + 2 + k]);
                    if (d < 0) return std::nullopt;
                    x = x * 16 + static_cast<uint32_t>(d);
                }
                flush();
                out.push_back(static_cast<char16_t>(x));
                i += 6;
                continue;
            }
            return std::nullopt;
        }
        utf8.push_back(c);
        ++i;
    }
    // The text ended before its closing quote.
    return std::nullopt;
}

// Reads comma-separated two-digit hex bytes, with spaces or tabs allowed around them. An empty
// list gives no bytes; a trailing comma, a one-digit byte or a stray character gives none.
// Example: "01, ab,ff" gives 0x01 0xab 0xff.
std::optional<std::vector<uint8_t>> parse_hex_list(std::string_view s) {
    std::vector<uint8_t> out;
    size_t i = 0;
    auto skip_space = [&] { while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i; };
    skip_space();
    if (i == s.size()) return out;
    for (;;) {
        skip_space();
        if (i + 2 > s.size()) return std::nullopt;
        const int a = hex_digit(s[i]), b = hex_digit(s[i + 1]);
        if (a < 0 || b < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(a * 16 + b));
        i += 2;
        skip_space();
        if (i == s.size()) return out;
        if (s[i] != ',') return std::nullopt;
        ++i;
    }
}

// Chooses the form from the text after =: a quoted string becomes Sz with a terminating NUL,
// dword: takes one to eight hex digits, hex: gives Binary, and hex(N): gives type N.
std::optional<RegValue> parse_value_data(std::string_view s, std::u16string name) {
    RegValue v;
    v.name = std::move(name);
    if (!s.empty() && s[0] == '"') {
        size_t i = 0;
        auto str = parse_quoted(s, i);
        // Nothing may follow the closing quote.
        if (!str || i != s.size()) return std::nullopt;
        v.type = static_cast<uint32_t>(RegType::Sz);
        const std::string bytes = text::utf16le_bytes_with_nul(*str);
        v.data.assign(bytes.begin(), bytes.end());
        return v;
    }
    if (s.substr(0, 6) == "dword:") {
        const std::string_view digits = s.substr(6);
        // Fewer than eight digits are accepted: dword:1 is read as 1.
        if (digits.empty() || digits.size() > 8) return std::nullopt;
        uint32_t x = 0;
        for (char c : digits) {
            const int d = hex_digit(c);
            if (d < 0) return std::nullopt;
            x = x * 16 + static_cast<uint32_t>(d);
        }
        v.type = static_cast<uint32_t>(RegType::Dword);
        v.data = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
                  static_cast<uint8_t>(x >> 24)};
        return v;
    }
    if (s.substr(0, 4) == "hex:") {
        auto list = parse_hex_list(s.substr(4));
        if (!list) return std::nullopt;
        v.type = static_cast<uint32_t>(RegType::Binary);
        v.data = std::move(*list);
        return v;
    }
    if (s.substr(0, 4) == "hex(") {
        const size_t close = s.find("):");
        // close == 4 means hex():, and a value above 12 means more than eight type digits, which
        // cannot fit 32 bits.
        if (close == std::string_view::npos || close == 4 || close > 12) return std::nullopt;
        uint32_t type = 0;
        for (char c : s.substr(4, close - 4)) {
            const int d = hex_digit(c);
            if (d < 0) return std::nullopt;
            type = type * 16 + static_cast<uint32_t>(d);
        }
        auto list = parse_hex_list(s.substr(close + 2));
        if (!list) return std::nullopt;
        v.type = type;
        v.data = std::move(*list);
        return v;
    }
    return std::nullopt;
}

// Drops trailing CR, spaces and tabs, so files with CR LF and with LF line ends read alike.
std::string_view trim_line(std::string_view l) {
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
    return l;
}

}  // namespace

// The header, a blank line, then every key, starting from the hive's root and named after the
// hive.
std::string serialize_hive(const RegNode& root, Hive hive) {
    std::string out(kHeader);
    out += "\r\n\r\n";
    append_key(out, root, hive_name(hive), true);
    return out;
}

// Rebuilds one hive's tree from regedit text: an optional UTF-8 byte-order mark, the header line,
// then key sections and their values. Each error names the line where its entry starts.
Result<RegNode> parse_hive(std::string_view content, Hive hive) {
    if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
    if (!text::is_valid_utf8(content)) return make_error("the hive file is not UTF-8 text");
    // Lines, with regedit's "\" continuations of long hex lists joined.
    std::vector<std::pair<size_t, std::string>> lines;
    {
        size_t number = 0;
        size_t pos = 0;
        std::string pending;
        size_t pending_line = 0;
        // The <= lets a final line without a newline, or an empty last line, be read; the break
        // below stops the loop after it.
        while (pos <= content.size()) {
            size_t end = content.find('\n', pos);
            if (end == std::string_view::npos) end = content.size();
            std::string_view line = trim_line(content.substr(pos, end - pos));
            ++number;
            // Continuation lines lose their leading indent before they are joined.
            if (!pending.empty()) {
                while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            }
            // Only a line holding =hex starts a continuation; once joining has begun, any line
            // ending in a backslash continues it.
            if (!line.empty() && line.back() == '\\' && (pending.empty() ? line.find("=hex") != std::string_view::npos : true)) {
                if (pending.empty()) pending_line = number;
                pending += line.substr(0, line.size() - 1);
            } else if (!pending.empty()) {
                pending += line;
                // The joined line keeps the number of its first line, for error messages.
                lines.emplace_back(pending_line, std::move(pending));
                pending.clear();
            } else {
                lines.emplace_back(number, std::string(line));
            }
            if (end == content.size()) break;
            pos = end + 1;
        }
        // A file that ends while a hex list still continues is rejected.
        if (!pending.empty()) return make_error("line " + std::to_string(pending_line) + ": unfinished hex list");
    }

    RegNode root;
    RegNode* current = nullptr;
    bool header_seen = false;
    const std::string hive_text = hive_name(hive);
    for (const auto& [number, line] : lines) {
        auto fail = [&, n = number](const std::string& why) {
            return make_error("line " + std::to_string(n) + ": " + why);
        };
        // Blank lines and ; comment lines are skipped, before the header as well.
        if (line.empty() || line[0] == ';') continue;
        if (!header_seen) {
            if (line != kHeader) return fail("not a registry file (missing \"" + std::string(kHeader) + "\")");
            header_seen = true;
            continue;
        }
        if (line[0] == '[') {
            const size_t close = line.rfind(']');
            // The ] must end the line, with at least one character between the brackets.
            if (close == std::string::npos || close + 1 != line.size() || close < 2) return fail("malformed key line");
            const std::string path = line.substr(1, close - 1);
            if (path[0] == '-') return fail("key deletions are not kept in a hive file");
            const std::u16string upath = text::utf8_to_utf16(path);
            const std::u16string uhive = text::utf8_to_utf16(hive_text);
            // The hive name is matched without regard to case, so [hkey_local_machine\x] is
            // accepted for LocalMachine.
            if (!names_equal(std::u16string_view(upath).substr(0, uhive.size()), uhive)) {
                return fail("key outside " + hive_text);
            }
            std::u16string_view rest = std::u16string_view(upath).substr(uhive.size());
            // A key line makes that key current for the value lines that follow; the bare hive
            // name selects the root.
            current = &root;
            if (!rest.empty()) {
                // Example: HKEY_CURRENT_USERX passes the name check but fails here, since the hive
                // name must end at a backslash or at the bracket.
                if (rest[0] != u'\\') return fail("key outside " + hive_text);
                rest.remove_prefix(1);
                // Key names in a file may hold anything but the separator.
                size_t start = 0;
                for (size_t i = 0; i <= rest.size(); ++i) {
                    if (i < rest.size() && rest[i] != u'\\') continue;
                    if (i == start) return fail("empty key name");
                    const std::u16string name(rest.substr(start, i - start));
                    // A key named again, even in another case, is reused, so sections for the same
                    // key merge.
                    RegNode* next = current->find_subkey(name);
                    if (!next) {
                        current->subkeys.push_back(RegNode{name, {}, {}});
                        next = &current->subkeys.back();
                    }
                    current = next;
                    start = i + 1;
                }
            }
            continue;
        }
        // A value line before any key line is rejected.
        if (!current) return fail("value outside a key");
        std::u16string name;
        size_t i = 0;
        if (line[0] == '@') {
            i = 1;
        } else {
            auto n = parse_quoted(line, i);
            if (!n) return fail("malformed value name");
            name = std::move(*n);
        }
        if (i >= line.size() || line[i] != '=') return fail("missing '=' after the value name");
        auto value = parse_value_data(std::string_view(line).substr(i + 1), name);
        if (!value) return fail("malformed value data");
        // When one key names a value twice, matched without regard to case, the later line
        // replaces the earlier one.
        if (RegValue* existing = current->find_value(value->name)) {
            *existing = std::move(*value);
        } else {
            current->values.push_back(std::move(*value));
        }
    }
    // Reached when the file holds only blank or comment lines, or nothing at all.
    if (!header_seen) return make_error("empty file, not a registry file");
    return root;
}

// ---------------------------------------------------------------- Reg* rules

RegKey RegistryCore::add_handle(Handle h) {
    // Each new handle takes next_ and advances it, under mu_ like every use of handles_.
    std::lock_guard lock(mu_);
    const RegKey k = next_++;
    handles_.emplace(k, std::move(h));
    return k;
}

// The handle is returned by value, so the caller can use it after mu_ is released.
std::optional<RegistryCore::Handle> RegistryCore::handle(RegKey key) const {
    std::lock_guard lock(mu_);
    auto it = handles_.find(key);
    if (it == handles_.end()) return std::nullopt;
    return it->second;
}

size_t RegistryCore::open_handle_count() const {
    std::lock_guard lock(mu_);
    return handles_.size();
}

// Creates any missing keys along the path, then opens a writable handle; an empty subkey opens the
// hive root itself. changed is set only when a key was added, so an existing path writes nothing.
LStatus RegistryCore::create_key(Hive hive, std::u16string_view subkey, RegKey* out) {
    if (!out) return ERROR_INVALID_PARAMETER_;
    auto path = split_key_path(subkey);
    if (!path) return ERROR_BAD_PATHNAME_;
    const LStatus st = store_.update(hive, [&](RegNode& root, bool& changed) -> LStatus {
        RegNode* at = &root;
        for (const auto& name : *path) {
            RegNode* next = at->find_subkey(name);
            if (!next) {
                // A new key takes the spelling given here; an existing one keeps its own.
                at->subkeys.push_back(RegNode{name, {}, {}});
                next = &at->subkeys.back();
                changed = true;
            }
            at = next;
        }
        return ERROR_SUCCESS_;
    });
    if (st != ERROR_SUCCESS_) return st;
    *out = add_handle(Handle{hive, std::move(*path), true});
    return ERROR_SUCCESS_;
}

// Opens an existing key read-only after checking that it exists now; later calls look the key up
// again by its stored path.
LStatus RegistryCore::open_key(Hive hive, std::u16string_view subkey, RegKey* out) {
    if (!out) return ERROR_INVALID_PARAMETER_;
    auto path = split_key_path(subkey);
    if (!path) return ERROR_BAD_PATHNAME_;
    auto root = store_.load(hive);
    if (!root) return ERROR_BADDB_;
    if (!root->find_path(*path)) return ERROR_FILE_NOT_FOUND_;
    *out = add_handle(Handle{hive, std::move(*path), false});
    return ERROR_SUCCESS_;
}

// Only handles from create_key can write. The key is found again by path, so a key deleted since
// it was opened gives ERROR_KEY_DELETED_.
LStatus RegistryCore::set_value(RegKey key, std::u16string_view name, RegType type, std::span<const uint8_t> data) {
    auto h = handle(key);
    if (!h) return ERROR_INVALID_HANDLE_;
    if (!h->writable) return ERROR_ACCESS_DENIED_;
    return store_.update(h->hive, [&](RegNode& root, bool& changed) -> LStatus {
        RegNode* node = root.find_path(h->path);
        if (!node) return ERROR_KEY_DELETED_;
        RegValue v{std::u16string(name), static_cast<uint32_t>(type), std::vector<uint8_t>(data.begin(), data.end())};
        // Replacing an existing value keeps its stored spelling; only its type and data change.
        if (RegValue* existing = node->find_value(name)) {
            existing->type = v.type;
            existing->data = std::move(v.data);
        } else {
            node->values.push_back(std::move(v));
        }
        changed = true;
        return ERROR_SUCCESS_;
    });
}

// With no buffer, size gets the length needed. With a buffer that is too small, size gets that
// length and ERROR_MORE_DATA_ is returned. Otherwise the data is copied and size set to its
// length.
LStatus RegistryCore::query_value(RegKey key, std::u16string_view name, RegType* type, uint8_t* buffer,
                                  uint32_t* size) {
    auto h = handle(key);
    if (!h) return ERROR_INVALID_HANDLE_;
    // A buffer needs a size that says how large it is.
    if (buffer && !size) return ERROR_INVALID_PARAMETER_;
    auto root = store_.load(h->hive);
    if (!root) return ERROR_BADDB_;
    const RegNode* node = root->find_path(h->path);
    if (!node) return ERROR_KEY_DELETED_;
    const RegValue* v = node->find_value(name);
    if (!v) return ERROR_FILE_NOT_FOUND_;
    if (type) *type = static_cast<RegType>(v->type);
    // Without size, only the type is reported.
    if (!size) return ERROR_SUCCESS_;
    const auto needed = static_cast<uint32_t>(v->data.size());
    if (buffer) {
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA_;
        }
        std::copy(v->data.begin(), v->data.end(), buffer);
    }
    *size = needed;
    return ERROR_SUCCESS_;
}

LStatus RegistryCore::close_key(RegKey key) {
    std::lock_guard lock(mu_);
    return handles_.erase(key) ? ERROR_SUCCESS_ : ERROR_INVALID_HANDLE_;
}

// Deletes a key that has no subkeys, together with its values. The hive root (an empty path) and
// keys with subkeys give ERROR_ACCESS_DENIED_, and handles still open on the key then get
// ERROR_KEY_DELETED_.
LStatus RegistryCore::delete_key(Hive hive, std::u16string_view subkey) {
    auto path = split_key_path(subkey);
    if (!path) return ERROR_BAD_PATHNAME_;
    if (path->empty()) return ERROR_ACCESS_DENIED_;
    return store_.update(hive, [&](RegNode& root, bool& changed) -> LStatus {
        // The parent is the path without its last name; for a one-name path it is the root.
        std::vector<std::u16string> parent_path(path->begin(), path->end() - 1);
        RegNode* parent = root.find_path(parent_path);
        if (!parent) return ERROR_FILE_NOT_FOUND_;
        auto it = std::find_if(parent->subkeys.begin(), parent->subkeys.end(),
                               [&](const RegNode& k) { return names_equal(k.name, path->back()); });
        if (it == parent->subkeys.end()) return ERROR_FILE_NOT_FOUND_;
        if (!it->subkeys.empty()) return ERROR_ACCESS_DENIED_;
        parent->subkeys.erase(it);
        changed = true;
        return ERROR_SUCCESS_;
    });
}

}  // namespace vornak::win::detail
