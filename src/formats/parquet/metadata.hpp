// The metadata records of a Parquet file (page headers, column chunks, row groups, the file
// footer) and their Thrift compact encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/parquet/schema.hpp"
#include "formats/parquet/thrift_compact.hpp"

namespace tolmek::parquet {

enum class Codec : std::int32_t { Uncompressed = 0, Snappy = 1 };

// Encodings, numbered as in the file format.
inline constexpr std::int32_t kEncodingPlain = 0;
inline constexpr std::int32_t kEncodingRle = 3;

// Column-chunk statistics; min and max in PLAIN encoding (byte arrays without length prefix).
struct ColumnStatistics {
  bool has_min_max = false;
  std::string min;
  std::string max;
  std::int64_t null_count = 0;
  std::optional<std::int64_t> nan_count;  // floating-point columns only
};

struct ColumnChunkMeta {
  std::string path;  // the field name
  PhysicalType type = PhysicalType::Int64;
  Codec codec = Codec::Uncompressed;
  std::int64_t num_values = 0;
  std::int64_t total_uncompressed_size = 0;  // pages with their headers
  std::int64_t total_compressed_size = 0;    // pages with their headers
  std::int64_t data_page_offset = 0;
  ColumnStatistics statistics;
};

struct RowGroupMeta {
  std::vector<ColumnChunkMeta> columns;
  std::int64_t num_rows = 0;
  std::int64_t total_byte_size = 0;  // uncompressed
  std::int64_t total_compressed_size = 0;
  std::int64_t file_offset = 0;  // first page of the row group
};

// The header of a version-1 data page holding PLAIN values and no levels.
void encode_data_page_header(ThriftCompactWriter& out, std::int32_t uncompressed_size,
                             std::int32_t compressed_size, std::int32_t num_values);

// The file metadata (FileMetaData) that ends a Parquet file, before its length and "PAR1".
std::vector<std::uint8_t> encode_file_metadata(const SchemaDescriptor& schema,
                                               const std::vector<RowGroupMeta>& row_groups,
                                               const std::string& created_by);

}  // namespace tolmek::parquet
