// Thrift compact encoding of Parquet's page headers and file metadata. Field ids follow the
// format's published definitions; fields are written in increasing id order.
#include "formats/parquet/metadata.hpp"

#include <limits>

namespace tolmek::parquet {

namespace {

// Written as FileMetaData field 1.
constexpr std::int32_t kFormatVersion = 2;
// The PageHeader type value for a data page.
constexpr std::int32_t kPageTypeData = 0;

// Writes SchemaElement field 10 as a union: one member struct is opened, chosen by its field id
// (String 1, Date 6, Timestamp 8, Json 12), and the final end_struct closes the union.
void encode_logical_type(ThriftCompactWriter& out, const LogicalType& logical) {
  using Kind = LogicalType::Kind;
  out.begin_struct_field(10);  // SchemaElement.logicalType (a union)
  switch (logical.kind) {
    case Kind::String:
      out.begin_struct_field(1);
      out.end_struct();
      break;
    case Kind::Date:
      out.begin_struct_field(6);
      out.end_struct();
      break;
    case Kind::Json:
      out.begin_struct_field(12);
      out.end_struct();
      break;
    case Kind::Timestamp: {
      out.begin_struct_field(8);
      out.field_bool(1, logical.adjusted_to_utc);
      // The timestamp struct holds the UTC flag as field 1 and the unit as field 2, itself a union
      // whose member id picks MILLIS 1, MICROS 2 or NANOS 3; the three end_structs below close the
      // unit member, the unit union and the timestamp struct in that order.
      out.begin_struct_field(2);  // TimeUnit union
      const std::int16_t unit = logical.unit == TimeUnit::Millis   ? 1
                                : logical.unit == TimeUnit::Micros ? 2
                                                                   : 3;
      out.begin_struct_field(unit);
      out.end_struct();
      out.end_struct();
      out.end_struct();
      break;
    }
    // None would leave an empty union; encode_schema calls this only when a kind is set.
    case Kind::None: break;
  }
  out.end_struct();
}

void encode_schema(ThriftCompactWriter& out, const SchemaDescriptor& schema) {
  // The schema list is flat: the root element first, then one element per field, hence size + 1.
  out.begin_list_field(2, CompactType::Struct,
                       static_cast<std::uint32_t>(schema.fields.size() + 1));
  out.begin_struct_element();
  out.field_binary(4, schema.root_name);
  // num_children on the root tells readers how many of the following elements are its leaves.
  out.field_i32(5, static_cast<std::int32_t>(schema.fields.size()));
  out.end_struct();
  for (const PrimitiveNode& field : schema.fields) {
    out.begin_struct_element();
    out.field_i32(1, static_cast<std::int32_t>(field.physical));
    out.field_i32(3, static_cast<std::int32_t>(field.repetition));
    out.field_binary(4, field.name);
    // Field 6 is written only when a legacy annotation exists, so unannotated fields omit it.
    if (field.converted != ConvertedType::None) {
      out.field_i32(6, static_cast<std::int32_t>(field.converted));
    }
    if (field.logical.kind != LogicalType::Kind::None) encode_logical_type(out, field.logical);
    out.end_struct();
  }
}

void encode_statistics(ThriftCompactWriter& out, const ColumnStatistics& stats) {
  out.begin_struct_field(12);
  out.field_i64(3, stats.null_count);
  if (stats.has_min_max) {
    // max (5) goes before min (6) because field ids must rise within a struct for the delta
    // headers.
    out.field_binary(5, stats.max);
    out.field_binary(6, stats.min);
    out.field_bool(7, true);
    out.field_bool(8, true);
  }
  if (stats.nan_count) out.field_i64(9, *stats.nan_count);
  out.end_struct();
}

void encode_column_chunk(ThriftCompactWriter& out, const ColumnChunkMeta& column) {
  out.begin_struct_element();
  // A ColumnChunk holds file_offset, then its column metadata struct (3), whose encodings list
  // names PLAIN and RLE.
  out.field_i64(2, 0);  // file_offset: no column metadata is written outside the footer
  out.begin_struct_field(3);
  out.field_i32(1, static_cast<std::int32_t>(column.type));
  out.begin_list_field(2, CompactType::I32, 2);
  out.element_i32(kEncodingPlain);
  out.element_i32(kEncodingRle);
  // One path element, because every field sits directly under the root.
  out.begin_list_field(3, CompactType::Binary, 1);
  out.element_binary(column.path);
  out.field_i32(4, static_cast<std::int32_t>(column.codec));
  out.field_i64(5, column.num_values);
  out.field_i64(6, column.total_uncompressed_size);
  out.field_i64(7, column.total_compressed_size);
  out.field_i64(9, column.data_page_offset);
  encode_statistics(out, column.statistics);
  // The first end_struct closes the column metadata, the second the ColumnChunk element.
  out.end_struct();
  out.end_struct();
}

void encode_row_groups(ThriftCompactWriter& out, const std::vector<RowGroupMeta>& row_groups) {
  out.begin_list_field(4, CompactType::Struct, static_cast<std::uint32_t>(row_groups.size()));
  for (std::size_t ordinal = 0; ordinal < row_groups.size(); ++ordinal) {
    const RowGroupMeta& group = row_groups[ordinal];
    out.begin_struct_element();
    out.begin_list_field(1, CompactType::Struct, static_cast<std::uint32_t>(group.columns.size()));
    for (const ColumnChunkMeta& column : group.columns) encode_column_chunk(out, column);
    out.field_i64(2, group.total_byte_size);
    out.field_i64(3, group.num_rows);
    out.field_i64(5, group.file_offset);
    out.field_i64(6, group.total_compressed_size);
    // The ordinal field is 16-bit, so groups past index 32,767 are written without it.
    if (ordinal <= static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())) {
      out.field_i16(7, static_cast<std::int16_t>(ordinal));
    }
    out.end_struct();
  }
}

}  // namespace

void encode_data_page_header(ThriftCompactWriter& out, std::int32_t uncompressed_size,
                             std::int32_t compressed_size, std::int32_t num_values) {
  // Clearing first lets one writer be reused for every page; the last end_struct writes the
  // header's own stop byte.
  out.clear();
  out.field_i32(1, kPageTypeData);
  out.field_i32(2, uncompressed_size);
  out.field_i32(3, compressed_size);
  out.begin_struct_field(5);
  out.field_i32(1, num_values);
  out.field_i32(2, kEncodingPlain);
  out.field_i32(3, kEncodingRle);  // levels: none are written for REQUIRED fields
  out.field_i32(4, kEncodingRle);
  out.end_struct();
  out.end_struct();
}

std::vector<std::uint8_t> encode_file_metadata(const SchemaDescriptor& schema,
                                               const std::vector<RowGroupMeta>& row_groups,
                                               const std::string& created_by) {
  ThriftCompactWriter out;
  std::int64_t num_rows = 0;
  // The footer's num_rows is the sum of the group counts, so it always matches the groups written.
  for (const RowGroupMeta& group : row_groups) num_rows += group.num_rows;
  out.field_i32(1, kFormatVersion);
  encode_schema(out, schema);
  out.field_i64(3, num_rows);
  encode_row_groups(out, row_groups);
  out.field_binary(6, created_by);
  // Column orders: every column uses the order its type defines, so readers may trust
  // min_value and max_value.
  out.begin_list_field(7, CompactType::Struct, static_cast<std::uint32_t>(schema.fields.size()));
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    out.begin_struct_element();
    // Each column order is a union set to member 1, an empty struct.
    out.begin_struct_field(1);
    out.end_struct();
    out.end_struct();
  }
  // Stop byte of the FileMetaData struct; the outermost scope stays in place.
  out.end_struct();
  return out.take();
}

}  // namespace tolmek::parquet
