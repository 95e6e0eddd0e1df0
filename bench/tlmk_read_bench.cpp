// Native file reading: tolmek_column_sum over the Float64 column of the 5M-row file (GB/s of
// decompressed data), and tolmek_read_head(path, 10) on a file of 1 and of 20 row groups of 1M
// rows, in interleaved rounds.
//
//   tlmk_read_bench [rounds=7]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <zstd.h>
#include "bench_frame.hpp"

#include "formats/native/reader.hpp"
#include "formats/native/writer.hpp"
#include "tolmek.h"

namespace {

// Sorts a copy and takes index size / 2: for 7 rounds, the 4th smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A file of `groups` row groups, each the same first 1M rows of the data set.
void write_groups(const HyperBlockManager& million, const std::string& path, int groups) {
  // The returns of write_block and flush_async are discarded; only a failing finish stops the
  // program, with status 1.
  auto writer = tolmek::NativeFileWriter::create(path, *million.schema);
  for (int g = 0; g < groups; ++g) {
    for (const auto& block : million.blocks) (void)writer->write_block(block);
    (void)writer->flush_async();
  }
  if (!writer->finish()) std::exit(1);
}

// The bare decompression of the same column's chunks with ZSTD_decompress into one reused buffer:
// the floor for a sum.
double bare_zstd_ms(const std::string& path, std::uint32_t column) {
  // The chunk views are gathered first, outside the timed span, so only decompression is measured.
  auto reader = tolmek::TlmkReader::open(path);
  auto map = tolmek::MappedFile::open(path);
  tolmek::tlmk::RowGroupWalker walker(map->bytes(), reader->footer());
  std::vector<tolmek::tlmk::ByteView> chunks;
  while (true) {
    auto group = walker.next_row_group();
    // Stops when the walker yields no row group or an empty one.
    if (!group || !*group) break;
    // next_chunk is called for every column, wanted or not, so the walker reaches the end of the
    // group before the next next_row_group.
    for (std::uint32_t j = 0; j < (*group)->num_cols; ++j) {
      auto chunk = walker.next_chunk();
      if (j == column) chunks.push_back(chunk->data);
    }
  }
  // One 16 MiB buffer (16 << 20 = 16,777,216 bytes), reused for every chunk and overwritten each
  // time.
  std::vector<std::uint8_t> out(16 << 20);
  const double start = bench::now_ms();
  for (auto chunk : chunks) ZSTD_decompress(out.data(), out.size(), chunk.data(), chunk.size());
  return bench::now_ms() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  // Called once, before any other tolmek call below.
  tolmek_init_engine();
  const std::string dir = "/var/tmp/tolmek-bench/out";
  std::filesystem::create_directories(dir);
  const std::string big = dir + "/tolmek_big.tlmk", one = dir + "/tolmek_1rg.tlmk",
                    twenty = dir + "/tolmek_20rg.tlmk";
  {
    // Both frames are freed inside this block, before any timing, so their memory is not held
    // while the reads run.
    HyperBlockManager* frame = bench::load_big_csv();
    if (tolmek_to_tlmk(frame, big.c_str()) != 1) return 1;
    tolmek_free_manager(frame);
    HyperBlockManager* million = bench::load_big_csv(1'000'000);
    write_groups(*million, one, 1);
    write_groups(*million, twenty, 20);
    tolmek_free_manager(million);
  }
  std::vector<double> sum_ms, bare_ms, head1_ms, head20_ms;
  double sum = 0;
  for (int r = 0; r < rounds; ++r) {
    double t = bench::now_ms();
    sum = tolmek_column_sum(big.c_str(), "price");
    sum_ms.push_back(bench::now_ms() - t);
    // Column 1 is the one the output reports as the same column as the summed price.
    bare_ms.push_back(bare_zstd_ms(big, 1));
    t = bench::now_ms();
    const char* a = tolmek_read_head(one.c_str(), 10);
    head1_ms.push_back(bench::now_ms() - t);
    t = bench::now_ms();
    const char* b = tolmek_read_head(twenty.c_str(), 10);
    head20_ms.push_back(bench::now_ms() - t);
    // A null from either head read ends the run with status 1, after that round's timings are
    // taken.
    if (!a || !b) return 1;
  }
  // 5,000,000 Float64 values at 8 bytes each give 0.04 GB decompressed: a 20 ms median prints 0.04
  // / 0.020 = 2.00 GB/s.
  const double gb = 5'000'000.0 * 8 / 1e9;
  std::printf("medians over %d interleaved rounds:\n", rounds);
  std::printf("  tolmek_column_sum(price)       %.1f ms  = %.2f GB/s decompressed (sum %.6g)\n",
              median(sum_ms), gb / (median(sum_ms) / 1e3), sum);
  std::printf("  bare ZSTD_decompress, same     %.1f ms  = %.2f GB/s (sum / bare = %.2f)\n",
              median(bare_ms), gb / (median(bare_ms) / 1e3), median(sum_ms) / median(bare_ms));
  // File sizes are printed in MiB of 1 << 20 = 1,048,576 bytes.
  std::printf("  tolmek_read_head(10), 1 RG     %.2f ms (file %.1f MiB)\n", median(head1_ms),
              static_cast<double>(std::filesystem::file_size(one)) / (1 << 20));
  std::printf("  tolmek_read_head(10), 20 RG    %.2f ms (file %.1f MiB)\n", median(head20_ms),
              static_cast<double>(std::filesystem::file_size(twenty)) / (1 << 20));
  return 0;
}
