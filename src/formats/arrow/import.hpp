// Import of one Arrow batch handed over through the Arrow C data interface.
//
// The ArrowArray is taken over: it is moved into the engine (the host's structure is marked
// released) and released exactly once, after its values were copied or when the import fails.
// The ArrowSchema is only read. Every buffer is checked against the layout of its type before it
// is read; the interface carries no buffer sizes, so lengths, offsets and child lengths are what
// the checks rest on.
#pragma once

#include <cstdint>
#include <utility>

#include "common/result.hpp"
#include "core/frame.hpp"
#include "formats/arrow/schema.hpp"

struct ArrowArray;
struct ArrowSchema;

namespace tolmek {

// One column of a batch: the array, its type, and the slots [start, start + length) of it that
// are the column's rows (start counts the array's own offset and the parent struct's offset).
struct ArrowColumn {
  const ArrowArray* array = nullptr;
  const arrow::DataType* type = nullptr;
  std::int64_t start = 0;
  std::int64_t length = 0;
};

// Copies one column of a supported type (Boolean, Int64, Float64, Timestamp in microseconds,
// Date32, Utf8, LargeUtf8); any other type fails with "Unsupported Arrow Type for ingestion: {}".
// The column must have passed the import checks.
Result<std::pair<ColumnType, ColumnData>> convert_single_column(const ArrowColumn& column);

// Imports the batch: a Struct array gives one column per field, any other array one column
// named "data". Both pointers must be non-null; array is taken over (see above).
Result<Block> ingest_arrow_batch_from_pointers(ArrowArray* array, const ArrowSchema* schema);

// The batch as a new frame of one block.
Result<Frame> ingest_arrow_frame(ArrowArray* array, const ArrowSchema* schema);

}  // namespace tolmek
