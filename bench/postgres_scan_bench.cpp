// Rows per second of the PostgreSQL scan on a 1,000,000-row result from a throwaway local
// server, beside libpq alone fetching the same result (binary format, no conversion), in
// interleaved runs. Usage: postgres_scan_bench [runs]
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "sources/postgres/scan.hpp"
#include "support/pg_server.hpp"

namespace {

// Both timed legs send this same text, so they fetch the same 1,000,000 rows of five columns
// (int8, float8, boolean, text, timestamp).
constexpr const char* kQuery =
    "SELECT i::int8 AS id, i * 0.5::float8 AS half, i % 2 = 0 AS even, 'r' || i AS label, "
    "TIMESTAMP '2000-01-01' + i * INTERVAL '1 second' AS at FROM generate_series(1, 1000000) AS i";
// A double, so it compares with PQntuples and divides into rates without casts: a median of 0.5 s
// prints 1,000,000 / 0.5 / 1e6 = 2.00 M rows/s.
constexpr double kRows = 1'000'000;

// Any failed run ends the whole process with status 1, so no median is ever taken over a failed
// timing.
double seconds_of(const std::function<bool()>& run) {
  const auto start = std::chrono::steady_clock::now();
  if (!run()) {
    std::fprintf(stderr, "run failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes the element at index size / 2 after sorting: for 7 runs, the 4th smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  tolmek::testing::PgTestServer server;
  // start reports failure through a non-empty message; an empty string means the server is up.
  if (std::string error = server.start(false); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::string connection = server.conninfo();
  auto scan = [&] { return tolmek::scan_postgres(connection, kQuery).has_value(); };
  auto libpq_only = [&] {
    PGconn* conn = PQconnectdb(connection.c_str());
    // The final 1 asks for results in binary format, so this leg does no text parsing.
    PGresult* result = PQexecParams(conn, kQuery, 0, nullptr, nullptr, nullptr, nullptr, 1);
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == kRows;
    PQclear(result);
    PQfinish(conn);
    return ok;
  };
  // One untimed scan first, so the first timed run does not pay for cold server caches.
  scan();  // warm the server's caches
  std::vector<double> scan_times, libpq_times;
  // Each round times both legs back to back, so changes in machine load fall on both series alike.
  for (int i = 0; i < runs; ++i) {
    scan_times.push_back(seconds_of(scan));
    libpq_times.push_back(seconds_of(libpq_only));
  }
  const double scan_median = median(scan_times), libpq_median = median(libpq_times);
  std::printf("rows %.0f, runs %d (interleaved), medians:\n", kRows, runs);
  std::printf("  scan_postgres       %.3f s  %.2f M rows/s\n", scan_median,
              kRows / scan_median / 1e6);
  std::printf("  libpq fetch only    %.3f s  %.2f M rows/s\n", libpq_median,
              kRows / libpq_median / 1e6);
  // Above 1 means the scan is slower than the bare libpq fetch.
  std::printf("  scan / libpq        %.2f\n", scan_median / libpq_median);
  return 0;
}
