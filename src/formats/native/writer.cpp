// The native file writer and its background thread.
#include "formats/native/writer.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/atomic_file.hpp"
#include "common/os_error.hpp"
#include "common/utf8_text.hpp"
#include "runtime/engine_config.hpp"

namespace tolmek {

struct WriterOutcome {
  Status status;
  std::optional<std::string> panic;  // set when the thread body threw
};

namespace {

// The output file behind one buffer of the configured chunk size. Writes at least as large as
// the buffer go straight to the file after the buffered bytes. Dropped without commit, the output
// is abandoned: its temporary file is removed and the target left as it was.
class BufferedFile {
 public:
  BufferedFile(AtomicFile file, std::size_t capacity)
      : file_(std::move(file)), capacity_(std::max<std::size_t>(capacity, 4096)) {}
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  Status write(tlmk::ByteView bytes) {
    if (buffer_.size() + bytes.size() > capacity_) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
    if (bytes.size() >= capacity_) return write_all(bytes);
    if (buffer_.capacity() < capacity_) buffer_.reserve(capacity_);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }

  Status flush() {
    Status written = write_all(buffer_);
    buffer_.clear();
    return written;
  }

  // Writes out the buffer and publishes the file, reporting a failure of either (a close may
  // report delayed write errors).
  Status commit() {
    if (auto flushed = flush(); !flushed) return flushed;
    if (auto committed = file_.commit(); !committed) return fail(os_error_text(committed.error()));
    return {};
  }

 private:
  Status write_all(tlmk::ByteView bytes) {
    if (auto written = file_.write_all(bytes.data(), bytes.size()); !written)
      return fail(os_error_text(written.error()));
    return {};
  }

  AtomicFile file_;
  std::size_t capacity_;
  tlmk::Bytes buffer_;
};

// Kept out of line: inlined into the thread's loop, GCC 12 reports a false buffer overflow.
[[gnu::noinline]] Status write_row_group(BufferedFile& file, const RowGroupBuilder& group) {
  tlmk::Bytes head;
  head.insert(head.end(), tlmk::kRowGroupMarker.begin(), tlmk::kRowGroupMarker.end());
  tlmk::append_le<std::uint64_t>(head, group.num_rows);
  tlmk::append_le<std::uint32_t>(head, static_cast<std::uint32_t>(group.chunks.size()));
  if (auto w = file.write(head); !w) return w;
  for (std::size_t i = 0; i < group.chunks.size(); ++i) {
    const ColumnChunkBuilder& chunk = group.chunks[i];
    head.clear();
    tlmk::append_le<std::uint16_t>(head, static_cast<std::uint16_t>(i));
    head.push_back(chunk.dtype);
    if (chunk.offsets) {
      tlmk::append_le<std::uint64_t>(head, chunk.offsets->size());
      if (auto w = file.write(head); !w) return w;
      if (auto w = file.write(*chunk.offsets); !w) return w;
      head.clear();
    }
    tlmk::append_le<std::uint64_t>(head, chunk.data.size());
    if (auto w = file.write(head); !w) return w;
    if (auto w = file.write(chunk.data); !w) return w;
  }
  return {};
}

struct ThreadArgs {
  Receiver<WriterMessage> receiver;
  AtomicFile file;
  std::vector<std::string> names;
  std::vector<std::uint8_t> types;
  std::uint64_t chunk_size;
};

// Writes compressed row groups to the file on a thread of its own, one at a time and in order, so
// that the writer thread compresses the next row group while the previous one goes to disk.
class RowGroupOutput {
 public:
  explicit RowGroupOutput(BufferedFile& file) : file_(file) {}
  RowGroupOutput(const RowGroupOutput&) = delete;
  RowGroupOutput& operator=(const RowGroupOutput&) = delete;
  ~RowGroupOutput() { (void)wait(); }

  // Starts writing the group once the previous one is written; fails with the previous write's
  // error. Without a thread to spare the group is written here and now.
  Status write(RowGroupBuilder group) {
    if (auto previous = wait(); !previous) return previous;
    auto task = std::make_shared<RowGroupBuilder>(std::move(group));
    try {
      writing_ = std::thread([this, task] {
        try {
          status_ = write_row_group(file_, *task);
        } catch (const std::bad_alloc&) {
          status_ = fail("Out of memory while writing a row group");
        }
      });
      return {};
    } catch (const std::system_error&) {
      return write_row_group(file_, *task);
    }
  }

  // Waits for the write in progress; its outcome.
  Status wait() {
    if (writing_.joinable()) writing_.join();
    return std::exchange(status_, Status{});
  }

 private:
  BufferedFile& file_;
  std::thread writing_;
  Status status_;
};

// Receives row groups until Finish, then writes the footer. A channel closed without Finish (the
// writer was dropped) ends with a failure, so that nothing is published.
Status receive_and_write(ThreadArgs& args, BufferedFile& file) {
  std::uint64_t total = 0;
  bool finish = false;
  RowGroupOutput output(file);
  while (std::optional<WriterMessage> message = args.receiver.recv()) {
    if (message->kind == WriterMessage::Kind::Finish) {
      finish = true;
      break;
    }
    if (message->blocks.empty()) continue;
    RowGroupBuilder group{args.names, args.types, {}, 0};
    if (auto built = group.process_batch(message->blocks); !built) return built;
    message.reset();  // the copies are no longer needed: release them before writing
    total += group.num_rows;
    if (auto written = output.write(std::move(group)); !written) return written;
  }
  if (auto written = output.wait(); !written) return written;
  if (!finish) return fail("The writer was dropped before finish; the output is abandoned");
  const tlmk::Bytes footer = FooterBuilder{args.names, args.types, total}.build_footer();
  if (!tlmk::footer_is_unambiguous(footer))
    return fail(
        fmt::format("The footer for {} rows would contain the magic \"TMK0\" after its "
                    "start; readers could not find it",
                    total));
  if (auto written = file.write(footer); !written) return written;
  return file.flush();
}

Status run_writer_thread(ThreadArgs args) {
  BufferedFile file(std::move(args.file), args.chunk_size);
  Status outcome = receive_and_write(args, file);
  // Stop taking messages at once: a caller waiting to hand over learns the thread has ended.
  args.receiver.close();
  if (!outcome) return outcome;  // the output is abandoned as `file` goes
  return file.commit();
}

// The footer stores each name as UTF-8 behind a 16-bit length: a longer name, or bytes that are
// not UTF-8 (a name cut inside a character, say), are refused rather than stored cut or changed.
Status check_column_names(const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.size() > tlmk::kMaxNameBytes)
      return fail(fmt::format(
          "Column {} has a name of {} bytes; a native file holds names of at most {} bytes", i,
          name.size(), tlmk::kMaxNameBytes));
    if (const std::string fault = describe_utf8_fault(name); !fault.empty())
      return fail(fmt::format("Column {} has a name that is not valid UTF-8: {}", i, fault));
  }
  return {};
}

}  // namespace

namespace {

// The type codes of a schema the file can hold, or why it cannot hold it.
Result<std::vector<std::uint8_t>> footer_types(const Schema& schema) {
  if (schema.column_names.size() != schema.column_types.size())
    return fail(fmt::format("Schema has {} names and {} types", schema.column_names.size(),
                            schema.column_types.size()));
  if (auto names = check_column_names(schema.column_names); !names) return fail(names.error());
  std::vector<std::uint8_t> types;
  for (ColumnType type : schema.column_types) types.push_back(tlmk::type_code(type));
  if (!tlmk::footer_is_unambiguous(tlmk::encode_footer(schema.column_names, types, 0)))
    return fail(
        "Column names contain the footer magic \"TMK0\" (also across a name and its "
        "length); such a file could not be read back");
  return types;
}

}  // namespace

std::expected<NativeFileWriter, WriterCreateFailure> NativeFileWriter::create(
    const std::string& path, const Schema& schema, std::optional<std::uint64_t> hand_over_depth) {
  using Cause = WriterCreateFailure::Cause;
  auto types = footer_types(schema);
  if (!types) return std::unexpected(WriterCreateFailure{Cause::Writer, std::move(types.error())});
  // Opened here, on the caller's thread, so that an output that cannot be created is reported
  // with the system's text before anything is handed over.
  auto file = AtomicFile::create(path);
  if (!file)
    return std::unexpected(WriterCreateFailure{Cause::Output, os_error_text(file.error())});
  std::uint64_t chunk_size = 0, queue_depth = 0;
  {
    GlobalConfig& global = global_config();
    std::lock_guard lock(global.mutex);
    chunk_size = global.config.chunk_size;
    queue_depth = global.config.queue_depth;
  }
  if (hand_over_depth) queue_depth = *hand_over_depth;
  auto [sender, receiver] = make_bounded_channel<WriterMessage>(queue_depth);
  NativeFileWriter writer;
  writer.outcome_ = std::make_shared<WriterOutcome>();
  writer.column_types_ = *types;
  writer.pending_.reserve(50);
  ThreadArgs args{std::move(receiver), std::move(*file), schema.column_names, std::move(*types),
                  chunk_size};
  try {
    writer.thread_.emplace([args = std::move(args), outcome = writer.outcome_]() mutable {
      try {
        outcome->status = run_writer_thread(std::move(args));
      } catch (const std::exception& error) {
        outcome->panic = error.what();
      } catch (...) {
        outcome->panic = "unknown exception";
      }
    });
  } catch (const std::system_error& error) {
    return std::unexpected(WriterCreateFailure{
        Cause::Writer, fmt::format("Cannot start the writer thread: {}", error.what())});
  }
  writer.sender_.emplace(std::move(sender));
  return writer;
}

NativeFileWriter::~NativeFileWriter() {
  pending_.clear();
  sender_.reset();  // the thread sees the channel closed without Finish and abandons the output
  if (thread_ && thread_->joinable()) thread_->join();
}

Status NativeFileWriter::check_block(const Block& block) const {
  if (block.columns.size() < column_types_.size())
    return fail(fmt::format("Block has {} columns, schema has {}", block.columns.size(),
                            column_types_.size()));
  for (std::size_t c = 0; c < column_types_.size(); ++c) {
    const ColumnData& column = block.columns[c];
    if (tlmk::type_code(column.dtype) != column_types_[c])
      return fail(fmt::format("Block column {} is {}, schema has {}", c, type_name(column.dtype),
                              tlmk::code_name(column_types_[c])));
    if (column.len != block.row_count)
      return fail(
          fmt::format("Block column {} has {} rows, block has {}", c, column.len, block.row_count));
    const bool consistent =
        is_variable(column.dtype)
            ? column.offsets && column.offsets->size() == column.len + 1 &&
                  column.offsets->front() == 0 && column.offsets->back() <= column.data.size()
            : column.data.size() >= column.len * (column.dtype == ColumnType::Boolean ? 1 : 8);
    if (!consistent) return fail(fmt::format("Block column {} has inconsistent storage", c));
  }
  return {};
}

Status NativeFileWriter::write_block(const Block& block) {
  if (!sender_) return fail("Writer already finished");
  if (block.row_count == 0) return {};
  if (auto checked = check_block(block); !checked) return checked;
  PendingBlock copy;
  copy.row_count = block.row_count;
  copy.names = block.names;
  copy.columns.reserve(column_types_.size());
  for (std::size_t c = 0; c < column_types_.size(); ++c) {
    const ColumnData& column = block.columns[c];
    ColumnData& target = copy.columns.emplace_back(ColumnData::empty(column.dtype));
    target.data = column.data;
    target.offsets = column.offsets;
    target.len = column.len;
  }
  return add_pending(std::move(copy));
}

Status NativeFileWriter::write_block_lent(const Block& block) {
  if (!sender_) return fail("Writer already finished");
  if (block.row_count == 0) return {};
  if (auto checked = check_block(block); !checked) return checked;
  PendingBlock lent;
  lent.row_count = block.row_count;
  lent.names = block.names;
  lent.lent.reserve(column_types_.size());
  for (std::size_t c = 0; c < column_types_.size(); ++c) lent.lent.push_back(&block.columns[c]);
  return add_pending(std::move(lent));
}

Status NativeFileWriter::write_block(Block&& block) {
  if (!sender_) return fail("Writer already finished");
  if (block.row_count == 0) return {};
  if (auto checked = check_block(block); !checked) return checked;
  PendingBlock taken;
  taken.row_count = block.row_count;
  taken.names = std::move(block.names);
  taken.columns.reserve(column_types_.size());
  for (std::size_t c = 0; c < column_types_.size(); ++c) {
    ColumnData& column = block.columns[c];
    ColumnData& target = taken.columns.emplace_back(ColumnData::empty(column.dtype));
    target.data = std::move(column.data);
    target.offsets = std::move(column.offsets);
    target.len = column.len;
  }
  return add_pending(std::move(taken));
}

Status NativeFileWriter::add_pending(PendingBlock block) {
  pending_rows_ += block.row_count;
  pending_.push_back(std::move(block));
  if (pending_rows_ >= flush_threshold) return flush_async();
  return {};
}

Status NativeFileWriter::flush_async() {
  if (!sender_) return fail("Writer already finished");
  if (pending_.empty()) return {};
  WriterMessage message{WriterMessage::Kind::Batch, std::move(pending_)};
  pending_ = {};
  pending_.reserve(50);
  pending_rows_ = 0;
  if (!sender_->send(std::move(message)))
    return fail("Background writer thread disconnected unexpected");
  return {};
}

Status NativeFileWriter::finish() {
  if (!sender_) return fail("Writer already finished");
  if (auto flushed = flush_async(); !flushed) return flushed;
  (void)sender_->send(WriterMessage{WriterMessage::Kind::Finish, {}});
  sender_.reset();
  if (!thread_ || !thread_->joinable()) return {};
  thread_->join();
  thread_.reset();
  if (outcome_->panic) return fail(fmt::format("Writer thread panicked: \"{}\"", *outcome_->panic));
  return outcome_->status;
}

}  // namespace tolmek
