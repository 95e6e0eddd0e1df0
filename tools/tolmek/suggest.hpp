// "Did you mean": the nearest of a few known names to a misspelt one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolmek_cli {

// Edits between two texts, counting a swap of two neighbouring bytes as one edit (the optimal
// string alignment form of the Damerau-Levenshtein distance).
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate nearest to word, when it is near enough to be a likely slip: at most one edit
// for words up to five bytes, then one more for every three bytes, never more than three. Ties
// go to the earlier candidate; an exact match is no suggestion.
std::optional<std::string> nearest(std::string_view word,
                                   const std::vector<std::string>& candidates);

// "; did you mean '{nearest}'?" or "" when nothing is near.
std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace tolmek_cli
