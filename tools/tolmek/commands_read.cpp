// Subcommands that look at files: inspect, head, schema, count, query, stats.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <regex>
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

// The only statements the library's query runs are a row count and the first rows: the query
// text in the form the library reads, or nothing for any other statement.
std::optional<std::string> supported_query(const std::string& query) {
  static const std::regex count(R"(\s*select\s+count\s*\(\s*\*\s*\)\s+from\s+[^\s;]+\s*;?\s*)",
                                std::regex::icase);
  static const std::regex rows(R"(\s*select\s+\*\s+(?:from\s+[^\s;]+\s+)?limit\s+([0-9]+)\s*;?\s*)",
                               std::regex::icase);
  std::smatch match;
  if (std::regex_match(query, count)) return "SELECT COUNT(*)";
  if (!std::regex_match(query, match, rows)) return std::nullopt;
  std::uint64_t limit = 0;
  const std::string digits = match[1].str();
  const auto [end, code] = std::from_chars(digits.data(), digits.data() + digits.size(), limit);
  if (code != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return fmt::format("SELECT * LIMIT {}", limit);
}

// Runs a query text of the library's form on a native file and prints its answer.
int answer_query(const std::string& path, const std::string& query) {
  auto answer = copy_text(tolmek_query_sql(path.c_str(), query.c_str()));
  if (!answer) return fail(fmt::format("cannot read {}", path));
  print(*answer);
  return kOk;
}

int run_query(const std::string& path, const std::string& query) {
  if (auto why = unreadable(path)) return fail(*why);
  if (file_kind(path) != FileKind::Native) return fail("queries run on native (.tlmk) files");
  auto supported = supported_query(query);
  if (!supported) {
    return fail(
        "only two queries run: SELECT COUNT(*) FROM t, and SELECT * FROM t LIMIT n (for other "
        "questions see select, sort, group-by and stats)");
  }
  return answer_query(path, *supported);
}

// A native file's count comes from its footer; other files are loaded and their rows counted.
int run_count(const std::string& path, const ReadFlags& flags) {
  if (auto why = unreadable(path)) return fail(*why);
  if (file_kind(path) == FileKind::Native) return answer_query(path, "SELECT COUNT(*)");
  std::string error;
  Frame frame = load(path, flags, error);
  if (!frame) return fail(error);
  print(fmt::format("[{{\"count\": {}}}]", tolmek_get_row_count(frame.get())));
  return kOk;
}

// A native file's columns named (all when none are), checked against its footer before anything
// is read.
Frame load_native_columns(const std::string& path, const std::vector<std::string>& names,
                          std::string& error) {
  auto schema = native_schema(path);
  if (!schema) {
    error = fmt::format("cannot read {}", path);
    return nullptr;
  }
  if (auto why = first_missing(names, path, column_names(*schema))) {
    error = *why;
    return nullptr;
  }
  std::vector<std::string> distinct;
  for (const std::string& name : names)
    if (std::ranges::find(distinct, name) == distinct.end()) distinct.push_back(name);
  const std::string options = names.empty() ? "{}" : json{{"columns", distinct}}.dump();
  Progress progress("loading " + path, size_or_zero(path));
  Frame frame(tolmek_read_native(path.c_str(), options.c_str()));
  if (!frame) error = fmt::format("cannot load {}", path);
  return frame;
}

// The statistics of one column that stats shows: their aggregate ops by the column's type (mean
// and std of numbers and Booleans, min and max of numbers, texts and calendar values).
std::vector<std::string> stats_ops(const std::string& type) {
  const bool numeric = type == "Int64" || type == "Float64";
  const bool ordered = numeric || type == "Utf8" || type == "Date" || type == "Timestamp";
  std::vector<std::string> ops = {"count"};
  if (numeric || type == "Boolean") ops.insert(ops.end(), {"mean", "std"});
  if (ordered) ops.insert(ops.end(), {"min", "max"});
  return ops;
}

// count (non-null), nulls, mean, std, min and max of every column (or the named ones), from one
// whole-frame group-by; a statistic that does not apply to a column's type is a blank cell, one
// without values (a mean of nulls alone) "null".
int run_stats(const std::string& path, const std::vector<std::string>& wanted,
              const ReadFlags& flags) {
  if (auto why = unreadable(path)) return fail(*why);
  std::string error;
  Frame frame = file_kind(path) == FileKind::Native ? load_native_columns(path, wanted, error)
                                                    : load(path, flags, error);
  if (!frame) return fail(error);
  const json columns = frame_columns(frame.get());
  const std::vector<std::string> names = column_names(columns);
  if (auto why = first_missing(wanted, path, names)) return fail(*why);
  json aggs = json::array({{{"op", "len"}, {"as", "rows"}}});
  std::vector<std::pair<std::string, std::string>> shown;  // name and type, in order
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!wanted.empty() && std::ranges::find(wanted, names[i]) == wanted.end()) continue;
    const std::string type = columns[i].value("type", "");
    for (const std::string& op : stats_ops(type))
      aggs.push_back({{"column", names[i]}, {"op", op}, {"as", fmt::format("{}:{}", i, op)}});
    shown.emplace_back(names[i], type);
  }
  if (!wanted.empty()) {
    // In the order asked for.
    std::vector<std::pair<std::string, std::string>> ordered;
    for (const std::string& name : wanted) {
      for (const auto& entry : shown)
        if (entry.first == name) ordered.push_back(entry);
    }
    shown = std::move(ordered);
  }
  Frame stats(tolmek_group_by(frame.get(), "[]", aggs.dump().c_str()));
  if (!stats) return fail("computing the statistics failed");
  const json rows =
      json::parse(copy_text(tolmek_frame_to_json(stats.get(), 0, 1)).value_or(""), nullptr, false);
  if (!rows.is_array()) return fail("computing the statistics failed");
  // One row over the whole frame; none would mean no values at all.
  const json row = rows.empty() ? json::object() : rows[0];
  const std::int64_t total = row.value("rows", std::int64_t{0});
  std::vector<std::vector<std::string>> table;
  for (const auto& [name, type] : shown) {
    const std::size_t i = static_cast<std::size_t>(std::ranges::find(names, name) - names.begin());
    const auto cell = [&](const std::string& op) -> std::string {
      const std::string key = fmt::format("{}:{}", i, op);
      return row.contains(key) ? cell_text(row[key]) : "";
    };
    const std::int64_t count = row.value(fmt::format("{}:count", i), std::int64_t{0});
    table.push_back({name, type, cell("count"), fmt::format("{}", total - count), cell("mean"),
                     cell("std"), cell("min"), cell("max")});
  }
  print(render_table({"column", "type", "count", "nulls", "mean", "std", "min", "max"}, table));
  print(fmt::format("{} rows", total));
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
    auto* cmd = app.add_subcommand(
        "query", "SELECT COUNT(*) FROM t or SELECT * FROM t LIMIT n on a native file");
    auto path = std::make_shared<std::string>();
    auto query = std::make_shared<std::string>();
    cmd->add_option("FILE", *path, kNative)->required()->transform(stdin_as_file(".tlmk"));
    cmd->add_option("QUERY", *query, "e.g. \"SELECT * FROM t LIMIT 5\"")->required();
    cmd->callback([=, &exit_code] { exit_code = run_query(*path, *query); });
  }
  {
    auto* cmd = app.add_subcommand(
        "stats", "count, nulls, mean, std, min and max of every column (or the named ones)");
    auto path = std::make_shared<std::string>();
    auto columns = std::make_shared<std::vector<std::string>>();
    auto flags = std::make_shared<ReadFlags>();
    cmd->add_option("FILE", *path, kAnyInput)->required()->transform(stdin_as_file());
    cmd->add_option("COLUMN", *columns, "Column names (default: every column)");
    add_read_flags(*cmd, *flags, true);
    cmd->callback([=, &exit_code] { exit_code = run_stats(*path, *columns, *flags); });
  }
}

}  // namespace tolmek_cli
