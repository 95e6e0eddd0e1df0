// Parquet exports read back by independent readers (DuckDB, Polars, pyarrow; installed into .venv
// by scripts/install-venv.sh). Each test writes a native file, converts it, writes what every
// reader must see, and runs tests/readers/check_parquet.py, which compares schema (physical and
// logical types), row groups, compression, statistics presence and every value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "convert/native_to_parquet.hpp"
#include "support/tlmk_craft.hpp"

namespace {

namespace fs = std::filesystem;
namespace tk = tolmek::fixtures::tlmk;
using nlohmann::json;

const char* kTypeNames[] = {"Int64", "Float64", "Boolean", "Utf8", "Date", "Timestamp", "Json"};

class ReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           fmt::format("tolmek_readers_{}_{}", ::getpid(),
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Canonical value texts, as check_parquet.py renders what the readers return.
  static json canonical(const tk::Values& values, std::uint8_t code) {
    json out = json::array();
    if (const auto* ints = std::get_if<std::vector<std::int64_t>>(&values)) {
      for (auto v : *ints) out.push_back(std::to_string(v));
    } else if (const auto* doubles = std::get_if<std::vector<double>>(&values)) {
      for (double v : *doubles) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        out.push_back(std::isnan(v) ? std::string("NaN") : fmt::format("{:016x}", bits));
      }
    } else if (const auto* bools = std::get_if<std::vector<std::uint8_t>>(&values)) {
      for (auto v : *bools) out.push_back(v != 0);
    } else {
      for (const auto& v : std::get<std::vector<std::string>>(values)) out.push_back(v);
    }
    (void)code;
    return out;
  }

  // Converts the native file and runs the readers; returns their report.
  // native_bytes: the file to convert when it is not simply the groups written out.
  void convert_and_check(const std::vector<tk::FooterColumn>& columns,
                         const std::vector<std::vector<tk::Values>>& groups,
                         const std::string& native_bytes = {}) {
    const std::string native = (dir_ / "in.tlmk").string();
    const std::string parquet = (dir_ / "out.parquet").string();
    tk::write_file(native, native_bytes.empty() ? tk::native_file(columns, groups) : native_bytes);
    auto exported = tolmek::tlmk_export::export_tlmk_to_parquet(native, parquet);
    ASSERT_TRUE(exported) << exported.error();

    json expected{{"columns", json::array()}, {"row_groups", json::array()},
                  {"values", json::array()}};
    for (const auto& column : columns) {
      expected["columns"].push_back({{"name", column.name}, {"type", kTypeNames[column.code]}});
      expected["values"].push_back(json::array());
    }
    for (const auto& group : groups) {
      expected["row_groups"].push_back(group.empty() ? 0 : tk::row_count(group.front()));
      for (std::size_t c = 0; c < group.size(); ++c) {
        for (auto& v : canonical(group[c], columns[c].code)) expected["values"][c].push_back(v);
      }
    }
    const std::string expected_path = (dir_ / "expected.json").string();
    tk::write_file(expected_path, expected.dump());

    const std::string command = fmt::format("'{}' '{}/check_parquet.py' '{}' '{}' 2>&1",
                                            TOLMEK_PYTHON, TOLMEK_READERS_DIR, parquet, expected_path);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) report.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find("duckdb: ok"), std::string::npos) << report;
    EXPECT_NE(report.find("polars: ok"), std::string::npos) << report;
    EXPECT_NE(report.find("pyarrow: ok"), std::string::npos) << report;
  }

  fs::path dir_;
};

const std::vector<tk::FooterColumn> kAllTypes = {
    {"id", tk::Int64},   {"price", tk::Float64},    {"flag", tk::Boolean}, {"name", tk::Utf8},
    {"day", tk::Date},   {"at", tk::Timestamp}, {"doc", tk::Json}};

// Hand-picked edge values of every type.
std::vector<tk::Values> edge_group() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  return {
      std::vector<std::int64_t>{0, -1, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max(), 42, 7},
      std::vector<double>{std::nan(""), inf, -inf, -0.0, 4.9e-324,
                          std::numeric_limits<double>::max()},
      std::vector<std::uint8_t>{1, 0, 2, 255, 0, 1},  // any non-zero byte is true
      std::vector<std::string>{"", "żółw", "日本語", "emoji \xF0\x9F\x98\x80", "quote \" \\ \n", ""},
      std::vector<std::int64_t>{0, -1, -719162, 2932896, 19000, -25567},  // 0001-01-01 .. 9999-12-31
      std::vector<std::int64_t>{0, -1, 1500000, -1500001, 253402300799999999, -62135596800000000},
      std::vector<std::string>{"{}", "[1,2]", "{\"k\":\"v\\u00e9\"}", "null", "\"\"", ""},
  };
}

// n generated rows: values spread over each type's usable range.
std::vector<tk::Values> generated_group(std::size_t n, std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::int64_t> ids(n), days(n), times(n);
  std::vector<double> prices(n);
  std::vector<std::uint8_t> flags(n);
  std::vector<std::string> names(n), docs(n);
  static const char* kPieces[] = {"a", "ß", "ü", "z", "€", "日", "q", " ", "😀"};
  for (std::size_t i = 0; i < n; ++i) {
    ids[i] = static_cast<std::int64_t>(rng());
    std::uint64_t bits = rng();
    std::memcpy(&prices[i], &bits, 8);
    if (i % 97 == 0) prices[i] = std::nan("");
    flags[i] = static_cast<std::uint8_t>(rng() % 3);
    for (std::uint64_t k = rng() % 12; k > 0; --k) names[i] += kPieces[rng() % 9];
    days[i] = static_cast<std::int64_t>(rng() % 2000001) - 1000000;
    times[i] = static_cast<std::int64_t>(rng() % 500000000000000001ULL) - 250000000000000000LL;
    docs[i] = fmt::format("{{\"n\":{}}}", i);
  }
  return {ids, prices, flags, names, days, times, docs};
}

TEST_F(ReadersTest, EveryTypeAcrossRowGroupsAndPages) {
  // Row groups: edge values, an empty group, one large enough for several pages per column, and
  // a one-row group.
  std::vector<tk::Values> one_row = {
      std::vector<std::int64_t>{5}, std::vector<double>{2.5}, std::vector<std::uint8_t>{0},
      std::vector<std::string>{"last"}, std::vector<std::int64_t>{-1},
      std::vector<std::int64_t>{-1}, std::vector<std::string>{"[]"}};
  std::vector<tk::Values> empty = generated_group(0, 1);
  convert_and_check(kAllTypes, {edge_group(), empty, generated_group(150000, 7), one_row});
}

TEST_F(ReadersTest, FileWithoutRowsKeepsItsSchema) {
  convert_and_check(kAllTypes, {});
}

TEST_F(ReadersTest, BytesBeforeTheFooterThatAreNoRowGroupEndTheCopy) {
  // Frames without a content size in their header (as a streaming compressor writes them), and
  // stray bytes between the last row group and the footer, which end the copy silently.
  const std::vector<std::vector<tk::Values>> groups = {edge_group(), generated_group(1000, 3)};
  std::string bytes = tk::native_file(kAllTypes, groups, /*streamed=*/true);
  const std::string footer = tk::footer(kAllTypes, 1006);
  bytes.insert(bytes.size() - footer.size(),
               tk::row_group_header(5, 7).replace(0, 3, "RGX") + "stray bytes");
  convert_and_check(kAllTypes, groups, bytes);
}

}  // namespace
