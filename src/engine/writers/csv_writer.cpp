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
    if (done == 0) return fail(os_error(EIO));
    *written += static_cast<std::size_t>(done);
  }
  return {};
}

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

// Longest text a fixed-width field can take.
constexpr std::size_t kMaxIntegerChars = 20;

}  // namespace

Result<CsvFileWriter> CsvFileWriter::create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));
  return CsvFileWriter(fd, std::make_unique_for_overwrite<char[]>(kBufferSize));
}

CsvFileWriter::CsvFileWriter(CsvFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)) {}

CsvFileWriter::~CsvFileWriter() {
  if (fd_ < 0) return;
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
  const int fd = std::exchange(fd_, -1);
  // Some file systems report a failed write only when the file is closed.
  if (::close(fd) != 0 && errno != EINTR) return fail(os_error(errno));
  return {};
}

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
  if (!known_valid && !is_valid_utf8(text)) return append_text(utf8_lossy(text), true);
  if (!needs_quotes(text)) return append(text.data(), text.size());
  if (auto s = append("\"", 1); !s) return s;
  // Copy the text a run at a time, doubling every quote.
  std::size_t run = 0;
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
  switch (column.dtype) {
    case HyperType::Int64:
    case HyperType::Date:
    case HyperType::Timestamp: {
      const auto value = r < column.len ? fixed_slot<std::int64_t>(column, r) : std::nullopt;
      if (!value) return {};
      auto at = room(kMaxTimestampChars);
      if (!at) return fail(std::move(at.error()));
      char* end = nullptr;
      if (column.dtype == HyperType::Date) end = write_date(*at, *value);
      if (column.dtype == HyperType::Timestamp) end = write_timestamp(*at, *value, true);
      if (end == nullptr) end = std::to_chars(*at, *at + kMaxIntegerChars, *value).ptr;
      used_ = static_cast<std::size_t>(end - buffer_.get());
      return {};
    }
    case HyperType::Float64: {
      const auto value = r < column.len ? fixed_slot<double>(column, r) : std::nullopt;
      if (!value) return {};
      auto at = room(kMaxFixedDoubleChars);
      if (!at) return fail(std::move(at.error()));
      used_ = static_cast<std::size_t>(write_fixed_double(*at, *value) - buffer_.get());
      return {};
    }
    case HyperType::Boolean: {
      const auto value = bool_slot(column, r);
      if (!value) return {};
      return *value ? append("true", 4) : append("false", 5);
    }
    case HyperType::Utf8:
    case HyperType::Json: {
      const TextSlot slot = text_slot(column, r);
      if (slot.state != SlotState::Ok) return {};
      // Valid column bytes make a valid field when the field starts and ends on characters.
      const bool valid = text_valid && !is_continuation(column, (*column.offsets)[r]) &&
                         !is_continuation(column, (*column.offsets)[r + 1]);
      return append_text(slot.bytes, valid);
    }
  }
  return {};
}

Status CsvFileWriter::write_block(const HyperBlock& block) {
  std::vector<char> text_valid(block.columns.size(), 0);
  for (std::size_t c = 0; c < block.columns.size(); ++c) {
    const ColumnData& column = block.columns[c];
    if (is_variable(column.dtype)) {
      text_valid[c] = is_valid_utf8({reinterpret_cast<const char*>(column.data.data()),
                                     column.data.size()});
    }
  }
  for (std::uint64_t r = 0; r < block.row_count; ++r) {
    for (std::size_t c = 0; c < block.columns.size(); ++c) {
      if (c > 0) {
        if (auto s = append(",", 1); !s) return s;
      }
      if (auto s = write_row_field(block.columns[c], r, text_valid[c]); !s) return s;
    }
    if (auto s = append("\n", 1); !s) return s;
  }
  return {};
}

std::expected<std::uint64_t, CsvFailure> write_frame_csv(const HyperBlockManager& frame,
                                                         const std::string& path) {
  using Failure = std::unexpected<CsvFailure>;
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
  return frame.row_count;
}

}  // namespace tolmek
