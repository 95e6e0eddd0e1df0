// The native-to-Parquet conversion: strict footer parsing, the Parquet schema, chunk checks, and
// every failure message a small crafted native file can trigger.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "convert/native_to_parquet.hpp"
#include "support/tlmk_craft.hpp"
#include "tolmek.h"

namespace {

namespace fs = std::filesystem;
namespace tk = tolmek::fixtures::tlmk;
namespace te = tolmek::tlmk_export;
namespace pq = tolmek::parquet;

// Tests the native-to-Parquet conversion by crafting native files byte by byte with the tk helpers
// and comparing each failure message exactly. Free tests cover the footer parser, the dtype codes,
// the schema mapping and the chunk decoders. Fixture tests write a file into a private directory,
// run export_tlmk_to_parquet and check both the message and what was left on disk. They cover
// every row-group fault, the file order of faults under read-ahead, days outside the Parquet DATE
// range, targets that cannot be written or that are the source itself, and the C entry point's
// return codes. bytes_of views a string's characters as unsigned bytes without copying, so
// parse_tlmk_footer can take crafted footers.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads the whole file in binary mode. It is used to check that the source bytes were left
// untouched and to inspect the Parquet file's magic.
std::string read_all(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Each test gets its own directory, named from the process id and the test name, so concurrent
// runs and separate tests never share files. TearDown removes the directory and everything in it.
class TlmkExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           fmt::format("tolmek_export_{}_{}", ::getpid(),
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Fixed names inside dir_: every convert call in a loop overwrites the same source and targets
  // the same output path.
  std::string source() const { return (dir_ / "in.tlmk").string(); }
  std::string target() const { return (dir_ / "out.parquet").string(); }

  // Converts the bytes; returns the error message, or "" on success.
  std::string convert(const std::string& native) {
    // The source is rewritten on each call, so case loops need no cleanup between iterations.
    tk::write_file(source(), native);
    auto result = te::export_tlmk_to_parquet(source(), target());
    // An empty string stands for success; every failure in these tests has a non-empty message.
    return result ? std::string() : result.error();
  }

  fs::path dir_;
};

// ---- Types and footer ---------------------------------------------------------------------------

TEST(TlmkType, FromCodeAcceptsZeroToSixOnly) {
  // Indexed by code, so this pins the code order: 0 is Int64, 4 is Date, 5 is Timestamp and 6 is
  // Json.
  const char* names[] = {"Int64", "Float64", "Boolean", "Utf8", "Date", "Timestamp", "Json"};
  for (std::uint8_t code = 0; code < 7; ++code) {
    auto type = te::column_type(code);
    ASSERT_TRUE(type);
    EXPECT_EQ(tolmek::type_name(*type), names[code]);
  }
  // 7 is the first code past the known range, and 255 is the top of the byte.
  EXPECT_EQ(te::column_type(7).error(), "Unknown TLMK dtype code: 7");
  EXPECT_EQ(te::column_type(255).error(), "Unknown TLMK dtype code: 255");
}

TEST(ParseTlmkFooter, ReadsEntriesInOrder) {
  // A multi-byte UTF-8 name and an empty name are both accepted, and the entries come back in file
  // order.
  auto footer = te::parse_tlmk_footer(bytes_of(tk::footer({{"ä", tk::Utf8}, {"", tk::Date}}, 42)));
  ASSERT_TRUE(footer) << footer.error();
  EXPECT_EQ(footer->total_rows, 42u);
  ASSERT_EQ(footer->columns.size(), 2u);
  EXPECT_EQ(footer->columns[0].name, "ä");
  EXPECT_EQ(footer->columns[0].code, tk::Utf8);
  EXPECT_EQ(footer->columns[1].name, "");
  EXPECT_EQ(footer->columns[1].code, tk::Date);
}

TEST(ParseTlmkFooter, RejectsDamagedFooters) {
  // Builds the magic, a zero 64-bit field and the 32-bit entry count, then appends the entries raw
  // so each case can cut them anywhere.
  auto with_count = [](std::uint32_t count, const std::string& entries) {
    std::string out = "TMK0";
    tk::put<std::uint64_t>(out, 0);
    tk::put<std::uint32_t>(out, count);
    return out + entries;
  };
  // The length prefix promises 5 name bytes, but only "ab" follows, which gives the column-name
  // EOF.
  std::string short_name;
  tk::put<std::uint16_t>(short_name, 5);
  // A complete entry (length 1, byte 0xFF, code 3), so the UTF-8 check fires instead of an EOF.
  std::string bad_utf8;
  tk::put<std::uint16_t>(bad_utf8, 1);
  bad_utf8 += "\xFF";
  bad_utf8 += '\3';
  // The name is complete but no code byte follows. The name is checked before the dtype_code EOF
  // is reported.
  std::string no_code;
  tk::put<std::uint16_t>(no_code, 1);
  no_code += "a";
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"TMK0" + std::string(11, '\0'), "Footer slice too small"},
      {"TMK1" + std::string(12, '\0'), "Footer does not start with TMK0 magic"},
      {with_count(1, "\x01"), "Unexpected EOF while reading name_len in footer"},
      {with_count(1, short_name + "ab"), "Unexpected EOF while reading column name in footer"},
      {with_count(1, bad_utf8),
       "Invalid UTF-8 in column name in footer: invalid utf-8 sequence starting at byte 0"},
      {with_count(1, no_code), "Unexpected EOF while reading dtype_code in footer"},
      {with_count(2, no_code + "\x06" + no_code + "\x07"), "Unknown TLMK dtype code: 7"},
  };
  // ASSERT_FALSE stops the case before error() would be called on a success. The last case shows
  // that a valid first entry (code 6) is passed over before the second entry's code 7 is refused.
  for (const auto& c : cases) {
    auto footer = te::parse_tlmk_footer(bytes_of(c.bytes));
    ASSERT_FALSE(footer) << c.message;
    EXPECT_EQ(footer.error(), c.message);
  }
}

TEST(BuildParquetSchema, MapsEveryNativeType) {
  // The footer is built directly, with columns c0..c6 carrying codes 0..6.
  tolmek::tlmk::Footer footer;
  for (std::uint8_t code = 0; code < 7; ++code) {
    footer.columns.push_back({fmt::format("c{}", code), code});
  }
  auto plan = te::build_parquet_schema_filtered(footer);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->schema.root_name, "tlmk_schema");
  // No column is filtered out, so the indices are all seven in footer order.
  EXPECT_EQ(plan->column_indices, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
  using P = pq::PhysicalType;
  using K = pq::LogicalType::Kind;
  using C = pq::ConvertedType;
  // Indexed by code like the columns, so entry 4 (Date) expects INT32 and entry 5 (Timestamp)
  // expects INT64 with micros.
  const struct {
    P physical;
    K logical;
    C converted;
  } want[] = {{P::Int64, K::None, C::None},          {P::Double, K::None, C::None},
              {P::Boolean, K::None, C::None},        {P::ByteArray, K::String, C::Utf8},
              {P::Int32, K::Date, C::Date},          {P::Int64, K::Timestamp, C::TimestampMicros},
              {P::ByteArray, K::String, C::Utf8}};
  for (std::size_t i = 0; i < 7; ++i) {
    const pq::PrimitiveNode& field = plan->schema.fields[i];
    EXPECT_EQ(field.name, footer.columns[i].name);
    EXPECT_EQ(field.physical, want[i].physical) << i;
    EXPECT_EQ(field.logical.kind, want[i].logical) << i;
    EXPECT_EQ(field.converted, want[i].converted) << i;
    EXPECT_EQ(field.repetition, pq::Repetition::Required);
  }
  // Field 5 is the Timestamp column: micros, and not adjusted to UTC.
  EXPECT_FALSE(plan->schema.fields[5].logical.adjusted_to_utc);
  EXPECT_EQ(plan->schema.fields[5].logical.unit, pq::TimeUnit::Micros);
}

TEST(DecodeColumns, CheckLengthsAndNormaliseBooleans) {
  te::Decompressed data;
  // 0 stays 0, while 3 and 255 are both nonzero and become 1 in place.
  data.bytes.assign({0, 3, 255});
  data.length = 3;
  auto flags = te::decode_bool_column("b", data, 3);
  ASSERT_TRUE(flags);
  EXPECT_EQ(std::vector<std::uint8_t>(flags->begin(), flags->end()),
            (std::vector<std::uint8_t>{0, 1, 1}));
  // Bool columns take one byte per row, so 3 bytes cannot hold 2 rows.
  EXPECT_EQ(te::decode_bool_column("b", data, 2).error(),
            "Invalid bool column 'b' length: got 3, expected 2 (rows=2)");
  // Fixed 64-bit columns take 8 bytes per row: 1 row expects 8 bytes, and 3 are present.
  EXPECT_EQ(te::decode_i64_column("i", data, 1).error(),
            "Invalid i64 column 'i' length: got 3, expected 8 (rows=1)");
  EXPECT_EQ(te::decode_f64_column("f", data, 1).error(),
            "Invalid f64 column 'f' length: got 3, expected 8 (rows=1)");
  // A row count whose byte length overflows 64 bits is reported, not wrapped.
  EXPECT_EQ(te::decode_i64_column("i", data, std::uint64_t{1} << 62).error(),
            "Invalid i64 column 'i' length: got 3, expected 36893488147419103232 "
            "(rows=4611686018427387904)");
}

// ---- Crafted files ------------------------------------------------------------------------------

const std::vector<tk::FooterColumn> kSchema = {
    {"a", tk::Int64}, {"f", tk::Float64}, {"b", tk::Boolean}, {"s", tk::Utf8}};

// The bytes tk::put writes for a 64-bit value, used as length fields in hand-built chunks.
std::string u64(std::uint64_t value) {
  std::string out;
  tk::put(out, value);
  return out;
}

// The start of every chunk entry: the column index as 16 bits, then the dtype code byte.
std::string chunk_head(std::uint16_t index, std::uint8_t code) {
  std::string out;
  tk::put(out, index);
  tk::put(out, code);
  return out;
}

// Compresses the raw 4-byte values into one zstd frame, for use as an offsets stream.
std::string frame_of_u32(const std::vector<std::uint32_t>& values) {
  return tk::zstd_frame(values.data(), values.size() * 4);
}

// A file of one two-row group: the first `valid` chunks of kSchema are sound, then `tail`.
std::string two_rows(std::size_t valid, const std::string& tail) {
  // Ordered like kSchema (a, f, b, s), each with 2 rows. "x" and "yz" give the offsets 0, 1, 3,
  // the same as good_offsets below.
  const std::vector<tk::Values> values = {
      std::vector<std::int64_t>{1, 2}, std::vector<double>{0.5, 1.5},
      std::vector<std::uint8_t>{1, 0}, std::vector<std::string>{"x", "yz"}};
  // The header declares 2 rows and 4 columns, so the chunks from index `valid` onward must come
  // from tail.
  std::string out = tk::row_group_header(2, 4);
  for (std::size_t c = 0; c < valid; ++c) {
    out += tk::chunk(static_cast<std::uint16_t>(c), kSchema[c].code, values[c]);
  }
  return out + tail + tk::footer(kSchema, 2);
}

// A Utf8 chunk for column 3 from raw offsets and data.
std::string text_chunk(const std::vector<std::uint32_t>& offsets, const std::string& data) {
  // Kept in a local because raw_chunk takes the offsets frame by pointer.
  const std::string offsets_frame = frame_of_u32(offsets);
  return tk::raw_chunk(3, tk::Utf8, tk::zstd_frame(data), &offsets_frame);
}

// All these fail before the target is created: an empty file; 15 bytes with magic (16 are needed);
// 20 bytes with no magic; a magic found only 10 bytes from the end; and a footer with code 7.
TEST_F(TlmkExportTest, FailuresBeforeTheTargetIsCreated) {
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"", "TLMK file too small to contain footer"},
      {"TMK0" + std::string(11, '\0'), "TLMK file too small to contain footer"},
      {std::string(20, 'x'), "TMK0 footer magic not found in TLMK file"},
      {std::string(10, 'x') + "TMK0" + std::string(6, 'x'), "Footer slice too small"},
      {tk::footer({{"a", tk::Int64}, {"bad", 7}}, 0), "Unknown TLMK dtype code: 7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert(c.bytes), c.message);
    EXPECT_FALSE(fs::exists(target())) << c.message;
  }
  // The message carries the system's text without the errno number.
  EXPECT_EQ(te::export_tlmk_to_parquet((dir_ / "missing.tlmk").string(), target()).error(),
            "Failed to open TLMK file: No such file or directory");
  // A directory as the source is expected to fail at the mapping step. Only the prefix is
  // compared, since the rest is system text.
  const std::string mmap_error = te::export_tlmk_to_parquet(dir_.string(), target()).error();
  EXPECT_EQ(mmap_error.rfind(fmt::format("Failed to mmap TLMK file '{}': ", dir_.string()), 0), 0u)
      << mmap_error;
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(TlmkExportTest, EveryCraftedRowGroupFaultHasItsMessage) {
  // Not a zstd frame, so decompression reports an unknown frame descriptor.
  const std::string garbage = "not a zstd frame";
  const std::string good_offsets = frame_of_u32({0, 1, 3});
  // "RG0" followed by 5 bytes, fewer than the 8 a row count needs.
  const std::string rg_short_rows = "RG0" + std::string(5, '\1');
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {rg_short_rows + tk::footer(kSchema, 0), "Unexpected EOF while reading num_rows in RG0"},
      {"RG0" + u64(2) + "\1\1" + tk::footer(kSchema, 0),
       "Unexpected EOF while reading num_cols in RG0"},
      {tk::row_group_header(2, 3) + tk::footer(kSchema, 2),
       "Row group num_cols=3 does not match footer schema columns=4"},
      {two_rows(0, "\1\1"), "Unexpected EOF while reading column metadata in RG0"},
      {two_rows(0, chunk_head(0, 9) + u64(0)), "Unknown TLMK dtype code: 9"},
      {two_rows(0, chunk_head(0, tk::Int64) + "\1\1\1\1"), "EOF reading data len fixed col 0"},
      {two_rows(0, chunk_head(0, tk::Int64) + u64(100) + std::string(10, '\1')),
       "EOF reading data bytes fixed col 0"},
      {two_rows(0, tk::raw_chunk(0, tk::Int64, garbage)),
       "Zstd decompression error (col 'a'): Unknown frame descriptor"},
      {two_rows(0, tk::chunk(0, tk::Int64, std::vector<std::int64_t>{1})),
       "Invalid i64 column 'a' length: got 8, expected 16 (rows=2)"},
      {two_rows(1, tk::chunk(1, tk::Float64, std::vector<double>{1, 2, 3})),
       "Invalid f64 column 'f' length: got 24, expected 16 (rows=2)"},
      {two_rows(2, tk::chunk(2, tk::Boolean, std::vector<std::uint8_t>{1, 0, 1})),
       "Invalid bool column 'b' length: got 3, expected 2 (rows=2)"},
      {two_rows(3, chunk_head(3, tk::Utf8) + "\1\1\1\1"), "EOF reading offsets len col 3"},
      {two_rows(3, chunk_head(3, tk::Utf8) + u64(50) + "\1\1"), "EOF reading offsets bytes col 3"},
      {two_rows(3, chunk_head(3, tk::Utf8) + u64(garbage.size()) + garbage + u64(0)),
       "Zstd offsets decompression error (col 's'): Unknown frame descriptor"},
      {two_rows(3, chunk_head(3, tk::Utf8) + u64(good_offsets.size()) + good_offsets + "\1"),
       "EOF reading data len col 3"},
      {two_rows(3, chunk_head(3, tk::Utf8) + u64(good_offsets.size()) + good_offsets + u64(60)),
       "EOF reading data bytes col 3"},
      {two_rows(3, tk::raw_chunk(3, tk::Utf8, garbage, &good_offsets)),
       "Zstd data decompression error (col 's'): Unknown frame descriptor"},
      {two_rows(3, text_chunk({0, 1}, "x")), "Offsets mismatch for col 's': expected 3, got 2"},
      {two_rows(3, text_chunk({0, 5, 3}, "abcde")), "String offset out of bounds in col 's'"},
      {two_rows(3, text_chunk({0, 1, 99}, "ab")), "String offset out of bounds in col 's'"},
      {tk::row_group_header(2, 1) + tk::chunk(0, tk::Float64, std::vector<double>{1, 2}) +
           tk::footer({{"a", tk::Int64}}, 2),
       "Parquet writer type mismatch during write for column 'a': TLMK dtype=Float64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert(c.bytes), c.message);
    // The output was opened before the row groups were read; it is abandoned: no target, and no
    // temporary file beside the source.
    EXPECT_FALSE(fs::exists(target())) << c.message;
    // Exactly one entry remains in the directory: the source itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1) << c.message;
  }
}

TEST_F(TlmkExportTest, TruncatedFrameIsAnError) {
  // Dropping the last byte leaves a frame that starts validly but ends early, so the message
  // differs from the garbage case.
  std::string frame = tk::zstd_frame(std::string(16, '\7'));
  frame.pop_back();
  std::string tail = tk::raw_chunk(0, tk::Int64, frame);
  EXPECT_EQ(convert(two_rows(0, tail)), "Zstd decompression error (col 'a'): incomplete zstd frame");
}

TEST_F(TlmkExportTest, DayOutsideTheParquetDateRangeFails) {
  const std::vector<tk::FooterColumn> schema = {{"d", tk::Date}};
  // 2^31 and -2^31-1 lie one step outside int32. Row 0 holds 0, so the fault is reported at row 1.
  for (std::int64_t day : {std::int64_t{1} << 31, -(std::int64_t{1} << 31) - 1}) {
    const std::string bytes =
        tk::native_file(schema, {{std::vector<std::int64_t>{0, day}}});
    EXPECT_EQ(convert(bytes),
              fmt::format("Failed to write Date column 'd': day number {} at row 1 is outside the "
                          "32-bit range of the Parquet DATE type",
                          day));
  }
  // The exact int32 bounds narrow without loss and convert successfully.
  const std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  const std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(convert(tk::native_file(schema, {{std::vector<std::int64_t>{lo, hi}}})), "");
}

TEST_F(TlmkExportTest, FaultsAreReportedInFileOrder) {
  // Row groups are read ahead while the previous one is written; a fault of the earlier row
  // group still wins over a fault of the later one.
  const std::vector<tk::FooterColumn> schema = {{"d", tk::Date}};
  const std::string good = tk::row_group_header(1, 1) + tk::chunk(0, tk::Date, std::vector<std::int64_t>{1});
  // 2^40 fails the write of the second group while the third group's bad frame is being read
  // ahead. The earlier write fault is the one reported.
  const std::string bad_day = tk::row_group_header(1, 1) +
                              tk::chunk(0, tk::Date, std::vector<std::int64_t>{std::int64_t{1} << 40});
  const std::string bad_frame = tk::row_group_header(1, 1) + tk::raw_chunk(0, tk::Date, "junk");
  EXPECT_EQ(convert(good + bad_day + bad_frame + tk::footer(schema, 3)),
            "Failed to write Date column 'd': day number 1099511627776 at row 0 is outside the "
            "32-bit range of the Parquet DATE type");
  // With the second group sound, the third group's read fault surfaces.
  EXPECT_EQ(convert(good + good + bad_frame + tk::footer(schema, 3)),
            "Zstd decompression error (col 'd'): Unknown frame descriptor");
}

TEST_F(TlmkExportTest, TargetThatCannotBeCreatedOrWritten) {
  const std::string bytes = tk::native_file({{"a", tk::Int64}}, {{std::vector<std::int64_t>{1}}});
  tk::write_file(source(), bytes);
  // The parent directory "no" does not exist, so the target cannot be created.
  const std::string missing = (dir_ / "no" / "out.parquet").string();
  EXPECT_EQ(te::export_tlmk_to_parquet(source(), missing).error(),
            fmt::format("Failed to create Parquet file '{}': No such file or directory", missing));
  // /dev/full accepts opens but fails every write with ENOSPC.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // A full disk is never reported as success: at the end, or as soon as a page is written.
  EXPECT_EQ(te::export_tlmk_to_parquet(source(), "/dev/full").error(),
            "Failed to finalize Parquet file: No space left on device");
  // 2^20 xorshift values with a fixed seed make about 8 MiB of varied input. Here the test expects
  // the full device to be reported while the column is written, not at finalize.
  std::vector<std::int64_t> many(1 << 20);
  std::uint64_t x = 88172645463325252ULL;
  for (auto& v : many) v = static_cast<std::int64_t>(x ^= x << 13, x ^= x >> 7, x ^= x << 17);
  tk::write_file(source(), tk::native_file({{"a", tk::Int64}}, {{many}}));
  EXPECT_EQ(te::export_tlmk_to_parquet(source(), "/dev/full").error(),
            "Failed to write Int64 column 'a': No space left on device");
}

// A target that is the source (any spelling or link of it) is refused before it is opened, so
// the mapped source is never truncated.
TEST_F(TlmkExportTest, TargetThatIsTheSourceIsRefused) {
  // An exact path, a "." spelling, a symlink and a hard link must all be recognised as the source.
  const std::string bytes = tk::native_file({{"a", tk::Int64}}, {{std::vector<std::int64_t>{1, 2}}});
  tk::write_file(source(), bytes);
  fs::create_symlink(source(), dir_ / "link.parquet");
  fs::create_hard_link(source(), dir_ / "hard.parquet");
  for (const fs::path& target : {fs::path(source()), dir_ / "." / "in.tlmk", dir_ / "link.parquet",
                                 dir_ / "hard.parquet"}) {
    EXPECT_EQ(te::export_tlmk_to_parquet(source(), target.string()).error(),
              fmt::format("Failed to create Parquet file '{}': it is the TLMK file '{}' being read",
                          target.string(), source()));
    // The refusal comes before any open, so the source bytes are unchanged.
    EXPECT_EQ(read_all(source()), bytes) << target;
  }
}

TEST_F(TlmkExportTest, FileWithoutRowsOrColumns) {
  // A footer alone, even one without columns, converts into a Parquet file with no row group.
  EXPECT_EQ(convert(tk::footer({}, 0)), "");
  // At least 12 bytes: the leading "PAR1", the 4-byte footer length and the trailing "PAR1".
  const std::string parquet = read_all(target());
  ASSERT_GE(parquet.size(), 12u);
  EXPECT_EQ(parquet.substr(0, 4), "PAR1");
  EXPECT_EQ(parquet.substr(parquet.size() - 4), "PAR1");
}

TEST_F(TlmkExportTest, ChunkTypesThatShareAWriterAreAccepted) {
  // The writer is chosen by the footer; an Int64 column may hold Timestamp or Date chunks and a
  // Utf8 column Json chunks, since their values are written alike.
  std::string bytes = tk::row_group_header(1, 2) +
                      tk::chunk(0, tk::Timestamp, std::vector<std::int64_t>{5}) +
                      tk::chunk(1, tk::Json, std::vector<std::string>{"{}"}) +
                      tk::footer({{"a", tk::Int64}, {"s", tk::Utf8}}, 1);
  // The footer's Int64 and Utf8 writers accept the Timestamp and Json chunks.
  EXPECT_EQ(convert(bytes), "");
}

TEST_F(TlmkExportTest, ExportReturnCodes) {
  tk::write_file(source(), tk::footer({{"a", tk::Int64}}, 0));
  const std::string out = target();
  // Source faults (null or invalid UTF-8) return -1, and target faults return -2. These are
  // refused before the target is created.
  EXPECT_EQ(tolmek_export_to_parquet(nullptr, out.c_str()), -1);
  EXPECT_EQ(tolmek_export_to_parquet("\xFF", out.c_str()), -1);
  EXPECT_EQ(tolmek_export_to_parquet(source().c_str(), nullptr), -2);
  EXPECT_EQ(tolmek_export_to_parquet(source().c_str(), "\xC3"), -2);
  EXPECT_FALSE(fs::exists(target()));
  // A source that cannot be opened returns -3.
  EXPECT_EQ(tolmek_export_to_parquet((dir_ / "missing").c_str(), out.c_str()), -3);
  // A footer-only file with one column converts, and 1 means success.
  EXPECT_EQ(tolmek_export_to_parquet(source().c_str(), out.c_str()), 1);
  EXPECT_TRUE(fs::exists(target()));
}

}  // namespace
