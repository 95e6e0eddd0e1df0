// tolmek: the command-line face of the engine, built on its public C interface only.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "commands.hpp"
#include "host.hpp"
#include "tolmek.h"

int main(int argc, char** argv) {
  CLI::App app{"tolmek: inspect, query and convert CSV, native (.tlmk) and Parquet files"};
  app.require_subcommand(1);
  // The tool's own release beside the version text of the library it loaded, which may differ.
  app.set_version_flag("-V,--version", std::string("tolmek ") + TOLMEK_PROJECT_VERSION +
                                           " (library: " + tolmek_version() + ")");
  int exit_code = tolmek_cli::kOk;
  tolmek_cli::add_read_commands(app, exit_code);
  tolmek_cli::add_write_commands(app, exit_code);
  tolmek_cli::add_info_command(app, exit_code);
  tolmek_cli::add_demo_command(app, exit_code);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? tolmek_cli::kOk : tolmek_cli::kUsage;
  }
  std::fflush(stdout);
  return exit_code;
}
