/*
 * Reads newline-delimited JSON into a frame. The schema comes from the first kJsonInferenceRecords
 * records; the buffer is then cut at line ends into pieces decoded in parallel against that
 * schema. Pieces are checked in buffer order so the earliest fault is reported with its line, and
 * their batches become the frame's blocks.
 */
#include "formats/json/reader.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/parallel_indices.hpp"
#include "formats/json/decoder.hpp"
#include "formats/json/inference.hpp"
#include "formats/json/record_batch.hpp"
#include "formats/json/records.hpp"

namespace tolmek {

namespace {

using Decoded = std::optional<std::expected<columnar::RecordBatch, ndjson::DecodeFault>>;

}  // namespace

Result<Frame> read_json_bytes(std::string_view bytes, std::size_t block_bytes) {
  auto fields = ndjson::infer_json_schema(bytes, kJsonInferenceRecords);
  if (!fields) return fail(fmt::format("Schema Inference Failed: {}", fields.error()));

  const std::vector<std::size_t> bounds = ndjson::cut_at_lines(bytes, block_bytes);
  // bounds holds one more offset than there are pieces, and each task writes only its own slot.
  std::vector<Decoded> pieces(bounds.size() - 1);
  parallel_indices(pieces.size(), [&](std::size_t i) {
    pieces[i] = ndjson::decode_json_lines(bytes, bounds[i], bounds[i + 1], *fields);
  });

  // The first fault in buffer order decides, whatever order the pieces finished in.
  std::uint64_t rows = 0;
  for (const Decoded& piece : pieces) {
    if (!piece->has_value()) {
      const ndjson::DecodeFault& fault = piece->error();
      // The fault keeps a byte offset, turned into a line number only when reporting.
      return fail(fmt::format("JSON Parse Error: {} at line {}", fault.text,
                              ndjson::line_number_at(bytes, fault.position)));
    }
    rows += (*piece)->num_rows;
  }
  // Input with only blank lines gives zero rows, which is an error here.
  if (rows == 0) return fail("Read 0 rows! JSON format might be wrong.");

  Frame frame;
  for (Decoded& piece : pieces) {
    columnar::RecordBatch& batch = **piece;
    // Skipping empty batches keeps blocks made only of blank lines out of the frame.
    if (batch.num_rows == 0) continue;  // a piece of blank lines only
    if (auto appended = frame.append_block(columnar::from_record_batch(std::move(batch)));
        !appended) {
      return fail(fmt::format("Append Failed: {}", appended.error()));
    }
  }
  return frame;
}

}  // namespace tolmek
