// Subcommands that compute a new frame from files: select, sort, group-by and join. Each reads
// its inputs (CSV, JSON or native), makes one library call, and shows the first rows of the
// result as a table (nulls as "null") or writes it with -o: CSV with nulls as empty fields, or a
// native file, which cannot hold nulls and is refused for a result that has any.
#include <cstdio>
#include <memory>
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

// Help text for the first file argument of each command; stdin_as_file is applied to that argument
// so '-' can be given.
constexpr const char* kFrameInput =
    "CSV, TSV, JSON (.json, .ndjson, .jsonl) or .tlmk file ('-': standard input, read as CSV)";

// What every frame command shares: where the result goes and how much of it is shown.
struct ResultOptions {
  // file_kind of this path picks the writer in write_result.
  std::string output;       // "" shows a table
  std::uint64_t rows = 20;  // rows shown in the table
};

// rows_short_flag says whether -n may mean --rows; sort passes false because its -n is --limit.
void add_result_flags(CLI::App& command, ResultOptions& o, bool rows_short_flag) {
  command.add_option("-o,--output", o.output,
                     "Write the result to OUT.csv (nulls as empty fields) or OUT.tlmk");
  command.add_option(rows_short_flag ? "-n,--rows" : "--rows", o.rows, "Rows to show")
      ->capture_default_str();
}

// "a,b" as its parts; an empty text has none.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  // Each separator ends a part, so "a,,b" gives "a", "", "b", and "a," ends with an empty part;
  // only the empty text gives no parts.
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

Frame load_input(const std::string& path, const ReadFlags& flags, std::string& error) {
  // Readability is checked first so a missing file gets unreadable's message rather than a loader
  // error.
  if (auto why = unreadable(path)) {
    error = *why;
    return nullptr;
  }
  // The Progress object lives until load_table returns.
  Progress progress("loading " + path, size_or_zero(path));
  return load_table(path, flags, error);
}

// The first column of the frame that holds a null, if any.
std::optional<std::string> column_with_nulls(HyperBlockManager* frame) {
  for (const std::string& name : column_names(frame_columns(frame))) {
    if (tolmek_null_count(frame, name.c_str()) > 0) return name;
  }
  return std::nullopt;
}

int write_result(HyperBlockManager* frame, const std::string& output) {
  // Only the Csv and Native kinds are accepted; any other output fails before a library call.
  const FileKind kind = file_kind(output);
  if (kind != FileKind::Csv && kind != FileKind::Native)
    return fail(fmt::format("cannot write {}: the output must be .csv or .tlmk", output));
  // Read before writing so the closing note can report the count.
  const int64_t rows = tolmek_get_row_count(frame);
  if (kind == FileKind::Native) {
    // Refused before the writer is called, so a native file is never attempted for a frame with
    // nulls.
    if (auto column = column_with_nulls(frame)) {
      return fail(fmt::format(
          "cannot write {}: column '{}' holds nulls, which a native file cannot store (write "
          ".csv instead)",
          output, *column));
    }
    const int64_t status = tolmek_to_tlmk(frame, output.c_str());
    if (status < 0) return fail(fmt::format("writing {} failed (code {})", output, status));
    // A status of zero counts as success with its own note, and skips the "wrote" note.
    if (status == 0) {
      note("no rows, so no file was written");
      return kOk;
    }
  } else {
    const int64_t status = tolmek_write_csv(frame, output.c_str(), "{}");
    if (status < 0) return fail(fmt::format("writing {} failed (code {})", output, status));
  }
  // Reached for a positive native status or any non-negative CSV status.
  note(fmt::format("wrote {} rows to {}", rows, output));
  return kOk;
}

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Adds a newline only when the text lacks one, so an empty text prints one blank line.
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
}

// Shows the first rows as a table, nulls as "null", then how many rows there are.
int show_result(HyperBlockManager* frame, std::uint64_t rows) {
  const std::vector<std::string> columns = column_names(frame_columns(frame));
  // If copy_text gives nothing, the empty text fails to parse; parse with exceptions off then
  // yields a value that is not an array, so the check below fails.
  const json parsed =
      json::parse(copy_text(tolmek_frame_to_json(frame, 0, rows)).value_or(""), nullptr, false);
  if (!parsed.is_array()) return fail("cannot render the rows");
  print(json_rows_table(parsed, columns));
  // parsed.size() is the rows actually shown: with --rows 20 and a 5-row result this prints
  // "showing 5 of 5 rows".
  print(fmt::format("showing {} of {} rows", parsed.size(), tolmek_get_row_count(frame)));
  return kOk;
}

// The end of every frame command: a failed library call (which has printed the engine's
// message), a table, or a file.
int finish(Frame result, const std::string& what, const ResultOptions& o) {
  // Frame owns the result; a null one means the library call failed.
  if (!result) return fail(fmt::format("{} failed", what));
  if (!o.output.empty()) return write_result(result.get(), o.output);
  return show_result(result.get(), o.rows);
}

// ---- select ---------------------------------------------------------------------------------

// "a,b:new" as ["a", {"column": "b", "as": "new"}]: a name, or a name and the name it takes
// after its last ':'.
json select_items(const std::string& text) {
  json items = json::array();
  for (const std::string& part : split(text, ',')) {
    // rfind means only the last colon splits: "a:b:c" selects column "a:b" named "c"; an empty
    // part adds an empty name.
    const std::size_t colon = part.rfind(':');
    if (colon == std::string::npos) {
      items.push_back(part);
    } else {
      items.push_back({{"column", part.substr(0, colon)}, {"as", part.substr(colon + 1)}});
    }
  }
  return items;
}

int run_select(const std::string& path, const std::string& columns, const ReadFlags& flags,
               const ResultOptions& o) {
  std::string error;
  Frame frame = load_input(path, flags, error);
  if (!frame) return fail(error);
  // Kept in a named string so its c_str stays valid through the library call.
  const std::string items = select_items(columns).dump();
  // Wrapping the raw result in Frame gives it an owner so it is released after finish; the input
  // frame also lives until return.
  return finish(Frame(tolmek_select(frame.get(), items.c_str())), "select", o);
}

// ---- sort -----------------------------------------------------------------------------------

struct SortOptions {
  std::string by;
  std::int64_t limit = -1;  // negative: every row
  bool nulls_first = false;
};

// "price:desc,name" as sort keys; a part ends in ":asc" or ":desc", or is a name alone.
json sort_order(const SortOptions& s) {
  json keys = json::array();
  for (const std::string& part : split(s.by, ',')) {
    std::string name = part;
    bool descending = false;
    // A suffix other than asc or desc keeps the whole part as the name: "a:b" sorts by a column
    // named "a:b", ascending.
    const std::size_t colon = part.rfind(':');
    if (colon != std::string::npos) {
      const std::string direction = part.substr(colon + 1);
      if (direction == "asc" || direction == "desc") {
        name = part.substr(0, colon);
        descending = direction == "desc";
      }
    }
    // nulls_first applies alike to every key.
    keys.push_back({{"column", name}, {"descending", descending}, {"nulls_first", s.nulls_first}});
  }
  // Without a limit the body is the bare key array; --by price:desc -n 3 gives
  // {"by":[{"column":"price","descending":true,"nulls_first":false}],"limit":3}.
  if (s.limit < 0) return keys;
  return {{"by", keys}, {"limit", s.limit}};
}

int run_sort(const std::string& path, const SortOptions& s, const ReadFlags& flags,
             const ResultOptions& o) {
  std::string error;
  Frame frame = load_input(path, flags, error);
  if (!frame) return fail(error);
  const std::string order = sort_order(s).dump();
  return finish(Frame(tolmek_sort(frame.get(), order.c_str())), "sort", o);
}

// ---- group-by -------------------------------------------------------------------------------

// "price:sum,qty:mean:avg_qty,:len" as aggregates: column:op or column:op:name; an empty column
// with op len counts the rows of each group (named "len" unless named).
std::optional<json> aggregates(const std::string& text, std::string& error) {
  json aggs = json::array();
  for (const std::string& part : split(text, ',')) {
    const std::vector<std::string> fields = split(part, ':');
    // An empty part, as in "a:sum,,b:max", splits into no fields and fails here, like "a" or
    // "a:b:c:d".
    if (fields.size() < 2 || fields.size() > 3) {
      error = fmt::format("an aggregate is column:op or column:op:name, not '{}'", part);
      return std::nullopt;
    }
    json agg = {{"op", fields[1]}};
    // column is left out only for ":len"; ":len" becomes {"op":"len","as":"len"}, while ":sum"
    // keeps an empty column and is named "sum".
    if (!fields[0].empty() || fields[1] != "len") agg["column"] = fields[0];
    if (fields.size() == 3) {
      agg["as"] = fields[2];
    } else if (fields[0].empty()) {
      agg["as"] = fields[1];
    }
    aggs.push_back(std::move(agg));
  }
  return aggs;
}

int run_group_by(const std::string& path, const std::string& by, const std::string& aggs_text,
                 const ReadFlags& flags, const ResultOptions& o) {
  std::string error;
  // Parsed before loading, so a malformed --agg fails without reading the input.
  auto aggs = aggregates(aggs_text, error);
  if (!aggs) return fail(error);
  Frame frame = load_input(path, flags, error);
  if (!frame) return fail(error);
  // An empty --by splits to no keys, so keys is "[]", which the help text describes as one row
  // over the whole file.
  const std::string keys = json(split(by, ',')).dump(), agg_json = aggs->dump();
  return finish(Frame(tolmek_group_by(frame.get(), keys.c_str(), agg_json.c_str())), "group-by", o);
}

// ---- join -----------------------------------------------------------------------------------

struct JoinOptions {
  // An empty suffix leaves the option out of the JSON, so the library's own default applies.
  std::string on, how = "inner", suffix;
};

// "a=b,c" as left keys [a, c] and right keys [b, c].
json join_options(const JoinOptions& j) {
  json left = json::array(), right = json::array();
  for (const std::string& part : split(j.on, ',')) {
    // find takes the first '=': "a=b=c" pairs left "a" with right "b=c"; a part without '=' uses
    // the same name on both sides.
    const std::size_t equals = part.find('=');
    left.push_back(part.substr(0, equals));
    right.push_back(equals == std::string::npos ? part : part.substr(equals + 1));
  }
  // how is passed as given; the values listed in the help are not checked here.
  json options = {{"left_on", left}, {"right_on", right}, {"how", j.how}};
  if (!j.suffix.empty()) options["suffix"] = j.suffix;
  return options;
}

int run_join(const std::string& left_path, const std::string& right_path, const JoinOptions& j,
             const ReadFlags& flags, const ResultOptions& o) {
  std::string error;
  // Both inputs use the same read flags; the left loads first, so a bad left file is reported
  // before the right is read.
  Frame left = load_input(left_path, flags, error);
  if (!left) return fail(error);
  Frame right = load_input(right_path, flags, error);
  if (!right) return fail(error);
  const std::string options = join_options(j).dump();
  return finish(Frame(tolmek_join(left.get(), right.get(), options.c_str())), "join", o);
}

}  // namespace

// Each block keeps its option values in shared_ptrs copied into the callback, so the storage CLI11
// fills outlives this function and stays at the addresses given to add_option.
void add_frame_commands(CLI::App& app, int& exit_code) {
  {
    auto* cmd = app.add_subcommand("select", "Some columns of a file, in a given order");
    auto path = std::make_shared<std::string>();
    auto columns = std::make_shared<std::string>();
    auto flags = std::make_shared<ReadFlags>();
    auto o = std::make_shared<ResultOptions>();
    cmd->add_option("FILE", *path, kFrameInput)->required()->transform(stdin_as_file());
    cmd->add_option("COLUMNS", *columns, "Columns, a,b or a:new_name,b")->required();
    add_result_flags(*cmd, *o, true);
    add_read_flags(*cmd, *flags, true);
    // exit_code is captured by reference, so the caller's variable must outlive parsing and the
    // callbacks it runs.
    cmd->callback([=, &exit_code] { exit_code = run_select(*path, *columns, *flags, *o); });
  }
  {
    auto* cmd = app.add_subcommand("sort", "The rows of a file sorted, stably (or the top n)");
    auto path = std::make_shared<std::string>();
    auto s = std::make_shared<SortOptions>();
    auto flags = std::make_shared<ReadFlags>();
    auto o = std::make_shared<ResultOptions>();
    cmd->add_option("FILE", *path, kFrameInput)->required()->transform(stdin_as_file());
    cmd->add_option("--by", s->by, "Sort keys, price:desc,name[:asc]")->required();
    cmd->add_option("-n,--limit", s->limit, "Only the first N rows of the order (top-k)")
        ->check(CLI::NonNegativeNumber);
    cmd->add_flag("--nulls-first", s->nulls_first, "Nulls before values (default: last)");
    add_result_flags(*cmd, *o, false);
    add_read_flags(*cmd, *flags, true);
    cmd->callback([=, &exit_code] { exit_code = run_sort(*path, *s, *flags, *o); });
  }
  {
    auto* cmd = app.add_subcommand(
        "group-by", "One row per group of equal keys with aggregates (whole file without --by)");
    auto path = std::make_shared<std::string>();
    auto by = std::make_shared<std::string>();
    auto aggs = std::make_shared<std::string>();
    auto flags = std::make_shared<ReadFlags>();
    auto o = std::make_shared<ResultOptions>();
    cmd->add_option("FILE", *path, kFrameInput)->required()->transform(stdin_as_file());
    cmd->add_option("--by", *by, "Key columns, k1,k2 (none: one row over the whole file)");
    cmd->add_option("--agg", *aggs,
                    "Aggregates column:op[:name], op one of count, sum, mean, min, max, std, var, "
                    "first, last, n_unique; :len counts rows")
        ->required();
    add_result_flags(*cmd, *o, true);
    add_read_flags(*cmd, *flags, true);
    cmd->callback([=, &exit_code] { exit_code = run_group_by(*path, *by, *aggs, *flags, *o); });
  }
  {
    auto* cmd = app.add_subcommand("join", "Two files joined on equal keys");
    auto left = std::make_shared<std::string>();
    auto right = std::make_shared<std::string>();
    auto j = std::make_shared<JoinOptions>();
    auto flags = std::make_shared<ReadFlags>();
    auto o = std::make_shared<ResultOptions>();
    cmd->add_option("LEFT", *left, kFrameInput)->required()->transform(stdin_as_file());
    // Only LEFT gets stdin_as_file, so the right file is always read as a path.
    cmd->add_option("RIGHT", *right, "CSV, TSV, JSON or .tlmk file")->required();
    cmd->add_option("--on", j->on, "Keys, a (same name on both sides) or a=b, comma-separated")
        ->required();
    // capture_default_str shows "inner" as the default in the help.
    cmd->add_option("--how", j->how, "inner, left, full, semi or anti")->capture_default_str();
    cmd->add_option("--suffix", j->suffix,
                    "Added to a right column whose name the left already has (default: _right)");
    add_result_flags(*cmd, *o, true);
    add_read_flags(*cmd, *flags, true);
    cmd->callback([=, &exit_code] { exit_code = run_join(*left, *right, *j, *flags, *o); });
  }
}

}  // namespace tolmek_cli
