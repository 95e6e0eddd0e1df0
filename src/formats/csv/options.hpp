// The CSV reader's options, read from a small JSON text.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.hpp"

namespace tolmek {

struct CsvReaderConfig {
  std::uint8_t delimiter = 44;                  // byte that separates fields
  std::uint8_t quote_char = 34;                 // carried to the parser, which always uses '"'
  bool has_header = true;                       // the first line is skipped
  std::uint64_t chunk_size = 16 * 1024 * 1024;  // target chunk length in bytes
  // Quoted mode: fields follow RFC 4180 (formats/csv/quoted.hpp), empty and unconvertible cells
  // are null, Date and Timestamp cells read ISO dates.
  bool quoted_fields = false;
  bool strict = false;  // quoted mode: a cell that does not convert fails the read

  // Reads {"delimiter": 44, "quote_char": 34, "has_header": true, "chunk_size": 16777216}
  // (all four keys required, others ignored, none twice) or the array of those four values in
  // that order. Byte fields take integers 0 to 255, chunk_size a non-negative integer. The
  // optional booleans "quoted_fields" and "strict" turn on quoted mode; an object that holds
  // "quoted_fields" may leave out any of the four, which then keep their defaults.
  static Result<CsvReaderConfig> from_json_str(std::string_view text);
  // The options the loading exports fall back to when their text cannot be read.
  static CsvReaderConfig defaults() { return {}; }
};

}  // namespace tolmek
