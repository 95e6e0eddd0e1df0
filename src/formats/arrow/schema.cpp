/*
 * Turns an ArrowSchema tree from the Arrow C data interface into a DataType tree, where each node
 * holds a kind, a printed name and a buffer count. read_schema_type starts read_type at depth 0.
 * read_type checks that the schema is still live, then sends formats starting with '+' to
 * nested_type and all other formats to leaf_type and then parameterised_leaf. nested_type first
 * reads the children through read_children, which calls read_type again one level deeper. Children
 * are always built before their parent, so a parent's name can include its children's names. A
 * schema with a dictionary is then wrapped in a Dictionary node.
 */
#include "formats/arrow/schema.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/utf8_text.hpp"
#include "tolmek.h"

namespace tolmek::arrow {

namespace {

// A schema nested deeper than this is refused rather than followed (it may well be cyclic).
constexpr int kMaxDepth = 64;

// The printed unit name. The return after the switch only covers values outside the four
// enumerators.
std::string_view unit_name(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second: return "Second";
    case TimeUnit::Millisecond: return "Millisecond";
    case TimeUnit::Microsecond: return "Microsecond";
    case TimeUnit::Nanosecond: return "Nanosecond";
  }
  return "Second";
}

// Maps the unit letter of the time, duration and timestamp formats to a TimeUnit. Any other letter
// gives nullopt, and the whole format is then unrecognised.
std::optional<TimeUnit> unit_of(char code) {
  switch (code) {
    case 's': return TimeUnit::Second;
    case 'm': return TimeUnit::Millisecond;
    case 'u': return TimeUnit::Microsecond;
    case 'n': return TimeUnit::Nanosecond;
  }
  return std::nullopt;
}

// Builds a childless DataType. Its unit stays Second unless the caller sets it.
DataType simple(Kind kind, std::string name, std::int64_t buffers) {
  DataType type;
  type.kind = kind;
  type.name = std::move(name);
  type.buffer_count = buffers;
  return type;
}

// Formats without children: the primitive and binary layouts.
std::optional<DataType> leaf_type(std::string_view f) {
  struct Entry {
    std::string_view format;
    Kind kind;
    std::string_view name;
    std::int64_t buffers;
  };
  // The format must match an entry exactly. For example, "tdD" gives Date32 with 2 buffers. The
  // view types record -1 buffers. The three interval formats share Kind::Interval and differ only
  // in their name.
  static constexpr Entry kLeaves[] = {
      {"n", Kind::Null, "Null", 0},
      {"b", Kind::Boolean, "Boolean", 2},
      {"c", Kind::Int8, "Int8", 2},
      {"C", Kind::UInt8, "UInt8", 2},
      {"s", Kind::Int16, "Int16", 2},
      {"S", Kind::UInt16, "UInt16", 2},
      {"i", Kind::Int32, "Int32", 2},
      {"I", Kind::UInt32, "UInt32", 2},
      {"l", Kind::Int64, "Int64", 2},
      {"L", Kind::UInt64, "UInt64", 2},
      {"e", Kind::Float16, "Float16", 2},
      {"f", Kind::Float32, "Float32", 2},
      {"g", Kind::Float64, "Float64", 2},
      {"z", Kind::Binary, "Binary", 3},
      {"Z", Kind::LargeBinary, "LargeBinary", 3},
      {"vz", Kind::BinaryView, "BinaryView", -1},
      {"u", Kind::Utf8, "Utf8", 3},
      {"U", Kind::LargeUtf8, "LargeUtf8", 3},
      {"vu", Kind::Utf8View, "Utf8View", -1},
      {"tdD", Kind::Date32, "Date32", 2},
      {"tdm", Kind::Date64, "Date64", 2},
      {"tiM", Kind::Interval, "Interval(YearMonth)", 2},
      {"tiD", Kind::Interval, "Interval(DayTime)", 2},
      {"tin", Kind::Interval, "Interval(MonthDayNano)", 2},
  };
  for (const Entry& entry : kLeaves) {
    if (entry.format == f) return simple(entry.kind, std::string(entry.name), entry.buffers);
  }
  // Micro- and nanosecond units select Time64 and the other units select Time32. For example,
  // "tts" gives Time32(Second) and "ttn" gives Time64(Nanosecond).
  if (f.size() == 3 && f.substr(0, 2) == "tt") {  // time of day
    auto unit = unit_of(f[2]);
    if (!unit) return std::nullopt;
    const bool wide = *unit == TimeUnit::Microsecond || *unit == TimeUnit::Nanosecond;
    DataType type = simple(wide ? Kind::Time64 : Kind::Time32,
                           fmt::format("{}({})", wide ? "Time64" : "Time32", unit_name(*unit)), 2);
    type.unit = *unit;
    return type;
  }
  if (f.size() == 3 && f.substr(0, 2) == "tD") {
    auto unit = unit_of(f[2]);
    if (!unit) return std::nullopt;
    DataType type = simple(Kind::Duration, fmt::format("Duration({})", unit_name(*unit)), 2);
    type.unit = *unit;
    return type;
  }
  // Whatever follows the colon is the time zone, quoted into the name as it stands. For example,
  // "tsu:" gives Timestamp(Microsecond, None) and "tsm:UTC" gives Timestamp(Millisecond,
  // Some("UTC")).
  if (f.size() >= 4 && f.substr(0, 2) == "ts" && f[3] == ':') {
    auto unit = unit_of(f[2]);
    if (!unit) return std::nullopt;
    const std::string_view zone = f.substr(4);
    const std::string shown = zone.empty() ? "None" : fmt::format("Some(\"{}\")", zone);
    DataType type =
        simple(Kind::Timestamp, fmt::format("Timestamp({}, {})", unit_name(*unit), shown), 2);
    type.unit = *unit;
    return type;
  }
  return std::nullopt;
}

// Formats that carry a parameter list after "d:" or "w:".
std::optional<DataType> parameterised_leaf(std::string_view f) {
  // The byte width goes into the name exactly as written. It is never parsed as a number.
  if (f.starts_with("w:") && f.size() > 2) {
    return simple(Kind::FixedSizeBinary, fmt::format("FixedSizeBinary({})", f.substr(2)), 2);
  }
  // The width defaults to 128. For example, "d:10,2" gives Decimal128(10, 2) and "d:38,10,256"
  // gives Decimal256(38, 10). A parameter list with no comma is refused, but the parameters
  // themselves are never checked as numbers.
  if (f.starts_with("d:") && f.size() > 2) {
    std::string_view params = f.substr(2);
    std::string_view width = "128";
    const std::size_t first = params.find(',');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = params.find(',', first + 1);
    // Cutting params at the second comma keeps the width out of the scale.
    if (second != std::string_view::npos) {
      width = params.substr(second + 1);
      params = params.substr(0, second);
    }
    return simple(
        Kind::Decimal,
        fmt::format("Decimal{}({}, {})", width, params.substr(0, first), params.substr(first + 1)),
        2);
  }
  return std::nullopt;
}

// Declared ahead of its definition because read_children and read_type call each other.
Result<DataType> read_type(const ArrowSchema& schema, int depth);

// Reads every child in order at depth + 1, and the first error stops the loop and is returned.
// When names is given, a child with a null name contributes an empty string, and a name that
// cstr_to_string rejects fails the whole read.
Result<std::vector<DataType>> read_children(const ArrowSchema& schema, int depth,
                                            std::vector<std::string>* names) {
  if (schema.n_children < 0) return fail(fmt::format("negative child count {}", schema.n_children));
  if (schema.n_children > 0 && schema.children == nullptr) return fail("children pointer is null");
  std::vector<DataType> children;
  for (std::int64_t i = 0; i < schema.n_children; ++i) {
    const ArrowSchema* child = schema.children[i];
    if (child == nullptr) return fail(fmt::format("child {} is null", i));
    auto type = read_type(*child, depth + 1);
    if (!type) return fail(type.error());
    if (names != nullptr) {
      auto name = child->name == nullptr ? Result<std::string>("") : cstr_to_string(child->name);
      if (!name) return fail(fmt::format("field {} has a name that is not UTF-8", i));
      names->push_back(std::move(*name));
    }
    children.push_back(std::move(*type));
  }
  return children;
}

// Formats whose layout has child arrays: lists, structs, maps, unions, run-end encoding.
Result<DataType> nested_type(const ArrowSchema& schema, std::string_view f, int depth) {
  DataType type;
  // Only "+s" collects field names, so field_names runs parallel to children only for structs.
  // Children are read before the format is matched, so a '+' format that turns out to be unknown
  // can still fail on a bad child first.
  auto children = read_children(schema, depth, f == "+s" ? &type.field_names : nullptr);
  if (!children) return fail(children.error());
  type.children = std::move(*children);
  // The lambda reads type.children by reference, so it sees the children moved in on the line
  // above.
  const auto child_name = [&](std::size_t i) { return type.children[i].name; };
  struct Single {
    std::string_view format;
    Kind kind;
    std::string_view name;
    std::int64_t buffers;
  };
  static constexpr Single kSingles[] = {
      {"+l", Kind::List, "List", 2},
      {"+L", Kind::LargeList, "LargeList", 2},
      {"+vl", Kind::ListView, "ListView", 3},
      {"+vL", Kind::LargeListView, "LargeListView", 3},
      {"+m", Kind::Map, "Map", 2},
  };
  for (const Single& single : kSingles) {
    if (single.format != f) continue;
    // The list formats and map need exactly one child. For example, "+l" with an Int32 child gives
    // List(Int32).
    if (type.children.size() != 1) return fail(fmt::format("format '{}' needs one child", f));
    type.kind = single.kind;
    type.buffer_count = single.buffers;
    type.name = fmt::format("{}({})", single.name, child_name(0));
    return type;
  }
  // The list size is taken verbatim from the format: "+w:3" with an Int32 child gives
  // FixedSizeList(Int32, 3). Any other child count falls through to the unrecognised-format error.
  if (f.starts_with("+w:") && type.children.size() == 1) {
    type.kind = Kind::FixedSizeList;
    type.buffer_count = 1;
    type.name = fmt::format("FixedSizeList({}, {})", child_name(0), f.substr(3));
    return type;
  }
  // Children a: Int32 and b: Utf8 give Struct(a: Int32, b: Utf8). With no children the result is
  // Struct().
  if (f == "+s") {
    type.kind = Kind::Struct;
    type.buffer_count = 1;
    std::string inner;
    for (std::size_t i = 0; i < type.children.size(); ++i) {
      inner += fmt::format("{}{}: {}", i ? ", " : "", type.field_names[i], child_name(i));
    }
    type.name = fmt::format("Struct({})", inner);
    return type;
  }
  // f[2] is 'd' or 's' here. The type ids after the colon are not read, any number of children is
  // accepted, and the name leaves the children out.
  if (f.starts_with("+ud:") || f.starts_with("+us:")) {
    type.kind = Kind::Union;
    const bool dense = f[2] == 'd';
    type.buffer_count = dense ? 2 : 1;
    type.name = fmt::format("Union({})", dense ? "Dense" : "Sparse");
    return type;
  }
  // Exactly two children are required, and the name lists them in order.
  if (f == "+r" && type.children.size() == 2) {
    type.kind = Kind::RunEndEncoded;
    type.buffer_count = 0;
    type.name = fmt::format("RunEndEncoded({}, {})", child_name(0), child_name(1));
    return type;
  }
  return fail(fmt::format("Unrecognized format string '{}'", f));
}

Result<DataType> read_type(const ArrowSchema& schema, int depth) {
  // The depth is checked first. A cycle through the children or the dictionary therefore ends in
  // this error instead of recursing without bound.
  if (depth > kMaxDepth) return fail(fmt::format("nested deeper than {} levels", kMaxDepth));
  // A null release callback marks a schema that has already been released.
  if (schema.release == nullptr) return fail("schema is released");
  if (schema.format == nullptr) return fail("format string is null");
  const std::string_view f(schema.format);
  // Non-nested formats go through the lambda, which refuses any children before it tries the two
  // leaf tables.
  Result<DataType> type =
      f.starts_with("+") ? nested_type(schema, f, depth) : [&]() -> Result<DataType> {
    if (schema.n_children != 0) {
      return fail(fmt::format("format '{}' takes no children, got {}", f, schema.n_children));
    }
    if (auto leaf = leaf_type(f)) return *leaf;
    if (auto leaf = parameterised_leaf(f)) return *leaf;
    return fail(fmt::format("Unrecognized format string '{}'", f));
  }();
  // Errors pass through unchanged, and so does a type without a dictionary.
  if (!type || schema.dictionary == nullptr) return type;
  // A dictionary-encoded array: the format names the index type, dictionary the value type.
  auto values = read_type(*schema.dictionary, depth + 1);
  if (!values) return values;
  DataType dictionary;
  dictionary.kind = Kind::Dictionary;
  // The Dictionary node takes the index type's buffer count. Its children are the index type and
  // then the value type, so format "i" with a "u" dictionary gives Dictionary(Int32, Utf8).
  dictionary.buffer_count = type->buffer_count;
  dictionary.name = fmt::format("Dictionary({}, {})", type->name, values->name);
  dictionary.children = {std::move(*type), std::move(*values)};
  return dictionary;
}

}  // namespace

// The public entry point. Depth counting starts at 0.
Result<DataType> read_schema_type(const ArrowSchema& schema) { return read_type(schema, 0); }

}  // namespace tolmek::arrow
