// The tolmek tool end to end on small files: exit codes, where output goes and its shape.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tolmek.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status;
  std::string out, err;
};

class Cli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("tolmek-cli-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "people.csv") << "id,score,name\n1,2.5,ann\n2,3.5,bob\n3,4.5,cy\n";
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static std::string path(const std::string& name) { return (dir_ / name).string(); }

  // Runs the tool with the arguments (each quoted), capturing both output streams.
  static Outcome run(const std::vector<std::string>& args) {
    std::string command = TOLMEK_CLI;
    for (const std::string& arg : args) command += " '" + arg + "'";
    const std::string err_file = path("stderr.txt");
    command += " 2>'" + err_file + "'";
    Outcome outcome{};
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) outcome.out.append(buffer, got);
    const int raw = pclose(pipe);
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream err(err_file);
    outcome.err.assign(std::istreambuf_iterator<char>(err), {});
    return outcome;
  }

  static fs::path dir_;
};

fs::path Cli::dir_;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(Cli, ReadCommandsOnCsv) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {{"inspect", path("people.csv")}, "| score  | Float64 |"},
           {{"inspect", "--json", path("people.csv")}, "\"status\": \"ok\""},
           {{"head", path("people.csv"), "-n", "2"}, "showing top 2 of 3 rows"},
           {{"head", "--json", path("people.csv")}, R"({"id":1,"name":"ann","score":2.5})"},
           {{"schema", path("people.csv")}, R"({"name":"name","type":"Utf8"})"},
           {{"stats", path("people.csv"), "score"}, "| mean      | 3.5   |"}}) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 0) << c.args[0] << ": " << outcome.err;
    EXPECT_TRUE(has(outcome.out, c.expected)) << c.args[0] << " printed:\n" << outcome.out;
  }
}

TEST_F(Cli, ConvertsAndReadsNativeFiles) {
  Outcome converted = run({"convert", path("people.csv"), path("people.tlmk")});
  ASSERT_EQ(converted.status, 0) << converted.err;
  EXPECT_TRUE(has(converted.err, "wrote 3 rows"));
  EXPECT_EQ(run({"count", path("people.tlmk")}).out, "[{\"count\": 3}]\n");
  EXPECT_TRUE(has(run({"query", path("people.tlmk"), "SELECT * LIMIT 1"}).out, "\"name\": \"ann\""));
  EXPECT_TRUE(has(run({"head", path("people.tlmk")}).out, "| 2  | 3.5   | bob  |"));
  EXPECT_TRUE(has(run({"stats", path("people.tlmk"), "score"}).out, "| sum       | 10.5  |"));
  Outcome parquet = run({"convert", path("people.tlmk"), path("people.parquet")});
  EXPECT_EQ(parquet.status, 0) << parquet.err;
  std::ifstream written(path("people.parquet"), std::ios::binary);
  std::string magic(4, '\0');
  written.read(magic.data(), 4);
  EXPECT_EQ(magic, "PAR1");
  EXPECT_EQ(run({"convert", path("people.csv"), path("copy.csv")}).status, 0);
  std::ifstream copy(path("copy.csv"));
  std::string header;
  std::getline(copy, header);
  EXPECT_EQ(header, "id,score,name");
}

TEST_F(Cli, ConvertsManyFilesAndDatExtracts) {
  fs::create_directories(path("parts"));
  for (int i = 0; i < 3; ++i) {
    std::ofstream(path("parts/part_" + std::to_string(i) + ".csv")) << "id,v\n" << i << ",1.5\n" << i + 10 << ",2.5\n";
  }
  const Outcome bulk = run({"convert", path("parts") + "/part_*.csv", path("all.tlmk")});
  EXPECT_EQ(bulk.status, 0) << bulk.err;
  EXPECT_EQ(run({"count", path("all.tlmk")}).out, "[{\"count\": 6}]\n");
  EXPECT_EQ(run({"convert", path("parts") + "/none_*.csv", path("none.tlmk")}).status, 1);

  std::ofstream(path("extract.dat")) << "1,2.5\n2,3.5\n";
  const std::string schema = R"({"column_names":["a","b"],"column_types":["Int64","Float64"]})";
  const Outcome dat = run({"convert", path("extract.dat"), path("extract.tlmk"), "--schema", schema});
  EXPECT_EQ(dat.status, 0) << dat.err;
  EXPECT_EQ(run({"count", path("extract.tlmk")}).out, "[{\"count\": 2}]\n");
  EXPECT_EQ(run({"convert", path("extract.dat"), path("extract2.tlmk")}).status, 1);  // no schema
}

// convert refuses an output that is its input, however it is spelled or linked, and leaves the
// input as it was.
TEST_F(Cli, ConvertRefusesAnOutputThatIsItsInput) {
  fs::create_directories(path("same/parts"));
  std::ofstream(path("same/in.csv")) << "id,v\n1,1.5\n2,2.5\n";
  std::ofstream(path("same/in.dat")) << "1,2.5\n2,3.5\n";
  std::ofstream(path("same/parts/part_1.csv")) << "id,v\n1,1.5\n";
  ASSERT_EQ(run({"convert", path("same/in.csv"), path("same/in.tlmk")}).status, 0);
  fs::create_symlink(path("same/in.tlmk"), path("same/tlmk-link.parquet"));
  fs::create_hard_link(path("same/in.dat"), path("same/dat-hard.tlmk"));
  fs::create_symlink(path("same/parts/part_1.csv"), path("same/parts/part-link.tlmk"));
  const std::string schema = R"({"column_names":["a","b"],"column_types":["Int64","Float64"]})";
  struct Case {
    std::vector<std::string> args;
    std::string input, message;
  };
  for (const Case& c : std::vector<Case>{
           {{"convert", path("same/in.csv"), path("same/in.csv")}, path("same/in.csv"), "is the input file"},
           {{"convert", path("same/in.csv"), path("same/./in.csv")}, path("same/in.csv"), "is the input file"},
           {{"convert", path("same/in.tlmk"), path("same/tlmk-link.parquet")}, path("same/in.tlmk"), "is the input file"},
           {{"convert", path("same/in.dat"), path("same/dat-hard.tlmk"), "--schema", schema}, path("same/in.dat"),
            "is the input file"},
           {{"convert", path("same/parts") + "/part_*.csv", path("same/parts/part-link.tlmk")},
            path("same/parts/part_1.csv"), "Bulk copy refused"}}) {
    std::ifstream in(c.input, std::ios::binary);
    const std::string before{std::istreambuf_iterator<char>(in), {}};
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 1) << c.args[2];
    EXPECT_TRUE(has(outcome.err, c.message)) << c.args[2] << " said:\n" << outcome.err;
    std::ifstream after(c.input, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), before) << c.args[2];
  }
}

TEST_F(Cli, FailuresExitNonZeroWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{"head", path("missing.csv")}, 1, "no such file"},
           {{"inspect", path("missing.tlmk")}, 1, "no such file"},
           {{"convert", path("people.csv"), path("no-dir/out.tlmk")}, 1, "no such folder"},
           {{"convert", path("people.csv"), path("out.tlmk"), "--schema", "{\"column_names\": []}"}, 1,
            "cannot load"},
           {{"count", path("people.csv")}, 1, "native"},
           {{"stats", path("people.csv"), "nope"}, 1, "no column 'nope'"},
           {{"sql", "host=127.0.0.1 port=1 connect_timeout=2", "SELECT 1"}, 1, "the query failed"},
           {{"frobnicate"}, 2, ""},
           {{"head"}, 2, "FILE is required"}}) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, c.status) << c.args[0];
    EXPECT_TRUE(has(outcome.err, c.message)) << c.args[0] << " said:\n" << outcome.err;
    EXPECT_TRUE(outcome.out.empty() || c.status == 2) << outcome.out;
  }
}

TEST_F(Cli, HelpAndInfo) {
  for (const char* command : {"inspect", "head", "schema", "count", "query", "convert", "stats", "sql",
                              "info", "demo"}) {
    const Outcome outcome = run({command, "--help"});
    EXPECT_EQ(outcome.status, 0) << command;
    EXPECT_TRUE(has(outcome.out, "Usage:")) << command;
  }
  const Outcome info = run({"info"});
  EXPECT_EQ(info.status, 0);
  EXPECT_TRUE(has(info.out, "\"mode_turbo\""));
}

TEST_F(Cli, VersionNamesTheReleaseAndTheLibrary) {
  const std::string expected =
      std::string("tolmek ") + TOLMEK_PROJECT_VERSION + " (library: " + tolmek_version() + ")\n";
  for (const char* flag : {"--version", "-V"}) {
    const Outcome outcome = run({flag});
    EXPECT_EQ(outcome.status, 0) << flag;
    EXPECT_EQ(outcome.out, expected) << flag;
  }
}

TEST_F(Cli, DemoRunsEndToEnd) {
  const Outcome demo = run({"demo", "--rows", "20000", "--dir", path("demo")});
  EXPECT_EQ(demo.status, 0) << demo.err << demo.out;
  EXPECT_TRUE(has(demo.out, "| export big.parquet"));
  EXPECT_FALSE(has(demo.out, "FAILED"));
  EXPECT_TRUE(fs::exists(path("demo/big.tlmk")));
}
