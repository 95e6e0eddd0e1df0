/*
 * Reads native files through a mapped file and its parsed footer, bounding every decompression by
 * the row count of the chunk's row group. read_rows walks the row groups in layout order and
 * decodes chunks into one ColumnVector per footer column until n rows are collected. In this path
 * a short or mismatched stream yields fewer values rather than an error. sum_column runs the same
 * walk as the serial first stage of a TBB pipeline: the middle stage decompresses chunks in
 * parallel, and the last stage adds their values strictly in row order. Reads check afterwards
 * that the mapped file did not change.
 */
#include "formats/native/reader.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>
#include <nlohmann/json.hpp>

#include "common/utf8_text.hpp"

namespace tolmek {

namespace {

using Kind = ColumnVector::Kind;

// Appends up to take 8-byte values from the front of bytes. A short stream adds fewer, so take 5
// over 24 bytes adds 3.
template <class T>
void append_fixed(std::vector<T>& out, tlmk::ByteView bytes, std::uint64_t take) {
  const std::uint64_t count = std::min<std::uint64_t>(take, bytes.size() / 8);
  const std::size_t start = out.size();
  out.resize(start + count);
  if (count) std::memcpy(out.data() + start, bytes.data(), count * 8);
}

// Appends the first take strings of a text chunk, each cut from data between offsets i and i + 1.
// For take 3, at least 16 offset bytes are needed.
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
    // A slice that runs backwards or past the data still yields a row, as an empty string, so the
    // column keeps one entry per row taken.
    if (start > end || end > data.size()) {
      out.emplace_back();
      continue;
    }
    out.push_back(utf8_lossy({reinterpret_cast<const char*>(data.data()) + start, end - start}));
  }
}

// Adds the whole 8-byte values of a decompressed data stream to sum, in row order.
template <class T>
void add_values(tlmk::ByteView values, double& sum) {
  // Any trailing bytes that do not make a whole value are ignored.
  const std::size_t count = values.size() / 8;
  for (std::size_t i = 0; i < count; ++i) {
    T value;
    std::memcpy(&value, values.data() + i * 8, 8);
    sum += static_cast<double>(value);
  }
}

// One chunk of the summed column on its way through the sum pipeline: its compressed stream,
// then its values or the error that ended the walk at it.
struct SumPiece {
  tlmk::ByteView stream;
  std::uint8_t dtype = 0;
  std::uint64_t rows = 0;  // of the chunk's row group: bounds the decompressed stream
  tlmk::Bytes values;
  // Set by the walk or by decompression. The add stage stops summing at the first piece in row
  // order that carries one.
  std::optional<std::string> error;
};

}  // namespace

// ---- ColumnVector -------------------------------------------------------------------------------

ColumnVector ColumnVector::for_code(std::uint8_t code) {
  // Indexed by type codes 0 to 6. Codes 3 and 6 both map to Utf8, and any code from 7 up gives
  // Unsupported.
  static constexpr Kind kinds[] = {Kind::Int64, Kind::Float64,   Kind::Boolean, Kind::Utf8,
                                   Kind::Date,  Kind::Timestamp, Kind::Utf8};
  ColumnVector vector;
  vector.kind = code < 7 ? kinds[code] : Kind::Unsupported;
  return vector;
}

bool ColumnVector::accepts(std::uint8_t code) const {
  // Compares kinds, not codes. A Utf8 vector accepts both code 3 and code 6 chunks, while an Int64
  // vector refuses a Date chunk even though both store ints.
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

const ColumnVector& HeadColumns::at(std::string_view name) const {
  // With repeated names, the first column of that name is returned. An unknown name throws
  // std::out_of_range.
  const auto found = std::find(names_.begin(), names_.end(), name);
  if (found == names_.end()) throw std::out_of_range("no column of that name");
  return vectors_[static_cast<std::size_t>(found - names_.begin())];
}

// ---- TlmkReader ---------------------------------------------------------------------------------

Result<TlmkReader> TlmkReader::open(const std::string& path) {
  auto map = MappedFile::open(path);
  if (!map) return fail(std::move(map.error().reason));
  auto footer = tlmk::read_footer(map->bytes());
  // Checked before the footer result, so a file that changed during open reports that change
  // rather than the footer error it may have caused.
  if (auto unchanged = map->check_unchanged(); !unchanged) return fail(unchanged.error());
  if (!footer) return fail(std::move(footer.error()));
  return TlmkReader(std::move(*map), std::move(*footer));
}

// Both streams are decompressed before the kind check. A broken stream therefore fails the read
// even for a chunk whose values would be dropped.
Status TlmkReader::decode_chunk(const tlmk::ChunkView& chunk, std::uint64_t rows,
                                std::uint64_t take, ColumnVector& vector) const {
  // Every stream is bounded by what the row group's rows allow: rows + 1 offsets, rows fixed-width
  // values, or as many text bytes as the last offset states.
  tlmk::Bytes offsets;
  std::uint64_t data_limit = tlmk::fixed_stream_bytes(chunk.dtype, rows);
  if (tlmk::has_offsets_stream(chunk.dtype)) {
    auto decoded = tlmk::decompress_frame(chunk.offsets, tlmk::offsets_stream_bytes(rows));
    if (!decoded)
      return fail(fmt::format("Error decompressing offsets (ZSTD): {}", decoded.error()));
    offsets = std::move(*decoded);
    // Text data is bounded by the byte count the offsets state, not by rows.
    data_limit = tlmk::stated_text_bytes(offsets);
  }
  auto data = tlmk::decompress_frame(chunk.data, data_limit);
  if (!data) return fail(fmt::format("Error decompressing data (ZSTD): {}", data.error()));
  // A chunk whose type differs from the column's first chunk adds no values and is not an error.
  // That column then ends up shorter than num_rows.
  if (!vector.accepts(chunk.dtype)) return {};
  switch (vector.kind) {
    case Kind::Int64:
    case Kind::Date:
    case Kind::Timestamp: append_fixed(vector.ints, *data, take); break;
    case Kind::Float64: append_fixed(vector.floats, *data, take); break;
    case Kind::Boolean: {
      // Booleans take one byte each, and any nonzero byte means true.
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
  auto head = read_rows(n);
  // A file that changed under the read explains its failure, and spoils its success.
  if (auto unchanged = map_.check_unchanged(); !unchanged) return fail(unchanged.error());
  return head;
}

// Returns every footer column even when n is 0 or there are no row groups. num_rows counts the
// rows walked, which a column may fall short of when its chunks are short or mismatched.
Result<TlmkDataFrame> TlmkReader::read_rows(std::uint64_t n) const {
  TlmkDataFrame frame;
  // Columns are matched to chunks by position, so that columns of equal names stay apart.
  for (const tlmk::FooterColumn& column : footer_.columns) {
    frame.column_names.push_back(column.name);
    frame.columns.add(column.name, {});
  }
  std::vector<bool> kind_set(footer_.columns.size(), false);
  if (footer_.offset < 3 || n == 0) return frame;
  tlmk::RowGroupWalker walker(map_.bytes(), footer_);
  std::uint64_t collected = 0;
  while (collected < n) {
    auto group = walker.next_row_group();
    if (!group) return fail(tlmk::describe_layout_fault(group.error()));
    if (!*group) break;
    // For n = 10 over groups of 4 rows, take runs 4, 4, 2 and the loop ends with collected at 10.
    const std::uint64_t take = std::min(n - collected, (*group)->num_rows);
    for (std::uint32_t j = 0; j < (*group)->num_cols; ++j) {
      auto chunk = walker.next_chunk();
      if (!chunk) return fail(tlmk::describe_layout_fault(chunk.error()));
      ColumnVector& vector = frame.columns[j];
      if (!kind_set[j]) {
        // A column's kind comes from the code of its first chunk, not from the footer.
        vector = ColumnVector::for_code(chunk->dtype);
        kind_set[j] = true;
      }
      // Only a zero-row group reaches this with take 0. Its chunks are still read so that the
      // walker stays in step.
      if (take == 0) continue;
      if (auto decoded = decode_chunk(*chunk, (*group)->num_rows, take, vector); !decoded)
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
  // Only footer codes 0 and 1 are summed. A column of any other code sums to 0 without any row
  // group being read.
  if (found->code > 1) return 0.0;
  const auto index = static_cast<std::uint32_t>(found - footer_.columns.begin());
  // Row groups are decompressed in parallel, a few at a time, and added strictly in row order, so
  // the sum is the same double that one pass over the rows would give. The first error in row
  // order wins and stops the walk.
  tlmk::RowGroupWalker walker(map_.bytes(), footer_);
  double sum = 0.0;
  std::optional<std::string> error;
  std::atomic<bool> stop{false};
  // Uses at least two tokens, so the pipeline can hold more than one piece at a time even when
  // max_concurrency is 1.
  const auto tokens =
      static_cast<std::size_t>(std::max(2, oneapi::tbb::this_task_arena::max_concurrency()));
  const auto next_piece = [&](oneapi::tbb::flow_control& control) -> std::shared_ptr<SumPiece> {
    // Set once a piece carries an error, after which the input stage stops walking the file.
    if (stop.load(std::memory_order_acquire)) {
      control.stop();
      return nullptr;
    }
    auto piece = std::make_shared<SumPiece>();
    const auto end_with = [&](std::string message) {
      stop.store(true, std::memory_order_release);
      piece->error = std::move(message);
      return piece;
    };
    while (true) {
      auto group = walker.next_row_group();
      if (!group) return end_with(tlmk::describe_layout_fault(group.error()));
      if (!*group) {
        control.stop();
        return nullptr;
      }
      bool found_chunk = false;
      // A group with no chunk at position index yields no piece, and the walk moves on to the next
      // group.
      for (std::uint32_t j = 0; j < (*group)->num_cols; ++j) {
        auto chunk = walker.next_chunk();
        if (!chunk) return end_with(tlmk::describe_layout_fault(chunk.error()));
        if (j != index) continue;
        piece->stream = chunk->data;
        piece->dtype = chunk->dtype;
        piece->rows = (*group)->num_rows;
        found_chunk = true;
      }
      if (found_chunk) return piece;
    }
  };
  const auto decompress = [](std::shared_ptr<SumPiece> piece) {
    // Only Int64 and Float64 chunks add to the sum; a chunk of another type adds nothing.
    if (piece->error || piece->dtype > 1) return piece;
    auto values =
        tlmk::decompress_frame(piece->stream, tlmk::fixed_stream_bytes(piece->dtype, piece->rows));
    if (values)
      piece->values = std::move(*values);
    else
      piece->error = fmt::format("Error decompressing data for sum: {}", values.error());
    return piece;
  };
  const auto add = [&](std::shared_ptr<SumPiece> piece) {
    // After the first error, every later piece is discarded, even if it was already decompressed.
    if (error) return;
    if (piece->error) {
      error = std::move(piece->error);
      stop.store(true, std::memory_order_release);
      return;
    }
    // Values are read by each chunk's own code, which may differ from the footer code checked
    // above.
    if (piece->dtype == 0)
      add_values<std::int64_t>(piece->values, sum);
    else if (piece->dtype == 1)
      add_values<double>(piece->values, sum);
  };
  using oneapi::tbb::filter_mode;
  oneapi::tbb::parallel_pipeline(
      tokens, oneapi::tbb::make_filter<void, std::shared_ptr<SumPiece>>(
                  filter_mode::serial_in_order, next_piece) &
                  oneapi::tbb::make_filter<std::shared_ptr<SumPiece>, std::shared_ptr<SumPiece>>(
                      filter_mode::parallel, decompress) &
                  oneapi::tbb::make_filter<std::shared_ptr<SumPiece>, void>(
                      filter_mode::serial_in_order, add));
  // Checked first, so a change to the file during the sum outranks any error that change caused.
  if (auto unchanged = map_.check_unchanged(); !unchanged) return fail(unchanged.error());
  if (error) return fail(std::move(*error));
  return sum;
}

std::string TlmkReader::get_schema_json() const {
  std::string out = "[";
  for (std::size_t i = 0; i < footer_.columns.size(); ++i) {
    const tlmk::FooterColumn& column = footer_.columns[i];
    // dump gives the name as a quoted, escaped JSON string.
    const std::string quoted = nlohmann::json(column.name).dump();
    if (i) out += ',';
    out += fmt::format("{{\"name\": {}, \"type\": \"{}\"}}", quoted, tlmk::code_name(column.code));
  }
  out += ']';
  return out;
}

}  // namespace tolmek
