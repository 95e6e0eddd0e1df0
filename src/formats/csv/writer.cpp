#include "formats/csv/writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "common/json_strict.hpp"
#include "common/number_text.hpp"
#include "common/os_error.hpp"
#include "common/utf8_text.hpp"
#include "core/calendar.hpp"
#include "core/column_slots.hpp"

namespace tolmek {

// What formatting a block's rows needs to know about its columns.
struct BlockLayout {
  std::vector<char> text_valid;           // per column: a text column whose bytes are valid UTF-8
  std::vector<std::size_t> text_columns;  // positions of the text columns
  std::size_t fixed_bound = 0;            // longest line without the texts
  bool nulls_as_empty = false;            // masked-out values become empty fields
};

namespace {

constexpr std::array<bool, 256> kQuoteTriggers = [] {
  std::array<bool, 256> table{};
  table[static_cast<unsigned char>(',')] = true;
  table[static_cast<unsigned char>('"')] = true;
  table[static_cast<unsigned char>('\n')] = true;
  return table;
}();

bool needs_quotes(std::string_view text) {
  for (const char c : text) {
    if (kQuoteTriggers[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

bool is_continuation(const ColumnData& column, std::uint32_t at) {
  return at < column.data.size() && (column.data[at] & 0xC0) == 0x80;
}

// Longest text a field of each fixed-size type can take.
constexpr std::size_t kMaxIntegerChars = 20;

constexpr std::size_t field_bound(ColumnType type) {
  switch (type) {
    case ColumnType::Int64: return kMaxIntegerChars;
    case ColumnType::Float64: return kMaxFixedDoubleChars;
    case ColumnType::Boolean: return 5;
    case ColumnType::Date:
    case ColumnType::Timestamp: return kMaxTimestampChars;
    case ColumnType::Utf8:
    case ColumnType::Json: return 0;
  }
  return 0;
}

// Writes the field of row r of a column of a fixed-size type (at most field_bound bytes):
// empty when the row lies beyond the column.
char* put_fixed(char* out, const ColumnData& column, std::uint64_t r) {
  switch (column.dtype) {
    case ColumnType::Int64:
    case ColumnType::Date:
    case ColumnType::Timestamp: {
      const auto value = r < column.len ? fixed_slot<std::int64_t>(column, r) : std::nullopt;
      if (!value) return out;
      char* end = nullptr;
      if (column.dtype == ColumnType::Date) end = write_date(out, *value);
      if (column.dtype == ColumnType::Timestamp) end = write_timestamp(out, *value, true);
      return end != nullptr ? end : std::to_chars(out, out + kMaxIntegerChars, *value).ptr;
    }
    case ColumnType::Float64: {
      const auto value = r < column.len ? fixed_slot<double>(column, r) : std::nullopt;
      return value ? write_fixed_double(out, *value) : out;
    }
    case ColumnType::Boolean: {
      const auto value = bool_slot(column, r);
      if (!value) return out;
      std::memcpy(out, *value ? "true" : "false", *value ? 4 : 5);
      return out + (*value ? 4 : 5);
    }
    case ColumnType::Utf8:
    case ColumnType::Json: break;
  }
  return out;
}

// Writes valid UTF-8 text as a field (at most 2 * size + 2 bytes).
char* put_text(char* out, std::string_view text) {
  if (!needs_quotes(text)) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }
  *out++ = '"';
  for (const char c : text) {
    if (c == '"') *out++ = '"';
    *out++ = c;
  }
  *out++ = '"';
  return out;
}

// The bytes of row r of a text column, and whether they are known to be valid UTF-8: the
// column's bytes are, and the field starts and ends on character boundaries.
struct TextField {
  bool present;
  bool valid;
  std::string_view bytes;
};

TextField text_field(const ColumnData& column, std::uint64_t r, bool column_valid) {
  const TextSlot slot = text_slot(column, r);
  if (slot.state != SlotState::Ok) return {false, true, {}};
  const bool valid = column_valid && !is_continuation(column, (*column.offsets)[r]) &&
                     !is_continuation(column, (*column.offsets)[r + 1]);
  return {true, valid, slot.bytes};
}

// Rows per segment of a block formatted as one piece of work.
constexpr std::uint64_t kSegmentRows = 16384;

BlockLayout plan_block(const Block& block, bool nulls_as_empty) {
  BlockLayout layout;
  layout.nulls_as_empty = nulls_as_empty;
  const std::size_t columns = block.columns.size();
  layout.text_valid.assign(columns, 0);
  layout.fixed_bound = columns + 1;  // separators and the line feed
  for (std::size_t c = 0; c < columns; ++c) {
    const ColumnData& column = block.columns[c];
    layout.fixed_bound += field_bound(column.dtype);
    if (!is_variable(column.dtype)) continue;
    layout.text_columns.push_back(c);
    layout.text_valid[c] =
        is_valid_utf8({reinterpret_cast<const char*>(column.data.data()), column.data.size()});
  }
  return layout;
}

// Appends the CSV lines of rows first .. last to out.
void format_rows(const Block& block, const BlockLayout& layout, std::uint64_t first,
                 std::uint64_t last, MiVector<char>& out) {
  std::string repaired;
  std::size_t used = out.size();  // out grows in large steps; only its first bytes are lines
  for (std::uint64_t r = first; r < last; ++r) {
    // Room for the longest line these fields can make: texts at most double with their quotes,
    // and triple where invalid bytes become U+FFFD.
    std::size_t bound = layout.fixed_bound;
    for (const std::size_t c : layout.text_columns) {
      const TextField field = text_field(block.columns[c], r, layout.text_valid[c]);
      bound += (field.valid ? 2 : 6) * field.bytes.size() + 2;
    }
    if (out.size() < used + bound) out.resize(std::max(2 * out.size(), used + bound + 65536));
    char* at = out.data() + used;
    for (std::size_t c = 0; c < block.columns.size(); ++c) {
      if (c > 0) *at++ = ',';
      const ColumnData& column = block.columns[c];
      if (layout.nulls_as_empty && masked_out(column, r)) continue;
      if (!is_variable(column.dtype)) {
        at = put_fixed(at, column, r);
        continue;
      }
      const TextField field = text_field(column, r, layout.text_valid[c]);
      if (!field.present) continue;
      if (field.valid || is_valid_utf8(field.bytes)) {
        at = put_text(at, field.bytes);
      } else {
        repaired = utf8_lossy(field.bytes);
        at = put_text(at, repaired);
      }
    }
    *at++ = '\n';
    used = static_cast<std::size_t>(at - out.data());
  }
  out.resize(used);
}

}  // namespace

Result<CsvFileWriter> CsvFileWriter::create(const std::string& path) {
  auto file = AtomicFile::create(path);
  if (!file) return fail(os_error_text(file.error()));
  return CsvFileWriter(std::move(*file), std::make_unique_for_overwrite<char[]>(kBufferSize));
}

CsvFileWriter::CsvFileWriter(CsvFileWriter&& other) noexcept
    : file_(std::move(other.file_)),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)) {}

// Without close the output is abandoned as file_ goes: the target stays as it was.
CsvFileWriter::~CsvFileWriter() = default;

Status CsvFileWriter::flush() {
  std::size_t written = 0;
  auto status = file_.write_all(buffer_.get(), used_, &written);
  // Keep what did not reach the file, so that nothing is silently dropped.
  std::memmove(buffer_.get(), buffer_.get() + written, used_ - written);
  used_ -= written;
  if (!status) return fail(os_error_text(status.error()));
  return {};
}

Status CsvFileWriter::close() {
  if (auto flushed = flush(); !flushed) return flushed;
  // Some file systems report a failed write only when the file is synced or closed.
  if (auto committed = file_.commit(); !committed) return fail(os_error_text(committed.error()));
  return {};
}

Status CsvFileWriter::append(const char* bytes, std::size_t n) {
  while (n > 0) {
    if (used_ == kBufferSize) {
      if (auto flushed = flush(); !flushed) return flushed;
      if (used_ == kBufferSize) return fail(os_error_text(EIO));
    }
    const std::size_t part = std::min(n, kBufferSize - used_);
    std::memcpy(buffer_.get() + used_, bytes, part);
    used_ += part;
    bytes += part;
    n -= part;
  }
  return {};
}

Status CsvFileWriter::append_text(std::string_view text) {
  const std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  MiVector<char> field(2 * valid.size() + 2);
  const char* end = put_text(field.data(), valid);
  return append(field.data(), static_cast<std::size_t>(end - field.data()));
}

Status CsvFileWriter::write_header(const Schema& schema) {
  for (std::size_t i = 0; i < schema.column_names.size(); ++i) {
    if (i > 0) {
      if (auto s = append(",", 1); !s) return s;
    }
    if (auto s = append_text(schema.column_names[i]); !s) return s;
  }
  return append("\n", 1);
}

Status CsvFileWriter::write_block(const Block& block, bool nulls_as_empty) {
  const BlockLayout layout = plan_block(block, nulls_as_empty);
  const std::uint64_t rows = block.row_count;
  if (rows <= kSegmentRows) {
    MiVector<char> text;
    format_rows(block, layout, 0, rows, text);
    return append(text.data(), text.size());
  }
  return write_segments(block, layout);
}

namespace {

// The hand-over of formatted segments from the formatting threads to the writing one.
struct SegmentQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<MiVector<char>> texts;
  std::vector<char> ready;
  std::size_t next = 0;     // first segment no thread has taken yet
  std::size_t written = 0;  // segments already handed to the file
  bool stop = false;
  std::exception_ptr error;

  void halt() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
  }
};

// Stops the formatting threads when the writing ends, however it ends; declared after the
// threads, it runs before they are joined.
struct HaltOnExit {
  SegmentQueue& queue;
  ~HaltOnExit() { queue.halt(); }
};

}  // namespace

Status CsvFileWriter::write_segments(const Block& block, const BlockLayout& layout) {
  const std::uint64_t rows = block.row_count;
  const std::size_t segments = static_cast<std::size_t>((rows + kSegmentRows - 1) / kSegmentRows);
  const std::size_t workers =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, segments);
  const std::size_t window = 2 * workers;  // segments formatted ahead of the writing
  SegmentQueue queue;
  queue.texts.resize(segments);
  queue.ready.assign(segments, 0);
  const auto work = [&] {
    try {
      for (;;) {
        std::size_t s;
        {
          std::unique_lock lock(queue.mutex);
          queue.changed.wait(lock, [&] {
            return queue.stop || queue.next >= segments || queue.next < queue.written + window;
          });
          if (queue.stop || queue.next >= segments) return;
          s = queue.next++;
        }
        MiVector<char> text;
        const std::uint64_t first = s * kSegmentRows;
        format_rows(block, layout, first, std::min(first + kSegmentRows, rows), text);
        {
          std::lock_guard lock(queue.mutex);
          queue.texts[s] = std::move(text);
          queue.ready[s] = 1;
        }
        queue.changed.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(queue.mutex);
      if (!queue.error) queue.error = std::current_exception();
      queue.stop = true;
      queue.changed.notify_all();
    }
  };
  std::vector<std::jthread> threads;
  HaltOnExit halt_on_exit{queue};
  for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(work);

  // Segments reach the buffer in row order, each as soon as it is formatted.
  Status status;
  for (std::size_t s = 0; s < segments && status; ++s) {
    MiVector<char> text;
    {
      std::unique_lock lock(queue.mutex);
      queue.changed.wait(lock, [&] { return queue.ready[s] != 0 || queue.error; });
      if (queue.error) break;
      text = std::move(queue.texts[s]);
    }
    status = append(text.data(), text.size());
    {
      std::lock_guard lock(queue.mutex);
      queue.written = s + 1;
    }
    queue.changed.notify_all();
  }
  queue.halt();
  for (std::jthread& thread : threads) thread.join();
  if (queue.error) std::rethrow_exception(queue.error);
  return status;
}

std::expected<std::uint64_t, CsvFailure> write_frame_csv(const Frame& frame,
                                                         const std::string& path,
                                                         CsvWriteMode mode) {
  using Failure = std::unexpected<CsvFailure>;
  if (frame.row_count == 0 && !mode.header_without_rows) return 0;
  auto writer = CsvFileWriter::create(path);
  if (!writer) return Failure({CsvStage::Init, std::move(writer.error())});
  if (auto s = writer->write_header(*frame.schema); !s) {
    return Failure({CsvStage::Header, std::move(s.error())});
  }
  for (const Block& block : frame.blocks) {
    if (block.row_count == 0) continue;
    if (auto s = writer->write_block(block, mode.nulls_as_empty); !s) {
      return Failure({CsvStage::Block, std::move(s.error())});
    }
  }
  if (auto s = writer->close(); !s) return Failure({CsvStage::Flush, std::move(s.error())});
  return frame.row_count;
}

Status parse_csv_write_options(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail(std::move(parsed.error()));
  if (parsed->is_null()) return {};
  if (!parsed->is_object()) {
    return fail(fmt::format("invalid type: {}, expected an object of CSV output options",
                            describe_json_kind(*parsed)));
  }
  if (!parsed->empty())
    return fail(fmt::format("unknown field `{}`, there are no CSV output options yet",
                            parsed->begin().key()));
  return {};
}

}  // namespace tolmek
