// Subcommands that write files: convert and sql.
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "host.hpp"
#include "progress.hpp"
#include "stdin_file.hpp"

namespace tolmek_cli {

namespace {

struct ConvertOptions {
  std::string input, output, schema;
  char delimiter = ',';
  bool no_header = false;
  double ram_ratio = -1.0;  // negative: the engine's own tuning
};

// The schema of a bulk conversion: given, or inferred from the first file the pattern names.
std::optional<std::string> bulk_schema(const ConvertOptions& o) {
  if (!o.schema.empty()) return o.schema;
  const std::size_t star = o.input.find('*');
  const std::filesystem::path pattern(o.input);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(
           pattern.parent_path().empty() ? "." : pattern.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    const std::string mask = pattern.filename().string();
    const std::size_t cut = mask.find('*');
    if (star == std::string::npos || cut == std::string::npos) break;
    if (!entry.is_regular_file() || !name.starts_with(mask.substr(0, cut)) ||
        !name.ends_with(mask.substr(cut + 1))) {
      continue;
    }
    auto answer = copy_text(tolmek_inspect_file_lazy(entry.path().c_str(), nullptr));
    auto parsed = nlohmann::json::parse(answer.value_or(""), nullptr, false);
    if (parsed.is_discarded() || parsed.value("status", "") != "ok") return std::nullopt;
    nlohmann::json schema = {{"column_names", nlohmann::json::array()},
                             {"column_types", nlohmann::json::array()}};
    for (const auto& column : parsed["schema"]["columns"]) {
      schema["column_names"].push_back(column["name"]);
      schema["column_types"].push_back(column["type"]);
    }
    return schema.dump();
  }
  return std::nullopt;
}

int run_bulk(const ConvertOptions& o) {
  auto schema = bulk_schema(o);
  if (!schema)
    return fail(fmt::format("no file matches {} to infer a schema from (give --schema)", o.input));
  std::string config = csv_options(o.delimiter, !o.no_header);
  if (o.ram_ratio >= 0) {
    config.pop_back();
    config += fmt::format(", \"target_ram_ratio\": {}}}", o.ram_ratio);
  }
  Progress progress("converting " + o.input, 0, "");
  const int64_t rows =
      tolmek_hyper_copy_v3(o.input.c_str(), o.output.c_str(), schema->c_str(), config.c_str());
  if (rows < 0) return fail(fmt::format("bulk conversion failed (code {})", rows));
  std::fprintf(stderr, "tolmek: wrote %lld rows to %s\n", static_cast<long long>(rows),
               o.output.c_str());
  return kOk;
}

std::optional<std::string> unwritable_folder(const std::string& output) {
  std::filesystem::path folder = std::filesystem::path(output).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error))
    return fmt::format("no such folder: {}", folder.string());
  return std::nullopt;
}

// Writes a frame to a CSV or native file by the output's extension.
int write_frame(HyperBlockManager* frame, const std::string& output) {
  const FileKind kind = file_kind(output);
  if (kind != FileKind::Csv && kind != FileKind::Native) {
    return fail(fmt::format("cannot write {}: the output must be .csv or .tlmk", output));
  }
  const int64_t rows = tolmek_get_row_count(frame);
  const int64_t status = kind == FileKind::Csv ? tolmek_to_csv(frame, output.c_str())
                                               : tolmek_to_tlmk(frame, output.c_str());
  if (status < 0) return fail(fmt::format("writing {} failed (code {})", output, status));
  if (status == 0) {
    std::fprintf(stderr, "tolmek: no rows, so no file was written\n");
  } else {
    std::fprintf(stderr, "tolmek: wrote %lld rows to %s\n", static_cast<long long>(rows),
                 output.c_str());
  }
  return kOk;
}

double megabytes(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0.0 : static_cast<double>(size) / 1e6;
}

// Publishing the output would replace the input it is (by identity: another spelling, a
// symlink, a hard link). A pattern's files are checked by the bulk export.
std::optional<std::string> output_is_input(const ConvertOptions& o) {
  std::error_code error;
  if (o.input.find('*') == std::string::npos &&
      std::filesystem::equivalent(o.input, o.output, error))
    return fmt::format("the output {} is the input file {}", o.output, o.input);
  return std::nullopt;
}

int run_convert(const ConvertOptions& o) {
  if (auto why = unwritable_folder(o.output)) return fail(*why);
  if (auto why = output_is_input(o)) return fail(*why);
  Progress progress("converting " + o.input, megabytes(o.input), "MB");
  const FileKind in = file_kind(o.input), out = file_kind(o.output);
  if (in == FileKind::Native && out == FileKind::Parquet) {
    if (auto why = unreadable(o.input)) return fail(*why);
    if (tolmek_export_to_parquet(o.input.c_str(), o.output.c_str()) != 1) {
      return fail(fmt::format("converting {} to Parquet failed", o.input));
    }
    std::fprintf(stderr, "tolmek: wrote %s\n", o.output.c_str());
    return kOk;
  }
  if (o.input.find('*') != std::string::npos && out == FileKind::Native) return run_bulk(o);
  if (in == FileKind::Dat && out == FileKind::Native) {
    if (auto why = unreadable(o.input)) return fail(*why);
    if (o.schema.empty()) return fail("a DAT extract needs --schema");
    const int64_t records =
        tolmek_import_mainframe_dat(o.input.c_str(), o.output.c_str(), o.schema.c_str());
    if (records < 0) return fail(fmt::format("DAT import failed (code {})", records));
    return kOk;
  }
  if (in == FileKind::Csv && (out == FileKind::Csv || out == FileKind::Native)) {
    if (auto why = unreadable(o.input)) return fail(*why);
    Frame frame = load_csv(o.input, o.schema, csv_options(o.delimiter, !o.no_header));
    if (!frame) return fail(fmt::format("cannot load {}", o.input));
    return write_frame(frame.get(), o.output);
  }
  return fail(fmt::format("no conversion from {} to {}", o.input, o.output));
}

int run_sql(const std::string& connection, const std::string& query, const std::string& output,
            std::uint64_t rows) {
  Progress progress("running the query", 0, "");
  Frame frame(tolmek_scan_sql(connection.c_str(), query.c_str()));
  if (!frame) return fail("the query failed");
  if (!output.empty()) {
    if (auto why = unwritable_folder(output)) return fail(*why);
    return write_frame(frame.get(), output);
  }
  auto table = copy_text(tolmek_manager_to_ascii(frame.get(), rows));
  if (!table) return fail("cannot render the result");
  std::printf("%s\n", table->c_str());
  return kOk;
}

}  // namespace

void add_write_commands(CLI::App& app, int& exit_code) {
  {
    auto* cmd = app.add_subcommand("convert",
                                   "Convert files: IN.csv to OUT.csv|OUT.tlmk, IN.tlmk to "
                                   "OUT.parquet, 'dir/part*.csv' (many CSV "
                                   "files) to OUT.tlmk, IN.dat to OUT.tlmk with --schema");
    auto o = std::make_shared<ConvertOptions>();
    cmd->add_option("IN", o->input, "Input file ('-': standard input, read as CSV)")
        ->required()
        ->transform(stdin_as_file());
    cmd->add_option("OUT", o->output, "Output file; its extension picks the format")->required();
    cmd->add_option("--schema", o->schema, "Schema JSON (default: inferred from the input)");
    cmd->add_option("--delimiter", o->delimiter, "CSV field delimiter")->capture_default_str();
    cmd->add_flag("--no-header", o->no_header, "The CSV input has no header line");
    cmd->add_option("--ram-ratio", o->ram_ratio,
                    "Bulk conversion: share of memory to plan for (at most 0.45)");
    cmd->callback([o, &exit_code] { exit_code = run_convert(*o); });
  }
  {
    auto* cmd =
        app.add_subcommand("sql", "Run a PostgreSQL query; show the result or write it out");
    auto connection = std::make_shared<std::string>();
    auto query = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    auto rows = std::make_shared<std::uint64_t>(20);
    cmd->add_option("CONNECTION", *connection, "libpq connection text or URL")->required();
    cmd->add_option("QUERY", *query, "SQL query")->required();
    cmd->add_option("-o,--output", *output, "Write the result to OUT.tlmk or OUT.csv");
    cmd->add_option("-n,--rows", *rows, "Rows to show")->capture_default_str();
    cmd->callback([=, &exit_code] { exit_code = run_sql(*connection, *query, *output, *rows); });
  }
}

}  // namespace tolmek_cli
