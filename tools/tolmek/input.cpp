/*
 * Turns a path and the read flags into an owned frame. load_table picks a reader by extension:
 * JSON and native files go to their library readers, which refuse --schema; any other file is
 * planned by plan_csv and loaded with load_csv. plan_csv either builds fixed raw-mode options or
 * asks the library to sniff the file, then lets the flags override the sniffed delimiter, header
 * and schema. The other helpers turn schema JSON into name and type lists, name unknown columns
 * with a suggestion, and expand a one-star file pattern.
 */
#include "input.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "suggest.hpp"

namespace tolmek_cli {

namespace {

using nlohmann::json;

// The byte a --delimiter text names: one character, or a tab spelt "\t" or "tab".
std::optional<unsigned char> delimiter_byte(const std::string& text) {
  // One character is taken as its byte, so ";" gives 59.
  if (text.size() == 1) return static_cast<unsigned char>(text[0]);
  if (text == "\\t" || text == "tab") return '\t';
  return std::nullopt;
}

// The library's sniffing answer for a CSV file, or nothing with a message in error.
std::optional<json> sniff(const std::string& path, std::string& error) {
  auto answer = copy_text(tolmek_sniff_csv(path.c_str()));
  if (!answer) {
    error = "the path is not valid text";
    return std::nullopt;
  }
  // Parsing with exceptions off gives a discarded value on bad text, which fails is_object, so the
  // raw answer becomes the message.
  json sniffed = json::parse(*answer, nullptr, false);
  if (!sniffed.is_object()) {
    error = *answer;
    return std::nullopt;
  }
  if (sniffed.contains("error")) {
    const json& why = sniffed["error"];
    // A string error is used as is; any other JSON is dumped as text.
    error = why.is_string() ? why.get<std::string>() : why.dump();
    return std::nullopt;
  }
  if (!sniffed.contains("reader_options") || !sniffed["reader_options"].is_object()) {
    error = "the sniffing answer has no reader options";
    return std::nullopt;
  }
  return sniffed;
}

Frame read_json(const std::string& path, const ReadFlags& flags, std::string& error) {
  if (!flags.schema.empty()) {
    error = "--schema applies to CSV inputs; a JSON file's schema comes from its records";
    return nullptr;
  }
  Frame frame(tolmek_read_json_file(path.c_str(), nullptr));
  if (!frame) error = fmt::format("cannot load {}", path);
  return frame;
}

Frame read_native(const std::string& path, const ReadFlags& flags, std::string& error) {
  if (!flags.schema.empty()) {
    error = "--schema applies to CSV inputs; a native file's schema is in its footer";
    return nullptr;
  }
  Frame frame(tolmek_read_native(path.c_str(), nullptr));
  if (!frame) error = fmt::format("cannot load {}", path);
  return frame;
}

}  // namespace

void add_read_flags(CLI::App& command, ReadFlags& flags, bool with_schema) {
  command
      .add_option("--delimiter", flags.delimiter,
                  "CSV field delimiter, one character or \\t (default: sniffed; ',' with "
                  "--no-quotes)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // An empty return accepts the text; any other string is the message CLI11 shows.
            return delimiter_byte(text) ? "" : "a delimiter is one character (or \\t for a tab)";
          },
          "CHAR"));
  command.add_flag("--no-header", flags.no_header, "The CSV input has no header line");
  command.add_flag("--no-quotes", flags.no_quotes,
                   "Read CSV the fast raw way: no sniffing, no quoted fields (',' and a header "
                   "line unless told otherwise)");
  if (with_schema)
    command.add_option("--schema", flags.schema, "Schema JSON (default: sniffed from the input)");
}

std::optional<CsvPlan> plan_csv(const std::string& path, const ReadFlags& flags,
                                std::string& error) {
  // The byte given, or -1 when none is.
  const int delimiter =
      flags.delimiter.empty() ? -1 : delimiter_byte(flags.delimiter).value_or(',');
  CsvPlan plan;
  // Raw mode skips sniffing; the schema is only what the user gave, so "" leaves it to the loader
  // to infer.
  if (flags.no_quotes) {
    plan.options =
        csv_options(static_cast<char>(delimiter < 0 ? ',' : delimiter), !flags.no_header);
    plan.schema = flags.schema;
    return plan;
  }
  auto sniffed = sniff(path, error);
  if (!sniffed) {
    error = fmt::format("cannot read {} as CSV: {}", path, error);
    return std::nullopt;
  }
  json options = (*sniffed)["reader_options"];
  json schema = sniffed->value("schema", json());
  // Sniffed files are always read in quoted mode.
  options["quoted_fields"] = true;
  // A schema sniffed under another delimiter would not fit: the loader infers one instead.
  if (delimiter >= 0 && options.value("delimiter", 44) != delimiter) schema = nullptr;
  if (delimiter >= 0) options["delimiter"] = delimiter;
  // Only when the sniffer took the first line as a header; the names become column_1, column_2,
  // ... with the count and types unchanged.
  if (flags.no_header && options.value("has_header", true) && schema.is_object()) {
    // The first record is data after all: the columns keep their sniffed types and take the
    // names the sniffer gives a file without a header.
    json& names = schema["column_names"];
    for (std::size_t i = 0; names.is_array() && i < names.size(); ++i)
      names[i] = fmt::format("column_{}", i + 1);
  }
  // This comes after the renaming because the test above reads the sniffed has_header.
  if (flags.no_header) options["has_header"] = false;
  plan.options = options.dump();
  // A --schema always wins over the sniffed one.
  if (!flags.schema.empty()) {
    plan.schema = flags.schema;
  } else if (schema.is_object()) {
    plan.schema = schema.dump();
  }
  return plan;
}

Frame load_table(const std::string& path, const ReadFlags& flags, std::string& error) {
  if (file_kind(path) == FileKind::Json) return read_json(path, flags, error);
  if (file_kind(path) == FileKind::Native) return read_native(path, flags, error);
  auto plan = plan_csv(path, flags, error);
  if (!plan) return nullptr;
  Frame frame = load_csv(path, plan->schema, plan->options);
  if (!frame) error = fmt::format("cannot load {}", path);
  return frame;
}

json frame_columns(HyperBlockManager* frame) {
  // A null or malformed answer, or one without "columns", gives an empty array.
  json schema = json::parse(copy_text(tolmek_get_schema_json(frame)).value_or(""), nullptr, false);
  if (!schema.is_object() || !schema.contains("columns")) return json::array();
  return schema["columns"];
}

json schema_columns(const json& schema) {
  json columns = json::array();
  const json names = schema.value("column_names", json::array());
  const json types = schema.value("column_types", json::array());
  // Names and types are paired up to the shorter list: 3 names and 2 types give 2 columns.
  for (std::size_t i = 0; i < names.size() && i < types.size(); ++i)
    columns.push_back({{"name", names[i]}, {"type", types[i]}});
  return columns;
}

std::vector<std::string> column_names(const json& columns) {
  std::vector<std::string> names;
  // An entry without a name gives "".
  for (const json& column : columns) names.push_back(column.value("name", ""));
  return names;
}

std::optional<std::string> missing_column(const std::string& name, const std::string& path,
                                          const std::vector<std::string>& columns) {
  // The match is exact and case-sensitive.
  if (std::ranges::find(columns, name) != columns.end()) return std::nullopt;
  return fmt::format("no column '{}' in {}{}", name, path, did_you_mean(name, columns));
}

std::vector<std::string> matching_files(const std::string& pattern) {
  // The split is at the last slash or backslash: "data.csv" has folder ".", "/a*.csv" folder "/"
  // and mask "a*.csv".
  const std::size_t cut = pattern.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? "."
                             : cut == 0               ? pattern.substr(0, 1)
                                                      : pattern.substr(0, cut);
  const std::string mask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
  // Only the first star is a wildcard; "part_*.csv" gives prefix "part_" and suffix ".csv".
  const std::size_t star = mask.find('*');
  std::vector<std::string> files;
  std::error_code error;
  if (star == std::string::npos) {
    // Without a star the whole pattern names one path, kept if it exists, even when it is a
    // directory.
    if (std::filesystem::exists(pattern, error)) files.push_back(pattern);
    return files;
  }
  const std::string prefix = mask.substr(0, star), suffix = mask.substr(star + 1);
  // With an error_code, a folder that cannot be listed yields no files instead of throwing; names
  // come in listing order, unsorted.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(error) && name.starts_with(prefix) && name.ends_with(suffix))
      files.push_back(cut == std::string::npos ? name : pattern.substr(0, cut + 1) + name);
  }
  return files;
}

}  // namespace tolmek_cli
