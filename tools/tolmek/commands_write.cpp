// Subcommands that write files: convert and sql.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "host.hpp"
#include "input.hpp"
#include "progress.hpp"
#include "stdin_file.hpp"

namespace tolmek_cli {

namespace {

// The parsed arguments of convert, held in one shared object so the option bindings and the
// callback both refer to it after add_write_commands returns.
struct ConvertOptions {
  std::string input, output;
  ReadFlags read;
  // Only run_bulk reads it, and only when it is zero or above.
  double ram_ratio = -1.0;  // negative: the engine's own tuning
};

// The schema of a pattern's conversion when none is given, from its first file: the sniffed one,
// or (with --no-quotes, or flags that leave no sniffed schema) the inspection's.
std::optional<std::string> bulk_schema(const std::string& first, const CsvPlan& plan,
                                       std::string& error) {
  // A sniffed schema wins; the inspection runs only when sniffing left it empty.
  if (!plan.schema.empty()) return plan.schema;
  // A null answer becomes "", which fails to parse and so reports the same error as a failed
  // inspection.
  auto answer = copy_text(tolmek_inspect_file_lazy(first.c_str(), nullptr));
  auto parsed = nlohmann::json::parse(answer.value_or(""), nullptr, false);
  if (parsed.is_discarded() || parsed.value("status", "") != "ok") {
    error = fmt::format("cannot infer a schema from {} (give --schema)", first);
    return std::nullopt;
  }
  // Turns the inspection's list of columns into two parallel arrays, e.g.
  // [{"name":"id","type":"Int64"}] becomes {"column_names":["id"],"column_types":["Int64"]}.
  nlohmann::json schema = {{"column_names", nlohmann::json::array()},
                           {"column_types", nlohmann::json::array()}};
  for (const auto& column : parsed["schema"]["columns"]) {
    schema["column_names"].push_back(column["name"]);
    schema["column_types"].push_back(column["type"]);
  }
  return schema.dump();
}

// Many CSV files into one native file; the first matched file is sniffed for them all.
int run_bulk(const ConvertOptions& o) {
  const std::vector<std::string> files = matching_files(o.input);
  if (files.empty()) return fail(fmt::format("no file matches '{}'", o.input));
  std::string error;
  // Only the first matched file is planned; every other file is read with its options and schema.
  auto plan = plan_csv(files.front(), o.read, error);
  if (!plan) return fail(error);
  auto schema = bulk_schema(files.front(), *plan, error);
  if (!schema) return fail(error);
  std::string config = plan->options;
  // The options are JSON object text: dropping the closing brace and appending a member turns
  // {"a": 1} into {"a": 1, "target_ram_ratio": 0.3}.
  if (o.ram_ratio >= 0) {
    config.pop_back();
    config += fmt::format(", \"target_ram_ratio\": {}}}", o.ram_ratio);
  }
  // The progress total is the summed size of all matched files.
  std::uint64_t bytes = 0;
  for (const std::string& file : files) bytes += size_or_zero(file);
  Progress progress(fmt::format("converting {} files", files.size()), bytes);
  // The pattern itself, not the expanded list, is handed to the library; a negative result is an
  // error code, otherwise the number of rows written.
  const int64_t rows =
      tolmek_hyper_copy_v3(o.input.c_str(), o.output.c_str(), schema->c_str(), config.c_str());
  if (rows < 0) return fail(fmt::format("bulk conversion failed (code {})", rows));
  note(fmt::format("wrote {} rows to {}", rows, o.output));
  return kOk;
}

std::optional<std::string> unwritable_folder(const std::string& output) {
  // A bare file name has an empty parent, checked as the current folder: "out.csv" checks ".",
  // "data/out.csv" checks "data".
  std::filesystem::path folder = std::filesystem::path(output).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  // With an error code the check does not throw; a failed check counts as a missing folder.
  if (!std::filesystem::is_directory(folder, error))
    return fmt::format("no such folder: {}", folder.string());
  return std::nullopt;
}

// Writes a frame as CSV to standard output: through a temporary file, as tolmek_to_csv writes
// only files. 0 rows write nothing.
int write_frame_to_stdout(HyperBlockManager* frame) {
  // An unset or empty TMPDIR falls back to /tmp.
  const char* tmpdir = std::getenv("TMPDIR");
  std::string folder =
      fmt::format("{}/tolmek-out-XXXXXX", tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
  // mkdtemp rewrites the XXXXXX in place, so it needs the string's own writable buffer.
  if (::mkdtemp(folder.data()) == nullptr)
    return fail(fmt::format("cannot create a temporary folder {}", folder));
  const std::string file = folder + "/out.csv";
  // Taken before writing so the closing note can report it.
  const int64_t rows = tolmek_get_row_count(frame);
  const int64_t status = tolmek_to_csv(frame, file.c_str());
  int outcome = kOk;
  if (status < 0) {
    outcome = fail(fmt::format("writing CSV failed (code {})", status));
  } else if (status == 0) {
    note("no rows, so nothing was written");
  } else {
    std::ifstream in(file, std::ios::binary);
    std::fflush(stdout);
    std::vector<char> buffer(1 << 20);
    // The last read fails on a partial chunk yet sets gcount, so it is still written: a 2.5 MiB
    // file gives two full 1 MiB chunks, then 0.5 MiB.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
      std::fwrite(buffer.data(), 1, static_cast<std::size_t>(in.gcount()), stdout);
    // Write errors are checked once, after the whole copy: a failed flush, the stream's error
    // flag, or a bad read.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || in.bad()) {
      outcome = fail("cannot write standard output");
    } else {
      note(fmt::format("wrote {} rows to standard output", rows));
    }
  }
  // Runs whatever the outcome once the folder exists; a failure to remove it is ignored through
  // the error code.
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  return outcome;
}

// Writes a frame to a CSV or native file by the output's extension, or as CSV to standard output
// for "-".
int write_frame(HyperBlockManager* frame, const std::string& output) {
  // "-" is handled before the extension check, which would reject it.
  if (output == "-") return write_frame_to_stdout(frame);
  const FileKind kind = file_kind(output);
  // JSON and Parquet outputs, among others, are refused here.
  if (kind != FileKind::Csv && kind != FileKind::Native) {
    return fail(fmt::format("cannot write {}: the output must be .csv or .tlmk", output));
  }
  const int64_t rows = tolmek_get_row_count(frame);
  const int64_t status = kind == FileKind::Csv ? tolmek_to_csv(frame, output.c_str())
                                               : tolmek_to_tlmk(frame, output.c_str());
  if (status < 0) return fail(fmt::format("writing {} failed (code {})", output, status));
  // Zero written rows is a note, not a failure.
  if (status == 0) {
    note("no rows, so no file was written");
  } else {
    note(fmt::format("wrote {} rows to {}", rows, output));
  }
  return kOk;
}

// Publishing the output would replace the input it is (by identity: another spelling, a
// symlink, a hard link). A pattern's files are checked by the bulk export.
std::optional<std::string> output_is_input(const ConvertOptions& o) {
  std::error_code error;
  // Patterns are skipped; when either path does not exist the call sets error and returns false,
  // so an output not yet created passes.
  if (o.input.find('*') == std::string::npos &&
      std::filesystem::equivalent(o.input, o.output, error))
    return fmt::format("the output {} is the input file {}", o.output, o.input);
  return std::nullopt;
}

// The branches run in order and the first that fits the input and output kinds wins; whatever
// reaches the end is refused.
int run_convert(const ConvertOptions& o) {
  const bool pattern = o.input.find('*') != std::string::npos;
  const FileKind in = file_kind(o.input), out = file_kind(o.output);
  // Standard output takes CSV only from a single CSV or JSON file; patterns and native or DAT
  // inputs need a named output.
  if (o.output == "-" && (pattern || in == FileKind::Native || in == FileKind::Dat)) {
    return fail(
        "standard output ('-') takes CSV converted from a CSV or JSON file; give a file name for "
        ".tlmk and .parquet outputs");
  }
  // Output checks run before any input is read, so a bad output fails fast.
  if (o.output != "-") {
    if (auto why = unwritable_folder(o.output)) return fail(*why);
    if (auto why = output_is_input(o)) return fail(*why);
  }
  if (in == FileKind::Native && out == FileKind::Parquet) {
    if (auto why = unreadable(o.input)) return fail(*why);
    Progress progress("converting " + o.input, size_or_zero(o.input));
    // Only a return of exactly 1 counts as success.
    if (tolmek_export_to_parquet(o.input.c_str(), o.output.c_str()) != 1) {
      return fail(fmt::format("converting {} to Parquet failed", o.input));
    }
    note(fmt::format("wrote {}", o.output));
    return kOk;
  }
  // Any other output for a pattern falls through to the pattern message below.
  if (pattern && out == FileKind::Native) return run_bulk(o);
  if (in == FileKind::Dat && out == FileKind::Native) {
    if (auto why = unreadable(o.input)) return fail(*why);
    // The DAT import reads its schema only from --schema; its record count is not reported.
    if (o.read.schema.empty()) return fail("a DAT extract needs --schema");
    const int64_t records =
        tolmek_import_mainframe_dat(o.input.c_str(), o.output.c_str(), o.read.schema.c_str());
    if (records < 0) return fail(fmt::format("DAT import failed (code {})", records));
    return kOk;
  }
  const bool table_in = in == FileKind::Csv || in == FileKind::Json;
  // CSV or JSON input is loaded whole into a frame, then written by the output's kind through
  // write_frame.
  if (table_in && !pattern &&
      (o.output == "-" || out == FileKind::Csv || out == FileKind::Native)) {
    if (auto why = unreadable(o.input)) return fail(*why);
    Progress progress("converting " + o.input, size_or_zero(o.input));
    std::string error;
    Frame frame = load_table(o.input, o.read, error);
    if (!frame) return fail(error);
    const int written = write_frame(frame.get(), o.output);
    return written;
  }
  if (pattern) return fail(fmt::format("a pattern ({}) converts only to a .tlmk file", o.input));
  return fail(fmt::format("no conversion from {} to {}", o.input, o.output));
}

// Without an output, the first rows are printed as a text table; with "-" the folder check sees
// the current folder and write_frame sends CSV to standard output.
int run_sql(const std::string& connection, const std::string& query, const std::string& output,
            std::uint64_t rows) {
  // A total of zero, as the result's size is not known ahead.
  Progress progress("running the query", 0);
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
                                   "Convert files: IN.csv|IN.json to OUT.csv|OUT.tlmk|-, IN.tlmk "
                                   "to OUT.parquet, 'dir/part*.csv' (many CSV files) to "
                                   "OUT.tlmk, IN.dat to OUT.tlmk with --schema");
    auto o = std::make_shared<ConvertOptions>();
    // CLI11 binds straight to the members of the shared options object.
    cmd->add_option("IN", o->input, "Input file ('-': standard input, read as CSV)")
        ->required()
        ->transform(stdin_as_file());
    cmd->add_option("OUT", o->output,
                    "Output file; its extension picks the format ('-': CSV on standard output)")
        ->required();
    add_read_flags(*cmd, o->read, true);
    cmd->add_option("--ram-ratio", o->ram_ratio,
                    "Bulk conversion: share of memory to plan for (at most 0.45)");
    // Capturing the shared pointer by value keeps the options alive for as long as the callback
    // exists.
    cmd->callback([o, &exit_code] { exit_code = run_convert(*o); });
  }
  {
    auto* cmd =
        app.add_subcommand("sql", "Run a PostgreSQL query; show the result or write it out");
    auto connection = std::make_shared<std::string>();
    auto query = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    // Defaults to 20, shown in the help through capture_default_str.
    auto rows = std::make_shared<std::uint64_t>(20);
    cmd->add_option("CONNECTION", *connection, "libpq connection text or URL")->required();
    cmd->add_option("QUERY", *query, "SQL query")->required();
    cmd->add_option("-o,--output", *output, "Write the result to OUT.tlmk or OUT.csv");
    cmd->add_option("-n,--rows", *rows, "Rows to show")->capture_default_str();
    cmd->callback([=, &exit_code] { exit_code = run_sql(*connection, *query, *output, *rows); });
  }
}

}  // namespace tolmek_cli
