/*
 * Writes a frame as a CSV file: a header of column names, then each block's rows. Fields
 * containing a comma, double quote or line feed are quoted. All output passes through
 * CsvFileWriter's fixed buffer and reaches the file only on a flush or on close. write_block
 * formats a row straight into the buffer when its precomputed byte bound fits; otherwise it falls
 * back to per-field appends that may flush mid-row. Text that is not valid UTF-8 is repaired with
 * U+FFFD, and write_frame_csv tags each failure with the stage it came from.
 */
#include "engine/writers/csv_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "engine/core/calendar.hpp"
#include "engine/core/column_slots.hpp"
#include "helper/number_text.hpp"
#include "helper/utf8_text.hpp"

namespace tolmek {

namespace {

std::string os_error(int code) {
  return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

// Writes all n bytes, resuming after partial writes and interruptions. On failure, *written
// tells how many bytes did reach the file.
Status write_all(int fd, const char* bytes, std::size_t n, std::size_t* written) {
  *written = 0;
  while (*written < n) {
    const ssize_t done = ::write(fd, bytes + *written, n - *written);
    if (done < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    // A write that reports zero bytes would otherwise loop forever, so it is treated as an I/O
    // error.
    if (done == 0) return fail(os_error(EIO));
    *written += static_cast<std::size_t>(done);
  }
  return {};
}

// Only comma, double quote and line feed force a field into quotes.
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

// A byte of the form 10xxxxxx continues a UTF-8 character. A position at the very end of the data
// counts as a boundary.
bool is_continuation(const ColumnData& column, std::uint32_t at) {
  return at < column.data.size() && (column.data[at] & 0xC0) == 0x80;
}

// Longest text a field of each fixed-size type can take.
constexpr std::size_t kMaxIntegerChars = 20;

// Text types return 0 because their size is added row by row. Int64 needs 20 bytes for
// -9223372036854775808, and Boolean needs 5 for "false".
constexpr std::size_t field_bound(HyperType type) {
  switch (type) {
    case HyperType::Int64: return kMaxIntegerChars;
    case HyperType::Float64: return kMaxFixedDoubleChars;
    case HyperType::Boolean: return 5;
    case HyperType::Date:
    case HyperType::Timestamp: return kMaxTimestampChars;
    case HyperType::Utf8:
    case HyperType::Json: return 0;
  }
  return 0;
}

// Writes the field of row r of a column of a fixed-size type (at most field_bound bytes):
// empty when the row lies beyond the column.
char* put_fixed(char* out, const ColumnData& column, std::uint64_t r) {
  switch (column.dtype) {
    case HyperType::Int64:
    case HyperType::Date:
    case HyperType::Timestamp: {
      const auto value = r < column.len ? fixed_slot<std::int64_t>(column, r) : std::nullopt;
      if (!value) return out;
      char* end = nullptr;
      // If write_date or write_timestamp returns null, the field falls back to the plain integer
      // text.
      if (column.dtype == HyperType::Date) end = write_date(out, *value);
      if (column.dtype == HyperType::Timestamp) end = write_timestamp(out, *value, true);
      return end != nullptr ? end : std::to_chars(out, out + kMaxIntegerChars, *value).ptr;
    }
    case HyperType::Float64: {
      const auto value = r < column.len ? fixed_slot<double>(column, r) : std::nullopt;
      return value ? write_fixed_double(out, *value) : out;
    }
    case HyperType::Boolean: {
      const auto value = bool_slot(column, r);
      if (!value) return out;
      std::memcpy(out, *value ? "true" : "false", *value ? 4 : 5);
      return out + (*value ? 4 : 5);
    }
    case HyperType::Utf8:
    case HyperType::Json: break;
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
  // Each quote is doubled inside the surrounding quotes, so a"b becomes "a""b": 6 bytes, within
  // the bound of 2 * 3 + 2.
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
  // A missing slot counts as valid, so it writes an empty field and does not push the row off the
  // direct path.
  if (slot.state != SlotState::Ok) return {false, true, {}};
  // Column-wide validity is not enough on its own. The field's start and end offsets must also
  // fall on character boundaries, or its bytes could split a character.
  const bool valid = column_valid && !is_continuation(column, (*column.offsets)[r]) &&
                     !is_continuation(column, (*column.offsets)[r + 1]);
  return {true, valid, slot.bytes};
}

}  // namespace

Result<CsvFileWriter> CsvFileWriter::create(const std::string& path) {
  // Creates or truncates the file with mode 0666, reduced by the process umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));
  return CsvFileWriter(fd, std::make_unique_for_overwrite<char[]>(kBufferSize));
}

// The moved-from writer is left with fd -1, so its destructor neither flushes nor closes.
CsvFileWriter::CsvFileWriter(CsvFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)) {}

CsvFileWriter::~CsvFileWriter() {
  if (fd_ < 0) return;
  // Whatever is still buffered gets one last write. Errors here are lost, so close is the call
  // that reports them.
  std::size_t written = 0;
  (void)write_all(fd_, buffer_.get(), used_, &written);  // release ignores errors
  ::close(fd_);
}

Status CsvFileWriter::flush() {
  std::size_t written = 0;
  Status status = write_all(fd_, buffer_.get(), used_, &written);
  // Keep what did not reach the file, so that nothing is silently dropped.
  std::memmove(buffer_.get(), buffer_.get() + written, used_ - written);
  used_ -= written;
  return status;
}

Status CsvFileWriter::close() {
  if (auto flushed = flush(); !flushed) return flushed;
  // fd_ is cleared before closing so the destructor does not flush or close the descriptor again.
  // A failed flush returns earlier and leaves fd_ open.
  const int fd = std::exchange(fd_, -1);
  // Some file systems report a failed write only when the file is closed.
  if (::close(fd) != 0 && errno != EINTR) return fail(os_error(errno));
  return {};
}

// Returns a pointer to at least n free bytes without advancing used_; the caller advances it after
// writing. A successful flush empties the buffer, so the second check fails only when n exceeds
// kBufferSize.
Result<char*> CsvFileWriter::room(std::size_t n) {
  if (kBufferSize - used_ < n) {
    if (auto flushed = flush(); !flushed) return fail(std::move(flushed.error()));
    if (kBufferSize - used_ < n) return fail(os_error(EIO));
  }
  return buffer_.get() + used_;
}

Status CsvFileWriter::append(const char* bytes, std::size_t n) {
  while (n > 0) {
    if (used_ == kBufferSize) {
      if (auto flushed = flush(); !flushed) return flushed;
      if (used_ == kBufferSize) return fail(os_error(EIO));
    }
    const std::size_t part = std::min(n, kBufferSize - used_);
    std::memcpy(buffer_.get() + used_, bytes, part);
    used_ += part;
    bytes += part;
    n -= part;
  }
  return {};
}

Status CsvFileWriter::append_text(std::string_view text, bool known_valid) {
  // Invalid text is replaced by its lossy repair and sent through the same path, marked valid so
  // it is not checked again.
  if (!known_valid && !is_valid_utf8(text)) return append_text(utf8_lossy(text), true);
  if (!needs_quotes(text)) return append(text.data(), text.size());
  if (auto s = append("\"", 1); !s) return s;
  // Copy the text a run at a time, doubling every quote.
  std::size_t run = 0;
  // For a"b the first quote is at 1. Bytes 0 to 1 (a") are copied, a second quote is added, and
  // run moves to 2, giving "a""b".
  for (std::size_t q = text.find('"'); q != std::string_view::npos; q = text.find('"', q + 1)) {
    if (auto s = append(text.data() + run, q + 1 - run); !s) return s;
    if (auto s = append("\"", 1); !s) return s;
    run = q + 1;
  }
  if (auto s = append(text.data() + run, text.size() - run); !s) return s;
  return append("\"", 1);
}

Status CsvFileWriter::write_header(const HyperSchema& schema) {
  for (std::size_t i = 0; i < schema.column_names.size(); ++i) {
    if (i > 0) {
      if (auto s = append(",", 1); !s) return s;
    }
    if (auto s = append_text(schema.column_names[i], false); !s) return s;
  }
  return append("\n", 1);
}

Status CsvFileWriter::write_row_field(const ColumnData& column, std::uint64_t r, bool text_valid) {
  if (is_variable(column.dtype)) {
    const TextField field = text_field(column, r, text_valid);
    return field.present ? append_text(field.bytes, field.valid) : Status{};
  }
  // Reserves room for the longest text of the type, then moves used_ to where put_fixed stopped.
  auto at = room(field_bound(column.dtype));
  if (!at) return fail(std::move(at.error()));
  used_ = static_cast<std::size_t>(put_fixed(*at, column, r) - buffer_.get());
  return {};
}

Status CsvFileWriter::write_row_slowly(const HyperBlock& block, std::uint64_t r,
                                       const std::vector<char>& text_valid) {
  for (std::size_t c = 0; c < block.columns.size(); ++c) {
    if (c > 0) {
      if (auto s = append(",", 1); !s) return s;
    }
    if (auto s = write_row_field(block.columns[c], r, text_valid[c]); !s) return s;
  }
  return append("\n", 1);
}

Status CsvFileWriter::write_block(const HyperBlock& block) {
  const std::size_t columns = block.columns.size();
  // Each text column's whole byte buffer is checked for UTF-8 once; each row then checks only its
  // own boundaries.
  std::vector<char> text_valid(columns, 0);
  std::vector<std::size_t> text_columns;
  // For columns Int64, Utf8 and Boolean, fixed_bound is 4 + 20 + 0 + 5 = 29. A row whose text is
  // "ab" adds 2 * 2 + 2, giving a bound of 35.
  std::size_t fixed_bound = columns + 1;  // separators and the line feed
  for (std::size_t c = 0; c < columns; ++c) {
    const ColumnData& column = block.columns[c];
    fixed_bound += field_bound(column.dtype);
    if (!is_variable(column.dtype)) continue;
    text_columns.push_back(c);
    text_valid[c] = is_valid_utf8({reinterpret_cast<const char*>(column.data.data()), column.data.size()});
  }
  for (std::uint64_t r = 0; r < block.row_count; ++r) {
    // Most rows are formatted straight into the buffer once it has room for the whole row;
    // rows with a text to repair or too long for the buffer go field by field.
    std::size_t bound = fixed_bound;
    bool direct = true;
    for (const std::size_t c : text_columns) {
      const TextField field = text_field(block.columns[c], r, text_valid[c]);
      direct = direct && field.valid;
      bound += 2 * field.bytes.size() + 2;
    }
    // A row is written field by field when any of its texts needs repair or its bound exceeds the
    // whole buffer, since it cannot then go in one piece.
    if (!direct || bound > kBufferSize) {
      if (auto s = write_row_slowly(block, r, text_valid); !s) return s;
      continue;
    }
    if (kBufferSize - used_ < bound) {
      if (auto s = flush(); !s) return s;
      if (kBufferSize - used_ < bound) return fail(os_error(EIO));
    }
    // From here, fields are written without checking space. bound covers the largest output of
    // every field plus the separators and the line feed.
    char* out = buffer_.get() + used_;
    for (std::size_t c = 0; c < columns; ++c) {
      if (c > 0) *out++ = ',';
      const ColumnData& column = block.columns[c];
      if (is_variable(column.dtype)) {
        const TextField field = text_field(column, r, text_valid[c]);
        if (field.present) out = put_text(out, field.bytes);
      } else {
        out = put_fixed(out, column, r);
      }
    }
    *out++ = '\n';
    used_ = static_cast<std::size_t>(out - buffer_.get());
  }
  return {};
}

std::expected<std::uint64_t, CsvFailure> write_frame_csv(const HyperBlockManager& frame,
                                                         const std::string& path) {
  using Failure = std::unexpected<CsvFailure>;
  // An empty frame returns 0 before the file is opened, so no file is created or truncated.
  if (frame.row_count == 0) return 0;
  auto writer = CsvFileWriter::create(path);
  if (!writer) return Failure({CsvStage::Init, std::move(writer.error())});
  if (auto s = writer->write_header(*frame.schema); !s) {
    return Failure({CsvStage::Header, std::move(s.error())});
  }
  for (const HyperBlock& block : frame.blocks) {
    if (block.row_count == 0) continue;
    if (auto s = writer->write_block(block); !s) {
      return Failure({CsvStage::Block, std::move(s.error())});
    }
  }
  if (auto s = writer->close(); !s) return Failure({CsvStage::Flush, std::move(s.error())});
  // Returns the frame's row_count, not a count of the rows written.
  return frame.row_count;
}

}  // namespace tolmek
