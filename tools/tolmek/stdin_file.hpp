// "-" as an input path: standard input, buffered into a temporary file first. The library reads
// only regular files (it maps them, and inspection reads a CSV file before it is loaded), so a
// pipe cannot be handed to it as it is.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace tolmek_cli {

// A transform for an input option: turns "-" into the path of a temporary file ($TMPDIR or
// /tmp, removed when the tool exits) holding everything read from standard input; other values
// pass unchanged. The file's name ends in `extension` (".csv", ".tlmk"), which tells the
// commands what it holds: a ".csv" copy is sniffed and read like any CSV file. Standard input is
// read once, however many options name it.
CLI::Validator stdin_as_file(std::string extension = ".csv");

}  // namespace tolmek_cli
