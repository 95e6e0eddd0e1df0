// The native-to-Parquet conversion: strict footer parsing, the Parquet schema, chunk decoding and
// the row-group copy.
#include "convert/native_to_parquet.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/core.h>

#include "formats/parquet/writer.hpp"
#include "common/utf8_text.hpp"
#include "common/parallel_indices.hpp"

namespace tolmek::tlmk_export {

namespace pq = tolmek::parquet;
using ByteView = std::span<const std::uint8_t>;

// ---- Types and footer --------------------------------------------------------------------------

Result<TlmkType> TlmkType::from_code(std::uint8_t code) {
  if (code > Json) return fail(fmt::format("Unknown TLMK dtype code: {}", code));
  return TlmkType{static_cast<Value>(code)};
}

std::string_view TlmkType::debug_name() const {
  static constexpr std::string_view kNames[] = {"Int64", "Float64",   "Boolean", "Utf8",
                                                "Date",  "Timestamp", "Json"};
  return kNames[value];
}

namespace {

template <class T>
T read_le(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

constexpr std::uint8_t kFooterMagic[4] = {'T', 'M', 'K', '0'};
constexpr std::uint8_t kRowGroupMarker[3] = {'R', 'G', '0'};

}  // namespace

Result<TlmkFooter> parse_tlmk_footer(ByteView bytes) {
  if (bytes.size() < 16) return fail("Footer slice too small");
  if (std::memcmp(bytes.data(), kFooterMagic, 4) != 0) {
    return fail("Footer does not start with TMK0 magic");
  }
  TlmkFooter footer;
  footer.total_rows = read_le<std::uint64_t>(bytes.data() + 4);
  const std::uint32_t count = read_le<std::uint32_t>(bytes.data() + 12);
  std::size_t at = 16;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bytes.size() - at < 2) return fail("Unexpected EOF while reading name_len in footer");
    const std::uint16_t name_len = read_le<std::uint16_t>(bytes.data() + at);
    at += 2;
    if (bytes.size() - at < name_len) {
      return fail("Unexpected EOF while reading column name in footer");
    }
    std::string name(reinterpret_cast<const char*>(bytes.data() + at), name_len);
    at += name_len;
    if (std::string fault = describe_utf8_fault(name); !fault.empty()) {
      return fail(fmt::format("Invalid UTF-8 in column name in footer: {}", fault));
    }
    if (bytes.size() - at < 1) return fail("Unexpected EOF while reading dtype_code in footer");
    auto dtype = TlmkType::from_code(bytes[at]);
    if (!dtype) return fail(std::move(dtype.error()));
    at += 1;
    footer.columns.push_back({std::move(name), *dtype});
  }
  return footer;
}

// ---- Parquet schema ----------------------------------------------------------------------------

namespace {

struct FieldType {
  pq::PhysicalType physical;
  pq::LogicalType logical;
};

FieldType parquet_type_of(TlmkType type) {
  switch (type.value) {
    case TlmkType::Int64: return {pq::PhysicalType::Int64, pq::LogicalType::none()};
    case TlmkType::Float64: return {pq::PhysicalType::Double, pq::LogicalType::none()};
    case TlmkType::Boolean: return {pq::PhysicalType::Boolean, pq::LogicalType::none()};
    case TlmkType::Utf8:
    case TlmkType::Json: return {pq::PhysicalType::ByteArray, pq::LogicalType::string()};
    case TlmkType::Timestamp:
      return {pq::PhysicalType::Int64, pq::LogicalType::timestamp(false, pq::TimeUnit::Micros)};
    case TlmkType::Date:
      // Parquet defines Date only on INT32: day numbers are narrowed when written, and a day
      // outside the 32-bit range fails the conversion rather than being cut.
      return {pq::PhysicalType::Int32, pq::LogicalType::date()};
  }
  return {pq::PhysicalType::Int64, pq::LogicalType::none()};
}

}  // namespace

Result<ParquetSchemaPlan> build_parquet_schema_filtered(const TlmkFooter& footer) {
  std::vector<pq::PrimitiveNode> fields;
  std::vector<std::size_t> indices;
  fields.reserve(footer.columns.size());
  for (std::size_t i = 0; i < footer.columns.size(); ++i) {
    const TlmkFooterColumn& column = footer.columns[i];
    const FieldType type = parquet_type_of(column.dtype);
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
  TlmkType dtype;
  Decompressed data;
  std::optional<Decompressed> offsets;
};

// The source file, mapped read-only for the duration of the conversion.
struct MappedFile {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data != nullptr) ::munmap(const_cast<std::uint8_t*>(data), size);
  }
};

Status map_source(const std::string& path, MappedFile& map) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Failed to open TLMK file: {}", std::strerror(errno)));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(fmt::format("Failed to mmap TLMK file '{}': {}", path, std::strerror(code)));
  }
  map.size = static_cast<std::size_t>(info.st_size);
  if (map.size == 0) {  // nothing to map; the size check rejects it
    ::close(fd);
    return {};
  }
  void* address = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, fd, 0);
  const int code = errno;
  ::close(fd);
  if (address == MAP_FAILED) {
    return fail(fmt::format("Failed to mmap TLMK file '{}': {}", path, std::strerror(code)));
  }
  ::madvise(address, map.size, MADV_SEQUENTIAL);
  map.data = static_cast<const std::uint8_t*>(address);
  return {};
}

// Position of the footer magic nearest to the end, scanning backwards from size - 4.
std::optional<std::size_t> find_footer(const std::uint8_t* data, std::size_t size) {
  for (std::size_t p = size - 4 + 1; p-- > 0;) {
    if (data[p] == 'T' && std::memcmp(data + p, kFooterMagic, 4) == 0) return p;
  }
  return std::nullopt;
}

}  // namespace

// ---- The conversion ----------------------------------------------------------------------------

namespace {

constexpr std::uint64_t kMaxStringBytes = std::numeric_limits<std::uint32_t>::max();

// Where a chunk's compressed streams lie. A text chunk whose walk stopped after its offsets
// stream has offsets but no data.
struct ChunkLayout {
  TlmkType dtype;
  std::optional<ByteView> offsets;
  std::optional<ByteView> data;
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
  if (!layout.dtype.has_offsets()) {
    const unsigned width = layout.dtype.value == TlmkType::Boolean ? 1 : 8;
    const std::uint64_t expected = saturated_length(rows, width);
    auto data = decompress(context.get(), *layout.data, expected, expected);
    if (!data) {
      return fail(fmt::format("Zstd decompression error (col '{}'): {}", name, data.error()));
    }
    chunk.data = std::move(*data);
    Status valid;
    if (layout.dtype.value == TlmkType::Float64) {
      if (auto v = decode_f64_column(name, chunk.data, rows); !v) valid = fail(v.error());
    } else if (layout.dtype.value == TlmkType::Boolean) {
      if (auto v = decode_bool_column(name, chunk.data, rows); !v) valid = fail(v.error());
    } else if (auto v = decode_i64_column(name, chunk.data, rows); !v) {
      valid = fail(v.error());
    }
    if (!valid) return fail(std::move(valid.error()));
    return chunk;
  }
  // Offsets past rows + 1 are never read, so they need not be kept.
  const std::uint64_t needed = saturated_length(rows, 4, 4);
  auto offsets = decompress(context.get(), *layout.offsets, needed, needed);
  if (!offsets) {
    return fail(fmt::format("Zstd offsets decompression error (col '{}'): {}", name,
                            offsets.error()));
  }
  chunk.offsets = std::move(*offsets);
  if (!layout.data) return chunk;
  // The last offset, when present, tells how long the text should be: a good first buffer size.
  std::uint64_t hint = 0;
  if (chunk.offsets->bytes.size() >= needed) {
    std::uint32_t last;
    std::memcpy(&last, chunk.offsets->bytes.data() + needed - 4, 4);
    hint = last;
  }
  // 32-bit offsets address at most 4 GiB of text; bytes beyond are never read.
  auto data = decompress(context.get(), *layout.data, hint, kMaxStringBytes);
  if (!data) {
    return fail(fmt::format("Zstd data decompression error (col '{}'): {}", name, data.error()));
  }
  chunk.data = std::move(*data);
  return chunk;
}

// Walks the row groups of [0, footer_pos) and decodes their chunks.
class RowGroupReader {
 public:
  RowGroupReader(const std::uint8_t* base, std::size_t footer_pos, const TlmkFooter& footer)
      : base_(base), end_(footer_pos), footer_(footer) {}

  // The next row group's row count, or nothing at the end of the row groups. Fills chunks.
  Result<std::optional<std::uint64_t>> next(std::vector<DecodedChunk>& chunks);

 private:
  std::optional<ByteView> take_stream(const std::string& len_message,
                                      const std::string& bytes_message, std::string& fault);
  // Lays out the chunks one after another up to the first fault, which goes into `fault`.
  std::vector<ChunkLayout> walk_chunks(std::uint32_t num_cols, std::string& fault);

  const std::uint8_t* base_;
  std::size_t end_;
  const TlmkFooter& footer_;
  std::size_t pos_ = 0;
};

std::optional<ByteView> RowGroupReader::take_stream(const std::string& len_message,
                                                    const std::string& bytes_message,
                                                    std::string& fault) {
  if (end_ - pos_ < 8) {
    fault = len_message;
    return std::nullopt;
  }
  const auto length = read_le<std::uint64_t>(base_ + pos_);
  pos_ += 8;
  if (end_ - pos_ < length) {
    fault = bytes_message;
    return std::nullopt;
  }
  ByteView bytes(base_ + pos_, static_cast<std::size_t>(length));
  pos_ += static_cast<std::size_t>(length);
  return bytes;
}

std::vector<ChunkLayout> RowGroupReader::walk_chunks(std::uint32_t num_cols, std::string& fault) {
  std::vector<ChunkLayout> layouts;
  for (std::size_t c = 0; c < num_cols; ++c) {
    if (end_ - pos_ < 3) {
      fault = "Unexpected EOF while reading column metadata in RG0";
      break;
    }
    auto dtype = TlmkType::from_code(base_[pos_ + 2]);
    if (!dtype) {
      fault = std::move(dtype.error());
      break;
    }
    pos_ += 3;
    ChunkLayout layout{*dtype, std::nullopt, std::nullopt};
    if (dtype->has_offsets()) {
      layout.offsets = take_stream(fmt::format("EOF reading offsets len col {}", c),
                                   fmt::format("EOF reading offsets bytes col {}", c), fault);
      if (!layout.offsets) break;
      layout.data = take_stream(fmt::format("EOF reading data len col {}", c),
                                fmt::format("EOF reading data bytes col {}", c), fault);
    } else {
      layout.data = take_stream(fmt::format("EOF reading data len fixed col {}", c),
                                fmt::format("EOF reading data bytes fixed col {}", c), fault);
      if (!layout.data) break;
    }
    layouts.push_back(layout);
    if (!layout.data) break;
  }
  return layouts;
}

Result<std::optional<std::uint64_t>> RowGroupReader::next(std::vector<DecodedChunk>& chunks) {
  chunks.clear();
  if (end_ < 3 || pos_ > end_ - 3 || std::memcmp(base_ + pos_, kRowGroupMarker, 3) != 0) {
    return std::optional<std::uint64_t>{};
  }
  if (end_ - pos_ < 11) return fail("Unexpected EOF while reading num_rows in RG0");
  if (end_ - pos_ < 15) return fail("Unexpected EOF while reading num_cols in RG0");
  const auto rows = read_le<std::uint64_t>(base_ + pos_ + 3);
  const auto num_cols = read_le<std::uint32_t>(base_ + pos_ + 11);
  if (num_cols != footer_.columns.size()) {
    return fail(fmt::format("Row group num_cols={} does not match footer schema columns={}",
                            num_cols, footer_.columns.size()));
  }
  pos_ += 15;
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
  const TlmkType::Value type = chunk.dtype.value;
  const auto* bytes = chunk.data.bytes.data();
  auto failed = [&](const char* kind, const std::string& error) {
    return fail(fmt::format("Failed to write {} column '{}': {}", kind, name, error));
  };
  switch (writer.physical_type()) {
    case pq::PhysicalType::Boolean:
      if (type != TlmkType::Boolean) break;
      if (auto s = writer.write_booleans({bytes, rows}); !s) return failed("Boolean", s.error());
      return {};
    case pq::PhysicalType::Int64:
      if (type != TlmkType::Int64 && type != TlmkType::Date && type != TlmkType::Timestamp) break;
      if (auto s = writer.write_int64({reinterpret_cast<const std::int64_t*>(bytes), rows}); !s) {
        return failed("Int64", s.error());
      }
      return {};
    case pq::PhysicalType::Int32: {
      if (type != TlmkType::Date) break;
      Status s = narrow_days({reinterpret_cast<const std::int64_t*>(bytes), rows}, days);
      if (s) s = writer.write_int32(days);
      if (!s) return failed("Date", s.error());
      return {};
    }
    case pq::PhysicalType::Double:
      if (type != TlmkType::Float64) break;
      if (auto s = writer.write_doubles({reinterpret_cast<const double*>(bytes), rows}); !s) {
        return failed("Float64", s.error());
      }
      return {};
    case pq::PhysicalType::ByteArray: {
      if (type != TlmkType::Utf8 && type != TlmkType::Json) break;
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
                          name, chunk.dtype.debug_name()));
}

Status write_row_group(pq::FileWriter& writer, const ParquetSchemaPlan& plan,
                       const TlmkFooter& footer, std::vector<DecodedChunk>& chunks,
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
Status copy_row_groups(const MappedFile& map, std::size_t footer_pos, const TlmkFooter& footer,
                       const ParquetSchemaPlan& plan, pq::FileWriter& writer) {
  RowGroupReader reader(map.data, footer_pos, footer);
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

}  // namespace

Status export_tlmk_to_parquet(const std::string& source, const std::string& target) {
  MappedFile map;
  if (auto mapped = map_source(source, map); !mapped) return mapped;
  if (map.size <= 15) return fail("TLMK file too small to contain footer");
  const auto footer_pos = find_footer(map.data, map.size);
  if (!footer_pos) return fail("TMK0 footer magic not found in TLMK file");
  auto footer = parse_tlmk_footer({map.data + *footer_pos, map.size - *footer_pos});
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

  if (auto copied = copy_row_groups(map, *footer_pos, *footer, *plan, **writer); !copied) {
    return copied;
  }
  if (auto closed = (*writer)->close(); !closed) {
    return fail(fmt::format("Failed to finalize Parquet file: {}", closed.error()));
  }
  return {};
}

}  // namespace tolmek::tlmk_export
