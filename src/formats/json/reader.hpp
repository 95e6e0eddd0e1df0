// Reading a buffer of newline-delimited JSON records into a frame.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/result.hpp"
#include "core/frame.hpp"

namespace tolmek {

// Records looked at to infer the schema.
inline constexpr std::size_t kJsonInferenceRecords = 100;
// Input bytes decoded into one block (cut at the next line end).
inline constexpr std::size_t kJsonBlockBytes = std::size_t{4} << 20;

// Infers the schema from the first records, then decodes every record of the buffer, in
// parallel by blocks of about block_bytes of input, into a frame. The buffer is read in place.
// The error is the full message the export prints after its prefix, e.g. "Schema Inference
// Failed: {}" or "JSON Parse Error: {}".
Result<Frame> read_json_bytes(std::string_view bytes, std::size_t block_bytes = kJsonBlockBytes);

}  // namespace tolmek
