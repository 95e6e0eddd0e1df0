// Where the exports write: the codes for an output folder that does not exist, and the refusal of
// an output that is one of the operation's inputs (by file identity, whatever the spelling), with
// the input left byte for byte as it was.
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

// An output that is one of the inputs is refused before anything is opened for writing: the
// export's code for an output it cannot write, one line on standard error, and the input intact.
// The same file is recognised through every spelling: the path itself, "./" and ".." forms, a
// relative path, a symlink and a hard link.
TEST(OutputPaths, OutputThatIsAnInputIsRefused) {
  const TempDir dir;
  HyperBlockManager* frame = small_frame(dir);
  ASSERT_NE(frame, nullptr);
  const std::string tlmk = dir.file("source.tlmk");
  ASSERT_EQ(tolmek_to_tlmk(frame, tlmk.c_str()), 1);
  tolmek_free_manager(frame);
  const std::string dat = dir.write("extract.dat", "1,1.5\n2,2.5\n");
  dir.write("part_1.csv", "a,b\n1,1.5\n");
  const std::string part = dir.write("part_2.csv", "a,b\n2,2.5\n3,3.5\n");
  const std::string pattern = dir.file("part_*.csv");
  fs::create_directories(dir.file("sub"));

  struct Export {
    const char* what;
    std::string source, name;  // the input the output names, and its file name in dir
    std::function<int64_t(const std::string&)> call;
    int64_t code;
    std::string line;  // the start of the line on standard error, before the output's path
  };
  const Export exports[] = {
      {"export_to_parquet", tlmk, "source.tlmk",
       [&](const std::string& out) { return tolmek_export_to_parquet(tlmk.c_str(), out.c_str()); },
       -3, "[TolmeK Parquet] Failed to create Parquet file '"},
      {"hyper_copy", part, "part_2.csv",
       [&](const std::string& out) { return tolmek_hyper_copy_v3(pattern.c_str(), out.c_str(), kSchema, kCsvConfig); },
       -9, "[VELD ERROR] Bulk copy refused: output '"},
      {"dat import", dat, "extract.dat",
       [&](const std::string& out) { return tolmek_import_mainframe_dat(dat.c_str(), out.c_str(), kSchema); },
       -7, "[VELD ERROR] Target Refused: target '"},
  };
  const fs::path here = fs::current_path();
  for (const Export& e : exports) {
    const std::string symlink = dir.file(e.name + ".symlink"), hard = dir.file(e.name + ".hard");
    fs::create_symlink(e.source, symlink);
    fs::create_hard_link(e.source, hard);
    const std::string before = read_all(e.source);
    ASSERT_FALSE(before.empty()) << e.what;
    for (const std::string& out : {e.source, dir.file("./" + e.name), dir.file("sub/../" + e.name),
                                   "./" + e.name, symlink, hard}) {
      fs::current_path(dir.file(""));
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const int64_t code = e.call(out);
      testing::internal::GetCapturedStdout();
      const std::string err = testing::internal::GetCapturedStderr();
      fs::current_path(here);
      EXPECT_EQ(code, e.code) << e.what << " " << out;
      EXPECT_NE(err.find(e.line + out + "'"), std::string::npos) << e.what << " " << out << ": " << err;
      EXPECT_EQ(read_all(e.source), before) << e.what << " " << out;
    }
  }
  // A new output beside the inputs is still written.
  EXPECT_EQ(tolmek_export_to_parquet(tlmk.c_str(), dir.file("out.parquet").c_str()), 1);
}
