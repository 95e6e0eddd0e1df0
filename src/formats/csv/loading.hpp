// Loading a CSV file into a frame: into a new one, or appended to the global frame.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "common/result.hpp"
#include "core/frame.hpp"
#include "core/schema.hpp"

namespace tolmek {

// A new frame with every row of the file, in file order. The schema text is read as a schema
// JSON, or, when it is empty or "{}" once trimmed, inferred from the file. The config text is
// read as CsvReaderConfig, its defaults standing in when it cannot be read. Blocks the frame
// refuses are dropped. Error texts (printed after "[TolmeK Core] " by the export):
// "CRITICAL: Inference Failed: {}", "CRITICAL: Invalid Schema JSON: {}",
// "CRITICAL: Failed to read blocks from CSV.", or "CRITICAL: Failed to read blocks from CSV: {}"
// when the file itself is at fault (CsvReadFailure::input: not a regular file, CR-only line
// ends, changed while it was read).
Result<Frame> load_csv_manager(const std::string& path, const std::string& schema_text,
                               const std::string& config_text);

// A schema for parsing: read from its JSON text, with as many names as types.
Result<SchemaRef> parse_csv_schema(const std::string& schema_text);

struct ScanCsvError {
  enum class Kind { ReadFailed, AppendRefused } kind;
  std::string message;
};

// Parses the file on a reader thread of its own, then appends its blocks, in file order, to the
// global frame under its mutex; returns the global frame's row count. When the reader fails
// nothing is appended (ReadFailed, worded as load_csv_manager words it); when the global frame
// refuses a block, the blocks appended before it stay (AppendRefused).
std::expected<std::uint64_t, ScanCsvError> scan_csv_into_global(const std::string& path,
                                                                const SchemaRef& schema,
                                                                const std::string& config_text);

}  // namespace tolmek
