/*
 * Suggests a known name close to a mistyped word. `edit_distance` computes the distance between
 * two texts. `nearest` scores every candidate against a length-based limit, and `did_you_mean`
 * wraps its answer in a message suffix.
 */
#include "suggest.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tolmek_cli {

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows of the dynamic-programming table: the swap looks two rows back.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // A neighbouring swap costs one edit: "ab" against "ba" gives 1 instead of 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    std::swap(before, previous);
    std::swap(previous, current);
  }
  // After the final swap, `previous` holds the last row.
  return previous[b.size()];
}

std::optional<std::string> nearest(std::string_view word,
                                   const std::vector<std::string>& candidates) {
  // The limit is 1 for lengths up to 5, 2 for 6 to 8 (8 gives 1 + 5 / 3 = 2), 3 for 9 to 11, and
  // is capped at 3 from 12 on.
  const std::size_t limit =
      word.size() <= 5 ? 1 : std::min<std::size_t>(3, 1 + (word.size() - 3) / 3);
  std::optional<std::string> best;
  // Starting one past the limit admits only distances within it. The strict comparison keeps the
  // earlier candidate on a tie.
  std::size_t best_distance = limit + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = edit_distance(word, candidate);
    // An exact match anywhere cancels any suggestion already found.
    if (distance == 0) return std::nullopt;
    if (distance < best_distance) {
      best_distance = distance;
      best = candidate;
    }
  }
  return best;
}

std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates) {
  auto near = nearest(word, candidates);
  return near ? fmt::format("; did you mean '{}'?", *near) : std::string();
}

}  // namespace tolmek_cli
