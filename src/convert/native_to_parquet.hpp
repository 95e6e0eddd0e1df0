// Conversion of a native columnar file (.tlmk) into an Apache Parquet file, without building a
// frame: the native file is memory-mapped, its footer parsed strictly, one Parquet field declared
// per native column, and every native row group copied into one Parquet row group, each column
// chunk decompressed and checked on the way. Unlike the lenient native reader, every length and
// every column count must agree, or the conversion fails with a message naming what was wrong.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/mi_alloc.hpp"
#include "common/result.hpp"
#include "core/types.hpp"
#include "formats/native/format.hpp"
#include "formats/parquet/schema.hpp"

namespace tolmek::tlmk_export {

// The type of a native column from its dtype code. Error for a code above 6: "Unknown TLMK dtype
// code: {}".
Result<ColumnType> column_type(std::uint8_t code);

// Parses the footer from its magic to the end of the file, strictly: a short slice, a missing
// magic, an entry running past the end, a name that is not UTF-8 or an unknown code is an error.
Result<tlmk::Footer> parse_tlmk_footer(std::span<const std::uint8_t> bytes);

struct ParquetSchemaPlan {
  parquet::SchemaDescriptor schema;
  std::vector<std::size_t> column_indices;  // native columns exported, in field order
};

// One REQUIRED field per footer column under the root "tlmk_schema": Int64 -> INT64, Float64 ->
// DOUBLE, Boolean -> BOOLEAN, Utf8 and Json -> BYTE_ARRAY String, Timestamp -> INT64 Timestamp
// (MICROS, not adjusted to UTC), Date -> INT32 Date.
Result<ParquetSchemaPlan> build_parquet_schema_filtered(const tlmk::Footer& footer);

// A decompressed stream. Bytes beyond what the conversion can use are counted in `length` but
// not kept, so a stream that inflates far beyond its column's size cannot exhaust memory.
struct Decompressed {
  MiVector<std::uint8_t> bytes;
  std::uint64_t length = 0;  // the full decompressed length; bytes holds its first part
};

// The values of a fixed-width chunk, checked to be exactly rows values long. The spans view the
// decompressed bytes; decode_bool_column rewrites each byte to 0 or 1 in place.
Result<std::span<const std::int64_t>> decode_i64_column(std::string_view name,
                                                        const Decompressed& data,
                                                        std::uint64_t rows);
Result<std::span<const double>> decode_f64_column(std::string_view name, const Decompressed& data,
                                                  std::uint64_t rows);
Result<std::span<const std::uint8_t>> decode_bool_column(std::string_view name, Decompressed& data,
                                                         std::uint64_t rows);

// The refusal of a target that is the source file itself (by identity: another spelling, a
// symlink or a hard link of it).
std::string same_file_text(const std::string& source, const std::string& target);

// Converts the native file at source into a Parquet file at target (Snappy-compressed pages).
// A target that is the source file is refused (same_file_text) before anything is opened. The
// target is created only once the source's footer and schema have been accepted; after a later
// failure it is left as far as it was written.
Status export_tlmk_to_parquet(const std::string& source, const std::string& target);

}  // namespace tolmek::tlmk_export
