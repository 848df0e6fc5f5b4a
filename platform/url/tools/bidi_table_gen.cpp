// vk_url_bidi_gen: turns the Unicode Character Database's DerivedBidiClass.txt into the table of
// Bidi_Class ranges that the host parser's bidi rule reads.
//
//   vk_url_bidi_gen <DerivedBidiClass.txt> <out.inc>
//
// The output is the body of an array of {first code point, class} entries in code point order,
// each holding until the next entry's first code point; the classes are BidiClass enumerators.
// Code points the file does not list take the defaults of its "@missing" lines (right-to-left
// blocks default to R or AL even where unassigned), as the file itself asks.
//
// Any error ends the generator with a message and exit code 1, which fails the build.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t kCodeSpace = 0x110000;

// Short and long value names of Bidi_Class; the short name is also the enumerator.
struct ClassName {
    std::string_view short_name;
    std::string_view long_name;
};
constexpr std::array<ClassName, 23> kClasses{{
    {"L", "Left_To_Right"}, {"R", "Right_To_Left"}, {"AL", "Arabic_Letter"},
    {"EN", "European_Number"}, {"ES", "European_Separator"}, {"ET", "European_Terminator"},
    {"AN", "Arabic_Number"}, {"CS", "Common_Separator"}, {"NSM", "Nonspacing_Mark"},
    {"BN", "Boundary_Neutral"}, {"B", "Paragraph_Separator"}, {"S", "Segment_Separator"},
    {"WS", "White_Space"}, {"ON", "Other_Neutral"}, {"LRE", "Left_To_Right_Embedding"},
    {"LRO", "Left_To_Right_Override"}, {"RLE", "Right_To_Left_Embedding"},
    {"RLO", "Right_To_Left_Override"}, {"PDF", "Pop_Directional_Format"},
    {"LRI", "Left_To_Right_Isolate"}, {"RLI", "Right_To_Left_Isolate"},
    {"FSI", "First_Strong_Isolate"}, {"PDI", "Pop_Directional_Isolate"},
}};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

uint8_t class_index(std::string_view name, size_t line) {
    for (size_t i = 0; i < kClasses.size(); ++i) {
        if (name == kClasses[i].short_name || name == kClasses[i].long_name) return static_cast<uint8_t>(i);
    }
    fail("line " + std::to_string(line) + ": unknown Bidi_Class \"" + std::string(name) + "\"");
}

uint32_t code_point(std::string_view hex, size_t line) {
    if (hex.empty() || hex.size() > 6) fail("line " + std::to_string(line) + ": bad code point \"" + std::string(hex) + "\"");
    uint32_t value = 0;
    for (char c : hex) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else fail("line " + std::to_string(line) + ": bad code point \"" + std::string(hex) + "\"");
        value = value * 16 + static_cast<uint32_t>(d);
    }
    if (value >= kCodeSpace) fail("line " + std::to_string(line) + ": code point past U+10FFFF");
    return value;
}

// "XXXX..YYYY; Class" or "XXXX; Class" (comment already removed) into the table.
void apply(std::string_view entry, std::vector<uint8_t>& table, size_t line) {
    const size_t semi = entry.find(';');
    if (semi == std::string_view::npos) fail("line " + std::to_string(line) + ": no \";\"");
    const std::string_view range = trim(entry.substr(0, semi));
    const uint8_t cls = class_index(trim(entry.substr(semi + 1)), line);
    const size_t dots = range.find("..");
    const uint32_t first = code_point(dots == std::string_view::npos ? range : range.substr(0, dots), line);
    const uint32_t last = dots == std::string_view::npos ? first : code_point(range.substr(dots + 2), line);
    if (last < first) fail("line " + std::to_string(line) + ": range runs backwards");
    for (uint32_t c = first; c <= last; ++c) table[c] = cls;
}

std::string generate(std::istream& in) {
    std::vector<uint8_t> table(kCodeSpace, 0);
    std::string version;
    size_t number = 0;
    std::string line;
    // The defaults come first in the file and may overlap, the later narrower; explicit entries
    // override them, so they are applied after every default has been seen.
    std::vector<std::pair<std::string, size_t>> listed;
    while (std::getline(in, line)) {
        ++number;
        std::string_view s = trim(line);
        if (number == 1 && s.starts_with("# DerivedBidiClass-")) version = std::string(s.substr(2));
        constexpr std::string_view kMissing = "# @missing:";
        if (s.starts_with(kMissing)) {
            apply(s.substr(kMissing.size()), table, number);
            continue;
        }
        if (const size_t hash = s.find('#'); hash != std::string_view::npos) s = trim(s.substr(0, hash));
        if (s.empty()) continue;
        listed.emplace_back(std::string(s), number);
    }
    for (const auto& [entry, at] : listed) apply(entry, table, at);
    if (version.empty() || listed.size() < 1000) fail("this does not look like DerivedBidiClass.txt");

    std::ostringstream out;
    out << "// Generated by vk_url_bidi_gen from " << version << "; do not edit.\n";
    for (uint32_t c = 0; c < kCodeSpace; ++c) {
        if (c != 0 && table[c] == table[c - 1]) continue;
        out << "{0x" << std::hex << std::uppercase << c << std::dec << ", BidiClass::" << kClasses[table[c]].short_name
            << "},\n";
    }
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc != 3) fail("usage: vk_url_bidi_gen <DerivedBidiClass.txt> <out.inc>");
        std::ifstream in(argv[1]);
        if (!in) fail(std::string("cannot open ") + argv[1]);
        const std::string text = generate(in);
        // Written to a temporary name and renamed, so an interrupted build leaves no half table.
        const std::string tmp = std::string(argv[2]) + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
                fail("cannot write " + tmp);
            }
        }
        if (std::rename(tmp.c_str(), argv[2]) != 0) fail(std::string("cannot write ") + argv[2]);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "vk_url_bidi_gen: " << e.what() << '\n';
        return 1;
    }
}
