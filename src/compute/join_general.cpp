#include "compute/join_general.hpp"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "common/json_strict.hpp"
#include "compute/gather.hpp"
#include "compute/parallel.hpp"

namespace tolmek {

namespace {

Result<std::vector<std::string>> key_list(const nlohmann::json& value, std::string_view field) {
  if (!value.is_array()) {
    return fail(fmt::format("invalid type for `{}`: {}, expected a sequence of column names", field,
                            describe_json_kind(value)));
  }
  auto names = json_string_array(value);
  if (!names) return fail(fmt::format("invalid `{}`: {}", field, names.error()));
  if (names->empty()) return fail(fmt::format("`{}` names no column", field));
  return names;
}

Result<JoinHow> parse_how(const nlohmann::json& value) {
  if (value.is_string()) {
    const std::string how = value.get<std::string>();
    if (how == "inner") return JoinHow::Inner;
    if (how == "left") return JoinHow::Left;
    if (how == "full") return JoinHow::Full;
    if (how == "semi") return JoinHow::Semi;
    if (how == "anti") return JoinHow::Anti;
  }
  return fail(fmt::format("invalid `how`: {}, expected one of inner, left, full, semi, anti",
                          describe_json_kind(value)));
}

}  // namespace

Result<JoinOptions> parse_join_options(std::string_view json) {
  auto parsed = parse_json_strict(json);
  if (!parsed) return fail("invalid join options: " + parsed.error());
  if (!parsed->is_object()) {
    return fail(
        fmt::format("invalid join options: {}, expected a map", describe_json_kind(*parsed)));
  }
  JoinOptions options;
  bool has_left = false;
  bool has_right = false;
  for (const auto& [name, value] : parsed->items()) {
    if (name == "left_on" || name == "right_on") {
      auto names = key_list(value, name);
      if (!names) return fail(std::move(names.error()));
      (name == "left_on" ? options.left_on : options.right_on) = std::move(*names);
      (name == "left_on" ? has_left : has_right) = true;
    } else if (name == "how") {
      auto how = parse_how(value);
      if (!how) return fail(std::move(how.error()));
      options.how = *how;
    } else if (name == "suffix") {
      if (!value.is_string()) {
        return fail(fmt::format("invalid type for `suffix`: {}, expected a string",
                                describe_json_kind(value)));
      }
      options.suffix = value.get<std::string>();
    } else {
      return fail(fmt::format("unknown field `{}`", name));
    }
  }
  if (!has_left) return fail("missing field `left_on`");
  if (!has_right) return fail("missing field `right_on`");
  if (options.left_on.size() != options.right_on.size()) {
    return fail(fmt::format("`left_on` names {} columns but `right_on` names {}",
                            options.left_on.size(), options.right_on.size()));
  }
  return options;
}

namespace {

// ---- Checking the frames ----------------------------------------------------------------------

// Every block has the schema's columns, each holding its rows (the kernels below read by row
// number without further checks).
Status check_side(const Frame& frame, std::string_view side) {
  const Schema& schema = *frame.schema;
  if (schema.column_types.size() != schema.column_count()) {
    return fail(fmt::format("Schema inconsistency: the {} schema has {} names for {} types", side,
                            schema.column_count(), schema.column_types.size()));
  }
  for (std::size_t b = 0; b < frame.blocks.size(); ++b) {
    const Block& block = frame.blocks[b];
    bool sound = block.columns.size() == schema.column_count();
    for (std::size_t c = 0; sound && c < block.columns.size(); ++c) {
      const ColumnData& column = block.columns[c];
      const std::uint64_t rows = block.row_count;
      sound = column.dtype == schema.column_types[c] && column.len == rows &&
              (!column.nulls || column.nulls->size() >= rows);
      if (!sound) break;
      if (is_variable(column.dtype)) {
        sound = column.offsets && column.offsets->size() == rows + 1 &&
                column.offsets->back() <= column.data.size();
      } else {
        sound = column.data.size() >= rows * (column.dtype == ColumnType::Boolean ? 1 : 8);
      }
    }
    if (!sound) {
      return fail(
          fmt::format("Schema inconsistency: {} block {} does not match its schema", side, b));
    }
  }
  return {};
}

bool is_key_type(ColumnType type) {
  return type == ColumnType::Int64 || type == ColumnType::Utf8 || type == ColumnType::Date ||
         type == ColumnType::Timestamp || type == ColumnType::Boolean;
}

struct KeyColumns {
  std::vector<std::size_t> left;
  std::vector<std::size_t> right;
  std::vector<ColumnType> types;
};

Result<KeyColumns> find_keys(const Schema& left, const Schema& right, const JoinOptions& options) {
  KeyColumns keys;
  for (std::size_t i = 0; i < options.left_on.size(); ++i) {
    const std::string& l = options.left_on[i];
    const std::string& r = options.right_on[i];
    const std::ptrdiff_t lc = left.index_of(l);
    if (lc < 0) return fail(fmt::format("Column '{}' not found in the left frame", l));
    const std::ptrdiff_t rc = right.index_of(r);
    if (rc < 0) return fail(fmt::format("Column '{}' not found in the right frame", r));
    const ColumnType lt = left.column_types[static_cast<std::size_t>(lc)];
    const ColumnType rt = right.column_types[static_cast<std::size_t>(rc)];
    for (const auto& [name, type, side] : {std::tuple{l, lt, "left"}, std::tuple{r, rt, "right"}}) {
      if (!is_key_type(type)) {
        return fail(fmt::format(
            "Join key '{}' of the {} frame is {}; keys must be Int64, Utf8, Date, Timestamp or "
            "Boolean",
            name, side, type_name(type)));
      }
    }
    if (lt != rt) {
      return fail(fmt::format("Join keys '{}' ({}) and '{}' ({}) differ in type", l, type_name(lt),
                              r, type_name(rt)));
    }
    keys.left.push_back(static_cast<std::size_t>(lc));
    keys.right.push_back(static_cast<std::size_t>(rc));
    keys.types.push_back(lt);
  }
  return keys;
}

// ---- Keys of one block ------------------------------------------------------------------------

// The key columns of one block and, for keys of several columns on the build side, every row's
// key packed into bytes.
struct BlockKeys {
  std::vector<const ColumnData*> columns;  // in key order
  std::vector<const std::uint8_t*> masks;  // the validity masks among them
  bool boolean = false;                    // a single Boolean key
  bool packed_stored = false;
  MiVector<char> packed;
  MiVector<std::uint64_t> packed_offsets;  // rows + 1

  bool is_null(std::uint64_t row) const {
    for (const std::uint8_t* mask : masks) {
      if (mask[row] == 0) return true;
    }
    return false;
  }
};

BlockKeys block_keys(const Block& block, std::span<const std::size_t> key_columns) {
  BlockKeys keys;
  for (std::size_t c : key_columns) {
    const ColumnData& column = block.columns[c];
    keys.columns.push_back(&column);
    if (column.nulls) keys.masks.push_back(column.nulls->data());
  }
  keys.boolean = key_columns.size() == 1 && keys.columns[0]->dtype == ColumnType::Boolean;
  return keys;
}

// Several key columns as one byte string: a Boolean as one byte (0 or 1), an 8-byte value as
// its bytes, a text as its 4-byte length and its bytes. Keys pair columns of equal types, so two
// rows have equal packed keys exactly when their key values are equal.
template <class Out>
void pack_key(const BlockKeys& keys, std::uint64_t row, Out& out) {
  for (const ColumnData* column : keys.columns) {
    if (column->dtype == ColumnType::Boolean) {
      out.push_back(column->data[row] != 0 ? 1 : 0);
    } else if (is_variable(column->dtype)) {
      const std::string_view text = column->text(row);
      const auto size = static_cast<std::uint32_t>(text.size());
      const char* bytes = reinterpret_cast<const char*>(&size);
      out.insert(out.end(), bytes, bytes + sizeof size);
      out.insert(out.end(), text.begin(), text.end());
    } else {
      const char* bytes = reinterpret_cast<const char*>(column->data.data() + row * 8);
      out.insert(out.end(), bytes, bytes + 8);
    }
  }
}

void store_packed_keys(BlockKeys& keys, std::uint64_t rows) {
  keys.packed_offsets.resize(rows + 1);
  keys.packed_offsets[0] = 0;
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (!keys.is_null(r)) pack_key(keys, r, keys.packed);
    keys.packed_offsets[r + 1] = keys.packed.size();
  }
  keys.packed_stored = true;
}

// How a key is read from its columns: one fixed-width column as a 64-bit integer, one text
// column as its bytes in place, several columns packed.
struct FixedKey {
  using Key = std::int64_t;
  static Key read(const BlockKeys& keys, std::uint64_t row, std::string&) {
    const ColumnData& column = *keys.columns[0];
    if (keys.boolean) return column.data[row] != 0 ? 1 : 0;
    return column.values<std::int64_t>()[row];
  }
};

struct TextKey {
  using Key = std::string_view;
  static Key read(const BlockKeys& keys, std::uint64_t row, std::string&) {
    return keys.columns[0]->text(row);
  }
};

struct PackedKey {
  using Key = std::string_view;
  static Key read(const BlockKeys& keys, std::uint64_t row, std::string& scratch) {
    if (keys.packed_stored) {
      const std::uint64_t begin = keys.packed_offsets[row];
      return {keys.packed.data() + begin, keys.packed_offsets[row + 1] - begin};
    }
    scratch.clear();
    pack_key(keys, row, scratch);
    return scratch;
  }
};

// ---- The index of the right frame -------------------------------------------------------------

// The hash of a key, computed once a lookup: its top bits choose the partition, and the map of
// the partition is searched with it (absl mixes every bit of it).
template <class Key>
inline std::size_t key_hash(const Key& key) {
  return absl::Hash<Key>{}(key);
}

// A map value with this bit set is the reference of the key's only row; otherwise it numbers the
// key's group of several rows. (References stay below it: right frames have fewer than 2^23
// blocks.)
constexpr std::uint64_t kLoneRow = std::uint64_t{1} << 63;

// Right row references grouped by key, the keys split into partitions by the top bits of their
// hash so that the partitions are built in parallel. A key of one row, the common case, is
// answered by its map entry alone.
template <class Key>
struct JoinIndex {
  struct Part {
    absl::flat_hash_map<Key, std::uint64_t> map;
    std::vector<std::uint64_t> group_start;  // group g holds rows[start[g] .. start[g+1])
    std::vector<std::uint64_t> rows;
  };
  std::vector<Part> parts;
  int shift = 64;  // a key's partition: key_hash(key) >> shift (one partition: 64)

  std::size_t part_number(std::size_t hash) const {
    return shift == 64 ? 0 : static_cast<std::size_t>(hash >> shift);
  }
  bool contains(const Key& key) const {
    const std::size_t hash = key_hash(key);
    const Part& part = parts[part_number(hash)];
    return part.map.find(key, hash) != part.map.end();
  }
  // The ascending references of the rows holding the key; `lone` holds the reference of a key
  // of one row, which the span then shows.
  std::span<const std::uint64_t> find(const Key& key, std::uint64_t& lone) const {
    const std::size_t hash = key_hash(key);
    const Part& part = parts[part_number(hash)];
    auto it = part.map.find(key, hash);
    if (it == part.map.end()) return {};
    if (it->second & kLoneRow) {
      lone = it->second & ~kLoneRow;
      return {&lone, 1};
    }
    const std::uint64_t g = it->second;
    return {part.rows.data() + part.group_start[g], part.rows.data() + part.group_start[g + 1]};
  }
};

template <class Key>
struct Entry {
  Key key;
  std::uint64_t ref;
};

// One partition's index from its entries, which are in reference order: a key seen once keeps
// its reference in its map entry; the rows of a key seen again are listed as a group.
template <class Key>
typename JoinIndex<Key>::Part index_entries(std::span<const Entry<Key>> entries) {
  constexpr std::uint32_t kFirst = std::numeric_limits<std::uint32_t>::max();
  typename JoinIndex<Key>::Part part;
  part.map.reserve(entries.size());
  std::vector<std::uint32_t> group_of(entries.size(), kFirst);  // for repeats: their group
  std::vector<std::uint64_t> firsts;                            // per group: its first row
  std::vector<std::uint64_t> counts;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto [it, fresh] = part.map.try_emplace(entries[i].key, entries[i].ref | kLoneRow);
    if (fresh) continue;
    if (it->second & kLoneRow) {
      firsts.push_back(it->second & ~kLoneRow);
      counts.push_back(1);
      it->second = counts.size() - 1;
    }
    ++counts[it->second];
    group_of[i] = static_cast<std::uint32_t>(it->second);
  }
  part.group_start.assign(counts.size() + 1, 0);
  for (std::size_t g = 0; g < counts.size(); ++g) {
    part.group_start[g + 1] = part.group_start[g] + counts[g];
  }
  part.rows.resize(part.group_start.back());
  std::vector<std::uint64_t> next(part.group_start.begin(), part.group_start.end() - 1);
  for (std::size_t g = 0; g < firsts.size(); ++g) part.rows[next[g]++] = firsts[g];
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (group_of[i] != kFirst) part.rows[next[group_of[i]]++] = entries[i].ref;
  }
  return part;
}

// A range of rows of one block: the unit of parallel work over a frame's rows.
struct Piece {
  std::size_t block;
  std::uint64_t begin;
  std::uint64_t end;
};

constexpr std::uint64_t kPieceRows = std::uint64_t{1} << 16;

std::vector<Piece> pieces_of(const Frame& frame) {
  std::vector<Piece> pieces;
  for (std::size_t b = 0; b < frame.blocks.size(); ++b) {
    const std::uint64_t rows = frame.blocks[b].row_count;
    for (std::uint64_t begin = 0; begin < rows; begin += kPieceRows) {
      pieces.push_back({b, begin, std::min(rows, begin + kPieceRows)});
    }
  }
  return pieces;
}

// Partitions for n right rows: one below 64 Ki rows, else about one per 32 Ki rows (a power of
// two, at most 256).
int partition_shift(std::uint64_t n) {
  if (n < (std::uint64_t{1} << 16)) return 64;
  const std::uint64_t parts = std::bit_ceil(std::min<std::uint64_t>(256, n >> 15));
  return 64 - std::countr_zero(parts);
}

// Every right row's key, entries counted and placed by partition piece by piece (so each
// partition holds its entries in reference order), then each partition indexed on its own.
template <class Kind>
JoinIndex<typename Kind::Key> build_index(const Frame& right, const std::vector<BlockKeys>& keys) {
  using Key = typename Kind::Key;
  JoinIndex<Key> index;
  index.shift = partition_shift(right.row_count);
  const std::size_t parts = index.shift == 64 ? 1 : std::size_t{1} << (64 - index.shift);
  auto part_of = [&](const Key& key) { return index.part_number(key_hash(key)); };
  const std::vector<Piece> pieces = pieces_of(right);
  std::vector<std::uint64_t> slots(pieces.size() * parts, 0);  // piece p, partition q at p*parts+q
  parallel_each(pieces.size(), [&](std::size_t p) {
    const Piece& piece = pieces[p];
    const BlockKeys& block = keys[piece.block];
    std::string scratch;
    for (std::uint64_t r = piece.begin; r < piece.end; ++r) {
      if (!block.is_null(r)) ++slots[p * parts + part_of(Kind::read(block, r, scratch))];
    }
  });
  std::vector<std::uint64_t> part_start(parts + 1, 0);
  std::uint64_t next = 0;
  for (std::size_t q = 0; q < parts; ++q) {
    part_start[q] = next;
    for (std::size_t p = 0; p < pieces.size(); ++p)
      next += std::exchange(slots[p * parts + q], next);
  }
  part_start[parts] = next;
  MiVector<Entry<Key>> entries(next);
  parallel_each(pieces.size(), [&](std::size_t p) {
    const Piece& piece = pieces[p];
    const BlockKeys& block = keys[piece.block];
    std::string scratch;
    for (std::uint64_t r = piece.begin; r < piece.end; ++r) {
      if (block.is_null(r)) continue;
      const Key key = Kind::read(block, r, scratch);
      entries[slots[p * parts + part_of(key)]++] = {key, row_ref(piece.block, r)};
    }
  });
  index.parts.resize(parts);
  parallel_each(parts, [&](std::size_t q) {
    index.parts[q] = index_entries<Key>(
        std::span(entries).subspan(part_start[q], part_start[q + 1] - part_start[q]));
  });
  return index;
}

// ---- Probing ----------------------------------------------------------------------------------

// A list of row numbers or references grown without a check of its capacity per row in the
// common case: sized ahead, cut to its length at the end.
struct RowList {
  MiVector<std::uint64_t> items;
  std::uint64_t size = 0;

  void push(std::uint64_t value) {
    if (size == items.size()) items.resize(std::max<std::uint64_t>(16, 2 * items.size()));
    items[size++] = value;
  }
  void finish() { items.resize(size); }
};

// The output rows of one piece of a left block: a left row and a right row reference each.
struct Probed {
  // The output rows are the piece's rows, each once and in order: `left` is not listed.
  bool identity = true;
  bool any_missing = false;  // some right reference is kMissingRef
  RowList left;              // left rows (of the block)
  RowList right;             // right references (not for semi and anti)
  std::uint64_t rows = 0;

  // From the next output row on, the left rows are listed.
  void list_left(std::uint64_t first_row) {
    if (!identity) return;
    identity = false;
    left.items.resize(std::max<std::uint64_t>(rows, right.items.size()));
    for (std::uint64_t k = 0; k < rows; ++k) left.items[k] = first_row + k;
    left.size = rows;
  }
};

template <class Kind, JoinHow How, bool Nullable>
Probed probe_rows(const BlockKeys& keys, const Piece& piece,
                  const JoinIndex<typename Kind::Key>& index,
                  std::vector<MiVector<std::uint8_t>>& matched) {
  constexpr bool kWithRight = How != JoinHow::Semi && How != JoinHow::Anti;
  Probed out;
  if (kWithRight) out.right.items.resize(piece.end - piece.begin);
  std::string scratch;
  std::uint64_t lone = 0;
  for (std::uint64_t r = piece.begin; r < piece.end; ++r) {
    const bool null = Nullable && keys.is_null(r);
    if constexpr (!kWithRight) {
      const bool found = !null && index.contains(Kind::read(keys, r, scratch));
      if (found == (How == JoinHow::Semi)) {
        if (!out.identity) out.left.push(r);
        ++out.rows;
      } else {
        out.list_left(piece.begin);
      }
    } else {
      std::span<const std::uint64_t> partners;
      if (!null) partners = index.find(Kind::read(keys, r, scratch), lone);
      if (How != JoinHow::Inner && partners.empty()) {
        if (!out.identity) out.left.push(r);
        out.right.push(kMissingRef);
        out.any_missing = true;
        ++out.rows;
        continue;
      }
      if (partners.size() != 1) out.list_left(piece.begin);
      if constexpr (How == JoinHow::Full) {
        for (std::uint64_t w : partners) {
          std::atomic_ref<std::uint8_t> flag(matched[w >> kRefPieceShift][w & kRefRowMask]);
          if (flag.load(std::memory_order_relaxed) == 0) flag.store(1, std::memory_order_relaxed);
        }
      }
      for (std::uint64_t w : partners) {
        if (!out.identity) out.left.push(r);
        out.right.push(w);
      }
      out.rows += partners.size();
    }
  }
  out.left.finish();
  out.right.finish();
  return out;
}

template <class Kind, JoinHow How>
Probed probe_piece_as(const BlockKeys& keys, const Piece& piece,
                      const JoinIndex<typename Kind::Key>& index,
                      std::vector<MiVector<std::uint8_t>>& matched) {
  if (keys.masks.empty()) return probe_rows<Kind, How, false>(keys, piece, index, matched);
  return probe_rows<Kind, How, true>(keys, piece, index, matched);
}

template <class Kind>
Probed probe_piece(const BlockKeys& keys, const Piece& piece,
                   const JoinIndex<typename Kind::Key>& index, JoinHow how,
                   std::vector<MiVector<std::uint8_t>>& matched) {
  switch (how) {
    case JoinHow::Inner: return probe_piece_as<Kind, JoinHow::Inner>(keys, piece, index, matched);
    case JoinHow::Left: return probe_piece_as<Kind, JoinHow::Left>(keys, piece, index, matched);
    case JoinHow::Full: return probe_piece_as<Kind, JoinHow::Full>(keys, piece, index, matched);
    case JoinHow::Semi: return probe_piece_as<Kind, JoinHow::Semi>(keys, piece, index, matched);
    case JoinHow::Anti: break;
  }
  return probe_piece_as<Kind, JoinHow::Anti>(keys, piece, index, matched);
}

// ---- Output -----------------------------------------------------------------------------------

// One output block: the pieces of one left block, or the unmatched rows of one right block.
struct OutBlock {
  bool from_left = true;
  std::size_t block = 0;        // left block, or right block
  std::size_t first_piece = 0;  // its pieces: [first_piece, end_piece) of the probe
  std::size_t end_piece = 0;
  MiVector<std::uint64_t> right_refs;  // the unmatched right rows, for a right block
  std::uint64_t rows = 0;
  bool identity = true;  // the left block's rows, each once, in order
  bool any_missing = false;
};

// A copy of the vector by one memcpy (copying a vector with a custom allocator constructs its
// elements one by one).
template <class T>
MiVector<T> copy_of(const MiVector<T>& values, std::size_t count) {
  MiVector<T> out(count);
  if (count != 0) std::memcpy(out.data(), values.data(), count * sizeof(T));
  return out;
}

// The column's first `rows` rows (all of them, in an output that is its block as it is).
ColumnData copy_column(const ColumnData& column, std::uint64_t rows) {
  ColumnData out = ColumnData::empty(column.dtype);
  out.len = rows;
  if (column.nulls) out.nulls = copy_of(*column.nulls, rows);
  if (is_variable(column.dtype)) {
    out.offsets = copy_of(*column.offsets, rows + 1);
    out.data = copy_of(column.data, (*column.offsets)[rows]);
  } else {
    out.data = copy_of(column.data, rows * (column.dtype == ColumnType::Boolean ? 1 : 8));
  }
  return out;
}

ColumnData null_column(ColumnType type, std::uint64_t rows) {
  ColumnData out = ColumnData::empty(type);
  out.len = rows;
  out.nulls.emplace(rows, std::uint8_t{0});
  if (is_variable(type)) {
    out.offsets.emplace(rows + 1, 0u);
  } else {
    out.data.assign(rows * (type == ColumnType::Boolean ? 1 : 8), 0);
  }
  return out;
}

struct Plan {
  JoinHow how;
  std::vector<std::size_t> right_kept;   // right columns in the output, in order
  std::vector<std::ptrdiff_t> coalesce;  // per left column: the key pair it belongs to, or -1
  Schema schema;
};

Result<Plan> plan_output(const Schema& left, const Schema& right, const KeyColumns& keys,
                         const JoinOptions& options) {
  Plan plan;
  plan.how = options.how;
  plan.schema.column_names = left.column_names;
  plan.schema.column_types = left.column_types;
  plan.coalesce.assign(left.column_count(), -1);
  for (std::size_t i = keys.left.size(); i-- > 0;) {
    plan.coalesce[keys.left[i]] = static_cast<std::ptrdiff_t>(i);
  }
  if (options.how == JoinHow::Semi || options.how == JoinHow::Anti) return plan;
  std::unordered_set<std::string> taken(left.column_names.begin(), left.column_names.end());
  for (std::size_t c = 0; c < right.column_count(); ++c) {
    if (std::ranges::find(keys.right, c) != keys.right.end()) continue;
    std::string name = right.column_names[c];
    if (taken.contains(name)) {
      name += options.suffix;
      if (taken.contains(name)) {
        return fail(fmt::format(
            "Output column '{}' would appear twice: the right column '{}' clashes with suffix "
            "'{}' too",
            name, right.column_names[c], options.suffix));
      }
    }
    taken.insert(name);
    plan.right_kept.push_back(c);
    plan.schema.column_names.push_back(std::move(name));
    plan.schema.column_types.push_back(right.column_types[c]);
  }
  return plan;
}

// What the probe leaves for the output.
struct Probe {
  std::vector<Piece> pieces;                    // of the left frame
  std::vector<Probed> probed;                   // per piece
  std::vector<MiVector<std::uint8_t>> matched;  // full join: per right block, its matched rows
};

// The right frame indexed, then every piece of every left block probed in parallel.
template <class Kind>
Probe probe_frames(const Frame& left, const Frame& right, const KeyColumns& key_columns,
                   JoinHow how) {
  std::vector<BlockKeys> right_keys(right.blocks.size());
  parallel_each(right.blocks.size(), [&](std::size_t b) {
    right_keys[b] = block_keys(right.blocks[b], key_columns.right);
    if constexpr (std::is_same_v<Kind, PackedKey>) {
      store_packed_keys(right_keys[b], right.blocks[b].row_count);
    }
  });
  const JoinIndex<typename Kind::Key> index = build_index<Kind>(right, right_keys);

  std::vector<BlockKeys> left_keys(left.blocks.size());
  for (std::size_t b = 0; b < left.blocks.size(); ++b) {
    left_keys[b] = block_keys(left.blocks[b], key_columns.left);
  }
  Probe probe;
  probe.matched.resize(right.blocks.size());
  if (how == JoinHow::Full) {
    for (std::size_t b = 0; b < right.blocks.size(); ++b) {
      probe.matched[b].assign(right.blocks[b].row_count, 0);
    }
  }
  probe.pieces = pieces_of(left);
  probe.probed.resize(probe.pieces.size());
  parallel_each(probe.pieces.size(), [&](std::size_t p) {
    const Piece& piece = probe.pieces[p];
    probe.probed[p] = probe_piece<Kind>(left_keys[piece.block], piece, index, how, probe.matched);
  });
  return probe;
}

// The output blocks: one per left block with rows, then (full) one per right block with
// unmatched rows. Left rows are listed wherever a left block's output is not its rows as they
// are.
std::vector<OutBlock> output_blocks(const Frame& left, const Frame& right, Probe& probe,
                                    JoinHow how) {
  std::vector<OutBlock> outs;
  for (std::size_t p = 0; p < probe.pieces.size();) {
    OutBlock out;
    out.block = probe.pieces[p].block;
    out.first_piece = p;
    for (; p < probe.pieces.size() && probe.pieces[p].block == out.block; ++p) {
      out.rows += probe.probed[p].rows;
      out.identity = out.identity && probe.probed[p].identity;
      out.any_missing = out.any_missing || probe.probed[p].any_missing;
    }
    out.end_piece = p;
    out.identity = out.identity && out.rows == left.blocks[out.block].row_count;
    if (out.rows > 0) outs.push_back(std::move(out));
  }
  if (how == JoinHow::Full) {
    std::vector<OutBlock> unmatched(right.blocks.size());
    parallel_each(right.blocks.size(), [&](std::size_t b) {
      OutBlock& out = unmatched[b];
      out.from_left = false;
      out.block = b;
      for (std::uint64_t r = 0; r < right.blocks[b].row_count; ++r) {
        if (probe.matched[b][r] == 0) out.right_refs.push_back(row_ref(b, r));
      }
      out.rows = out.right_refs.size();
    });
    for (OutBlock& out : unmatched) {
      if (out.rows > 0) outs.push_back(std::move(out));
    }
  }
  parallel_each(outs.size(), [&](std::size_t o) {
    const OutBlock& out = outs[o];
    if (!out.from_left || out.identity) return;
    for (std::size_t p = out.first_piece; p < out.end_piece; ++p) {
      probe.probed[p].list_left(probe.pieces[p].begin);
      probe.probed[p].left.finish();
    }
  });
  return outs;
}

// The inputs of the output columns.
struct Sources {
  const Frame& left;
  std::vector<std::vector<const ColumnData*>> right;  // per right column, one per block
  const KeyColumns& keys;
  const Plan& plan;
  const Probe& probe;
};

// Column c of one output block.
Result<ColumnData> output_column(const Sources& in, const OutBlock& out, std::size_t c) {
  const std::size_t left_count = in.left.schema->column_count();
  const ColumnType type = in.plan.schema.column_types[c];
  if (!out.from_left) {
    // The unmatched rows of a right block: the left keys take the right keys, the other left
    // columns are null.
    const Run<std::uint64_t> refs{std::span<const std::uint64_t>(out.right_refs)};
    if (c >= left_count) {
      return gather_refs(type, in.right[in.plan.right_kept[c - left_count]], refs, false);
    }
    if (in.plan.coalesce[c] >= 0) {
      const std::size_t key = static_cast<std::size_t>(in.plan.coalesce[c]);
      return gather_refs(type, in.right[in.keys.right[key]], refs, false);
    }
    return null_column(type, out.rows);
  }
  if (c < left_count) {
    const ColumnData& source = in.left.blocks[out.block].columns[c];
    if (out.identity) return copy_column(source, out.rows);
    Run<std::uint64_t> rows;
    for (std::size_t p = out.first_piece; p < out.end_piece; ++p) {
      rows.add(in.probe.probed[p].left.items);
    }
    const ColumnData* sources[] = {&source};
    return gather_refs(type, sources, rows, false);
  }
  Run<std::uint64_t> refs;
  for (std::size_t p = out.first_piece; p < out.end_piece; ++p) {
    refs.add(in.probe.probed[p].right.items);
  }
  return gather_refs(type, in.right[in.plan.right_kept[c - left_count]], refs, out.any_missing);
}

// Every column of every output block, each its own piece of work, and the frame of the blocks.
Result<Frame> assemble(const Frame& left, const Frame& right, const KeyColumns& keys,
                       const Plan& plan, Probe& probe) {
  const std::vector<OutBlock> outs = output_blocks(left, right, probe, plan.how);
  Sources in{left, {}, keys, plan, probe};
  in.right.resize(right.schema->column_count());
  for (std::size_t c = 0; c < in.right.size(); ++c) {
    for (const Block& block : right.blocks) in.right[c].push_back(&block.columns[c]);
  }
  const std::size_t width = plan.schema.column_count();
  std::vector<Block> blocks(outs.size());
  for (Block& block : blocks) block.columns.resize(width);  // each task fills its own column
  std::vector<Status> done(outs.size() * width);
  parallel_each(outs.size() * width, [&](std::size_t task) {
    auto column = output_column(in, outs[task / width], task % width);
    if (column) {
      blocks[task / width].columns[task % width] = std::move(*column);
    } else {
      done[task] = fail(std::move(column.error()));
    }
  });
  for (Status& status : done) {
    if (!status) return fail(std::move(status.error()));
  }
  Frame result;
  result.schema = make_schema(plan.schema);
  for (std::size_t o = 0; o < outs.size(); ++o) {
    blocks[o].names = plan.schema.column_names;
    blocks[o].row_count = outs[o].rows;
    if (auto appended = result.append_block(std::move(blocks[o])); !appended) {
      return fail(std::move(appended.error()));
    }
  }
  return result;
}

}  // namespace

Result<Frame> join_frames(const Frame& left, const Frame& right, const JoinOptions& options) {
  if (options.left_on.empty() || options.left_on.size() != options.right_on.size()) {
    return fail("Join needs one or more key pairs");
  }
  if (auto sound = check_side(left, "left"); !sound) return fail(std::move(sound.error()));
  if (auto sound = check_side(right, "right"); !sound) return fail(std::move(sound.error()));
  auto keys = find_keys(*left.schema, *right.schema, options);
  if (!keys) return fail(std::move(keys.error()));
  if (right.blocks.size() >= (kLoneRow >> kRefPieceShift)) {
    return fail(fmt::format("The right frame has {} blocks, more than a join can address",
                            right.blocks.size()));
  }
  for (const Block& block : right.blocks) {
    if (block.row_count > kRefRowMask) {
      return fail(
          fmt::format("A right block of {} rows is more than a join can address", block.row_count));
    }
  }
  auto plan = plan_output(*left.schema, *right.schema, *keys, options);
  if (!plan) return fail(std::move(plan.error()));
  Probe probe;
  if (keys->types.size() > 1) {
    probe = probe_frames<PackedKey>(left, right, *keys, options.how);
  } else if (is_variable(keys->types[0])) {
    probe = probe_frames<TextKey>(left, right, *keys, options.how);
  } else {
    probe = probe_frames<FixedKey>(left, right, *keys, options.how);
  }
  return assemble(left, right, *keys, *plan, probe);
}

}  // namespace tolmek
