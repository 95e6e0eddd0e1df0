// Newline-delimited JSON records: cutting a buffer into lines and parsing one line as a record.
// Shared by schema inference and decoding so that both see the same records.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tolmek::ndjson {

// Walks the lines of a buffer; a line ends at '\n' (not included) or at the end of the buffer.
struct LineCursor {
  const char* pos;
  const char* end;

  bool next(std::string_view& line) {
    if (pos >= end) return false;
    const void* found = std::memchr(pos, '\n', static_cast<std::size_t>(end - pos));
    const char* stop = found ? static_cast<const char*>(found) : end;
    line = std::string_view(pos, static_cast<std::size_t>(stop - pos));
    pos = found ? stop + 1 : end;
    return true;
  }
};

// The line without JSON white space (space, tab, CR, LF) at either end.
std::string_view trim_blank(std::string_view line);

// Parses one trimmed line as a JSON value. The line is read in place when readable_end leaves
// simdjson its padding after it, otherwise it is copied first. The element is valid until the
// next parse. Errors: "Not valid JSON: {}" and "Expected JSON record to be an object, found {}".
class RecordParser {
 public:
  Result<simdjson::dom::object> parse(std::string_view line, const char* readable_end);

 private:
  simdjson::dom::parser parser_;
  std::string scratch_;
};

// How a fault message names the kind of a JSON value.
std::string_view kind_name(simdjson::dom::element_type type);

// The 1-based number of the line that starts at offset `position` of the buffer.
std::size_t line_number_at(std::string_view buffer, std::size_t position);

}  // namespace tolmek::ndjson
