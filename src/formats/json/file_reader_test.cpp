// JSON files into frames: both layouts, the schema over every record with its widening, validity,
// options and faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/json/file_reader.hpp"
#include "render/json_rows.hpp"
#include "support/frame_builder.hpp"
#include "support/temp_dir.hpp"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

// The frame as one text: its columns with their types (and the validity of their rows, 1 present
// 0 null, when some row is null), then its rows as JSON (where a null row shows its slot).
std::string shown(const Result<Frame>& frame) {
  // A failed read becomes the text "error: " and its message, so a test can compare a failure as
  // text instead of dereferencing an empty result.
  if (!frame) return "error: " + frame.error();
  std::string text;
  for (std::size_t c = 0; c < frame->schema->column_count(); ++c) {
    text += frame->schema->column_names[c] + ":";
    text += type_name(frame->schema->column_types[c]);
    // The validity is gathered across every block in row order, so the mask reads the same
    // whatever the block layout; e.g. three rows with the middle one null give "(101)", and a
    // column with no null row prints no mask at all.
    std::string validity;
    bool any_null = false;
    for (const Block& block : frame->blocks) {
      for (std::uint64_t r = 0; r < block.row_count; ++r) {
        any_null |= !block.columns[c].is_valid(r);
        validity += block.columns[c].is_valid(r) ? '1' : '0';
      }
    }
    text += (any_null ? "(" + validity + ")" : std::string()) + " ";
  }
  return text + manager_to_json(*frame, ~0ull);
}

Result<Frame> read(const std::string& text, std::size_t block_bytes = kJsonBlockBytes,
                   const std::string& options = "{}") {
  // A parse failure of the options is returned with its message unchanged, which is what lets the
  // option cases below match it by prefix; an empty options string is expected to read like "{}".
  auto parsed = JsonFileOptions::from_json_str(options);
  if (!parsed) return fail(parsed.error());
  return read_json_records(text, *parsed, block_bytes);
}

// The records as newline-delimited JSON and as the elements of one array.
std::string as_lines(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& record : records) text += record + "\n";
  return text;
}
std::string as_array(const std::vector<std::string>& records, const std::string& gap = ",") {
  std::string text = "[";
  // The gap goes before every record but the first: as_array({"{}", "{}"}, " ,\n") gives "[{}
  // ,\n{}]".
  for (std::size_t i = 0; i < records.size(); ++i) text += (i > 0 ? gap : "") + records[i];
  return text + "]";
}

std::vector<std::uint8_t> mask_of(const ColumnData& column) {
  // A column with no null mask gives an empty vector, so a column where no row is null compares
  // equal to {}.
  if (!column.nulls) return {};
  return {column.nulls->begin(), column.nulls->end()};
}

}  // namespace

TEST(JsonFile, BothLayoutsGiveTheSameFrameInRecordOrder) {
  std::vector<std::string> records;
  for (int i = 0; i < 300; ++i) {
    // Record i is {"id":i,"s":"a\"],{\\","o":{"k":[i,"}"]}}: the string holds a quote, ']', ',',
    // '{' and a backslash, and the nested array holds "}", all of which must not be taken for
    // record structure when the input is cut into pieces.
    records.push_back("{\"id\":" + std::to_string(i) + ",\"s\":\"a\\\"],{\\\\\",\"o\":{\"k\":[" +
                      std::to_string(i) + ",\"}\"]}}");
  }
  // The reference is the newline layout read in one piece; the assertion checks that it starts
  // with the types Int64, Utf8 and Json and that the object field is rendered as its JSON text.
  const std::string expected = shown(read(as_lines(records)));
  ASSERT_EQ(expected.rfind("id:Int64 s:Utf8 o:Json [{\"id\":0,\"o\":\"{\\\"k\\\":[0,\\\"}\\\"]}\"", 0),
            0u) << expected.substr(0, 200);
  // Compact array, array with blank gaps, array after a byte order mark with CRLF and spaces
  // (substr(1) drops as_array's own '[' so "[\n  " opens it), and lines wrapped in blank lines.
  const std::vector<std::string> inputs = {
      as_array(records),
      as_array(records, " ,\n\t"),
      "\xEF\xBB\xBF \r\n [\n  " + as_array(records, "\r\n, ").substr(1) + " \n",
      "\n\n" + as_lines(records) + "\n \t\r\n",
  };
  for (const std::string& input : inputs) {
    // Default size reads all in one piece, 1000 bytes cuts many pieces, and 1 byte cuts at every
    // record.
    for (std::size_t block_bytes : {kJsonBlockBytes, std::size_t{1000}, std::size_t{1}}) {
      auto frame = read(input, block_bytes);
      EXPECT_EQ(shown(frame), expected) << input.substr(0, 60) << " / " << block_bytes;
      // With 1-byte pieces each record becomes its own block, 300 in all.
      if (frame && block_bytes == 1) EXPECT_EQ(frame->blocks.size(), records.size());
    }
  }
}

TEST(JsonFile, EveryRecordShapesTheSchemaWithTheseWidenings) {
  struct Case {
    std::vector<std::string> records;
    std::string frame;
  };
  // 194 integer records then one with a fraction, so with 100-byte pieces the fraction falls in a
  // later piece than the first integers.
  std::vector<std::string> late_fraction(194, "{\"x\":1}");
  late_fraction.push_back("{\"x\":2.5}");
  // A field first seen in record 151 lies past any 100-record sample.
  std::vector<std::string> late_field(150, "{\"a\":1}");
  late_field.push_back("{\"a\":2,\"late\":true}");
  // Traces: 18446744073709551615 is beyond Int64 and gives Float64; a Boolean with a number gives
  // Utf8 holding their JSON texts; nested values are kept as compact JSON text (spaces dropped);
  // in a Json column a string keeps its quotes and a null row shows ""; a field that is only null
  // gives Utf8 with mask 00; column order is first-seen (b, a) while each rendered row lists its
  // keys by name.
  const std::vector<Case> cases = {
      {{R"({"a":1})", R"({"a":-2})"}, R"(a:Int64 [{"a":1},{"a":-2}])"},
      {{R"({"a":1})", R"({"a":2.5})", R"({"a":1e3})"}, R"(a:Float64 [{"a":1.0},{"a":2.5},{"a":1000.0}])"},
      {{R"({"a":1})", R"({"a":18446744073709551615})"}, R"(a:Float64 [{"a":1.0},{"a":1.8446744073709552e19}])"},
      {{R"({"a":true})", R"({"a":false})"}, R"(a:Boolean [{"a":true},{"a":false}])"},
      {{R"({"a":"x"})", R"({"a":7})", R"({"a":-0.5})"}, R"(a:Utf8 [{"a":"x"},{"a":"7"},{"a":"-0.5"}])"},
      {{R"({"a":true})", R"({"a":1.5})", R"({"a":18446744073709551615})"}, R"(a:Utf8 [{"a":"true"},{"a":"1.5"},{"a":"18446744073709551615"}])"},
      {{R"({"a":{"k": [1, {"m":null}]}})", R"({"a":[]})"}, R"(a:Json [{"a":"{\"k\":[1,{\"m\":null}]}"},{"a":"[]"}])"},
      {{R"({"a":"s"})", R"({"a":{"k":1}})", R"({"a":2})", R"({"a":null})"}, R"(a:Json(1110) [{"a":"\"s\""},{"a":"{\"k\":1}"},{"a":"2"},{"a":""}])"},
      {{R"({"n":null})", R"({"n":null})"}, R"(n:Utf8(00) [{"n":""},{"n":""}])"},
      {{R"({"b":1})", R"({"a":"x","b":2})"}, R"(b:Int64 a:Utf8(01) [{"a":"","b":1},{"a":"x","b":2}])"},
      {{R"({"a":1,"b":"\u00e9\"\n"})"}, R"(a:Int64 b:Utf8 [{"a":1,"b":"é\"\n"}])"},
  };
  for (const Case& c : cases) {
    // Each case is read as lines in one piece and as an array cut at every record, and both must
    // render the same.
    EXPECT_EQ(shown(read(as_lines(c.records))), c.frame) << as_lines(c.records);
    EXPECT_EQ(shown(read(as_array(c.records), 1)), c.frame) << as_array(c.records);
  }
  // A kind seen only far into the file (and in a later piece) still decides the column.
  for (const std::string& text : {as_lines(late_fraction), as_array(late_fraction, ",\n")}) {
    auto frame = read(text, 100);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    // More than one block proves the Float64 decision reached pieces read before the fraction was
    // seen.
    EXPECT_GT(frame->blocks.size(), 1u);
    EXPECT_EQ(shown(frame).substr(0, 10), "x:Float64 ");
    // The last value of the last block is the final record, read back as a double.
    EXPECT_EQ(values_of<double>(frame->blocks.back().columns[0]).back(), 2.5);
  }
  // The late field is still a column, placed after "a".
  auto late = read(as_lines(late_field), 100);
  EXPECT_EQ(late->schema->column_names, (std::vector<std::string>{"a", "late"}));
}

TEST(JsonFile, NullAndMissingFieldsAreNullRows) {
  // The three records give a row with every field present, one with every field an explicit null
  // and one with none, so each of the five columns has the mask 1, 0, 0.
  auto frame = read(as_array({R"({"i":1,"f":0.5,"t":true,"s":"a","j":[1]})",
                              R"({"i":null,"f":null,"t":null,"s":null,"j":null})", R"({})"}));
  ASSERT_TRUE(frame.has_value()) << frame.error();
  ASSERT_EQ(frame->blocks.size(), 1u);
  const Block& block = frame->blocks[0];
  ASSERT_EQ(block.columns.size(), 5u);
  for (const ColumnData& column : block.columns) {
    EXPECT_EQ(mask_of(column), (std::vector<std::uint8_t>{1, 0, 0}));
  }
  // Null rows hold 0 in number slots and empty text in text and Json slots.
  EXPECT_EQ(values_of<std::int64_t>(block.columns[0]), (std::vector<std::int64_t>{1, 0, 0}));
  EXPECT_EQ(texts_of(block.columns[3]), (std::vector<std::string>{"a", "", ""}));
  EXPECT_EQ(texts_of(block.columns[4]), (std::vector<std::string>{"[1]", "", ""}));
  // Two records with no null row and no trailing newline; such a column carries no mask at all.
  auto full = read(R"({"i":1})" "\n" R"({"i":2})");
  ASSERT_TRUE(full.has_value());
  EXPECT_FALSE(full->blocks[0].columns[0].nulls.has_value());
}

TEST(JsonFile, NoRecordsGiveAnEmptyFrame) {
  // Empty text, blank lines, an empty array with or without spaces, and a bare byte order mark all
  // give zero rows and zero columns rather than an error.
  for (const std::string text : {"", " \n\n\t", "[]", " \n[ \n] \n", "\xEF\xBB\xBF"}) {
    auto frame = read(text);
    ASSERT_TRUE(frame.has_value()) << text << ": " << frame.error();
    EXPECT_EQ(frame->row_count, 0u);
    EXPECT_EQ(frame->schema->column_count(), 0u);
  }
}

TEST(JsonFile, FaultsNameTheirLine) {
  struct Case {
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"{\"a\":1}\n\n{\"a\":\n", "JSON Parse Error: Not valid JSON: "},
      {"{\"a\":1}\n{\"a\":2} x\n", "JSON Parse Error: Not valid JSON: "},
      {"{\"a\":1}\n\n7\n", "JSON Parse Error: Expected JSON record to be an object, found integer 7 at line 3"},
      {"{\"a\":1}\n[{\"a\":1}]\n", "JSON Parse Error: Expected JSON record to be an object, found array [{\"a\":1}] at line 2"},
      {"{\"a\":1,\"a\":2}\n", "JSON Parse Error: Duplicate field 'a' in record at line 1"},
      {"{\"a\":\"\xff\"}\n", "JSON Parse Error: Not valid JSON: "},
      {"[\n{\"a\":1},\n\"s\"\n]", "JSON Parse Error: Expected JSON record to be an object, found string \"s\" at line 3 (record 2)"},
      {"[{\"a\":1},\n{\"a\":}]", "JSON Parse Error: Not valid JSON: "},
      {"[{\"a\":1},\n]", "JSON Parse Error: Not valid JSON: ']' after a ',' at line 2 (record 2)"},
      {"[{\"a\":1},,{}]", "JSON Parse Error: Not valid JSON: an element is missing at line 1 (record 2)"},
      {"[,]", "JSON Parse Error: Not valid JSON: an element is missing at line 1 (record 1)"},
      {"[{\"a\":1}\n", "JSON Parse Error: Not valid JSON: the array is not closed at line 1 (record 1)"},
      {"[{\"a\":1},\n{\"a\":\"x]}", "JSON Parse Error: Not valid JSON: a string is not closed at line 2 (record 2)"},
      {"[{\"a\":1}}]", "JSON Parse Error: Not valid JSON: '}' without its '{' at line 1 (record 1)"},
      {"[{\"a\":1}]\n{\"a\":2}\n", "JSON Parse Error: Not valid JSON: content after the array's closing ']' at line 2"},
      {"[]x", "JSON Parse Error: Not valid JSON: content after the array's closing ']' at line 1"},
  };
  for (const Case& c : cases) {
    // Each fault is also read in 1-byte pieces, so the message must not depend on where the input
    // is cut.
    for (std::size_t block_bytes : {kJsonBlockBytes, std::size_t{1}}) {
      auto frame = read(c.input, block_bytes);
      ASSERT_FALSE(frame.has_value()) << c.input;
      // A message ending in ": " is matched by its prefix only, since the parser's wording follows
      // it, but it must still name a line; the others must match exactly, with array faults adding
      // "(record N)", counted from 1.
      if (c.message.ends_with(": ")) {
        EXPECT_EQ(frame.error().substr(0, c.message.size()), c.message) << frame.error();
        EXPECT_NE(frame.error().find(" at line "), std::string::npos) << frame.error();
      } else {
        EXPECT_EQ(frame.error(), c.message);
      }
    }
  }
}

TEST(JsonFile, TheFirstFaultInFileOrderIsReported) {
  std::vector<std::string> records(400, "{\"a\":1}");
  records[120] = "1";
  records[350] = "{bad";
  auto lines = read(as_lines(records), 64);
  ASSERT_FALSE(lines.has_value());
  EXPECT_EQ(lines.error(), "JSON Parse Error: Expected JSON record to be an object, found integer 1 at line 121");
  auto array = read(as_array(records, ",\n"), 64);
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(array.error(), "JSON Parse Error: Expected JSON record to be an object, found integer 1 at line 121 (record 121)");
}

TEST(JsonFile, OptionsChooseColumnsOrFail) {
  const std::string text = "{\"a\":1,\"b\":\"x\",\"c\":true}\n{\"c\":false}\n";
  // An empty options string reads like "{}".
  EXPECT_EQ(shown(read(text, kJsonBlockBytes, "")), shown(read(text)));
  // The columns option picks and orders columns: c, then a, whose second row is null (mask 10);
  // rendered rows still list keys by name.
  EXPECT_EQ(shown(read(text, kJsonBlockBytes, R"({"columns":["c","a"]})")),
            R"(c:Boolean a:Int64(10) [{"a":1,"c":true},{"a":0,"c":false}])");
  struct Case {
    std::string options;
    std::string message;
  };
  // An empty expected message checks only that the read fails, since the empty prefix always
  // matches.
  const std::vector<Case> cases = {
      {R"({"columns":["a","zz"]})", "Column 'zz' is in no record"},
      {R"({"columns":["a","a"]})", "Column 'a' is named twice"},
      {R"({"colums":["a"]})", "unknown field `colums`, expected `columns`"},
      {R"({"columns":"a"})", ""},
      {R"([])", "invalid type: "},
      {R"({"columns":[]} x)", ""},
  };
  for (const Case& c : cases) {
    auto frame = read(text, kJsonBlockBytes, c.options);
    ASSERT_FALSE(frame.has_value()) << c.options;
    EXPECT_EQ(frame.error().substr(0, c.message.size()), c.message) << frame.error();
  }
}

TEST(JsonFile, FilesAreMappedAndReadOrRefused) {
  TempDir dir;
  const std::string path = dir.write("records.json", "[{\"a\":1},\n {\"a\":2.5}]\n");
  // The file's 1 and 2.5 widen the column to Float64, rendering 1 as 1.0.
  EXPECT_EQ(shown(read_json_file(path, {})), R"(a:Float64 [{"a":1.0},{"a":2.5}])");
  // An empty file gives an empty frame, which renders as just "[]".
  EXPECT_EQ(shown(read_json_file(dir.write("empty.json", ""), {})), "[]");
  auto missing = read_json_file(dir.file("missing.json"), {});
  ASSERT_FALSE(missing.has_value());
  // The message starts with the quoted path and ends with the system's reason.
  EXPECT_EQ(missing.error().rfind("Failed to open JSON file '" + dir.file("missing.json") + "': ", 0),
            0u) << missing.error();
  // A path that names the directory rather than a file must be refused.
  auto directory = read_json_file(dir.file(""), {});
  EXPECT_FALSE(directory.has_value());
}
