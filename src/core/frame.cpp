/*
 * Grows, cuts and widens a frame block by block, keeping row_count equal to the sum of the kept
 * blocks' row counts. append_block defines the schema from the first block or validates later ones
 * against it; slice_range walks the blocks with a running row offset and asks each overlapping
 * block for its piece; append_column_from runs every check before touching either frame, then
 * moves, copies or slices the source column in and swaps in a widened schema last. frame_of_blocks
 * gathers blocks built apart, and global_frame hands out one lazily created frame with its mutex.
 */
#include "core/frame.hpp"

#include <fmt/format.h>

#include <algorithm>

using namespace tolmek;

Status Frame::append_block(Block block) {
  // A block whose names and columns differ in count cannot be checked against a schema.
  if (block.names.size() != block.columns.size()) {
    return fail(
        fmt::format("Block has {} names for {} columns", block.names.size(), block.columns.size()));
  }
  // A schema with no columns counts as undefined, so this block's names and dtypes become the
  // schema; a first block with zero columns leaves it undefined and the next block defines it
  // again.
  if (schema->column_count() == 0) {
    Schema defined;
    defined.column_names = block.names;
    for (const ColumnData& column : block.columns) defined.column_types.push_back(column.dtype);
    // The schema is replaced rather than edited because the schema object is shared with other
    // frames.
    schema = make_schema(std::move(defined));
  } else {
    std::vector<ColumnType> types;
    types.reserve(block.columns.size());
    for (const ColumnData& column : block.columns) types.push_back(column.dtype);
    // validate_block compares names, then types, position by position; its failure is returned
    // before row_count or blocks change, so a refused block leaves the frame as it was.
    if (auto valid = schema->validate_block(block.names, types); !valid) return valid;
  }
  row_count += block.row_count;
  blocks.push_back(std::move(block));
  return {};
}

Result<Frame> tolmek::frame_of_blocks(SchemaRef schema, std::vector<Result<Block>> blocks) {
  Frame out;
  out.schema = std::move(schema);
  for (Result<Block>& block : blocks) {
    // The first failed block ends the gathering; blocks already moved into out are discarded with
    // it, and blocks are not checked against the schema here.
    if (!block) return fail(std::move(block.error()));
    out.row_count += block->row_count;
    out.blocks.push_back(std::move(*block));
  }
  return out;
}

Result<Frame> Frame::slice_range(std::uint64_t start, std::uint64_t length) const {
  Frame out;
  out.schema = schema;
  // Starting at or past the end gives an empty frame sharing the schema, and also keeps row_count
  // - start below from wrapping around.
  if (start >= row_count) return out;
  // With 10 rows, start 4 and length UINT64_MAX, n clamps to 6.
  const std::uint64_t n = std::min(length, row_count - start);
  std::uint64_t before = 0;  // rows in the blocks before the current one
  std::uint64_t collected = 0;
  for (const Block& block : blocks) {
    if (collected == n) break;
    const std::uint64_t block_end = before + block.row_count;
    // Blocks ending at or before start are skipped. For blocks of 3, 4 and 3 rows, start 2 and
    // length 6: the first gives local_start 2 and k 1, the second k 4, the third k min(3, 1) = 1,
    // so 6 rows come from 3 blocks.
    if (block_end > start) {
      const std::uint64_t local_start = start > before ? start - before : 0;
      const std::uint64_t k = std::min(block.row_count - local_start, n - collected);
      // k is zero for a zero-row block; skipping it keeps empty blocks out of the slice.
      if (k > 0) {
        auto piece = block.slice_range(local_start, k);
        // A block that cannot be sliced fails the whole slice; the partial output is discarded.
        if (!piece) return fail(piece.error());
        collected += k;
        out.blocks.push_back(std::move(*piece));
      }
    }
    before = block_end;
  }
  out.row_count = collected;
  return out;
}

Status Frame::append_column_from(Frame& source, std::string_view name) {
  if (row_count != source.row_count) {
    return fail(fmt::format("Row count mismatch: Target has {}, Source has {}", row_count,
                            source.row_count));
  }
  if (source.schema->column_count() != 1) {
    return fail("Source manager must have exactly 1 column to append.");
  }
  if (schema->index_of(name) >= 0) return fail(fmt::format("Column '{}' already exists.", name));
  // With equal block counts each source block pairs with one target block; otherwise only a
  // single-block source can be spread over the target blocks by slicing.
  const bool paired = blocks.size() == source.blocks.size();
  if (!paired && source.blocks.size() != 1) {
    return fail(fmt::format(
        "Block count mismatch (Fragmentation): Target {}, Source {}. Need re-chunking logic for "
        "N:M cases.",
        blocks.size(), source.blocks.size()));
  }
  if (paired) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (blocks[i].row_count != source.blocks[i].row_count) {
        return fail("Block alignment error: Rows in matching blocks differ.");
      }
      // A source block with no columns, such as one emptied by an earlier move, is refused here
      // before anything moves.
      if (source.blocks[i].columns.empty()) return fail("Source block unexpectedly empty.");
    }
  } else {
    const Block& only = source.blocks.front();
    const bool has_column = !only.columns.empty();
    // A variable-width column can only be sliced when it has offsets, unless the block has no
    // rows; this is checked up front because the slicing below has no way to refuse.
    const bool sliceable =
        has_column && (!is_variable(only.columns.back().dtype) ||
                       only.columns.back().offsets.has_value() || only.row_count == 0);
    if (!sliceable) return fail("Failed to slice source block.");
  }

  // Every check passed; from here on nothing can be refused.
  Schema widened = *schema;
  widened.column_names.emplace_back(name);
  widened.column_types.push_back(source.schema->column_types.front());
  // A frame can only pass the single-column check as its own source when it has exactly one
  // column, so back() is that column.
  if (&source == this) {
    // The frame's own single column under a second name: a copy, since moving it out of the
    // vector it is appended to would leave both entries empty.
    for (Block& block : blocks) {
      ColumnData copy = block.columns.back();
      block.columns.push_back(std::move(copy));
      block.names.emplace_back(name);
    }
  } else if (paired) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      Block& from = source.blocks[i];
      blocks[i].columns.push_back(std::move(from.columns.back()));
      // Dropping the moved-from entry leaves the source block one column shorter, so a second call
      // with the same source is refused by the empty-block check.
      from.columns.pop_back();
      blocks[i].names.emplace_back(name);
    }
  } else {
    const Block& only = source.blocks.front();
    std::uint64_t offset = 0;
    for (Block& block : blocks) {
      const ColumnData& column = only.columns.back();
      // offset tracks which source rows each target block takes: blocks of 3, 4 and 3 rows get
      // source rows 0..2, 3..6 and 7..9; a block starting at or past the source's end gets an
      // empty column of the same type.
      block.columns.push_back(offset < only.row_count
                                  ? column_slice_range(column, offset, block.row_count)
                                  : ColumnData::empty(column.dtype));
      block.names.emplace_back(name);
      offset += block.row_count;
    }
  }
  // The schema is swapped last, so every earlier return leaves it as it was.
  schema = make_schema(std::move(widened));
  return {};
}

namespace tolmek {

GlobalFrame& global_frame() {
  // The function-local static is built once, on first call, with initialization that C++ makes
  // thread-safe; the mutex guards later use of the frame, not this call.
  static GlobalFrame global;
  return global;
}

}  // namespace tolmek
