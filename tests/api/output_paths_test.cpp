// Where the exports write: the codes for an output folder that does not exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tolmek.h"

namespace fs = std::filesystem;
using tolmek::fixtures::TempDir;

namespace {

const char* const kSchema = R"({"column_names":["a","b"],"column_types":["Int64","Float64"]})";
const char* const kCsvConfig = R"({"delimiter": 44, "quote_char": 34, "has_header": true, "chunk_size": 1048576})";

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A frame of two rows and two columns, loaded from a CSV file in dir.
HyperBlockManager* small_frame(const TempDir& dir) {
  const std::string csv = dir.write("frame.csv", "a,b\n1,1.5\n2,2.5\n");
  return tolmek_load_manager_csv(csv.c_str(), kSchema, kCsvConfig);
}

}  // namespace

// The codes each export returns when the output's folder is missing, as include/tolmek.h states.
TEST(OutputPaths, MissingOutputFolderCodes) {
  const TempDir dir;
  HyperBlockManager* frame = small_frame(dir);
  ASSERT_NE(frame, nullptr);
  const std::string csv = dir.write("part_1.csv", "a,b\n1,1.5\n");
  const std::string dat = dir.write("extract.dat", "1,1.5\n2,2.5\n");
  const std::string tlmk = dir.file("source.tlmk");
  ASSERT_EQ(tolmek_to_tlmk(frame, tlmk.c_str()), 1);
  const std::string missing = dir.file("missing/out");
  struct Case {
    const char* what;
    std::function<int64_t()> call;
    int64_t code;
  };
  const Case cases[] = {
      {"to_tlmk", [&] { return tolmek_to_tlmk(frame, (missing + ".tlmk").c_str()); }, -5},
      {"write_parquet (global frame)", [&] {
         tolmek_reset();
         if (tolmek_scan_csv(csv.c_str(), kSchema, kCsvConfig) != 1) return int64_t{0};
         const int64_t code = tolmek_write_parquet((missing + ".tlmk").c_str());
         tolmek_reset();
         return code;
       }, -5},
      {"sharded", [&] { return tolmek_write_sharded_parquet(frame, (missing + ".tlmk").c_str(), 0); }, -3},
      {"hyper_copy", [&] { return tolmek_hyper_copy_v3(csv.c_str(), (missing + ".tlmk").c_str(), kSchema, kCsvConfig); }, -9},
      {"export_to_parquet", [&] { return tolmek_export_to_parquet(tlmk.c_str(), (missing + ".parquet").c_str()); }, -3},
      {"dat import", [&] { return tolmek_import_mainframe_dat(dat.c_str(), (missing + ".tlmk").c_str(), kSchema); }, -7},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int64_t got = c.call();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.code) << c.what;
  }
  EXPECT_FALSE(fs::exists(dir.file("missing")));
  tolmek_free_manager(frame);
}

