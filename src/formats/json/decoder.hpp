// Decoding newline-delimited JSON records into a record batch of a known schema.
//
// A record fits the schema when each of its fields that the schema names holds null or a value of
// the field's type: Int64 takes integers within its range; Float64 takes any number; Boolean
// true/false; Utf8 strings; Null only null; Struct an object whose known fields fit in turn; List
// an array whose items fit the item type; Json any value, kept as its JSON text. Fields the schema
// does not name are skipped; a field missing from a record is null there; a field named twice in
// one record is refused.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <simdjson.h>

#include "common/result.hpp"
#include "formats/json/record_batch.hpp"

namespace tolmek::ndjson {

// What a Utf8 column does with a number or a boolean: refuse it, or keep its JSON text (a column
// whose values mix scalar kinds).
enum class ScalarsInText { Refuse, AsJsonText };

// Builds the columns of one batch, one record at a time.
class RecordDecoder {
 public:
  // max_rows bounds the records that will be added; fixed-width buffers are sized for it once.
  RecordDecoder(const std::vector<columnar::Field>& fields, std::size_t max_rows,
                ScalarsInText scalars = ScalarsInText::Refuse);

  // Appends one record; on error the decoder must not be used further.
  Status add(simdjson::dom::object record);

  columnar::RecordBatch finish() &&;

 private:
  struct Column {
    const columnar::Field* field;
    columnar::ArrayData array;
    std::uint64_t stamp = 0;  // 1 + the last row that set this column
  };

  std::size_t find_column(std::string_view key);
  Status append(Column& column, simdjson::dom::element value);
  Status append_text(Column& column, std::string_view text);
  void append_null(Column& column);

  const std::vector<columnar::Field>& fields_;
  std::unordered_map<std::string_view, std::size_t> index_;  // field name to column
  std::vector<Column> columns_;
  std::uint64_t rows_ = 0;
  std::uint64_t max_rows_;
  ScalarsInText scalars_;
  std::string json_text_;   // the text of one Json value, kept to reuse its capacity
  std::size_t cursor_ = 0;  // where the next key of the record is expected
};

// A decoding failure: the byte offset of the record's line in the buffer and the reason.
struct DecodeFault {
  std::size_t position;
  std::string text;
};

// Decodes the records (non-blank lines) of buffer[begin, end). begin is the start of a line and
// end the end of the buffer or just past a '\n'.
std::expected<columnar::RecordBatch, DecodeFault> decode_json_lines(
    std::string_view buffer, std::size_t begin, std::size_t end,
    const std::vector<columnar::Field>& fields);

}  // namespace tolmek::ndjson
