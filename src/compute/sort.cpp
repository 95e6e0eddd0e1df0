#include "compute/sort.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "common/json_strict.hpp"
#include "compute/gather.hpp"
#include "compute/parallel.hpp"

namespace tolmek {

namespace {

Result<bool> flag(const nlohmann::json& value, std::string_view key) {
  if (!value.is_boolean()) {
    return fail(fmt::format("invalid type for `{}`: {}, expected a boolean", key,
                            describe_json_kind(value)));
  }
  return value.get<bool>();
}

Result<SortKey> parse_key(const nlohmann::json& item) {
  if (item.is_string()) return SortKey{item.get<std::string>()};
  if (!item.is_object()) {
    return fail(fmt::format("invalid sort key: {}, expected a column name or an object",
                            describe_json_kind(item)));
  }
  SortKey key;
  bool has_column = false;
  for (const auto& [name, value] : item.items()) {
    if (name == "column") {
      if (!value.is_string()) {
        return fail(fmt::format("invalid type for `column`: {}, expected a string",
                                describe_json_kind(value)));
      }
      key.column = value.get<std::string>();
      has_column = true;
    } else if (name == "descending" || name == "nulls_first") {
      auto set = flag(value, name);
      if (!set) return fail(std::move(set.error()));
      (name == "descending" ? key.descending : key.nulls_first) = *set;
    } else {
      return fail(fmt::format("unknown field `{}`", name));
    }
  }
  if (!has_column) return fail("missing field `column`");
  return key;
}

Result<std::vector<SortKey>> parse_keys(const nlohmann::json& value) {
  if (!value.is_array()) {
    return fail(
        fmt::format("invalid sort keys: {}, expected a sequence", describe_json_kind(value)));
  }
  if (value.empty()) return fail("no sort keys");
  std::vector<SortKey> keys;
  for (const nlohmann::json& item : value) {
    auto key = parse_key(item);
    if (!key) return fail(std::move(key.error()));
    keys.push_back(std::move(*key));
  }
  return keys;
}

}  // namespace

Result<SortOrder> parse_sort_order(std::string_view json) {
  auto parsed = parse_json_strict(json);
  if (!parsed) return fail("invalid sort order: " + parsed.error());
  SortOrder order;
  if (!parsed->is_object()) {
    auto keys = parse_keys(*parsed);
    if (!keys) return fail(std::move(keys.error()));
    order.keys = std::move(*keys);
    return order;
  }
  bool has_by = false;
  for (const auto& [name, value] : parsed->items()) {
    if (name == "by") {
      auto keys = parse_keys(value);
      if (!keys) return fail(std::move(keys.error()));
      order.keys = std::move(*keys);
      has_by = true;
    } else if (name == "limit") {
      if (!value.is_number_unsigned()) {
        return fail(fmt::format(
            "invalid `limit`: {}, expected a non-negative integer",
            value.is_number_integer() ? "a negative integer" : describe_json_kind(value)));
      }
      order.limit = value.get<std::uint64_t>();
    } else {
      return fail(fmt::format("unknown field `{}`", name));
    }
  }
  if (!has_by) return fail("missing field `by`");
  return order;
}

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

// A sort key column prepared for comparison over frame row numbers. Fixed-width values become
// unsigned 64-bit numbers whose ascending order is the wanted order (direction and NaN placement
// already applied); texts are compared as bytes and reversed for a descending key.
struct PreparedKey {
  bool text = false;
  bool descending = false;
  bool nulls_first = false;
  MiVector<std::uint8_t> valid;  // empty when the column has no nulls
  MiVector<std::uint64_t> norm;
  std::vector<std::string_view> texts;

  bool is_null(std::uint64_t row) const { return !valid.empty() && valid[row] == 0; }
};

std::uint64_t normalized(double value, bool descending) {
  if (std::isnan(value)) return std::numeric_limits<std::uint64_t>::max();
  if (value == 0) value = 0.0;  // -0.0 equals 0.0
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t up = (bits & kSignBit) ? ~bits : bits | kSignBit;
  // Descending reverses the numbers only: the largest number is the one just below NaN's key.
  return descending ? std::numeric_limits<std::uint64_t>::max() - 1 - up : up;
}

std::uint64_t normalized(const ColumnData& column, std::uint64_t row, bool descending) {
  std::uint64_t up = 0;
  switch (column.dtype) {
    case ColumnType::Float64: return normalized(column.values<double>()[row], descending);
    case ColumnType::Boolean: up = column.data[row] != 0 ? 1 : 0; break;
    default: up = static_cast<std::uint64_t>(column.values<std::int64_t>()[row]) ^ kSignBit;
  }
  return descending ? ~up : up;
}

PreparedKey prepare_key(const Frame& frame, std::span<const std::uint64_t> starts, std::size_t c,
                        const SortKey& key) {
  PreparedKey out;
  out.text = is_variable(frame.schema->column_types[c]);
  out.descending = key.descending;
  out.nulls_first = key.nulls_first;
  const bool any_mask = std::ranges::any_of(
      frame.blocks, [&](const Block& block) { return block.columns[c].nulls.has_value(); });
  if (any_mask) out.valid.resize(frame.row_count);
  if (out.text) {
    out.texts.resize(frame.row_count);
  } else {
    out.norm.resize(frame.row_count);
  }
  parallel_each(frame.blocks.size(), [&](std::size_t b) {
    const ColumnData& column = frame.blocks[b].columns[c];
    const std::uint64_t first = starts[b];
    parallel_ranges(frame.blocks[b].row_count, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t r = begin; r < end; ++r) {
        if (any_mask) out.valid[first + r] = column.is_valid(r) ? 1 : 0;
        if (out.text) {
          out.texts[first + r] = column.text(r);
        } else {
          out.norm[first + r] = normalized(column, r, key.descending);
        }
      }
    });
  });
  return out;
}

// Negative, zero or positive as row a sorts before, with or after row b on this key.
int compare_on(const PreparedKey& key, std::uint64_t a, std::uint64_t b) {
  const bool a_null = key.is_null(a);
  const bool b_null = key.is_null(b);
  if (a_null || b_null) {
    if (a_null == b_null) return 0;
    return (a_null == key.nulls_first) ? -1 : 1;
  }
  if (key.text) {
    const int c = key.texts[a].compare(key.texts[b]);
    const int sign = (c > 0) - (c < 0);
    return key.descending ? -sign : sign;
  }
  return key.norm[a] < key.norm[b] ? -1 : (key.norm[a] > key.norm[b] ? 1 : 0);
}

// Sorts items by `less` (a total order) and keeps the first `limit`. When fewer than all are
// wanted, each piece picks its own first `limit` items in parallel (partial selection), and only
// those candidates are selected from again and ordered.
template <class T, class Less>
void sort_first(MiVector<T>& items, std::uint64_t limit, const Less& less) {
  if (limit >= items.size()) {
    parallel_sort_by(items.begin(), items.end(), less);
    return;
  }
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;
  const std::uint64_t pieces = (items.size() + kPiece - 1) / kPiece;
  std::vector<std::uint64_t> kept(pieces);
  parallel_each(pieces, [&](std::size_t p) {
    auto begin = items.begin() + static_cast<std::ptrdiff_t>(p * kPiece);
    const std::uint64_t size = std::min<std::uint64_t>(kPiece, items.size() - p * kPiece);
    kept[p] = std::min(limit, size);
    if (kept[p] < size) {
      std::nth_element(begin, begin + static_cast<std::ptrdiff_t>(kept[p]),
                       begin + static_cast<std::ptrdiff_t>(size), less);
    }
  });
  std::uint64_t count = kept[0];
  for (std::uint64_t p = 1; p < pieces; ++p) {
    if (count != p * kPiece) {  // a piece already in place stays
      std::move(items.begin() + static_cast<std::ptrdiff_t>(p * kPiece),
                items.begin() + static_cast<std::ptrdiff_t>(p * kPiece + kept[p]),
                items.begin() + static_cast<std::ptrdiff_t>(count));
    }
    count += kept[p];
  }
  items.resize(count);
  auto middle = items.begin() + static_cast<std::ptrdiff_t>(limit);
  std::nth_element(items.begin(), middle, items.end(), less);
  items.resize(limit);
  parallel_sort_by(items.begin(), items.end(), less);
}

struct Pair {
  std::uint64_t key;
  std::uint64_t row;
};

// Least-significant-digit radix sort of the pairs by key, a byte a pass; stable, so pairs that
// start in row order end in (key, row) order. Each pass counts the bytes of fixed pieces in
// parallel and scatters every piece to its own precomputed slots, in piece order; a pass whose
// byte is the same for every key is skipped.
void radix_sort_pairs(MiVector<Pair>& items) {
  const std::uint64_t n = items.size();
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 16;
  const std::uint64_t pieces = (n + kPiece - 1) / kPiece;
  MiVector<Pair> spare(n);
  std::vector<std::array<std::uint64_t, 256>> counts(pieces);
  for (int shift = 0; shift < 64; shift += 8) {
    parallel_each(pieces, [&](std::size_t p) {
      counts[p].fill(0);
      const std::uint64_t end = std::min(n, (p + 1) * kPiece);
      for (std::uint64_t i = p * kPiece; i < end; ++i) ++counts[p][(items[i].key >> shift) & 255];
    });
    std::array<std::uint64_t, 256> totals{};
    for (const auto& piece : counts) {
      for (int b = 0; b < 256; ++b) totals[b] += piece[b];
    }
    if (std::ranges::any_of(totals, [&](std::uint64_t t) { return t == n; })) continue;
    // counts[p][b] becomes the first slot of piece p's pairs with byte b.
    std::uint64_t next = 0;
    for (int b = 0; b < 256; ++b) {
      for (auto& piece : counts) next += std::exchange(piece[b], next);
    }
    parallel_each(pieces, [&](std::size_t p) {
      const std::uint64_t end = std::min(n, (p + 1) * kPiece);
      for (std::uint64_t i = p * kPiece; i < end; ++i) {
        spare[counts[p][(items[i].key >> shift) & 255]++] = items[i];
      }
    });
    std::swap(items, spare);
  }
}

// One fixed-width key: (key, row) pairs sorted as pairs, which is the stable order; null rows
// keep their frame order before or after them.
std::vector<std::uint64_t> single_fixed_key(const PreparedKey& key, std::uint64_t rows,
                                            std::uint64_t limit) {
  MiVector<Pair> pairs;
  std::vector<std::uint64_t> nulls;
  if (key.valid.empty()) {
    pairs.resize(rows);
    parallel_ranges(rows, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t r = begin; r < end; ++r) pairs[r] = {key.norm[r], r};
    });
  } else {
    for (std::uint64_t r = 0; r < rows; ++r) {
      if (key.is_null(r)) {
        nulls.push_back(r);
      } else {
        pairs.push_back({key.norm[r], r});
      }
    }
  }
  std::vector<std::uint64_t> out;
  out.reserve(std::min(limit, rows));
  auto take_nulls = [&] {
    for (std::uint64_t r : nulls) {
      if (out.size() == limit) return;
      out.push_back(r);
    }
  };
  if (key.nulls_first) take_nulls();
  const std::uint64_t wanted = limit - out.size();
  if (wanted >= pairs.size()) {
    radix_sort_pairs(pairs);
  } else {
    sort_first(pairs, wanted, [](const Pair& a, const Pair& b) {
      return a.key < b.key || (a.key == b.key && a.row < b.row);
    });
  }
  for (std::uint64_t k = 0; k < std::min<std::uint64_t>(wanted, pairs.size()); ++k) {
    out.push_back(pairs[k].row);
  }
  if (!key.nulls_first) take_nulls();
  return out;
}

}  // namespace

Result<std::vector<std::uint64_t>> sort_permutation(const Frame& frame, const SortOrder& order) {
  auto starts = block_starts(frame);
  if (!starts) return fail(std::move(starts.error()));
  const Schema& schema = *frame.schema;
  for (const Block& block : frame.blocks) {
    if (block.columns.size() < schema.column_count()) {
      return fail("Block holds fewer columns than the schema");
    }
  }
  std::vector<PreparedKey> keys;
  for (const SortKey& key : order.keys) {
    const std::ptrdiff_t c = schema.index_of(key.column);
    if (c < 0) return fail(fmt::format("Column '{}' not found", key.column));
    keys.push_back(prepare_key(frame, *starts, static_cast<std::size_t>(c), key));
  }
  const std::uint64_t rows = frame.row_count;
  const std::uint64_t limit = std::min(order.limit.value_or(rows), rows);
  if (keys.size() == 1 && !keys.front().text) return single_fixed_key(keys.front(), rows, limit);

  MiVector<std::uint64_t> perm(rows);
  for (std::uint64_t r = 0; r < rows; ++r) perm[r] = r;
  sort_first(perm, limit, [&](std::uint64_t a, std::uint64_t b) {
    for (const PreparedKey& key : keys) {
      if (const int c = compare_on(key, a, b); c != 0) return c < 0;
    }
    return a < b;
  });
  return std::vector<std::uint64_t>(perm.begin(), perm.end());
}

Result<Frame> sort_frame(const Frame& frame, const SortOrder& order) {
  auto perm = sort_permutation(frame, order);
  if (!perm) return fail(std::move(perm.error()));
  auto starts = block_starts(frame);
  if (!starts) return fail(std::move(starts.error()));
  std::uint64_t block_rows = 1;
  for (const Block& block : frame.blocks) block_rows = std::max(block_rows, block.row_count);
  const std::uint64_t count = (perm->size() + block_rows - 1) / block_rows;
  std::vector<Result<Block>> pieces(count, fail(""));
  parallel_each(count, [&](std::size_t p) {
    const std::uint64_t first = p * block_rows;
    const std::uint64_t size = std::min(block_rows, perm->size() - first);
    pieces[p] = gather_frame_rows(frame, *starts, std::span(*perm).subspan(first, size));
  });
  Frame out;
  out.schema = frame.schema;
  for (Result<Block>& piece : pieces) {
    if (!piece) return fail(std::move(piece.error()));
    out.row_count += piece->row_count;
    out.blocks.push_back(std::move(*piece));
  }
  return out;
}

}  // namespace tolmek
