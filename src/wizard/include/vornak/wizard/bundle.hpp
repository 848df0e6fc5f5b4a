#pragma once
// The offline bundle appended to the setup executable:
//   marker (31 bytes) | entry_count (u32 LE) | entries
//   entry = name_len (u16 LE) | name (UTF-8) | data_len (u64 LE) | data (one zlib stream)
// The reader works on the executable's bytes in memory and never copies entry data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vornak/base/result.hpp"
#include "vornak/win/platform.hpp"

namespace vornak::wizard {

inline constexpr size_t kBundleMarkerSize = 31;
inline constexpr size_t kMaxEntryNameBytes = 200;
// Decoding hands the decoder at most this much of an entry's data per step, and writes the
// decoded bytes in pieces of this size (the last piece of a stream may be shorter): few large
// sequential writes.
inline constexpr size_t kDecodeInputWindow = 1024 * 1024;
inline constexpr size_t kDecodeOutputPiece = 1024 * 1024;
// The backward marker search goes through the file in blocks of this size.
inline constexpr size_t kLocateBlock = 1024 * 1024;

// Told how far a reader has gone through its bytes, so that the caller can give back the
// memory holding what lies behind it.
using OffsetFn = std::function<void(size_t offset)>;

// The marker bytes. They are assembled at run time from two separately stored pieces, so that
// no program that carries the reader holds the 31 bytes in one piece: a setup executable
// without a bundle must not find its own copy.
std::span<const uint8_t, kBundleMarkerSize> bundle_marker();

struct BundleLocation {
    enum class Kind { Found, NotFound, Truncated };
    Kind kind = Kind::NotFound;
    size_t first_entry = 0;    // position just past entry_count (Found only)
    uint32_t entry_count = 0;  // (Found only)
};

// The last occurrence of the marker in the file counts.
BundleLocation locate_bundle(std::span<const uint8_t> file);

// Copies `out.size()` bytes of the file from `offset` into out.
using ReadAtFn = std::function<Status(uint64_t offset, std::span<uint8_t> out)>;
// The same search on a file that is read a block at a time, from the end towards the start,
// through one buffer of the thread's, so that the pass over the whole file leaves nothing
// resident. A failed read is the error. With more than one thread, that many read and search
// blocks at once (read_at is then called from all of them), with the same answer.
Result<BundleLocation> locate_bundle_by_reading(uint64_t file_size, const ReadAtFn& read_at, unsigned threads = 1);

struct BundleEntry {
    uint32_t index = 0;        // counted over every parsed entry, refused ones included
    std::string name;          // the name's bytes with each invalid UTF-8 sequence as U+FFFD
    bool accepted = false;     // whether the name passes is_accepted_entry_name
    std::span<const uint8_t> data;  // a view into the file
};

// Parses the entry at pos and advances pos past its data; none (pos unchanged) when the entry
// does not fit in what remains of the file. Lengths are compared with what remains, so no
// field can wrap around.
std::optional<BundleEntry> next_bundle_entry(std::span<const uint8_t> file, size_t& pos, uint32_t index);

// 1 to 200 bytes; no ".."; no ':' or NUL; no leading '/' or '\'; split at '/' and '\' every
// component is non-empty and neither "." nor "..".
bool is_accepted_entry_name(std::string_view name);

// Where decode_entry puts the decoded bytes: it fills the sink's piece and hands it over when it
// is full and at the end of the stream. A sink that has another piece ready can write the one
// handed over while the decoder fills the next.
class PieceSink {
public:
    virtual ~PieceSink() = default;
    // The piece to decode into, at most kDecodeOutputPiece bytes and never empty: the same one
    // until put() hands it over.
    virtual std::span<uint8_t> piece() = 0;
    // Hands over the first `filled` bytes of the piece (all of it but at the end of a stream).
    virtual Status put(size_t filled) = 0;
};

// Decodes one zlib stream (Adler-32 checked) into out, in pieces of kDecodeOutputPiece bytes.
// Bytes after the stream's end are ignored. Corrupt or truncated data, a preset dictionary, a
// wrong checksum or a failed write give an error; what was written so far stays in out.
// `consumed`, when given, is told after each input window the offset in data up to which the
// decoder has read everything.
Status decode_entry(std::span<const uint8_t> data, win::FileWriter& out, const OffsetFn& consumed = {});
// The same into a sink; what was decoded before damage to the stream is handed over all the
// same, and an error from put() ends the decoding with that error.
Status decode_entry(std::span<const uint8_t> data, PieceSink& out, const OffsetFn& consumed = {});

}  // namespace vornak::wizard
