#include "formats/json/reader.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "formats/json/decoder.hpp"
#include "formats/json/inference.hpp"
#include "formats/json/record_batch.hpp"
#include "formats/json/records.hpp"

namespace tolmek {

namespace {

// Cuts the buffer into pieces of about block_bytes, each ending just past a line end (or at the
// end of the buffer). Returns the piece boundaries, first 0 and last bytes.size().
std::vector<std::size_t> cut_at_lines(std::string_view bytes, std::size_t block_bytes) {
  std::vector<std::size_t> bounds{0};
  std::size_t start = 0;
  while (bytes.size() - start > block_bytes) {
    const std::size_t probe = start + block_bytes;
    const void* found = std::memchr(bytes.data() + probe, '\n', bytes.size() - probe);
    if (found == nullptr) break;
    start = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) + 1;
    bounds.push_back(start);
  }
  if (bounds.back() != bytes.size()) bounds.push_back(bytes.size());
  return bounds;
}

// Runs work(i) for every i below count on up to one thread per processor, the calling thread
// included, each taking the next index from a shared counter; joins them all before returning.
// The pieces are coarse (megabytes each), so plain threads over a counter balance them well, and
// their hand-over is fully visible to the thread sanitizer. The first exception is rethrown here.
template <class Work>
void run_pieces(std::size_t count, Work&& work) {
  const std::size_t threads =
      std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  const auto worker = [&] {
    try {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      next.store(count);  // the others stop after their current piece
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(worker);
    worker();
  }
  if (failure) std::rethrow_exception(failure);
}

using Decoded = std::optional<std::expected<columnar::RecordBatch, ndjson::DecodeFault>>;

}  // namespace

Result<Frame> read_json_bytes(std::string_view bytes, std::size_t block_bytes) {
  auto fields = ndjson::infer_json_schema(bytes, kJsonInferenceRecords);
  if (!fields) return fail(fmt::format("Schema Inference Failed: {}", fields.error()));

  const std::vector<std::size_t> bounds =
      cut_at_lines(bytes, std::max<std::size_t>(block_bytes, 1));
  std::vector<Decoded> pieces(bounds.size() - 1);
  run_pieces(pieces.size(), [&](std::size_t i) {
    pieces[i] = ndjson::decode_json_lines(bytes, bounds[i], bounds[i + 1], *fields);
  });

  // The first fault in buffer order decides, whatever order the pieces finished in.
  std::uint64_t rows = 0;
  for (const Decoded& piece : pieces) {
    if (!piece->has_value()) {
      const ndjson::DecodeFault& fault = piece->error();
      return fail(fmt::format("JSON Parse Error: {} at line {}", fault.text,
                              ndjson::line_number_at(bytes, fault.position)));
    }
    rows += (*piece)->num_rows;
  }
  if (rows == 0) return fail("Read 0 rows! JSON format might be wrong.");

  Frame frame;
  for (Decoded& piece : pieces) {
    columnar::RecordBatch& batch = **piece;
    if (batch.num_rows == 0) continue;  // a piece of blank lines only
    if (auto appended = frame.append_block(columnar::from_record_batch(std::move(batch)));
        !appended) {
      return fail(fmt::format("Append Failed: {}", appended.error()));
    }
  }
  return frame;
}

}  // namespace tolmek
