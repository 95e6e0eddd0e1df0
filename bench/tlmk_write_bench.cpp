// Native file writing: tolmek_to_tlmk of the 5M-row frame, beside libzstd level 1 on one thread
// over the same column bytes in the same row-group chunks, and beside Polars writing Parquet with
// zstd level 1 (its in-process write time), in interleaved rounds.
//
//   tlmk_write_bench [rounds=3] [--no-peers]
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_frame.hpp"
#include "tolmek.h"

namespace {

// Takes the vector by value, so sorting leaves the caller's samples in their round order. With an
// even count it returns the upper of the two middle values (four samples give index 2), and it
// returns 0 for no samples.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Level-1 zstd with checksum, one thread, one frame per column per row group of ~1M rows.
double zstd_baseline_ms(const HyperBlockManager& frame, std::uint64_t& compressed) {
  // One context serves every frame. It is created before the clock starts, so its setup is not
  // timed.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  std::vector<std::uint8_t> out;
  compressed = 0;
  const double start = bench::now_ms();
  std::size_t b = 0;
  // Blocks are gathered into a group until it holds at least 1M rows. The check comes before each
  // block is added, so blocks of 300k rows group as four (1.2M), and the last group may hold fewer
  // rows.
  while (b < frame.blocks.size()) {
    std::size_t e = b;
    std::uint64_t rows = 0;
    while (e < frame.blocks.size() && rows < 1'000'000) rows += frame.blocks[e++].row_count;
    // The column count comes from the group's first block, and every block of the group is read at
    // the same column positions.
    const std::size_t cols = frame.blocks[b].columns.size();
    for (std::size_t c = 0; c < cols; ++c) {
      // Stream 0 is a column's data bytes and stream 1 its offsets, counted as 4 bytes each.
      // Stream 1 is compressed only for columns whose first block has offsets.
      for (int stream = 0; stream < 2; ++stream) {
        if (stream == 1 && !frame.blocks[b].columns[c].offsets) continue;
        std::size_t total = 0;
        for (std::size_t k = b; k < e; ++k) {
          const auto& col = frame.blocks[k].columns[c];
          total += stream == 0 ? col.data.size() : col.offsets->size() * 4;
        }
        // Sized to zstd's worst-case bound for the stream's whole length, so one buffer takes the
        // entire frame without being drained.
        out.resize(ZSTD_compressBound(total));
        // Resetting parameters also clears the level and checksum flag, so both are set again
        // after every reset. The pledged size is total, the sum of the chunk sizes fed below.
        ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
        ZSTD_CCtx_setPledgedSrcSize(cctx, total);
        ZSTD_outBuffer o{out.data(), out.size(), 0};
        // Each block's chunk of the stream goes into one frame in block order. Only the last chunk
        // asks for ZSTD_e_end, which closes the frame and adds its checksum.
        for (std::size_t k = b; k < e; ++k) {
          const auto& col = frame.blocks[k].columns[c];
          ZSTD_inBuffer i{stream == 0 ? static_cast<const void*>(col.data.data())
                                      : static_cast<const void*>(col.offsets->data()),
                          stream == 0 ? col.data.size() : col.offsets->size() * 4, 0};
          ZSTD_compressStream2(cctx, &o, &i, k + 1 == e ? ZSTD_e_end : ZSTD_e_continue);
        }
        // o.pos is this frame's compressed size. It adds into the caller's counter, which was
        // zeroed at the start and sums every stream of every group.
        compressed += o.pos;
      }
    }
    b = e;
  }
  const double ms = bench::now_ms() - start;
  ZSTD_freeCCtx(cctx);
  return ms;
}

// Both fields stay 0 when the script cannot start or prints neither field.
struct PeerRun {
  double write_ms = 0;
  std::uint64_t bytes = 0;
};

PeerRun polars_write_zstd1() {
  PeerRun run;
  // stderr is joined to stdout, so every line of the script is scanned. A failed popen returns the
  // zeroed run.
  FILE* pipe = ::popen("/work/shared/bench/peers.sh run polars write_zstd1 1 2>&1", "r");
  if (!pipe) return run;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    const std::string text(line);
    // 11 and 8 are the lengths of the quoted keys with their colons, so parsing starts at the
    // value. A later matching line overwrites an earlier one.
    if (auto at = text.find("\"write_ms\":"); at != std::string::npos)
      run.write_ms = std::atof(text.c_str() + at + 11);
    if (auto at = text.find("\"bytes\":"); at != std::string::npos)
      run.bytes = std::strtoull(text.c_str() + at + 8, nullptr, 10);
  }
  ::pclose(pipe);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  // A round count that does not parse or is below 1 becomes 1. The --no-peers flag counts only as
  // the second argument.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const bool peers = !(argc > 2 && std::string(argv[2]) == "--no-peers");
  tolmek_init_engine();
  const double t0 = bench::now_ms();
  HyperBlockManager* frame = bench::load_big_csv();
  const double frame_mib = static_cast<double>(bench::frame_bytes(*frame)) / (1 << 20);
  std::printf("frame: %llu rows, %zu blocks, %.0f MiB of column data, loaded in %.0f ms\n",
              static_cast<unsigned long long>(frame->row_count), frame->blocks.size(), frame_mib,
              bench::now_ms() - t0);
  const std::string out_dir = "/var/tmp/tolmek-bench/out";
  std::filesystem::create_directories(out_dir);
  const std::string path = out_dir + "/tolmek_big.tlmk";

  std::vector<double> ours, base, polars, extra_mib;
  std::uint64_t zstd_bytes = 0, polars_bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    // Ours, with a sampler of resident memory above the level before the call.
    const double before = bench::rss_mib();
    std::atomic<bool> running{true};
    double peak = before;
    // The sampler polls RSS every 2 ms while the write runs, so peak is a sampled maximum that can
    // miss short spikes. The main thread reads peak only after join.
    std::thread sampler([&] {
      while (running.load()) {
        peak = std::max(peak, bench::rss_mib());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    const double start = bench::now_ms();
    const std::int64_t rc = tolmek_to_tlmk(frame, path.c_str());
    const double ms = bench::now_ms() - start;
    // The sampler is stopped right after the timed call, before rc is checked, so it never
    // outlives the write.
    running = false;
    sampler.join();
    // Any result but 1 ends the benchmark, including 0 for a frame without rows.
    if (rc != 1) {
      std::fprintf(stderr, "tolmek_to_tlmk failed: %lld\n", static_cast<long long>(rc));
      return 1;
    }
    ours.push_back(ms);
    extra_mib.push_back(peak - before);
    // Each round runs the writers in turn on the same frame, so drift in machine load spreads over
    // all of them.
    base.push_back(zstd_baseline_ms(*frame, zstd_bytes));
    PeerRun peer;
    // Without peers each round records 0 ms, and the Polars median is printed only when peers ran.
    if (peers) peer = polars_write_zstd1();
    polars.push_back(peer.write_ms);
    // Only the last round's size is kept.
    polars_bytes = peer.bytes;
    std::printf(
        "round %d: tolmek_to_tlmk %.0f ms (+%.0f MiB RSS) | zstd -1 1 thread %.0f ms | "
        "polars write_zstd1 %.0f ms\n",
        r + 1, ms, peak - before, base.back(), peer.write_ms);
  }
  // The size of the file written by the last round.
  const auto size = std::filesystem::file_size(path);
  std::printf("\nmedians over %d interleaved rounds:\n", rounds);
  std::printf("  tolmek_to_tlmk            %.0f ms\n", median(ours));
  std::printf("  libzstd -1, one thread     %.0f ms   (ours / zstd = %.2f)\n", median(base),
              median(ours) / median(base));
  if (peers)
    std::printf("  polars write_zstd1        %.0f ms   (ours / polars = %.2f)\n", median(polars),
                median(ours) / median(polars));
  std::printf("  file size: tolmek %.1f MiB, zstd streams %.1f MiB, polars %.1f MiB\n",
              static_cast<double>(size) / (1 << 20), static_cast<double>(zstd_bytes) / (1 << 20),
              static_cast<double>(polars_bytes) / (1 << 20));
  std::printf(
      "  peak RSS above the loaded frame during the write: %.0f MiB (frame %.0f MiB, "
      "one row group of copies ~%.0f MiB)\n",
      median(extra_mib), frame_mib, frame_mib / static_cast<double>(frame->row_count) * 1e6);
  tolmek_free_manager(frame);
  return 0;
}
