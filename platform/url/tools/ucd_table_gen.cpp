// vk_url_ucd_gen: turns files of the Unicode Character Database into the tables of code point
// properties that the host parser's checks read.
//
//   vk_url_ucd_gen bidi <DerivedBidiClass.txt> <out.inc>
//       Bidi_Class, as BidiClass enumerators (the bidi rule).
//   vk_url_ucd_gen joining <DerivedJoiningType.txt> <DerivedCombiningClass.txt> <out.inc>
//       Joining_Type as JoiningClass enumerators, with Virama for the code points whose
//       Canonical_Combining_Class is Virama (9) (the rules for the zero-width joiners).
//
// The output is the body of an array of {first code point, value} entries in code point order,
// each holding until the next entry's first code point. Code points a file does not list take
// the defaults of its "@missing" lines (right-to-left blocks default to R or AL for Bidi_Class
// even where unassigned), as the files themselves ask.
//
// Any error ends the generator with a message and exit code 1, which fails the build.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t kCodeSpace = 0x110000;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// One property's values: the enumerator names in order, and every name the files use for them
// (short and long value names).
struct Values {
    std::string enum_name;
    std::vector<std::string> enumerators;
    std::map<std::string, uint8_t, std::less<>> names;

    uint8_t index(std::string_view name, const std::string& where) const {
        const auto it = names.find(name);
        if (it == names.end()) fail(where + ": unknown value \"" + std::string(name) + "\"");
        return it->second;
    }
};

Values make_values(std::string enum_name, std::initializer_list<std::pair<const char*, const char*>> pairs) {
    Values v{std::move(enum_name), {}, {}};
    for (const auto& [short_name, long_name] : pairs) {
        const auto i = static_cast<uint8_t>(v.enumerators.size());
        v.enumerators.emplace_back(short_name);
        v.names.emplace(short_name, i);
        v.names.emplace(long_name, i);
    }
    return v;
}

const Values kBidiClasses = make_values("BidiClass", {
    {"L", "Left_To_Right"}, {"R", "Right_To_Left"}, {"AL", "Arabic_Letter"},
    {"EN", "European_Number"}, {"ES", "European_Separator"}, {"ET", "European_Terminator"},
    {"AN", "Arabic_Number"}, {"CS", "Common_Separator"}, {"NSM", "Nonspacing_Mark"},
    {"BN", "Boundary_Neutral"}, {"B", "Paragraph_Separator"}, {"S", "Segment_Separator"},
    {"WS", "White_Space"}, {"ON", "Other_Neutral"}, {"LRE", "Left_To_Right_Embedding"},
    {"LRO", "Left_To_Right_Override"}, {"RLE", "Right_To_Left_Embedding"},
    {"RLO", "Right_To_Left_Override"}, {"PDF", "Pop_Directional_Format"},
    {"LRI", "Left_To_Right_Isolate"}, {"RLI", "Right_To_Left_Isolate"},
    {"FSI", "First_Strong_Isolate"}, {"PDI", "Pop_Directional_Isolate"},
});

// Virama is not a Joining_Type: it marks the viramas (all of them transparent) for the rules
// that look for one.
const Values kJoiningClasses = make_values("JoiningClass", {
    {"U", "Non_Joining"}, {"L", "Left_Joining"}, {"R", "Right_Joining"}, {"D", "Dual_Joining"},
    {"C", "Join_Causing"}, {"T", "Transparent"}, {"Virama", "Virama"},
});

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

uint32_t code_point(std::string_view hex, const std::string& where) {
    if (hex.empty() || hex.size() > 6) fail(where + ": bad code point \"" + std::string(hex) + "\"");
    uint32_t value = 0;
    for (char c : hex) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else fail(where + ": bad code point \"" + std::string(hex) + "\"");
        value = value * 16 + static_cast<uint32_t>(d);
    }
    if (value >= kCodeSpace) fail(where + ": code point past U+10FFFF");
    return value;
}

struct Entry {
    uint32_t first;
    uint32_t last;
    std::string value;
};

// "XXXX..YYYY; Value" or "XXXX; Value", comment already removed.
Entry parse_entry(std::string_view s, const std::string& where) {
    const size_t semi = s.find(';');
    if (semi == std::string_view::npos) fail(where + ": no \";\"");
    const std::string_view range = trim(s.substr(0, semi));
    const size_t dots = range.find("..");
    Entry e;
    e.first = code_point(dots == std::string_view::npos ? range : range.substr(0, dots), where);
    e.last = dots == std::string_view::npos ? e.first : code_point(range.substr(dots + 2), where);
    if (e.last < e.first) fail(where + ": range runs backwards");
    e.value = std::string(trim(s.substr(semi + 1)));
    return e;
}

// A derived property file: its version line, its defaults and its listed entries.
struct PropertyFile {
    std::string version;
    std::vector<Entry> defaults;
    std::vector<Entry> listed;
};

PropertyFile read_property_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail("cannot open " + path);
    PropertyFile f;
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        const std::string where = path + ":" + std::to_string(number);
        std::string_view s = trim(line);
        if (number == 1 && s.starts_with("# ")) f.version = std::string(s.substr(2));
        constexpr std::string_view kMissing = "# @missing:";
        if (s.starts_with(kMissing)) {
            f.defaults.push_back(parse_entry(s.substr(kMissing.size()), where));
            continue;
        }
        if (const size_t hash = s.find('#'); hash != std::string_view::npos) s = trim(s.substr(0, hash));
        if (!s.empty()) f.listed.push_back(parse_entry(s, where));
    }
    if (f.listed.empty() || f.version.empty()) fail(path + " does not look like a file of the Unicode Character Database");
    return f;
}

// The defaults come first in a file and may overlap, the later narrower; listed entries override
// them wherever they stand.
std::vector<uint8_t> property_table(const PropertyFile& f, const Values& values) {
    std::vector<uint8_t> table(kCodeSpace, 0);
    for (const auto* entries : {&f.defaults, &f.listed}) {
        for (const Entry& e : *entries) {
            const uint8_t v = values.index(e.value, f.version);
            for (uint32_t c = e.first; c <= e.last; ++c) table[c] = v;
        }
    }
    return table;
}

std::string emit(const std::vector<uint8_t>& table, const Values& values, const std::string& sources) {
    std::ostringstream out;
    out << "// Generated by vk_url_ucd_gen from " << sources << "; do not edit.\n";
    for (uint32_t c = 0; c < kCodeSpace; ++c) {
        if (c != 0 && table[c] == table[c - 1]) continue;
        out << "{0x" << std::hex << std::uppercase << c << std::dec << ", " << values.enum_name
            << "::" << values.enumerators[table[c]] << "},\n";
    }
    return out.str();
}

constexpr std::string_view kUsage =
    "usage: vk_url_ucd_gen bidi <DerivedBidiClass.txt> <out.inc>\n"
    "       vk_url_ucd_gen joining <DerivedJoiningType.txt> <DerivedCombiningClass.txt> <out.inc>";

std::string generate(const std::vector<std::string>& args) {
    if (args.size() == 2 && args[0] == "bidi") {
        const PropertyFile f = read_property_file(args[1]);
        if (!f.version.starts_with("DerivedBidiClass-")) fail(args[1] + " is not DerivedBidiClass.txt");
        return emit(property_table(f, kBidiClasses), kBidiClasses, f.version);
    }
    if (args.size() == 3 && args[0] == "joining") {
        const PropertyFile joining = read_property_file(args[1]);
        const PropertyFile combining = read_property_file(args[2]);
        if (!joining.version.starts_with("DerivedJoiningType-")) fail(args[1] + " is not DerivedJoiningType.txt");
        if (!combining.version.starts_with("DerivedCombiningClass-")) fail(args[2] + " is not DerivedCombiningClass.txt");
        std::vector<uint8_t> table = property_table(joining, kJoiningClasses);
        const uint8_t virama = kJoiningClasses.index("Virama", "");
        size_t viramas = 0;
        for (const Entry& e : combining.listed) {
            if (e.value != "9") continue;
            for (uint32_t c = e.first; c <= e.last; ++c, ++viramas) table[c] = virama;
        }
        if (viramas == 0) fail(args[2] + " lists no virama");
        return emit(table, kJoiningClasses, joining.version + " and " + combining.version);
    }
    fail(std::string(kUsage));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 3) fail(std::string(kUsage));
        const std::vector<std::string> args(argv + 1, argv + argc - 1);
        const std::string out_path = argv[argc - 1];
        const std::string text = generate(args);
        // Written to a temporary name and renamed, so an interrupted build leaves no half table.
        const std::string tmp = out_path + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
                fail("cannot write " + tmp);
            }
        }
        if (std::rename(tmp.c_str(), out_path.c_str()) != 0) fail("cannot write " + out_path);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "vk_url_ucd_gen: " << e.what() << '\n';
        return 1;
    }
}
