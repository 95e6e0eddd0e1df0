// The native-to-Parquet conversion: strict footer parsing, the Parquet schema, chunk decoding and
// the row-group copy.
#include "convert/native_to_parquet.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/core.h>

#include "formats/parquet/writer.hpp"
#include "common/little_endian.hpp"
#include "common/mapped_file.hpp"
#include "common/os_error.hpp"
#include "common/parallel_indices.hpp"
#include "common/utf8_text.hpp"

namespace tolmek::tlmk_export {

namespace pq = tolmek::parquet;
using ByteView = std::span<const std::uint8_t>;

// ---- Types and footer --------------------------------------------------------------------------

Result<HyperType> column_type(std::uint8_t code) {
  auto type = type_from_code(code);
  if (!type) return fail(fmt::format("Unknown TLMK dtype code: {}", code));
  return *type;
}

namespace {

Status check_name(const std::string& name) {
  if (std::string fault = describe_utf8_fault(name); !fault.empty()) {
    return fail(fmt::format("Invalid UTF-8 in column name in footer: {}", fault));
  }
  return {};
}

// The conversion's reading of the codec's footer decoding: every fault is an error, and every
// entry must have a UTF-8 name and a known code. Entries are checked in file order, each before
// the fault that follows it (an entry cut before its code has its name checked first).
Result<tlmk::Footer> checked_footer(tlmk::FooterScan scan) {
  using tlmk::FooterFault;
  switch (scan.fault) {
    case FooterFault::FileTooSmall: return fail("TLMK file too small to contain footer");
    case FooterFault::NoMagic: return fail("TMK0 footer magic not found in TLMK file");
    case FooterFault::Truncated: return fail("Footer slice too small");
    default: break;
  }
  if (!scan.magic) return fail("Footer does not start with TMK0 magic");
  for (const tlmk::FooterColumn& column : scan.footer.columns) {
    if (auto valid = check_name(column.name); !valid) return fail(std::move(valid.error()));
    if (auto type = column_type(column.code); !type) return fail(std::move(type.error()));
  }
  switch (scan.fault) {
    case FooterFault::NameLength: return fail("Unexpected EOF while reading name_len in footer");
    case FooterFault::Name: return fail("Unexpected EOF while reading column name in footer");
    case FooterFault::Code:
      if (auto valid = check_name(scan.cut_name); !valid) return fail(std::move(valid.error()));
      return fail("Unexpected EOF while reading dtype_code in footer");
    default: break;
  }
  return std::move(scan.footer);
}

}  // namespace

Result<tlmk::Footer> parse_tlmk_footer(ByteView bytes) { return checked_footer(tlmk::scan_footer(bytes)); }

// ---- Parquet schema ----------------------------------------------------------------------------

namespace {

struct FieldType {
  pq::PhysicalType physical;
  pq::LogicalType logical;
};

FieldType parquet_type_of(HyperType type) {
  switch (type) {
    case HyperType::Int64: return {pq::PhysicalType::Int64, pq::LogicalType::none()};
    case HyperType::Float64: return {pq::PhysicalType::Double, pq::LogicalType::none()};
    case HyperType::Boolean: return {pq::PhysicalType::Boolean, pq::LogicalType::none()};
    case HyperType::Utf8:
    case HyperType::Json: return {pq::PhysicalType::ByteArray, pq::LogicalType::string()};
    case HyperType::Timestamp:
      return {pq::PhysicalType::Int64, pq::LogicalType::timestamp(false, pq::TimeUnit::Micros)};
    case HyperType::Date:
      // Parquet defines Date only on INT32: day numbers are narrowed when written, and a day
      // outside the 32-bit range fails the conversion rather than being cut.
      return {pq::PhysicalType::Int32, pq::LogicalType::date()};
  }
  return {pq::PhysicalType::Int64, pq::LogicalType::none()};
}

}  // namespace

Result<ParquetSchemaPlan> build_parquet_schema_filtered(const tlmk::Footer& footer) {
  std::vector<pq::PrimitiveNode> fields;
  std::vector<std::size_t> indices;
  fields.reserve(footer.columns.size());
  for (std::size_t i = 0; i < footer.columns.size(); ++i) {
    const tlmk::FooterColumn& column = footer.columns[i];
    auto column_kind = column_type(column.code);
    if (!column_kind) return fail(std::move(column_kind.error()));
    const FieldType type = parquet_type_of(*column_kind);
    auto field = pq::build_primitive_type(column.name, type.physical, type.logical,
                                          pq::Repetition::Required);
    if (!field) {
      return fail(fmt::format("Failed to build Parquet field '{}': {}", column.name,
                              field.error()));
    }
    fields.push_back(std::move(*field));
    indices.push_back(i);
  }
  auto schema = pq::build_group_type("tlmk_schema", std::move(fields));
  if (!schema) return fail(fmt::format("Failed to build Parquet root schema: {}", schema.error()));
  return ParquetSchemaPlan{std::move(*schema), std::move(indices)};
}

// ---- Chunk decoding ----------------------------------------------------------------------------

namespace {

// rows * width as an exact (wide) number, for lengths that a corrupt row count may overflow.
unsigned __int128 wide_length(std::uint64_t rows, unsigned width) {
  return static_cast<unsigned __int128>(rows) * width;
}

template <class T>
Result<std::span<const T>> fixed_values(const char* kind, std::string_view name,
                                        const Decompressed& data, std::uint64_t rows) {
  const unsigned __int128 expected = wide_length(rows, sizeof(T));
  if (data.length != expected || data.bytes.size() != data.length) {
    return fail(fmt::format("Invalid {} column '{}' length: got {}, expected {} (rows={})", kind,
                            name, data.length, expected, rows));
  }
  return std::span<const T>(reinterpret_cast<const T*>(data.bytes.data()), rows);
}

}  // namespace

Result<std::span<const std::int64_t>> decode_i64_column(std::string_view name,
                                                        const Decompressed& data,
                                                        std::uint64_t rows) {
  return fixed_values<std::int64_t>("i64", name, data, rows);
}

Result<std::span<const double>> decode_f64_column(std::string_view name, const Decompressed& data,
                                                  std::uint64_t rows) {
  return fixed_values<double>("f64", name, data, rows);
}

Result<std::span<const std::uint8_t>> decode_bool_column(std::string_view name, Decompressed& data,
                                                         std::uint64_t rows) {
  auto values = fixed_values<std::uint8_t>("bool", name, data, rows);
  if (!values) return values;
  for (std::uint8_t& byte : data.bytes) byte = byte != 0;
  return values;
}

namespace {

// Decompresses the frame(s) of a stream. At most keep_limit bytes are stored; the rest is only
// counted. Errors: zstd's own text, or "incomplete zstd frame" for a stream that ends inside a
// frame.
Result<Decompressed> decompress(ZSTD_DCtx* context, ByteView input, std::uint64_t size_hint,
                                std::uint64_t keep_limit) {
  ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
  Decompressed out;
  std::uint64_t known = ZSTD_getFrameContentSize(input.data(), input.size());
  if (known == ZSTD_CONTENTSIZE_UNKNOWN || known == ZSTD_CONTENTSIZE_ERROR) known = size_hint;
  // Never reserve more than the input could plausibly inflate to before any byte is seen.
  const std::uint64_t first = std::min({known, keep_limit, std::uint64_t{64} << 20});
  out.bytes.resize(std::max<std::uint64_t>(first, 1024));
  std::vector<std::uint8_t> overflow;
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  std::size_t last = 0;
  std::uint64_t kept = 0;  // bytes of out.bytes filled by the decompressor
  while (true) {
    const bool keeping = kept < keep_limit;
    if (keeping && kept == out.bytes.size()) {
      out.bytes.resize(std::min<std::uint64_t>(keep_limit, out.bytes.size() * 2));
    }
    if (!keeping && overflow.empty()) overflow.resize(1 << 20);
    ZSTD_outBuffer dst = keeping
        ? ZSTD_outBuffer{out.bytes.data() + kept, out.bytes.size() - kept, 0}
        : ZSTD_outBuffer{overflow.data(), overflow.size(), 0};
    last = ZSTD_decompressStream(context, &dst, &in);
    if (ZSTD_isError(last)) return fail(ZSTD_getErrorName(last));
    out.length += dst.pos;
    if (keeping) kept += dst.pos;
    // Done when all input is used and either the last frame ended or nothing more is pending.
    if (in.pos == in.size && (last == 0 || dst.pos < dst.size)) break;
  }
  if (last != 0) return fail("incomplete zstd frame");
  out.bytes.resize(kept);
  return out;
}

struct DecodedChunk {
  HyperType dtype;
  Decompressed data;
  std::optional<Decompressed> offsets;
};

}  // namespace

// ---- The conversion ----------------------------------------------------------------------------

namespace {

constexpr std::uint64_t kMaxStringBytes = std::numeric_limits<std::uint32_t>::max();

// Where a chunk's compressed streams lie. A text chunk whose walk stopped after its offsets
// stream has offsets but no data.
struct ChunkLayout {
  HyperType dtype;
  tlmk::ChunkView streams;
  bool has_data = true;
};

// rows * width, saturated at the largest 64-bit value.
std::uint64_t saturated_length(std::uint64_t rows, unsigned width, unsigned extra = 0) {
  const unsigned __int128 wide = wide_length(rows, width) + extra;
  return wide > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(wide);
}

// Decompresses and checks one chunk. For a text chunk without a data stream only the offsets
// are decompressed (the walk's fault is reported after them).
Result<DecodedChunk> decode_chunk(const std::string& name, const ChunkLayout& layout,
                                  std::uint64_t rows) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context) return fail("cannot create a zstd decompression context");
  DecodedChunk chunk{layout.dtype, {}, std::nullopt};
  if (!is_variable(layout.dtype)) {
    const unsigned width = layout.dtype == HyperType::Boolean ? 1 : 8;
    const std::uint64_t expected = saturated_length(rows, width);
    auto data = decompress(context.get(), layout.streams.data, expected, expected);
    if (!data) {
      return fail(fmt::format("Zstd decompression error (col '{}'): {}", name, data.error()));
    }
    chunk.data = std::move(*data);
    Status valid;
    if (layout.dtype == HyperType::Float64) {
      if (auto v = decode_f64_column(name, chunk.data, rows); !v) valid = fail(v.error());
    } else if (layout.dtype == HyperType::Boolean) {
      if (auto v = decode_bool_column(name, chunk.data, rows); !v) valid = fail(v.error());
    } else if (auto v = decode_i64_column(name, chunk.data, rows); !v) {
      valid = fail(v.error());
    }
    if (!valid) return fail(std::move(valid.error()));
    return chunk;
  }
  // Offsets past rows + 1 are never read, so they need not be kept.
  const std::uint64_t needed = saturated_length(rows, 4, 4);
  auto offsets = decompress(context.get(), layout.streams.offsets, needed, needed);
  if (!offsets) {
    return fail(fmt::format("Zstd offsets decompression error (col '{}'): {}", name,
                            offsets.error()));
  }
  chunk.offsets = std::move(*offsets);
  if (!layout.has_data) return chunk;
  // The last offset, when present, tells how long the text should be: a good first buffer size.
  std::uint64_t hint = 0;
  if (chunk.offsets->bytes.size() >= needed) {
    hint = load_le<std::uint32_t>(chunk.offsets->bytes.data() + needed - 4);
  }
  // 32-bit offsets address at most 4 GiB of text; bytes beyond are never read.
  auto data = decompress(context.get(), layout.streams.data, hint, kMaxStringBytes);
  if (!data) {
    return fail(fmt::format("Zstd data decompression error (col '{}'): {}", name, data.error()));
  }
  chunk.data = std::move(*data);
  return chunk;
}

// "EOF reading {offsets|data} {len|bytes} [fixed ]col {column}": the conversion's wording of a
// chunk stream that runs past the footer.
std::string stream_fault_text(tlmk::LayoutField field, std::uint32_t column, bool text) {
  using tlmk::LayoutField;
  const bool offsets = field == LayoutField::OffsetsLength || field == LayoutField::OffsetsStream;
  const bool length = field == LayoutField::OffsetsLength || field == LayoutField::DataLength;
  return fmt::format("EOF reading {} {} {}col {}", offsets ? "offsets" : "data",
                     length ? "len" : "bytes", text ? "" : "fixed ", column);
}

std::string column_count_text(std::uint64_t num_cols, std::size_t footer_columns) {
  return fmt::format("Row group num_cols={} does not match footer schema columns={}", num_cols,
                     footer_columns);
}

// Walks the row groups before the footer and decodes their chunks.
class RowGroupReader {
 public:
  RowGroupReader(ByteView file, const tlmk::Footer& footer) : walker_(file, footer), footer_(footer) {}

  // The next row group's row count, or nothing at the end of the row groups. Fills chunks.
  Result<std::optional<std::uint64_t>> next(std::vector<DecodedChunk>& chunks);

 private:
  // Lays out the chunks one after another up to the first fault, which goes into `fault`.
  std::vector<ChunkLayout> walk_chunks(std::uint32_t num_cols, std::string& fault);

  tlmk::RowGroupWalker walker_;
  const tlmk::Footer& footer_;
};

std::vector<ChunkLayout> RowGroupReader::walk_chunks(std::uint32_t num_cols, std::string& fault) {
  using tlmk::LayoutField;
  std::vector<ChunkLayout> layouts;
  for (std::uint32_t c = 0; c < num_cols; ++c) {
    auto chunk = walker_.next_chunk();
    if (!chunk && chunk.error().field == LayoutField::ChunkHeader) {
      fault = "Unexpected EOF while reading column metadata in RG0";
      break;
    }
    // The code is checked before any stream of its chunk.
    const tlmk::ChunkView& streams = chunk ? *chunk : chunk.error().partial;
    auto dtype = column_type(streams.dtype);
    if (!dtype) {
      fault = std::move(dtype.error());
      break;
    }
    if (chunk) {
      layouts.push_back({*dtype, streams, true});
      continue;
    }
    // A text chunk cut after its offsets stream keeps them: they are decoded (and their faults
    // reported) before the walk's fault.
    const LayoutField field = chunk.error().field;
    fault = stream_fault_text(field, c, is_variable(*dtype));
    if (is_variable(*dtype) && (field == LayoutField::DataLength || field == LayoutField::DataStream)) {
      layouts.push_back({*dtype, streams, false});
    }
    break;
  }
  return layouts;
}

Result<std::optional<std::uint64_t>> RowGroupReader::next(std::vector<DecodedChunk>& chunks) {
  chunks.clear();
  auto group = walker_.next_row_group();
  if (!group) {
    const tlmk::LayoutFault& stop = group.error();
    switch (stop.field) {
      case tlmk::LayoutField::RowCount: return fail("Unexpected EOF while reading num_rows in RG0");
      case tlmk::LayoutField::ColumnCount: return fail("Unexpected EOF while reading num_cols in RG0");
      case tlmk::LayoutField::ChunkCount:
        return fail(column_count_text(stop.group.num_cols, footer_.columns.size()));
      default: return fail(tlmk::describe_layout_fault(stop));
    }
  }
  if (!*group) return std::optional<std::uint64_t>{};
  const std::uint64_t rows = (*group)->num_rows;
  const std::uint32_t num_cols = (*group)->num_cols;
  if (num_cols != footer_.columns.size()) return fail(column_count_text(num_cols, footer_.columns.size()));
  std::string fault;
  const std::vector<ChunkLayout> layouts = walk_chunks(num_cols, fault);
  // The chunks are independent: decompress them in parallel. Faults are then reported in the
  // order a chunk-by-chunk reading meets them.
  std::vector<std::optional<Result<DecodedChunk>>> decoded(layouts.size());
  parallel_indices(layouts.size(), [&](std::size_t c) {
    decoded[c].emplace(decode_chunk(footer_.columns[c].name, layouts[c], rows));
  });
  for (auto& chunk : decoded) {
    if (!*chunk) return fail(std::move(chunk->error()));
    chunks.push_back(std::move(**chunk));
  }
  if (!fault.empty()) return fail(std::move(fault));
  return std::optional<std::uint64_t>{rows};
}

// Narrows day numbers to Parquet's 32-bit DATE, refusing any day outside its range.
Status narrow_days(std::span<const std::int64_t> days, std::vector<std::int32_t>& out) {
  out.resize(days.size());
  for (std::size_t row = 0; row < days.size(); ++row) {
    const std::int64_t day = days[row];
    if (day < std::numeric_limits<std::int32_t>::min() ||
        day > std::numeric_limits<std::int32_t>::max()) {
      return fail(fmt::format(
          "day number {} at row {} is outside the 32-bit range of the Parquet DATE type", day,
          row));
    }
    out[row] = static_cast<std::int32_t>(day);
  }
  return {};
}

// The checked offsets of a text chunk: rows + 1 values, each row within the data.
Result<std::span<const std::uint32_t>> text_offsets(const std::string& name,
                                                    const DecodedChunk& chunk,
                                                    std::uint64_t rows) {
  if (!chunk.offsets) return fail(fmt::format("Missing offsets for Utf8 column '{}'", name));
  const std::uint64_t count = chunk.offsets->length / 4;
  if (count < static_cast<unsigned __int128>(rows) + 1) {
    return fail(fmt::format("Offsets mismatch for col '{}': expected {}, got {}", name,
                            static_cast<unsigned __int128>(rows) + 1, count));
  }
  std::span<const std::uint32_t> offsets(
      reinterpret_cast<const std::uint32_t*>(chunk.offsets->bytes.data()), rows + 1);
  const std::uint64_t data_length = chunk.data.bytes.size();
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (offsets[r + 1] > data_length || offsets[r] > offsets[r + 1]) {
      return fail(fmt::format("String offset out of bounds in col '{}'", name));
    }
  }
  return offsets;
}

// Writes one decoded chunk through the column writer its field was given.
Status write_chunk(pq::ColumnWriter& writer, const std::string& name, DecodedChunk& chunk,
                   std::uint64_t rows, std::vector<std::int32_t>& days) {
  const HyperType type = chunk.dtype;
  const auto* bytes = chunk.data.bytes.data();
  auto failed = [&](const char* kind, const std::string& error) {
    return fail(fmt::format("Failed to write {} column '{}': {}", kind, name, error));
  };
  switch (writer.physical_type()) {
    case pq::PhysicalType::Boolean:
      if (type != HyperType::Boolean) break;
      if (auto s = writer.write_booleans({bytes, rows}); !s) return failed("Boolean", s.error());
      return {};
    case pq::PhysicalType::Int64:
      if (type != HyperType::Int64 && type != HyperType::Date && type != HyperType::Timestamp) break;
      if (auto s = writer.write_int64({reinterpret_cast<const std::int64_t*>(bytes), rows}); !s) {
        return failed("Int64", s.error());
      }
      return {};
    case pq::PhysicalType::Int32: {
      if (type != HyperType::Date) break;
      Status s = narrow_days({reinterpret_cast<const std::int64_t*>(bytes), rows}, days);
      if (s) s = writer.write_int32(days);
      if (!s) return failed("Date", s.error());
      return {};
    }
    case pq::PhysicalType::Double:
      if (type != HyperType::Float64) break;
      if (auto s = writer.write_doubles({reinterpret_cast<const double*>(bytes), rows}); !s) {
        return failed("Float64", s.error());
      }
      return {};
    case pq::PhysicalType::ByteArray: {
      if (type != HyperType::Utf8 && type != HyperType::Json) break;
      auto offsets = text_offsets(name, chunk, rows);
      if (!offsets) return fail(std::move(offsets.error()));
      if (auto s = writer.write_byte_arrays(chunk.data.bytes, *offsets); !s) {
        return failed("ByteArray", s.error());
      }
      return {};
    }
    default: break;
  }
  return fail(fmt::format("Parquet writer type mismatch during write for column '{}': TLMK dtype={}",
                          name, type_name(chunk.dtype)));
}

Status write_row_group(pq::FileWriter& writer, const ParquetSchemaPlan& plan,
                       const tlmk::Footer& footer, std::vector<DecodedChunk>& chunks,
                       std::uint64_t rows, std::vector<std::int32_t>& days) {
  auto group = writer.next_row_group();
  if (!group) return fail(fmt::format("Failed to open Parquet row group: {}", group.error()));
  if (rows == 0) {
    if (auto s = (*group)->close(); !s) {
      return fail(fmt::format("Failed to close empty Parquet row group: {}", s.error()));
    }
    return {};
  }
  for (std::size_t index : plan.column_indices) {
    const std::string& name = footer.columns[index].name;
    auto column = (*group)->next_column();
    if (!column) {
      return fail(fmt::format("Failed to get Parquet serialized column writer for '{}': {}", name,
                              column.error()));
    }
    if (*column == nullptr) {
      return fail(fmt::format("No Parquet column writer returned for column '{}' (index {})",
                              name, index));
    }
    if (auto s = write_chunk(**column, name, chunks[index], rows, days); !s) return s;
    if (auto s = (*column)->close(); !s) {
      return fail(fmt::format("Failed to close Parquet column '{}': {}", name, s.error()));
    }
  }
  if (auto s = (*group)->close(); !s) {
    return fail(fmt::format("Failed to close Parquet row group: {}", s.error()));
  }
  return {};
}

// The next row group read on a helper thread, while the caller writes the current one.
class ReadAhead {
 public:
  ReadAhead(RowGroupReader& reader, std::vector<DecodedChunk>& chunks)
      : thread_([this, &reader, &chunks] {
          try {
            result_.emplace(reader.next(chunks));
          } catch (...) {
            failure_ = std::current_exception();
          }
        }) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits for the read; its exception, if any, is rethrown here.
  Result<std::optional<std::uint64_t>> take() {
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(*result_);
  }

 private:
  std::optional<Result<std::optional<std::uint64_t>>> result_;
  std::exception_ptr failure_;
  std::thread thread_;
};

// Copies every row group, in order. Reading (and decompressing) row group k + 1 overlaps with
// writing row group k; failures are still reported in file order, a write of k before a read of
// k + 1, and row group k is complete in the target before a fault of k + 1 ends the copy.
Status copy_row_groups(ByteView file, const tlmk::Footer& footer, const ParquetSchemaPlan& plan,
                       pq::FileWriter& writer) {
  RowGroupReader reader(file, footer);
  std::vector<DecodedChunk> current, next;
  std::vector<std::int32_t> days;
  auto rows = reader.next(current);
  while (true) {
    if (!rows) return fail(std::move(rows.error()));
    if (!*rows) return {};
    ReadAhead ahead(reader, next);
    Status written = write_row_group(writer, plan, footer, current, **rows, days);
    auto following = ahead.take();
    if (!written) return written;
    rows = std::move(following);
    std::swap(current, next);
  }
}

// The conversion's wording of a source that cannot be opened or mapped: the system's message
// without its number.
std::string source_failure_text(const std::string& path, const MapFailure& failure) {
  const std::string reason = failure.error != 0 ? os_error_message(failure.error) : failure.reason;
  if (failure.step == MapFailure::Step::Open) {
    return fmt::format("Failed to open TLMK file: {}", reason);
  }
  return fmt::format("Failed to mmap TLMK file '{}': {}", path, reason);
}

}  // namespace

Status export_tlmk_to_parquet(const std::string& source, const std::string& target) {
  auto map = MappedFile::open(source);
  if (!map) return fail(source_failure_text(source, map.error()));
  map->advise_sequential();
  auto footer = checked_footer(tlmk::scan_file_footer(map->bytes()));
  if (!footer) return fail(std::move(footer.error()));
  auto plan = build_parquet_schema_filtered(*footer);
  if (!plan) return fail(std::move(plan.error()));

  auto file = pq::OutputFile::create(target);
  if (!file) {
    return fail(fmt::format("Failed to create Parquet file '{}': {}", target, file.error()));
  }
  const pq::WriterProperties properties =
      pq::WriterPropertiesBuilder().set_compression(pq::Codec::Snappy).build();
  auto writer = pq::FileWriter::create(std::move(*file), plan->schema, properties);
  if (!writer) return fail(fmt::format("Failed to create Parquet writer: {}", writer.error()));

  if (auto copied = copy_row_groups(map->bytes(), *footer, *plan, **writer); !copied) {
    return copied;
  }
  if (auto closed = (*writer)->close(); !closed) {
    return fail(fmt::format("Failed to finalize Parquet file: {}", closed.error()));
  }
  return {};
}

}  // namespace tolmek::tlmk_export
