// Joins of two frames on one or more pairs of key columns: inner, left, full, semi and anti.
//
// Keys pair up by position and must have equal types among Int64, Utf8, Date, Timestamp and
// Boolean (Utf8 compares by bytes, Boolean by truth; Float64 and Json keys are refused). A row
// whose key columns hold a null (validity byte 0) in any of them matches nothing.
//
// Rows: the left rows in order, each with its matching right rows in right order (inner, left,
// full); a left row without a match is kept once with nulls for the right columns (left, full);
// a full join then gives the right rows no left row matched, in right order, with nulls for the
// left columns except the left keys, which take that right row's keys. Semi and anti give each
// left row with (semi) or without (anti) a match once, in order.
//
// Columns: the left frame's, then the right frame's without its key columns; a right column
// whose name is already an output name takes the suffix, and is refused when the suffixed name
// is taken too. Semi and anti give the left columns only. A column carries a validity mask in an
// output block when one of its rows there is null or its input column had one.
//
// The right frame is indexed block by block (keys partitioned by hash, the partitions built in
// parallel); left blocks are probed in pieces in parallel; each left block gives at most one
// output block, and a full join adds one block for each right block with unmatched rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/frame.hpp"

namespace tolmek {

enum class JoinHow { Inner, Left, Full, Semi, Anti };

struct JoinOptions {
  std::vector<std::string> left_on;
  std::vector<std::string> right_on;
  JoinHow how = JoinHow::Inner;
  std::string suffix = "_right";
};

// Reads {"left_on": [names], "right_on": [names], "how": ..., "suffix": text}; how and suffix
// may be left out. Errors: bad JSON, unknown fields, values of the wrong kind, a missing or
// empty key list, key lists of unequal length, an unknown how.
Result<JoinOptions> parse_join_options(std::string_view json);

// The join of the two frames; neither is changed. Errors: a key column not found, a refused key
// type, keys of different types, an output name clashing even with the suffix, blocks not
// matching their frame's schema, text beyond the 4 GiB limit of an output block.
Result<Frame> join_frames(const Frame& left, const Frame& right, const JoinOptions& options);

}  // namespace tolmek
