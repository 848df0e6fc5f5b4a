// vk_gen: build-time generator of the application context's compiled-in data.
//
//   vk_gen brotli <in> <out>
//       Compresses one file (brotli, quality 11, the smallest window that spans the file).
//   vk_gen config <application.json> <app-permissions.json> <stock.json> <grants.json> <out.cpp>
//       Turns the configuration and the permission data into C++ constants (see
//       src/context/config_data.hpp for the declarations). Every reference between the files is
//       checked here, so the running programs never meet a dangling one.
//   vk_gen embed <out.cpp> (asset <key> <source> <stream> | raw <name> <file>)...
//       Writes the C++ file that places the compressed streams and the raw files into the
//       program (assembler .incbin) and the table that names them. Assets whose stream file is
//       the same share one stored copy.
//   vk_gen resources <application.json> <source root> <out.bin>
//       Builds the executable resource table: version record, manifest, icon group and icons.
//
// Any error ends the generator with a message and exit code 1, which fails the build.
#include <brotli/encode.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot write " + path);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) fail("cannot write " + path);
}

Json read_json(const std::string& path) {
    const auto bytes = read_file(path);
    try {
        return Json::parse(bytes.begin(), bytes.end());
    } catch (const std::exception& e) {
        fail(path + ": " + e.what());
    }
}

// A C++ string literal holding exactly the bytes of s (octal escapes never run into the next
// character, unlike hex ones).
std::string literal(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::string sv(const std::string& s) { return "std::string_view{" + literal(s) + ", " + std::to_string(s.size()) + "}"; }

const Json& member(const Json& object, const char* key, const std::string& where) {
    if (!object.is_object() || !object.contains(key)) fail(where + ": missing \"" + key + "\"");
    return object.at(key);
}

std::string string_member(const Json& object, const char* key, const std::string& where) {
    const Json& v = member(object, key, where);
    if (!v.is_string()) fail(where + ": \"" + key + "\" must be a text");
    return v.get<std::string>();
}

std::vector<std::string> string_list(const Json& v, const std::string& where) {
    if (!v.is_array()) fail(where + " must be a list of texts");
    std::vector<std::string> out;
    for (const auto& item : v) {
        if (!item.is_string()) fail(where + " must be a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// ------------------------------------------------------------------------------------ brotli

int cmd_brotli(const std::string& in, const std::string& out) {
    const auto input = read_file(in);
    size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0) size = input.size() + 1024;
    std::vector<uint8_t> output(size);
    // The smallest window that spans the whole file: compression is as good as with the
    // largest one, and the decoder keeps a smaller ring buffer.
    int window = BROTLI_MIN_WINDOW_BITS;
    while (window < BROTLI_MAX_WINDOW_BITS && (size_t{1} << window) - 16 < input.size()) ++window;
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, window, BROTLI_MODE_GENERIC, input.size(), input.data(), &size,
                               output.data())) {
        fail("brotli compression of " + in + " failed");
    }
    write_file(out, std::string(reinterpret_cast<const char*>(output.data()), size));
    return 0;
}

// ------------------------------------------------------------------------------------ config

// Replaces every "{name}" by the host named so in the hosts table.
std::string substitute_hosts(const std::string& text, const Json& hosts, const std::string& where) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '{') {
            out += text[i++];
            continue;
        }
        const size_t close = text.find('}', i);
        if (close == std::string::npos) fail(where + ": unclosed '{' in " + text);
        const std::string name = text.substr(i + 1, close - i - 1);
        if (!hosts.contains(name) || !hosts.at(name).is_string()) fail(where + ": unknown host \"" + name + "\"");
        out += hosts.at(name).get<std::string>();
        i = close + 1;
    }
    return out;
}

std::string kebab(const std::string& command) {
    std::string out = command;
    for (char& c : out) {
        if (c == '_') c = '-';
    }
    return out;
}

struct PermissionOut {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};
struct SetOut {
    std::string identifier;
    std::vector<std::string> permissions;
};
struct ManifestOut {
    std::string key;
    bool has_default = false;
    SetOut default_set;
    std::map<std::string, PermissionOut> permissions;  // byte order of the identifiers
};

std::string string_array(const std::string& name, const std::vector<std::string>& items, std::ostringstream& out) {
    if (items.empty()) return "{}";
    out << "const std::string_view " << name << "[] = {";
    for (size_t i = 0; i < items.size(); ++i) out << (i ? ", " : "") << sv(items[i]);
    out << "};\n";
    return "std::span<const std::string_view>{" + name + "}";
}

int cmd_config(const std::string& app_path, const std::string& own_path, const std::string& stock_path,
               const std::string& grants_path, const std::string& out_path) {
    const Json app = read_json(app_path);
    const Json own = read_json(own_path);
    const Json stock = read_json(stock_path);
    const Json grants = read_json(grants_path);
    const Json& hosts = member(app, "hosts", app_path);

    std::ostringstream out;
    out << "// Generated by tools/gen/vk_gen from config/. Do not edit.\n"
        << "#include \"config_data.hpp\"\n#include \"vornak/context/context.hpp\"\n\n"
        << "namespace vornak::context::data {\n\n";

    // Identity and package information.
    const Json& identity = member(app, "identity", app_path);
    const Json& package = member(app, "package", app_path);
    out << "const std::string_view PRODUCT_NAME = " << sv(string_member(identity, "productName", "identity")) << ";\n"
        << "const std::string_view VERSION = " << sv(string_member(identity, "version", "identity")) << ";\n"
        << "const std::string_view IDENTIFIER = " << sv(string_member(identity, "identifier", "identity")) << ";\n"
        << "const std::string_view PACKAGE_AUTHORS = " << sv(string_member(package, "authors", "package")) << ";\n"
        << "const std::string_view PACKAGE_DESCRIPTION = " << sv(string_member(package, "description", "package"))
        << ";\n"
        << "const std::string_view PACKAGE_BUILD_NAME = " << sv(string_member(package, "buildName", "package"))
        << ";\n\n";

    // Window entries.
    const Json& windows = member(app, "windows", app_path);
    if (!windows.is_array() || windows.empty()) fail("windows must be a non-empty list");
    std::string window_items;
    std::string csp;
    std::string main_browser_args;
    bool has_main = false;
    for (const auto& w : windows) {
        const std::string label = string_member(w, "label", "window");
        std::string args;
        for (const auto& a : string_list(member(w, "additionalBrowserArgs", label), label + " browser arguments")) {
            if (a.empty() || a.find(' ') != std::string::npos) fail(label + ": a browser argument holds a blank");
            args += (args.empty() ? "" : " ") + a;
        }
        if (label == "main") {
            has_main = true;
            main_browser_args = args;
        }
        const std::string theme = string_member(w, "theme", label);
        if (theme != "dark" && theme != "light") fail(label + ": theme must be dark or light");
        auto number = [&](const char* key) {
            const Json& v = member(w, key, label);
            if (!v.is_number()) fail(label + ": " + key + " must be a number");
            std::ostringstream n;
            n << v.get<double>();
            return n.str();
        };
        auto flag = [&](const char* key) {
            const Json& v = member(w, key, label);
            if (!v.is_boolean()) fail(label + ": " + key + " must be true or false");
            return v.get<bool>() ? std::string("true") : std::string("false");
        };
        window_items += "    WindowEntry{" + sv(label) + ", " + flag("create") + ", " + sv(string_member(w, "url", label)) +
                        ", " + sv(string_member(w, "title", label)) + ", " + number("width") + ", " + number("height") +
                        ", " + number("minWidth") + ", " + number("minHeight") + ", " + flag("center") + ", " +
                        flag("maximized") + ", " + sv(theme) + ", " + sv(args) + "},\n";
    }
    if (!has_main) fail("windows: the entry \"main\" is missing");
    out << "const WindowEntry WINDOW_ENTRIES_DATA[] = {\n" << window_items << "};\n"
        << "const std::span<const WindowEntry> WINDOW_ENTRIES{WINDOW_ENTRIES_DATA};\n\n";

    // Content-security policy: directives in order, sources separated by single blanks.
    const Json& security = member(app, "security", app_path);
    std::set<std::string> directive_names;
    for (const auto& d : member(security, "contentSecurityPolicy", "security")) {
        const auto parts = string_list(d, "a policy directive");
        if (parts.size() < 2) fail("a policy directive needs a name and at least one source");
        if (!directive_names.insert(parts[0]).second) fail("policy directive " + parts[0] + " appears twice");
        if (!csp.empty()) csp += "; ";
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string piece = substitute_hosts(parts[i], hosts, parts[0]);
            if (piece.empty() || piece.find_first_of(" ;\t\r\n") != std::string::npos)
                fail("policy directive " + parts[0] + ": empty source or one with a blank or ';'");
            csp += (i ? " " : "") + piece;
        }
    }
    if (!member(security, "developmentContentSecurityPolicy", "security").is_null())
        fail("security: a development policy is not supported");
    auto bool_setting = [&](const char* key) {
        const Json& v = member(security, key, "security");
        if (!v.is_boolean()) fail(std::string("security: ") + key + " must be true or false");
        return v.get<bool>() ? std::string("true") : std::string("false");
    };
    const Json& file_protocol = member(security, "localFileProtocol", "security");
    if (!member(security, "capabilities", "security").empty())
        fail("security: grants belong in config/permissions/grants.json, not in the configuration");
    if (!member(security, "extraAssetHeaders", "security").is_null())
        fail("security: extra asset headers are not supported");
    const std::string pattern = string_member(security, "commandPattern", "security");
    if (pattern != "direct") fail("security: the only command pattern is \"direct\"");
    out << "const std::string_view CONTENT_SECURITY_POLICY = " << sv(csp) << ";\n"
        << "const SecuritySettings SECURITY{" << bool_setting("rewriteLocalPagesForPolicy") << ", "
        << bool_setting("freezeObjectPrototype") << ", "
        << (member(file_protocol, "enabled", "localFileProtocol").get<bool>() ? "true" : "false") << "};\n\n";

    // Build and bundle settings.
    const Json& bundle = member(app, "bundle", app_path);
    out << "const std::string_view FRONTEND_DIST = " << sv(string_member(member(app, "build", app_path), "frontendDist", "build"))
        << ";\n";
    out << "const std::string_view BROWSER_RUNTIME = " << sv(string_member(bundle, "browserRuntime", "bundle")) << ";\n";
    const std::string icons = string_array("BUNDLE_ICONS_DATA", string_list(member(bundle, "icons", "bundle"), "bundle icons"), out);
    out << "const std::span<const std::string_view> BUNDLE_ICONS = " << icons << ";\n\n";
    if (!member(app, "plugins", app_path).empty()) fail("plugins: the programs use no plugin settings");

    // Permission manifests: the application's own, then the stock ones (byte order of keys).
    std::map<std::string, ManifestOut> manifests;
    {
        ManifestOut m;
        m.key = "__application__";
        for (const auto& p : member(own, "permissions", own_path)) {
            PermissionOut perm;
            perm.identifier = string_member(p, "identifier", own_path);
            if (p.contains("allow")) perm.allow = string_list(p.at("allow"), perm.identifier);
            if (p.contains("deny")) perm.deny = string_list(p.at("deny"), perm.identifier);
            if (perm.allow.size() + perm.deny.size() != 1)
                fail(perm.identifier + ": a permission of the application names exactly one command");
            const std::string& command = perm.allow.empty() ? perm.deny[0] : perm.allow[0];
            const std::string expected = (perm.allow.empty() ? "deny-" : "allow-") + kebab(command);
            if (perm.identifier != expected) fail(perm.identifier + ": expected the name " + expected);
            if (!m.permissions.emplace(perm.identifier, perm).second) fail(perm.identifier + " appears twice");
        }
        manifests.emplace(m.key, std::move(m));
    }
    for (const auto& [key, body] : stock.items()) {
        if (key.starts_with("_")) continue;
        ManifestOut m;
        m.key = key;
        if (body.contains("commands")) {
            for (const auto& c : string_list(body.at("commands"), key + " commands")) {
                for (const char* kind : {"allow-", "deny-"}) {
                    PermissionOut perm;
                    perm.identifier = kind + kebab(c);
                    (kind[0] == 'a' ? perm.allow : perm.deny).push_back(c);
                    if (!m.permissions.emplace(perm.identifier, perm).second) fail(key + ": command " + c + " twice");
                }
            }
        }
        if (body.contains("default")) {
            m.has_default = true;
            m.default_set.identifier = "default";
            m.default_set.permissions = string_list(body.at("default"), key + " default set");
        }
        if (!manifests.emplace(key, std::move(m)).second) fail("manifest " + key + " twice");
    }

    // Resolves a permission reference to the permissions it stands for; fails on a dangling one.
    std::function<void(const std::string&, const std::string&, std::set<std::string>&, int)> check_ref =
        [&](const std::string& owner, const std::string& ref, std::set<std::string>& seen, int depth) {
            if (depth > 16) fail("permission sets nest too deeply at " + ref);
            std::string manifest_key = owner;
            std::string id = ref;
            if (const size_t colon = ref.rfind(':'); colon != std::string::npos) {
                manifest_key = ref.substr(0, colon);
                id = ref.substr(colon + 1);
            }
            const auto m = manifests.find(manifest_key);
            if (m == manifests.end()) fail("unknown permission manifest \"" + manifest_key + "\" in " + ref);
            if (m->second.permissions.count(id)) {
                seen.insert(manifest_key + ":" + id);
                return;
            }
            if (id == "default" && m->second.has_default) {
                for (const auto& inner : m->second.default_set.permissions) check_ref(manifest_key, inner, seen, depth + 1);
                return;
            }
            fail("unknown permission \"" + ref + "\"");
        };
    for (const auto& [key, m] : manifests) {
        std::set<std::string> seen;
        if (m.has_default) {
            for (const auto& ref : m.default_set.permissions) check_ref(key, ref, seen, 0);
        }
    }

    int index = 0;
    std::string manifest_items;
    for (const auto& [key, m] : manifests) {
        const std::string base = "M" + std::to_string(index++);
        std::string perms;
        int pi = 0;
        for (const auto& [id, p] : m.permissions) {
            const std::string pbase = base + "_P" + std::to_string(pi++);
            const std::string allow = string_array(pbase + "_ALLOW", p.allow, out);
            const std::string deny = string_array(pbase + "_DENY", p.deny, out);
            perms += "    Permission{" + sv(id) + ", " + allow + ", " + deny + "},\n";
        }
        std::string perms_span = "{}";
        if (!perms.empty()) {
            out << "const Permission " << base << "_PERMISSIONS[] = {\n" << perms << "};\n";
            perms_span = "std::span<const Permission>{" + base + "_PERMISSIONS}";
        }
        std::string default_set = "std::nullopt";
        if (m.has_default) {
            const std::string members = string_array(base + "_DEFAULT", m.default_set.permissions, out);
            default_set = "PermissionSet{" + sv(m.default_set.identifier) + ", " + members + "}";
        }
        manifest_items += "    Manifest{" + sv(key) + ", " + default_set + ", " + perms_span + "},\n";
    }
    out << "const Manifest MANIFESTS_DATA[] = {\n" << manifest_items << "};\n"
        << "const std::span<const Manifest> MANIFESTS{MANIFESTS_DATA};\n"
        << "const std::string_view APPLICATION_MANIFEST_KEY = " << sv("__application__") << ";\n\n";

    // Grants.
    std::vector<std::string> remote;
    for (const auto& r : string_list(member(grants, "remote", grants_path), "remote")) {
        remote.push_back(substitute_hosts(r, hosts, "remote"));
    }
    const auto granted = string_list(member(grants, "permissions", grants_path), "permissions");
    for (const auto& ref : granted) {
        std::set<std::string> seen;
        check_ref("__application__", ref, seen, 0);
    }
    const Json& local = member(grants, "local", grants_path);
    if (!local.is_boolean()) fail("grants: local must be true or false");
    const std::string windows_span = string_array("GRANT_WINDOWS", string_list(member(grants, "windows", grants_path), "windows"), out);
    const std::string webviews_span = string_array("GRANT_WEBVIEWS", string_list(member(grants, "webviews", grants_path), "webviews"), out);
    const std::string remote_span = string_array("GRANT_REMOTE", remote, out);
    const std::string perms_span = string_array("GRANT_PERMISSIONS", granted, out);
    out << "const Grants GRANTS{" << windows_span << ", " << webviews_span << ", " << (local.get<bool>() ? "true" : "false")
        << ", " << remote_span << ", " << perms_span << "};\n\n";

    out << "}  // namespace vornak::context::data\n\n"
        << "namespace vornak::context {\n"
        << "const std::string_view BROWSER_ARGS = " << sv(main_browser_args) << ";\n"
        << "const std::string_view CONTENT_SECURITY_POLICY = " << sv(csp) << ";\n"
        << "}  // namespace vornak::context\n";
    write_file(out_path, out.str());
    return 0;
}

// ------------------------------------------------------------------------------------ embed

std::string symbol_for(const std::string& text) {
    std::string out = "vk_embed_";
    for (unsigned char c : text) out += std::isalnum(c) ? static_cast<char>(c) : '_';
    return out;
}

int cmd_embed(const std::string& cpp_path, const std::vector<std::string>& args) {
    struct Asset {
        std::string key, source, stream;
    };
    struct Raw {
        std::string name, file;
    };
    std::vector<Asset> assets;
    std::vector<Raw> raws;
    for (size_t i = 0; i < args.size();) {
        if (args[i] == "asset" && i + 3 < args.size()) {
            assets.push_back({args[i + 1], args[i + 2], args[i + 3]});
            i += 4;
        } else if (args[i] == "raw" && i + 2 < args.size()) {
            raws.push_back({args[i + 1], args[i + 2]});
            i += 3;
        } else {
            fail("embed: expected 'asset <key> <source> <stream>' or 'raw <name> <file>' at " + args[i]);
        }
    }

    // The bytes go in through the assembler (.incbin), which keeps the build fast however
    // large the files are; the C++ side only names them.
    std::string asm_text = "    .pushsection .rodata\n";
    std::ostringstream decls;
    auto emit_blob = [&](const std::string& symbol, const std::string& file) {
        const size_t size = read_file(file).size();
        asm_text += "    .global " + symbol + "\n    .type " + symbol + ", @object\n    .balign 16\n" + symbol +
                    ":\n    .incbin " + literal(file) + "\n    .size " + symbol + ", " + std::to_string(size) + "\n";
        decls << "extern \"C\" const std::uint8_t " << symbol << "[" << (size ? size : 1) << "];\n";
        return size;
    };

    std::map<std::string, std::pair<std::string, size_t>> streams;  // stream file -> symbol, size
    std::set<std::string> keys;
    for (const auto& a : assets) {
        if (a.key.empty() || a.key[0] != '/') fail("embed: asset keys begin with '/': " + a.key);
        if (!keys.insert(a.key).second) fail("embed: key " + a.key + " twice");
        if (!streams.count(a.stream)) {
            const std::string symbol = symbol_for("stream_" + std::to_string(streams.size()));
            streams[a.stream] = {symbol, emit_blob(symbol, a.stream)};
        }
    }
    std::vector<std::pair<std::string, size_t>> raw_symbols;
    for (const auto& r : raws) {
        const std::string symbol = symbol_for("raw_" + r.name);
        raw_symbols.emplace_back(symbol, emit_blob(symbol, r.file));
    }
    asm_text += "    .popsection\n";

    std::ostringstream c;
    c << "// Generated by tools/gen/vk_gen. Do not edit.\n#include <cstdint>\n\n#include \"embedded_data.hpp\"\n\n"
      << "__asm__(" << literal(asm_text) << ");\n\n"
      << decls.str();
    c << "\nnamespace vornak::context::data {\n\n";
    c << "const EmbeddedStream EMBEDDED_STREAMS_DATA[] = {\n";
    for (const auto& a : assets) {
        const auto& [symbol, size] = streams.at(a.stream);
        c << "    {" << sv(a.key) << ", std::span<const std::uint8_t>{" << symbol << ", " << size << "}},\n";
    }
    c << "};\n";
    c << "const std::span<const EmbeddedStream> EMBEDDED_STREAMS{EMBEDDED_STREAMS_DATA};\n\n";
    for (size_t i = 0; i < raws.size(); ++i) {
        c << "const std::span<const std::uint8_t> " << raws[i].name << "{" << raw_symbols[i].first << ", "
          << raw_symbols[i].second << "};\n";
    }
    c << "\n}  // namespace vornak::context::data\n";
    write_file(cpp_path, c.str());
    return 0;
}

// ------------------------------------------------------------------------------------ resources

void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xffff));
    put16(out, static_cast<uint16_t>(v >> 16));
}
void set16(std::string& out, size_t at, uint16_t v) {
    out[at] = static_cast<char>(v & 0xff);
    out[at + 1] = static_cast<char>(v >> 8);
}
void align4(std::string& out) {
    while (out.size() % 4) out += '\0';
}

// UTF-16LE of ASCII/UTF-8 text with its terminating NUL.
std::string utf16z(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = static_cast<unsigned char>(s[i]);
        int extra = cp < 0x80 ? 0 : cp < 0xe0 ? 1 : cp < 0xf0 ? 2 : 3;
        if (extra) cp &= (0x3f >> extra);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        i += extra + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put16(out, static_cast<uint16_t>(0xd800 + (cp >> 10)));
            put16(out, static_cast<uint16_t>(0xdc00 + (cp & 0x3ff)));
        } else {
            put16(out, static_cast<uint16_t>(cp));
        }
    }
    put16(out, 0);
    return out;
}

// One node of a version record: length, value length, type, key, value, children (each
// 32-bit aligned). value_length counts bytes for binary values and UTF-16 units for texts.
std::string version_node(const std::string& key, uint16_t type, const std::string& value, uint16_t value_length,
                         const std::vector<std::string>& children) {
    std::string out;
    put16(out, 0);
    put16(out, value_length);
    put16(out, type);
    out += utf16z(key);
    align4(out);
    out += value;
    for (const auto& child : children) {
        align4(out);
        out += child;
    }
    set16(out, 0, static_cast<uint16_t>(out.size()));
    return out;
}

std::string version_record(const Json& v) {
    auto numbers = [&](const char* key) {
        const Json& n = member(v, key, "version");
        if (!n.is_array() || n.size() != 4) fail(std::string("version: ") + key + " needs four numbers");
        std::array<uint32_t, 2> out{};
        out[0] = (n[0].get<uint32_t>() << 16) | n[1].get<uint32_t>();
        out[1] = (n[2].get<uint32_t>() << 16) | n[3].get<uint32_t>();
        return out;
    };
    const auto file = numbers("numericFileVersion");
    const auto product = numbers("numericProductVersion");
    std::string fixed;
    put32(fixed, 0xFEEF04BD);  // signature
    put32(fixed, 0x00010000);  // structure version
    put32(fixed, file[0]);
    put32(fixed, file[1]);
    put32(fixed, product[0]);
    put32(fixed, product[1]);
    put32(fixed, 0x3F);        // flags mask
    put32(fixed, 0);           // flags
    put32(fixed, 0x00040004);  // VOS_NT_WINDOWS32
    put32(fixed, 1);           // VFT_APP
    put32(fixed, 0);           // subtype
    put32(fixed, 0);           // date
    put32(fixed, 0);

    std::vector<std::string> strings;
    for (const char* key : {"CompanyName", "FileDescription", "FileVersion", "ProductName", "ProductVersion"}) {
        const std::string text = string_member(v, key, "version");
        const std::string value = utf16z(text);
        strings.push_back(version_node(key, 1, value, static_cast<uint16_t>(value.size() / 2), {}));
    }
    // Language neutral (0x0000), Unicode code page (1200 = 0x04B0).
    const std::string table = version_node("000004b0", 1, "", 0, strings);
    const std::string string_info = version_node("StringFileInfo", 1, "", 0, {table});
    std::string translation;
    put16(translation, 0x0000);
    put16(translation, 0x04B0);
    const std::string var = version_node("Translation", 0, translation, 4, {});
    const std::string var_info = version_node("VarFileInfo", 1, "", 0, {var});
    return version_node("VS_VERSION_INFO", 0, fixed, static_cast<uint16_t>(fixed.size()), {string_info, var_info});
}

int cmd_resources(const std::string& app_path, const std::string& root, const std::string& out_path) {
    const Json app = read_json(app_path);
    const Json& res = member(app, "resources", app_path);
    struct Entry {
        uint32_t type, id, language;
        std::string data;
    };
    std::vector<Entry> entries;

    const std::string config_dir = app_path.substr(0, app_path.find_last_of('/') + 1);
    const auto manifest = read_file(config_dir + string_member(res, "manifest", "resources"));

    const Json& icon = member(res, "icon", "resources");
    const uint32_t group_id = member(icon, "id", "icon").get<uint32_t>();
    const auto ico = read_file(root + "/" + string_member(icon, "file", "icon"));
    auto u16 = [&](size_t at) {
        if (at + 2 > ico.size()) fail("icon file is truncated");
        return static_cast<uint16_t>(ico[at] | (ico[at + 1] << 8));
    };
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | (u16(at + 2) << 16)); };
    if (u16(0) != 0 || u16(2) != 1) fail("icon file: not an icon directory");
    const uint16_t count = u16(4);
    std::string group;
    put16(group, 0);
    put16(group, 1);
    put16(group, count);
    for (uint16_t i = 0; i < count; ++i) {
        const size_t e = 6 + 16u * i;
        const uint32_t size = u32(e + 8);
        const uint32_t offset = u32(e + 12);
        if (offset + static_cast<uint64_t>(size) > ico.size()) fail("icon file: an image lies outside the file");
        group.append(reinterpret_cast<const char*>(&ico[e]), 12);  // width .. bytes in resource
        put16(group, static_cast<uint16_t>(i + 1));
        entries.push_back({3, static_cast<uint32_t>(i + 1), 0,
                           std::string(reinterpret_cast<const char*>(&ico[offset]), size)});
    }
    entries.push_back({14, group_id, 0, group});
    entries.push_back({16, 1, 0, version_record(member(res, "version", "resources"))});
    entries.push_back({24, 1, 0, std::string(manifest.begin(), manifest.end())});

    // Table: magic, count, reserved, then {type, id, language, offset, size} per entry, then data.
    std::string out = std::string("VKRSRC\0\1", 8);
    put32(out, static_cast<uint32_t>(entries.size()));
    put32(out, 0);
    const size_t table_at = out.size();
    out.resize(out.size() + entries.size() * 20);
    for (size_t i = 0; i < entries.size(); ++i) {
        while (out.size() % 8) out += '\0';
        std::string row;
        put32(row, entries[i].type);
        put32(row, entries[i].id);
        put32(row, entries[i].language);
        put32(row, static_cast<uint32_t>(out.size()));
        put32(row, static_cast<uint32_t>(entries[i].data.size()));
        out.replace(table_at + i * 20, 20, row);
        out += entries[i].data;
    }
    write_file(out_path, out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "brotli") return cmd_brotli(args[1], args[2]);
        if (args.size() == 6 && args[0] == "config") return cmd_config(args[1], args[2], args[3], args[4], args[5]);
        if (args.size() >= 2 && args[0] == "embed")
            return cmd_embed(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
        if (args.size() == 4 && args[0] == "resources") return cmd_resources(args[1], args[2], args[3]);
        std::cerr << "usage: vk_gen brotli|config|embed|resources ... (see the head of tools/gen/vk_gen.cpp)\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vk_gen: " << e.what() << "\n";
        return 1;
    }
}
