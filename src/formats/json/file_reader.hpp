// Reading a JSON file into a frame: newline-delimited records, or one top-level array of records.
// Unlike read_json_bytes, the schema comes from every record, and fields whose values differ in
// kind are widened (FieldKinds, inference.hpp) instead of refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/frame.hpp"
#include "formats/json/reader.hpp"

namespace tolmek {

struct JsonFileOptions {
  // Only these fields become columns, in this order; each must occur in some record.
  std::optional<std::vector<std::string>> columns;

  // Reads the options text: empty or "{}" for the defaults, or an object with the key
  // "columns" (an array of names). Faults: "unknown field `{}`, expected `columns`", the
  // parser's description of invalid JSON, the kind of a value of the wrong kind.
  static Result<JsonFileOptions> from_json_str(std::string_view text);
};

// Reads the records of bytes into a frame. The layout is an array when the first byte that is no
// JSON white space (after an optional UTF-8 byte order mark) is '[', newline-delimited records
// otherwise (blank lines skipped). Both passes, the schema over every record and the decoding,
// run in parallel over pieces of about block_bytes of input; the blocks keep the records' order.
// No record gives a frame of no columns and no rows. The error is the full message the export
// prints after its prefix: "JSON Parse Error: {} at line {}" (an array element also names its
// record: "at line {} (record {})"), or a fault of the options.
Result<Frame> read_json_records(std::string_view bytes, const JsonFileOptions& options,
                                std::size_t block_bytes = kJsonBlockBytes);

// Maps the file and reads it as read_json_records does. Also fails with "Failed to open JSON
// file '{path}': {reason}" (or "mmap") and with MappedFile::check_unchanged's message.
Result<Frame> read_json_file(const std::string& path, const JsonFileOptions& options,
                             std::size_t block_bytes = kJsonBlockBytes);

}  // namespace tolmek
