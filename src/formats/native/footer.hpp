// What inspection reads of a native (.tlmk) file's footer: a lenient reading of the codec's one
// footer decoding (formats/native/format.hpp) that keeps the entries found inside the bytes read.
//
// Layout, all integers little-endian, no padding:
//   "TMK0" | total_rows u64 | num_cols u32 | num_cols x (name_len u16 | name | dtype u8)
// The footer runs to the end of the file and is found by scanning backwards for its magic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/result.hpp"
#include "core/types.hpp"
#include "formats/native/format.hpp"

namespace tolmek {

// Magic, total_rows and num_cols: the footer's fixed part, also the shortest valid file.
inline constexpr std::size_t kFooterFixedBytes = tlmk::kFooterHeaderSize;
inline constexpr std::size_t kMinTlmkFileBytes = tlmk::kFooterHeaderSize;
// The smallest column entry: a name length and a dtype byte.
inline constexpr std::size_t kMinColumnEntryBytes = tlmk::kMinFooterEntrySize;

// The codec's footer; as inspection reads it, names are decoded as UTF-8 with invalid sequences
// replaced by U+FFFD, codes are the stored bytes, and columns holds the entries that lie wholly
// inside the bytes read (complete() tells whether that is all of them).
using TlmkFooterColumn = tlmk::FooterColumn;
using TlmkFooter = tlmk::Footer;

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

// The footer of the file at `path`, read from its last min(size, 4096) bytes; when the magic is
// not in that tail (a footer longer than 4096 bytes, as wide schemas have), the whole file is
// mapped and searched from its end. Errors as locate_footer, and the operating system's text
// when the file cannot be opened, read or mapped.
Result<TlmkFooter> read_footer_tail(const std::string& path);
inline constexpr std::size_t kFooterTailBytes = 4096;

// The ColumnType of a footer code for inspection: codes above 6 are reported as Utf8.
ColumnType inspected_type(std::uint8_t code);

}  // namespace tolmek
