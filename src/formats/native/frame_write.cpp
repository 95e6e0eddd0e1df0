// Whole frames into native files: one file, or shards of a fixed number of rows.
#include <filesystem>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "formats/native/writer.hpp"

namespace tolmek {

namespace {

// These writes hold the frame until the writer has finished, so they lend its blocks to the
// writer instead of copying them. Each hand-over waits until the writer thread takes the row
// group: the buffers of the writer's output then stay at about two row groups.
constexpr std::uint64_t kFrameHandOverDepth = 0;

}  // namespace

std::expected<std::uint64_t, FrameWriteFailure> write_frame_tlmk(const Frame& frame,
                                                                 const std::string& path) {
  using Step = FrameWriteFailure::Step;
  if (frame.row_count == 0) return 0;
  auto writer = NativeFileWriter::create(path, *frame.schema, kFrameHandOverDepth);
  if (!writer) {
    // An output that cannot be created keeps the code it had when the writer's thread found it
    // out while finishing.
    const bool output = writer.error().cause == WriterCreateFailure::Cause::Output;
    return std::unexpected(
        FrameWriteFailure{output ? Step::Finish : Step::Init, std::move(writer.error().message)});
  }
  std::uint64_t rows = 0;
  for (const Block& block : frame.blocks) {
    if (block.row_count == 0) continue;
    if (auto written = writer->write_block_lent(block); !written)
      return std::unexpected(FrameWriteFailure{Step::WriteBlock, std::move(written.error())});
    rows += block.row_count;
  }
  if (auto finished = writer->finish(); !finished)
    return std::unexpected(FrameWriteFailure{Step::Finish, std::move(finished.error())});
  return rows;
}

std::string shard_path(const std::string& path, std::uint64_t shard) {
  const std::filesystem::path full(path);
  std::string extension = full.extension().string();
  if (!extension.empty()) extension.erase(0, 1);  // without the dot
  if (extension.empty()) extension = "parquet";
  std::filesystem::path directory = full.parent_path();
  if (directory.empty()) directory = ".";
  return (directory / fmt::format("{}_{}.{}", full.stem().string(), shard, extension)).string();
}

std::expected<std::uint64_t, ShardWriteFailure> write_frame_sharded(const Frame& frame,
                                                                    const std::string& path,
                                                                    std::int64_t rows_per_shard) {
  using Step = ShardWriteFailure::Step;
  if (frame.row_count == 0) return 0;
  const std::uint64_t limit = rows_per_shard > 0 ? static_cast<std::uint64_t>(rows_per_shard)
                                                 : std::numeric_limits<std::uint64_t>::max();
  std::optional<NativeFileWriter> shard;
  std::uint64_t number = 0, in_shard = 0, total = 0;
  const auto close_shard = [&]() -> Status {
    Status finished = shard->finish();
    shard.reset();
    if (!finished) return finished;
    ++number;
    return {};
  };
  for (const Block& block : frame.blocks) {
    if (block.row_count == 0) continue;
    if (!shard || in_shard >= limit) {
      if (shard) {
        if (auto closed = close_shard(); !closed)
          return std::unexpected(ShardWriteFailure{Step::CloseShard, number, closed.error()});
      }
      auto opened =
          NativeFileWriter::create(shard_path(path, number), *frame.schema, kFrameHandOverDepth);
      if (!opened) {
        // A shard file that cannot be created fails as closing it did when the writer's thread
        // created the file.
        const bool output = opened.error().cause == WriterCreateFailure::Cause::Output;
        return std::unexpected(ShardWriteFailure{output ? Step::CloseShard : Step::CreateShard,
                                                 number, std::move(opened.error().message)});
      }
      shard.emplace(std::move(*opened));
      in_shard = 0;
    }
    if (auto written = shard->write_block_lent(block); !written)
      return std::unexpected(ShardWriteFailure{Step::WriteBlock, number, written.error()});
    in_shard += block.row_count;
    total += block.row_count;
  }
  if (shard) {
    if (auto closed = close_shard(); !closed)
      return std::unexpected(ShardWriteFailure{Step::CloseShard, number, closed.error()});
  }
  return total;
}

}  // namespace tolmek
