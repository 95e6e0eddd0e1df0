// Sniffing a CSV file: its delimiter, header, line ending and column types, guessed from samples
// of the file read by the rules of quoted mode (formats/csv/quoted.hpp), and the schema and reader
// options that load it.
//
// Samples. A file of up to three samples' length (3 x 64 KiB) is read whole. A longer one is read
// at its start, its middle and its end, 64 KiB each: the middle and end samples begin at a guessed
// record start (guess_record_start) and skip one more record, in case the guess was wrong; a
// sample that stops before the end of the file drops its last record, which may be cut. Nothing
// else of the file is touched: the work does not grow with the file.
//
// Delimiter. Each of comma, tab, semicolon and pipe that occurs in the first 64 KiB reads the
// samples; the most frequent field count (the larger on a tie) is the candidate's column count,
// and its share of the records, less the records with a malformed field, its fit. The candidate
// with at least two columns and the best fit wins, then the one with more columns, then the
// earlier in that list. When none gives two columns the file is one column, read with a comma.
//
// Types. A cell votes by its text without the spaces and tabs around it, as quoted mode reads it:
// true or false in any case: Boolean; 0 or 1: Int64, or Boolean beside true/false; an integer in
// the Int64 range: Int64; a decimal number: Float64; YYYY-MM-DD: Date; any other text
// read_timestamp_checked reads (YYYY-MM-DD[ T]HH:MM[:SS[.fraction]][Z|+HH:MM], the slash forms):
// Timestamp; anything else: Utf8. Empty cells (quoted or not) do not vote. A column's votes join:
// Int64 and Float64 give Float64, Date and Timestamp give Timestamp, anything else mixed gives
// Utf8; a column without votes is Utf8. Json is never guessed.
//
// Header. The first record is a header when, among the columns whose other rows hold typed
// values (not Utf8), at least as many have a text (Utf8) cell in the first record as have a typed
// one, and at least one does: "id" above numbers is a name, "7" above numbers is data. When no
// column has typed values the first record is a header if its cells are all non-empty, all
// different and all texts, as most files of text columns have one. Header names lose the white
// space around them; an empty name becomes column_{position from 1}, and a name met again gets
// "_{k}" as json_member_keys makes it (a, a give a, a_1). Without a header the columns are named
// column_1, column_2, ...
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/result.hpp"
#include "core/schema.hpp"

namespace tolmek {

struct CsvSniff {
  std::uint8_t delimiter = ',';
  bool has_header = false;
  bool quoted_fields_seen = false;  // a sampled field begins with a quote
  bool crlf = false;                // the first record ends with CR LF (otherwise LF)
  Schema schema;                    // names and types of equal length
};

// The guesses above for text in memory (a whole file). Fails with "no records to sniff" when
// the bytes hold nothing but blank lines.
Result<CsvSniff> sniff_csv_bytes(std::span<const std::uint8_t> bytes);

// Maps the file and sniffs its samples. Errors: "Cannot read {path}: {reason}" when the file
// cannot be opened or mapped (missing, a directory, not a regular file), check_line_ends's text,
// "{path}: no records to sniff" for an empty file or one of blank lines only, and
// MappedFile::check_unchanged's text.
Result<CsvSniff> sniff_csv_file(const std::string& path);

// The reader options that load the sniffed file, as the loaders read them:
// {"delimiter":44,"quote_char":34,"has_header":true,"chunk_size":16777216,"quoted_fields":true}.
std::string csv_sniff_reader_options(const CsvSniff& sniff);

// The JSON answer for the host. Success:
// {"delimiter":",","has_header":true,"has_quoted_fields":false,"line_ending":"\n",
//  "schema":{"column_names":[...],"column_types":[...]},
//  "reader_options":{"delimiter":44,"quote_char":34,"has_header":true,"chunk_size":16777216,
//  "quoted_fields":true}}
// (one line). "schema" and "reader_options" are the two texts to give the CSV loaders.
// "quoted_fields" is always true: quoted mode reads files without quotes as well, its empty
// cells are nulls, and its cell rules are the ones the types were guessed by. Failure:
// {"error":"..."}.
std::string csv_sniff_answer_json(const Result<CsvSniff>& sniff);

}  // namespace tolmek
