// vornak_pack: makes the full Setup executable by appending an offline bundle to a copy of the
// setup wizard.
//
//   vornak_pack <wizard> <output> [--file NAME=PATH]... [--runtime-dir DIR]
//
// --file adds one file under NAME (vornak-plotmere.exe, icon.ico, ...); --runtime-dir adds
// every regular file below DIR under its relative path with "/" separators, in name order.
// Every name must be one that the wizard accepts, or packing fails: a bundle is never written
// with entries that the installer would silently pass over.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "vornak/pack/bundle_writer.hpp"
#include "vornak/wizard/bundle.hpp"

namespace fs = std::filesystem;

namespace {

struct Source {
    std::string name;
    fs::path path;
};

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

bool is_fixed_name(const std::string& name) {
    return name == "vornak-plotmere.exe" || name == "VornakChart.exe" || name == "icon.ico";
}

int usage() {
    std::cerr << "usage: vornak_pack <wizard> <output> [--file NAME=PATH]... [--runtime-dir DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 3) return usage();
    const fs::path wizard = argv[1];
    const fs::path output = argv[2];
    std::vector<Source> sources;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--file" && i + 1 < argc) {
            const std::string pair = argv[++i];
            const size_t eq = pair.find('=');
            if (eq == std::string::npos) return usage();
            sources.push_back({pair.substr(0, eq), pair.substr(eq + 1)});
        } else if (arg == "--runtime-dir" && i + 1 < argc) {
            const fs::path root = argv[++i];
            std::vector<Source> runtime;
            for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
                if (!e.is_regular_file()) continue;
                const std::string name = fs::relative(e.path(), root).generic_string();
                if (is_fixed_name(name)) {
                    throw std::runtime_error("runtime file " + name + " would land beside the terminal, not in WebView2Runtime");
                }
                runtime.push_back({name, e.path()});
            }
            std::sort(runtime.begin(), runtime.end(), [](const Source& a, const Source& b) { return a.name < b.name; });
            sources.insert(sources.end(), runtime.begin(), runtime.end());
        } else {
            return usage();
        }
    }
    for (const Source& s : sources) {
        if (!vornak::wizard::is_accepted_entry_name(s.name)) {
            throw std::runtime_error("entry name refused by the installer: " + s.name);
        }
    }

    std::vector<uint8_t> bundle = read_file(wizard);
    if (vornak::wizard::locate_bundle(bundle).kind != vornak::wizard::BundleLocation::Kind::NotFound) {
        throw std::runtime_error(wizard.string() + " already carries a bundle marker");
    }
    vornak::pack::append_bundle_header(bundle, static_cast<uint32_t>(sources.size()));
    for (const Source& s : sources) {
        const std::vector<uint8_t> stream = vornak::pack::zlib_compress(read_file(s.path));
        vornak::pack::append_bundle_entry(bundle, s.name, stream);
    }

    // Written beside the output and renamed, so that an interrupted run leaves no half file.
    const fs::path partial = output.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bundle.data()), static_cast<std::streamsize>(bundle.size()));
        out.close();
        if (!out) throw std::runtime_error("cannot write " + partial.string());
    }
    fs::permissions(partial, fs::status(wizard).permissions());
    fs::rename(partial, output);
    std::cout << "vornak_pack: " << output.string() << ": " << sources.size() << " entries, " << bundle.size()
              << " bytes\n";
    return 0;
} catch (const std::exception& e) {
    std::cerr << "vornak_pack: " << e.what() << "\n";
    return 1;
}
