/*
 * Writes the demo's sample CSV files from a splitmix64 generator with a fixed seed, so the same
 * row count gives the same data each run. write_demo_data formats each row at the end of a shared
 * buffer, writes that row straight into its part file, and flushes the buffer to big.csv once it
 * passes 1 MiB. dim.csv is written afterwards from the same generator. The order of the random
 * draws fixes every value, so adding, removing or reordering a draw changes all the data after it.
 * Failures come back as message text; success is "".
 */
#include "demo_data.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tolmek_cli {

namespace {

// splitmix64: the same numbers on every machine and library version.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    // Each call adds a fixed odd constant to state and mixes the sum; state alone decides the
    // whole sequence.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Returns 0..n-1, so n must be above zero.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

// 50 names, matching the random.below(50) that indexes them.
constexpr std::string_view kCategories[] = {
    "alpha", "beta",    "gamma",  "delta", "epsilon", "zeta",    "eta",    "theta",  "iota",
    "kappa", "lambda",  "mu",     "nu",    "xi",      "omicron", "pi",     "rho",    "sigma",
    "tau",   "upsilon", "phi",    "chi",   "psi",     "omega",   "red",    "green",  "blue",
    "cyan",  "magenta", "yellow", "black", "white",   "gray",    "orange", "purple", "brown",
    "pink",  "lime",    "navy",   "teal",  "olive",   "maroon",  "silver", "gold",   "north",
    "south", "east",    "west",   "up",    "down"};

// Lets unique_ptr close each file on every return path, including the early error returns.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void append_word(std::string& out, Random& random, int shortest, int longest) {
  // The length is uniform between shortest and longest inclusive; 5 and 15 gives 11 possible
  // lengths.
  const int length =
      shortest + static_cast<int>(random.below(static_cast<std::uint64_t>(longest - shortest + 1)));
  for (int i = 0; i < length; ++i) out += static_cast<char>('a' + random.below(26));
}

// Seconds from 2020-01-01 to 2026-01-01 and the civil date of a second in that range.
constexpr std::int64_t kStart = 1577836800, kSpan = 1767225600 - 1577836800;

void append_timestamp(std::string& out, std::int64_t seconds) {
  // Seconds are non-negative here, so / and % give the day number and the second of the day
  // directly.
  std::int64_t days = seconds / 86400, rest = seconds % 86400;
  // Civil date from days since 1970-01-01 (all positive here).
  days += 719468;
  const std::int64_t era = days / 146097, doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the following year. Worked case: 0 seconds gives days 719468,
  // era 4, doe 135080, yoe 369, doy 306, mp 10, day 1, month 1, year 1970.
  const std::int64_t year = yoe + era * 400 + (month <= 2);
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, month, day,
                 rest / 3600, rest / 60 % 60, rest % 60);
}

bool flush(std::FILE* file, std::string& buffer) {
  // The buffer is emptied even after a short write; the result says whether every byte went out.
  const bool ok = std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
  buffer.clear();
  return ok;
}

}  // namespace

std::string write_demo_data(const std::string& folder, std::uint64_t rows) {
  Random random{20240115};
  const std::string big_path = folder + "/big.csv", dim_path = folder + "/dim.csv";
  File big(std::fopen(big_path.c_str(), "wb"));
  if (!big) return fmt::format("cannot create {}", big_path);
  // The header starts the buffer, so it reaches big.csv only; each part file gets its own header
  // below.
  std::string buffer = "id,price,qty,flag,name,ts,cat\n";
  // The same rows again, split into part files for the bulk conversion.
  std::filesystem::create_directories(folder + "/parts");
  std::vector<File> parts;
  for (int p = 0; p < kDemoParts; ++p) {
    const std::string part_path = fmt::format("{}/parts/part_{}.csv", folder, p);
    parts.emplace_back(std::fopen(part_path.c_str(), "wb"));
    if (!parts.back() || std::fputs("id,price,qty,flag,name,ts,cat\n", parts.back().get()) < 0) {
      return fmt::format("cannot create {}", part_path);
    }
  }
  // The +1 keeps id / rows_per_part below kDemoParts; for 10 rows it gives 3, and ids 0..9 go to
  // parts 0,0,0,1,1,1,2,2,2,3.
  const std::uint64_t rows_per_part = rows / kDemoParts + 1;
  for (std::uint64_t id = 0; id < rows; ++id) {
    // Only the bytes from row_start on are this row, and only they are copied to the part file.
    const std::size_t row_start = buffer.size();
    // The fraction gets 2 to 4 digits; {:0{}} pads it to that many, so 3 digits with a drawn 7
    // print as ".007".
    const int decimals = 2 + static_cast<int>(random.below(3));
    std::uint64_t scale = 1;
    for (int d = 0; d < decimals; ++d) scale *= 10;
    // The arguments are evaluated in order, so the draws go integer part, fraction, qty (0..1000),
    // then flag.
    fmt::format_to(std::back_inserter(buffer), "{},{}.{:0{}},{},{},", id, random.below(1000),
                   random.below(scale), decimals, random.below(1001),
                   random.below(2) ? "true" : "false");
    append_word(buffer, random, 5, 15);
    buffer += ',';
    append_timestamp(buffer, kStart + static_cast<std::int64_t>(random.below(kSpan)));
    buffer += ',';
    buffer += kCategories[random.below(50)];
    buffer += '\n';
    std::FILE* part = parts[id / rows_per_part].get();
    const std::size_t row_length = buffer.size() - row_start;
    if (std::fwrite(buffer.data() + row_start, 1, row_length, part) != row_length) {
      return "cannot write the part files";
    }
    // The big file is written in chunks of just over 1 MiB, after the row has already gone to its
    // part.
    if (buffer.size() > (1u << 20) && !flush(big.get(), buffer))
      return fmt::format("cannot write {}", big_path);
  }
  // The final flush writes the rest, and fflush makes stdio's own buffered write errors show up
  // here.
  if (!flush(big.get(), buffer) || std::fflush(big.get()) != 0)
    return fmt::format("cannot write {}", big_path);
  for (File& part : parts) {
    if (std::fflush(part.get()) != 0) return "cannot write the part files";
  }

  File dim(std::fopen(dim_path.c_str(), "wb"));
  if (!dim) return fmt::format("cannot create {}", dim_path);
  buffer = "key,label\n";
  // Keys 0..99,999 each appear once; the generator carries on from the main rows, so the labels
  // depend on the row count.
  for (int key = 0; key < 100000; ++key) {
    fmt::format_to(std::back_inserter(buffer), "{},lbl_", key);
    append_word(buffer, random, 4, 12);
    buffer += '\n';
  }
  if (!flush(dim.get(), buffer) || std::fflush(dim.get()) != 0)
    return fmt::format("cannot write {}", dim_path);
  return "";
}

}  // namespace tolmek_cli
