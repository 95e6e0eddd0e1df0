// Mainframe DAT import: a headerless file of comma-separated records, laid out by a schema,
// streamed straight into a native file without building a frame.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "formats/csv/options.hpp"

namespace tolmek {

// Why an import failed; the values are the export's return codes.
enum class DatImportFailure : std::int64_t {
  Schema = -3,      // not a schema, or one whose name and type lists differ in length
  Read = -4,        // the source could not be read
  WriterInit = -5,  // the native writer could not be created
  WriteBlock = -6,  // the native writer refused a block
  Finish = -7,      // finishing the native file failed
};

// The fixed reader options of a DAT extract: comma, double quote, no header, 16 MiB chunks.
CsvReaderConfig dat_reader_config();

// Imports the source into a native file at target and returns the records written. Prints the
// "[VELD CORE]" start lines and the success line on standard output and a "[VELD ERROR]" line on
// standard error for each failure after the schema. The source is parsed in parallel while the
// blocks are written in file order as they complete, so only a few chunks are held at a time.
// A source that cannot be opened is reported before the target is created, and so is a target
// that is the source file itself (by identity: another spelling or a link), as Finish, the code
// of a target that cannot be written. The target is published only on success: after any failure
// it holds what it held before (nothing when it did not exist). `options` are the reader options
// (tests take smaller chunks).
std::expected<std::uint64_t, DatImportFailure> import_mainframe_dat(
    const std::string& source, const std::string& target, std::string_view schema_json,
    const CsvReaderConfig& options = dat_reader_config());

}  // namespace tolmek
