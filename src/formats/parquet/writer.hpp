// A small Parquet file writer: flat schemas of REQUIRED primitive columns, PLAIN encoding,
// version-1 data pages of about one MiB, optional Snappy compression, column-chunk statistics
// (min/max, null count) and the creator string. It offers the operations of a general Parquet
// writer (writer properties with their codec, file writer, row groups, column writers, close), so
// callers could move to a full Parquet library without changing shape.
//
// File layout written: "PAR1", then per row group, column by column, each column chunk's pages
// (page header in Thrift compact encoding followed by the compressed PLAIN values), then the file
// metadata, its length as 4 little-endian bytes, and "PAR1".
//
// Use: FileWriter::create -> (next_row_group -> (next_column -> write_* -> close)* -> close)* ->
// close. Columns are written one after another, in schema order; one write_* call may be made
// per column or several. Pointers returned by next_row_group and next_column stay valid until
// the next call of the same function or the close of their parent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/output_file.hpp"
#include "common/result.hpp"
#include "formats/parquet/metadata.hpp"
#include "formats/parquet/schema.hpp"
#include "formats/parquet/thrift_compact.hpp"

namespace tolmek::parquet {

inline constexpr std::string_view kCreatedBy = "tolmek version 4.8.0";

struct WriterProperties {
  Codec codec = Codec::Uncompressed;
  std::size_t data_page_size = 1 << 20;    // target bytes of PLAIN values per page
  std::size_t max_statistics_size = 4096;  // byte-array min/max longer than this are left out
  std::string created_by{kCreatedBy};
};

class WriterPropertiesBuilder {
 public:
  WriterPropertiesBuilder& set_compression(Codec codec) {
    properties_.codec = codec;
    return *this;
  }
  WriterPropertiesBuilder& set_data_page_size(std::size_t bytes) {
    properties_.data_page_size = bytes == 0 ? 1 : bytes;
    return *this;
  }
  WriterProperties build() const { return properties_; }

 private:
  WriterProperties properties_;
};

// A page waiting in the current batch: its PLAIN bytes (in the caller's values or in one of the
// sink's page buffers) and its value count.
struct PendingPage {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t values = 0;
};

// What the column writers of one file share: the output, the properties, and the page batch with
// its reusable buffers. Pages are gathered into batches of up to kBatchPages, compressed in
// parallel, and written in order.
struct PageSink {
  static constexpr std::size_t kBatchPages = 16;

  OutputFile file;
  WriterProperties properties;
  ThriftCompactWriter header;
  std::vector<PendingPage> batch;
  std::vector<std::vector<std::uint8_t>> encoded;     // PLAIN bytes built by the writer, per slot
  std::vector<std::vector<std::uint8_t>> compressed;  // compressed bytes, per slot
};

class ColumnWriter {
 public:
  ColumnWriter(PageSink& sink, const PrimitiveNode& field, std::vector<ColumnChunkMeta>& target);

  PhysicalType physical_type() const { return field_.physical; }
  const std::string& name() const { return field_.name; }
  bool closed() const { return closed_; }

  // One byte a value, non-zero meaning true.
  Status write_booleans(std::span<const std::uint8_t> values);
  Status write_int32(std::span<const std::int32_t> values);
  Status write_int64(std::span<const std::int64_t> values);
  Status write_doubles(std::span<const double> values);
  // offsets.size() - 1 values; value i is data[offsets[i], offsets[i + 1]).
  Status write_byte_arrays(std::span<const std::uint8_t> data,
                           std::span<const std::uint32_t> offsets);
  // Ends the column chunk (a chunk without values gets one empty page) and records its metadata.
  Status close();

 private:
  Status expect(PhysicalType type) const;
  template <class T>
  Status write_fixed(std::span<const T> values);
  // The buffer for the next page's PLAIN bytes, when the writer builds them itself.
  std::vector<std::uint8_t>& page_buffer();
  Status add_page(const std::uint8_t* data, std::size_t size, std::size_t num_values);
  Status flush_batch();
  Status write_page(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> payload,
                    std::size_t num_values);
  ColumnStatistics statistics() const;

  PageSink& sink_;
  const PrimitiveNode& field_;
  std::vector<ColumnChunkMeta>& target_;
  ColumnChunkMeta meta_;
  bool closed_ = false;
  // Running statistics; which ones apply depends on the physical type.
  bool seen_ = false;
  std::int64_t min_int_ = 0, max_int_ = 0;
  double min_double_ = 0, max_double_ = 0;
  std::int64_t nan_count_ = 0;
  bool any_true_ = false, any_false_ = false;
  std::string min_bytes_, max_bytes_;
};

class RowGroupWriter {
 public:
  RowGroupWriter(PageSink& sink, const SchemaDescriptor& schema);

  // The writer of the next column in schema order, or nullptr when every column has had one.
  // Error: the previous column writer is still open.
  Result<ColumnWriter*> next_column();
  // Ends the row group. Columns not yet written get empty chunks when no column holds values;
  // otherwise a missing column, or columns of different lengths, are errors.
  Status close();
  bool closed() const { return closed_; }
  RowGroupMeta take_meta() { return std::move(meta_); }

 private:
  PageSink& sink_;
  const SchemaDescriptor& schema_;
  RowGroupMeta meta_;
  std::unique_ptr<ColumnWriter> current_;
  bool closed_ = false;
};

class FileWriter {
 public:
  // Writes the leading "PAR1" into the file.
  static Result<std::unique_ptr<FileWriter>> create(OutputFile file, SchemaDescriptor schema,
                                                    WriterProperties properties);

  const SchemaDescriptor& schema() const { return schema_; }
  // Opens the next row group. Error: the previous one is still open, or the file is closed.
  Result<RowGroupWriter*> next_row_group();
  // Writes the file metadata and the closing "PAR1", and closes the file.
  Status close();

 private:
  FileWriter(OutputFile file, SchemaDescriptor schema, WriterProperties properties);
  Status collect_open_row_group();

  SchemaDescriptor schema_;
  PageSink sink_;
  std::unique_ptr<RowGroupWriter> current_;
  std::vector<RowGroupMeta> row_groups_;
  bool closed_ = false;
};

}  // namespace tolmek::parquet
