#include "engine/datasources/json_source.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include "engine/datasources/json_decoder.hpp"
#include "engine/datasources/json_inference.hpp"
#include "engine/datasources/json_records.hpp"
#include "engine/datasources/record_batch.hpp"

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

using Decoded = std::optional<std::expected<columnar::RecordBatch, ndjson::DecodeFault>>;

}  // namespace

Result<HyperBlockManager> read_json_bytes(std::string_view bytes, std::size_t block_bytes) {
  auto fields = ndjson::infer_json_schema(bytes, kJsonInferenceRecords);
  if (!fields) return fail(fmt::format("Schema Inference Failed: {}", fields.error()));

  const std::vector<std::size_t> bounds = cut_at_lines(bytes, std::max<std::size_t>(block_bytes, 1));
  std::vector<Decoded> pieces(bounds.size() - 1);
  oneapi::tbb::parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t i) {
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

  HyperBlockManager frame;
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
