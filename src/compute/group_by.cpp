#include "compute/group_by.hpp"

#include <absl/hash/hash.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "common/huge_pages.hpp"
#include "common/json_strict.hpp"
#include "compute/gather.hpp"
#include "compute/parallel.hpp"

#include <oneapi/tbb/task_arena.h>

namespace tolmek {

// ---- Reading the requests ----------------------------------------------------------------------

namespace {

constexpr std::array<std::pair<std::string_view, AggOp>, 11> kOpNames{{
    {"count", AggOp::Count},
    {"sum", AggOp::Sum},
    {"mean", AggOp::Mean},
    {"min", AggOp::Min},
    {"max", AggOp::Max},
    {"std", AggOp::Std},
    {"var", AggOp::Var},
    {"first", AggOp::First},
    {"last", AggOp::Last},
    {"n_unique", AggOp::NUnique},
    {"len", AggOp::Len},
}};

std::string_view op_name(AggOp op) {
  for (const auto& [name, value] : kOpNames) {
    if (value == op) return name;
  }
  return "?";
}

Result<std::string> string_field(const nlohmann::json& value, std::string_view key) {
  if (!value.is_string()) {
    return fail(fmt::format("invalid type for `{}`: {}, expected a string", key,
                            describe_json_kind(value)));
  }
  return value.get<std::string>();
}

Result<AggSpec> parse_aggregation(const nlohmann::json& item) {
  if (!item.is_object()) {
    return fail(fmt::format("invalid aggregation: {}, expected an object with `column` and `op`",
                            describe_json_kind(item)));
  }
  AggSpec spec;
  bool has_column = false, has_op = false, has_as = false;
  for (const auto& [name, value] : item.items()) {
    auto text = string_field(value, name);
    if (name != "column" && name != "op" && name != "as") {
      return fail(fmt::format("unknown field `{}`", name));
    }
    if (!text) return fail(std::move(text.error()));
    if (name == "column") {
      spec.column = std::move(*text);
      has_column = true;
    } else if (name == "as") {
      spec.output = std::move(*text);
      has_as = true;
    } else {
      const auto* found =
          std::ranges::find_if(kOpNames, [&](const auto& entry) { return entry.first == *text; });
      if (found == kOpNames.end()) {
        return fail(fmt::format(
            "unknown aggregation `{}`, expected one of count, sum, mean, min, max, std, var, "
            "first, last, n_unique, len",
            *text));
      }
      spec.op = found->second;
      has_op = true;
    }
  }
  if (!has_op) return fail("missing field `op`");
  if (spec.op == AggOp::Len) {
    if (has_column) return fail("`len` counts rows and takes no `column`");
    if (!has_as) spec.output = "len";
    return spec;
  }
  if (!has_column) return fail(fmt::format("missing field `column` for `{}`", op_name(spec.op)));
  if (!has_as) spec.output = fmt::format("{}_{}", spec.column, op_name(spec.op));
  return spec;
}

}  // namespace

Result<std::vector<std::string>> parse_group_keys(std::string_view json) {
  auto parsed = parse_json_strict(json);
  if (!parsed) return fail("invalid group keys: " + parsed.error());
  if (!parsed->is_array()) {
    return fail(fmt::format("invalid group keys: {}, expected a sequence of column names",
                            describe_json_kind(*parsed)));
  }
  std::vector<std::string> keys;
  for (const nlohmann::json& item : *parsed) {
    auto name = string_field(item, "key");
    if (!name) return fail(std::move(name.error()));
    keys.push_back(std::move(*name));
  }
  return keys;
}

Result<std::vector<AggSpec>> parse_aggregations(std::string_view json) {
  auto parsed = parse_json_strict(json);
  if (!parsed) return fail("invalid aggregations: " + parsed.error());
  if (!parsed->is_array()) {
    return fail(
        fmt::format("invalid aggregations: {}, expected a sequence", describe_json_kind(*parsed)));
  }
  std::vector<AggSpec> specs;
  for (const nlohmann::json& item : *parsed) {
    auto spec = parse_aggregation(item);
    if (!spec) return fail(std::move(spec.error()));
    specs.push_back(std::move(*spec));
  }
  return specs;
}

// ---- Rows to groups ----------------------------------------------------------------------------

namespace {

// Rows per piece of the grouping and aggregation passes. Pieces are cut at fixed frame rows, so
// the work (and every floating-point sum) is the same for any thread count.
constexpr std::uint64_t kPieceRows = std::uint64_t{1} << 16;
// Up to this many groups, every piece keeps its own small table and aggregates, merged in frame
// order afterwards; beyond it, rows are split by hash into partitions that own their groups.
constexpr std::uint64_t kSmallGroups = 4096;
// Integer keys whose values in a piece span fewer than this many numbers find their group by
// direct index.
constexpr std::uint64_t kPieceDirectRange = 16384;
constexpr unsigned kPartitionBits = 8;
constexpr std::size_t kPartitions = std::size_t{1} << kPartitionBits;
constexpr std::uint32_t kNoGroup = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kNullHash = 0x6a09e667f3bcc909ULL;

std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// A row's place: its block in the high half, its row in that block in the low half.
std::uint64_t place_of(std::size_t block, std::uint64_t row) {
  return (static_cast<std::uint64_t>(block) << 32) | row;
}
std::uint32_t block_of(std::uint64_t place) { return static_cast<std::uint32_t>(place >> 32); }
std::uint64_t row_of(std::uint64_t place) { return place & 0xffffffffULL; }

enum class KeyKind : std::uint8_t { Integer, Float, Boolean, Text };

KeyKind key_kind(ColumnType type) {
  switch (type) {
    case ColumnType::Float64: return KeyKind::Float;
    case ColumnType::Boolean: return KeyKind::Boolean;
    case ColumnType::Utf8:
    case ColumnType::Json: return KeyKind::Text;
    default: return KeyKind::Integer;
  }
}

// The bits a Float64 key is grouped by: every NaN alike, -0.0 as 0.0.
std::uint64_t float_key_bits(double value) {
  if (std::isnan(value)) return 0x7ff8000000000000ULL;
  if (value == 0) return 0;
  return std::bit_cast<std::uint64_t>(value);
}

// One key column, one pointer per block.
struct KeyColumn {
  KeyKind kind = KeyKind::Integer;
  std::vector<const ColumnData*> blocks;
};

// The key of one row, read once and compared against the keys the table holds. A fixed-width
// key is its 64-bit value; a text of up to 16 bytes is held whole in two words (the first and
// the last 8, 4 or single bytes, which together cover every byte), so most texts compare without
// reading the frame again.
// Both are trivial types, so that arrays of them are not filled before they are written.
struct FixedProbe {
  std::uint64_t value;
  bool valid;
};

struct TextProbe {
  std::uint64_t head, tail;
  const char* data;
  std::uint32_t size;
  bool valid;
  std::string_view text() const { return {data, size}; }
};

constexpr std::size_t kShortText = 16;

[[gnu::always_inline]] inline void load_short(std::string_view text, std::uint64_t& head,
                                              std::uint64_t& tail) {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n >= 8) {
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    head = a;
    tail = b;
  } else if (n > 0) {
    head = static_cast<std::uint8_t>(p[0]) |
           (static_cast<std::uint64_t>(static_cast<std::uint8_t>(p[n / 2])) << 8) |
           (static_cast<std::uint64_t>(static_cast<std::uint8_t>(p[n - 1])) << 16);
    tail = 0;
  }
}

template <KeyKind Kind>
[[gnu::always_inline]] inline auto probe_cell(const ColumnData& column, std::uint64_t row) {
  if constexpr (Kind == KeyKind::Text) {
    TextProbe probe{};
    if (!column.is_valid(row)) return probe;
    probe.valid = true;
    const std::string_view text = column.text(row);
    probe.data = text.data();
    probe.size = static_cast<std::uint32_t>(text.size());
    if (text.size() <= kShortText) load_short(text, probe.head, probe.tail);
    return probe;
  } else {
    FixedProbe probe{};
    if (!column.is_valid(row)) return probe;
    probe.valid = true;
    if constexpr (Kind == KeyKind::Integer) {
      probe.value = static_cast<std::uint64_t>(column.values<std::int64_t>()[row]);
    } else if constexpr (Kind == KeyKind::Float) {
      probe.value = float_key_bits(column.values<double>()[row]);
    } else {
      probe.value = column.data[row] != 0 ? 1 : 0;
    }
    return probe;
  }
}

inline std::uint64_t probe_hash(const FixedProbe& p) {
  return p.valid ? mix64(p.value) : kNullHash;
}
inline std::uint64_t probe_hash(const TextProbe& p) {
  if (!p.valid) return kNullHash;
  if (p.size > kShortText) return absl::HashOf(p.text());
  return mix64(p.head ^ std::rotl(p.tail * 0x9e3779b97f4a7c15ULL, 31) ^
               (static_cast<std::uint64_t>(p.size) << 56));
}

inline bool probe_same(const FixedProbe& a, const FixedProbe& b) {
  return a.valid == b.valid && a.value == b.value;
}
inline bool probe_same(const TextProbe& a, const TextProbe& b) {
  if (a.valid != b.valid) return false;
  if (!a.valid) return true;
  if (a.size != b.size) return false;
  if (a.size <= kShortText) return a.head == b.head && a.tail == b.tail;
  return a.text() == b.text();
}

// A single key column of one kind: the probe is the key itself.
template <KeyKind Kind>
struct SingleKey {
  const KeyColumn* column;
  using Probe = decltype(probe_cell<Kind>(std::declval<const ColumnData&>(), 0));
  Probe probe(std::size_t b, std::uint64_t r) const {
    return probe_cell<Kind>(*column->blocks[b], r);
  }
  std::uint64_t hash(const Probe& p) const { return probe_hash(p); }
  bool same(const Probe& a, const Probe& b) const { return probe_same(a, b); }
};

template <class Fn>
decltype(auto) with_kind(KeyKind kind, const Fn& fn) {
  switch (kind) {
    case KeyKind::Float: return fn(std::integral_constant<KeyKind, KeyKind::Float>{});
    case KeyKind::Boolean: return fn(std::integral_constant<KeyKind, KeyKind::Boolean>{});
    case KeyKind::Text: return fn(std::integral_constant<KeyKind, KeyKind::Text>{});
    default: return fn(std::integral_constant<KeyKind, KeyKind::Integer>{});
  }
}

// Several key columns: the probe is the row's place; hashes combine column by column, and
// equality reads every column at both places.
struct MultiKey {
  const std::vector<KeyColumn>* columns;
  using Probe = std::uint64_t;
  Probe probe(std::size_t b, std::uint64_t r) const { return place_of(b, r); }
  std::uint64_t hash(Probe place) const {
    std::uint64_t h = 0x243f6a8885a308d3ULL;
    for (const KeyColumn& column : *columns) {
      const std::uint64_t part = with_kind(column.kind, [&](auto kind) {
        return probe_hash(
            probe_cell<decltype(kind)::value>(*column.blocks[block_of(place)], row_of(place)));
      });
      h = mix64(h ^ (part + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)));
    }
    return h;
  }
  bool same(Probe a, Probe b) const {
    for (const KeyColumn& column : *columns) {
      const bool same = with_kind(column.kind, [&](auto kind) {
        constexpr KeyKind k = decltype(kind)::value;
        return probe_same(probe_cell<k>(*column.blocks[block_of(a)], row_of(a)),
                          probe_cell<k>(*column.blocks[block_of(b)], row_of(b)));
      });
      if (!same) return false;
    }
    return true;
  }
};

// An open-addressing table from key to group number; groups are numbered as they are first met,
// and each keeps the probe of its first row, against which later rows are compared.
template <class Key>
class GroupTable {
  using Probe = typename Key::Probe;

 public:
  explicit GroupTable(std::uint64_t expected) {
    std::uint64_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, Slot{0, kNoGroup});
    first_.reserve(expected);
    probes_.reserve(expected);
    hashes_.reserve(expected);
  }

  [[gnu::always_inline]] std::uint32_t find_or_insert(std::uint64_t hash, std::uint64_t place,
                                                      const Probe& probe, const Key& key) {
    const std::uint64_t mask = slots_.size() - 1;
    for (std::uint64_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.group == kNoGroup) {
        const auto group = static_cast<std::uint32_t>(first_.size());
        slot = Slot{hash, group};
        first_.push_back(place);
        probes_.push_back(probe);
        hashes_.push_back(hash);
        if (first_.size() * 2 > slots_.size()) grow();
        return group;
      }
      if (slot.hash == hash && key.same(probes_[slot.group], probe)) return slot.group;
    }
  }

  std::uint64_t size() const { return first_.size(); }
  const std::vector<std::uint64_t>& first_places() const { return first_; }
  const std::vector<Probe>& probes() const { return probes_; }
  const std::vector<std::uint64_t>& group_hashes() const { return hashes_; }

 private:
  struct Slot {
    std::uint64_t hash;
    std::uint32_t group;
  };

  void grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{0, kNoGroup});
    old.swap(slots_);
    const std::uint64_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.group == kNoGroup) continue;
      std::uint64_t i = slot.hash & mask;
      while (slots_[i].group != kNoGroup) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::uint64_t> first_;
  std::vector<Probe> probes_;
  std::vector<std::uint64_t> hashes_;
};

// A run of rows of one block, at most kPieceRows long, never crossing a multiple of kPieceRows
// in frame rows.
struct Piece {
  std::size_t block;
  std::uint64_t begin, end;  // rows of the block
  std::uint64_t first;       // frame row of `begin`
};

std::vector<Piece> cut_pieces(const Frame& frame, std::span<const std::uint64_t> starts) {
  std::vector<Piece> pieces;
  for (std::size_t b = 0; b < frame.blocks.size(); ++b) {
    std::uint64_t r = 0;
    const std::uint64_t rows = frame.blocks[b].row_count;
    while (r < rows) {
      const std::uint64_t at = starts[b] + r;
      const std::uint64_t stop = std::min(rows, r + (kPieceRows - at % kPieceRows));
      pieces.push_back(Piece{b, r, stop, at});
      r = stop;
    }
  }
  return pieces;
}

// Numbers the rows of a piece by the piece's own groups (in order of first appearance), writing
// ids[k] for row begin + k; false when the piece holds more than kSmallGroups groups.
template <class Key>
bool piece_ids(const Piece& piece, const Key& key, GroupTable<Key>& table, std::uint32_t* out) {
  if constexpr (std::is_same_v<Key, SingleKey<KeyKind::Text>>) {
    // Texts of up to 8 bytes first look in a small direct-mapped cache of the groups met in this
    // piece, keyed by the text's length and bytes in one word (read as 8 bytes and masked where
    // the column's data goes on for 8 bytes), which answers most rows of a low-cardinality column
    // with one multiplication and one comparison; the table decides the rest.
    struct Cached {
      std::uint64_t word;
      std::uint32_t size, group;
    };
    static constexpr std::array<std::uint64_t, 9> kMask = {0,
                                                           0xffULL,
                                                           0xffffULL,
                                                           0xffffffULL,
                                                           0xffffffffULL,
                                                           0xffffffffffULL,
                                                           0xffffffffffffULL,
                                                           0xffffffffffffffULL,
                                                           ~0ULL};
    std::array<Cached, 256> cache;
    cache.fill(Cached{0, kNoGroup, 0});
    const ColumnData& column = *key.column->blocks[piece.block];
    const std::uint32_t* offsets = column.offsets->data();
    const std::uint8_t* bytes = column.data.data();
    const std::uint64_t size = column.data.size();
    const std::uint8_t* valid = column.nulls ? column.nulls->data() : nullptr;
    for (std::uint64_t r = piece.begin; r < piece.end; ++r) {
      const std::uint32_t at = offsets[r], length = offsets[r + 1] - at;
      const bool cached =
          (valid == nullptr || valid[r] != 0) && length <= 8 && std::uint64_t{at} + 8 <= size;
      std::uint64_t word = 0;
      std::size_t slot = 0;
      if (cached) {
        std::memcpy(&word, bytes + at, 8);
        word &= kMask[length];
        slot = ((word ^ length) * 0x9e3779b97f4a7c15ULL) >> 56;
        const Cached& hit = cache[slot];
        if (hit.size == length && hit.word == word) {
          out[r - piece.begin] = hit.group;
          continue;
        }
      }
      const TextProbe probe = key.probe(piece.block, r);
      const std::uint32_t group =
          table.find_or_insert(key.hash(probe), place_of(piece.block, r), probe, key);
      out[r - piece.begin] = group;
      if (table.size() > kSmallGroups) return false;
      if (cached) cache[slot] = Cached{word, length, group};
    }
    return true;
  }
  if constexpr (std::is_same_v<Key, SingleKey<KeyKind::Integer>>) {
    // Integers of a narrow range (counts, codes, small ids) index a direct array of the piece's
    // groups by value minus the piece's smallest value: one load per row that stays in L1. The
    // range pass over the piece costs little beside it.
    const ColumnData& column = *key.column->blocks[piece.block];
    const std::int64_t* values = column.values<std::int64_t>();
    const std::uint8_t* valid = column.nulls ? column.nulls->data() : nullptr;
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    std::int64_t high = std::numeric_limits<std::int64_t>::min();
    for (std::uint64_t r = piece.begin; r < piece.end; ++r) {
      low = std::min(low, values[r]);
      high = std::max(high, values[r]);
    }
    if (piece.begin < piece.end &&
        static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) < kPieceDirectRange) {
      const std::uint64_t range =
          static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) + 1;
      MiVector<std::uint32_t> direct(range, kNoGroup);
      std::uint32_t null_group = kNoGroup;
      std::uint32_t* const group_of = direct.data();
      const std::uint64_t begin = piece.begin, end = piece.end;
      const auto base = static_cast<std::uint64_t>(low);
      // The first row of a value in this piece: the run's table numbers it.
      auto first_of = [&](std::uint64_t r) {
        const FixedProbe probe = key.probe(piece.block, r);
        return table.find_or_insert(key.hash(probe), place_of(piece.block, r), probe, key);
      };
      for (std::uint64_t r = begin; r < end; ++r) {
        std::uint32_t group;
        if (valid == nullptr || valid[r] != 0) [[likely]] {
          const std::uint64_t slot = static_cast<std::uint64_t>(values[r]) - base;
          group = group_of[slot];
          if (group == kNoGroup) [[unlikely]] {
            group = group_of[slot] = first_of(r);
            if (table.size() > kSmallGroups) return false;
          }
        } else {
          if (null_group == kNoGroup) {
            null_group = first_of(r);
            if (table.size() > kSmallGroups) return false;
          }
          group = null_group;
        }
        out[r - begin] = group;
      }
      return true;
    }
  }
  if constexpr (std::is_same_v<typename Key::Probe, FixedProbe>) {
    // A direct-mapped cache of the piece's groups by key value, in front of the table: a column
    // of a few thousand values is answered from it after each value's first row.
    struct Cached {
      std::uint64_t value;
      std::uint32_t group;
    };
    std::vector<Cached> cache(4096, Cached{0, kNoGroup});
    std::uint32_t null_group = kNoGroup;
    for (std::uint64_t r = piece.begin; r < piece.end; ++r) {
      const FixedProbe probe = key.probe(piece.block, r);
      Cached* hit = nullptr;
      if (probe.valid) {
        hit = &cache[(probe.value * 0x9e3779b97f4a7c15ULL) >> 52];
        if (hit->group != kNoGroup && hit->value == probe.value) {
          out[r - piece.begin] = hit->group;
          continue;
        }
      } else if (null_group != kNoGroup) {
        out[r - piece.begin] = null_group;
        continue;
      }
      const std::uint32_t group =
          table.find_or_insert(key.hash(probe), place_of(piece.block, r), probe, key);
      out[r - piece.begin] = group;
      if (table.size() > kSmallGroups) return false;
      if (hit != nullptr) {
        *hit = Cached{probe.value, group};
      } else {
        null_group = group;
      }
    }
    return true;
  }
  for (std::uint64_t r = piece.begin; r < piece.end; ++r) {
    const auto probe = key.probe(piece.block, r);
    out[r - piece.begin] =
        table.find_or_insert(key.hash(probe), place_of(piece.block, r), probe, key);
    if (table.size() > kSmallGroups) return false;
  }
  return true;
}

// Numbers the groups of a piece's table in `global` (after the groups of earlier pieces, so in
// order of first appearance): to_global[g] is the number of group g. False when the whole then
// holds more than kSmallGroups groups.
template <class Key>
bool number_groups(const GroupTable<Key>& table, const Key& key, GroupTable<Key>& global,
                   std::vector<std::uint32_t>& to_global) {
  to_global.resize(table.size());
  for (std::uint64_t g = 0; g < table.size(); ++g) {
    to_global[g] = global.find_or_insert(table.group_hashes()[g], table.first_places()[g],
                                         table.probes()[g], key);
  }
  return global.size() <= kSmallGroups;
}

// Few groups: a table per piece, merged in frame order. Empty when some piece (or the whole)
// holds more than kSmallGroups groups.
template <class Key>
std::optional<Grouping> group_small(const Frame& frame, std::span<const Piece> pieces,
                                    std::span<const std::uint64_t> starts, const Key& key) {
  Grouping out;
  out.ids.resize(frame.row_count);
  advise_huge_pages(out.ids.data(), out.ids.size() * sizeof(std::uint32_t));
  std::vector<std::optional<GroupTable<Key>>> tables(pieces.size());
  auto run_piece = [&](std::size_t p) {
    const Piece& piece = pieces[p];
    return piece_ids(piece, key, tables[p].emplace(64), out.ids.data() + piece.first);
  };
  // The first piece decides whether the many-groups way is the better start.
  if (!pieces.empty() && !run_piece(0)) return std::nullopt;
  std::atomic<bool> too_many = false;
  parallel_each(pieces.size() > 0 ? pieces.size() - 1 : 0, [&](std::size_t p) {
    if (!too_many.load(std::memory_order_relaxed) && !run_piece(p + 1)) too_many = true;
  });
  if (too_many) return std::nullopt;

  GroupTable<Key> global(64);
  std::vector<std::vector<std::uint32_t>> to_global(pieces.size());
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (!number_groups(*tables[p], key, global, to_global[p])) return std::nullopt;
  }
  parallel_each(pieces.size(), [&](std::size_t p) {
    const Piece& piece = pieces[p];
    std::uint32_t* ids = out.ids.data() + piece.first;
    for (std::uint64_t k = 0; k < piece.end - piece.begin; ++k) ids[k] = to_global[p][ids[k]];
  });
  out.groups = global.size();
  for (std::uint64_t place : global.first_places()) {
    out.first_row.push_back(starts[block_of(place)] + row_of(place));
  }
  return out;
}

// Many groups: rows split by the top bits of their key hash into partitions, each grouped on its
// own; group numbers then follow the order of the groups' first rows across all partitions.
template <class Key>
Grouping group_many(const Frame& frame, std::span<const Piece> pieces, const Key& key) {
  const std::uint64_t n = frame.row_count;
  // A row as its partition lists it: the key's hash and probe travel with the row, so grouping a
  // partition reads its own list in order instead of the frame at random.
  struct Entry {
    std::uint64_t hash;
    typename Key::Probe probe;
    std::uint32_t row;
  };
  std::vector<std::array<std::uint32_t, kPartitions>> counts(pieces.size());
  parallel_each(pieces.size(), [&](std::size_t p) {
    const Piece& piece = pieces[p];
    counts[p].fill(0);
    for (std::uint64_t r = piece.begin; r < piece.end; ++r) {
      ++counts[p][key.hash(key.probe(piece.block, r)) >> (64 - kPartitionBits)];
    }
  });
  // Each piece writes its rows of partition q from its own offset on, so every partition lists
  // its rows in ascending order.
  std::vector<std::uint64_t> partition_start(kPartitions + 1, 0);
  std::vector<std::array<std::uint64_t, kPartitions>> offsets(pieces.size());
  std::uint64_t at = 0;
  for (std::size_t q = 0; q < kPartitions; ++q) {
    partition_start[q] = at;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      offsets[p][q] = at;
      at += counts[p][q];
    }
  }
  partition_start[kPartitions] = at;
  MiVector<Entry> entries(n);
  advise_huge_pages(entries.data(), n * sizeof(Entry));
  parallel_each(pieces.size(), [&](std::size_t p) {
    const Piece& piece = pieces[p];
    auto& offset = offsets[p];
    for (std::uint64_t r = piece.begin; r < piece.end; ++r) {
      const auto probe = key.probe(piece.block, r);
      const std::uint64_t hash = key.hash(probe);
      entries[offset[hash >> (64 - kPartitionBits)]++] =
          Entry{hash, probe, static_cast<std::uint32_t>(piece.first + r - piece.begin)};
    }
  });

  MiVector<std::uint32_t> local(n);  // group within its partition, in partition order
  advise_huge_pages(local.data(), n * sizeof(std::uint32_t));
  std::vector<std::vector<std::uint32_t>> first_rows(kPartitions);
  parallel_each(kPartitions, [&](std::size_t q) {
    const std::uint64_t begin = partition_start[q], end = partition_start[q + 1];
    GroupTable<Key> table((end - begin) / 4 + 16);
    for (std::uint64_t k = begin; k < end; ++k) {
      const Entry& entry = entries[k];
      const std::uint64_t before = table.size();
      local[k] = table.find_or_insert(entry.hash, entry.row, entry.probe, key);
      if (table.size() != before) first_rows[q].push_back(entry.row);
    }
  });

  // Number the groups by their first rows: mark each first row, count the marks before it.
  Grouping out;
  out.ids.resize(n);
  advise_huge_pages(out.ids.data(), n * sizeof(std::uint32_t));
  parallel_ranges(n, [&](std::uint64_t begin, std::uint64_t end) {
    std::fill(out.ids.data() + begin, out.ids.data() + end, 0u);
  });
  parallel_each(kPartitions, [&](std::size_t q) {
    for (std::uint32_t row : first_rows[q]) out.ids[row] = 1;
  });
  const std::uint64_t piece_count = (n + kPieceRows - 1) / kPieceRows;
  std::vector<std::uint64_t> marks(piece_count + 1, 0);
  parallel_each(piece_count, [&](std::size_t p) {
    const std::uint64_t begin = p * kPieceRows, end = std::min(n, begin + kPieceRows);
    std::uint64_t count = 0;
    for (std::uint64_t r = begin; r < end; ++r) count += out.ids[r];
    marks[p + 1] = count;
  });
  for (std::size_t p = 0; p < piece_count; ++p) marks[p + 1] += marks[p];
  parallel_each(piece_count, [&](std::size_t p) {
    const std::uint64_t begin = p * kPieceRows, end = std::min(n, begin + kPieceRows);
    auto before = static_cast<std::uint32_t>(marks[p]);
    for (std::uint64_t r = begin; r < end; ++r) {
      const std::uint32_t mark = out.ids[r];
      out.ids[r] = before;
      before += mark;
    }
  });
  out.groups = marks[piece_count];
  out.first_row.resize(out.groups);
  std::vector<std::vector<std::uint32_t>> to_global(kPartitions);
  parallel_each(kPartitions, [&](std::size_t q) {
    to_global[q].resize(first_rows[q].size());
    for (std::size_t g = 0; g < first_rows[q].size(); ++g) {
      const std::uint32_t global = out.ids[first_rows[q][g]];
      to_global[q][g] = global;
      out.first_row[global] = first_rows[q][g];
    }
  });
  parallel_each(kPartitions, [&](std::size_t q) {
    for (std::uint64_t k = partition_start[q]; k < partition_start[q + 1]; ++k) {
      out.ids[entries[k].row] = to_global[q][local[k]];
    }
  });
  return out;
}

// Integer keys of a narrow range: each value's slot in an array stands in for a hash table.
// Groups are numbered by the first row of each value, found per run of pieces and merged.
constexpr std::uint64_t kDirectRange = std::uint64_t{1} << 16;

template <class Key>
std::optional<Grouping> group_direct(const Frame& frame, std::span<const Piece> pieces,
                                     const Key& key) {
  struct Range {
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    std::int64_t high = std::numeric_limits<std::int64_t>::min();
  };
  std::vector<Range> ranges(pieces.size());
  parallel_each(pieces.size(), [&](std::size_t p) {
    const Piece& piece = pieces[p];
    Range range;
    for (std::uint64_t r = piece.begin; r < piece.end; ++r) {
      const FixedProbe probe = key.probe(piece.block, r);
      if (!probe.valid) continue;
      const auto v = static_cast<std::int64_t>(probe.value);
      range.low = std::min(range.low, v);
      range.high = std::max(range.high, v);
    }
    ranges[p] = range;
  });
  Range range;
  for (const Range& piece : ranges) {
    range.low = std::min(range.low, piece.low);
    range.high = std::max(range.high, piece.high);
  }
  if (range.low > range.high) range.low = range.high = 0;
  const std::uint64_t span =
      static_cast<std::uint64_t>(range.high) - static_cast<std::uint64_t>(range.low);
  if (span >= kDirectRange) return std::nullopt;
  const std::uint64_t slots = span + 2;  // the last slot holds the nulls
  auto slot_of = [&](const FixedProbe& probe) {
    return probe.valid
               ? static_cast<std::uint64_t>(probe.value) - static_cast<std::uint64_t>(range.low)
               : slots - 1;
  };
  // First rows per run of pieces (a fixed number of runs, so memory stays small).
  constexpr std::size_t kRuns = 16;
  const std::size_t runs = std::min(kRuns, pieces.size());
  std::vector<std::vector<std::uint32_t>> firsts(runs);
  parallel_each(runs, [&](std::size_t k) {
    auto& first = firsts[k];
    first.assign(slots, kNoGroup);
    for (std::size_t p = pieces.size() * k / runs; p < pieces.size() * (k + 1) / runs; ++p) {
      const Piece& piece = pieces[p];
      for (std::uint64_t r = piece.begin; r < piece.end; ++r) {
        std::uint32_t& at = first[slot_of(key.probe(piece.block, r))];
        if (at == kNoGroup) at = static_cast<std::uint32_t>(piece.first + r - piece.begin);
      }
    }
  });
  std::vector<std::pair<std::uint32_t, std::uint32_t>> present;  // (first row, slot)
  for (std::uint64_t slot = 0; slot < slots; ++slot) {
    for (std::size_t k = 0; k < runs; ++k) {
      if (firsts[k][slot] != kNoGroup) {
        present.emplace_back(firsts[k][slot], static_cast<std::uint32_t>(slot));
        break;
      }
    }
  }
  std::ranges::sort(present);
  std::vector<std::uint32_t> group_of(slots, kNoGroup);
  Grouping out;
  out.groups = present.size();
  for (std::size_t g = 0; g < present.size(); ++g) {
    group_of[present[g].second] = static_cast<std::uint32_t>(g);
    out.first_row.push_back(present[g].first);
  }
  out.ids.resize(frame.row_count);
  advise_huge_pages(out.ids.data(), out.ids.size() * sizeof(std::uint32_t));
  parallel_each(pieces.size(), [&](std::size_t p) {
    const Piece& piece = pieces[p];
    std::uint32_t* ids = out.ids.data() + piece.first - piece.begin;
    for (std::uint64_t r = piece.begin; r < piece.end; ++r) {
      ids[r] = group_of[slot_of(key.probe(piece.block, r))];
    }
  });
  return out;
}

template <class Key>
Grouping group_with(const Frame& frame, std::span<const std::uint64_t> starts, const Key& key) {
  const std::vector<Piece> pieces = cut_pieces(frame, starts);
  if constexpr (std::is_same_v<Key, SingleKey<KeyKind::Integer>> ||
                std::is_same_v<Key, SingleKey<KeyKind::Boolean>>) {
    if (auto direct = group_direct(frame, pieces, key)) return std::move(*direct);
  }
  if (auto small = group_small(frame, pieces, starts, key)) return std::move(*small);
  return group_many(frame, pieces, key);
}

// The key columns, one pointer per block each. Errors: blocks not matching the schema.
Result<std::vector<KeyColumn>> key_columns_of(const Frame& frame,
                                              const std::vector<std::size_t>& key_columns) {
  std::vector<KeyColumn> columns;
  for (std::size_t c : key_columns) {
    KeyColumn column{key_kind(frame.schema->column_types[c]), {}};
    for (const Block& block : frame.blocks) {
      if (c >= block.columns.size()) return fail("Block holds fewer columns than the schema");
      if (column.kind == KeyKind::Text && !block.columns[c].offsets) {
        return fail("variable column without offsets");
      }
      column.blocks.push_back(&block.columns[c]);
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

// Calls fn with the key of these columns: a single column of its kind, or several.
template <class Fn>
decltype(auto) with_key(const std::vector<KeyColumn>& columns, const Fn& fn) {
  if (columns.size() > 1) return fn(MultiKey{&columns});
  return with_kind(columns.front().kind, [&](auto kind) {
    return fn(SingleKey<decltype(kind)::value>{&columns.front()});
  });
}

}  // namespace

Result<Grouping> group_rows(const Frame& frame, const std::vector<std::size_t>& key_columns) {
  auto starts = block_starts(frame);
  if (!starts) return fail(std::move(starts.error()));
  if (frame.row_count >= kNoGroup) {
    return fail(fmt::format("a group-by takes at most {} rows, the frame has {}", kNoGroup - 1,
                            frame.row_count));
  }
  if (key_columns.empty()) {
    Grouping whole;
    whole.groups = 1;
    whole.first_row = {0};
    return whole;
  }
  auto columns = key_columns_of(frame, key_columns);
  if (!columns) return fail(std::move(columns.error()));
  return with_key(
      *columns, [&](const auto& key) { return Result<Grouping>(group_with(frame, *starts, key)); });
}

// ---- Aggregates --------------------------------------------------------------------------------

namespace {

// Per-group state of one aggregate over one column; rows are folded in frame order within a
// piece, and pieces are merged left to right.
struct StateBase {
  virtual ~StateBase() = default;
};

template <class S>
struct States : StateBase {
  static_assert(std::is_trivially_destructible_v<S> && alignof(S) <= 16);
  // Made in parallel in raw storage: for millions of groups, a serial fill is a noticeable part
  // of the time.
  // States start on a cache line, so that a state of 64 bytes or less never spans two.
  explicit States(std::uint64_t groups) : bytes(groups * sizeof(S) + kLine), size(groups) {
    const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
    first = reinterpret_cast<S*>(bytes.data() + ((kLine - at % kLine) % kLine));
    advise_huge_pages(bytes.data(), bytes.size());
    parallel_ranges(groups, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t g = begin; g < end; ++g) new (data() + g) S{};
    });
  }
  S* data() { return first; }
  const S* data() const { return first; }
  static constexpr std::size_t kLine = 64;
  MiVector<std::byte> bytes;
  S* first;
  std::uint64_t size;
};

class Aggregator {
 public:
  virtual ~Aggregator() = default;
  virtual std::unique_ptr<StateBase> make(std::uint64_t groups) const = 0;
  // Folds frame rows begin .. end; ids[k] is the group of frame row begin + k (null: group 0).
  virtual void fold_range(StateBase& states, std::uint64_t begin, std::uint64_t end,
                          const std::uint32_t* ids) const = 0;
  // Adds each group g of `piece` (the states of rows after those already in `into`) to group
  // to_group[g] of `into`.
  virtual void merge_into(StateBase& into, const StateBase& piece,
                          std::span<const std::uint32_t> to_group) const = 0;
  // Folds the listed frame rows (ascending).
  virtual void fold_rows(StateBase& states, std::span<const std::uint32_t> rows,
                         const std::uint32_t* ids) const = 0;
  // Adds `later` (the states of rows after those of `into`) to `into`.
  virtual void merge(StateBase& into, const StateBase& later) const = 0;
  // The output column of `op` for groups begin .. end.
  virtual Result<ColumnData> finish(const StateBase& states, std::uint64_t begin, std::uint64_t end,
                                    AggOp op) const = 0;
};

// The column of an aggregate across the frame's blocks.
struct Source {
  std::vector<const ColumnData*> blocks;
  std::span<const std::uint64_t> starts;  // frame row of each block, then the row count
  ColumnType type = ColumnType::Int64;
};

ColumnData fixed_output(ColumnType type, std::uint64_t rows) {
  ColumnData out = ColumnData::empty(type);
  out.data.resize(rows * (type == ColumnType::Boolean ? 1 : 8));
  advise_huge_pages(out.data.data(), out.data.size());
  out.len = rows;
  return out;
}

// Sets the validity mask from per-row flags, only when some row is null.
void set_validity(ColumnData& out, MiVector<std::uint8_t> valid) {
  if (std::ranges::find(valid, std::uint8_t{0}) != valid.end()) out.nulls = std::move(valid);
}

// Copies a tile of a fixed-width column to rows at .. of `whole`, a column of `rows` rows made
// at the first tile; a mask is made (all present so far) when a tile holds nulls.
void place_tile(ColumnData& whole, const ColumnData& tile, std::uint64_t at, std::uint64_t rows) {
  const std::size_t width = tile.dtype == ColumnType::Boolean ? 1 : 8;
  if (whole.len != rows) whole = fixed_output(tile.dtype, rows);
  std::memcpy(whole.data.data() + at * width, tile.data.data(), tile.len * width);
  if (tile.nulls) {
    if (!whole.nulls) whole.nulls.emplace(rows, std::uint8_t{1});
    std::memcpy(whole.nulls->data() + at, tile.nulls->data(), tile.len);
  } else if (whole.nulls) {
    std::memset(whole.nulls->data() + at, 1, tile.len);
  }
}

Result<ColumnData> text_output(ColumnType type, std::span<const std::string_view> texts,
                               MiVector<std::uint8_t> valid) {
  ColumnData out = ColumnData::empty(type);
  std::uint64_t bytes = 0;
  for (std::string_view text : texts) bytes += text.size();
  if (bytes > std::numeric_limits<std::uint32_t>::max()) {
    return fail("text output beyond the 4 GiB limit of a column");
  }
  out.data.resize(bytes);
  out.offsets.emplace(texts.size() + 1);
  std::uint32_t at = 0;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    (*out.offsets)[k] = at;
    if (!texts[k].empty()) std::memcpy(out.data.data() + at, texts[k].data(), texts[k].size());
    at += static_cast<std::uint32_t>(texts[k].size());
  }
  (*out.offsets)[texts.size()] = at;
  out.len = texts.size();
  set_validity(out, std::move(valid));
  return out;
}

// Rule: State, update(State&, column, row, frame row), merge(State&, const State&) and
// finish(span<const State>, Source) -> Result<ColumnData>. kCountsRows rules see every row,
// nulls included, and read no column.
template <class Rule>
class RuleAggregator final : public Aggregator {
  using S = typename Rule::State;

 public:
  RuleAggregator(Source source, Rule rule) : source_(std::move(source)), rule_(std::move(rule)) {}

  std::unique_ptr<StateBase> make(std::uint64_t groups) const override {
    return std::make_unique<States<S>>(groups);
  }

  void fold_range(StateBase& base, std::uint64_t begin, std::uint64_t end,
                  const std::uint32_t* ids) const override {
    S* states = static_cast<States<S>&>(base).data();
    const auto& starts = source_.starts;
    std::size_t b = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), begin) -
                                             starts.begin() - 1);
    for (std::uint64_t at = begin; at < end; ++b) {
      const std::uint64_t stop = std::min(end, starts[b + 1]);
      const std::uint64_t lo = at - starts[b], hi = stop - starts[b];
      // group[k] is the group of row lo + k of block b
      const std::uint32_t* group = ids ? ids + (at - begin) : nullptr;
      const std::uint64_t n = hi - lo;
      if constexpr (Rule::kCountsRows) {
        for (std::uint64_t k = 0; k < n; ++k) rule_.update(states[group ? group[k] : 0]);
      } else {
        const ColumnData& column = *source_.blocks[b];
        const std::uint8_t* valid = column.nulls ? column.nulls->data() + lo : nullptr;
        const std::uint64_t first = starts[b] + lo;
        if (group != nullptr && valid == nullptr) {
          for (std::uint64_t k = 0; k < n; ++k) {
            rule_.update(states[group[k]], column, lo + k, first + k);
          }
        } else {
          for (std::uint64_t k = 0; k < n; ++k) {
            if (valid != nullptr && valid[k] == 0) continue;
            rule_.update(states[group ? group[k] : 0], column, lo + k, first + k);
          }
        }
      }
      at = stop;
    }
  }

  void fold_rows(StateBase& base, std::span<const std::uint32_t> rows,
                 const std::uint32_t* ids) const override {
    S* states = static_cast<States<S>&>(base).data();
    const auto& starts = source_.starts;
    std::size_t b = 0;
    for (std::uint32_t row : rows) {
      if constexpr (Rule::kCountsRows) {
        rule_.update(states[ids[row]]);
      } else {
        while (starts[b + 1] <= row) ++b;
        const ColumnData& column = *source_.blocks[b];
        const std::uint64_t r = row - starts[b];
        if (!column.is_valid(r)) continue;
        rule_.update(states[ids[row]], column, r, row);
      }
    }
  }

  void merge_into(StateBase& into, const StateBase& piece,
                  std::span<const std::uint32_t> to_group) const override {
    S* a = static_cast<States<S>&>(into).data();
    const S* b = static_cast<const States<S>&>(piece).data();
    for (std::size_t g = 0; g < to_group.size(); ++g) rule_.merge(a[to_group[g]], b[g]);
  }

  void merge(StateBase& into, const StateBase& later) const override {
    auto& a = static_cast<States<S>&>(into);
    const auto& b = static_cast<const States<S>&>(later);
    for (std::uint64_t g = 0; g < a.size; ++g) rule_.merge(a.data()[g], b.data()[g]);
  }

  Result<ColumnData> finish(const StateBase& base, std::uint64_t begin, std::uint64_t end,
                            AggOp op) const override {
    const auto& states = static_cast<const States<S>&>(base);
    return rule_.finish(std::span<const S>(states.data() + begin, end - begin), source_, op);
  }

 private:
  Source source_;
  Rule rule_;
};

// A compensated (Kahan-Babuska-Neumaier) sum: the running sum and the rounding errors it dropped.
struct CompensatedSum {
  double sum = 0, error = 0;
  // The rounding error of sum + x, found exactly without comparing magnitudes (Knuth's two-sum):
  // the same error term as ordering the operands first, with no branch.
  void add(double x) {
    const double t = sum + x;
    const double x_part = t - sum;
    error += (sum - (t - x_part)) + (x - x_part);
    sum = t;
  }
  void add(const CompensatedSum& other) {
    add(other.sum);
    error += other.error;
  }
  // Infinities and NaN make the error term meaningless; the plain sum is then the answer.
  double value() const { return std::isfinite(sum) ? sum + error : sum; }
};

struct CountRule {
  static constexpr bool kCountsRows = false;
  using State = std::uint64_t;
  void update(State& s, const ColumnData&, std::uint64_t, std::uint64_t) const { ++s; }
  void merge(State& a, const State& b) const { a += b; }
  Result<ColumnData> finish(std::span<const State> states, const Source&, AggOp) const {
    ColumnData out = fixed_output(ColumnType::Int64, states.size());
    for (std::size_t g = 0; g < states.size(); ++g) {
      out.values<std::int64_t>()[g] = static_cast<std::int64_t>(states[g]);
    }
    return out;
  }
};

struct LenRule : CountRule {
  static constexpr bool kCountsRows = true;
  void update(State& s) const { ++s; }
};

// An exact sum of Int64 values: the sum modulo 2^64 as a signed word, and the times it wrapped.
// The wrap count changes only when the word overflows, so a row costs one checked addition.
struct WideSum {
  std::int64_t low = 0;
  std::int64_t wraps = 0;  // the sum is wraps * 2^64 + low
  void add(std::int64_t v) {
    if (__builtin_add_overflow(low, v, &low)) [[unlikely]]
      wraps += v < 0 ? -1 : 1;
  }
  void add(const WideSum& other) {
    wraps += other.wraps;
    add(other.low);
  }
  __int128 value() const {
    return static_cast<__int128>(wraps) * (static_cast<__int128>(1) << 64) + low;
  }
};

template <int>
struct NoPart {};

// Everything count, sum, mean, min, max, std and var need of one numeric column, kept in one
// state per group so that a row is read once for all of them; the state holds only the parts the
// requests need. Int64 and Boolean values sum exactly in 128 bits (a sum beyond Int64 is an error
// when asked for); Float64 values in a compensated sum, and their extremes pass over NaN. The
// variance comes from sums of deviations from a shift (the first value met), which stay accurate
// without a division per row; a merged state holds its mean as the shift, so its deviations sum
// to 0.
template <bool Integer, bool Sum, bool Extremes, bool Variance>
struct NumericRule {
  static constexpr bool kCountsRows = false;
  std::string column;
  using Value = std::conditional_t<Integer, std::int64_t, double>;
  struct SumPart {
    std::conditional_t<Integer, WideSum, CompensatedSum> total{};
  };
  // Start beyond every value, so that each update is one comparison without a branch; a NaN
  // compares false and leaves them as they are. A Float64 group whose low is still above its high
  // met no number.
  struct ExtremePart {
    Value low = std::numeric_limits<Value>::has_infinity ? std::numeric_limits<Value>::infinity()
                                                         : std::numeric_limits<Value>::max();
    Value high = std::numeric_limits<Value>::has_infinity ? -std::numeric_limits<Value>::infinity()
                                                          : std::numeric_limits<Value>::min();
  };
  struct VariancePart {
    double shift = 0, deviations = 0, squares = 0;
  };
  struct State : std::conditional_t<Sum, SumPart, NoPart<0>>,
                 std::conditional_t<Extremes, ExtremePart, NoPart<1>>,
                 std::conditional_t<Variance, VariancePart, NoPart<2>> {
    std::uint32_t n = 0;  // a group-by takes fewer than 2^32 rows
  };

  void update(State& s, const ColumnData& c, std::uint64_t r, std::uint64_t) const {
    Value v;
    if constexpr (Integer) {
      v = c.dtype == ColumnType::Boolean ? (c.data[r] != 0 ? 1 : 0) : c.values<std::int64_t>()[r];
    } else {
      v = c.values<double>()[r];
    }
    ++s.n;
    if constexpr (Sum) s.total.add(v);
    if constexpr (Extremes) {
      s.low = v < s.low ? v : s.low;
      s.high = v > s.high ? v : s.high;
    }
    if constexpr (Variance) {
      const auto x = static_cast<double>(v);
      if (s.n == 1) s.shift = x;
      const double d = x - s.shift;
      s.deviations += d;
      s.squares += d * d;
    }
  }

  static double mean_of(const State& s) {
    if constexpr (Variance) {
      return s.shift + s.deviations / static_cast<double>(s.n);
    } else {
      return 0;
    }
  }
  static double m2_of(const State& s) {
    if constexpr (Variance) {
      return s.squares - s.deviations * s.deviations / static_cast<double>(s.n);
    } else {
      return 0;
    }
  }

  void merge(State& a, const State& b) const {
    if (b.n == 0) return;
    if (a.n == 0) {
      a = b;
      return;
    }
    if constexpr (Sum) a.total.add(b.total);
    if constexpr (Extremes) {
      a.low = b.low < a.low ? b.low : a.low;
      a.high = b.high > a.high ? b.high : a.high;
    }
    if constexpr (Variance) {
      const double na = a.n, nb = b.n, n = na + nb;
      const double mean_a = mean_of(a), delta = mean_of(b) - mean_a;
      a.squares = m2_of(a) + m2_of(b) + delta * delta * na * nb / n;
      a.shift = mean_a + delta * nb / n;
      a.deviations = 0;
    }
    a.n += b.n;
  }

  Result<ColumnData> finish(std::span<const State> states, const Source& source, AggOp op) const {
    const std::size_t count = states.size();
    MiVector<std::uint8_t> valid(count, 1);
    ColumnData out =
        fixed_output(op == AggOp::Min || op == AggOp::Max                  ? source.type
                     : op == AggOp::Count || (op == AggOp::Sum && Integer) ? ColumnType::Int64
                                                                           : ColumnType::Float64,
                     count);
    for (std::size_t g = 0; g < count; ++g) {
      const State& s = states[g];
      if (op == AggOp::Count) {
        out.values<std::int64_t>()[g] = s.n;
        continue;
      }
      if constexpr (Sum) {
        if (op == AggOp::Sum || op == AggOp::Mean) {
          if constexpr (Integer) {
            const __int128 total = s.total.value();
            if (op == AggOp::Mean) {
              valid[g] = s.n > 0;
              out.values<double>()[g] = s.n > 0 ? static_cast<double>(total) / s.n : 0.0;
            } else if (total > std::numeric_limits<std::int64_t>::max() ||
                       total < std::numeric_limits<std::int64_t>::min()) {
              return fail(fmt::format("Integer overflow in sum of column '{}'", column));
            } else {
              out.values<std::int64_t>()[g] = static_cast<std::int64_t>(total);
            }
          } else {
            const double total = s.total.value();
            valid[g] = op == AggOp::Sum || s.n > 0;
            out.values<double>()[g] = op == AggOp::Sum ? total : (s.n > 0 ? total / s.n : 0.0);
          }
          continue;
        }
      }
      if constexpr (Extremes) {
        if (op == AggOp::Min || op == AggOp::Max) {
          const Value v = op == AggOp::Min ? s.low : s.high;
          valid[g] = s.n > 0;
          if constexpr (Integer) {
            if (source.type == ColumnType::Boolean) {
              out.data[g] = v != 0 ? 1 : 0;
            } else {
              out.values<std::int64_t>()[g] = v;
            }
          } else {
            // Values but no number in them: every value was NaN.
            out.values<double>()[g] =
                s.low <= s.high ? v : (s.n > 0 ? std::numeric_limits<double>::quiet_NaN() : 0.0);
          }
          continue;
        }
      }
      if constexpr (Variance) {  // std or var
        valid[g] = s.n >= 2;
        double v = 0;
        if (s.n >= 2) {
          const double m2 = m2_of(s);
          v = std::isnan(m2) ? m2 : std::max(0.0, m2) / (s.n - 1);
          if (op == AggOp::Std) v = std::sqrt(v);
        }
        out.values<double>()[g] = v;
      }
    }
    set_validity(out, std::move(valid));
    return out;
  }
};

// Smallest or largest value of an Int64, Date or Timestamp column.
template <bool Max>
struct IntExtremeRule {
  static constexpr bool kCountsRows = false;
  ColumnType type;
  struct State {
    std::int64_t value = 0;
    bool seen = false;
  };
  static void take(State& s, std::int64_t v) {
    if (!s.seen || (Max ? v > s.value : v < s.value)) s.value = v;
    s.seen = true;
  }
  void update(State& s, const ColumnData& c, std::uint64_t r, std::uint64_t) const {
    take(s, c.values<std::int64_t>()[r]);
  }
  void merge(State& a, const State& b) const {
    if (b.seen) take(a, b.value);
  }
  Result<ColumnData> finish(std::span<const State> states, const Source&, AggOp) const {
    ColumnData out = fixed_output(type, states.size());
    MiVector<std::uint8_t> valid(states.size(), 1);
    for (std::size_t g = 0; g < states.size(); ++g) {
      valid[g] = states[g].seen;
      out.values<std::int64_t>()[g] = states[g].value;
    }
    set_validity(out, std::move(valid));
    return out;
  }
};

// Utf8 and Json extremes compare bytes; the states point into the frame's own text.
template <bool Max>
struct TextExtremeRule {
  static constexpr bool kCountsRows = false;
  ColumnType type;
  struct State {
    std::string_view value;
    bool seen = false;
  };
  static void take(State& s, std::string_view v) {
    if (!s.seen || (Max ? v > s.value : v < s.value)) s.value = v;
    s.seen = true;
  }
  void update(State& s, const ColumnData& c, std::uint64_t r, std::uint64_t) const {
    take(s, c.text(r));
  }
  void merge(State& a, const State& b) const {
    if (b.seen) take(a, b.value);
  }
  Result<ColumnData> finish(std::span<const State> states, const Source&, AggOp) const {
    std::vector<std::string_view> texts(states.size());
    MiVector<std::uint8_t> valid(states.size(), 1);
    for (std::size_t g = 0; g < states.size(); ++g) {
      valid[g] = states[g].seen;
      texts[g] = states[g].value;
    }
    return text_output(type, texts, std::move(valid));
  }
};

// The first or last non-null value: the frame row it stands in, read when finishing.
template <bool Last>
struct EdgeRule {
  static constexpr bool kCountsRows = false;
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  struct State {
    std::uint64_t row = kNone;
  };
  void update(State& s, const ColumnData&, std::uint64_t, std::uint64_t frame_row) const {
    if (Last || s.row == kNone) s.row = frame_row;
  }
  void merge(State& a, const State& b) const {
    if (b.row != kNone && (Last || a.row == kNone)) a.row = b.row;
  }
  Result<ColumnData> finish(std::span<const State> states, const Source& source, AggOp) const {
    MiVector<std::uint8_t> valid(states.size(), 1);
    std::vector<std::pair<const ColumnData*, std::uint64_t>> at(states.size(), {nullptr, 0});
    for (std::size_t g = 0; g < states.size(); ++g) {
      valid[g] = states[g].row != kNone;
      if (!valid[g]) continue;
      const std::uint64_t row = states[g].row;
      const auto b = static_cast<std::size_t>(
          std::upper_bound(source.starts.begin(), source.starts.end(), row) -
          source.starts.begin() - 1);
      at[g] = {source.blocks[b], row - source.starts[b]};
    }
    if (is_variable(source.type)) {
      std::vector<std::string_view> texts(states.size());
      for (std::size_t g = 0; g < states.size(); ++g) {
        if (at[g].first != nullptr) texts[g] = at[g].first->text(at[g].second);
      }
      return text_output(source.type, texts, std::move(valid));
    }
    ColumnData out = fixed_output(source.type, states.size());
    const std::size_t width = source.type == ColumnType::Boolean ? 1 : 8;
    for (std::size_t g = 0; g < states.size(); ++g) {
      if (at[g].first == nullptr) continue;
      std::memcpy(out.data.data() + g * width, at[g].first->data.data() + at[g].second * width,
                  width);
    }
    set_validity(out, std::move(valid));
    return out;
  }
};

bool numeric(ColumnType type) {
  return type == ColumnType::Int64 || type == ColumnType::Float64 || type == ColumnType::Boolean;
}

// The output type of an aggregate of a column of this type, or nothing when it does not apply.
std::optional<ColumnType> output_type(AggOp op, ColumnType type) {
  switch (op) {
    case AggOp::Count:
    case AggOp::Len:
    case AggOp::NUnique: return ColumnType::Int64;
    case AggOp::Sum:
      if (!numeric(type)) return std::nullopt;
      return type == ColumnType::Float64 ? ColumnType::Float64 : ColumnType::Int64;
    case AggOp::Mean:
    case AggOp::Std:
    case AggOp::Var:
      if (!numeric(type)) return std::nullopt;
      return ColumnType::Float64;
    default: return type;
  }
}

template <class Rule>
std::unique_ptr<Aggregator> make_rule(const Source& source, Rule rule) {
  return std::make_unique<RuleAggregator<Rule>>(source, std::move(rule));
}

// Ops of a numeric column that share one state per group.
bool shares_numeric_state(AggOp op, ColumnType type) {
  return numeric(type) &&
         (op == AggOp::Count || op == AggOp::Sum || op == AggOp::Mean || op == AggOp::Min ||
          op == AggOp::Max || op == AggOp::Std || op == AggOp::Var);
}

// The aggregator of one request that keeps a state of its own (not a shared numeric one; n_unique
// is counted apart, from a finer grouping).
std::unique_ptr<Aggregator> make_aggregator(const AggSpec& spec, const Source& source) {
  const bool text = is_variable(source.type);
  switch (spec.op) {
    case AggOp::Count: return make_rule(source, CountRule{});
    case AggOp::Len: return make_rule(source, LenRule{});
    case AggOp::Min:
      if (text) return make_rule(source, TextExtremeRule<false>{source.type});
      return make_rule(source, IntExtremeRule<false>{source.type});
    case AggOp::Max:
      if (text) return make_rule(source, TextExtremeRule<true>{source.type});
      return make_rule(source, IntExtremeRule<true>{source.type});
    case AggOp::First: return make_rule(source, EdgeRule<false>{});
    case AggOp::Last: return make_rule(source, EdgeRule<true>{});
    default: return nullptr;
  }
}

// The shared numeric aggregator of a column, for the parts its requests need.
std::unique_ptr<Aggregator> make_numeric(const Source& source, const std::string& column,
                                         const std::vector<AggOp>& ops) {
  auto needs = [&](std::initializer_list<AggOp> wanted) {
    return std::ranges::any_of(
        ops, [&](AggOp op) { return std::ranges::find(wanted, op) != wanted.end(); });
  };
  const bool sum = needs({AggOp::Sum, AggOp::Mean});
  const bool extremes = needs({AggOp::Min, AggOp::Max});
  const bool variance = needs({AggOp::Std, AggOp::Var});
  // One instantiation per combination of parts, so each state holds only what is asked.
  auto make = [&]<bool Integer, bool Sum, bool Extremes, bool Variance>() {
    return make_rule(source, NumericRule<Integer, Sum, Extremes, Variance>{column});
  };
  auto with_variance = [&]<bool Integer, bool Sum, bool Extremes>() {
    return variance ? make.template operator()<Integer, Sum, Extremes, true>()
                    : make.template operator()<Integer, Sum, Extremes, false>();
  };
  auto with_extremes = [&]<bool Integer, bool Sum>() {
    return extremes ? with_variance.template operator()<Integer, Sum, true>()
                    : with_variance.template operator()<Integer, Sum, false>();
  };
  auto with_sum = [&]<bool Integer>() {
    return sum ? with_extremes.template operator()<Integer, true>()
               : with_extremes.template operator()<Integer, false>();
  };
  return source.type == ColumnType::Float64 ? with_sum.template operator()<false>()
                                            : with_sum.template operator()<true>();
}

// Distinct non-null values per group: the rows grouped again by the keys and the column, each
// finer group adding one to the group of its first row when its value is not null.
Result<std::vector<std::int64_t>> count_unique(const Frame& frame, const Grouping& grouping,
                                               std::vector<std::size_t> keys, std::size_t column,
                                               std::span<const std::uint64_t> starts) {
  keys.push_back(column);
  auto finer = group_rows(frame, keys);
  if (!finer) return fail(std::move(finer.error()));
  std::vector<std::int64_t> counts(grouping.groups, 0);
  for (std::uint64_t row : finer->first_row) {
    const auto b = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), row) -
                                            starts.begin() - 1);
    if (!frame.blocks[b].columns[column].is_valid(row - starts[b])) continue;
    ++counts[grouping.ids.empty() ? 0 : grouping.ids[row]];
  }
  return counts;
}

// The states of every aggregate, folded over all rows.
std::vector<std::unique_ptr<StateBase>> fold_all(
    const std::vector<std::unique_ptr<Aggregator>>& aggregators, const Grouping& grouping,
    std::uint64_t rows) {
  const std::uint32_t* ids = grouping.ids.empty() ? nullptr : grouping.ids.data();
  std::vector<std::unique_ptr<StateBase>> result(aggregators.size());
  if (grouping.groups > kSmallGroups) {
    // Many groups: one set of states; each task owns a range of group numbers and folds the rows
    // of its groups in frame order, so every group sees its rows in order whatever the split.
    for (std::size_t a = 0; a < aggregators.size(); ++a) {
      if (aggregators[a]) result[a] = aggregators[a]->make(grouping.groups);
    }
    const std::uint64_t groups = grouping.groups;
    const auto tasks = static_cast<std::size_t>(std::clamp<std::uint64_t>(
        static_cast<std::uint64_t>(oneapi::tbb::this_task_arena::max_concurrency()), 1,
        std::max<std::uint64_t>(1, groups / 1024)));
    parallel_each(tasks, [&](std::size_t t) {
      const std::uint64_t low = groups * t / tasks, high = groups * (t + 1) / tasks;
      MiVector<std::uint32_t> mine(kPieceRows);
      for (std::uint64_t begin = 0; begin < rows; begin += kPieceRows) {
        const std::uint64_t end = std::min(rows, begin + kPieceRows);
        std::size_t count = 0;
        for (std::uint64_t r = begin; r < end; ++r) {
          mine[count] = static_cast<std::uint32_t>(r);
          count += ids[r] - low < high - low;
        }
        for (std::size_t a = 0; a < aggregators.size(); ++a) {
          if (aggregators[a]) {
            aggregators[a]->fold_rows(*result[a], std::span(mine.data(), count), ids);
          }
        }
      }
    });
    return result;
  }
  // Few groups: states per piece of frame rows, merged in frame order.
  const std::uint64_t pieces = std::max<std::uint64_t>(1, (rows + kPieceRows - 1) / kPieceRows);
  std::vector<std::vector<std::unique_ptr<StateBase>>> partial(pieces);
  parallel_each(pieces, [&](std::size_t p) {
    partial[p].resize(aggregators.size());
    const std::uint64_t begin = p * kPieceRows, end = std::min(rows, begin + kPieceRows);
    for (std::size_t a = 0; a < aggregators.size(); ++a) {
      if (!aggregators[a]) continue;
      partial[p][a] = aggregators[a]->make(grouping.groups);
      aggregators[a]->fold_range(*partial[p][a], begin, end, ids ? ids + begin : nullptr);
    }
  });
  parallel_each(aggregators.size(), [&](std::size_t a) {
    if (!aggregators[a]) return;
    for (std::uint64_t p = 1; p < pieces; ++p)
      aggregators[a]->merge(*partial[0][a], *partial[p][a]);
    result[a] = std::move(partial[0][a]);
  });
  return result;
}

// Few groups, grouped and aggregated in one pass: each run of rows numbers its rows by its own
// groups (a hash table behind a small cache) and folds every aggregate over them while the run
// is in the cache; the runs' groups are then merged in frame
// order and their states added into one set. Empty when some run holds more than kSmallGroups
// groups.
struct FewGroups {
  std::uint64_t groups = 0;
  std::vector<std::uint64_t> first_row;
  std::vector<std::unique_ptr<StateBase>> states;
};

template <class Key>
std::optional<FewGroups> group_and_fold_few(
    const Frame& frame, std::span<const std::uint64_t> starts, const Key& key,
    const std::vector<std::unique_ptr<Aggregator>>& aggregators) {
  const std::vector<Piece> pieces = cut_pieces(frame, starts);
  // A part is a fixed run of frame rows (kPieceRows of them; its pieces are cut further at block
  // ends), so that the states and their merges do not depend on the block layout.
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // pieces [first, last) of each part
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (runs.empty() ||
        pieces[p].first / kPieceRows != pieces[runs.back().first].first / kPieceRows) {
      runs.emplace_back(p, p);
    }
    runs.back().second = p + 1;
  }
  // Each part's table of groups and the states of every aggregate over them, until merged.
  std::vector<std::optional<GroupTable<Key>>> tables(runs.size());
  std::vector<std::vector<std::unique_ptr<StateBase>>> states(runs.size());
  std::atomic<bool> too_many = false;
  std::uint64_t expected_groups = 64;
  auto run_part = [&](std::size_t part_index) {
    const auto [first_piece, last_piece] = runs[part_index];
    const std::uint64_t begin = pieces[first_piece].first;
    const std::uint64_t end =
        pieces[last_piece - 1].first + (pieces[last_piece - 1].end - pieces[last_piece - 1].begin);
    // The group of each row of the part, in a buffer each thread keeps for its next part.
    thread_local MiVector<std::uint32_t> ids;
    ids.resize(std::max<std::uint64_t>(ids.size(), end - begin));
    // Sized for as many groups as the first part met, so that later parts rarely grow it.
    GroupTable<Key>& table = tables[part_index].emplace(expected_groups);
    for (std::size_t p = first_piece; p < last_piece; ++p) {
      const Piece& piece = pieces[p];
      if (!piece_ids(piece, key, table, ids.data() + (piece.first - begin))) return false;
    }
    std::vector<std::unique_ptr<StateBase>>& part = states[part_index];
    part.resize(aggregators.size());
    for (std::size_t a = 0; a < aggregators.size(); ++a) {
      part[a] = aggregators[a]->make(table.size());
      aggregators[a]->fold_range(*part[a], begin, end, ids.data());
    }
    return true;
  };

  // Finished parts are merged in part order (so the sums are the same for any thread count)
  // while later parts are still being folded: their groups numbered in one table, their states
  // added to the whole's, then freed. One thread merges at a time; a thread that finishes a part
  // merges whatever is ready in order, and looks again after letting go, so no ready part is
  // left behind.
  FewGroups out;
  GroupTable<Key> global(64);
  out.states.resize(aggregators.size());
  for (std::size_t a = 0; a < aggregators.size(); ++a) {
    out.states[a] = aggregators[a]->make(kSmallGroups + 1);
  }
  std::vector<std::atomic<bool>> done(runs.size());
  std::atomic<std::size_t> merged = 0;
  std::mutex merging;
  std::vector<std::uint32_t> to_group;
  auto merge_ready = [&] {
    for (;;) {
      {
        std::unique_lock lock(merging, std::try_to_lock);
        if (!lock.owns_lock()) return;
        for (std::size_t p = merged.load(); p < runs.size() && done[p].load(); p = ++merged) {
          if (too_many.load() || !number_groups(*tables[p], key, global, to_group)) {
            too_many = true;
            return;
          }
          for (std::size_t a = 0; a < aggregators.size(); ++a) {
            aggregators[a]->merge_into(*out.states[a], *states[p][a], to_group);
          }
          tables[p].reset();
          states[p].clear();
        }
      }
      const std::size_t next = merged.load();
      if (next >= runs.size() || !done[next].load()) return;
    }
  };
  // The first part decides whether the many-groups way is the better start, and sizes the
  // tables of the others.
  if (runs.empty()) return out;
  if (!run_part(0)) return std::nullopt;
  expected_groups = std::max<std::uint64_t>(64, tables[0]->size());
  done[0] = true;
  merge_ready();
  // Parts are taken in order from a shared counter, so that they finish nearly in order.
  std::atomic<std::size_t> next_part = 1;
  const auto workers =
      static_cast<std::size_t>(std::max(1, oneapi::tbb::this_task_arena::max_concurrency()));
  parallel_each(std::min(workers, runs.size() - 1), [&](std::size_t) {
    for (std::size_t p = next_part++; p < runs.size() && !too_many.load(); p = next_part++) {
      if (!run_part(p)) {
        too_many = true;
        return;
      }
      done[p] = true;
      merge_ready();
    }
  });
  merge_ready();
  if (too_many || merged.load() != runs.size()) return std::nullopt;
  for (std::uint64_t place : global.first_places()) {
    out.first_row.push_back(starts[block_of(place)] + row_of(place));
  }
  out.groups = out.first_row.size();
  return out;
}

}  // namespace

Result<Frame> group_by(const Frame& frame, const std::vector<std::string>& keys,
                       const std::vector<AggSpec>& aggs) {
  auto starts = block_starts(frame);
  if (!starts) return fail(std::move(starts.error()));
  const Schema& schema = *frame.schema;
  for (const Block& block : frame.blocks) {
    if (block.columns.size() < schema.column_count()) {
      return fail("Block holds fewer columns than the schema");
    }
  }
  Schema out_schema;
  auto add_output = [&](const std::string& name, ColumnType type) -> Status {
    if (std::ranges::find(out_schema.column_names, name) != out_schema.column_names.end()) {
      return fail(fmt::format("Duplicate output column '{}'", name));
    }
    out_schema.column_names.push_back(name);
    out_schema.column_types.push_back(type);
    return {};
  };
  std::vector<std::size_t> key_columns;
  for (const std::string& key : keys) {
    const std::ptrdiff_t c = schema.index_of(key);
    if (c < 0) return fail(fmt::format("Column '{}' not found", key));
    key_columns.push_back(static_cast<std::size_t>(c));
    if (auto added = add_output(key, schema.column_types[key_columns.back()]); !added) {
      return fail(std::move(added.error()));
    }
  }
  std::vector<Source> sources(aggs.size());
  std::vector<std::size_t> agg_columns(aggs.size(), 0);
  for (std::size_t a = 0; a < aggs.size(); ++a) {
    Source& source = sources[a];
    source.starts = *starts;
    if (aggs[a].op != AggOp::Len) {
      const std::ptrdiff_t c = schema.index_of(aggs[a].column);
      if (c < 0) return fail(fmt::format("Column '{}' not found", aggs[a].column));
      agg_columns[a] = static_cast<std::size_t>(c);
      source.type = schema.column_types[agg_columns[a]];
      for (const Block& block : frame.blocks) {
        const ColumnData& column = block.columns[agg_columns[a]];
        if (is_variable(source.type) && !column.offsets) {
          return fail("variable column without offsets");
        }
        source.blocks.push_back(&column);
      }
    }
    const auto type = output_type(aggs[a].op, source.type);
    if (!type) {
      return fail(fmt::format("Cannot compute {} of column '{}' of type {}", op_name(aggs[a].op),
                              aggs[a].column, type_name(source.type)));
    }
    if (auto added = add_output(aggs[a].output, *type); !added) {
      return fail(std::move(added.error()));
    }
  }

  if (frame.row_count >= kNoGroup) {
    return fail(fmt::format("a group-by takes at most {} rows, the frame has {}", kNoGroup - 1,
                            frame.row_count));
  }

  // Few groups without n_unique are grouped and aggregated in one pass; otherwise every row is
  // numbered by its group first (n_unique needs the numbers too).
  const bool counts_unique =
      std::ranges::any_of(aggs, [](const AggSpec& spec) { return spec.op == AggOp::NUnique; });
  std::optional<FewGroups> fused;
  Grouping grouping;
  if (counts_unique || keys.empty()) {
    auto numbered = group_rows(frame, key_columns);
    if (!numbered) return fail(std::move(numbered.error()));
    grouping = std::move(*numbered);
  }
  // Each request reads the states of one aggregator; requests of count, sum, mean, min, max,
  // std and var on one numeric column share one.
  constexpr std::size_t kCountedApart = std::numeric_limits<std::size_t>::max();
  std::vector<std::unique_ptr<Aggregator>> aggregators;
  std::vector<std::size_t> use(aggs.size(), kCountedApart);
  std::vector<std::vector<std::int64_t>> unique(aggs.size());
  std::vector<std::pair<std::size_t, std::vector<AggOp>>> numeric_columns;  // column, ops
  for (std::size_t a = 0; a < aggs.size(); ++a) {
    if (aggs[a].op == AggOp::Len || !shares_numeric_state(aggs[a].op, sources[a].type)) continue;
    auto it = std::ranges::find(numeric_columns, agg_columns[a],
                                &std::pair<std::size_t, std::vector<AggOp>>::first);
    if (it == numeric_columns.end()) {
      numeric_columns.push_back({agg_columns[a], {}});
      it = numeric_columns.end() - 1;
    }
    it->second.push_back(aggs[a].op);
  }
  std::vector<std::size_t> numeric_aggregator(numeric_columns.size(), kCountedApart);
  for (std::size_t a = 0; a < aggs.size(); ++a) {
    if (aggs[a].op == AggOp::NUnique) {
      auto counts = count_unique(frame, grouping, key_columns, agg_columns[a], *starts);
      if (!counts) return fail(std::move(counts.error()));
      unique[a] = std::move(*counts);
    } else if (aggs[a].op != AggOp::Len && shares_numeric_state(aggs[a].op, sources[a].type)) {
      const auto column = static_cast<std::size_t>(
          std::ranges::find(numeric_columns, agg_columns[a],
                            &std::pair<std::size_t, std::vector<AggOp>>::first) -
          numeric_columns.begin());
      if (numeric_aggregator[column] == kCountedApart) {  // the column's first request
        numeric_aggregator[column] = aggregators.size();
        aggregators.push_back(
            make_numeric(sources[a], aggs[a].column, numeric_columns[column].second));
      }
      use[a] = numeric_aggregator[column];
    } else {
      use[a] = aggregators.size();
      aggregators.push_back(make_aggregator(aggs[a], sources[a]));
    }
  }
  std::vector<std::unique_ptr<StateBase>> states;
  if (!counts_unique && !keys.empty() && frame.row_count > 0) {
    auto columns = key_columns_of(frame, key_columns);
    if (!columns) return fail(std::move(columns.error()));
    fused = with_key(*columns, [&](const auto& key) {
      return group_and_fold_few(frame, *starts, key, aggregators);
    });
    if (fused) {
      grouping.groups = fused->groups;
      grouping.first_row = std::move(fused->first_row);
      states = std::move(fused->states);
    } else {
      auto numbered = group_rows(frame, key_columns);
      if (!numbered) return fail(std::move(numbered.error()));
      grouping = std::move(*numbered);
    }
  }
  if (!keys.empty() && frame.row_count == 0) grouping.groups = 0, grouping.first_row.clear();
  const std::uint64_t groups = grouping.groups;
  if (!fused && groups > 0) states = fold_all(aggregators, grouping, frame.row_count);
  if (states.empty()) states.resize(aggregators.size());

  // Output blocks follow the input blocks: block k holds the groups first met in input block k
  // (the groups are numbered in order of their first rows, so each is a run of groups).
  const SchemaRef result_schema = make_schema(std::move(out_schema));
  struct Span {
    std::size_t block;
    std::uint64_t begin, end;
  };
  std::vector<Span> spans;
  if (keys.empty()) {
    spans.push_back({0, 0, 1});
  } else {
    const auto& first = grouping.first_row;
    std::uint64_t g = 0;
    for (std::size_t b = 0; b < frame.blocks.size() && g < groups; ++b) {
      const std::uint64_t stop = static_cast<std::uint64_t>(
          std::lower_bound(first.begin() + static_cast<std::ptrdiff_t>(g), first.end(),
                           (*starts)[b + 1]) -
          first.begin());
      if (stop > g) spans.push_back({b, g, stop});
      g = stop;
    }
  }
  std::vector<Result<Block>> blocks(spans.size(), fail(""));
  parallel_each(spans.size(), [&](std::size_t s) {
    const Span& span = spans[s];
    Block block;
    block.names = result_schema->column_names;
    block.row_count = span.end - span.begin;
    if (!keys.empty()) {
      std::vector<std::uint64_t> rows(span.end - span.begin);
      for (std::uint64_t g = span.begin; g < span.end; ++g) {
        rows[g - span.begin] = grouping.first_row[g] - (*starts)[span.block];
      }
      for (std::size_t c : key_columns) {
        auto column =
            column_gather_rows<std::uint64_t>(frame.blocks[span.block].columns[c], rows, true);
        if (!column) {
          blocks[s] = fail(std::move(column.error()));
          return;
        }
        block.columns.push_back(std::move(*column));
      }
    }
    blocks[s] = std::move(block);
  });
  grouping.ids = {};
  // One aggregator at a time, its states freed once its columns are made, so that the states
  // and the output of every aggregator are never all held at once. An aggregator that serves
  // several requests makes their columns tile by tile, so that its states are read from the
  // cache for all but the first.
  std::vector<std::vector<ColumnData>> made(spans.size(), std::vector<ColumnData>(aggs.size()));
  std::vector<std::string> errors(spans.size());
  for (std::size_t k = 0; k < aggregators.size(); ++k) {
    std::vector<std::size_t> requests;
    for (std::size_t a = 0; a < aggs.size(); ++a) {
      if (use[a] == k) requests.push_back(a);
    }
    parallel_each(spans.size(), [&](std::size_t s) {
      const Span& span = spans[s];
      if (requests.size() == 1) {
        auto column =
            aggregators[k]->finish(*states[k], span.begin, span.end, aggs[requests[0]].op);
        if (!column) {
          errors[s] = std::move(column.error());
        } else {
          made[s][requests[0]] = std::move(*column);
        }
        return;
      }
      constexpr std::uint64_t kTile = 16384;
      for (std::uint64_t tile = span.begin; tile < span.end; tile += kTile) {
        const std::uint64_t stop = std::min(span.end, tile + kTile);
        for (std::size_t a : requests) {
          auto column = aggregators[k]->finish(*states[k], tile, stop, aggs[a].op);
          if (!column) {
            errors[s] = std::move(column.error());
            return;
          }
          place_tile(made[s][a], *column, tile - span.begin, span.end - span.begin);
        }
      }
    });
    states[k].reset();
  }
  for (std::size_t s = 0; s < spans.size(); ++s) {
    if (!errors[s].empty()) return fail(std::move(errors[s]));
    if (!blocks[s]) continue;
    for (std::size_t a = 0; a < aggs.size(); ++a) {
      if (use[a] == kCountedApart) {
        ColumnData column = fixed_output(ColumnType::Int64, spans[s].end - spans[s].begin);
        for (std::uint64_t g = spans[s].begin; g < spans[s].end; ++g) {
          column.values<std::int64_t>()[g - spans[s].begin] = unique[a][g];
        }
        made[s][a] = std::move(column);
      }
      blocks[s]->columns.push_back(std::move(made[s][a]));
    }
  }
  return frame_of_blocks(result_schema, std::move(blocks));
}

}  // namespace tolmek
