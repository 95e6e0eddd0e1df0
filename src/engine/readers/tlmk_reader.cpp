/*
 * Reads a memory-mapped native file. open maps it and decodes its footer. Each query then walks
 * the row groups and their column chunks in order with tlmk::RowGroupWalker. read_head
 * decompresses chunks into per-name ColumnVectors until n rows are gathered. sum_column
 * decompresses only the chunks at one column's position and streams their values into a double.
 * get_schema_json describes the footer's columns without touching any data.
 */
#include "engine/readers/tlmk_reader.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "helper/ffi_text.hpp"
#include "helper/utf8_text.hpp"

namespace tolmek {

namespace {

using Kind = ColumnVector::Kind;

// Copies at most take whole 8-byte values from a decompressed stream. With take 10 over a 50-byte
// stream it appends 6 values, and the 2 leftover bytes are ignored.
template <class T>
void append_fixed(std::vector<T>& out, tlmk::ByteView bytes, std::uint64_t take) {
  const std::uint64_t count = std::min<std::uint64_t>(take, bytes.size() / 8);
  const std::size_t start = out.size();
  out.resize(start + count);
  if (count) std::memcpy(out.data() + start, bytes.data(), count * 8);
}

// Row i spans offset(i) to offset(i + 1) of consecutive 32-bit offsets, so take rows need take + 1
// offsets.
void append_texts(std::vector<std::string>& out, tlmk::ByteView offset_bytes, tlmk::ByteView data,
                  std::uint64_t take) {
  // Too few offsets for the requested rows: the chunk contributes nothing.
  if (offset_bytes.size() / 4 <= take) return;
  const auto offset = [&](std::uint64_t i) {
    std::uint32_t value;
    std::memcpy(&value, offset_bytes.data() + i * 4, 4);
    return value;
  };
  out.reserve(out.size() + take);
  for (std::uint64_t i = 0; i < take; ++i) {
    const std::uint32_t start = offset(i), end = offset(i + 1);
    // A range that runs backwards or past the data yields an empty string, so the row still counts
    // toward take.
    if (start > end || end > data.size()) {
      out.emplace_back();
      continue;
    }
    out.push_back(utf8_lossy({reinterpret_cast<const char*>(data.data()) + start, end - start}));
  }
}


// Adds the whole 8-byte values of a data stream to sum, in row order (void: decompresses only).
// The stream is decompressed through a small buffer, so each piece is summed while in cache; a
// value that straddles two pieces waits in `carry` for its last bytes.
template <class T>
Status add_values(tlmk::ByteView stream, double& sum) {
  std::uint8_t carry[8];
  std::size_t carried = 0;
  const auto add = [&sum](const std::uint8_t* at) {
    if constexpr (!std::is_void_v<T>) {
      T value;
      std::memcpy(&value, at, 8);
      sum += static_cast<double>(value);
    }
  };
  return tlmk::decompress_frame_each(stream, [&](tlmk::ByteView piece) {
    std::size_t i = 0;
    if (carried) {
      const std::size_t need = std::min(8 - carried, piece.size());
      std::memcpy(carry + carried, piece.data(), need);
      carried += need;
      i = need;
      // The piece was too short to finish the value. With 5 bytes carried and a 2-byte piece,
      // carried becomes 7 and the value waits for the next piece.
      if (carried < 8) return;
      add(carry);
      carried = 0;
    }
    for (; i + 8 <= piece.size(); i += 8) add(piece.data() + i);
    // A 13-byte piece adds one value and carries 5 bytes. Bytes still carried when the stream ends
    // never form a value and are not added.
    carried = piece.size() - i;
    std::memcpy(carry, piece.data() + i, carried);
  });
}

}  // namespace


// ---- ColumnVector -------------------------------------------------------------------------------

ColumnVector ColumnVector::for_code(std::uint8_t code) {
  // Code 6 maps to Utf8, so Json columns are read as text. Codes 7 and above give an Unsupported
  // vector that accepts nothing.
  static constexpr Kind kinds[] = {Kind::Int64, Kind::Float64, Kind::Boolean, Kind::Utf8,
                                   Kind::Date,  Kind::Timestamp, Kind::Utf8};
  ColumnVector vector;
  vector.kind = code < 7 ? kinds[code] : Kind::Unsupported;
  return vector;
}

bool ColumnVector::accepts(std::uint8_t code) const {
  // A vector accepts exactly the codes that map to its kind: a Utf8 vector takes both 3 and 6,
  // while an Int64 vector takes only 0.
  return kind != Kind::Unsupported && code < 7 && for_code(code).kind == kind;
}

std::size_t ColumnVector::size() const {
  switch (kind) {
    case Kind::Int64:
    case Kind::Date:
    case Kind::Timestamp: return ints.size();
    case Kind::Float64: return floats.size();
    case Kind::Boolean: return bools.size();
    case Kind::Utf8: return texts.size();
    case Kind::Unsupported: return 0;
  }
  return 0;
}

// ---- TlmkReader ---------------------------------------------------------------------------------

Result<TlmkReader> TlmkReader::open(const std::string& path) {
  auto map = MappedFile::open(path);
  if (!map) return fail(std::move(map.error().reason));
  auto footer = tlmk::read_footer(map->bytes());
  if (!footer) return fail(std::move(footer.error()));
  return TlmkReader(std::move(*map), std::move(*footer));
}

Status TlmkReader::decode_chunk(const tlmk::ChunkView& chunk, std::uint64_t take,
                                ColumnVector& vector) const {
  tlmk::Bytes offsets;
  // Only the text codes 3 and 6 have an offsets stream to decompress.
  if (chunk.dtype == 3 || chunk.dtype == 6) {
    auto decoded = tlmk::decompress_frame(chunk.offsets);
    if (!decoded) return fail(fmt::format("Error decompressing offsets (ZSTD): {}", decoded.error()));
    offsets = std::move(*decoded);
  }
  auto data = tlmk::decompress_frame(chunk.data);
  if (!data) return fail(fmt::format("Error decompressing data (ZSTD): {}", data.error()));
  // Decompression happens before the type check, so a corrupt chunk fails even when its dtype does
  // not match the vector. A mismatched chunk that decompresses adds no rows.
  if (!vector.accepts(chunk.dtype)) return {};
  switch (vector.kind) {
    case Kind::Int64:
    case Kind::Date:
    case Kind::Timestamp: append_fixed(vector.ints, *data, take); break;
    case Kind::Float64: append_fixed(vector.floats, *data, take); break;
    case Kind::Boolean: {
      // Booleans take one byte per row, where nonzero means true, capped at the stream's length.
      const std::uint64_t count = std::min<std::uint64_t>(take, data->size());
      for (std::uint64_t i = 0; i < count; ++i) vector.bools.push_back((*data)[i] != 0);
      break;
    }
    case Kind::Utf8: append_texts(vector.texts, offsets, *data, take); break;
    case Kind::Unsupported: break;
  }
  return {};
}

Result<TlmkDataFrame> TlmkReader::read_head(std::uint64_t n) const {
  TlmkDataFrame frame;
  // Names come from the footer in order, so a frame with n 0, or with footer_.offset below 3,
  // still lists every column but holds no vectors.
  for (const tlmk::FooterColumn& column : footer_.columns) frame.column_names.push_back(column.name);
  if (footer_.offset < 3 || n == 0) return frame;
  tlmk::RowGroupWalker walker(map_.bytes(), footer_);
  std::uint64_t collected = 0;
  while (collected < n) {
    auto group = walker.next_row_group();
    if (!group) return fail(std::move(group.error()));
    if (!*group) break;
    const std::uint64_t take = std::min(n - collected, (*group)->num_rows);
    // Every chunk of the group is fetched in column order, even when take is 0, so chunk j is read
    // as footer column j.
    for (std::uint32_t j = 0; j < (*group)->num_cols; ++j) {
      auto chunk = walker.next_chunk();
      if (!chunk) return fail(std::move(chunk.error()));
      const std::string& name = footer_.columns[j].name;
      // Columns are keyed by name, so duplicate names share one vector. The first chunk under a
      // name fixes the vector's kind, and a later chunk of another dtype under that name adds
      // nothing.
      auto [entry, created] = frame.columns.try_emplace(name);
      if (created) entry->second = ColumnVector::for_code(chunk->dtype);
      if (take == 0) continue;
      if (auto decoded = decode_chunk(*chunk, take, entry->second); !decoded)
        return fail(std::move(decoded.error()));
    }
    collected += take;
  }
  frame.num_rows = collected;
  return frame;
}

Result<double> TlmkReader::sum_column(std::string_view name) const {
  const auto found = std::find_if(footer_.columns.begin(), footer_.columns.end(),
                                  [&](const tlmk::FooterColumn& c) { return c.name == name; });
  if (found == footer_.columns.end()) return fail(fmt::format("Column '{}' not found", name));
  // Codes above 1 are neither Int64 nor Float64; the sum is then 0.0 and no chunk is read.
  if (found->dtype > 1) return 0.0;
  const auto index = static_cast<std::uint32_t>(found - footer_.columns.begin());
  tlmk::RowGroupWalker walker(map_.bytes(), footer_);
  double sum = 0.0;
  while (true) {
    auto group = walker.next_row_group();
    if (!group) return fail(std::move(group.error()));
    if (!*group) break;
    // Every chunk is fetched in order, but only the one at the column's footer index is
    // decompressed.
    for (std::uint32_t j = 0; j < (*group)->num_cols; ++j) {
      auto chunk = walker.next_chunk();
      if (!chunk) return fail(std::move(chunk.error()));
      if (j != index) continue;
      Status summed;
      // A chunk of any other dtype is only decompressed: a corrupt stream still fails the sum, but
      // nothing is added to it.
      if (chunk->dtype == 0) summed = add_values<std::int64_t>(chunk->data, sum);
      else if (chunk->dtype == 1) summed = add_values<double>(chunk->data, sum);
      else summed = add_values<void>(chunk->data, sum);
      if (!summed) return fail(fmt::format("Error decompressing data for sum: {}", summed.error()));
    }
  }
  return sum;
}

std::string TlmkReader::get_schema_json() const {
  std::string out = "[";
  for (std::size_t i = 0; i < footer_.columns.size(); ++i) {
    const tlmk::FooterColumn& column = footer_.columns[i];
    // Each name is escaped as a JSON string, for example a"b becomes "a\"b". A footer without
    // columns gives [].
    const std::string quoted = nlohmann::json(column.name).dump();
    if (i) out += ',';
    out += fmt::format("{{\"name\": {}, \"type\": \"{}\"}}", quoted, tlmk::code_name(column.dtype));
  }
  out += ']';
  return out;
}

}  // namespace tolmek
