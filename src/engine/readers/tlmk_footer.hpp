// The footer of a native (.tlmk) file: where it starts and what it declares.
//
// Layout, all integers little-endian, no padding:
//   "TMK0" | total_rows u64 | num_cols u32 | num_cols x (name_len u16 | name | dtype u8)
// The footer runs to the end of the file and is found by scanning backwards for its magic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/types.hpp"
#include "helper/result.hpp"

namespace tolmek {

inline constexpr std::string_view kFooterMagic = "TMK0";
// Magic, total_rows and num_cols: the footer's fixed part.
inline constexpr std::size_t kFooterFixedBytes = 16;
// The shortest valid file (a footer without columns); also the smallest column entry.
inline constexpr std::size_t kMinTlmkFileBytes = 16;
inline constexpr std::size_t kMinColumnEntryBytes = 3;

// The dtype codes of the format: a HyperType's code as one byte; 7 to 255 are invalid.
enum class TlmkType : std::uint8_t {
  Int64 = 0,
  Float64 = 1,
  Boolean = 2,
  Utf8 = 3,
  Date = 4,
  Timestamp = 5,
  Json = 6,
};

inline TlmkType tlmk_type_of(HyperType type) { return static_cast<TlmkType>(type); }
// Whether a column chunk of this code carries an offsets stream (Utf8, Json and invalid codes).
inline bool tlmk_has_offsets(std::uint8_t code) { return code > 5 || ((0x37u >> code) & 1u) == 0; }

struct TlmkFooterColumn {
  std::string name;   // decoded as UTF-8, invalid sequences replaced by U+FFFD
  std::uint8_t code;  // the stored dtype byte, unchecked
};

struct TlmkFooter {
  std::uint64_t total_rows = 0;
  std::uint32_t declared_columns = 0;    // num_cols as stored
  std::vector<TlmkFooterColumn> columns;  // the entries that lie wholly inside the bytes read
  bool complete() const { return columns.size() == declared_columns; }
};

// Position of the last "TMK0" in the bytes (the one nearest the end), if any.
std::optional<std::size_t> find_footer_magic(std::span<const std::uint8_t> bytes);

// Decodes a footer from `bytes`, which start at its magic and end where the file (or the part
// of it that was read) ends. Entries are read until num_cols is reached or the bytes end; an
// entry that does not fit is dropped and ends the list. The declared count never sizes a
// reservation. Fails with "Truncated footer" when fewer than 16 bytes are given.
Result<TlmkFooter> decode_footer(std::span<const std::uint8_t> bytes);

// Locates and decodes the footer of a whole file held in memory (a mapped file): "TLMK file too
// small/corrupted" below 16 bytes, "Invalid TLMK file: Footer Magic TMK0 not found", "Truncated
// footer". `footer_start`, if given, receives the position of the magic.
Result<TlmkFooter> locate_footer(std::span<const std::uint8_t> file,
                                 std::size_t* footer_start = nullptr);

// The footer of the file at `path`, read from its last min(size, 4096) bytes only: a footer
// longer than that tail is not found, or read in part. Errors as locate_footer, and the
// operating system's text when the file cannot be opened or read.
Result<TlmkFooter> read_footer_tail(const std::string& path);
inline constexpr std::size_t kFooterTailBytes = 4096;

// The HyperType of a footer code for inspection: codes above 6 are reported as Utf8.
HyperType inspected_type(std::uint8_t code);

// Bytes decoded as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace tolmek
