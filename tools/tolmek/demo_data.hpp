// The demo's sample data: the benchmark's columns, generated deterministically.
#pragma once

#include <cstdint>
#include <string>

namespace tolmek_cli {

// Writes big.csv (id,price,qty,flag,name,ts,cat) with `rows` rows, the same rows split into
// parts/part_0.csv .. part_3.csv, and dim.csv (key,label) with 100,000 rows into folder; returns
// an error message, or "" on success.
std::string write_demo_data(const std::string& folder, std::uint64_t rows);

inline constexpr int kDemoParts = 4;

inline constexpr const char* kDemoSchema =
    R"({"column_names": ["id", "price", "qty", "flag", "name", "ts", "cat"],)"
    R"( "column_types": ["Int64", "Float64", "Int64", "Boolean", "Utf8", "Timestamp", "Utf8"]})";
inline constexpr const char* kDimSchema =
    R"({"column_names": ["key", "label"], "column_types": ["Int64", "Utf8"]})";

}  // namespace tolmek_cli
