// Shortest round-trip texts of doubles, in the two notations the renderers and writers use.
#pragma once

#include <cstddef>
#include <string>

namespace tolmek {

// Longest texts the writers below produce.
inline constexpr std::size_t kMaxJsonDoubleChars = 32;
inline constexpr std::size_t kMaxFixedDoubleChars = 340;  // 5e-324 written out in full

// A finite double as a JSON number with the shortest digits that read back as the same value:
// plain decimals for 1e-5 <= |v| < 1e16, with ".0" on integral values (2.0, 0.0, -0.0);
// otherwise mantissa, "e" and exponent without a plus sign (1e16, 1.5e-6). Returns the end.
char* write_json_double(char* out, double value);

// The shortest digits that read back as the same double, in plain notation: never an exponent,
// zeros between the digits and the point (1e300 is "1" and 300 zeros, 1.5e-7 is "0.00000015"),
// integral values without a fraction (2, -0); NaN, inf and -inf. Returns the end.
char* write_fixed_double(char* out, double value);

void append_json_double(std::string& out, double value);

}  // namespace tolmek
