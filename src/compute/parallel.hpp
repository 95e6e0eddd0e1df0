// The one parallel loop of the compute kernels, and runs of values read in place.
//
// Kernels are small functions over spans; the loops here cut an index range into disjoint pieces
// on the process-wide oneTBB pool and hand each piece to the kernel, so every kernel writes only
// its own range of the output and results never depend on how the range was cut.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/parallel_sort.h>

namespace tolmek {

// Below this many elements a piece is not split further: smaller pieces cost more in scheduling
// than they gain, and each piece keeps a long inner loop for the vector units.
inline constexpr std::uint64_t kParallelGrain = 16384;

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer cannot see the synchronisation inside libtbb (not instrumented) and reports
// oneTBB's own inline splitting code as racing. Under ThreadSanitizer the pieces therefore run on
// plain threads, whose start and join it does see, so races in the loop bodies stay visible.
namespace detail {
template <class Piece>
void run_on_threads(std::uint64_t n, std::uint64_t grain, const Piece& piece) {
  const std::uint64_t pieces = std::min<std::uint64_t>(4, (n + grain - 1) / grain);
  std::vector<std::thread> threads;
  for (std::uint64_t k = 1; k < pieces; ++k) {
    threads.emplace_back([&, k] { piece(k, n * k / pieces, n * (k + 1) / pieces); });
  }
  piece(0, 0, n / pieces);
  for (std::thread& thread : threads) thread.join();
}
}  // namespace detail
#endif

// Runs body(begin, end) over disjoint pieces covering 0 .. n; returns when all are done.
template <class Body>
void parallel_ranges(std::uint64_t n, const Body& body) {
  if (n == 0) return;
  if (n <= kParallelGrain) {
    body(std::uint64_t{0}, n);
    return;
  }
#if defined(__SANITIZE_THREAD__)
  detail::run_on_threads(n, kParallelGrain,
                         [&](std::uint64_t, std::uint64_t b, std::uint64_t e) { body(b, e); });
#else
  oneapi::tbb::parallel_for(
      oneapi::tbb::blocked_range<std::uint64_t>(0, n, kParallelGrain),
      [&](const oneapi::tbb::blocked_range<std::uint64_t>& r) { body(r.begin(), r.end()); },
      oneapi::tbb::auto_partitioner());
#endif
}

// Runs fn(i) for every i in 0 .. count, each on its own piece of work (for a few large items).
template <class Fn>
void parallel_each(std::size_t count, const Fn& fn) {
#if defined(__SANITIZE_THREAD__)
  if (count == 0) return;
  detail::run_on_threads(count, 1, [&](std::uint64_t, std::uint64_t b, std::uint64_t e) {
    for (std::uint64_t i = b; i < e; ++i) fn(static_cast<std::size_t>(i));
  });
#else
  oneapi::tbb::parallel_for(std::size_t{0}, count, fn);
#endif
}

// Reduces 0 .. n: piece(begin, end) folds one piece from its own start value, and
// combine(left, right) joins the results of neighbouring pieces, left before right. An empty
// range gives `start`.
template <class T, class Piece, class Combine>
T parallel_fold(std::uint64_t n, T start, const Piece& piece, const Combine& combine) {
  if (n == 0) return start;
  if (n <= kParallelGrain) return combine(start, piece(std::uint64_t{0}, n));
#if defined(__SANITIZE_THREAD__)
  std::vector<T> results(4, start);
  detail::run_on_threads(n, kParallelGrain, [&](std::uint64_t k, std::uint64_t b, std::uint64_t e) {
    results[k] = piece(b, e);
  });
  T total = start;
  for (const T& result : results) total = combine(total, result);
  return total;
#else
  return oneapi::tbb::parallel_reduce(
      oneapi::tbb::blocked_range<std::uint64_t>(0, n, kParallelGrain), start,
      [&](const oneapi::tbb::blocked_range<std::uint64_t>& r, T before) {
        return combine(before, piece(r.begin(), r.end()));
      },
      combine, oneapi::tbb::auto_partitioner());
#endif
}

// Sorts the range by `less` on the pool. Not stable: callers that need a stable order give
// `less` a total order (ties broken by row number), which also makes the result independent of
// how the work was split.
template <class It, class Less>
void parallel_sort_by(It begin, It end, const Less& less) {
#if defined(__SANITIZE_THREAD__)
  std::sort(begin, end, less);
#else
  oneapi::tbb::parallel_sort(begin, end, less);
#endif
}

// A run of values held in one or more pieces (a frame's column, one piece per block), indexed
// as one sequence without copying.
template <class T>
class Run {
 public:
  Run() = default;
  Run(std::span<const T> whole) { add(whole); }  // NOLINT: a span is a run of one piece

  void add(std::span<const T> part) {
    if (part.empty()) return;
    size_ += part.size();
    parts_.push_back(part);
    ends_.push_back(size_);
  }
  std::uint64_t size() const { return size_; }
  std::size_t piece_count() const { return parts_.size(); }
  std::span<const T> piece(std::size_t i) const { return parts_[i]; }

  // Calls fn(values, at) for the consecutive parts covering begin .. end, where `at` is the
  // index of values[0] in the run.
  template <class Fn>
  void visit(std::uint64_t begin, std::uint64_t end, const Fn& fn) const {
    std::size_t p = static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), begin) -
                                             ends_.begin());
    while (begin < end && p < parts_.size()) {
      const std::uint64_t part_start = ends_[p] - parts_[p].size();
      const std::uint64_t stop = std::min(end, ends_[p]);
      fn(parts_[p].subspan(begin - part_start, stop - begin), begin);
      begin = stop;
      ++p;
    }
  }

 private:
  std::vector<std::span<const T>> parts_;
  std::vector<std::uint64_t> ends_;  // index just past each part
  std::uint64_t size_ = 0;
};

// Calls fn(a_values, b_values, at) for aligned parts of two runs covering begin .. end.
template <class A, class B, class Fn>
void visit_aligned(const Run<A>& a, const Run<B>& b, std::uint64_t begin, std::uint64_t end,
                   const Fn& fn) {
  a.visit(begin, end, [&](std::span<const A> left, std::uint64_t at) {
    b.visit(at, at + left.size(), [&](std::span<const B> right, std::uint64_t at_b) {
      fn(left.subspan(at_b - at, right.size()), right, at_b);
    });
  });
}

}  // namespace tolmek
