// Row groups and footers of the native file: column compression and the footer bytes.
#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include "formats/native/writer.hpp"
#include "runtime/compression_pool.hpp"

namespace tolmek {

namespace {

// The bytes of a column's values for its rows (the buffer may be larger than that).
tlmk::ByteView value_bytes(const ColumnData& column) {
  std::uint64_t size = column.len * 8;
  if (column.dtype == ColumnType::Boolean) size = column.len;
  if (is_variable(column.dtype)) size = column.offsets ? column.offsets->at(column.len) : 0;
  return {column.data.data(), std::min<std::uint64_t>(size, column.data.size())};
}

}  // namespace

Status ColumnChunkBuilder::encode_and_compress_batch(std::span<const ColumnData* const> columns) {
  std::uint64_t data_size = 0, num_rows = 0;
  for (const ColumnData* column : columns) {
    data_size += value_bytes(*column).size();
    num_rows += column->len;
  }
  auto encoder = tlmk::ZstdStreamEncoder::create(data_size);
  if (!encoder) return fail(fmt::format("Failed to create Zstd encoder: {}", encoder.error()));
  for (const ColumnData* column : columns) {
    if (auto fed = encoder->feed(value_bytes(*column)); !fed)
      return fail(fmt::format("Error streaming data to Zstd: {}", fed.error()));
  }
  auto compressed = encoder->finish();
  if (!compressed) return fail(fmt::format("Error finishing Zstd stream: {}", compressed.error()));
  data = std::move(*compressed);
  if (!tlmk::has_offsets_stream(dtype)) {
    offsets.reset();
    return {};
  }
  return compress_offsets(columns, num_rows);
}

// One offsets sequence for the joined data: a single 0, then every column's entries from the
// second on, shifted by the data bytes of the columns before it. Fed through a small buffer so the
// joined sequence is never held whole.
Status ColumnChunkBuilder::compress_offsets(std::span<const ColumnData* const> columns,
                                            std::uint64_t num_rows) {
  auto encoder = tlmk::ZstdStreamEncoder::create((num_rows + 1) * sizeof(std::uint32_t));
  if (!encoder)
    return fail(fmt::format("Failed to create Zstd offset encoder: {}", encoder.error()));
  std::array<std::uint32_t, tlmk::kStagingBytes / sizeof(std::uint32_t)> staged;
  std::size_t count = 0;
  const auto flush = [&]() -> Status {
    auto fed = encoder->feed(
        {reinterpret_cast<const std::uint8_t*>(staged.data()), count * sizeof(std::uint32_t)});
    count = 0;
    if (!fed) return fail(fmt::format("Error streaming offsets to Zstd: {}", fed.error()));
    return {};
  };
  staged[count++] = 0;
  std::uint64_t base = 0;
  for (const ColumnData* column : columns) {
    if (!column->offsets) continue;
    const auto& own = *column->offsets;
    const std::uint64_t end = own.at(column->len);
    // Offsets are 32-bit: the joined text of one column in one row group must stay below 4 GiB.
    if (base + end > std::numeric_limits<std::uint32_t>::max())
      return fail(
          fmt::format("Error streaming offsets to Zstd: text data of one row group "
                      "exceeds 4 GiB ({} bytes)",
                      base + end));
    const auto shift = static_cast<std::uint32_t>(base);
    for (std::uint64_t i = 1; i <= column->len; ++i) {
      if (count == staged.size()) {
        if (auto fed = flush(); !fed) return fed;
      }
      staged[count++] = own[i] + shift;
    }
    base += end;
  }
  if (auto fed = flush(); !fed) return fed;
  auto compressed = encoder->finish();
  if (!compressed)
    return fail(fmt::format("Error finishing Zstd offset stream: {}", compressed.error()));
  offsets = std::move(*compressed);
  return {};
}

Status RowGroupBuilder::process_batch(const std::vector<PendingBlock>& blocks) {
  std::uint64_t rows = 0;
  for (const PendingBlock& block : blocks) rows += block.row_count;
  const std::size_t column_count = column_types.size();
  std::vector<ColumnChunkBuilder> built(column_count);
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::string first_error;

  const auto compress_column = [&](std::size_t c) {
    if (failed.load(std::memory_order_relaxed)) return;  // an error is recorded: skip the rest
    std::vector<const ColumnData*> parts;
    parts.reserve(blocks.size());
    for (const PendingBlock& block : blocks) parts.push_back(&block.column(c));
    built[c].dtype = column_types[c];
    if (auto done = built[c].encode_and_compress_batch(parts); !done) {
      std::lock_guard lock(error_mutex);
      if (!failed.exchange(true)) first_error = std::move(done.error());
    }
  };
  // Largest columns first, each thread taking the next column when it is done with one: the row
  // group is ready when its last column is, so the small ones fill the gaps at the end.
  std::vector<std::size_t> order(column_count);
  std::vector<std::uint64_t> bytes(column_count, 0);
  for (std::size_t c = 0; c < column_count; ++c) {
    order[c] = c;
    for (const PendingBlock& block : blocks) {
      const ColumnData& column = block.column(c);
      bytes[c] += column.data.size() + (column.offsets ? column.offsets->size() * 4 : 0);
    }
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return bytes[a] > bytes[b]; });
  // The pool is shared by every writer: a busy pool may run this batch on another writer's
  // thread. The columns are therefore handed out and collected through atomics (release before,
  // acquire after), so every thread that compresses sees the blocks, and this thread sees every
  // chunk, whatever oneTBB does in between.
  std::atomic<std::size_t> next;
  std::atomic<std::size_t> finished{0};
  next.store(0, std::memory_order_release);
  oneapi::tbb::task_arena& pool = compression_pool();
  pool.execute([&] {
    const auto takers = static_cast<std::size_t>(std::max(1, pool.max_concurrency()));
    oneapi::tbb::parallel_for(
        std::size_t{0}, std::min(takers, column_count),
        [&](std::size_t) {
          for (std::size_t i; (i = next.fetch_add(1, std::memory_order_acq_rel)) < column_count;) {
            compress_column(order[i]);
            finished.fetch_add(1, std::memory_order_acq_rel);
          }
        },
        oneapi::tbb::simple_partitioner());
  });
  if (finished.load(std::memory_order_acquire) != column_count)
    return fail("Column compression ended before every column was done");
  if (failed.load()) return fail(std::move(first_error));
  chunks = std::move(built);
  num_rows = rows;
  return {};
}

tlmk::Bytes FooterBuilder::build_footer() const {
  return tlmk::encode_footer(column_names, column_types, total_rows);
}

}  // namespace tolmek
