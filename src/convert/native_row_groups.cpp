// Reading a native file's row groups for the Parquet conversion: the codec's walker lays out the
// chunks, and each chunk is decompressed and checked, in the conversion's own wording.
#include "convert/native_row_groups.hpp"

#include <zstd.h>

#include <algorithm>
#include <limits>
#include <memory>

#include <fmt/core.h>

#include "common/little_endian.hpp"
#include "common/parallel_indices.hpp"

namespace tolmek::tlmk_export {

using ByteView = std::span<const std::uint8_t>;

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

}  // namespace

// ---- Row groups ---------------------------------------------------------------------------------

namespace {

// Where a chunk's compressed streams lie. A text chunk whose walk stopped after its offsets
// stream has offsets but no data.
struct ChunkLayout {
  ColumnType dtype;
  tlmk::ChunkView streams;
  bool has_data = true;
};

// rows * width, saturated at the largest 64-bit value.
std::uint64_t saturated_length(std::uint64_t rows, unsigned width, unsigned extra = 0) {
  const unsigned __int128 wide = wide_length(rows, width) + extra;
  return wide > std::numeric_limits<std::uint64_t>::max()
             ? std::numeric_limits<std::uint64_t>::max()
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
    const unsigned width = layout.dtype == ColumnType::Boolean ? 1 : 8;
    const std::uint64_t expected = saturated_length(rows, width);
    auto data = decompress(context.get(), layout.streams.data, expected, expected);
    if (!data) {
      return fail(fmt::format("Zstd decompression error (col '{}'): {}", name, data.error()));
    }
    chunk.data = std::move(*data);
    Status valid;
    if (layout.dtype == ColumnType::Float64) {
      if (auto v = decode_f64_column(name, chunk.data, rows); !v) valid = fail(v.error());
    } else if (layout.dtype == ColumnType::Boolean) {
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
    return fail(
        fmt::format("Zstd offsets decompression error (col '{}'): {}", name, offsets.error()));
  }
  chunk.offsets = std::move(*offsets);
  if (!layout.has_data) return chunk;
  // The last offset, when present, tells how long the text should be: a good first buffer size.
  std::uint64_t hint = 0;
  if (chunk.offsets->bytes.size() >= needed) {
    hint = load_le<std::uint32_t>(chunk.offsets->bytes.data() + needed - 4);
  }
  // The last offset states the text's length: bytes beyond it are never read, so they are only
  // counted (a hostile stream cannot make the conversion hold more than the offsets state).
  auto data = decompress(context.get(), layout.streams.data, hint, hint);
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

// Lays out the chunks of a row group one after another up to the first fault, which goes into
// `fault`.
std::vector<ChunkLayout> walk_chunks(tlmk::RowGroupWalker& walker, std::uint32_t num_cols,
                                     std::string& fault) {
  using tlmk::LayoutField;
  std::vector<ChunkLayout> layouts;
  for (std::uint32_t c = 0; c < num_cols; ++c) {
    auto chunk = walker.next_chunk();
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
    if (is_variable(*dtype) &&
        (field == LayoutField::DataLength || field == LayoutField::DataStream)) {
      layouts.push_back({*dtype, streams, false});
    }
    break;
  }
  return layouts;
}

}  // namespace

Result<std::optional<std::uint64_t>> RowGroupReader::next(std::vector<DecodedChunk>& chunks) {
  chunks.clear();
  auto group = walker_.next_row_group();
  if (!group) {
    const tlmk::LayoutFault& stop = group.error();
    switch (stop.field) {
      case tlmk::LayoutField::RowCount: return fail("Unexpected EOF while reading num_rows in RG0");
      case tlmk::LayoutField::ColumnCount:
        return fail("Unexpected EOF while reading num_cols in RG0");
      case tlmk::LayoutField::ChunkCount:
        return fail(column_count_text(stop.group.num_cols, footer_.columns.size()));
      default: return fail(tlmk::describe_layout_fault(stop));
    }
  }
  if (!*group) return std::optional<std::uint64_t>{};
  const std::uint64_t rows = (*group)->num_rows;
  const std::uint32_t num_cols = (*group)->num_cols;
  if (num_cols != footer_.columns.size())
    return fail(column_count_text(num_cols, footer_.columns.size()));
  std::string fault;
  const std::vector<ChunkLayout> layouts = walk_chunks(walker_, num_cols, fault);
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

}  // namespace tolmek::tlmk_export
