// The row groups of a native file as the Parquet conversion reads them: walked in file order,
// every chunk decompressed and checked against its row count. Faults are worded for the
// conversion ("Unexpected EOF while reading num_rows in RG0", "EOF reading data len col 3", ...).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "convert/native_to_parquet.hpp"
#include "core/types.hpp"
#include "formats/native/format.hpp"

namespace tolmek::tlmk_export {

// One chunk, decompressed. A text chunk has its offsets; it has no data when the walk stopped
// after its offsets stream.
struct DecodedChunk {
  ColumnType dtype;
  Decompressed data;
  std::optional<Decompressed> offsets;
};

// Walks the row groups before the footer and decodes their chunks.
class RowGroupReader {
 public:
  RowGroupReader(std::span<const std::uint8_t> file, const tlmk::Footer& footer)
      : walker_(file, footer), footer_(footer) {}

  // The next row group's row count, or nothing at the end of the row groups. Fills chunks.
  Result<std::optional<std::uint64_t>> next(std::vector<DecodedChunk>& chunks);

 private:
  tlmk::RowGroupWalker walker_;
  const tlmk::Footer& footer_;
};

}  // namespace tolmek::tlmk_export
