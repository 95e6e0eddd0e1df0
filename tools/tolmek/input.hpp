// Reading tabular inputs into frames. A CSV or TSV file is sniffed by the library
// (tolmek_sniff_csv) and read in quoted mode with the delimiter, header and schema it found;
// flags override what was found, and --no-quotes reads it the fast raw way with fixed options
// instead (',' and a header line unless told otherwise, the schema inferred). JSON files are
// read as one array of records or one record a line, native files whole (tolmek_read_native).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "host.hpp"

namespace tolmek_cli {

struct ReadFlags {
  std::string delimiter;  // as given; "" when not given
  bool no_header = false;
  bool no_quotes = false;
  std::string schema;  // schema JSON; "" when not given
};

// Adds --delimiter, --no-header and --no-quotes (and --schema when with_schema) to a subcommand.
void add_read_flags(CLI::App& command, ReadFlags& flags, bool with_schema);

// How to load a CSV file: the schema JSON ("" to let the loader infer it) and the reader options.
struct CsvPlan {
  std::string schema, options;
};

// The plan for a CSV file under the flags, or nothing with a message in error. A --delimiter
// other than the sniffed one drops the sniffed schema (the loader infers one); --no-header on a
// file sniffed with a header keeps the sniffed types under the names column_1, column_2, ...
std::optional<CsvPlan> plan_csv(const std::string& path, const ReadFlags& flags,
                                std::string& error);

// Loads a CSV, JSON or native (.tlmk) file into a frame; null with a message in error.
Frame load_table(const std::string& path, const ReadFlags& flags, std::string& error);

// The columns of a frame as [{"name": .., "type": ..}, ..].
nlohmann::json frame_columns(HyperBlockManager* frame);

// A schema JSON {"column_names": [..], "column_types": [..]} as [{"name": .., "type": ..}, ..].
nlohmann::json schema_columns(const nlohmann::json& schema);

// The "name" members of such a list.
std::vector<std::string> column_names(const nlohmann::json& columns);

// "no column 'x' in FILE; did you mean 'y'?" for a name that is not among the columns, else
// nothing.
std::optional<std::string> missing_column(const std::string& name, const std::string& path,
                                          const std::vector<std::string>& columns);

// The regular files a pattern "dir/prefix*suffix" names, in listing order, as the bulk
// conversion reads them; a path without "*" names itself when it exists.
std::vector<std::string> matching_files(const std::string& pattern);

}  // namespace tolmek_cli
