// A small columnar batch in the manner of an Arrow record batch: typed columns with validity,
// built by the JSON reader and turned into a block by from_record_batch.
//
// Layout of one column (ArrayData):
//   Boolean            values: one byte a row, 0 or 1
//   Int32              values: 4 bytes a row; Int64, Float64: 8 bytes a row (little-endian)
//   Utf8, Json         values: text bytes back to back; offsets: length + 1 entries, first 0
//                      (Json: each row's value as JSON text)
//   Null, List, Struct no values (only the validity of the rows is kept)
// validity holds one byte a row (1 present, 0 null) whenever null_count > 0; it may be empty when
// there are no nulls. A null row still occupies its value slot (zero bytes, the empty text).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/mi_alloc.hpp"
#include "core/block.hpp"

namespace tolmek::columnar {

enum class TypeId : std::uint8_t { Null, Boolean, Int32, Int64, Float64, Utf8, List, Struct, Json };

// Whether the type keeps its values as text with offsets.
inline bool is_text(TypeId id) { return id == TypeId::Utf8 || id == TypeId::Json; }

struct Field;

struct DataType {
  TypeId id = TypeId::Null;
  std::vector<Field> children;  // List: the one item field; Struct: its fields in order

  static DataType of(TypeId id);
};

struct Field {
  std::string name;
  DataType type;
};

// Defined once Field is complete: the children vector's destructor needs it (clang checks this
// where the function is written, GCC only where it is used).
inline DataType DataType::of(TypeId id) { return DataType{id, {}}; }

// The type as Arrow prints it: "Int64", "Utf8", "List(Int64)", "Struct(a: Int64, b: Utf8)".
std::string type_display(const DataType& type);

struct ArrayData {
  DataType type;
  std::uint64_t length = 0;
  std::uint64_t null_count = 0;
  MiVector<std::uint8_t> validity;
  MiVector<std::uint8_t> values;
  MiVector<std::uint32_t> offsets;
};

struct RecordBatch {
  std::vector<Field> fields;       // the batch schema
  std::vector<ArrayData> columns;  // one per field, same order
  std::uint64_t num_rows = 0;
};

// The block of a batch: one column per batch column, in order, named after the schema's fields.
// Boolean, Int64, Float64, Utf8 and Json keep their type (their buffers are moved, not copied),
// Int32 is widened to Int64, every other type becomes an Int64 column of zeros. A column with nulls
// gets their validity as its nulls mask.
Block from_record_batch(RecordBatch batch);

}  // namespace tolmek::columnar
