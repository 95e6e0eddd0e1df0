// Bulk conversion: many CSV files, named by a simple wildcard pattern, into one native file in a
// single pass. A pool of named reader threads parses the files in parallel; every block travels
// through one channel to a writer thread that feeds NativeFileWriter.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tolmek {

// Why a bulk conversion failed; the values are the export's return codes.
enum class BulkCopyFailure : std::int64_t {
  Schema = -3,         // the schema JSON is not a valid schema
  Config = -4,         // the configuration is not a valid CsvReaderConfig
  Pattern = -5,        // the pattern could not be expanded
  Read = -6,           // a CSV file failed to read (no further file was started)
  WriterInit = -7,     // the native writer could not be created
  WriteBlock = -8,     // the native writer refused a block
  Finish = -9,         // finishing the native file failed
  WriterThread = -11,  // the writer thread ended abnormally or could not be started
  ReaderPool = -12,    // the reader pool could not be created
};

// Reader threads for a configuration of `threads` threads: reserved_threads (runtime) of it.
std::size_t reader_pool_size(std::uint64_t threads);

// Re-tunes global_config from the machine (printing the tuning lines), with a manual memory ratio
// when the configuration text is a JSON object whose "target_ram_ratio" is a number; the new
// configuration stays in force for the rest of the process.
void retune_global_config(std::string_view config_text);

// Converts every file the pattern names into one native file at `output` and returns the rows
// written: 0, with no file created and no thread started, when nothing matches. Rows of one file
// keep their file order; rows of different files may interleave. Non-turbo configurations bound
// the blocks in flight by the queue depth. An output that is one of the matched files (compared
// by identity, so also through a link or another spelling) is refused before any thread starts,
// with the code of an output that cannot be written (Finish) and a "[VELD ERROR]" line. The output
// is published only on success: after any failure it holds what it held before (nothing when it
// did not exist).
std::expected<std::uint64_t, BulkCopyFailure> hyper_copy(std::string_view pattern,
                                                         const std::string& output,
                                                         std::string_view schema_json,
                                                         std::string_view config_json);

}  // namespace tolmek
