// Bulk conversion and DAT import.
//
// Interleaved rounds of: tolmek_hyper_copy_v3 of the 8 part files into one native file (its own
// process, default tuning), DuckDB's COPY of the same files to Parquet (zstd 1) and Polars' scan +
// sink of them; medians of the in-process times, whole-process wall times and peak memory. Then the
// peak memory of the conversion in non-turbo mode (a small "target_ram_ratio") for the 8 files and
// for 32 files (each part cut in four), and the DAT import of big.csv without its header line.
//
// The peers are the Python releases that ../shared/bench/peers.sh setup installs into
// $TOLMEK_PEERS/venv, running the job scripts beside peers.sh ($TOLMEK_PEER_JOBS to point
// elsewhere).
//
//   hyper_copy_bench [rounds=3] [--no-peers]
//   hyper_copy_bench copy PATTERN OUTPUT [bounded]     one conversion; prints "in-process X s"
//   hyper_copy_bench dat SOURCE OUTPUT                  one DAT import; prints "in-process X s"
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tolmek.h"

namespace {

namespace fs = std::filesystem;

const char* kSchema =
    R"({"column_names":["id","price","qty","flag","name","ts","cat"],)"
    R"("column_types":["Int64","Float64","Int64","Boolean","Utf8","Timestamp","Utf8"]})";
const char* kConfig = R"({"delimiter":44,"quote_char":34,"has_header":true,"chunk_size":16777216})";
// A 1 GiB budget: not turbo, so the block channel is bounded by the queue depth.
const char* kBoundedConfig =
    R"({"delimiter":44,"quote_char":34,"has_header":true,"chunk_size":16777216,"target_ram_ratio":0.001})";

std::string data_dir() {
  const char* dir = std::getenv("TOLMEK_BENCH_DATA");
  return dir ? dir : "/var/tmp/tolmek-bench/data";
}
std::string peers_dir() {
  const char* dir = std::getenv("TOLMEK_PEERS");
  return dir ? dir : "/var/tmp/tolmek-bench/peers";
}
// One peer job as a command: the peers' Python running SCRIPT (polars_job.py, duckdb_job.py).
std::string peer_job(const std::string& script, const std::string& job) {
  const char* jobs = std::getenv("TOLMEK_PEER_JOBS");
  return peers_dir() + "/venv/bin/python " + (jobs ? jobs : "/work/shared/bench") + "/" + script +
         " " + job;
}
std::string out_dir() {
  const std::string dir = "/var/tmp/tolmek-bench/out";
  fs::create_directories(dir);
  return dir;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One child process under /usr/bin/time: wall seconds, peak RSS in MiB, and the in-process
// seconds the child reports ("in-process X s", or the first *_ms timing of a peer's JSON).
struct Run {
  double wall = 0, peak_mib = 0, in_process = 0;
};

Run run_child(const std::string& command, const std::string& timing_key) {
  const std::string time_file = out_dir() + "/hyper_copy_bench.time";
  const std::string full =
      "/usr/bin/time -f '%e %M' -o " + time_file + " " + command + " 2>/dev/null";
  Run run;
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return run;
  char line[8192];
  while (std::fgets(line, sizeof line, pipe)) {
    const std::string text = line;
    if (auto at = text.find("in-process "); at != std::string::npos) {
      run.in_process = std::atof(text.c_str() + at + 11);
    } else if (auto key = text.find("\"" + timing_key + "\":"); key != std::string::npos) {
      run.in_process = std::atof(text.c_str() + key + timing_key.size() + 3) / 1000.0;
    }
  }
  ::pclose(pipe);
  std::ifstream times(time_file);
  double kib = 0;
  times >> run.wall >> kib;
  run.peak_mib = kib / 1024.0;
  return run;
}

int single_copy(const char* pattern, const char* output, bool bounded) {
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t rows =
      tolmek_hyper_copy_v3(pattern, output, kSchema, bounded ? kBoundedConfig : kConfig);
  std::printf("rows %lld in-process %.3f s\n", static_cast<long long>(rows), seconds_since(start));
  return rows < 0 ? 1 : 0;
}

int single_dat(const char* source, const char* output) {
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t rows = tolmek_import_mainframe_dat(source, output, kSchema);
  std::printf("rows %lld in-process %.3f s\n", static_cast<long long>(rows), seconds_since(start));
  return rows < 0 ? 1 : 0;
}

// Copies a file without its first line.
void copy_without_header(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  std::string line;
  std::getline(in, line);
  out << in.rdbuf();
}

// parts32/part_{k}_{q}.csv: each of the 8 parts cut into four files with its header.
std::string prepare_32_parts() {
  const std::string dir = data_dir() + "/parts32";
  if (fs::exists(dir + "/part_7_3.csv")) return dir;
  fs::create_directories(dir);
  for (int k = 0; k < 8; ++k) {
    std::ifstream in(data_dir() + "/parts/part_" + std::to_string(k) + ".csv");
    std::string header, line;
    std::getline(in, header);
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    for (std::size_t q = 0; q < 4; ++q) {
      std::ofstream out(dir + "/part_" + std::to_string(k) + "_" + std::to_string(q) + ".csv");
      out << header << '\n';
      for (std::size_t i = q * lines.size() / 4; i < (q + 1) * lines.size() / 4; ++i)
        out << lines[i] << '\n';
    }
  }
  return dir;
}

void report(const char* name, const std::vector<Run>& runs, double mb) {
  std::vector<double> wall, peak, in_process;
  for (const Run& r : runs) {
    wall.push_back(r.wall);
    peak.push_back(r.peak_mib);
    in_process.push_back(r.in_process);
  }
  std::printf("%-28s in-process %6.3f s  wall %6.3f s  peak %7.1f MiB", name, median(in_process),
              median(wall), median(peak));
  if (mb > 0) std::printf("  %7.1f MB/s (in-process)", mb / median(in_process));
  std::printf("\n");
}

double size_mb(const std::string& path) {
  std::error_code ec;
  return static_cast<double>(fs::file_size(path, ec)) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "copy") {
    return single_copy(argv[2], argv[3], argc >= 5 && std::string(argv[4]) == "bounded");
  }
  if (argc >= 4 && std::string(argv[1]) == "dat") return single_dat(argv[2], argv[3]);
  int rounds = 3;
  bool peers = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-peers")
      peers = false;
    else
      rounds = std::max(1, std::atoi(argv[i]));
  }
  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::string out = out_dir() + "/tolmek_bulk.tlmk";
  const std::string parts = data_dir() + "/parts/part_*.csv";
  double parts_mb = 0;
  for (int k = 0; k < 8; ++k)
    parts_mb += size_mb(data_dir() + "/parts/part_" + std::to_string(k) + ".csv");

  std::map<std::string, std::vector<Run>> runs;
  const std::map<std::string, std::pair<std::string, std::string>> commands{
      {"1 tolmek hyper_copy_v3", {self + " copy '" + parts + "' " + out, ""}},
      {"2 duckdb bulk_zstd1", {peer_job("duckdb_job.py", "bulk_zstd1"), "csv_to_parquet_ms"}},
      {"3 polars bulk_zstd1", {peer_job("polars_job.py", "bulk_zstd1"), "scan_sink_ms"}},
  };
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms the page cache, not counted
    for (const auto& [name, command] : commands) {
      if (!peers && name[0] != '1') continue;
      Run run = run_child(command.first, command.second);
      if (round > 0) runs[name].push_back(run);
    }
  }
  std::printf("8 part files, %.1f MB, %d rounds (medians):\n", parts_mb, rounds);
  for (const auto& [name, list] : runs) report(name.c_str() + 2, list, parts_mb);

  const std::string parts32 = prepare_32_parts() + "/part_*.csv";
  std::vector<Run> bounded8, bounded32;
  for (int round = 0; round < rounds; ++round) {
    bounded8.push_back(run_child(self + " copy '" + parts + "' " + out + " bounded", ""));
    bounded32.push_back(run_child(self + " copy '" + parts32 + "' " + out + " bounded", ""));
  }
  std::printf("non-turbo (bounded channel):\n");
  report("hyper_copy_v3, 8 files", bounded8, parts_mb);
  report("hyper_copy_v3, 32 files", bounded32, parts_mb);

  const std::string dat = data_dir() + "/big_headerless.dat";
  if (!fs::exists(dat)) copy_without_header(data_dir() + "/big.csv", dat);
  std::vector<Run> dat_runs;
  for (int round = 0; round < rounds; ++round) {
    dat_runs.push_back(run_child(self + " dat " + dat + " " + out_dir() + "/tolmek_dat.tlmk", ""));
  }
  std::printf("DAT import (%.1f MB):\n", size_mb(dat));
  report("import_mainframe_dat", dat_runs, size_mb(dat));
  fs::remove(out);
  return 0;
}
