// Inner hash join of two frames on one key column each.
//
// The right frame is the build side: its blocks are merged into one block and its key column
// indexed by key; the left frame is probed block by block, each left block giving at most one
// output block. Output rows: left blocks in order, left rows in order, and for each left row its
// partners in ascending right row number; columns: the left schema's, then the right schema's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "common/result.hpp"
#include "core/frame.hpp"

namespace tolmek {

// Right row numbers grouped by key: one lookup gives the ascending rows holding the key. The
// rows of all keys share one array, so probing allocates nothing per row.
template <class Key>
struct KeyIndex {
  absl::flat_hash_map<Key, std::uint32_t> groups;  // key -> group number
  std::vector<std::uint64_t> group_start;          // group g holds rows[start[g] .. start[g+1])
  std::vector<std::uint64_t> rows;

  std::span<const std::uint64_t> find(const Key& key) const {
    auto it = groups.find(key);
    if (it == groups.end()) return {};
    return {rows.data() + group_start[it->second], rows.data() + group_start[it->second + 1]};
  }
};

using NumericKeyMap = KeyIndex<std::int64_t>;
// Keys refer to the text of the merged right block, which outlives the map.
using TextKeyMap = KeyIndex<std::string_view>;

// Numeric keys are 64-bit integers standing for values of the right key column's type: Integer,
// the int64 itself; Float, the bits of the double (-0.0 written as 0.0). Two values share a key
// exactly when they are equal numbers.
enum class KeySpace { Integer, Float };

// A double as an Integer key: only an integer value within the int64 range has one.
std::optional<std::int64_t> integer_space_key(double value);
// As a Float key: a double has one unless it is NaN (which equals nothing); an int64 has one
// only when a double holds it exactly.
std::optional<std::int64_t> float_space_key(double value);
std::optional<std::int64_t> float_space_key(std::int64_t value);

// The key of row `row` of an Int64 or Float64 column in the given space, if it has one.
std::optional<std::int64_t> numeric_key(const ColumnData& column, std::uint64_t row,
                                        KeySpace space);

// A block of 0 rows with one empty column per output column and the output names.
Block build_empty_join_block(const Schema& left, const Schema& right);

// The output block for one left block (0 rows when nothing matched). The text form fails on a
// left key that is not valid UTF-8; `first_row` numbers the block's rows in that message.
Result<Block> probe_block_numeric(const Block& left, const Block& right, std::size_t left_key,
                                  const NumericKeyMap& map, KeySpace space, const Block& empty);
Result<Block> probe_block_utf8(const Block& left, const Block& right, std::size_t left_key,
                               const TextKeyMap& map, const Block& empty,
                               std::uint64_t first_row = 0);

// The join of the two frames; neither is changed.
Result<Frame> hash_join_managers(const Frame& left, const Frame& right, std::string_view left_key,
                                 std::string_view right_key);

}  // namespace tolmek
