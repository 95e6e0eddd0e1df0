// Analytics operations checked against pandas. Random tables with nulls, NaN, duplicates and every
// key type are written as CSV, loaded by the engine's CSV reader in quoted mode and read again by
// tests/readers/pandas_oracle.py, which computes every case's expected result with pandas. Each
// case runs on two block layouts (blocks of 7 rows, one block of all rows); both results must
// match pandas value by value, nulls included, and each other.
//
// A case is one table entry: an operation name (a row of kOperations: the engine call that reads
// the arguments and computes the result), its arguments as JSON (the same text both sides read),
// and the tables it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "compute/gather.hpp"
#include "compute/group_by.hpp"
#include "compute/join_general.hpp"
#include "compute/select.hpp"
#include "compute/sort.hpp"
#include "core/calendar.hpp"
#include "formats/csv/loading.hpp"
#include "support/temp_dir.hpp"

using namespace tolmek;
using nlohmann::json;

namespace {

// ---- The engine side of the operations -------------------------------------------------------

// Runs an operation on the engine: `left` (and `right` for two-table operations) with the
// arguments' JSON text.
using EngineCall = Result<Frame> (*)(const Frame& left, const Frame& right,
                                     const std::string& args);

// Parse failures come back as a failed Result, which the test reports together with its message.
Result<Frame> engine_sort(const Frame& left, const Frame&, const std::string& args) {
  auto order = parse_sort_order(args);
  if (!order) return fail(order.error());
  return sort_frame(left, *order);
}

Result<Frame> engine_select(const Frame& left, const Frame&, const std::string& args) {
  auto items = parse_select_items(args);
  if (!items) return fail(items.error());
  return select_columns(left, *items);
}

// Arguments {"keys": [...], "aggs": [...]}, the two texts the export takes.
Result<Frame> engine_group_by(const Frame& left, const Frame&, const std::string& args) {
  // json::parse and at() throw on malformed text or a missing member instead of returning a
  // failure. dump() turns each part back into the text form the parsers expect.
  const json parsed = json::parse(args);
  auto keys = parse_group_keys(parsed.at("keys").dump());
  if (!keys) return fail(keys.error());
  auto aggs = parse_aggregations(parsed.at("aggs").dump());
  if (!aggs) return fail(aggs.error());
  return group_by(left, *keys, *aggs);
}

Result<Frame> engine_join(const Frame& left, const Frame& right, const std::string& args) {
  auto options = parse_join_options(args);
  if (!options) return fail(options.error());
  return join_frames(left, right, *options);
}

// One row of the dispatch table, tying a case's op name to its engine call.
struct Operation {
  const char* name;  // the operation's name in pandas_oracle.py
  EngineCall call;
};

// find_operation scans this table by name. A case naming an operation not listed here fails the
// test.
const Operation kOperations[] = {
    {"sort", engine_sort},
    {"select", engine_select},
    {"group_by", engine_group_by},
    {"join", engine_join},
};

// ---- The cases ------------------------------------------------------------------------------

struct OracleCase {
  const char* op;
  const char* args;
  // One-table operations ignore `right`, but the test still looks up layouts[right], so it must
  // name a table in kTables.
  const char* left = "main";  // a table of kTables
  const char* right = "other";
};

// Expected results come back from pandas as one list in this order and are matched to cases by
// index.
const OracleCase kCases[] = {
    // one key of each type, both directions, nulls last and first
    {"sort", R"(["k_int"])"},
    {"sort", R"([{"column": "k_int", "descending": true, "nulls_first": true}])"},
    {"sort", R"(["k_real"])"},
    {"sort", R"([{"column": "k_real", "descending": true}])"},
    {"sort", R"([{"column": "k_real", "nulls_first": true}])"},
    {"sort", R"([{"column": "k_real", "descending": true, "nulls_first": true}])"},
    {"sort", R"(["k_text"])"},
    {"sort", R"([{"column": "k_text", "descending": true, "nulls_first": true}])"},
    {"sort", R"(["v_text"])"},
    {"sort", R"([{"column": "v_text", "descending": true}])"},
    {"sort", R"(["k_bool"])"},
    {"sort", R"([{"column": "k_bool", "descending": true}])"},
    {"sort", R"([{"column": "k_date", "nulls_first": true}])"},
    {"sort", R"([{"column": "k_date", "descending": true}])"},
    {"sort", R"(["k_ts"])"},
    {"sort", R"([{"column": "k_ts", "descending": true, "nulls_first": true}])"},
    {"sort", R"([{"column": "v_real", "descending": true}])"},
    // several keys, each with its own direction and null placement
    {"sort", R"(["k_text", {"column": "k_int", "descending": true}])"},
    {"sort",
     R"([{"column": "k_bool", "nulls_first": true}, {"column": "k_real", "descending": true}, "k_text"])"},
    {"sort",
     R"([{"column": "k_date", "descending": true}, {"column": "k_text", "nulls_first": true}, "k_ts"])"},
    {"sort",
     R"([{"column": "k_int", "nulls_first": true}, {"column": "v_text", "descending": true}])"},
    {"sort", R"(["k_real", "k_int", "k_bool", "k_date", "k_ts", "k_text"])"},
    // equal keys everywhere: the input order stays
    {"sort", R"(["same"])"},
    {"sort",
     R"([{"column": "same", "descending": true}, {"column": "same_text", "descending": true}])"},
    // the first rows only; ties at the cut go to the rows that come first
    {"sort", R"({"by": ["k_int"], "limit": 10})"},
    {"sort",
     R"({"by": [{"column": "k_real", "descending": true, "nulls_first": true}], "limit": 17})"},
    {"sort", R"({"by": ["k_text", {"column": "k_bool", "descending": true}], "limit": 25})"},
    {"sort", R"({"by": ["same"], "limit": 5})"},
    {"sort", R"({"by": ["k_int"], "limit": 0})"},
    {"sort", R"({"by": ["k_int"], "limit": 100000})"},
    // an empty frame
    {"sort", R"(["k_int", "k_text"])", "empty"},
    {"sort", R"({"by": ["k_real"], "limit": 3})", "empty"},
    // selection with renames
    {"select", R"(["k_text", "k_int"])"},
    {"select",
     R"([{"column": "k_real", "as": "r"}, "k_ts", {"column": "k_int", "as": "k_date2"}, "k_date"])"},
    {"select", R"([{"column": "v_text", "as": "t"}, {"column": "k_bool", "as": "flag"}])"},
    {"select", R"(["k_int"])", "empty"},
    // group-by: every aggregate over values with nulls and NaN, keys of each type (null keys one
    // group, NaN keys another), several keys, one group, all-distinct keys, no keys, no rows
    {"group_by", R"({"keys": ["k_text"], "aggs": [
        {"column": "v_int", "op": "count"}, {"column": "v_int", "op": "sum"},
        {"column": "v_int", "op": "mean"}, {"column": "v_int", "op": "min"},
        {"column": "v_int", "op": "max"}, {"column": "v_int", "op": "std"},
        {"column": "v_int", "op": "var"}, {"column": "v_int", "op": "first"},
        {"column": "v_int", "op": "last"}, {"column": "v_int", "op": "n_unique"},
        {"op": "len"}]})"},
    {"group_by", R"({"keys": ["k_int", "k_bool"], "aggs": [
        {"column": "v_real", "op": "count"}, {"column": "v_real", "op": "sum"},
        {"column": "v_real", "op": "mean"}, {"column": "v_real", "op": "min"},
        {"column": "v_real", "op": "max"}, {"column": "v_real", "op": "std", "as": "sd"},
        {"column": "v_real", "op": "first"}, {"column": "v_real", "op": "last"},
        {"column": "v_real", "op": "n_unique"}, {"op": "len", "as": "rows"}]})"},
    {"group_by", R"({"keys": ["k_real"], "aggs": [
        {"column": "v_text", "op": "min"}, {"column": "v_text", "op": "max"},
        {"column": "v_text", "op": "first"}, {"column": "v_text", "op": "last"},
        {"column": "v_text", "op": "count"}, {"column": "v_text", "op": "n_unique"},
        {"op": "len"}]})"},
    {"group_by", R"({"keys": ["k_date", "k_text"], "aggs": [
        {"column": "k_bool", "op": "sum"}, {"column": "k_bool", "op": "mean"},
        {"column": "k_bool", "op": "min"}, {"column": "k_bool", "op": "max"},
        {"column": "k_ts", "op": "min"}, {"column": "k_ts", "op": "max"},
        {"column": "k_ts", "op": "first"}]})"},
    {"group_by", R"({"keys": ["k_ts"], "aggs": [
        {"column": "k_date", "op": "min"}, {"column": "k_date", "op": "last"},
        {"column": "k_real", "op": "max"}, {"column": "k_real", "op": "n_unique"}]})"},
    {"group_by", R"({"keys": ["same"], "aggs": [
        {"column": "v_real", "op": "sum"}, {"column": "v_int", "op": "var"}, {"op": "len"}]})"},
    {"group_by", R"({"keys": ["row"], "aggs": [
        {"column": "v_int", "op": "sum"}, {"column": "v_real", "op": "std"}, {"op": "len"}]})"},
    {"group_by", R"({"keys": [], "aggs": [
        {"column": "v_int", "op": "sum"}, {"column": "v_real", "op": "mean"},
        {"column": "v_text", "op": "max"}, {"column": "k_date", "op": "min"},
        {"column": "v_real", "op": "count"}, {"op": "len"}]})"},
    {"group_by", R"({"keys": ["k_text"], "aggs": [{"column": "v_int", "op": "sum"}]})", "empty"},
    {"group_by", R"({"keys": [], "aggs": [{"column": "v_int", "op": "sum"},
        {"column": "v_real", "op": "mean"}, {"op": "len"}]})", "empty"},
    // many groups (beyond the few-groups path)
    {"group_by", R"({"keys": ["v_int"], "aggs": [
        {"column": "v_real", "op": "sum"}, {"column": "v_real", "op": "mean"},
        {"column": "v_real", "op": "max"}, {"column": "k_text", "op": "first"},
        {"op": "len"}]})", "wide"},
    {"group_by", R"({"keys": ["v_text", "k_bool"], "aggs": [
        {"column": "v_int", "op": "count"}, {"column": "v_int", "op": "std"}]})", "wide"},
    // joins: one and two keys with duplicates on both sides, every form, null keys, clashes
    {"join", R"({"left_on": ["k_int"], "right_on": ["k_int"], "how": "inner"})"},
    {"join", R"({"left_on": ["k_int", "k_text"], "right_on": ["k_int", "k_text"], "how": "left"})"},
    {"join", R"({"left_on": ["k_date"], "right_on": ["k_date"], "how": "full"})"},
    {"join", R"({"left_on": ["k_text"], "right_on": ["k_text"], "how": "semi"})"},
    {"join", R"({"left_on": ["k_text", "k_date"], "right_on": ["k_text", "k_date"], "how": "anti"})"},
    {"join", R"({"left_on": ["k_bool", "k_ts"], "right_on": ["k_bool", "k_ts"], "how": "full"})",
     "main", "main"},
    {"join", R"({"left_on": ["k_int"], "right_on": ["k_int"], "how": "left"})", "empty"},
    {"join", R"({"left_on": ["k_int"], "right_on": ["k_int"], "how": "full"})", "other", "empty"},
};

// ---- Random tables --------------------------------------------------------------------------

struct ColumnSpec {
  const char* name;
  ColumnType type;
  // The chance, out of 100, that a cell is null.
  int null_percent;
  // With distinct > 0, pick ranges over [0, distinct); with 0, it ranges over [0, 100000).
  int distinct;  // values drawn from this many (0: mostly distinct)
};

// A table's CSV cells, row by row, column by column; an absent cell is null.
using Cells = std::vector<std::vector<std::optional<std::string>>>;

struct TableSpec {
  const char* name;
  std::vector<ColumnSpec> columns;
  int rows;
  // mt19937_64 is fully determined by its seed, so each table's CSV is identical on every run.
  std::uint64_t seed;
};

// "same" has distinct 1, so every pick is 0 and the column holds one value. "row" is overwritten
// with the row index, which makes it an all-distinct, never-null key.
const std::vector<ColumnSpec> kMainColumns = {
    {"row", ColumnType::Int64, 0, 0},       {"k_int", ColumnType::Int64, 10, 7},
    {"k_real", ColumnType::Float64, 10, 9}, {"k_text", ColumnType::Utf8, 10, 8},
    {"k_bool", ColumnType::Boolean, 15, 2}, {"k_date", ColumnType::Date, 10, 6},
    {"k_ts", ColumnType::Timestamp, 10, 6}, {"v_int", ColumnType::Int64, 15, 0},
    {"v_real", ColumnType::Float64, 15, 0}, {"v_text", ColumnType::Utf8, 15, 0},
    {"same", ColumnType::Int64, 0, 1},      {"same_text", ColumnType::Utf8, 0, 1},
};

const std::vector<ColumnSpec> kOtherColumns = {
    {"k_int", ColumnType::Int64, 10, 7},    {"k_text", ColumnType::Utf8, 10, 8},
    {"k_date", ColumnType::Date, 10, 6},    {"v_int", ColumnType::Int64, 15, 0},
    {"w_real", ColumnType::Float64, 15, 0},
};

// "empty" keeps main's columns with no rows, and "wide" has enough rows to reach many groups.
const TableSpec kTables[] = {
    {"main", kMainColumns, 211, 11},
    {"empty", kMainColumns, 0, 12},
    {"other", kOtherColumns, 53, 13},
    {"wide", kMainColumns, 9000, 14},
};

// Texts that share long prefixes, differ in case, hold delimiters, quotes and non-ASCII bytes.
const char* kTexts[] = {"a",        "B",         "ab",           "a b",  "\xC3\xA4",
                        "abcdefgh", "abcdefghi", "abcdefgh\x01", "x,y",  "say \"hi\"",
                        "Zebra",    "abcdefgg",  "\xE6\x97\xA5", "a\tb", "~"};
const double kReals[] = {-1.5,
                         0.0,
                         0.25,
                         2.0,
                         -0.0,
                         1e300,
                         -1e-300,
                         3.5,
                         7.0,
                         std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()};

// One random cell of the column's type in CSV form (texts quoted).
std::string random_cell(ColumnType type, std::uint64_t pick, std::mt19937_64& random) {
  switch (type) {
    // pick minus 3, so a column with distinct 7 holds -3 to 3.
    case ColumnType::Int64: return std::to_string(static_cast<std::int64_t>(pick) - 3);
    case ColumnType::Float64: {
      // Picks below the table size take a listed value, so k_real (distinct 9) uses only those.
      // Larger picks draw a multiple of 1/64 between -156.25 and 156.25, which a double holds
      // exactly. Only this branch consumes an extra random draw.
      const double value =
          pick < std::size(kReals)
              ? kReals[pick]
              : static_cast<double>(static_cast<std::int64_t>(random() % 20001) - 10000) / 64;
      // Infinities are spelled "inf" and "-inf", the same spelling cell_json uses for results.
      if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
      // fmt's "{}" writes the shortest text that reads back as the same double.
      return fmt::format("{}", value);
    }
    case ColumnType::Boolean: return pick % 2 ? "true" : "false";
    // pick 0 gives -9000 and pick 5 gives 11495, each formatted by format_date.
    case ColumnType::Date: return *format_date(static_cast<std::int64_t>(pick) * 4099 - 9000);
    case ColumnType::Timestamp: {
      char text[kMaxTimestampChars];
      const std::int64_t micros =
          static_cast<std::int64_t>(pick) * 86'399'123'457 - 200'000'000'000;
      // write_timestamp returns the number of characters it wrote into text.
      return std::string(text, write_timestamp(text, micros, true));
    }
    default: {
      // Beyond the table, a text takes a listed entry plus the pick: pick 20 gives kTexts[5]
      // followed by "20", i.e. "abcdefgh20".
      std::string text = pick < std::size(kTexts)
                             ? kTexts[pick]
                             : std::string(kTexts[pick % std::size(kTexts)]) + std::to_string(pick);
      std::string quoted = "\"";
      // Embedded quotes are doubled, so say "hi" becomes "say ""hi""" inside the outer quotes.
      for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      return quoted + "\"";
    }
  }
}

Cells random_cells(const TableSpec& table) {
  std::mt19937_64 random(table.seed);
  Cells rows(table.rows);
  for (auto& row : rows) {
    for (const ColumnSpec& column : table.columns) {
      // Every cell draws from the same generator in column order, so changing any spec shifts
      // every later cell of the table.
      if (random() % 100 < static_cast<std::uint64_t>(column.null_percent)) {
        row.emplace_back();
        continue;
      }
      // About one non-null float cell in ten is NaN, written as "NaN".
      if (column.type == ColumnType::Float64 && random() % 10 == 0) {
        row.emplace_back("NaN");
        continue;
      }
      const std::uint64_t pick =
          column.distinct > 0 ? random() % column.distinct : random() % 100000;
      row.emplace_back(random_cell(column.type, pick, random));
    }
  }
  // Runs after all the draws, so the generated values of every other column stay the same.
  if (!table.columns.empty() && std::string(table.columns[0].name) == "row") {
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r][0] = std::to_string(r);
  }
  return rows;
}

// Header first, then one line per row. A null cell becomes an empty field between commas.
std::string csv_text(const TableSpec& table, const Cells& rows) {
  std::string text;
  for (const ColumnSpec& column : table.columns)
    text += (text.empty() ? "" : ",") + std::string(column.name);
  text += "\n";
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) text += ",";
      if (row[c]) text += *row[c];
    }
    text += "\n";
  }
  return text;
}

// The column names and types handed to pandas_oracle.py along with the CSV path.
json table_columns(const TableSpec& table) {
  json columns = json::array();
  for (const ColumnSpec& column : table.columns) {
    columns.push_back({{"name", column.name}, {"type", type_name(column.type)}});
  }
  return columns;
}

// The schema is given as parallel name and type arrays, and quoted_fields selects the reader's
// quoted mode.
Result<Frame> load_table(const TableSpec& table, const std::string& path) {
  json schema{{"column_names", json::array()}, {"column_types", json::array()}};
  for (const ColumnSpec& column : table.columns) {
    schema["column_names"].push_back(column.name);
    schema["column_types"].push_back(type_name(column.type));
  }
  return load_csv_manager(path, schema.dump(), R"({"quoted_fields": true})");
}

// The frame's rows re-cut into blocks of `rows` rows (0: one block of all rows).
Result<Frame> with_blocks_of(const Frame& frame, std::uint64_t rows) {
  // Gathers every row into one frame, `whole`, and then slices it into blocks of `step` rows. With
  // 211 rows and rows = 7, the loop runs 31 times. With no rows, it never runs and the frame keeps
  // its schema with no blocks.
  auto starts = block_starts(frame);
  if (!starts) return fail(starts.error());
  std::vector<std::uint64_t> all(frame.row_count);
  for (std::uint64_t r = 0; r < frame.row_count; ++r) all[r] = r;
  auto whole = gather_frame_rows(frame, *starts, all);
  if (!whole) return fail(whole.error());
  Frame out;
  out.schema = frame.schema;
  const std::uint64_t step = rows == 0 ? std::max<std::uint64_t>(1, frame.row_count) : rows;
  for (std::uint64_t at = 0; at < frame.row_count; at += step) {
    auto block = whole->slice_range(at, step);
    if (!block) return fail(block.error());
    if (auto added = out.append_block(std::move(*block)); !added) return fail(added.error());
  }
  return out;
}

// ---- Results as JSON, and their comparison --------------------------------------------------

json cell_json(const ColumnData& column, std::uint64_t row) {
  // Nulls are checked before the type, so a null cell of any type becomes JSON null.
  if (!column.is_valid(row)) return nullptr;
  switch (column.dtype) {
    case ColumnType::Float64: {
      const double value = column.values<double>()[row];
      // JSON numbers cannot hold NaN or infinities, so these become strings, matching the CSV
      // spelling.
      if (std::isnan(value)) return "NaN";
      if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
      return value;
    }
    case ColumnType::Boolean: return column.data[row] != 0;
    case ColumnType::Utf8:
    case ColumnType::Json: return std::string(column.text(row));
    // Every remaining type, such as Int64, Date and Timestamp, is read as int64 values.
    default: return column.values<std::int64_t>()[row];
  }
}

// Column-major: values[c] lists every row of column c across all blocks, in block order.
json frame_json(const Frame& frame) {
  json out{{"columns", json::array()}, {"values", json::array()}};
  for (std::size_t c = 0; c < frame.schema->column_count(); ++c) {
    out["columns"].push_back({{"name", frame.schema->column_names[c]},
                              {"type", type_name(frame.schema->column_types[c])}});
    json values = json::array();
    for (const Block& block : frame.blocks) {
      for (std::uint64_t r = 0; r < block.row_count; ++r)
        values.push_back(cell_json(block.columns[c], r));
    }
    out["values"].push_back(std::move(values));
  }
  return out;
}

// Integers compare exactly, reals as doubles (within a relative 1e-9 when approximate).
bool same_cell(const json& engine, const json& expected, bool approximate) {
  // Without any float, JSON equality decides for ints, texts, bools and nulls. With a float on
  // either side, both must be numbers: engine 3 against pandas 3.0 compares as equal doubles,
  // while "NaN" against 1.0 fails.
  if (!engine.is_number_float() && !expected.is_number_float()) return engine == expected;
  if (!engine.is_number() || !expected.is_number()) return false;
  const double a = engine.get<double>();
  const double b = expected.get<double>();
  if (!approximate) return a == b;
  // The tolerance is relative but never below 1e-9 absolute. For a = 1e12 and b = 1e12 + 500 the
  // bound is 1000, so they match.
  return std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)});
}

// Differences between the engine's result and pandas', at most a few, as readable lines.
std::string differences(const json& engine, const json& expected) {
  if (expected.contains("error")) return "pandas failed: " + expected["error"].get<std::string>();
  std::string out;
  const auto& columns = expected["columns"];
  if (engine["columns"].size() != columns.size()) {
    return fmt::format("columns {} != pandas {}", engine["columns"].dump(), columns.dump());
  }
  // Caps the report at 8 mismatched cells over all columns. Name, type and row-count mismatches
  // are reported without counting toward the cap.
  int shown = 0;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const json& column = engine["columns"][c];
    if (column["name"] != columns[c]["name"] || column["type"] != columns[c]["type"]) {
      out += fmt::format("column {}: {} != pandas {}\n", c, column.dump(), columns[c].dump());
      continue;
    }
    const json& got = engine["values"][c];
    const json& want = expected["values"][c];
    if (got.size() != want.size()) {
      out += fmt::format("column {}: {} rows != pandas {}\n", column["name"].dump(), got.size(),
                         want.size());
      continue;
    }
    // Approximate comparison is enabled per column only when pandas' column description sets it;
    // it defaults to exact.
    const bool approximate = columns[c].value("approximate", false);
    for (std::size_t r = 0; r < got.size() && shown < 8; ++r) {
      if (same_cell(got[r], want[r], approximate)) continue;
      out += fmt::format("column {} row {}: {} != pandas {}\n", column["name"].dump(), r,
                         got[r].dump(), want[r].dump());
      ++shown;
    }
  }
  return out;
}

std::string run_pandas(const std::string& request_path, const std::string& result_path) {
  // Paths are wrapped in single quotes, and stderr is merged into the pipe so a Python traceback
  // ends up in the report.
  const std::string command =
      fmt::format("'{}' '{}/pandas_oracle.py' '{}' '{}' 2>&1", TOLMEK_PYTHON, TOLMEK_READERS_DIR,
                  request_path, result_path);
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot start python";
  std::string report;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) report.append(buffer, n);
  // An empty string means success, and the test asserts exactly that.
  return ::pclose(pipe) == 0 ? "" : report + "\n(pandas_oracle.py failed)";
}

const Operation* find_operation(const std::string& name) {
  for (const Operation& operation : kOperations) {
    if (name == operation.name) return &operation;
  }
  return nullptr;
}

}  // namespace

TEST(PandasOracle, OperationsAgreeWithPandasOnEveryBlockLayout) {
  // The test is skipped, not failed, when the interpreter path does not exist.
  if (!std::filesystem::exists(TOLMEK_PYTHON)) {
    GTEST_SKIP() << "no Python environment at " << TOLMEK_PYTHON
                 << " (scripts/install-venv.sh makes it)";
  }
  fixtures::TempDir dir;
  json request{{"tables", json::object()}, {"cases", json::array()}};
  // Per table: its frame on each block layout.
  std::map<std::string, std::vector<Frame>> layouts;
  // Each table is written once and then used twice: described in the request for pandas, and
  // loaded by the engine's CSV reader.
  for (const TableSpec& table : kTables) {
    const std::string path =
        dir.write(std::string(table.name) + ".csv", csv_text(table, random_cells(table)));
    request["tables"][table.name] = {{"csv", path}, {"columns", table_columns(table)}};
    auto loaded = load_table(table, path);
    ASSERT_TRUE(loaded) << table.name << ": " << loaded.error();
    // The row check confirms the engine's reader kept every CSV row.
    ASSERT_EQ(loaded->row_count, static_cast<std::uint64_t>(table.rows)) << table.name;
    // Layout 0 is blocks of 7 rows and layout 1 is one block, the order used by the case loop
    // below.
    for (std::uint64_t rows : {7, 0}) {
      auto frame = with_blocks_of(*loaded, rows);
      ASSERT_TRUE(frame) << frame.error();
      layouts[table.name].push_back(std::move(*frame));
    }
  }
  for (const OracleCase& c : kCases) {
    // pandas receives the arguments as parsed JSON, while the engine call receives the raw text
    // c.args.
    request["cases"].push_back(
        {{"op", c.op}, {"args", json::parse(c.args)}, {"left", c.left}, {"right", c.right}});
  }
  const std::string request_path = dir.write("request.json", request.dump());
  const std::string result_path = dir.file("expected.json");
  const std::string failure = run_pandas(request_path, result_path);
  ASSERT_EQ(failure, "");
  std::ifstream in(result_path);
  const json expected = json::parse(in);
  // pandas must return exactly one result per case.
  ASSERT_EQ(expected.size(), std::size(kCases));

  for (std::size_t k = 0; k < std::size(kCases); ++k) {
    const OracleCase& c = kCases[k];
    const Operation* operation = find_operation(c.op);
    ASSERT_NE(operation, nullptr) << c.op;
    std::vector<json> results;
    for (std::size_t layout = 0; layout < 2; ++layout) {
      // Both tables are taken at the same layout index.
      auto out = operation->call(layouts[c.left][layout], layouts[c.right][layout], c.args);
      ASSERT_TRUE(out) << c.op << " " << c.args << ": " << out.error();
      results.push_back(frame_json(*out));
      EXPECT_EQ(differences(results.back(), expected[k]), "")
          << c.op << " " << c.args << " on " << c.left
          << (layout == 0 ? ", blocks of 7 rows" : ", one block");
    }
    // The two layouts must give identical JSON, which is stricter than same_cell's tolerance.
    EXPECT_EQ(results[0], results[1]) << c.op << " " << c.args << ": the block layouts disagree";
  }
}
