#include "input.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "suggest.hpp"

namespace tolmek_cli {

namespace {

using nlohmann::json;

// The byte a --delimiter text names: one character, or a tab spelt "\t" or "tab".
std::optional<unsigned char> delimiter_byte(const std::string& text) {
  if (text.size() == 1) return static_cast<unsigned char>(text[0]);
  if (text == "\\t" || text == "tab") return '\t';
  return std::nullopt;
}

Frame read_json(const std::string& path, const ReadFlags& flags, std::string& error) {
  if (!flags.schema.empty()) {
    error = "--schema applies to CSV inputs; a JSON file's schema comes from its records";
    return nullptr;
  }
  error = fmt::format("cannot load {}: JSON files are not read yet", path);
  return nullptr;
}

}  // namespace

void add_read_flags(CLI::App& command, ReadFlags& flags, bool with_schema) {
  command.add_option("--delimiter", flags.delimiter, "CSV field delimiter, one character or \\t")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return delimiter_byte(text) ? "" : "a delimiter is one character (or \\t for a tab)";
          },
          "CHAR"));
  command.add_flag("--no-header", flags.no_header, "The CSV input has no header line");
  if (with_schema)
    command.add_option("--schema", flags.schema, "Schema JSON (default: inferred from the input)");
}

std::optional<CsvPlan> plan_csv(const std::string& path, const ReadFlags& flags,
                                std::string& error) {
  // The byte given, or -1 when none is.
  const int delimiter =
      flags.delimiter.empty() ? -1 : delimiter_byte(flags.delimiter).value_or(',');
  CsvPlan plan;
  plan.options = csv_options(static_cast<char>(delimiter < 0 ? ',' : delimiter), !flags.no_header);
  plan.schema = flags.schema;
  (void)path;
  (void)error;
  return plan;
}

Frame load_table(const std::string& path, const ReadFlags& flags, std::string& error) {
  if (file_kind(path) == FileKind::Json) return read_json(path, flags, error);
  auto plan = plan_csv(path, flags, error);
  if (!plan) return nullptr;
  Frame frame = load_csv(path, plan->schema, plan->options);
  if (!frame) error = fmt::format("cannot load {}", path);
  return frame;
}

json frame_columns(HyperBlockManager* frame) {
  json schema = json::parse(copy_text(tolmek_get_schema_json(frame)).value_or(""), nullptr, false);
  if (!schema.is_object() || !schema.contains("columns")) return json::array();
  return schema["columns"];
}

json schema_columns(const json& schema) {
  json columns = json::array();
  const json names = schema.value("column_names", json::array());
  const json types = schema.value("column_types", json::array());
  for (std::size_t i = 0; i < names.size() && i < types.size(); ++i)
    columns.push_back({{"name", names[i]}, {"type", types[i]}});
  return columns;
}

std::vector<std::string> column_names(const json& columns) {
  std::vector<std::string> names;
  for (const json& column : columns) names.push_back(column.value("name", ""));
  return names;
}

std::optional<std::string> missing_column(const std::string& name, const std::string& path,
                                          const std::vector<std::string>& columns) {
  if (std::ranges::find(columns, name) != columns.end()) return std::nullopt;
  return fmt::format("no column '{}' in {}{}", name, path, did_you_mean(name, columns));
}

std::vector<std::string> matching_files(const std::string& pattern) {
  const std::size_t cut = pattern.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? "."
                             : cut == 0               ? pattern.substr(0, 1)
                                                      : pattern.substr(0, cut);
  const std::string mask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
  const std::size_t star = mask.find('*');
  std::vector<std::string> files;
  std::error_code error;
  if (star == std::string::npos) {
    if (std::filesystem::exists(pattern, error)) files.push_back(pattern);
    return files;
  }
  const std::string prefix = mask.substr(0, star), suffix = mask.substr(star + 1);
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(error) && name.starts_with(prefix) && name.ends_with(suffix))
      files.push_back(cut == std::string::npos ? name : pattern.substr(0, cut + 1) + name);
  }
  return files;
}

}  // namespace tolmek_cli
