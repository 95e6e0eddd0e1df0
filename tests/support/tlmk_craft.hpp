// Builds native (.tlmk) files byte by byte for tests and benchmarks: whole files from typed
// column values, and the pieces (row-group headers, chunks, footers, zstd frames) for crafting
// damaged files. Layout: row groups "RG0" num_rows:u64 num_cols:u32 chunks, each chunk
// column_index:u16 dtype:u8 [offsets_len:u64 offsets] data_len:u64 data, then the footer
// "TMK0" total_rows:u64 num_cols:u32 (name_len:u16 name dtype:u8)*. Streams are zstd frames.
#pragma once

#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace tolmek::fixtures::tlmk {

enum Code : std::uint8_t { Int64, Float64, Boolean, Utf8, Date, Timestamp, Json };

inline bool has_offsets(std::uint8_t code) { return code == Utf8 || code == Json; }

template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// One zstd frame at level 1. With `streamed`, the frame is produced by the streaming compressor
// without a pledged size, so its header carries no content size.
inline std::string zstd_frame(const void* data, std::size_t size, bool streamed = false) {
  std::string out(ZSTD_compressBound(size) + 64, '\0');
  if (!streamed) {
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data, size, 1);
    if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
    out.resize(n);
    return out;
  }
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
  ZSTD_inBuffer in{data, size, 0};
  ZSTD_outBuffer dst{out.data(), out.size(), 0};
  std::size_t left = 0;
  do {
    left = ZSTD_compressStream2(context, &dst, &in, ZSTD_e_end);
    if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
  } while (left != 0);
  ZSTD_freeCCtx(context);
  out.resize(dst.pos);
  return out;
}
inline std::string zstd_frame(const std::string& bytes, bool streamed = false) {
  return zstd_frame(bytes.data(), bytes.size(), streamed);
}

// One zstd frame of `size` zero bytes, compressed piece by piece so that a frame inflating to
// gigabytes costs little memory to make. With `declared`, the header states the content size.
inline std::string zstd_zeros(std::uint64_t size, bool declared) {
  const std::vector<char> zeros(1 << 20, 0);
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
  if (declared) ZSTD_CCtx_setPledgedSrcSize(context, size);
  std::string out;
  std::vector<char> buffer(ZSTD_CStreamOutSize());
  for (std::uint64_t left = size;;) {
    const std::size_t piece = left < zeros.size() ? static_cast<std::size_t>(left) : zeros.size();
    left -= piece;
    const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
    ZSTD_inBuffer in{zeros.data(), piece, 0};
    std::size_t pending = 0;
    do {
      ZSTD_outBuffer dst{buffer.data(), buffer.size(), 0};
      pending = ZSTD_compressStream2(context, &dst, &in, mode);
      if (ZSTD_isError(pending)) throw std::runtime_error(ZSTD_getErrorName(pending));
      out.append(buffer.data(), dst.pos);
    } while (mode == ZSTD_e_end ? pending != 0 : in.pos < in.size);
    if (left == 0) break;
  }
  ZSTD_freeCCtx(context);
  return out;
}

// A chunk from its already compressed streams.
inline std::string raw_chunk(std::uint16_t index, std::uint8_t code, const std::string& data_frame,
                             const std::string* offsets_frame = nullptr) {
  std::string out;
  put<std::uint16_t>(out, index);
  put<std::uint8_t>(out, code);
  if (offsets_frame != nullptr) {
    put<std::uint64_t>(out, offsets_frame->size());
    out += *offsets_frame;
  }
  put<std::uint64_t>(out, data_frame.size());
  out += data_frame;
  return out;
}

inline std::string row_group_header(std::uint64_t rows, std::uint32_t num_cols) {
  std::string out = "RG0";
  put(out, rows);
  put(out, num_cols);
  return out;
}

struct FooterColumn {
  std::string name;
  std::uint8_t code;
};

inline std::string footer(const std::vector<FooterColumn>& columns, std::uint64_t total_rows) {
  std::string out = "TMK0";
  put(out, total_rows);
  put<std::uint32_t>(out, static_cast<std::uint32_t>(columns.size()));
  for (const FooterColumn& column : columns) {
    put<std::uint16_t>(out, static_cast<std::uint16_t>(column.name.size()));
    out += column.name;
    put(out, column.code);
  }
  return out;
}

// Column values of one row group: Int64/Date/Timestamp as int64, Float64 as double, Boolean as
// bytes, Utf8/Json as strings.
using Values = std::variant<std::vector<std::int64_t>, std::vector<double>,
                            std::vector<std::uint8_t>, std::vector<std::string>>;

inline std::size_t row_count(const Values& values) {
  return std::visit([](const auto& v) { return v.size(); }, values);
}

// The uncompressed streams of a column: data, and offsets for text.
inline void encode_values(const Values& values, std::string& data, std::string& offsets) {
  data.clear();
  offsets.clear();
  if (const auto* texts = std::get_if<std::vector<std::string>>(&values)) {
    put<std::uint32_t>(offsets, 0);
    for (const std::string& text : *texts) {
      data += text;
      put<std::uint32_t>(offsets, static_cast<std::uint32_t>(data.size()));
    }
    return;
  }
  std::visit(
      [&](const auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        if constexpr (!std::is_same_v<T, std::string>) {
          data.assign(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
        }
      },
      values);
}

inline std::string chunk(std::uint16_t index, std::uint8_t code, const Values& values,
                         bool streamed = false) {
  std::string data, offsets;
  encode_values(values, data, offsets);
  const std::string data_frame = zstd_frame(data, streamed);
  if (!has_offsets(code)) return raw_chunk(index, code, data_frame);
  const std::string offsets_frame = zstd_frame(offsets, streamed);
  return raw_chunk(index, code, data_frame, &offsets_frame);
}

// A whole native file: one row group per entry of groups (each one Values per column).
inline std::string native_file(const std::vector<FooterColumn>& columns,
                               const std::vector<std::vector<Values>>& groups,
                               bool streamed = false) {
  std::string out;
  std::uint64_t total = 0;
  for (const auto& group : groups) {
    const std::uint64_t rows = group.empty() ? 0 : row_count(group.front());
    out += row_group_header(rows, static_cast<std::uint32_t>(group.size()));
    for (std::size_t c = 0; c < group.size(); ++c) {
      out += chunk(static_cast<std::uint16_t>(c), columns[c].code, group[c], streamed);
    }
    total += rows;
  }
  return out + footer(columns, total);
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace tolmek::fixtures::tlmk
