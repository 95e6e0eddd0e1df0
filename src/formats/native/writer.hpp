// The native file writer: blocks in, a tlmk file out.
//
// The caller copies blocks into `pending`; once about a million rows are pending they travel as
// one row group through a bounded channel to a background thread, which compresses the columns in
// parallel on compression_pool and appends the row group to the file. `finish` hands over the
// rest, lets the thread write the footer and publish the file (see common/atomic_file.hpp) and
// returns the thread's outcome. A writer dropped without a successful finish publishes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "core/frame.hpp"
#include "formats/native/format.hpp"

namespace tolmek {

// A copy of one block's columns (values and offsets; the file keeps no validity), its names and
// its row count. Only the schema's columns are copied. A lent block holds no copies but points
// at the caller's columns (see `NativeFileWriter::write_block_lent`).
struct PendingBlock {
  std::vector<ColumnData> columns;
  std::vector<const ColumnData*> lent;
  std::vector<std::string> names;
  std::uint64_t row_count = 0;

  const ColumnData& column(std::size_t c) const { return lent.empty() ? columns[c] : *lent[c]; }
};

struct WriterMessage {
  enum class Kind : std::uint8_t { Batch, Finish };
  Kind kind = Kind::Batch;
  std::vector<PendingBlock> blocks;  // Batch only: one row group, in write order
};

// One column of one row group: its compressed streams.
struct ColumnChunkBuilder {
  tlmk::Bytes data;
  std::optional<tlmk::Bytes> offsets;  // codes 3 and 6 only
  std::uint8_t dtype = 0;

  // Compresses the columns (one per block, in block order) as one data stream and, for text
  // codes, one joined offsets stream indexing it.
  Status encode_and_compress_batch(std::span<const ColumnData* const> columns);

 private:
  Status compress_offsets(std::span<const ColumnData* const> columns, std::uint64_t num_rows);
};

struct RowGroupBuilder {
  std::vector<std::string> column_names;
  std::vector<std::uint8_t> column_types;
  std::vector<ColumnChunkBuilder> chunks;
  std::uint64_t num_rows = 0;

  // Compresses every column of the batch in parallel on compression_pool; the first error wins.
  Status process_batch(const std::vector<PendingBlock>& blocks);
};

struct FooterBuilder {
  std::vector<std::string> column_names;
  std::vector<std::uint8_t> column_types;
  std::uint64_t total_rows = 0;

  tlmk::Bytes build_footer() const;
};

// What the writer thread ended with; shared by the writer and its thread.
struct WriterOutcome;

// Why a writer could not be created: the writer itself could not start (a schema the file cannot
// hold, no thread), or the output could not be created (the operating system's text).
struct WriterCreateFailure {
  enum class Cause : std::uint8_t { Writer, Output } cause;
  std::string message;
};

class NativeFileWriter {
 public:
  static constexpr std::uint64_t flush_threshold = 1'000'000;

  // Opens the output for path (an AtomicFile: a temporary file beside it, published by finish)
  // and starts the writer thread. The hand-over channel holds up to the configured queue depth
  // of row groups, or `hand_over_depth` when given. Fails (Cause::Writer) for a column name
  // longer than 65,535 bytes or not valid UTF-8 (the footer could not hold it as it is), for a
  // schema whose footer would hold the magic "TMK0" anywhere but at its start (readers would
  // misread the file) and when the thread cannot be started; then (Cause::Output) when the
  // output cannot be created.
  static std::expected<NativeFileWriter, WriterCreateFailure> create(
      const std::string& path, const Schema& schema,
      std::optional<std::uint64_t> hand_over_depth = {});

  NativeFileWriter(NativeFileWriter&&) noexcept = default;
  NativeFileWriter& operator=(NativeFileWriter&&) = delete;
  // Without a successful finish: drops pending blocks and closes the channel; the thread stops
  // and abandons the output (nothing is published, the temporary file is removed, the target is
  // left as it was). The thread is joined here, so no writer thread outlives its writer.
  ~NativeFileWriter();

  // Copies the block; a block without rows is ignored. Refuses a block with fewer columns than
  // the schema, or whose columns disagree with the schema's types or the block's row count.
  Status write_block(const Block& block);
  // The same, taking the block's buffers instead of copying them (the block is left without
  // data).
  Status write_block(Block&& block);
  // The same without copying: the writer reads the block's columns in place, so the block must
  // stay alive and unchanged until `finish` has returned or the writer is destroyed. For callers
  // that write a frame they hold for the whole write.
  Status write_block_lent(const Block& block);
  // Hands the pending blocks over as one row group without waiting for them to be written.
  Status flush_async();
  // Hands over the rest, asks the thread to write the footer and publish the file in the
  // target's place, waits, returns its outcome. On failure nothing is published.
  Status finish();

 private:
  NativeFileWriter() = default;
  Status check_block(const Block& block) const;
  Status add_pending(PendingBlock block);

  std::optional<Sender<WriterMessage>> sender_;
  std::vector<PendingBlock> pending_;
  std::uint64_t pending_rows_ = 0;
  std::optional<std::thread> thread_;
  std::shared_ptr<WriterOutcome> outcome_;
  std::vector<std::uint8_t> column_types_;
};

// ---- Whole-frame operations behind the exports ---------------------------------------------

// Which step of a frame write failed, with its message.
struct FrameWriteFailure {
  enum class Step : std::uint8_t { Init, WriteBlock, Finish } step;
  std::string message;
};

// Writes every block with rows, in order, then finishes. Returns the rows written; a frame
// without rows writes nothing and returns 0 (no file is created). An output that cannot be
// created fails at the Finish step. On any failure the target is left as it was.
std::expected<std::uint64_t, FrameWriteFailure> write_frame_tlmk(const Frame& frame,
                                                                 const std::string& path);

// Which step of a sharded write failed; `shard` is the number of the shard being closed.
struct ShardWriteFailure {
  enum class Step : std::uint8_t { CloseShard, CreateShard, WriteBlock } step;
  std::uint64_t shard = 0;
  std::string message;
};

// The path of shard k: parent / "{stem}_{k}.{extension}", extension "parquet" when the path has
// none, parent "." when it has none.
std::string shard_path(const std::string& path, std::uint64_t shard);

// Writes the frame into shards of at least rows_per_shard rows (blocks are never split); a limit
// of 0 or less puts every row into shard 0. A shard file that cannot be created fails at the
// CloseShard step. Each shard is published when it is closed, so after a failure the shards
// before the failing one hold their new rows. Returns the rows written (0 and no file for a frame
// without rows).
std::expected<std::uint64_t, ShardWriteFailure> write_frame_sharded(const Frame& frame,
                                                                    const std::string& path,
                                                                    std::int64_t rows_per_shard);

}  // namespace tolmek
