// An encoder for the Thrift compact protocol, the encoding of Parquet's file metadata and page
// headers. Only what writing needs: structs with typed fields, lists, and the base types.
//
// Wire rules: integers (i16, i32, i64) are zigzag-encoded and then written as unsigned LEB128
// varints; binary values are a varint length followed by the bytes; a field header is one byte
// (field-id delta << 4 | type) when the delta to the previous field of the same struct is 1..15,
// otherwise the type byte followed by the zigzag varint field id; boolean fields carry their
// value in the type nibble; a struct ends with a 0 byte. A list header is one byte
// (size << 4 | element type) for sizes below 15, otherwise 0xF0 | element type and a varint size.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tolmek::parquet {

enum class CompactType : std::uint8_t {
  BooleanTrue = 1,
  BooleanFalse = 2,
  I8 = 3,
  I16 = 4,
  I32 = 5,
  I64 = 6,
  Double = 7,
  Binary = 8,
  List = 9,
  Set = 10,
  Map = 11,
  Struct = 12,
};

class ThriftCompactWriter {
 public:
  // Fields of the struct currently open (the outermost struct is open from the start).
  void field_i16(std::int16_t id, std::int16_t value);
  void field_i32(std::int16_t id, std::int32_t value);
  void field_i64(std::int16_t id, std::int64_t value);
  void field_bool(std::int16_t id, bool value);
  void field_binary(std::int16_t id, std::string_view bytes);
  // Opens a nested struct as field `id`; close it with end_struct.
  void begin_struct_field(std::int16_t id);
  // Opens a list field of `size` elements of `element` type. Struct elements are then written
  // with begin_struct_element / end_struct, binary elements with element_binary, and so on.
  void begin_list_field(std::int16_t id, CompactType element, std::uint32_t size);
  void begin_struct_element();
  void element_binary(std::string_view bytes);
  void element_i32(std::int32_t value);
  // Writes the stop byte of the open struct and returns to its parent.
  void end_struct();

  const std::vector<std::uint8_t>& bytes() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }
  void clear();

 private:
  void field_header(std::int16_t id, CompactType type);
  void varint(std::uint64_t value);
  void zigzag(std::int64_t value) {
    varint((static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
  }

  std::vector<std::uint8_t> out_;
  std::vector<std::int16_t> last_ids_{0};  // last field id written, per open struct
};

}  // namespace tolmek::parquet
