// Inputs that change while they are read, and inputs that are no regular files, through the C
// interface and the tool. A file that shrinks, grows or is replaced under a load must give the
// load's failure value and a message naming the change, never SIGBUS; a FIFO, a device, a
// directory or a file with CR-only line ends must be refused with a message, never hang or load
// as no rows.
//
// Cases that could end the process (a signal) or hang (a FIFO read instead of refused) run in a
// child: this test binary started again with TOLMEK_GUARD_CHILD set, running only GuardChild.*.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "tolmek.h"

using namespace tolmek::fixtures;

namespace {

constexpr const char* kSchema = R"({"column_names":["id","x","t"],"column_types":["Int64","Float64","Utf8"]})";
constexpr const char* kConfig = R"({"delimiter":44,"quote_char":34,"has_header":true,"chunk_size":1048576})";
constexpr const char* kChildVariable = "TOLMEK_GUARD_CHILD";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// About `bytes` bytes of CSV rows under the header of kSchema.
std::string csv_text(std::size_t bytes) {
  std::string text = "id,x,t\n";
  text.reserve(bytes + 64);
  for (std::uint64_t i = 0; text.size() < bytes; ++i) text += std::to_string(i) + "," + std::to_string(i % 977) + ".25,name" + std::to_string(i % 31) + "\n";
  return text;
}

// One change of the file, made again and again while a reader runs, so that some read is under
// way when it happens. Each step changes the file's identity as its reader saw it.
enum class Change { Shrink, Grow, Replace };

void change_step(Change change, const std::string& path, const std::string& pristine) {
  switch (change) {
    case Change::Shrink: {
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0 && info.st_size > (1 << 20)) (void)::truncate(path.c_str(), info.st_size - (128 << 10));
      break;
    }
    case Change::Grow: {
      std::ofstream(path, std::ios::app) << "1,2.5,grown\n";
      break;
    }
    case Change::Replace: {  // the file read is removed (its last link goes), a copy takes its name
      std::filesystem::copy_file(pristine, path + ".next", std::filesystem::copy_options::overwrite_existing);
      std::filesystem::rename(path + ".next", path);
      break;
    }
  }
}

// Changes the file step by step until the child ends; the child's exit status.
int change_until_exit(pid_t child, Change change, const std::string& path, const std::string& pristine) {
  int status = kStillRunning;
  while ((status = try_wait_child(child)) == kStillRunning) {
    change_step(change, path, pristine);
    ::usleep(5000);
  }
  return status;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `call` with standard error captured; what it printed.
std::string stderr_of(const std::function<void()>& call) {
  ::testing::internal::CaptureStderr();
  call();
  return ::testing::internal::GetCapturedStderr();
}

// The CSV entry points, each giving its failure message or "" when it succeeded.
struct EntryPoint {
  const char* name;
  std::function<std::string(const std::string&, const std::string&)> call;  // (path, scratch dir)
};

std::string failed_load(HyperBlockManager* frame, const std::string& printed) {
  if (frame == nullptr) return printed.empty() ? "(no message)" : printed;
  tolmek_free_manager(frame);
  return "";
}

const std::vector<EntryPoint>& entry_points() {
  static const std::vector<EntryPoint> points = {
      {"load with a schema", [](const std::string& path, const std::string&) {
         HyperBlockManager* frame = nullptr;
         const std::string printed = stderr_of([&] { frame = tolmek_load_manager_csv(path.c_str(), kSchema, kConfig); });
         return failed_load(frame, printed);
       }},
      {"load inferred", [](const std::string& path, const std::string&) {
         HyperBlockManager* frame = nullptr;
         const std::string printed = stderr_of([&] { frame = tolmek_load_manager_csv(path.c_str(), "", kConfig); });
         return failed_load(frame, printed);
       }},
      {"scan", [](const std::string& path, const std::string&) {
         int64_t code = 0;
         const std::string printed = stderr_of([&] { code = tolmek_scan_csv(path.c_str(), kSchema, kConfig); });
         tolmek_reset();
         return code == -4 ? (printed.empty() ? "(no message)" : printed) : std::string(code >= 0 ? "" : "(wrong code)");
       }},
      {"inspect", [](const std::string& path, const std::string&) {
         const auto answer = nlohmann::json::parse(tolmek_inspect_file_lazy(path.c_str(), nullptr));
         return answer["status"] == "ok" ? std::string() : answer["message"].get<std::string>();
       }},
      {"bulk copy", [](const std::string& path, const std::string& scratch) {
         int64_t code = 0;
         const std::string out = scratch + "/bulk.tlmk";
         const std::string printed = stderr_of([&] { code = tolmek_hyper_copy_v3(path.c_str(), out.c_str(), kSchema, kConfig); });
         return code < 0 ? (printed.empty() ? "(no message)" : printed) : std::string();
       }},
#ifdef TOLMEK_CLI
      {"tool head", [](const std::string& path, const std::string& scratch) {
         const std::string err = scratch + "/tool.err";
         const int status = wait_child(spawn_child(TOLMEK_CLI, {TOLMEK_CLI, "head", path}, {}, err));
         return status == 1 ? read_text(err) : std::string(status == 0 ? "" : "(exit " + std::to_string(status) + ")");
       }},
#endif
  };
  return points;
}

// The inputs every CSV entry point refuses, each with the words its message must hold ("" for
// a directory: it keeps the system's text its callers always gave, which some word alone).
void special_inputs_child(const std::string& dir) {
  ::alarm(60);  // a FIFO read instead of refused would block: SIGALRM ends the child then
  const std::string fifo = dir + "/pipe.csv", zero = dir + "/zero.csv", folder = dir + "/folder.csv";
  const std::string cr = dir + "/old_mac.csv";
  if (::mkfifo(fifo.c_str(), 0600) != 0) std::_Exit(10);
  std::filesystem::create_symlink("/dev/zero", zero);
  std::filesystem::create_directory(folder);
  std::ofstream(cr) << "a,b\r1,2\r3,4\r";
  const struct { std::string path; std::string words; } cases[] = {
      {fifo,   "pipe.csv is not a regular file (a FIFO)"},
      {zero,   "zero.csv is not a regular file (a character device)"},
      {folder, ""},
      {cr,     "old_mac.csv: line ends are CR only; convert them to LF or CRLF"},
  };
  int faults = 0;
  for (const auto& c : cases) {
    for (const EntryPoint& point : entry_points()) {
      const std::string message = point.call(c.path, dir);
      if (message.empty() || !has(message, c.words)) {
        std::fprintf(stderr, "FAULT: %s on %s gave \"%s\"\n", point.name, c.path.c_str(), message.c_str());
        ++faults;
      }
    }
  }
  std::fflush(nullptr);
  std::_Exit(faults == 0 ? 0 : 1);
}

// Loads the file again and again until a load fails: exit 0 when the failure named a change of
// the file, 2 when it said something else, 3 when no load failed.
void changing_load_child(const std::string& path) {
  for (int i = 0; i < 300; ++i) {
    HyperBlockManager* frame = nullptr;
    const std::string printed = stderr_of([&] { frame = tolmek_load_manager_csv(path.c_str(), kSchema, kConfig); });
    if (frame != nullptr) {
      tolmek_free_manager(frame);
      continue;
    }
    std::fprintf(stderr, "%s", printed.c_str());
    std::fflush(nullptr);
    std::_Exit(has(printed, "changed while it was read (it ") ? 0 : 2);
  }
  std::_Exit(3);
}

}  // namespace

TEST(GuardChild, Run) {
  const char* task = std::getenv(kChildVariable);
  if (task == nullptr) GTEST_SKIP() << "runs only as the child of the InputGuard tests";
  const std::string text = task;
  const std::size_t colon = text.find(':');
  if (text.substr(0, colon) == "special") special_inputs_child(text.substr(colon + 1));
  changing_load_child(text.substr(colon + 1));
}

TEST(InputGuard, AFileChangedDuringALoadFailsWithAMessageNotASignal) {
#if defined(__SANITIZE_THREAD__)
  // The child loads tens of files through the CSV reader's oneTBB pipeline. libtbb is not
  // instrumented, so once a worker's access stack is lost, the mapped bytes handed between the
  // pipeline's stages and released after it report as races that tests/tsan.supp cannot match.
  GTEST_SKIP() << "oneTBB pipeline hand-overs look racy to ThreadSanitizer under this load";
#endif
  TempDir dir;
  const std::string text = csv_text(40 << 20);
  const std::string pristine = dir.write("pristine.csv", text);
  const struct { const char* name; Change change; } cases[] = {
      {"shrink", Change::Shrink}, {"grow", Change::Grow}, {"replace", Change::Replace},
  };
  for (const auto& c : cases) {
    const std::string path = dir.write(std::string(c.name) + ".csv", text);
    const pid_t child = spawn_test_child("GuardChild.Run", {std::string(kChildVariable) + "=load:" + path});
    ASSERT_GT(child, 0);
    // 135 would be the SIGBUS this guards against; 2 a failure of another kind.
    EXPECT_EQ(change_until_exit(child, c.change, path, pristine), 0) << c.name;
  }
}

#ifdef TOLMEK_CLI
TEST(InputGuard, ToolConvertOfAShrinkingFileExitsWithAMessage) {
  TempDir dir;
  const std::string text = csv_text(40 << 20);
  const std::string path = dir.file("s.csv"), out = dir.file("o.tlmk"), err = dir.file("err.txt");
  int status = 0;
  // A conversion that read the file before it changed rightly succeeds: try again.
  for (int attempt = 0; attempt < 3 && status == 0; ++attempt) {
    dir.write("s.csv", text);
    const pid_t tool = spawn_child(TOLMEK_CLI, {TOLMEK_CLI, "convert", path, out}, {}, err);
    ASSERT_GT(tool, 0);
    status = change_until_exit(tool, Change::Shrink, path, path);
  }
  EXPECT_EQ(status, 1);  // not 135, SIGBUS
  EXPECT_TRUE(has(read_text(err), path + " changed while it was read (it shrank)")) << read_text(err);
}
#endif

TEST(InputGuard, EveryCsvEntryPointRefusesSpecialFilesAndCrOnlyLineEnds) {
  TempDir dir;
  const pid_t child = spawn_test_child("GuardChild.Run", {std::string(kChildVariable) + "=special:" + dir.file("")});
  ASSERT_GT(child, 0);
  const int status = wait_child(child);
  EXPECT_NE(status, 128 + SIGALRM) << "an entry point hung on a special file";
  EXPECT_EQ(status, 0);
  // Line ends of CR LF load as they always have.
  const std::string crlf = dir.write("crlf.csv", "id,x,t\r\n1,2.5,a\r\n2,3.5,b\r\n");
  for (const char* schema : {kSchema, ""}) {
    HyperBlockManager* frame = tolmek_load_manager_csv(crlf.c_str(), schema, kConfig);
    ASSERT_NE(frame, nullptr) << schema;
    EXPECT_EQ(tolmek_get_row_count(frame), 2);
    tolmek_free_manager(frame);
  }
}
