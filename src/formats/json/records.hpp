// JSON records: cutting a buffer into lines (newline-delimited records) or into the elements of a
// top-level array, and parsing one record. Shared by schema inference and decoding so that both
// see the same records.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

// Cuts the buffer into pieces of about block_bytes (at least 1), each ending just past a line end
// (or at the end of the buffer). Returns the piece boundaries, first 0 and last bytes.size().
std::vector<std::size_t> cut_at_lines(std::string_view bytes, std::size_t block_bytes);

// Walks the elements of a JSON array held in [pos, end). pos starts just past the array's '['
// (first set) or just past a ',' between two elements (first clear); the elements themselves are
// only delimited here, not checked (RecordParser does that), so a walk is a scan for the
// top-level ',' and ']' that skips strings and counts brackets. After the closing ']' only JSON
// white space may follow.
class ArrayCursor {
 public:
  enum class Step { Element, Closed, Fault };

  ArrayCursor(const char* pos, const char* end, bool first) : pos_(pos), end_(end), first_(first) {}

  // Element: element is the next element's text without surrounding white space. Closed: the
  // array ended (and nothing but white space follows). Fault: fault() says why ("Not valid JSON:
  // ...") and fault_at() where; the cursor must not be used further.
  Step next(std::string_view& element);

  // Where the next element's white space starts (just past the ',' after the last element).
  const char* position() const { return pos_; }
  // Whether the array's closing ']' was read.
  bool closed() const { return closed_; }
  const std::string& fault() const { return fault_; }
  const char* fault_at() const { return fault_at_; }

 private:
  Step refuse(const char* at, std::string_view why);
  // Moves pos_ past the string whose opening quote it is on; false when it is not closed.
  bool skip_string();

  const char* pos_;
  const char* end_;
  bool first_;
  bool closed_ = false;
  std::string fault_;
  const char* fault_at_ = nullptr;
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
