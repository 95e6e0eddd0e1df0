#include "compute/sort.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include "common/huge_pages.hpp"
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

// A sort key column read for the sort. Every row gets an unsigned 64-bit code whose ascending
// order is the wanted order (direction and NaN placement already applied). The codes of fixed-
// width values and of texts ranked in a dictionary decide the order alone (`exact`); the codes of
// other texts are their first 8 bytes, so equal codes are settled by comparing the texts.
struct PreparedKey {
  bool text = false;
  bool descending = false;
  bool nulls_first = false;
  bool exact = true;
  MiVector<std::uint8_t> valid;  // empty when the column has no nulls
  MiVector<std::uint64_t> code;
  std::vector<std::string_view> texts;  // texts that are not exact only
  std::uint64_t low = 0;                // the smallest and largest code of a present row
  std::uint64_t high = 0;

  bool is_null(std::uint64_t row) const { return !valid.empty() && valid[row] == 0; }

  // A packed field of this key: the code less `low`, and above it a null flag that puts nulls
  // first or last (nulls get 0 below it). When codes span all 64 bits and a flag is needed, the
  // lowest code bit is dropped to make room, and the field no longer decides alone.
  int value_bits() const { return std::bit_width(high - low); }
  int dropped() const { return !valid.empty() && value_bits() == 64 ? 1 : 0; }
  int width() const { return value_bits() - dropped() + (valid.empty() ? 0 : 1); }
  bool field_exact() const { return exact && dropped() == 0; }
  std::uint64_t field(std::uint64_t row) const {
    if (valid.empty()) return code[row] - low;
    const int bits = value_bits() - dropped();
    if (valid[row] == 0) return std::uint64_t{nulls_first ? 0u : 1u} << bits;
    return (std::uint64_t{nulls_first ? 1u : 0u} << bits) | ((code[row] - low) >> dropped());
  }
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

// The first 8 bytes of a text as a big-endian number, short texts padded with zero bytes: a
// text that sorts before another never gets a larger prefix.
std::uint64_t text_prefix(std::string_view text) {
  std::array<unsigned char, 8> bytes{};
  std::memcpy(bytes.data(), text.data(), std::min<std::size_t>(8, text.size()));
  std::uint64_t prefix = 0;
  for (unsigned char byte : bytes) prefix = (prefix << 8) | byte;
  return prefix;
}

// A piece of one block's rows: the unit of parallel work when reading key columns.
struct RowPiece {
  std::size_t block;
  std::uint64_t begin;
  std::uint64_t end;
};

std::vector<RowPiece> row_pieces(const Frame& frame) {
  constexpr std::uint64_t kPieceRows = std::uint64_t{1} << 17;
  std::vector<RowPiece> pieces;
  for (std::size_t b = 0; b < frame.blocks.size(); ++b) {
    const std::uint64_t rows = frame.blocks[b].row_count;
    for (std::uint64_t at = 0; at < rows; at += kPieceRows) {
      pieces.push_back({b, at, std::min(rows, at + kPieceRows)});
    }
  }
  return pieces;
}

// Distinct texts of one piece and the piece-local number of each of its rows' texts, in an
// open-addressing table of at most kMaxDistinct entries.
constexpr std::size_t kMaxDistinct = std::size_t{1} << 12;

struct PieceDictionary {
  std::vector<std::string_view> values;
  std::vector<std::uint32_t> slots = std::vector<std::uint32_t>(4 * kMaxDistinct, 0);  // id + 1

  // The text's local number, or -1 when the table is full.
  std::int64_t id_of(std::string_view text) {
    std::size_t slot = std::hash<std::string_view>{}(text) & (slots.size() - 1);
    while (slots[slot] != 0) {
      if (values[slots[slot] - 1] == text) return slots[slot] - 1;
      slot = (slot + 1) & (slots.size() - 1);
    }
    if (values.size() == kMaxDistinct) return -1;
    values.push_back(text);
    slots[slot] = static_cast<std::uint32_t>(values.size());
    return static_cast<std::int64_t>(values.size() - 1);
  }
};

// Codes of a text key with few distinct values: each row's rank among the distinct texts in
// byte order (reversed when descending). False, with the codes unspecified, when there are more
// than kMaxDistinct distinct texts in the column or in one piece.
bool rank_texts(const Frame& frame, std::span<const std::uint64_t> starts, std::size_t c,
                PreparedKey& key) {
  const std::vector<RowPiece> pieces = row_pieces(frame);
  std::vector<PieceDictionary> dictionaries(pieces.size());
  std::atomic<bool> too_many{false};
  parallel_each(pieces.size(), [&](std::size_t p) {
    const RowPiece& piece = pieces[p];
    const ColumnData& column = frame.blocks[piece.block].columns[c];
    for (std::uint64_t r = piece.begin; r < piece.end; ++r) {
      const std::int64_t id = dictionaries[p].id_of(column.text(r));
      if (id < 0 || ((r & 4095) == 0 && too_many.load(std::memory_order_relaxed))) {
        too_many.store(true, std::memory_order_relaxed);
        return;
      }
      key.code[starts[piece.block] + r] = static_cast<std::uint64_t>(id);
    }
  });
  if (too_many.load()) return false;
  std::vector<std::string_view> distinct;
  for (const PieceDictionary& dictionary : dictionaries) {
    distinct.insert(distinct.end(), dictionary.values.begin(), dictionary.values.end());
  }
  std::ranges::sort(distinct);
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (distinct.size() > kMaxDistinct) return false;
  const std::uint64_t last = distinct.empty() ? 0 : distinct.size() - 1;
  parallel_each(pieces.size(), [&](std::size_t p) {
    std::vector<std::uint64_t> rank_of(dictionaries[p].values.size());
    for (std::size_t id = 0; id < rank_of.size(); ++id) {
      const auto rank = static_cast<std::uint64_t>(
          std::ranges::lower_bound(distinct, dictionaries[p].values[id]) - distinct.begin());
      rank_of[id] = key.descending ? last - rank : rank;
    }
    const std::uint64_t first = starts[pieces[p].block];
    for (std::uint64_t r = pieces[p].begin; r < pieces[p].end; ++r) {
      key.code[first + r] = rank_of[key.code[first + r]];
    }
  });
  return true;
}

// Reads validity and codes (or text prefixes and texts) of column c, row-piece by row-piece.
void read_key_column(const Frame& frame, std::span<const std::uint64_t> starts, std::size_t c,
                     bool with_codes, PreparedKey& key) {
  const std::vector<RowPiece> pieces = row_pieces(frame);
  parallel_each(pieces.size(), [&](std::size_t p) {
    const ColumnData& column = frame.blocks[pieces[p].block].columns[c];
    const std::uint64_t first = starts[pieces[p].block];
    for (std::uint64_t r = pieces[p].begin; r < pieces[p].end; ++r) {
      if (!key.valid.empty()) key.valid[first + r] = column.is_valid(r) ? 1 : 0;
      if (!with_codes) continue;
      if (!key.text) {
        key.code[first + r] = normalized(column, r, key.descending);
        continue;
      }
      key.texts[first + r] = column.text(r);
      const std::uint64_t prefix = text_prefix(key.texts[first + r]);
      key.code[first + r] = key.descending ? ~prefix : prefix;
    }
  });
}

// The smallest and largest code over the present rows (high < low when there are none).
void find_code_range(PreparedKey& key) {
  using Range = std::pair<std::uint64_t, std::uint64_t>;
  const Range none{std::numeric_limits<std::uint64_t>::max(), 0};
  const Range range = parallel_fold(
      key.code.size(), none,
      [&](std::uint64_t begin, std::uint64_t end) {
        Range piece = none;
        for (std::uint64_t r = begin; r < end; ++r) {
          if (key.is_null(r)) continue;
          piece.first = std::min(piece.first, key.code[r]);
          piece.second = std::max(piece.second, key.code[r]);
        }
        return piece;
      },
      [](Range a, Range b) {
        return Range{std::min(a.first, b.first), std::max(a.second, b.second)};
      });
  key.low = range.first > range.second ? 0 : range.first;
  key.high = range.first > range.second ? 0 : range.second;
}

// Float64 keys read from text are mostly decimals of a few places (prices, measures). When every
// number of the column is v = q / 10^k for an integer q (k ≤ 6, |q| < 2^53), its code is q less
// the smallest q (reversed when descending): an order the same as the numbers' (and -0.0 with
// 0.0) in far fewer bits than the bit pattern's, so that keys and rows pack into one word. NaN
// takes the code after every number in either direction. False, with the codes unspecified, when
// some number is not such a decimal; k is chosen on the column's first numbers.
bool scale_decimals(const Frame& frame, std::span<const std::uint64_t> starts, std::size_t c,
                    PreparedKey& key) {
  constexpr int kMaxPlaces = 6;
  constexpr double kExactLimit = 9007199254740992.0;  // 2^53
  constexpr std::uint64_t kNaNMark = kSignBit;        // never a q below 2^53 in magnitude
  auto scaled = [](double v, double scale, std::int64_t& q) {
    const double x = std::nearbyint(v * scale);
    if (!(std::abs(x) < kExactLimit) || x / scale != v) return false;
    q = static_cast<std::int64_t>(x);
    return true;
  };
  // The fewest places that the first numbers need.
  std::vector<double> sample;
  for (std::size_t b = 0; b < frame.blocks.size() && sample.size() < 1024; ++b) {
    const ColumnData& column = frame.blocks[b].columns[c];
    for (std::uint64_t r = 0; r < column.len && sample.size() < 1024; ++r) {
      const double v = column.values<double>()[r];
      if (column.is_valid(r) && !std::isnan(v)) sample.push_back(v);
    }
  }
  double scale = 1;
  for (int places = 0;; ++places, scale *= 10) {
    if (places > kMaxPlaces) return false;
    std::int64_t q = 0;
    if (std::ranges::all_of(sample, [&](double v) { return scaled(v, scale, q); })) break;
  }
  using Range = std::pair<std::int64_t, std::int64_t>;
  struct Scan {
    Range range{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
    bool ok = true;
  };
  const std::vector<RowPiece> pieces = row_pieces(frame);
  std::vector<Scan> scans(pieces.size());
  std::atomic<bool> failed{false};
  parallel_each(pieces.size(), [&](std::size_t p) {
    const RowPiece& piece = pieces[p];
    const ColumnData& column = frame.blocks[piece.block].columns[c];
    const double* values = column.values<double>();
    std::uint64_t* code = key.code.data() + starts[piece.block];
    Scan& scan = scans[p];
    for (std::uint64_t r = piece.begin; r < piece.end && scan.ok; ++r) {
      if (!column.is_valid(r)) continue;
      if (std::isnan(values[r])) {
        code[r] = kNaNMark;
        continue;
      }
      std::int64_t q = 0;
      scan.ok = scaled(values[r], scale, q) && !failed.load(std::memory_order_relaxed);
      scan.range = {std::min(scan.range.first, q), std::max(scan.range.second, q)};
      code[r] = static_cast<std::uint64_t>(q);
    }
    if (!scan.ok) failed.store(true, std::memory_order_relaxed);
  });
  if (failed.load()) return false;
  Range range = Scan{}.range;
  for (const Scan& scan : scans) {
    range = {std::min(range.first, scan.range.first), std::max(range.second, scan.range.second)};
  }
  if (range.first > range.second) range = {0, 0};  // no numbers
  const auto span =
      static_cast<std::uint64_t>(range.second) - static_cast<std::uint64_t>(range.first);
  parallel_ranges(frame.row_count, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t r = begin; r < end; ++r) {
      if (key.is_null(r)) continue;
      const std::uint64_t q = key.code[r];
      const std::uint64_t up = q - static_cast<std::uint64_t>(range.first);
      key.code[r] = q == kNaNMark ? span + 1 : (key.descending ? span - up : up);
    }
  });
  return true;
}

PreparedKey prepare_key(const Frame& frame, std::span<const std::uint64_t> starts, std::size_t c,
                        const SortKey& sort_key) {
  PreparedKey key;
  key.text = is_variable(frame.schema->column_types[c]);
  key.descending = sort_key.descending;
  key.nulls_first = sort_key.nulls_first;
  const bool any_mask = std::ranges::any_of(
      frame.blocks, [&](const Block& block) { return block.columns[c].nulls.has_value(); });
  if (any_mask) {
    key.valid.resize(frame.row_count);
    advise_huge_pages(key.valid.data(), key.valid.size());
  }
  key.code.resize(frame.row_count);
  advise_huge_pages(key.code.data(), key.code.size() * sizeof(std::uint64_t));
  const bool ranked = key.text && rank_texts(frame, starts, c, key);
  if (key.text && !ranked) {
    key.exact = false;
    key.texts.resize(frame.row_count);
  }
  const bool decimal = !key.text && frame.schema->column_types[c] == ColumnType::Float64 &&
                       frame.row_count > 0 && [&] {
                         read_key_column(frame, starts, c, false, key);
                         return scale_decimals(frame, starts, c, key);
                       }();
  if (!decimal) read_key_column(frame, starts, c, !ranked, key);
  find_code_range(key);
  return key;
}

// Negative, zero or positive as row a sorts before, with or after row b on this key.
int compare_on(const PreparedKey& key, std::uint64_t a, std::uint64_t b) {
  const bool a_null = key.is_null(a);
  const bool b_null = key.is_null(b);
  if (a_null || b_null) {
    if (a_null == b_null) return 0;
    return (a_null == key.nulls_first) ? -1 : 1;
  }
  if (key.code[a] != key.code[b]) return key.code[a] < key.code[b] ? -1 : 1;
  if (key.exact) return 0;
  const int c = key.texts[a].compare(key.texts[b]);
  const int sign = (c > 0) - (c < 0);
  return key.descending ? -sign : sign;
}

// Negative, zero or positive as row a sorts before, with or after row b on all keys (rows that
// tie on every key compare equal).
int compare_rows(std::span<const PreparedKey> keys, std::uint64_t a, std::uint64_t b) {
  for (const PreparedKey& key : keys) {
    if (const int c = compare_on(key, a, b); c != 0) return c;
  }
  return 0;
}

struct Pair {
  std::uint64_t key;
  std::uint64_t row;
};

// Every row's fields packed into one 64-bit key, the first sort key in the highest bits. A key
// whose field no longer fits whole is cut to its highest bits, and no key after it is packed.
struct PackPlan {
  struct Field {
    const PreparedKey* key;
    int shift;  // left shift of the field's kept bits in the packed key
    int cut;    // low bits of the field dropped
  };
  std::vector<Field> fields;
  int used = 0;       // the packed key's highest `used` bits hold the fields
  bool exact = true;  // equal packed keys mean rows that tie on every sort key

  std::uint64_t packed(std::uint64_t row) const {
    std::uint64_t key = 0;
    for (const Field& f : fields) key |= (f.key->field(row) >> f.cut) << f.shift;
    return key;
  }
};

PackPlan plan_packing(std::span<const PreparedKey> keys) {
  PackPlan plan;
  for (const PreparedKey& key : keys) {
    const int width = key.width();
    const int kept = std::min(width, 64 - plan.used);
    if (kept > 0) plan.fields.push_back({&key, 64 - plan.used - kept, width - kept});
    plan.used += kept;
    if (kept < width || !key.field_exact()) {
      plan.exact = false;
      break;
    }
  }
  return plan;
}

// Least-significant-digit radix sort of the items by bits from_bit .. to_bit of key_of(item), in
// as few passes of at most 11 bits as cover them; stable, so items that start in row order end in
// (key, row) order. Each pass counts the digits of fixed pieces in parallel and scatters every
// piece to its own precomputed slots, in piece order; a pass whose digit is the same for every
// item is skipped.
template <class T, class KeyOf>
void radix_sort(MiVector<T>& items, int from_bit, int to_bit, const KeyOf& key_of) {
  if (to_bit <= from_bit) return;
  const std::uint64_t n = items.size();
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 16;
  const std::uint64_t pieces = (n + kPiece - 1) / kPiece;
  const int passes = (to_bit - from_bit + 10) / 11;
  const int digit_bits = (to_bit - from_bit + passes - 1) / passes;
  const std::size_t digits = std::size_t{1} << digit_bits;
  const std::uint64_t mask = digits - 1;
  MiVector<T> spare(n);
  advise_huge_pages(spare.data(), n * sizeof(T));
  std::vector<std::vector<std::uint64_t>> counts(pieces, std::vector<std::uint64_t>(digits));
  for (int shift = from_bit; shift < to_bit; shift += digit_bits) {
    parallel_each(pieces, [&](std::size_t p) {
      std::ranges::fill(counts[p], 0);
      const std::uint64_t end = std::min(n, (p + 1) * kPiece);
      for (std::uint64_t i = p * kPiece; i < end; ++i)
        ++counts[p][(key_of(items[i]) >> shift) & mask];
    });
    std::vector<std::uint64_t> totals(digits, 0);
    for (const auto& piece : counts) {
      for (std::size_t d = 0; d < digits; ++d) totals[d] += piece[d];
    }
    if (std::ranges::any_of(totals, [&](std::uint64_t t) { return t == n; })) continue;
    // counts[p][d] becomes the first slot of piece p's items with digit d.
    std::uint64_t next = 0;
    for (std::size_t d = 0; d < digits; ++d) {
      for (auto& piece : counts) next += std::exchange(piece[d], next);
    }
    parallel_each(pieces, [&](std::size_t p) {
      std::uint64_t* slots = counts[p].data();
      const std::uint64_t end = std::min(n, (p + 1) * kPiece);
      for (std::uint64_t i = p * kPiece; i < end; ++i) {
        spare[slots[(key_of(items[i]) >> shift) & mask]++] = items[i];
      }
    });
    std::swap(items, spare);
  }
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

// After the pairs are sorted by packed key and row, orders every run of equal packed keys by the
// full comparison of its rows (rows that tie stay in row order). Runs are found first, piece by
// piece (a piece owns the runs that start in it), then sorted in parallel.
void settle_ties(MiVector<Pair>& pairs, std::span<const PreparedKey> keys) {
  const std::uint64_t n = pairs.size();
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 16;
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> runs((n + kPiece - 1) / kPiece);
  parallel_each(runs.size(), [&](std::size_t p) {
    const std::uint64_t end = std::min(n, (p + 1) * kPiece);
    std::uint64_t i = p * kPiece;
    while (i > 0 && i < end && pairs[i - 1].key == pairs[i].key) ++i;  // a run owned before
    while (i < end) {
      std::uint64_t j = i + 1;
      while (j < n && pairs[j].key == pairs[i].key) ++j;
      if (j - i > 1) runs[p].emplace_back(i, j);
      i = j;
    }
  });
  std::vector<std::pair<std::uint64_t, std::uint64_t>> all;
  for (const auto& piece : runs) all.insert(all.end(), piece.begin(), piece.end());
  auto less = [&](const Pair& a, const Pair& b) {
    const int c = compare_rows(keys, a.row, b.row);
    return c < 0 || (c == 0 && a.row < b.row);
  };
  parallel_each(all.size(), [&](std::size_t r) {
    auto first = pairs.begin() + static_cast<std::ptrdiff_t>(all[r].first);
    auto last = pairs.begin() + static_cast<std::ptrdiff_t>(all[r].second);
    if (last - first > static_cast<std::ptrdiff_t>(kParallelGrain)) {
      parallel_sort_by(first, last, less);
    } else {
      std::sort(first, last, less);
    }
  });
}

// A stand-in for a row's first sort key that never orders two rows against the key: a null
// class (0 nulls first, 1 present, 2 nulls last) and the row's code (for texts their prefix).
struct Standin {
  std::uint32_t cls;
  std::uint64_t code;
  auto operator<=>(const Standin&) const = default;
};

// The stand-ins of rows begin .. end of the column, with the type looked at once for all of them.
void fill_standins(const ColumnData& column, std::uint64_t begin, std::uint64_t end,
                   const SortKey& key, Standin* out) {
  const std::uint64_t n = end - begin;
  if (column.dtype == ColumnType::Float64) {
    const double* values = column.values<double>() + begin;
    for (std::uint64_t i = 0; i < n; ++i) out[i] = {1, normalized(values[i], key.descending)};
  } else if (is_variable(column.dtype)) {
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t prefix = text_prefix(column.text(begin + i));
      out[i] = {1, key.descending ? ~prefix : prefix};
    }
  } else {
    for (std::uint64_t i = 0; i < n; ++i)
      out[i] = {1, normalized(column, begin + i, key.descending)};
  }
  if (!column.nulls) return;
  const std::uint8_t* valid = column.nulls->data() + begin;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (valid[i] == 0) out[i] = {key.nulls_first ? 0u : 2u, 0};
  }
}

using Candidate = std::pair<Standin, std::uint64_t>;  // stand-in, frame row

// Keeps the candidates whose stand-in is at most the limit-th smallest among them.
void keep_first(std::vector<Candidate>& found, std::uint64_t limit) {
  if (found.size() <= limit) return;
  std::vector<Standin> standins(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) standins[i] = found[i].first;
  std::nth_element(standins.begin(), standins.begin() + static_cast<std::ptrdiff_t>(limit - 1),
                   standins.end());
  const Standin bound = standins[limit - 1];
  std::erase_if(found, [&](const Candidate& c) { return bound < c.first; });
}

// The rows that may be among the first `limit` (at least 1) in sorted order, judged by the first
// key alone: every row whose stand-in is at most the limit-th smallest stand-in (a row with a
// larger one has `limit` rows before it). In frame order; nothing when more than `cap` rows tie
// for those places, which is left to the full sort. Each piece keeps the stand-ins below its
// running limit-th smallest (a heap), so most rows cost a comparison.
std::optional<std::vector<std::uint64_t>> top_candidates(const Frame& frame,
                                                         std::span<const std::uint64_t> starts,
                                                         std::size_t c, const SortKey& key,
                                                         std::uint64_t limit, std::uint64_t cap) {
  const std::vector<RowPiece> pieces = row_pieces(frame);
  std::vector<std::vector<Candidate>> found(pieces.size());
  std::atomic<bool> too_many{false};
  parallel_each(pieces.size(), [&](std::size_t p) {
    const ColumnData& column = frame.blocks[pieces[p].block].columns[c];
    std::vector<Standin> heap;  // the piece's `limit` smallest stand-ins so far, largest on top
    std::vector<Candidate>& kept = found[p];
    constexpr std::uint64_t kChunk = 2048;
    std::array<Standin, kChunk> chunk;
    for (std::uint64_t at = pieces[p].begin; at < pieces[p].end; at += kChunk) {
      const std::uint64_t stop = std::min(pieces[p].end, at + kChunk);
      fill_standins(column, at, stop, key, chunk.data());
      for (std::uint64_t r = at; r < stop; ++r) {
        const Standin s = chunk[r - at];
        if (heap.size() == limit && heap.front() < s) continue;
        kept.push_back({s, starts[pieces[p].block] + r});
        if (heap.size() < limit) {
          heap.push_back(s);
          std::ranges::push_heap(heap);
        } else if (s < heap.front()) {
          std::ranges::pop_heap(heap);
          heap.back() = s;
          std::ranges::push_heap(heap);
        }
      }
      if (kept.size() > 2 * limit + 1024) {
        keep_first(kept, limit);
        if (kept.size() > cap || too_many.load(std::memory_order_relaxed)) {
          too_many.store(true, std::memory_order_relaxed);
          return;
        }
      }
    }
    keep_first(kept, limit);
  });
  if (too_many.load()) return std::nullopt;
  std::vector<Candidate> all;
  for (const auto& kept : found) all.insert(all.end(), kept.begin(), kept.end());
  keep_first(all, limit);
  if (all.size() > cap) return std::nullopt;
  std::vector<std::uint64_t> rows(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) rows[i] = all[i].second;
  std::ranges::sort(rows);
  return rows;
}

// The first `limit` frame rows in sorted order, every row considered.
std::vector<std::uint64_t> sorted_rows(const Frame& frame, std::span<const std::uint64_t> starts,
                                       std::span<const std::size_t> columns, const SortOrder& order,
                                       std::uint64_t limit) {
  std::vector<PreparedKey> keys;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    keys.push_back(prepare_key(frame, starts, columns[k], order.keys[k]));
  }
  const std::uint64_t rows = frame.row_count;
  const PackPlan plan = plan_packing(keys);
  std::vector<std::uint64_t> out;
  out.reserve(limit);
  advise_huge_pages(out.data(), limit * sizeof(std::uint64_t));
  out.resize(limit);
  const int row_bits = std::bit_width(rows);
  if (limit == rows && plan.exact && plan.used + row_bits <= 64) {
    // Key and row fit one word, key above row: sorting the words sorts by key, then row.
    MiVector<std::uint64_t> words(rows);
    advise_huge_pages(words.data(), rows * 8);
    const int unused = 64 - plan.used;
    parallel_ranges(rows, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t r = begin; r < end; ++r) {
        words[r] = plan.used == 0 ? r : (plan.packed(r) >> unused) << row_bits | r;
      }
    });
    radix_sort(words, row_bits, row_bits + plan.used, [](std::uint64_t w) { return w; });
    const std::uint64_t row_mask = (std::uint64_t{1} << row_bits) - 1;
    parallel_ranges(rows, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t k = begin; k < end; ++k) out[k] = words[k] & row_mask;
    });
    return out;
  }
  MiVector<Pair> pairs(rows);
  advise_huge_pages(pairs.data(), rows * sizeof(Pair));
  parallel_ranges(rows, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t r = begin; r < end; ++r) pairs[r] = {plan.packed(r), r};
  });
  if (limit < rows) {
    sort_first(pairs, limit, [&](const Pair& a, const Pair& b) {
      if (a.key != b.key) return a.key < b.key;
      if (!plan.exact) {
        if (const int c = compare_rows(keys, a.row, b.row); c != 0) return c < 0;
      }
      return a.row < b.row;
    });
  } else {
    radix_sort(pairs, 64 - plan.used, 64, [](const Pair& p) { return p.key; });
    if (!plan.exact) settle_ties(pairs, keys);
  }
  parallel_ranges(limit, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t k = begin; k < end; ++k) out[k] = pairs[k].row;
  });
  return out;
}

// Top-k on few candidates: when the first key leaves at most this many rows in the running for
// the first `limit`, those rows alone are copied out and sorted in full.
constexpr std::uint64_t kMaxCandidates = std::uint64_t{1} << 16;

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
  std::vector<std::size_t> columns;
  for (const SortKey& key : order.keys) {
    const std::ptrdiff_t c = schema.index_of(key.column);
    if (c < 0) return fail(fmt::format("Column '{}' not found", key.column));
    columns.push_back(static_cast<std::size_t>(c));
  }
  const std::uint64_t rows = frame.row_count;
  const std::uint64_t limit = std::min(order.limit.value_or(rows), rows);
  if (limit == 0) return std::vector<std::uint64_t>{};
  if (limit < rows && limit <= kMaxCandidates / 4) {
    auto candidates =
        top_candidates(frame, *starts, columns.front(), order.keys.front(), limit, kMaxCandidates);
    if (candidates && candidates->size() < rows) {
      auto block = gather_frame_rows(frame, *starts, *candidates);
      if (!block) return fail(std::move(block.error()));
      Frame few;
      few.schema = frame.schema;
      few.row_count = block->row_count;
      few.blocks.push_back(std::move(*block));
      const std::uint64_t few_starts[] = {0, few.row_count};
      std::vector<std::uint64_t> out = sorted_rows(few, few_starts, columns, order, limit);
      for (std::uint64_t& row : out) row = (*candidates)[row];
      return out;
    }
  }
  return sorted_rows(frame, *starts, columns, order, limit);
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
  return frame_of_blocks(frame.schema, std::move(pieces));
}

}  // namespace tolmek
