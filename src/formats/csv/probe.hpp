// Looking at a data file without loading it: its schema and an estimate of its rows.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.hpp"
#include "core/schema.hpp"

namespace tolmek {

struct CsvInspectOptions {
  bool has_header = true;   // the first line holds the column names
  bool infer_types = true;  // sample lines for types; otherwise every column is Utf8
  std::uint8_t delimiter = 44;
  // Quoted mode: records and fields read by the rules of formats/csv/quoted.hpp, so names and
  // sampled values lose their quotes and a quoted line feed ends no record.
  bool quoted = false;
  std::uint8_t quote = '"';
};

struct InspectionResult {
  std::uint64_t row_estimate = 0;
  std::string source;  // the caller's label, unchanged
  SchemaRef schema;    // names and types of equal length
};

struct LazyFileScanner {
  // By extension (case-insensitive): csv, txt, dat as text; tlmk by its footer. Errors: "File
  // not found: {}", "Unsupported file extension: .{}", and the Parquet refusal.
  static Result<InspectionResult> inspect(const std::string& path, const std::string& source,
                                          const CsvInspectOptions& options);
  // The first line gives the columns, up to 50 more lines their types (Int64, Float64, Utf8);
  // the row count is estimated from the file size and the first line's length.
  static Result<InspectionResult> inspect_csv(const std::string& path, const std::string& source,
                                              const CsvInspectOptions& options);
  // The schema and exact row count from the footer (read_footer_tail: the file's last 4096
  // bytes, or further back when the footer is longer).
  static Result<InspectionResult> inspect_tlmk(const std::string& path, const std::string& source);
};

// The lower-cased extension of the path's last component: the text after its last dot; empty
// without a dot or when the only dot starts the name.
std::string file_extension(const std::string& path);

// The JSON answer of an inspection, success or failure, as the host receives it.
std::string inspection_answer_json(const Result<InspectionResult>& result);

}  // namespace tolmek
