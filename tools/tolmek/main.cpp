// tolmek: the command-line face of the engine, built on its public C interface only.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.hpp"
#include "host.hpp"
#include "suggest.hpp"
#include "tolmek.h"

namespace {

// "unknown subcommand 'haed'; did you mean 'head'?" when the first argument is neither an option
// nor a subcommand. CLI11 alone would only say that a subcommand is required.
std::optional<std::string> unknown_subcommand(CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return std::nullopt;
  const std::string word = argv[1];
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  if (std::ranges::find(names, word) != names.end()) return std::nullopt;
  return "unknown subcommand '" + word + "'" + tolmek_cli::did_you_mean(word, names);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tolmek: inspect, query and convert CSV, native (.tlmk) and Parquet files"};
  app.require_subcommand(1);
  // The tool's own release beside the version text of the library it loaded, which may differ.
  app.set_version_flag("-V,--version", std::string("tolmek ") + TOLMEK_PROJECT_VERSION +
                                           " (library: " + tolmek_version() + ")");
  int exit_code = tolmek_cli::kOk;
  tolmek_cli::add_read_commands(app, exit_code);
  tolmek_cli::add_write_commands(app, exit_code);
  tolmek_cli::add_frame_commands(app, exit_code);
  tolmek_cli::add_info_command(app, exit_code);
  tolmek_cli::add_demo_command(app, exit_code);
  if (auto why = unknown_subcommand(app, argc, argv)) {
    std::fprintf(stderr, "tolmek: %s\nRun with --help for more information.\n", why->c_str());
    return tolmek_cli::kUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? tolmek_cli::kOk : tolmek_cli::kUsage;
  }
  std::fflush(stdout);
  return exit_code;
}
