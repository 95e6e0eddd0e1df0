// The Parquet file writer: pages, column chunks, row groups and the file footer.
#include "formats/parquet/writer.hpp"

#include <snappy.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/core.h>

#include "common/parallel_indices.hpp"

namespace tolmek::parquet {

namespace {

// The four bytes that open and close every file written here: create writes them first, close
// writes them last, after the metadata length.
constexpr std::uint8_t kMagic[4] = {'P', 'A', 'R', '1'};
// Page sizes are stored as 32-bit signed integers in the page header, so no plain or compressed
// page, and no footer, may exceed this; the casts in write_page rely on these checks.
constexpr std::size_t kMaxPageBytes =
    static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// Unsigned byte-wise order, deciding on the first byte when it differs (the common case).
inline bool less_bytes(std::string_view a, std::string_view b) {
  // The shortcut decides only when both views have a first byte and those bytes differ; an empty
  // view or equal first bytes fall through to the full comparison.
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    // Casting to unsigned char puts bytes at or above 0x80 after ASCII, e.g. 0xC3 sorts after 'a'
    // (0x61).
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  // string_view comparison goes through char_traits<char>, which compares as unsigned char, so it
  // agrees with the shortcut; a proper prefix sorts first, so the empty value sorts before any
  // other.
  return a < b;
}

// Copies the value's bytes in host order into a string, the form in which statistics bounds are
// stored; an int32 gives 4 bytes.
template <class T>
std::string plain_bytes(T value) {
  std::string bytes(sizeof(T), '\0');
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// Minimum and maximum of a run of integers.
template <class T>
void int_bounds(std::span<const T> values, std::int64_t& min, std::int64_t& max) {
  // Precondition: values is non-empty, since values[0] is read unchecked; write_fixed only passes
  // pages of at least one value.
  T lo = values[0], hi = values[0];
  for (T v : values) {
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  min = lo;
  max = hi;
}

}  // namespace

// ---- Column writer -----------------------------------------------------------------------------

ColumnWriter::ColumnWriter(PageSink& sink, const PrimitiveNode& field,
                           std::vector<ColumnChunkMeta>& target)
    : sink_(sink), field_(field), target_(target) {
  // The chunk metadata starts from the schema field and the file's codec; counts and sizes are
  // added page by page in write_page.
  meta_.path = field.name;
  meta_.type = field.physical;
  meta_.codec = sink.properties.codec;
  // Pages still pending in the shared sink from an earlier writer are dropped, so this chunk's
  // batch starts empty.
  sink_.batch.clear();
}

// Every write_* call checks this first, so nothing is written after close or for the wrong
// physical type; an empty Status means success.
Status ColumnWriter::expect(PhysicalType type) const {
  if (closed_) return fail(fmt::format("column writer for '{}' is closed", field_.name));
  if (field_.physical == type) return {};
  return fail(fmt::format("column '{}' is {}, not {}", field_.name,
                          physical_type_name(field_.physical), physical_type_name(type)));
}

// Slot i of encoded belongs to the i-th page of the current batch, so a page built here is not
// overwritten before flush_batch writes it; after a flush the batch is empty and slot 0 is reused.
std::vector<std::uint8_t>& ColumnWriter::page_buffer() {
  const std::size_t slot = sink_.batch.size();
  if (sink_.encoded.size() <= slot) sink_.encoded.resize(slot + 1);
  return sink_.encoded[slot];
}

// The bytes are not copied: the pointer must stay valid until the next flush_batch, which is why
// each write_* flushes before returning to a caller whose values it may point into.
Status ColumnWriter::add_page(const std::uint8_t* data, std::size_t size, std::size_t num_values) {
  if (size > kMaxPageBytes) {
    return fail(fmt::format("a page of {} bytes in column '{}' exceeds the format's page limit",
                            size, field_.name));
  }
  sink_.batch.push_back({data, size, num_values});
  // A full batch of 16 pages is compressed and written at once, so a column's 17th page starts a
  // new batch.
  if (sink_.batch.size() >= PageSink::kBatchPages) return flush_batch();
  return {};
}

Status ColumnWriter::flush_batch() {
  auto& batch = sink_.batch;
  const bool snappy = sink_.properties.codec == Codec::Snappy;
  if (snappy) {
    // The compressed buffers only grow, so they keep their capacity across batches.
    if (sink_.compressed.size() < batch.size()) sink_.compressed.resize(batch.size());
    // Pages are independent: compress them on the engine's worker threads, write them in order.
    parallel_indices(batch.size(), [&](std::size_t i) {
      auto& out = sink_.compressed[i];
      // Each worker touches only slot i, so the threads share no output; the buffer is sized to
      // Snappy's worst case, then cut to the real length.
      out.resize(snappy::MaxCompressedLength(batch[i].size));
      std::size_t length = 0;
      snappy::RawCompress(reinterpret_cast<const char*>(batch[i].data), batch[i].size,
                          reinterpret_cast<char*>(out.data()), &length);
      out.resize(length);
    });
  }
  Status status;
  // Pages go out in batch order and the loop stops at the first failed write; the batch is cleared
  // either way, so pages after a failure are dropped.
  for (std::size_t i = 0; i < batch.size() && status; ++i) {
    const std::span<const std::uint8_t> plain(batch[i].data, batch[i].size);
    status = write_page(plain, snappy ? std::span<const std::uint8_t>(sink_.compressed[i]) : plain,
                        batch[i].values);
  }
  batch.clear();
  return status;
}

Status ColumnWriter::write_page(std::span<const std::uint8_t> plain,
                                std::span<const std::uint8_t> payload, std::size_t num_values) {
  if (payload.size() > kMaxPageBytes) {
    return fail(fmt::format("a compressed page in column '{}' exceeds the format's page limit",
                            field_.name));
  }
  // The casts fit because add_page checked the plain size and the check above checked the payload.
  encode_data_page_header(sink_.header, static_cast<std::int32_t>(plain.size()),
                          static_cast<std::int32_t>(payload.size()),
                          static_cast<std::int32_t>(num_values));
  const auto& header = sink_.header.bytes();
  // A zero compressed total means no page of this chunk has been written yet, so this header's
  // position is the chunk's data page offset.
  if (meta_.total_compressed_size == 0) {
    meta_.data_page_offset = static_cast<std::int64_t>(sink_.file.position());
  }
  if (auto written = sink_.file.write(header); !written) return written;
  if (auto written = sink_.file.write(payload); !written) return written;
  meta_.num_values += static_cast<std::int64_t>(num_values);
  // Both totals include the header, e.g. a 1,048,576-byte plain page with an h-byte header adds h
  // + 1,048,576 to the uncompressed total.
  meta_.total_uncompressed_size += static_cast<std::int64_t>(header.size() + plain.size());
  meta_.total_compressed_size += static_cast<std::int64_t>(header.size() + payload.size());
  return {};
}

template <class T>
Status ColumnWriter::write_fixed(std::span<const T> values) {
  // With the default 1 MiB and 8-byte values a page holds 131,072 values; the floor of 1 keeps a
  // page size below one value from giving zero.
  const std::size_t per_page =
      std::max<std::size_t>(1, sink_.properties.data_page_size / sizeof(T));
  for (std::size_t start = 0; start < values.size(); start += per_page) {
    const auto page = values.subspan(start, std::min(per_page, values.size() - start));
    // seen_ turns true only at the first non-NaN value, so an all-NaN column gets no bounds, only
    // a NaN count.
    if constexpr (std::is_floating_point_v<T>) {
      for (T v : page) {
        if (std::isnan(v)) {
          ++nan_count_;
        } else if (!seen_) {
          min_double_ = max_double_ = v;
          seen_ = true;
        } else {
          min_double_ = v < min_double_ ? v : min_double_;
          max_double_ = v > max_double_ ? v : max_double_;
        }
      }
    } else {
      // Integer bounds are taken per page and merged into the running ones; seen_ tells whether
      // earlier pages or calls already set them.
      std::int64_t lo = 0, hi = 0;
      int_bounds(page, lo, hi);
      min_int_ = seen_ ? std::min(min_int_, lo) : lo;
      max_int_ = seen_ ? std::max(max_int_, hi) : hi;
      seen_ = true;
    }
    // Fixed-width PLAIN values are the caller's bytes as they lie in memory, so the page points
    // straight into values.
    if (auto status = add_page(reinterpret_cast<const std::uint8_t*>(page.data()),
                               page.size_bytes(), page.size());
        !status) {
      return status;
    }
  }
  return flush_batch();
}

Status ColumnWriter::write_int32(std::span<const std::int32_t> values) {
  if (auto ok = expect(PhysicalType::Int32); !ok) return ok;
  return write_fixed(values);
}

Status ColumnWriter::write_int64(std::span<const std::int64_t> values) {
  if (auto ok = expect(PhysicalType::Int64); !ok) return ok;
  return write_fixed(values);
}

Status ColumnWriter::write_doubles(std::span<const double> values) {
  if (auto ok = expect(PhysicalType::Double); !ok) return ok;
  return write_fixed(values);
}

Status ColumnWriter::write_booleans(std::span<const std::uint8_t> values) {
  if (auto ok = expect(PhysicalType::Boolean); !ok) return ok;
  // PLAIN booleans: one bit a value, least significant bit first.
  const std::size_t per_page = std::max<std::size_t>(8, sink_.properties.data_page_size * 8);
  for (std::size_t start = 0; start < values.size(); start += per_page) {
    const std::size_t count = std::min(per_page, values.size() - start);
    const std::uint8_t* in = values.data() + start;
    std::vector<std::uint8_t>& bits = page_buffer();
    // A page of count values needs ceil(count / 8) bytes, e.g. 3 values give 1 byte and 9 give 2;
    // unused high bits stay zero.
    bits.assign((count + 7) / 8, 0);
    std::size_t trues = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned bit = in[i] != 0;
      trues += bit;
      // Value i goes to byte i / 8, bit i % 8; e.g. {1, 0, 1} gives the byte 0b101 = 5.
      bits[i >> 3] |= static_cast<std::uint8_t>(bit << (i & 7));
    }
    any_true_ = any_true_ || trues > 0;
    any_false_ = any_false_ || trues < count;
    if (auto status = add_page(bits.data(), bits.size(), count); !status) return status;
  }
  return flush_batch();
}

Status ColumnWriter::write_byte_arrays(std::span<const std::uint8_t> data,
                                       std::span<const std::uint32_t> offsets) {
  if (auto ok = expect(PhysicalType::ByteArray); !ok) return ok;
  // n + 1 offsets describe n values; an empty offsets span means no values.
  const std::size_t rows = offsets.empty() ? 0 : offsets.size() - 1;
  const std::size_t page_bytes = sink_.properties.data_page_size;
  std::vector<std::uint8_t>* out = &page_buffer();
  out->clear();
  std::size_t page_values = 0;
  std::string_view lo, hi;
  // Saved before the loop because this call's bounds are merged with earlier calls only after all
  // its pages are written.
  const bool had_bounds = seen_;
  for (std::size_t row = 0; row < rows; ++row) {
    const std::uint32_t begin = offsets[row], end = offsets[row + 1];
    if (begin > end || end > data.size()) {
      sink_.batch.clear();  // drop the pages gathered so far: the write as a whole failed
      return fail(fmt::format("value {} of column '{}' lies outside its data", row, field_.name));
    }
    const std::uint32_t length = end - begin;
    // A PLAIN byte array is a 4-byte length then its bytes; the page is handed off when the next
    // value would pass the target, but a page always takes at least one value, so an oversized
    // value gets a page of its own.
    if (page_values > 0 && out->size() + 4 + length > page_bytes) {
      if (auto status = add_page(out->data(), out->size(), page_values); !status) return status;
      out = &page_buffer();
      out->clear();
      page_values = 0;
    }
    // Reserving the target plus an eighth lets a page fill without repeated growth; a reused
    // buffer that already has the capacity skips this.
    if (out->capacity() < page_bytes) out->reserve(page_bytes + page_bytes / 8);
    const std::size_t at = out->size();
    out->resize(at + 4 + length);
    std::memcpy(out->data() + at, &length, 4);
    if (length > 0) std::memcpy(out->data() + at + 4, data.data() + begin, length);
    ++page_values;
    // The view points into the caller's data, so lo and hi are copied into the string members
    // before returning.
    const std::string_view value(reinterpret_cast<const char*>(data.data()) + begin, length);
    // The first value seeds both bounds; a value can move only one of them, since one below lo
    // cannot lie above hi.
    if (row == 0) {
      lo = hi = value;
    } else if (less_bytes(value, lo)) {
      lo = value;
    } else if (less_bytes(hi, value)) {
      hi = value;
    }
  }
  if (page_values > 0) {
    if (auto status = add_page(out->data(), out->size(), page_values); !status) return status;
  }
  // Bounds are committed only after every page is written, so a failed write leaves earlier bounds
  // unchanged.
  if (auto status = flush_batch(); !status) return status;
  if (rows > 0) {
    if (!had_bounds || lo < min_bytes_) min_bytes_.assign(lo);
    if (!had_bounds || hi > max_bytes_) max_bytes_.assign(hi);
    seen_ = true;
  }
  return {};
}

ColumnStatistics ColumnWriter::statistics() const {
  ColumnStatistics stats;
  switch (field_.physical) {
    case PhysicalType::Boolean:
      // Min is false when any false was seen, max is true when any true was seen; only true values
      // give min = max = 1.
      stats.has_min_max = any_true_ || any_false_;
      stats.min = plain_bytes<std::uint8_t>(any_false_ ? 0 : 1);
      stats.max = plain_bytes<std::uint8_t>(any_true_ ? 1 : 0);
      break;
    case PhysicalType::Int32:
      stats.has_min_max = seen_;
      // These int64 bounds came from int32 values, so narrowing loses nothing.
      stats.min = plain_bytes(static_cast<std::int32_t>(min_int_));
      stats.max = plain_bytes(static_cast<std::int32_t>(max_int_));
      break;
    case PhysicalType::Int64:
      stats.has_min_max = seen_;
      stats.min = plain_bytes(min_int_);
      stats.max = plain_bytes(max_int_);
      break;
    case PhysicalType::Double:
      // NaN never enters the bounds; a zero bound is written as -0.0 (min) or +0.0 (max), so
      // that readers comparing with either zero prune nothing they should keep.
      stats.has_min_max = seen_;
      // E.g. values 0.0, NaN, 3.5, -0.0 keep min_double_ at 0.0, since -0.0 is not below it, and
      // it is written as -0.0; max is 3.5 and the NaN count 1.
      stats.min = plain_bytes(min_double_ == 0.0 ? -0.0 : min_double_);
      stats.max = plain_bytes(max_double_ == 0.0 ? 0.0 : max_double_);
      stats.nan_count = nan_count_;
      break;
    default:
      // Byte-array bounds longer than max_statistics_size (4096 by default) drop both min and max
      // for the whole chunk.
      stats.has_min_max = seen_ && min_bytes_.size() <= sink_.properties.max_statistics_size &&
                          max_bytes_.size() <= sink_.properties.max_statistics_size;
      if (stats.has_min_max) {
        stats.min = min_bytes_;
        stats.max = max_bytes_;
      }
  }
  if (!stats.has_min_max) stats.min.clear(), stats.max.clear();
  return stats;
}

Status ColumnWriter::close() {
  if (closed_) return fail(fmt::format("column writer for '{}' is already closed", field_.name));
  // No page yet means no write_* call produced one, e.g. only empty spans were written.
  if (meta_.total_compressed_size == 0) {
    // Readers expect at least one page in every column chunk.
    static const std::uint8_t kNothing[1] = {0};
    if (auto status = add_page(kNothing, 0, 0); !status) return status;
    if (auto status = flush_batch(); !status) return status;
  }
  // Statistics are taken before meta_ moves into target_; that push is what advances
  // RowGroupWriter's column index.
  meta_.statistics = statistics();
  target_.push_back(std::move(meta_));
  closed_ = true;
  return {};
}

// ---- Row groups --------------------------------------------------------------------------------

RowGroupWriter::RowGroupWriter(PageSink& sink, const SchemaDescriptor& schema)
    : sink_(sink), schema_(schema) {}

Result<ColumnWriter*> RowGroupWriter::next_column() {
  if (closed_) return fail("the row group is closed");
  if (current_ && !current_->closed()) {
    return fail(fmt::format("the column writer for '{}' is still open", current_->name()));
  }
  // The index counts closed chunks, so it advances only on ColumnWriter::close.
  const std::size_t index = meta_.columns.size();
  if (index >= schema_.fields.size()) return nullptr;
  // Assigning destroys the previous writer, which is why its pointer lasts only until this call.
  current_ = std::make_unique<ColumnWriter>(sink_, schema_.fields[index], meta_.columns);
  return current_.get();
}

Status RowGroupWriter::close() {
  if (closed_) return fail("the row group is already closed");
  if (current_ && !current_->closed()) {
    return fail(fmt::format("the column writer for '{}' is still open", current_->name()));
  }
  // Empty chunks for missing columns are allowed only when no closed column holds values, so a
  // zero-row group can be closed early.
  const bool any_values = std::any_of(meta_.columns.begin(), meta_.columns.end(),
                                      [](const ColumnChunkMeta& c) { return c.num_values > 0; });
  if (meta_.columns.size() < schema_.fields.size()) {
    if (any_values) {
      return fail(fmt::format("row group closed after {} of {} columns", meta_.columns.size(),
                              schema_.fields.size()));
    }
    while (meta_.columns.size() < schema_.fields.size()) {
      ColumnWriter empty(sink_, schema_.fields[meta_.columns.size()], meta_.columns);
      if (auto status = empty.close(); !status) return status;
    }
  }
  // The first column's count is the row count and every other column must match; 4 doubles then 3
  // strings fail naming both columns.
  meta_.num_rows = meta_.columns.empty() ? 0 : meta_.columns.front().num_values;
  meta_.file_offset = meta_.columns.empty() ? static_cast<std::int64_t>(sink_.file.position())
                                            : meta_.columns.front().data_page_offset;
  // Totals are summed while checking, so after a mismatch meta_ holds partial totals and closed_
  // stays false.
  for (const ColumnChunkMeta& column : meta_.columns) {
    if (column.num_values != meta_.num_rows) {
      return fail(fmt::format("column '{}' holds {} values, but column '{}' holds {}", column.path,
                              column.num_values, meta_.columns.front().path, meta_.num_rows));
    }
    meta_.total_byte_size += column.total_uncompressed_size;
    meta_.total_compressed_size += column.total_compressed_size;
  }
  closed_ = true;
  return {};
}

// ---- File --------------------------------------------------------------------------------------

FileWriter::FileWriter(OutputFile file, SchemaDescriptor schema, WriterProperties properties)
    : schema_(std::move(schema)) {
  // Every row-group and column writer of this file refers to this sink, so the FileWriter must
  // outlive them.
  sink_.file = std::move(file);
  sink_.properties = std::move(properties);
}

Result<std::unique_ptr<FileWriter>> FileWriter::create(OutputFile file, SchemaDescriptor schema,
                                                       WriterProperties properties) {
  // The constructor is private, so create is the only way in, and the leading magic precedes any
  // page.
  std::unique_ptr<FileWriter> writer(
      new FileWriter(std::move(file), std::move(schema), std::move(properties)));
  if (auto written = writer->sink_.file.write(kMagic); !written) return fail(written.error());
  return writer;
}

Status FileWriter::collect_open_row_group() {
  if (!current_) return {};
  if (!current_->closed()) return fail("the previous row group is still open");
  // The closed group's metadata moves into row_groups_ for the footer, and its writer is
  // destroyed, ending the pointers it returned.
  row_groups_.push_back(current_->take_meta());
  current_.reset();
  return {};
}

Result<RowGroupWriter*> FileWriter::next_row_group() {
  if (closed_) return fail("the file writer is closed");
  if (auto collected = collect_open_row_group(); !collected) return fail(collected.error());
  current_ = std::make_unique<RowGroupWriter>(sink_, schema_);
  return current_.get();
}

Status FileWriter::close() {
  if (closed_) return fail("the file writer is already closed");
  if (auto collected = collect_open_row_group(); !collected) return collected;
  // Set before the footer is written, so close cannot run twice even when a later write fails.
  closed_ = true;
  const std::vector<std::uint8_t> metadata =
      encode_file_metadata(schema_, row_groups_, sink_.properties.created_by);
  if (metadata.size() > kMaxPageBytes) return fail("the file metadata exceeds 2 GiB");
  // For 1,234 metadata bytes on a little-endian host the trailer is D2 04 00 00 followed by PAR1.
  std::uint8_t trailer[8];
  const auto length = static_cast<std::uint32_t>(metadata.size());
  std::memcpy(trailer, &length, 4);
  std::memcpy(trailer + 4, kMagic, 4);
  if (auto written = sink_.file.write(metadata); !written) return written;
  if (auto written = sink_.file.write(trailer); !written) return written;
  return sink_.file.close();
}

}  // namespace tolmek::parquet
