// The tolmek tool end to end on small files: exit codes, where output goes and its shape.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tolmek.h"

namespace fs = std::filesystem;

namespace {

// What one run of the tool produced. `status` is the exit code, or -1 when the process did not
// exit normally, so any expected code then fails. `out` is everything written to standard output.
// `err` is the whole of standard error, read back from a file.
struct Outcome {
  int status;
  std::string out, err;
};

// Every test shares one scratch directory. It is created once for the suite and holds the fixed
// input files. Files a test writes there stay visible to later tests until TearDownTestSuite runs,
// so a check that a file is absent must use a name no earlier step has created.
class Cli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps two runs of this binary on one machine from sharing or
    // deleting each other's directory.
    dir_ = fs::temp_directory_path() / ("tolmek-cli-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // Three rows with scores 2.5, 3.5 and 4.5. Their mean is 3.5, and the sample standard
    // deviation is sqrt((1+0+1)/2) = 1.0; the stats rows below expect exactly these values.
    std::ofstream(dir_ / "people.csv") << "id,score,name\n1,2.5,ann\n2,3.5,bob\n3,4.5,cy\n";
    // Empty cells are nulls.
    std::ofstream(dir_ / "sales.csv") << "region,product,price,qty,day\n"
                                         "east,apple,2.5,3,2024-01-05\n"
                                         "west,pear,,2,2024-01-06\n"
                                         "east,,4.0,,2024-01-07\n"
                                         "west,apple,1.5,5,\n"
                                         "east,pear,3.0,1,2024-01-05\n";
    // Holds east and north but no west, so a left join leaves the manager empty on west rows and
    // an anti join keeps only the west rows.
    std::ofstream(dir_ / "regions.csv") << "region,manager\neast,ann\nnorth,bo\n";
    // Its `area` column matches the sales `region` values when joined with `region=area`. Its own
    // `region` column then clashes with the left one and takes the join suffix.
    std::ofstream(dir_ / "areas.csv") << "area,region\neast,E\n";
  }
  // Removes the directory and everything any test wrote into it.
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // With an empty name, appending yields the directory with a trailing separator, which lets a
  // caller glue a bare file pattern straight onto it.
  static std::string path(const std::string& name) { return (dir_ / name).string(); }

  // Runs the tool with the arguments (each quoted), capturing both output streams. With a
  // `piped` file, its bytes reach the tool's standard input through a pipe, and the tool's
  // temporary files go to `tmpdir`.
  static Outcome run(const std::vector<std::string>& args, const std::string& piped = "",
                     const std::string& tmpdir = "") {
    // TOLMEK_CLI is a string macro naming the executable to launch; the file does not compile
    // without it.
    std::string command = TOLMEK_CLI;
    // The TMPDIR assignment applies only to the tool's process, not to `cat`. This lets a test
    // point the tool's temporary files at a folder it can check afterwards. Without `piped`,
    // standard input is inherited unchanged.
    if (!piped.empty()) command = "cat '" + piped + "' | TMPDIR='" + tmpdir + "' " + command;
    // Single quotes stop the shell from splitting on spaces or expanding globs, so patterns such
    // as `part_*.csv` reach the tool unexpanded and it must match them itself. An argument holding
    // a single quote would end the quoting early.
    for (const std::string& arg : args) command += " '" + arg + "'";
    const std::string err_file = path("stderr.txt");
    // `popen` captures only standard output, so standard error goes to a file. Each run truncates
    // that file, and runs must not overlap.
    command += " 2>'" + err_file + "'";
    Outcome outcome{};
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) outcome.out.append(buffer, got);
    // `pclose` waits for the shell and returns its wait status, not a plain exit code. With a
    // pipeline that status belongs to the last command, the tool.
    const int raw = pclose(pipe);
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream err(err_file);
    // The file is read only after `pclose`, when the tool has exited and its error output is
    // complete.
    outcome.err.assign(std::istreambuf_iterator<char>(err), {});
    return outcome;
  }

  static fs::path dir_;
};

fs::path Cli::dir_;

// Substring check. An empty `part` always matches, which the tables of cases use to mean "no
// requirement on this stream".
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Binary mode keeps bytes such as `\r` as written. A missing file leaves the stream failed and
// yields an empty string, so comparing against it fails rather than throwing.
std::string read_all(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The cells, trimmed, of the first table line whose first cell is `first`; empty without one.
std::vector<std::string> table_row(const std::string& table, const std::string& first) {
  // Walks the table one line at a time. Only lines that start with '|' produce cells, so border
  // lines such as `+----+` and summary text are skipped.
  std::size_t start = 0;
  while (start < table.size()) {
    // The last line may have no newline. `find` then returns npos and the minimum clamps the end
    // to the text size.
    const std::size_t end = std::min(table.find('\n', start), table.size());
    const std::string line = table.substr(start, end - start);
    std::vector<std::string> cells;
    // Scanning starts after the leading '|'. For `| pear | null |` the first bar found sits after
    // " pear ", giving "pear"; the next gives "null". Any text after the final '|' is dropped.
    std::size_t at = 1;
    for (std::size_t bar; line.starts_with("|") && (bar = line.find('|', at)) != std::string::npos; at = bar + 1) {
      std::string cell = line.substr(at, bar - at);
      // A cell of only spaces becomes empty: erasing from npos clears nothing, and the second
      // erase starts at npos+1, which wraps to 0, so it empties the cell.
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      cells.push_back(cell);
    }
    if (!cells.empty() && cells[0] == first) return cells;
    // Moving past the newline; on the last line this makes `start` exceed the size and stops the
    // loop.
    start = end + 1;
  }
  return {};
}

}  // namespace

// One call per read-only command on the small CSV. Each case checks only a fragment of standard
// output, so the surrounding layout may change without failing here.
TEST_F(Cli, ReadCommandsOnCsv) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // The `stats` row holds count 3, nulls 0, mean 3.5, std 1.0, min 2.5 and max 4.5, worked from
  // people.csv. `--columns name,id` shows the columns in the order asked, not file order.
  // Converting to "-" writes CSV to standard output.
  for (const Case& c : std::vector<Case>{
           {{"inspect", path("people.csv")}, "| score  | Float64 |"},
           {{"inspect", "--json", path("people.csv")}, "\"status\": \"ok\""},
           {{"head", path("people.csv"), "-n", "2"}, "showing top 2 of 3 rows"},
           {{"head", "--json", path("people.csv")}, R"({"id":1,"name":"ann","score":2.5})"},
           {{"schema", path("people.csv")}, R"({"name":"name","type":"Utf8"})"},
           {{"stats", path("people.csv"), "score"}, "| score  | Float64 | 3     | 0     | 3.5  | 1.0 | 2.5 | 4.5 |"},
           {{"count", path("people.csv")}, "[{\"count\": 3}]"},
           {{"head", path("people.csv"), "--columns", "name,id"}, "| ann  | 1  |"},
           {{"convert", path("people.csv"), "-"}, "id,score,name\n1,2.5,ann\n"}}) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 0) << c.args[0] << ": " << outcome.err;
    EXPECT_TRUE(has(outcome.out, c.expected)) << c.args[0] << " printed:\n" << outcome.out;
  }
}

// "-" reads standard input: buffered into a temporary file, removed when the tool exits.
TEST_F(Cli, DashReadsStandardInputThroughATemporaryFile) {
  // Used as TMPDIR, so the final emptiness check proves the tool removed the file it buffered
  // standard input into.
  const std::string scratch = path("stdin-tmp");
  fs::create_directories(scratch);
  // The piped CSV is read like a file; the table shows all 3 rows and 3 columns.
  const Outcome head = run({"head", "-"}, path("people.csv"), scratch);
  EXPECT_EQ(head.status, 0) << head.err;
  EXPECT_TRUE(has(head.out, "| 2  | 3.5000 | bob  |") && has(head.out, "[3 rows x 3 columns]")) << head.out;
  // The converted native file is reused below, both as a named file and piped back through
  // standard input.
  const Outcome converted = run({"convert", "-", path("piped.tlmk")}, path("people.csv"), scratch);
  EXPECT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(run({"count", path("piped.tlmk")}).out, "[{\"count\": 3}]\n");
  EXPECT_EQ(run({"count", "-"}, path("piped.tlmk"), scratch).out, "[{\"count\": 3}]\n");  // native
  // Checked after every piped run, so any of the three could have left a file behind.
  EXPECT_TRUE(fs::is_empty(scratch));
}

// CSV to native, native to Parquet, and CSV to CSV, checking each output by reading it back.
TEST_F(Cli, ConvertsAndReadsNativeFiles) {
  Outcome converted = run({"convert", path("people.csv"), path("people.tlmk")});
  ASSERT_EQ(converted.status, 0) << converted.err;
  // The row summary goes to standard error, keeping standard output free for data.
  EXPECT_TRUE(has(converted.err, "wrote 3 rows"));
  EXPECT_EQ(run({"count", path("people.tlmk")}).out, "[{\"count\": 3}]\n");
  EXPECT_TRUE(has(run({"query", path("people.tlmk"), "SELECT * LIMIT 1"}).out, "\"name\": \"ann\""));
  // Read back from the native file, the score prints as 3.5 in the table.
  EXPECT_TRUE(has(run({"head", path("people.tlmk")}).out, "| 2  | 3.5   | bob  |"));
  EXPECT_TRUE(has(run({"stats", path("people.tlmk"), "score"}).out, "| score  | Float64 | 3     | 0     | 3.5  | 1.0 | 2.5 | 4.5 |"));
  Outcome parquet = run({"convert", path("people.tlmk"), path("people.parquet")});
  EXPECT_EQ(parquet.status, 0) << parquet.err;
  std::ifstream written(path("people.parquet"), std::ios::binary);
  // Parquet files open with the four bytes `PAR1`, so reading them shows the output is Parquet and
  // not a renamed copy.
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
  // Three parts of two rows each: ids i and i+10 with values 1.5 and 2.5, six rows in all once
  // merged.
  fs::create_directories(path("parts"));
  for (int i = 0; i < 3; ++i) {
    std::ofstream(path("parts/part_" + std::to_string(i) + ".csv")) << "id,v\n" << i << ",1.5\n" << i + 10 << ",2.5\n";
  }
  const Outcome bulk = run({"convert", path("parts") + "/part_*.csv", path("all.tlmk")});
  EXPECT_EQ(bulk.status, 0) << bulk.err;
  EXPECT_EQ(run({"count", path("all.tlmk")}).out, "[{\"count\": 6}]\n");
  // A pattern matching nothing is a failure, not an empty output.
  EXPECT_EQ(run({"convert", path("parts") + "/none_*.csv", path("none.tlmk")}).status, 1);
  // The first matched file is sniffed for all of them: quoted fields holding the delimiter.
  fs::create_directories(path("quoted_parts"));
  // Semicolon-delimited. The first part has a delimiter inside quotes and the second a doubled
  // quote, which must come out as `c"d`. Both parse only if the sniffed settings, including
  // quoting, carry over to every matched file.
  std::ofstream(path("quoted_parts/q_1.csv")) << "id;name\n1;\"a; b\"\n";
  std::ofstream(path("quoted_parts/q_2.csv")) << "id;name\n2;\"c\"\"d\"\n";
  ASSERT_EQ(run({"convert", path("quoted_parts") + "/q_*.csv", path("quoted.tlmk")}).status, 0);
  const Outcome quoted = run({"query", path("quoted.tlmk"), "SELECT * LIMIT 5"});
  // In the JSON output the embedded quote is escaped as `\"`.
  EXPECT_TRUE(has(quoted.out, R"("name": "a; b")") && has(quoted.out, R"("name": "c\"d")")) << quoted.out;

  // A `.dat` file has no header line, so names and types come from `--schema`; without one the
  // conversion must fail.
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
  // Each case has an output path that resolves to the input, spelled four ways: the same path, a
  // `./` detour, a symlink with another extension, and a hard link. A fifth case is a glob whose
  // output is a symlink to one of the matched parts.
  fs::create_directories(path("same/parts"));
  std::ofstream(path("same/in.csv")) << "id,v\n1,1.5\n2,2.5\n";
  std::ofstream(path("same/in.dat")) << "1,2.5\n2,3.5\n";
  std::ofstream(path("same/parts/part_1.csv")) << "id,v\n1,1.5\n";
  // Converted first so the symlink below has a real native file to point to.
  ASSERT_EQ(run({"convert", path("same/in.csv"), path("same/in.tlmk")}).status, 0);
  fs::create_symlink(path("same/in.tlmk"), path("same/tlmk-link.parquet"));
  // A hard link shares the file itself, so only a check on file identity, not on names, can tell
  // it is the input.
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
    // The input's bytes are captured before the run so the check afterwards shows the refusal left
    // the input untouched.
    std::ifstream in(c.input, std::ios::binary);
    const std::string before{std::istreambuf_iterator<char>(in), {}};
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 1) << c.args[2];
    EXPECT_TRUE(has(outcome.err, c.message)) << c.args[2] << " said:\n" << outcome.err;
    std::ifstream after(c.input, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), before) << c.args[2];
  }
}

// Status 1 is a failure while running; status 2 is a usage error. Each message must appear on
// standard error. Typo cases expect a suggestion naming the nearest valid name.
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
           {{"query", path("people.csv"), "SELECT COUNT(*)"}, 1, "native"},
           {{"stats", path("people.csv"), "nope"}, 1, "no column 'nope'"},
           {{"stats", path("people.csv"), "scroe"}, 1, "no column 'scroe' in " + path("people.csv") + "; did you mean 'score'?"},
           {{"head", path("people.csv"), "--columns", "id,nmae"}, 1, "no column 'nmae' in " + path("people.csv") + "; did you mean 'name'?"},
           {{"haed", path("people.csv")}, 2, "unknown subcommand 'haed'; did you mean 'head'?"},
           {{"convert", path("nowhere") + "/part_*.csv", path("x.tlmk")}, 1, "no file matches '" + path("nowhere") + "/part_*.csv'"},
           {{"convert", path("") + "none_*.csv", path("x.tlmk"), "--schema", R"({"column_names":["a"],"column_types":["Int64"]})"}, 1,
            "no file matches '" + path("") + "none_*.csv'"},
           {{"convert", path("any.tlmk"), "-"}, 1, "standard output ('-') takes CSV"},
           {{"sql", "host=127.0.0.1 port=1 connect_timeout=2", "SELECT 1"}, 1, "the query failed"},
           {{"frobnicate"}, 2, ""},
           {{"head"}, 2, "FILE is required"}}) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, c.status) << c.args[0];
    EXPECT_TRUE(has(outcome.err, c.message)) << c.args[0] << " said:\n" << outcome.err;
    // Runtime failures must print nothing on standard output. Usage errors may still print there,
    // for example help text.
    EXPECT_TRUE(outcome.out.empty() || c.status == 2) << outcome.out;
  }
}

TEST_F(Cli, HelpAndInfo) {
  // Every subcommand must answer `--help` with a usage text and exit 0.
  for (const char* command : {"inspect", "head", "schema", "count", "query", "convert", "stats", "sql",
                              "select", "sort", "group-by", "join", "info", "demo"}) {
    const Outcome outcome = run({command, "--help"});
    EXPECT_EQ(outcome.status, 0) << command;
    EXPECT_TRUE(has(outcome.out, "Usage:")) << command;
  }
  const Outcome info = run({"info"});
  EXPECT_EQ(info.status, 0);
  // Only the presence of the `mode_turbo` key is checked, not its value.
  EXPECT_TRUE(has(info.out, "\"mode_turbo\""));
}

TEST_F(Cli, VersionNamesTheReleaseAndTheLibrary) {
  // Both parts are checked: the project version macro and the version the linked library reports
  // at run time.
  const std::string expected =
      std::string("tolmek ") + TOLMEK_PROJECT_VERSION + " (library: " + tolmek_version() + ")\n";
  for (const char* flag : {"--version", "-V"}) {
    const Outcome outcome = run({flag});
    EXPECT_EQ(outcome.status, 0) << flag;
    EXPECT_EQ(outcome.out, expected) << flag;
  }
}

TEST_F(Cli, DemoRunsEndToEnd) {
  // 20000 rows keep the run short while still producing the files the demo exports.
  const Outcome demo = run({"demo", "--rows", "20000", "--dir", path("demo")});
  EXPECT_EQ(demo.status, 0) << demo.err << demo.out;
  EXPECT_TRUE(has(demo.out, "| export big.parquet"));
  EXPECT_FALSE(has(demo.out, "FAILED"));
  EXPECT_TRUE(fs::exists(path("demo/big.tlmk")));
}

TEST_F(Cli, NativeFilesNeverReportAFailureAsSuccess) {
  std::ofstream(path("sums.csv")) << "i,f,t\n-3,-0.25,x\n2,-0.75,y\n";
  // Converted twice: sums.tlmk stays intact for the stats cases, and damaged.tlmk is then altered.
  ASSERT_EQ(run({"convert", path("sums.csv"), path("sums.tlmk")}).status, 0);
  // The first data stream (column i of the only row group) starts after the row-group header
  // (15 bytes), the chunk's index and code (3) and its length (8); its zstd magic is spoilt.
  ASSERT_EQ(run({"convert", path("sums.csv"), path("damaged.tlmk")}).status, 0);
  {
    // Opening with both in and out keeps the contents. The block closes the stream so the bytes
    // are flushed before the tool reads the file.
    std::fstream damaged(path("damaged.tlmk"), std::ios::in | std::ios::out | std::ios::binary);
    damaged.seekp(26);
    damaged.write("\0\0\0\0", 4);
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // parts of each stream
  };
  // Reading rows from the damaged file must fail. `count` is still expected to report 2, so it
  // must not depend on the spoilt stream. For i (-3 and 2) the mean is -0.5 and the sample std is
  // sqrt(2.5² + 2.5²) = 3.5355…. For f (-0.25 and -0.75) the mean is -0.5 and the std is sqrt(2 ×
  // 0.25²) = 0.3535….
  for (const Case& c : std::vector<Case>{
           {{"query", path("damaged.tlmk"), "SELECT * LIMIT 5"}, 1, "", "cannot read"},
           {{"head", path("damaged.tlmk")}, 1, "", "cannot read"},
           {{"count", path("damaged.tlmk")}, 0, "[{\"count\": 2}]", ""},
           {{"stats", path("sums.tlmk"), "nosuchcol"}, 1, "", "no column 'nosuchcol'"},
           {{"stats", path("sums.tlmk"), "i"}, 0, "| i      | Int64 | 2     | 0     | -0.5 | 3.5355339059327378 | -3  | 2   |", ""},
           {{"stats", path("sums.tlmk"), "f"}, 0, "| f      | Float64 | 2     | 0     | -0.5 | 0.3535533905932738 | -0.75 | -0.25 |", ""},
           {{"stats", path("sums.tlmk"), "t"}, 0, "| t      | Utf8 | 2     | 0     |      |     | x   | y   |", ""},
           {{"stats", path("missing.tlmk"), "i"}, 1, "", "no such file"}}) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, c.status) << c.args[0] << " " << c.args.back() << ": " << outcome.err;
    EXPECT_TRUE(has(outcome.out, c.out)) << c.args[0] << " printed:\n" << outcome.out;
    EXPECT_TRUE(has(outcome.err, c.err)) << c.args[0] << " said:\n" << outcome.err;
    // A failed command must leave standard output empty, not partial.
    if (c.status != 0) EXPECT_TRUE(outcome.out.empty()) << outcome.out;
  }
}

TEST_F(Cli, InspectsWideNativeFilesAndRefusesNamesTooLongToStore) {
  std::string header, row;
  // 400 columns named `column_number_0` to `column_number_399`, with one row holding 0 to 399.
  for (int i = 0; i < 400; ++i) {
    header += (i ? "," : "") + std::string("column_number_") + std::to_string(i);
    row += (i ? "," : "") + std::to_string(i);
  }
  std::ofstream(path("wide.csv")) << header << "\n" << row << "\n";
  ASSERT_EQ(run({"convert", path("wide.csv"), path("wide.tlmk")}).status, 0);
  const Outcome wide = run({"inspect", path("wide.tlmk")});
  EXPECT_EQ(wide.status, 0) << wide.err;
  EXPECT_TRUE(has(wide.out, "| column_number_399 | Int64 |")) << wide.out;
  EXPECT_TRUE(has(wide.out, "rows (estimated): 1")) << wide.out;

  // Two names that agree in their first 65,535 bytes: once cut, they were one column.
  fs::create_directories(path("long"));
  const std::string stem(65'535, 'n');
  // The two names are the stem plus `a` and the stem plus `b`, 65,536 bytes each. The single file
  // and the glob take separate paths through `convert`, so both are checked.
  std::ofstream(path("long/long_0.csv")) << stem << "a," << stem << "b\n1,2\n";
  for (const std::string& input : {path("long/long_0.csv"), path("long") + "/long_*.csv"}) {
    const Outcome outcome = run({"convert", input, path("long.tlmk")});
    EXPECT_EQ(outcome.status, 1) << input;
    // A refused conversion must leave no output file. The second iteration relies on the first
    // having left none.
    EXPECT_FALSE(fs::exists(path("long.tlmk"))) << input;
  }
}

TEST_F(Cli, HeadShowsColumnsOfEqualNamesApart) {
  // Two pairs of equal names. The second of each is shown as `id_1` and `v_1`. In the query output
  // the keys come in alphabetical order.
  std::ofstream(path("join.csv")) << "id,v,id,v\n1,2,3,4\n5,6,7,8\n";
  ASSERT_EQ(run({"convert", path("join.csv"), path("join.tlmk")}).status, 0);
  for (const auto& [args, expected] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"head", path("join.tlmk")}, "| id | v | id_1 | v_1 |\n+----+---+------+-----+\n| 1  | 2 | 3    | 4   |"},
           {{"query", path("join.tlmk"), "SELECT * LIMIT 1"}, "\"id_1\": 3,\n    \"v\": 2,\n    \"v_1\": 4"}}) {
    const Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(has(outcome.out, expected)) << args[0] << " printed:\n" << outcome.out;
  }
}

// Files as they come, read with no options: each is sniffed (delimiter, header, line ends, types)
// and read in quoted mode.
TEST_F(Cli, ReadsRealWorldCsvFilesWithNoOptions) {
  // Written in binary mode so the `\r\n` endings reach the tool unchanged.
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"quoted.csv", "id,city,note\n1,\"Paris, FR\",\"two\nlines\"\n2,Oslo,\"say \"\"hi\"\"\"\n"},
           {"crlf.csv", "id,name\r\n1,ann\r\n2,bob\r\n"},
           {"semicolon.csv", "id;price\n1;2.5\n2;3.5\n"},
           {"tabs.tsv", "id\tname\n1\tann\n2\tbob\n"},
           {"dates.csv", "day,v\n2024-01-31,1\n2024-02-29,2\n"},
           {"gaps.csv", "id,v,w\n1,,x\n2,5,\n3,6,y\n"}}) {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // The quoted newline and the doubled quotes survive parsing. The empty cell in gaps.csv keeps
  // `v` as Int64. The dates are read as Date.
  for (const Case& c : std::vector<Case>{
           {{"head", "--json", path("quoted.csv")}, R"({"city":"Paris, FR","id":1,"note":"two\nlines"})"},
           {{"head", "--json", path("quoted.csv")}, R"("note":"say \"hi\"")"},
           {{"head", path("quoted.csv")}, "[2 rows x 3 columns]"},
           {{"count", path("quoted.csv")}, "[{\"count\": 2}]"},
           {{"head", "--json", path("crlf.csv")}, R"([{"id":1,"name":"ann"},{"id":2,"name":"bob"}])"},
           {{"schema", path("semicolon.csv")}, R"({"columns":[{"name":"id","type":"Int64"},{"name":"price","type":"Float64"}]})"},
           {{"stats", path("semicolon.csv"), "price"}, "| price  | Float64 | 2     | 0     | 3.0  |"},
           {{"schema", path("tabs.tsv")}, R"({"columns":[{"name":"id","type":"Int64"},{"name":"name","type":"Utf8"}]})"},
           {{"head", "--json", path("tabs.tsv")}, R"({"id":2,"name":"bob"})"},
           {{"schema", path("dates.csv")}, R"({"name":"day","type":"Date"})"},
           {{"head", "--json", path("dates.csv")}, R"({"day":"2024-02-29","v":2})"},
           {{"schema", path("gaps.csv")}, R"({"columns":[{"name":"id","type":"Int64"},{"name":"v","type":"Int64"},{"name":"w","type":"Utf8"}]})"},
           {{"head", "--json", path("gaps.csv")}, R"({"id":3,"v":6,"w":"y"})"},
           {{"inspect", path("semicolon.csv")}, "| price  | Float64 |"},
           {{"inspect", path("tabs.tsv")}, "| name   | Utf8  |"},
           // Flags override what was sniffed; --no-quotes is the raw mode: ',' and a header line.
           {{"count", "--no-header", path("tabs.tsv")}, "[{\"count\": 3}]"},
           {{"schema", "--no-header", path("tabs.tsv")}, R"({"name":"column_2","type":"Utf8"})"},
           {{"schema", "--no-quotes", path("semicolon.csv")}, R"("name":"id;price")"},
           {{"schema", "--no-quotes", "--delimiter", ";", path("semicolon.csv")}, R"({"name":"price","type":"Float64"})"},
           {{"count", "--no-quotes", path("quoted.csv")}, "[{\"count\": 3}]"}}) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 0) << c.args[0] << " " << c.args.back() << ": " << outcome.err;
    EXPECT_TRUE(has(outcome.out, c.expected)) << c.args[0] << " " << c.args.back() << " printed:\n" << outcome.out;
  }
}

// JSON inputs, one record a line or one array of records, wherever a file is read into a frame.
TEST_F(Cli, ReadsJsonFiles) {
  // The same two records, once as lines of JSON and once as one array. Every read command must
  // give the same result for both.
  std::ofstream(path("rows.ndjson")) << "{\"id\":1,\"name\":\"ann\"}\n{\"id\":2,\"name\":\"bob\"}\n";
  std::ofstream(path("rows.json")) << "[{\"id\":1,\"name\":\"ann\"},\n {\"id\":2,\"name\":\"bob\"}]\n";
  for (const std::string& input : {path("rows.ndjson"), path("rows.json")}) {
    EXPECT_EQ(run({"head", "--json", input}).out, "[{\"id\":1,\"name\":\"ann\"},{\"id\":2,\"name\":\"bob\"}]\n") << input;
    EXPECT_EQ(run({"count", input}).out, "[{\"count\": 2}]\n") << input;
    EXPECT_TRUE(has(run({"schema", input}).out, R"({"name":"id","type":"Int64"})")) << input;
    EXPECT_TRUE(has(run({"stats", input, "id"}).out, "| id     | Int64 | 2     | 0     | 1.5  |")) << input;
    const Outcome converted = run({"convert", input, "-"});
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, "id,name\n1,ann\n2,bob\n") << input;
  }
}

// "-" as the input is standard input, sniffed like a file; "-" as a conversion's output is CSV
// on standard output.
TEST_F(Cli, StandardInputAndOutput) {
  const std::string scratch = path("stdio-tmp");
  fs::create_directories(scratch);
  // Semicolons, CRLF endings and a quoted field holding the delimiter, all sniffed from standard
  // input.
  std::ofstream(path("piped.csv"), std::ios::binary) << "id;city\r\n1;\"Paris; FR\"\r\n2;Oslo\r\n";
  const Outcome head = run({"head", "--json", "-"}, path("piped.csv"), scratch);
  EXPECT_EQ(head.status, 0) << head.err;
  EXPECT_EQ(head.out, "[{\"city\":\"Paris; FR\",\"id\":1},{\"city\":\"Oslo\",\"id\":2}]\n");
  const Outcome copied = run({"convert", "-", "-"}, path("piped.csv"), scratch);
  EXPECT_EQ(copied.status, 0) << copied.err;
  // The output is CSV with commas and LF endings. `Paris; FR` needs no quotes once ';' is no
  // longer the delimiter.
  EXPECT_EQ(copied.out, "id,city\n1,Paris; FR\n2,Oslo\n");
  EXPECT_TRUE(has(copied.err, "wrote 2 rows to standard output")) << copied.err;
  EXPECT_TRUE(fs::is_empty(scratch));
}

// select, sort, group-by and join on a file with empty cells: CSV outputs hold nulls as empty
// fields.
TEST_F(Cli, FrameCommandsWriteNullsAsEmptyFields) {
  // sales.csv has empty cells in product, price, qty and day.
  const std::string sales = path("sales.csv");
  struct Case {
    std::vector<std::string> args;
    std::string csv;
  };
  for (const Case& c : std::vector<Case>{
           {{"select", sales, "product,price:cost"}, "product,cost\napple,2.5\npear,\n,4\napple,1.5\npear,3\n"},
           {{"sort", sales, "--by", "price:desc"},
            "region,product,price,qty,day\neast,,4,,2024-01-07\neast,pear,3,1,2024-01-05\n"
            "east,apple,2.5,3,2024-01-05\nwest,apple,1.5,5,\nwest,pear,,2,2024-01-06\n"},
           {{"sort", sales, "--by", "qty,region:desc", "-n", "2"},
            "region,product,price,qty,day\neast,pear,3,1,2024-01-05\nwest,pear,,2,2024-01-06\n"},
           {{"sort", sales, "--by", "price", "--nulls-first", "-n", "1"}, "region,product,price,qty,day\nwest,pear,,2,2024-01-06\n"},
           {{"group-by", sales, "--by", "region", "--agg", "price:sum,qty:mean,:len"},
            "region,price_sum,qty_mean,len\neast,9.5,2,3\nwest,1.5,3.5,2\n"},
           {{"group-by", sales, "--agg", "qty:sum:total,product:count,:len:rows"}, "total,product_count,rows\n11,4,5\n"},
           {{"join", sales, path("regions.csv"), "--on", "region", "--how", "left"},
            "region,product,price,qty,day,manager\neast,apple,2.5,3,2024-01-05,ann\nwest,pear,,2,2024-01-06,\n"
            "east,,4,,2024-01-07,ann\nwest,apple,1.5,5,,\neast,pear,3,1,2024-01-05,ann\n"},
           {{"join", sales, path("regions.csv"), "--on", "region", "--how", "anti"},
            "region,product,price,qty,day\nwest,pear,,2,2024-01-06\nwest,apple,1.5,5,\n"},
           {{"join", sales, path("areas.csv"), "--on", "region=area", "--suffix", "_r"},
            "region,product,price,qty,day,region_r\neast,apple,2.5,3,2024-01-05,E\neast,,4,,2024-01-07,E\n"
            "east,pear,3,1,2024-01-05,E\n"}}) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", path("frame-out.csv")});
    // Removing the previous case's output makes a command that writes nothing fail the comparison,
    // rather than match stale content.
    fs::remove(path("frame-out.csv"));
    const Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 0) << c.args[0] << " " << c.args.back() << ": " << outcome.err;
    EXPECT_EQ(read_all(path("frame-out.csv")), c.csv) << c.args[0] << " " << c.args.back();
  }
}

TEST_F(Cli, FrameCommandsShowTablesAndEngineErrors) {
  const std::string sales = path("sales.csv");
  const Outcome table = run({"select", sales, "product,price"});
  EXPECT_EQ(table.status, 0) << table.err;
  // The first row starting `pear` is the west row with a missing price, shown as `null`. The row
  // starting `null` is the one with no product and price 4.0, which the table shows with its
  // decimal.
  EXPECT_EQ(table_row(table.out, "pear"), (std::vector<std::string>{"pear", "null"})) << table.out;
  EXPECT_EQ(table_row(table.out, "null"), (std::vector<std::string>{"null", "4.0"})) << table.out;
  EXPECT_TRUE(has(table.out, "showing 5 of 5 rows")) << table.out;
  // `--rows` limits the rows shown, and the footer still gives the full count.
  EXPECT_TRUE(has(run({"sort", sales, "--by", "price", "--rows", "2"}).out, "showing 2 of 5 rows"));

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case must exit 1 with its message and print nothing on standard output. The messages
  // cover column lookups, an unsupported aggregate, a malformed aggregate spec, an unknown join
  // kind, a missing input and an unsupported output extension.
  for (const Case& c : std::vector<Case>{
           {{"select", sales, "product,nope"}, "Column 'nope' not found"},
           {{"sort", sales, "--by", "nope:desc"}, "Column 'nope' not found"},
           {{"group-by", sales, "--by", "region", "--agg", "price:median"}, "group-by failed"},
           {{"group-by", sales, "--agg", "price"}, "an aggregate is column:op or column:op:name, not 'price'"},
           {{"join", sales, path("regions.csv"), "--on", "region", "--how", "sideways"}, "join failed"},
           {{"select", path("missing.csv"), "a"}, "no such file"},
           {{"select", sales, "region", "-o", path("out.parquet")}, "the output must be .csv or .tlmk"}}) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 1) << c.args[0] << " " << c.args.back();
    EXPECT_TRUE(has(outcome.err, c.message)) << c.args[0] << " said:\n" << outcome.err;
    EXPECT_TRUE(outcome.out.empty()) << outcome.out;
  }
}

// A native output holds no nulls: a result with nulls is refused, one without goes there and
// back.
TEST_F(Cli, NativeOutputsRoundTripAndRefuseNulls) {
  // people.csv has no nulls, so writing a native file works; reading it back and sorting by id
  // descending gives cy, bob, ann.
  ASSERT_EQ(run({"select", path("people.csv"), "name,id", "-o", path("picked.tlmk")}).status, 0);
  const Outcome back = run({"sort", path("picked.tlmk"), "--by", "id:desc", "-o", path("picked.csv")});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(read_all(path("picked.csv")), "name,id\ncy,3\nbob,2\nann,1\n");
  // `region` alone has no empty cells, so it may go to a native file.
  EXPECT_EQ(run({"select", path("sales.csv"), "region", "-o", path("regions.tlmk")}).status, 0);

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"select", path("sales.csv"), "region,price", "-o", path("nulls.tlmk")},
           {"sort", path("sales.csv"), "--by", "region", "-o", path("nulls.tlmk")}}) {
    const Outcome refused = run(args);
    EXPECT_EQ(refused.status, 1) << args[0];
    // The message names the first column in column order that holds a null: price for the
    // selection, and product for the full sorted table.
    EXPECT_TRUE(has(refused.err, args[0] == "select" ? "column 'price' holds nulls" : "column 'product' holds nulls"))
        << refused.err;
    // Holding for both cases shows that neither refusal leaves a partial file.
    EXPECT_FALSE(fs::exists(path("nulls.tlmk")));
  }
}

// One row per column: count (non-null), nulls, then mean and std of numbers, min and max of
// numbers, texts and dates; blank where a statistic does not apply.
TEST_F(Cli, StatsCountsNullsAndFitsEachType) {
  const Outcome all = run({"stats", path("sales.csv")});
  ASSERT_EQ(all.status, 0) << all.err;
  using Row = std::vector<std::string>;
  // Each row's cells are looked up by their first cell, so the test does not depend on the order
  // of rows.
  EXPECT_EQ(table_row(all.out, "column"), (Row{"column", "type", "count", "nulls", "mean", "std", "min", "max"}));
  EXPECT_EQ(table_row(all.out, "region"), (Row{"region", "Utf8", "5", "0", "", "", "east", "west"}));
  EXPECT_EQ(table_row(all.out, "product"), (Row{"product", "Utf8", "4", "1", "", "", "apple", "pear"}));
  EXPECT_EQ(table_row(all.out, "day"), (Row{"day", "Date", "4", "1", "", "", "2024-01-05", "2024-01-07"}));
  // Price has 4 values, 2.5, 4.0, 1.5 and 3.0, whose mean is 2.75. The sample std is sqrt(3.25/3)
  // = 1.0408…, so only its leading digits are compared.
  const Row price = table_row(all.out, "price");
  // The size check comes first, so indexing below cannot read past a short row.
  ASSERT_EQ(price.size(), 8u) << all.out;
  EXPECT_EQ((Row{price[2], price[3], price[4], price[6], price[7]}), (Row{"4", "1", "2.75", "1.5", "4.0"}));
  EXPECT_TRUE(price[5].starts_with("1.0408")) << price[5];
  const Row qty = table_row(all.out, "qty");
  ASSERT_EQ(qty.size(), 8u) << all.out;
  // Qty has 4 values, 3, 2, 5 and 1: mean 2.75, min 1, max 5. Its std is not compared.
  EXPECT_EQ((Row{qty[1], qty[2], qty[3], qty[4], qty[6], qty[7]}), (Row{"Int64", "4", "1", "2.75", "1", "5"}));
  EXPECT_TRUE(has(all.out, "5 rows")) << all.out;

  const Outcome some = run({"stats", path("sales.csv"), "qty", "day"});
  EXPECT_EQ(some.status, 0) << some.err;
  // Naming columns limits the table to those columns, so price must be absent.
  EXPECT_FALSE(table_row(some.out, "qty").empty() || table_row(some.out, "day").empty()) << some.out;
  EXPECT_TRUE(table_row(some.out, "price").empty()) << some.out;
  const Outcome misspelt = run({"stats", path("sales.csv"), "qty", "prcie"});
  EXPECT_EQ(misspelt.status, 1);
  EXPECT_TRUE(has(misspelt.err, "no column 'prcie' in " + path("sales.csv") + "; did you mean 'price'?")) << misspelt.err;
  EXPECT_TRUE(misspelt.out.empty());
}

// query runs exactly two statements and refuses every other one.
TEST_F(Cli, QueryRunsOnlyCountAndLimit) {
  ASSERT_EQ(run({"convert", path("people.csv"), path("query.tlmk")}).status, 0);
  // Both accepted forms must work under mixed case, extra spaces and newlines, and a trailing
  // semicolon. The table name after FROM may be any name. `LIMIT 0` gives an empty array.
  for (const auto& [query, expected] : std::vector<std::pair<std::string, std::string>>{
           {"SELECT COUNT(*) FROM t", "[{\"count\": 3}]\n"},
           {"  select  count ( * )\n from people ; ", "[{\"count\": 3}]\n"},
           {"Select * From t Limit 1", "\"name\": \"ann\""},
           {"SELECT * FROM t LIMIT 0", "[]"}}) {
    const Outcome outcome = run({"query", path("query.tlmk"), query});
    EXPECT_EQ(outcome.status, 0) << query << ": " << outcome.err;
    EXPECT_TRUE(has(outcome.out, expected)) << query << " printed:\n" << outcome.out;
  }
  // Any other statement exits 1 with the same message: filters, column lists, grouping, OFFSET, a
  // negative limit, `COUNT(column)`, writes and empty text.
  for (const std::string& query : {"SELECT COUNT(*) FROM t WHERE delay > 100", "hello", "",
                                   "SELECT id FROM t LIMIT 2", "SELECT * FROM t",
                                   "SELECT COUNT(*) FROM t GROUP BY id", "SELECT * FROM t LIMIT 2 OFFSET 1",
                                   "SELECT * FROM t LIMIT -1", "SELECT COUNT(id) FROM t", "DELETE FROM t"}) {
    const Outcome outcome = run({"query", path("query.tlmk"), query});
    EXPECT_EQ(outcome.status, 1) << query;
    EXPECT_TRUE(has(outcome.err, "only two queries run: SELECT COUNT(*) FROM t, and SELECT * FROM t LIMIT n"))
        << query << " said:\n" << outcome.err;
    EXPECT_TRUE(outcome.out.empty()) << query << " printed:\n" << outcome.out;
  }
}
