// Subcommands that look at files: inspect, head, schema, count, query, stats.
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "host.hpp"
#include "input.hpp"
#include "progress.hpp"
#include "stdin_file.hpp"
#include "table.hpp"

namespace tolmek_cli {

namespace {

using nlohmann::json;

constexpr const char* kAnyInput =
    "CSV, TSV, JSON (.json, .ndjson, .jsonl) or .tlmk file ('-': standard input, read as CSV)";
constexpr const char* kCountInput =
    "CSV, TSV, JSON (.json, .ndjson, .jsonl) or .tlmk file ('-': standard input, read as .tlmk)";
constexpr const char* kNative = ".tlmk file ('-': standard input)";

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
}

// The inspection answer, or a message why there is none.
std::optional<json> inspect_file(const std::string& path, std::string& error) {
  auto answer = copy_text(tolmek_inspect_file_lazy(path.c_str(), nullptr));
  if (!answer) {
    error = "the path is not valid text";
    return std::nullopt;
  }
  json parsed = json::parse(*answer, nullptr, false);
  if (parsed.is_discarded() || parsed.value("status", "") != "ok") {
    error = parsed.is_discarded() ? *answer : parsed.value("message", *answer);
    return std::nullopt;
  }
  return parsed;
}

std::string cell_text(const json& value) {
  if (value.is_null()) return "null";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// Rows of a JSON array of objects as a table, columns in the given order.
std::string json_rows_table(const json& rows, const std::vector<std::string>& columns) {
  std::vector<std::vector<std::string>> cells;
  for (const json& row : rows) {
    std::vector<std::string> line;
    for (const std::string& name : columns)
      line.push_back(row.contains(name) ? cell_text(row[name]) : "");
    cells.push_back(std::move(line));
  }
  return render_table(columns, cells);
}

// The schema of a native file ([{"name": .., "type": ..},..]), or nothing when its footer does
// not read.
std::optional<json> native_schema(const std::string& path) {
  auto schema = copy_text(tolmek_read_schema(path.c_str()));
  if (!schema) return std::nullopt;
  json parsed = json::parse(*schema, nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  return parsed;
}

// The member keys of a native file's head rows, in footer order: the names, a repeated one as
// "{name}_{k}" with the first k >= 1 that is neither a name nor a key given before (the rule
// documented beside tolmek_read_head_json).
std::vector<std::string> native_row_keys(const std::string& path) {
  std::vector<std::string> names;
  if (auto schema = native_schema(path)) {
    for (const json& column : *schema) names.push_back(column.value("name", ""));
  }
  std::set<std::string> taken(names.begin(), names.end()), seen;
  std::vector<std::string> keys;
  for (const std::string& name : names) {
    std::string key = name;
    if (!seen.insert(name).second) {
      for (std::uint64_t k = 1; taken.contains(key = fmt::format("{}_{}", name, k)); ++k) {
      }
      taken.insert(key);
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

// Rows of a JSON array of objects, keeping only the given members (all of them when none are
// given).
json pick_members(const json& rows, const std::vector<std::string>& keep) {
  if (keep.empty()) return rows;
  json picked = json::array();
  for (const json& row : rows) {
    json line = json::object();
    for (const std::string& name : keep) line[name] = row.contains(name) ? row[name] : json();
    picked.push_back(std::move(line));
  }
  return picked;
}

// The first of the names that is not a column, as a message with the nearest column.
std::optional<std::string> first_missing(const std::vector<std::string>& names,
                                         const std::string& path,
                                         const std::vector<std::string>& columns) {
  for (const std::string& name : names) {
    if (auto why = missing_column(name, path, columns)) return why;
  }
  return std::nullopt;
}

// Loads a CSV or JSON file, with a progress line while it takes long.
Frame load(const std::string& path, const ReadFlags& flags, std::string& error) {
  Progress progress("loading " + path, size_or_zero(path));
  return load_table(path, flags, error);
}

// Raw mode with the fixed options: the inspection's schema is the one the file loads with.
bool inspection_fits(const ReadFlags& flags) {
  return flags.no_quotes && flags.delimiter.empty() && !flags.no_header && flags.schema.empty();
}

// The columns a CSV or JSON file loads with under the flags: the sniffed ones when they hold,
// else those of the loaded frame. Nothing, with a message in error, on failure.
std::optional<json> table_columns(const std::string& path, const ReadFlags& flags,
                                  std::string& error) {
  if (file_kind(path) != FileKind::Json && !flags.no_quotes) {
    auto plan = plan_csv(path, flags, error);
    if (!plan) return std::nullopt;
    if (!plan->schema.empty()) return schema_columns(json::parse(plan->schema, nullptr, false));
  }
  Frame frame = load(path, flags, error);
  if (!frame) return std::nullopt;
  return frame_columns(frame.get());
}

int run_inspect(const std::string& path, bool as_json, const ReadFlags& flags) {
  if (auto why = unreadable(path)) return fail(*why);
  const FileKind kind = file_kind(path);
  std::string error;
  std::optional<json> answer;
  if (kind != FileKind::Json) answer = inspect_file(path, error);
  if (!answer && (kind == FileKind::Native || flags.no_quotes))
    return fail(fmt::format("cannot inspect {}: {}", path, error));
  if (!answer) {
    // JSON files, and CSV files the inspection does not take (such as .tsv): read, and their
    // rows counted.
    Frame frame = load(path, flags, error);
    if (!frame) return fail(error);
    answer = json{{"status", "ok"},
                  {"schema", {{"columns", frame_columns(frame.get())}}},
                  {"rows_estimated", tolmek_get_row_count(frame.get())}};
  } else if (kind != FileKind::Native && !inspection_fits(flags)) {
    // The row estimate stays the inspection's; the columns are those the file loads with.
    auto columns = table_columns(path, flags, error);
    if (!columns) return fail(error);
    (*answer)["schema"]["columns"] = std::move(*columns);
  }
  if (as_json) {
    print(answer->dump(2));
    return kOk;
  }
  std::vector<std::vector<std::string>> rows;
  for (const json& column : (*answer)["schema"]["columns"]) {
    rows.push_back({column.value("name", ""), column.value("type", "")});
  }
  print(render_table({"column", "type"}, rows));
  print(fmt::format("rows (estimated): {}", (*answer)["rows_estimated"].dump()));
  return kOk;
}

struct HeadOptions {
  std::uint64_t n = 10;
  bool as_json = false;
  std::vector<std::string> columns;  // only these, in this order; all when empty
  ReadFlags read;
};

int run_head(const std::string& path, const HeadOptions& o) {
  if (auto why = unreadable(path)) return fail(*why);
  if (file_kind(path) == FileKind::Native) {
    const std::vector<std::string> keys = native_row_keys(path);
    if (auto why = first_missing(o.columns, path, keys)) return fail(*why);
    auto rows = copy_text(tolmek_read_head_json(path.c_str(), o.n));
    if (!rows) return fail(fmt::format("cannot read {}", path));
    if (o.as_json && o.columns.empty()) {
      print(*rows);
      return kOk;
    }
    json parsed = json::parse(*rows, nullptr, false);
    if (!parsed.is_array()) return fail(fmt::format("cannot read {}", path));
    if (o.as_json) {
      print(pick_members(parsed, o.columns).dump());
      return kOk;
    }
    print(json_rows_table(parsed, o.columns.empty() ? keys : o.columns));
    return kOk;
  }
  std::string error;
  Frame frame = load(path, o.read, error);
  if (!frame) return fail(error);
  if (auto why = first_missing(o.columns, path, column_names(frame_columns(frame.get()))))
    return fail(*why);
  if (!o.columns.empty()) {
    json rows = json::parse(copy_text(tolmek_manager_to_json(frame.get(), o.n)).value_or(""),
                            nullptr, false);
    if (!rows.is_array()) return fail("cannot render the rows");
    print(o.as_json ? pick_members(rows, o.columns).dump() : json_rows_table(rows, o.columns));
    return kOk;
  }
  auto text = copy_text(o.as_json ? tolmek_manager_to_json(frame.get(), o.n)
                                  : tolmek_manager_to_ascii(frame.get(), o.n));
  if (!text) return fail("cannot render the rows");
  print(*text);
  return kOk;
}

int run_schema(const std::string& path, const ReadFlags& flags) {
  if (auto why = unreadable(path)) return fail(*why);
  const FileKind kind = file_kind(path);
  if (kind == FileKind::Native) {
    auto schema = copy_text(tolmek_read_schema(path.c_str()));
    if (!schema) return fail(fmt::format("cannot read {}", path));
    print(*schema);
    return kOk;
  }
  std::string error;
  if (kind != FileKind::Json && inspection_fits(flags)) {
    auto answer = inspect_file(path, error);
    if (!answer) return fail(fmt::format("cannot inspect {}: {}", path, error));
    print((*answer)["schema"].dump());
    return kOk;
  }
  auto columns = table_columns(path, flags, error);
  if (!columns) return fail(error);
  print(json{{"columns", std::move(*columns)}}.dump());
  return kOk;
}

int run_query(const std::string& path, const std::string& query) {
  if (auto why = unreadable(path)) return fail(*why);
  if (file_kind(path) != FileKind::Native) return fail("queries run on native (.tlmk) files");
  auto answer = copy_text(tolmek_query_sql(path.c_str(), query.c_str()));
  if (!answer) return fail(fmt::format("cannot read {}", path));
  print(*answer);
  return kOk;
}

// A native file's count comes from its footer; other files are loaded and their rows counted.
int run_count(const std::string& path, const ReadFlags& flags) {
  if (auto why = unreadable(path)) return fail(*why);
  if (file_kind(path) == FileKind::Native) return run_query(path, "SELECT COUNT(*)");
  std::string error;
  Frame frame = load(path, flags, error);
  if (!frame) return fail(error);
  print(fmt::format("[{{\"count\": {}}}]", tolmek_get_row_count(frame.get())));
  return kOk;
}

int run_native_stats(const std::string& path, const std::string& column) {
  // A native file answers its row count and a column's sum without being loaded. The schema
  // comes first: tolmek_column_sum answers 0.0 for a missing column and -1.0 for a file it
  // cannot open, which is also the sum of some columns.
  auto schema = native_schema(path);
  if (!schema) return fail(fmt::format("cannot read {}", path));
  std::string type;
  for (const json& entry : *schema) {
    if (entry.value("name", "") == column) {
      type = entry.value("type", "");
      break;
    }
  }
  if (type.empty()) return fail(*missing_column(column, path, column_names(*schema)));
  const double sum = tolmek_column_sum(path.c_str(), column.c_str());
  // The footer has just been read and names the column: -1.0 from a summable column is its
  // sum; other columns sum to 0.0, so -1.0 from them means the file could not be opened.
  const bool summable = type == "Int64" || type == "Float64";
  if (sum == -1.0 && !summable) return fail(fmt::format("cannot read {}", path));
  auto count = copy_text(tolmek_query_sql(path.c_str(), "SELECT COUNT(*)"));
  json parsed = json::parse(count.value_or("[]"), nullptr, false);
  if (!parsed.is_array() || parsed.empty() || !parsed[0].contains("count"))
    return fail(fmt::format("cannot read {}", path));
  print(render_table({"statistic", "value"},
                     {{"count", parsed[0]["count"].dump()}, {"sum", fmt::format("{}", sum)}}));
  return kOk;
}

int run_stats(const std::string& path, const std::string& column, const ReadFlags& flags) {
  if (auto why = unreadable(path)) return fail(*why);
  if (file_kind(path) == FileKind::Native) return run_native_stats(path, column);
  std::string error;
  Frame frame = load(path, flags, error);
  if (!frame) return fail(error);
  if (auto why = missing_column(column, path, column_names(frame_columns(frame.get()))))
    return fail(*why);
  const char* name = column.c_str();
  const std::vector<std::pair<const char*, double>> stats = {
      {"count", tolmek_agg_count(frame.get(), name)}, {"sum", tolmek_agg_sum(frame.get(), name)},
      {"mean", tolmek_agg_mean(frame.get(), name)},   {"min", tolmek_agg_min(frame.get(), name)},
      {"max", tolmek_agg_max(frame.get(), name)},     {"std", tolmek_agg_std(frame.get(), name)}};
  std::vector<std::vector<std::string>> rows;
  for (const auto& [label, value] : stats) rows.push_back({label, fmt::format("{}", value)});
  print(render_table({"statistic", "value"}, rows));
  return kOk;
}

}  // namespace

void add_read_commands(CLI::App& app, int& exit_code) {
  {
    auto* cmd = app.add_subcommand("inspect", "Schema and estimated rows of a file");
    auto path = std::make_shared<std::string>();
    auto as_json = std::make_shared<bool>(false);
    auto flags = std::make_shared<ReadFlags>();
    cmd->add_option("FILE", *path, kAnyInput)->required()->transform(stdin_as_file());
    cmd->add_flag("--json", *as_json, "Print the inspection answer as JSON");
    add_read_flags(*cmd, *flags, false);
    cmd->callback([=, &exit_code] { exit_code = run_inspect(*path, *as_json, *flags); });
  }
  {
    auto* cmd = app.add_subcommand("head", "The first rows of a file");
    auto path = std::make_shared<std::string>();
    auto o = std::make_shared<HeadOptions>();
    cmd->add_option("FILE", *path, kAnyInput)->required()->transform(stdin_as_file());
    cmd->add_option("-n,--rows", o->n, "Number of rows")->capture_default_str();
    cmd->add_flag("--json", o->as_json, "Print rows as JSON");
    cmd->add_option("--columns", o->columns, "Only these columns, in this order (a,b,c)")
        ->delimiter(',');
    add_read_flags(*cmd, o->read, true);
    cmd->callback([=, &exit_code] { exit_code = run_head(*path, *o); });
  }
  {
    auto* cmd = app.add_subcommand("schema", "The schema of a file as JSON");
    auto path = std::make_shared<std::string>();
    auto flags = std::make_shared<ReadFlags>();
    cmd->add_option("FILE", *path, kAnyInput)->required()->transform(stdin_as_file());
    add_read_flags(*cmd, *flags, false);
    cmd->callback([=, &exit_code] { exit_code = run_schema(*path, *flags); });
  }
  {
    auto* cmd = app.add_subcommand(
        "count", "The row count of a file (a native file's from its footer alone)");
    auto path = std::make_shared<std::string>();
    auto flags = std::make_shared<ReadFlags>();
    cmd->add_option("FILE", *path, kCountInput)->required()->transform(stdin_as_file(".tlmk"));
    add_read_flags(*cmd, *flags, true);
    cmd->callback([=, &exit_code] { exit_code = run_count(*path, *flags); });
  }
  {
    auto* cmd = app.add_subcommand("query", "A COUNT(*) or LIMIT query on a native file");
    auto path = std::make_shared<std::string>();
    auto query = std::make_shared<std::string>();
    cmd->add_option("FILE", *path, kNative)->required()->transform(stdin_as_file(".tlmk"));
    cmd->add_option("QUERY", *query, "e.g. \"SELECT * FROM t LIMIT 5\"")->required();
    cmd->callback([=, &exit_code] { exit_code = run_query(*path, *query); });
  }
  {
    auto* cmd = app.add_subcommand("stats", "count, sum, mean, min, max and std of one column");
    auto path = std::make_shared<std::string>();
    auto column = std::make_shared<std::string>();
    auto flags = std::make_shared<ReadFlags>();
    cmd->add_option("FILE", *path, kAnyInput)->required()->transform(stdin_as_file());
    cmd->add_option("COLUMN", *column, "Column name")->required();
    add_read_flags(*cmd, *flags, true);
    cmd->callback([=, &exit_code] { exit_code = run_stats(*path, *column, *flags); });
  }
}

}  // namespace tolmek_cli
