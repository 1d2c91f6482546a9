// The follow mode's checkpoints (--state FILE): what a run that stops,
// however it stops, needs to go on with --resume as if it had not.
//
// The file, layout version 2, every number little-endian:
//
//   offset size
//        0    8  magic "VLTFOLLW"
//        8    4  layout version, 2
//       12    4  flags: bit 0 the input starts with a byte-order mark,
//                bit 1 --missing previous has a value to repeat
//       16    8  input bytes consumed (header, rows, blank lines)
//       24    8  FNV-1a 64 of those bytes
//       32    8  the line the next row starts on
//       40    8  data rows written
//       48    8  output bytes written
//       56    8  rows skipped (a quote not closed on its line)
//       64    4  T, bytes of the options text
//       68    4  U, bytes of the output's end kept (at most 4096)
//       72    4  K, kept columns
//       76    4  N, live states (filters times columns)
//       80    4  S, bytes of one state's snapshot
//       84    4  D, bytes of the last date cell (at most 64)
//       88    4  the check of the dates' order: bits 0-1 where it stands
//                (0 not decided yet, 1 on, 2 off), bit 2 two dates differed
//       92    8  the line of the last date cell
//      100    T  the options that shape the output, as text
//                U  the output's last U bytes
//               4K  each column's last value, float bit patterns
//              N*S  each state's snapshot (veltrane_state_snapshot), in the
//                   order of the new columns, kept as opaque bytes
//                D  the last date cell, as written
//   end - 8   8  FNV-1a 64 of every byte before it
//
// FNV-1a 64: offset basis 0xcbf29ce484222325, prime 0x100000001b3.
#ifndef VELTRANE_TOOLS_CHECKPOINT_H
#define VELTRANE_TOOLS_CHECKPOINT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::tool {

// FNV-1a 64 of `bytes`, going on from `hash` (kFnvBasis for a start), so
// that any split of a stream gives the same hash.
constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325u;
std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes);

struct Checkpoint {
    bool bom = false;
    bool have_previous = false;
    std::uint64_t consumed = 0;
    std::uint64_t input_hash = kFnvBasis;
    std::int64_t line = 0;
    std::uint64_t rows = 0;
    std::uint64_t output_length = 0;
    std::uint64_t skipped = 0;
    std::string options;
    std::string output_end;                // the output's last bytes, at most 4096
    std::vector<float> previous;           // K values
    std::size_t snapshot_size = 0;         // S
    std::vector<unsigned char> snapshots;  // N * S bytes
    std::uint32_t date_state = 0;          // csv::DateOrder::State, as 0, 1, 2
    bool date_stepped = false;
    std::int64_t date_line = 0;
    std::string last_date;                 // at most 64 bytes
};

// The bytes of the file, and back: decode returns what is wrong (not a
// checkpoint, another layout version, a bad checksum, a bad size).
std::string encode(const Checkpoint &c);
std::optional<std::string> decode(std::string_view bytes, Checkpoint &c);

// Writes `c` to `path` so that the file is always either the old
// checkpoint or the new one, whatever stops the tool or the machine:
// PATH.tmp in the same directory, written, fsync'ed, renamed over PATH,
// and the directory fsync'ed.  Returns an error message.
std::optional<std::string> save(const std::string &path, const Checkpoint &c);
// Reads and decodes `path`.
std::optional<std::string> load(const std::string &path, Checkpoint &c);

}  // namespace veltrane::tool

#endif
