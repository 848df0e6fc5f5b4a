#pragma once
// Internal: finding a folder's entry by a Windows name without regard to case. Without help
// that means reading the whole folder, and a program filling one folder with thousands of files
// asks about names that do not exist yet several times per file. Large folders therefore get an
// index of their names by folded spelling, kept current by inotify (which reports every change,
// by this process or any other, before the call that made it returns), so that a lookup costs
// the same in a folder of ten names and of ten thousand.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vornak::win::detail {

// The entry of dir whose name equals name without regard to case; the first in byte order when
// several do (a Linux folder may hold "a" and "A", a Windows one cannot). None when there is
// none or dir cannot be read.
std::optional<std::string> find_ignoring_case(const std::filesystem::path& dir, std::u16string_view name);
// The same for a folder the caller has just looked at: dir_st is its stat.
std::optional<std::string> find_ignoring_case(const std::filesystem::path& dir, const struct stat& dir_st,
                                              std::u16string_view name);
// The same for a folder held open at dir_fd (which may be an O_PATH descriptor) to be filled: it
// is indexed whatever its size, since the files about to be made there would otherwise each
// read it again until it reaches the size at which folders are indexed.
std::optional<std::string> find_ignoring_case(int dir_fd, const struct stat& dir_st, std::u16string_view name);

// What the index of a folder says of a name, without reading the folder: the folder keeps no
// index, or the name is absent, or present (match gets the name as spelt in the folder, the
// first in byte order when several fold alike).
enum class IndexAnswer { NotIndexed, Absent, Present };
IndexAnswer find_in_index(const struct stat& dir_st, std::u16string_view name, std::string& match);

// Folders with at least this many entries are indexed once they have been read.
inline constexpr size_t kIndexedFolderEntries = 16;

// How many folders hold an index now (tests).
size_t indexed_folder_count();

}  // namespace vornak::win::detail
