// Schema inference for newline-delimited JSON records.
//
// Rules: fields appear in the order their names are first seen; integers give Int64; numbers
// with a fraction or exponent (or integers beyond the Int64 range) give Float64, also for a field
// that holds integers too; true/false give Boolean; strings Utf8; a field that is only ever null
// gives Null; objects give Struct (their fields merged the same way) and arrays List (their items
// merged). Any other mix of kinds in one field is an error.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "formats/json/record_batch.hpp"

namespace tolmek::ndjson {

// Infers the schema from at most max_records records (non-blank lines) from the start of the
// buffer. Line faults: "Failed to read JSON record: {}" (not UTF-8), "Not valid JSON: {}",
// "Expected JSON record to be an object, found {}"; each names its line.
Result<std::vector<columnar::Field>> infer_json_schema(std::string_view bytes,
                                                       std::size_t max_records);

}  // namespace tolmek::ndjson
