// One chunk of CSV text into one block.
#pragma once

#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "core/block.hpp"
#include "core/schema.hpp"

namespace tolmek {

// Text columns address their bytes with 32-bit offsets, so one block holds at most this many
// bytes of text per Utf8 or Json column.
inline constexpr std::uint64_t kMaxBlockTextBytes = 0xFFFF'FFFFu;

// Parses the chunk into a block with one column per schema column, in schema order. Fields end
// at the delimiter or a line feed (quotes do not protect either), a carriage return before the
// line feed is dropped, extra fields are ignored and missing ones get their type's default; a
// cell that does not convert gives its type's zero. `quote_char` is accepted and not used: quote
// handling always means the double quote. With `skip_header` the text up to and including the
// first line feed is skipped.
// Fails only when the schema's name and type lists differ in length, or when one text column
// would hold more than `max_text_bytes` bytes.
Result<Block> parse_csv_slice_simd(std::span<const std::uint8_t> chunk, const SchemaRef& schema,
                                   std::uint8_t delimiter, std::uint8_t quote_char,
                                   bool skip_header,
                                   std::uint64_t max_text_bytes = kMaxBlockTextBytes);

}  // namespace tolmek
