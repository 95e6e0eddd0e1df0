#include "compute/join.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "common/saturating.hpp"
#include "compute/filter.hpp"

namespace tolmek {

namespace {

// Row pairs of one left block: left row, right row, in output order.
struct Matches {
  std::vector<std::uint64_t> left;
  std::vector<std::uint64_t> right;
  bool one_each = true;  // every left row matched exactly once, so left rows appear as they are
};

bool has_offsets_for(const ColumnData& column, std::uint64_t rows) {
  return column.offsets && column.offsets->size() == rows + 1 &&
         column.offsets->back() <= column.data.size();
}

// A copy of the column's values without its validity mask (the output carries none).
ColumnData plain_copy(const ColumnData& column) {
  ColumnData out = ColumnData::empty(column.dtype);
  out.data = column.data;
  out.offsets = column.offsets;
  out.len = column.len;
  return out;
}

// Every column's storage holds its rows (the gathers read by row number without further checks).
Status check_block(const Block& block, std::string_view side) {
  for (const ColumnData& column : block.columns) {
    const std::uint64_t width = is_fixed_width(column.dtype) ? 8 : 1;
    const bool fits = is_variable(column.dtype)
                          ? block.row_count == 0 || has_offsets_for(column, block.row_count)
                          : column.data.size() >= block.row_count * width;
    if (!fits)
      return fail(fmt::format("Schema inconsistency: {} block storage is incomplete", side));
  }
  return {};
}

// Output block: the empty layout's names, the left columns, then the right columns.
Result<Block> assemble(const Block& left, const Block& right, const Matches& m,
                       const Block& empty) {
  Block out;
  out.names = empty.names;
  out.row_count = m.left.size();
  if (m.left.empty()) {
    out.columns = empty.columns;
    out.row_count = 0;
    return out;
  }
  out.columns.reserve(left.columns.size() + right.columns.size());
  const bool whole_left = m.one_each && m.left.size() == left.row_count;
  for (const ColumnData& column : left.columns) {
    if (whole_left) {
      out.columns.push_back(plain_copy(column));
      continue;
    }
    auto part = column_gather_rows<std::uint64_t>(column, m.left, false);
    if (!part) return fail(std::move(part.error()));
    out.columns.push_back(std::move(*part));
  }
  for (const ColumnData& column : right.columns) {
    auto part = column_gather_rows<std::uint64_t>(column, m.right, false);
    if (!part) return fail(std::move(part.error()));
    out.columns.push_back(std::move(*part));
  }
  return out;
}

// Looks up every left row's key (key_of(r) gives the key, no key when the row can match
// nothing, or an error) and lists the pairs.
template <class Map, class KeyOf>
Result<Matches> match_rows(std::uint64_t rows, const Map& map, const KeyOf& key_of) {
  Matches m;
  m.left.reserve(rows);
  m.right.reserve(rows);
  for (std::uint64_t r = 0; r < rows; ++r) {
    auto key = key_of(r);
    if (!key) return fail(std::move(key.error()));
    if (!*key) {  // a value no key can equal (NaN, a fraction against integers)
      m.one_each = false;
      continue;
    }
    const std::span<const std::uint64_t> partners = map.find(**key);
    m.one_each = m.one_each && partners.size() == 1;
    for (std::uint64_t w : partners) {
      m.left.push_back(r);
      m.right.push_back(w);
    }
  }
  return m;
}

// Indexes rows 0 .. rows of the right key column; key_of(i) gives a key, no key for a row that
// can match nothing (it is left out), or an error.
template <class Key, class KeyOf>
Result<KeyIndex<Key>> build_index(std::uint64_t rows, const KeyOf& key_of) {
  constexpr std::uint32_t kNoGroup = std::numeric_limits<std::uint32_t>::max();
  KeyIndex<Key> index;
  index.groups.reserve(rows);
  std::vector<std::uint32_t> group_of(rows);
  std::vector<std::uint64_t> counts;
  for (std::uint64_t i = 0; i < rows; ++i) {
    auto key = key_of(i);
    if (!key) return fail(std::move(key.error()));
    if (!*key) {
      group_of[i] = kNoGroup;
      continue;
    }
    auto [it, fresh] = index.groups.try_emplace(**key, static_cast<std::uint32_t>(counts.size()));
    if (fresh) counts.push_back(0);
    ++counts[it->second];
    group_of[i] = it->second;
  }
  index.group_start.assign(counts.size() + 1, 0);
  for (std::size_t g = 0; g < counts.size(); ++g) {
    index.group_start[g + 1] = index.group_start[g] + counts[g];
  }
  index.rows.resize(index.group_start.back());
  std::vector<std::uint64_t> next(index.group_start.begin(), index.group_start.end() - 1);
  for (std::uint64_t i = 0; i < rows; ++i) {
    if (group_of[i] != kNoGroup) index.rows[next[group_of[i]]++] = i;
  }
  return index;
}

Result<std::optional<std::string_view>> text_key(const ColumnData& column, std::uint64_t row,
                                                 std::string_view side, std::uint64_t row_number) {
  const std::string_view text = column.text(row);
  if (!simdjson::validate_utf8(text.data(), text.size())) {
    return fail(fmt::format("{} join key at row {} is not valid UTF-8", side, row_number));
  }
  return text;
}

bool is_numeric(ColumnType t) { return t == ColumnType::Int64 || t == ColumnType::Float64; }

Result<std::size_t> find_key(const Schema& schema, std::string_view name, const char* side) {
  const std::ptrdiff_t index = schema.index_of(name);
  if (index < 0 || static_cast<std::size_t>(index) >= schema.column_types.size()) {
    return fail(fmt::format("{} join key '{}' not found", side, name));
  }
  return static_cast<std::size_t>(index);
}

// Every right block merged into one, names and types from the first.
Result<Block> merge_right(const Frame& right) {
  Block merged = right.blocks.front();
  for (std::size_t b = 1; b < right.blocks.size(); ++b) {
    if (auto appended = merged.append_block(right.blocks[b]); !appended) {
      return fail(std::move(appended.error()));
    }
  }
  return merged;
}

}  // namespace

std::optional<std::int64_t> integer_space_key(double value) {
  // NaN fails both comparisons.
  if (!(value >= -kInt64Bound && value < kInt64Bound)) return std::nullopt;
  const auto whole = static_cast<std::int64_t>(value);
  if (static_cast<double>(whole) != value) return std::nullopt;
  return whole;
}

std::optional<std::int64_t> float_space_key(double value) {
  if (std::isnan(value)) return std::nullopt;
  if (value == 0.0) value = 0.0;  // -0.0 equals 0.0, so both take the same bits
  return std::bit_cast<std::int64_t>(value);
}

std::optional<std::int64_t> float_space_key(std::int64_t value) {
  // The double nearest the integer equals it exactly only when the round trip gives it back;
  // INT64_MAX and its neighbours round to 2^63, which is out of range for the cast back.
  const auto near = static_cast<double>(value);
  if (near >= kInt64Bound || static_cast<std::int64_t>(near) != value) {
    return std::nullopt;
  }
  return float_space_key(near);
}

std::optional<std::int64_t> numeric_key(const ColumnData& column, std::uint64_t row,
                                        KeySpace space) {
  const bool floating = column.dtype == ColumnType::Float64;
  if (space == KeySpace::Integer) {
    if (floating) return integer_space_key(column.values<double>()[row]);
    return column.values<std::int64_t>()[row];
  }
  if (floating) return float_space_key(column.values<double>()[row]);
  return float_space_key(column.values<std::int64_t>()[row]);
}

Block build_empty_join_block(const Schema& left, const Schema& right) {
  Block block;
  for (const Schema* side : {&left, &right}) {
    for (std::size_t i = 0; i < side->column_names.size() && i < side->column_types.size(); ++i) {
      block.names.push_back(side->column_names[i]);
      block.columns.push_back(ColumnData::empty(side->column_types[i]));
    }
  }
  return block;
}

namespace {

// The pairs of one left block whose key values are of type T, key(value) giving the key in the
// index's space: the type is settled once for the block, not per row.
template <class T, class KeyFn>
Result<Matches> match_values(const ColumnData& column, std::uint64_t rows, const NumericKeyMap& map,
                             const KeyFn& key) {
  const T* values = column.values<T>();
  return match_rows(rows, map, [&](std::uint64_t r) {
    return Result<std::optional<std::int64_t>>(key(values[r]));
  });
}

Result<Matches> match_numeric(const ColumnData& column, std::uint64_t rows,
                              const NumericKeyMap& map, KeySpace space) {
  const bool floating = column.dtype == ColumnType::Float64;
  if (space == KeySpace::Integer) {
    if (floating) {
      return match_values<double>(column, rows, map, [](double v) { return integer_space_key(v); });
    }
    return match_values<std::int64_t>(column, rows, map,
                                      [](std::int64_t v) { return std::optional(v); });
  }
  if (floating) {
    return match_values<double>(column, rows, map, [](double v) { return float_space_key(v); });
  }
  return match_values<std::int64_t>(column, rows, map,
                                    [](std::int64_t v) { return float_space_key(v); });
}

}  // namespace

Result<Block> probe_block_numeric(const Block& left, const Block& right, std::size_t left_key,
                                  const NumericKeyMap& map, KeySpace space, const Block& empty) {
  auto matches = match_numeric(left.columns.at(left_key), left.row_count, map, space);
  if (!matches) return fail(std::move(matches.error()));
  return assemble(left, right, *matches, empty);
}

Result<Block> probe_block_utf8(const Block& left, const Block& right, std::size_t left_key,
                               const TextKeyMap& map, const Block& empty, std::uint64_t first_row) {
  const ColumnData& key = left.columns.at(left_key);
  auto matches = match_rows(left.row_count, map, [&](std::uint64_t r) {
    return text_key(key, r, "Left", first_row + r);
  });
  if (!matches) return fail(std::move(matches.error()));
  return assemble(left, right, *matches, empty);
}

namespace {

// A numeric left key has no text to compare with a text right key, so that pair is refused
// along with every pair of different non-numeric types.
Status check_key_types(ColumnType l, ColumnType r) {
  const bool accepted =
      (is_numeric(l) || is_numeric(r) || l == r) && !(is_numeric(l) && is_variable(r));
  if (!accepted)
    return fail(fmt::format("Join key mismatch: {} vs {}", type_name(l), type_name(r)));
  return {};
}

// The output schema: the names and types of the empty join block.
SchemaRef layout_schema(const Block& empty) {
  std::vector<std::pair<std::string, ColumnType>> pairs;
  for (std::size_t i = 0; i < empty.names.size(); ++i) {
    pairs.emplace_back(empty.names[i], empty.columns[i].dtype);
  }
  return make_schema(Schema::from_pairs(std::move(pairs)));
}

// Joins every left block against the indexed right block; probe(block, first_row) gives the
// output block of one left block.
template <class Probe>
Status probe_all(const Frame& left, std::size_t left_key, bool numeric, Frame& out,
                 const Probe& probe) {
  std::uint64_t first_row = 0;
  for (const Block& block : left.blocks) {
    if (left_key >= block.columns.size()) {
      return fail("Schema inconsistency: left block lacks the key column");
    }
    const ColumnType type = block.columns[left_key].dtype;
    if (numeric && !is_numeric(type)) {
      return fail("Schema inconsistency: Non-numeric block in numeric join");
    }
    if (!numeric && !is_variable(type)) {
      return fail("Schema inconsistency: Non-text block in text join");
    }
    if (auto sound = check_block(block, "left"); !sound) return sound;
    auto joined = probe(block, first_row);
    if (!joined) return fail(std::move(joined.error()));
    first_row += block.row_count;
    if (joined->row_count == 0) continue;
    if (auto appended = out.append_block(std::move(*joined)); !appended) return appended;
  }
  return {};
}

}  // namespace

Result<Frame> hash_join_managers(const Frame& left, const Frame& right, std::string_view left_key,
                                 std::string_view right_key) {
  const Schema& left_schema = *left.schema;
  const Schema& right_schema = *right.schema;
  if (left_schema.column_count() == 0 || right_schema.column_count() == 0) {
    return Frame{};
  }
  auto left_index = find_key(left_schema, left_key, "Left");
  if (!left_index) return fail(std::move(left_index.error()));
  auto right_index = find_key(right_schema, right_key, "Right");
  if (!right_index) return fail(std::move(right_index.error()));

  const Block empty = build_empty_join_block(left_schema, right_schema);
  Frame out;
  out.schema = layout_schema(empty);
  // Nothing to build from: no right row can match.
  if (right.blocks.empty()) return out;

  auto merged = merge_right(right);
  if (!merged) return fail(std::move(merged.error()));
  if (*right_index >= merged->columns.size()) {
    return fail("Schema inconsistency: right block lacks the key column");
  }
  if (auto sound = check_block(*merged, "right"); !sound) return fail(std::move(sound.error()));
  const ColumnData& right_column = merged->columns[*right_index];
  const ColumnType l = left_schema.column_types[*left_index];
  const ColumnType r = right_column.dtype;
  if (auto compatible = check_key_types(l, r); !compatible) return fail(compatible.error());

  Status probed;
  if (is_numeric(r)) {
    // Keys are compared as numbers of the right column's type: each left value is restated in
    // that type when it has an equal there, and matches nothing otherwise.
    const KeySpace space = r == ColumnType::Float64 ? KeySpace::Float : KeySpace::Integer;
    auto index = build_index<std::int64_t>(merged->row_count, [&](std::uint64_t i) {
      return Result<std::optional<std::int64_t>>(numeric_key(right_column, i, space));
    });
    if (!index) return fail(std::move(index.error()));
    probed = probe_all(left, *left_index, true, out, [&](const Block& block, std::uint64_t) {
      return probe_block_numeric(block, *merged, *left_index, *index, space, empty);
    });
  } else if (is_variable(r)) {
    auto index = build_index<std::string_view>(
        merged->row_count, [&](std::uint64_t i) { return text_key(right_column, i, "Right", i); });
    if (!index) return fail(std::move(index.error()));
    probed =
        probe_all(left, *left_index, false, out, [&](const Block& block, std::uint64_t first_row) {
          return probe_block_utf8(block, *merged, *left_index, *index, empty, first_row);
        });
  } else {
    return fail(fmt::format("Join key type {} not supported", type_name(r)));
  }
  if (!probed) return fail(std::move(probed.error()));
  return out;
}

}  // namespace tolmek
