// One Arrow batch through the C data interface: accepted and refused types, slices, nulls,
// malformed arrays, and the release callback called exactly once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/arrow/import.hpp"
#include "support/arrow_builder.hpp"
#include "support/frame_builder.hpp"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

// Imports a struct batch whose one column is the child, checking the release contract.
Result<Block> import_one(ArrowBuilder& b, ArrowSchema* field, ArrowArray* child,
                              int64_t rows) {
  // The struct root has the given row count and the child as its only column; field becomes the
  // struct's only field.
  ArrowArray* root = b.struct_root(rows, {child});
  auto block = ingest_arrow_batch_from_pointers(root, b.schema("+s", "", {field}));
  // The engine calls only the root's callback, once, whether the import succeeds or fails; child
  // callbacks stay uncalled.
  EXPECT_EQ(b.root_releases, 1);
  EXPECT_EQ(b.child_releases, 0);
  EXPECT_EQ(root->release, nullptr);  // moved: the host's structure is marked released
  return block;
}

}  // namespace

// Each accepted format is tested once as its own field, named c0 .. c7 in order, so names and
// column types can be checked by index.
TEST(ArrowBridge, EveryAcceptedTypeBecomesItsColumn) {
  ArrowBuilder b;
  // Both timestamp formats use microseconds, one with a timezone, and both land as Timestamp.
  const std::vector<const char*> formats = {"l", "g", "b", "u", "U", "tdD", "tsu:UTC", "tsu:"};
  std::vector<ArrowSchema*> fields;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    fields.push_back(b.schema(formats[i], ("c" + std::to_string(i)).c_str()));
  }
  // Each child has 3 rows and a null validity buffer; texts supplies the offsets and data buffers
  // itself.
  ArrowArray* root = b.struct_root(
      3, {b.array(3, {nullptr, b.values<int64_t>({1, -2, 3})}),
          b.array(3, {nullptr, b.values<double>({0.5, 1.5, -2.0})}),
          b.array(3, {nullptr, b.bitmap({1, 0, 1})}),
          b.array(3, b.texts({"a", "", "héllo"})),
          b.array(3, b.texts<int64_t>({"a", "", "héllo"})),
          b.array(3, {nullptr, b.values<int32_t>({0, -1, 19000})}),
          b.array(3, {nullptr, b.values<int64_t>({0, 1000000, -5})}),
          b.array(3, {nullptr, b.values<int64_t>({7, 8, 9})})});
  auto block = ingest_arrow_batch_from_pointers(root, b.schema("+s", "", fields));
  ASSERT_TRUE(block.has_value()) << block.error();
  EXPECT_EQ(b.root_releases, 1);
  EXPECT_EQ(block->row_count, 3u);
  EXPECT_EQ(block->names, (std::vector<std::string>{"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7"}));
  const std::vector<ColumnType> types = {ColumnType::Int64, ColumnType::Float64, ColumnType::Boolean,
                                        ColumnType::Utf8,  ColumnType::Utf8,    ColumnType::Date,
                                        ColumnType::Timestamp, ColumnType::Timestamp};
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(block->columns[i].dtype, types[i]) << i;
    EXPECT_EQ(block->columns[i].len, 3u);
    // With no validity buffers, no column gains a null mask.
    EXPECT_FALSE(block->columns[i].nulls.has_value());
  }
  EXPECT_EQ(values_of<int64_t>(block->columns[0]), (std::vector<int64_t>{1, -2, 3}));
  EXPECT_EQ(values_of<double>(block->columns[1]), (std::vector<double>{0.5, 1.5, -2.0}));
  EXPECT_EQ(values_of<uint8_t>(block->columns[2]), (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_EQ(texts_of(block->columns[3]), (std::vector<std::string>{"a", "", "héllo"}));
  EXPECT_EQ(texts_of(block->columns[4]), texts_of(block->columns[3]));
  // LargeUtf8 comes out indistinguishable from Utf8, offsets included, because both are stored
  // with 32-bit offsets.
  EXPECT_EQ(offsets_of(block->columns[4]), offsets_of(block->columns[3]));
  // Date32 values widen to int64 unchanged, negatives included.
  EXPECT_EQ(values_of<int64_t>(block->columns[5]), (std::vector<int64_t>{0, -1, 19000}));
  EXPECT_EQ(values_of<int64_t>(block->columns[6]), (std::vector<int64_t>{0, 1000000, -5}));
}

// Every case marks slot 1 null through the same bitmap, so the expected values show how each
// conversion path treats a null slot.
TEST(ArrowBridge, NullSlotsOfEachTypeReadAsDocumented) {
  struct Case {
    const char* format;
    std::vector<const void*> (*buffers)(ArrowBuilder&, const void* validity);
    std::vector<int64_t> expected;  // the converted values as 64-bit numbers, or text lengths
  };
  const std::vector<Case> cases = {
      {"l", [](ArrowBuilder& b, const void* v) { return std::vector{v, b.values<int64_t>({5, 6, 7})}; },
       {5, 0, 7}},  // an Int64 null reads as 0
      {"tdD", [](ArrowBuilder& b, const void* v) { return std::vector{v, b.values<int32_t>({5, 6, 7})}; },
       {5, 0, 7}},  // so does a Date32 null
      {"g", [](ArrowBuilder& b, const void* v) { return std::vector{v, b.values<double>({5, 6, 7})}; },
       {5, 6, 7}},  // a Float64 null keeps the value stored in its slot
      {"tsu:", [](ArrowBuilder& b, const void* v) { return std::vector{v, b.values<int64_t>({5, 6, 7})}; },
       {5, 6, 7}},
      {"b", [](ArrowBuilder& b, const void* v) { return std::vector{v, b.bitmap({1, 1, 0})}; },
       {1, 1, 0}},  // a Boolean null keeps its stored bit
      {"u", [](ArrowBuilder& b, const void* v) { return b.texts({"ab", "", "c"}, v); },
       {2, 0, 1}},  // a Utf8 null keeps the bytes between its offsets
  };
  for (const Case& c : cases) {
    ArrowBuilder b;
    // Each column has validity 1, 0, 1 and the trailing null count 1, so slot 1 is null. A
    // positive count sends Int64 down the zeroing path without a scan of the bits.
    auto block = import_one(b, b.schema(c.format, "v"),
                            b.array(3, c.buffers(b, b.bitmap({1, 0, 1})), 1), 3);
    ASSERT_TRUE(block.has_value()) << c.format << ": " << block.error();
    const ColumnData& column = block->columns[0];
    // Even with a null slot the converted column carries no null mask, so only the values show
    // what became of nulls.
    EXPECT_FALSE(column.nulls.has_value());
    std::vector<int64_t> got;
    for (uint64_t r = 0; r < 3; ++r) {
      switch (column.dtype) {
        // The Float64 values 5, 6, 7 are exact, so the cast to int64 compares them without loss.
        case ColumnType::Float64: got.push_back(static_cast<int64_t>(column.values<double>()[r])); break;
        case ColumnType::Boolean: got.push_back(column.data[r]); break;
        case ColumnType::Utf8: got.push_back(static_cast<int64_t>(column.text(r).size())); break;
        default: got.push_back(column.values<int64_t>()[r]); break;
      }
    }
    EXPECT_EQ(got, c.expected) << c.format;
  }
}

TEST(ArrowBridge, SlicedArraysReadFromTheirOffsets) {
  ArrowBuilder b;
  // Children sliced by 2, the struct by 1 more: rows are child slots 3 .. 6.
  ArrowArray* ints = b.array(7, {b.bitmap({1, 1, 1, 1, 0, 1, 1, 1, 1}), b.values<int64_t>({0, 1, 2, 3, 4, 5, 6, 7, 8})}, 1, 2);
  // The bits of slots 3 .. 6 are 1, 0, 1, 1; the Boolean path never looks at validity.
  ArrowArray* flags = b.array(7, {nullptr, b.bitmap({0, 0, 0, 1, 0, 1, 1, 0, 0})}, 0, 2);
  // The text offsets run 0, 1, 2, 3, 5, 6, 8, 9, ...; slots 3 .. 6 span bytes 3 .. 9, which rebase
  // to 0, 2, 3, 5, 6.
  ArrowArray* texts = b.array(7, b.texts({"a", "b", "c", "dd", "e", "ff", "g", "h", "i"}), 0, 2);
  ArrowArray* days = b.array(7, {nullptr, b.values<int32_t>({0, 1, 2, 3, 4, 5, 6, 7, 8})}, 0, 2);
  // The struct has 4 rows at offset 1, so it needs 5 slots of each child; each child has 7.
  ArrowArray* root = b.struct_root(4, {ints, flags, texts, days}, 1);
  auto block = ingest_arrow_batch_from_pointers(
      root, b.schema("+s", "", {b.schema("l", "i"), b.schema("b", "f"), b.schema("u", "t"),
                                b.schema("tdD", "d")}));
  ASSERT_TRUE(block.has_value()) << block.error();
  EXPECT_EQ(block->row_count, 4u);
  EXPECT_EQ(values_of<int64_t>(block->columns[0]), (std::vector<int64_t>{3, 0, 5, 6}));
  EXPECT_EQ(values_of<uint8_t>(block->columns[1]), (std::vector<uint8_t>{1, 0, 1, 1}));
  EXPECT_EQ(texts_of(block->columns[2]), (std::vector<std::string>{"dd", "e", "ff", "g"}));
  EXPECT_EQ(offsets_of(block->columns[2]), (std::vector<uint32_t>{0, 2, 3, 5, 6}));
  EXPECT_EQ(values_of<int64_t>(block->columns[3]), (std::vector<int64_t>{3, 4, 5, 6}));
}

TEST(ArrowBridge, APlainArrayBecomesTheColumnData) {
  ArrowBuilder b;
  // Offset 1 with length 2 reads slots 1 and 2 of the three values.
  ArrowArray* root = b.root(2, {nullptr, b.values<int64_t>({10, 20, 30})}, {}, 1);
  auto block = ingest_arrow_batch_from_pointers(root, b.schema("l"));
  ASSERT_TRUE(block.has_value()) << block.error();
  EXPECT_EQ(b.root_releases, 1);
  EXPECT_EQ(block->names, (std::vector<std::string>{"data"}));
  EXPECT_EQ(values_of<int64_t>(block->columns[0]), (std::vector<int64_t>{20, 30}));
}

TEST(ArrowBridge, AnEmptyBatchMayHaveNullBuffers) {
  ArrowBuilder b;
  // At length 0 check_text returns before any buffer is read, and copy_text writes the single
  // offset 0.
  auto block = import_one(b, b.schema("u", "t"), b.array(0, {nullptr, nullptr, nullptr}), 0);
  ASSERT_TRUE(block.has_value()) << block.error();
  EXPECT_EQ(block->row_count, 0u);
  EXPECT_EQ(offsets_of(block->columns[0]), (std::vector<uint32_t>{0}));
}

// These types are parsed from the schema but have no copy path, so the error names the parsed
// Arrow type.
TEST(ArrowBridge, UnsupportedTypesAreRefusedByTheirArrowNames) {
  struct Case {
    const char* format;
    int64_t buffers;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"i", 2, "Int32"},
      {"f", 2, "Float32"},
      {"tdm", 2, "Date64"},
      {"z", 3, "Binary"},
      {"tsm:", 2, "Timestamp(Millisecond, None)"},
      {"tss:UTC", 2, "Timestamp(Second, Some(\"UTC\"))"},
      {"tsn:Europe/Paris", 2, "Timestamp(Nanosecond, Some(\"Europe/Paris\"))"},
      {"ttm", 2, "Time32(Millisecond)"},
      {"d:10,2", 2, "Decimal128(10, 2)"},
  };
  for (const Case& c : cases) {
    ArrowBuilder b;
    // The buffer counts match each type, so check_node passes. Unsupported columns skip the buffer
    // checks, so the error comes unprefixed from conversion.
    auto block = import_one(b, b.schema(c.format, "v"),
                            b.array(1, std::vector<const void*>(c.buffers, b.values<int64_t>({0, 0}))), 1);
    ASSERT_FALSE(block.has_value()) << c.format;
    EXPECT_EQ(block.error(), std::string("Unsupported Arrow Type for ingestion: ") + c.name);
  }
  // Nested and dictionary-encoded columns.
  ArrowBuilder b;
  ArrowArray* items = b.array(2, {nullptr, b.values<int64_t>({1, 2})});
  // The list's offsets 0, 2 cover both items. The field is refused for its type, not for its
  // layout.
  auto list = import_one(b, b.schema("+l", "v", {b.schema("l", "item")}),
                         b.array(1, {nullptr, b.values<int32_t>({0, 2})}, 0, 0, {items}), 1);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "Unsupported Arrow Type for ingestion: List(Int64)");
  ArrowBuilder d;
  ArrowSchema* keyed = d.schema("i", "v");
  // Giving the schema a dictionary makes the field's type Dictionary(Int32, Utf8), which is
  // refused like any other unsupported kind.
  keyed->dictionary = d.schema("u");
  auto dict = import_one(d, keyed, d.array(1, {nullptr, d.values<int32_t>({0})}), 1);
  ASSERT_FALSE(dict.has_value());
  EXPECT_EQ(dict.error(), "Unsupported Arrow Type for ingestion: Dictionary(Int32, Utf8)");
}

// Every case fails inside import_columns, so its message carries the "Arrow Array Import Failed: "
// prefix. import_one asks for 2 rows, which is what the short child lacks.
TEST(ArrowBridge, MalformedArraysAreRefusedBeforeAnyRead) {
  struct Case {
    const char* what;
    const char* format;
    ArrowArray* (*child)(ArrowBuilder&);
    const char* message;
  };
  const std::vector<Case> cases = {
      {"missing values buffer", "l", [](ArrowBuilder& b) { return b.array(2, {nullptr, nullptr}); },
       "values buffer is null"},
      {"too few buffers", "l", [](ArrowBuilder& b) { return b.array(2, {nullptr}); },
       "Int64 array with 1 buffers, expected 2"},
      {"nulls without validity", "l",
       [](ArrowBuilder& b) { return b.array(2, {nullptr, b.values<int64_t>({1, 2})}, 1); },
       "null count 1 without a validity buffer"},
      {"child shorter than the struct", "g",
       [](ArrowBuilder& b) { return b.array(1, {nullptr, b.values<double>({1})}); },
       "column 0 has 1 slots, the struct needs 2"},
      {"negative length", "g",
       [](ArrowBuilder& b) { return b.array(-1, {nullptr, b.values<double>({1, 2})}); },
       "negative length -1"},
      {"decreasing offsets", "u",
       [](ArrowBuilder& b) {
         // With offsets 0, 3, 1, at i = 1 offset(2) = 1 is below offset(1) = 3, reported at slot 0
         // + 1.
         return b.array(2, {nullptr, b.values<int32_t>({0, 3, 1}), b.values<char>({'a', 'b', 'c'})});
       },
       "offsets decrease at slot 1: 3 then 1"},
      {"negative first offset", "U",
       [](ArrowBuilder& b) {
         // The negative first offset is caught before the monotonic loop; this LargeUtf8 path
         // reads 64-bit offsets.
         return b.array(2, {nullptr, b.values<int64_t>({-1, 0, 1}), b.values<char>({'a'})});
       },
       "negative offset -1"},
      {"missing text bytes", "u",
       [](ArrowBuilder& b) { return b.array(2, {nullptr, b.values<int32_t>({0, 1, 2}), nullptr}); },
       "Utf8 data buffer is null"},
      {"missing offsets", "u",
       [](ArrowBuilder& b) { return b.array(2, {nullptr, nullptr, b.values<char>({'a'})}); },
       "Utf8 offsets buffer is null"},
      {"text not UTF-8", "u",
       [](ArrowBuilder& b) {
         // The span 0 .. 2 holds 0xFF, a byte that never occurs in UTF-8, so validating the whole
         // span fails.
         return b.array(2, {nullptr, b.values<int32_t>({0, 1, 2}), b.values<char>({'a', '\xff'})});
       },
       "Utf8 data is not valid UTF-8"},
      {"offset inside a character", "u",
       [](ArrowBuilder& b) {
         // C3 A9 is one two-byte character; the inner boundary 1 lands on A9, a 10xxxxxx
         // continuation byte.
         return b.array(2, {nullptr, b.values<int32_t>({0, 1, 2}), b.values<char>({'\xc3', '\xa9'})});
       },
       "offset 1 splits a UTF-8 sequence"},
      {"released child", "l",
       [](ArrowBuilder& b) {
         ArrowArray* child = b.array(2, {nullptr, b.values<int64_t>({1, 2})});
         // The child fails check_node, while import_one still expects the root to be released
         // exactly once.
         child->release = nullptr;
         return child;
       },
       "array is released"},
  };
  for (const Case& c : cases) {
    ArrowBuilder b;
    auto block = import_one(b, b.schema(c.format, "v"), c.child(b), 2);
    ASSERT_FALSE(block.has_value()) << c.what;
    // rfind from position 0 can match only at the start, so this checks for a prefix.
    EXPECT_EQ(block.error().rfind("Arrow Array Import Failed: ", 0), 0u) << block.error();
    EXPECT_NE(block.error().find(c.message), std::string::npos) << c.what << ": " << block.error();
  }
}

TEST(ArrowBridge, UnreadableSchemasAreRefusedAndTheArrayStillReleased) {
  struct Case {
    const char* format;  // null: no format string
    const char* message;
  };
  const std::vector<Case> cases = {
      {"xyz", "Unrecognized format string 'xyz'"},
      {nullptr, "format string is null"},
      {"+l", "format '+l' needs one child"},
      {"tsx:", "Unrecognized format string 'tsx:'"},
  };
  // Each case replaces the field's format after it is built. The schema is read after take-over,
  // so the array is still released once.
  for (const Case& c : cases) {
    ArrowBuilder b;
    ArrowSchema* field = b.schema("l", "v");
    field->format = c.format;
    auto block = import_one(b, field, b.array(1, {nullptr, b.values<int64_t>({1})}), 1);
    ASSERT_FALSE(block.has_value());
    EXPECT_EQ(block.error(),
              std::string("Arrow Schema Import Failed: Invalid Arrow Schema: ") + c.message);
  }
}

TEST(ArrowBridge, AReleasedArrayIsNotReleasedAgain) {
  ArrowBuilder b;
  ArrowArray* root = b.struct_root(0, {});
  // A null release on the root stops the import before take-over, so the counter stays 0.
  root->release = nullptr;
  auto block = ingest_arrow_batch_from_pointers(root, b.schema("+s"));
  ASSERT_FALSE(block.has_value());
  EXPECT_EQ(block.error(), "Arrow Array Import Failed: array is released");
  EXPECT_EQ(b.root_releases, 0);
}

TEST(ArrowBridge, ExtraChildrenBeyondTheSchemaAreIgnored) {
  ArrowBuilder b;
  // Two children meet one field: min(2, 1) keeps one column, so the int32 child is never checked
  // or read.
  ArrowArray* root = b.struct_root(1, {b.array(1, {nullptr, b.values<int64_t>({4})}),
                                       b.array(1, {nullptr, b.values<int32_t>({5})})});
  auto block = ingest_arrow_batch_from_pointers(root, b.schema("+s", "", {b.schema("l", "x")}));
  ASSERT_TRUE(block.has_value()) << block.error();
  EXPECT_EQ(block->names, (std::vector<std::string>{"x"}));
}
