// tolmek demo: sample data made on the spot, then the engine end to end, step by step, each
// with its result, time and throughput, and a summary table at the end.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "demo_data.hpp"
#include "host.hpp"
#include "progress.hpp"
#include "table.hpp"

namespace tolmek_cli {

namespace {

namespace fs = std::filesystem;

// The outcome a step's body returns: ok false shows the step as FAILED in the summary, and bytes
// of zero leave its throughput column blank.
struct StepResult {
  bool ok = true;
  std::string result;  // what the step produced, in a few words
  double bytes = 0;    // input bytes the step went through, for the throughput column
};

// A finished step as kept for the summary, with the time measured around its body.
struct Step {
  std::string name;
  StepResult outcome;
  double seconds = 0;
};

// Runs named steps in the order called, prints each one's line as it finishes and keeps them all
// for the closing table; folder_ is the root that path() joins file names onto.
class Demo {
 public:
  explicit Demo(fs::path folder) : folder_(std::move(folder)) {}

  // Runs one step, prints it at once and keeps it for the summary.
  bool run(const std::string& name, const std::function<StepResult()>& body) {
    // The stopwatch starts before the progress display is built and is read after it is destroyed,
    // so the reported time includes both along with the body.
    Stopwatch watch;
    Step step{name, {}, 0};
    {
      // The progress display has its own scope so its destructor runs before the result line is
      // printed.
      Progress progress(name, 0);
      step.outcome = body();
    }
    step.seconds = watch.seconds();
    // Fixed widths keep the lines aligned: name padded to 28 characters, result to 44, time to
    // three decimals, then throughput, which may be empty.
    std::printf("%-28s %-44s %8.3f s%s\n", name.c_str(), step.outcome.result.c_str(), step.seconds,
                throughput(step).c_str());
    // Flushing makes each step's line appear as soon as the step ends, even when standard output
    // is a pipe.
    std::fflush(stdout);
    steps_.push_back(step);
    // Returning ok lets the caller fold the steps into one flag with &=.
    return step.outcome.ok;
  }

  void summary() const {
    std::vector<std::vector<std::string>> rows;
    for (const Step& step : steps_) {
      rows.push_back({step.name, step.outcome.ok ? "ok" : "FAILED",
                      fmt::format("{:.3f} s", step.seconds), throughput(step)});
    }
    std::printf("\n%s", render_table({"step", "status", "time", "throughput"}, rows).c_str());
  }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

 private:
  // MB/s is bytes / 1e6 / seconds; for example 120,000,000 bytes in 0.5 s gives "  240 MB/s". A
  // non-positive byte count or time gives "", which also avoids dividing by zero.
  static std::string throughput(const Step& step) {
    if (step.outcome.bytes <= 0 || step.seconds <= 0) return "";
    return fmt::format("  {:.0f} MB/s", step.outcome.bytes / 1e6 / step.seconds);
  }

  fs::path folder_;
  std::vector<Step> steps_;
};

double file_bytes(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  // A file that cannot be sized reports 0 instead of throwing, so its step shows 0.0 MB and no
  // throughput.
  return error ? 0.0 : static_cast<double>(size);
}

StepResult failed(const std::string& why) { return {false, "FAILED: " + why, 0}; }

int run_demo(std::uint64_t rows, std::string dir) {
  // An empty dir means a fresh temporary folder, removed again at the end of the run.
  const bool temporary = dir.empty();
  if (temporary) {
    std::string pattern = (fs::temp_directory_path() / "tolmek-demo-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, so pattern then holds the path of the folder
    // it created.
    if (mkdtemp(pattern.data()) == nullptr) return fail("cannot make a temporary folder");
    dir = pattern;
  }
  std::error_code error;
  // The error from create_directories is not checked here; is_directory decides, which covers a
  // folder that already existed as well as one just made.
  fs::create_directories(dir, error);
  if (!fs::is_directory(dir, error)) return fail(fmt::format("cannot use folder {}", dir));

  std::printf("%s\n", tolmek_version());
  tolmek_init_engine();
  std::printf("\nsample data: %llu rows in %s\n\n", static_cast<unsigned long long>(rows),
              dir.c_str());

  Demo demo(dir);
  const std::string big = demo.path("big.csv"), dim = demo.path("dim.csv");
  const std::string native = demo.path("big.tlmk"), parquet = demo.path("big.parquet");
  // Both frames are declared outside the lambdas because later steps use what earlier ones loaded.
  Frame frame, dimension;
  // Each later step is folded in with &=, not &&, so every step still runs after a failure while
  // the exit code still becomes kFailed.
  bool all_ok = demo.run("make sample data", [&] {
    const std::string why = write_demo_data(dir, rows);
    if (!why.empty()) return failed(why);
    return StepResult{true, fmt::format("big.csv {:.1f} MB, dim.csv", file_bytes(big) / 1e6),
                      file_bytes(big)};
  });
  all_ok &= demo.run("inspect big.csv", [&] {
    auto answer = copy_text(tolmek_inspect_file_lazy(big.c_str(), nullptr));
    // Parsing with exceptions off gives a discarded value on bad text; that, or any status other
    // than "ok", fails the step with the raw answer as its message.
    auto parsed = nlohmann::json::parse(answer.value_or(""), nullptr, false);
    if (parsed.is_discarded() || parsed.value("status", "") != "ok")
      return failed(answer.value_or("no answer"));
    return StepResult{true,
                      fmt::format("{} columns, ~{} rows", parsed["schema"]["columns"].size(),
                                  parsed["rows_estimated"].dump()),
                      0};
  });
  all_ok &= demo.run("load big.csv (schema given)", [&] {
    frame = load_csv(big, kDemoSchema, csv_options(',', true));
    if (!frame) return failed("load");
    return StepResult{true, fmt::format("{} rows", tolmek_get_row_count(frame.get())),
                      file_bytes(big)};
  });
  // Every later step works on frame, so without it the summary of the steps so far is printed and
  // the run ends.
  if (!frame) {
    demo.summary();
    return kFailed;
  }
  // The dimension table is loaded outside any step, so its time is not reported; a failed load is
  // reported by the join step instead.
  dimension = load_csv(dim, kDimSchema, csv_options(',', true));
  all_ok &= demo.run("filter price > 500, sum qty", [&] {
    Frame mask(tolmek_filter_compare_scalar(frame.get(), "price", 0, 1, 2, 500.0));
    if (!mask) return failed("compare");
    // mask and kept are owned Frames freed when the lambda returns; only the row count and the sum
    // leave it.
    Frame kept(tolmek_apply_filter(frame.get(), mask.get(), "filter_mask"));
    if (!kept) return failed("apply");
    return StepResult{true,
                      fmt::format("{} rows, sum(qty) = {:.0f}", tolmek_get_row_count(kept.get()),
                                  tolmek_agg_sum(kept.get(), "qty")),
                      0};
  });
  all_ok &= demo.run("price * qty (cast qty)", [&] {
    Frame copy(tolmek_slice_manager(frame.get(), 0, UINT64_MAX));
    // The cast is applied to copy rather than to frame, whose Int64 qty column the join step keys
    // on; a return other than 1 counts as failure.
    if (!copy || tolmek_cast_column(copy.get(), "qty", "Float64") != 1) return failed("cast");
    Frame product(tolmek_series_mul(copy.get(), "price", copy.get(), "qty"));
    if (!product) return failed("multiply");
    return StepResult{true, fmt::format("{} values", tolmek_get_row_count(product.get())), 0};
  });
  all_ok &= demo.run("six aggregates of price", [&] {
    // The handle is borrowed; frame keeps ownership.
    HyperBlockManager* f = frame.get();
    return StepResult{true,
                      fmt::format("mean {:.3f}, std {:.3f}, min {}, max {}",
                                  tolmek_agg_mean(f, "price"), tolmek_agg_std(f, "price"),
                                  tolmek_agg_min(f, "price"), tolmek_agg_max(f, "price")),
                      0};
  });
  all_ok &= demo.run("join qty = dim.key", [&] {
    if (!dimension) return failed("dim.csv did not load");
    // Every qty in the sample data, 0 to 1000, is among dim.csv's keys 0 to 99,999.
    Frame joined(tolmek_hash_join(frame.get(), dimension.get(), "qty", "key"));
    if (!joined) return failed("join");
    return StepResult{true, fmt::format("{} rows", tolmek_get_row_count(joined.get())), 0};
  });
  all_ok &= demo.run("write big.tlmk", [&] {
    if (tolmek_to_tlmk(frame.get(), native.c_str()) != 1) return failed("write");
    // The byte count is big.csv's size, so this throughput compares against the CSV input, not the
    // file written.
    return StepResult{true, fmt::format("{:.1f} MB", file_bytes(native) / 1e6), file_bytes(big)};
  });
  all_ok &= demo.run("head of big.tlmk", [&] {
    auto head = copy_text(tolmek_read_head(native.c_str(), 3));
    if (!head) return failed("read");
    // The head is parsed with exceptions off; the first record's id is shown as JSON, or "-" when
    // the answer is empty.
    auto parsed = nlohmann::json::parse(*head, nullptr, false);
    return StepResult{true,
                      fmt::format("{} rows, first id {}", parsed.size(),
                                  parsed.empty() ? "-" : parsed[0]["id"].dump()),
                      0};
  });
  all_ok &= demo.run("COUNT(*) of big.tlmk", [&] {
    // The query text names the table big, and its answer is shown as returned.
    auto count = copy_text(tolmek_query_sql(native.c_str(), "SELECT COUNT(*) FROM big"));
    if (!count) return failed("query");
    return StepResult{true, *count, 0};
  });
  all_ok &= demo.run("export big.parquet", [&] {
    // The export reads big.tlmk from disk, not the frame in memory, so its throughput uses
    // big.tlmk's size.
    if (tolmek_export_to_parquet(native.c_str(), parquet.c_str()) != 1) return failed("export");
    return StepResult{true, fmt::format("{:.1f} MB", file_bytes(parquet) / 1e6),
                      file_bytes(native)};
  });
  all_ok &= demo.run("bulk convert parts/*.csv", [&] {
    // The pattern matches the part files write_demo_data put in parts/; a negative result from the
    // copy is reported as an error code, any other as rows written.
    const std::string pattern = demo.path("parts") + "/part_*.csv";
    const std::string bulk = demo.path("parts.tlmk");
    const int64_t written = tolmek_hyper_copy_v3(pattern.c_str(), bulk.c_str(), kDemoSchema,
                                                 csv_options(',', true).c_str());
    if (written < 0) return failed(fmt::format("code {}", written));
    return StepResult{true, fmt::format("{} rows, {:.1f} MB", written, file_bytes(bulk) / 1e6),
                      file_bytes(big)};
  });
  demo.summary();
  // The frames are freed through tolmek_free_manager before a temporary folder is deleted;
  // remove_all reports any error into error, which is not checked.
  frame.reset();
  dimension.reset();
  if (temporary) fs::remove_all(dir, error);
  return all_ok ? kOk : kFailed;
}

}  // namespace

void add_demo_command(CLI::App& app, int& exit_code) {
  auto* cmd = app.add_subcommand("demo", "Make sample data and run the engine end to end");
  // The option values live in shared_ptrs captured by value, so they outlive this function until
  // the callback runs; exit_code is captured by reference and must outlive parsing. Default:
  // 2,000,000 rows.
  auto rows = std::make_shared<std::uint64_t>(2'000'000);
  auto dir = std::make_shared<std::string>();
  cmd->add_option("--rows", *rows, "Rows of sample data")->capture_default_str();
  cmd->add_option("--dir", *dir, "Folder for the data (default: a temporary one, removed after)");
  cmd->callback([=, &exit_code] { exit_code = run_demo(*rows, *dir); });
}

}  // namespace tolmek_cli
