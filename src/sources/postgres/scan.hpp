// The scan of one PostgreSQL query result into a frame, through libpq.
#pragma once

#include <string>

#include "common/result.hpp"
#include "core/frame.hpp"

namespace tolmek {

// Opens one connection with the connection text (libpq's key=value or URL form; its sslmode
// decides about TLS), prepares the query, executes it without parameters and returns every row
// as one block of a new frame. Column types follow the result columns' PostgreSQL types; NULLs
// keep their column's substitute value and a validity mask marks them. Errors:
// "Postgres Connection Failed: {}", "SQL Preparation Failed: {}", "Query Execution Failed: {}",
// each carrying libpq's message (never the connection text or a password).
Result<Frame> scan_postgres(const std::string& connection, const std::string& query);

// Puts a libpq message on one line: line breaks and the indentation after them become one
// space, and surrounding white space is trimmed.
std::string one_line_message(std::string_view message);

}  // namespace tolmek
