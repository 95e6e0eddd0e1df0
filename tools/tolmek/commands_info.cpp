// tolmek info: the machine profile, the engine's tuning and its configuration as JSON.
#include <cstdio>

#include "commands.hpp"
#include "host.hpp"

namespace tolmek_cli {

void add_info_command(CLI::App& app, int& exit_code) {
  auto* cmd = app.add_subcommand("info", "The system report and the engine's tuning");
  cmd->callback([&exit_code] {
    std::printf("%s\n", tolmek_version());
    // The first use of the configuration prints the tuning lines, then the report follows.
    auto report = copy_text(tolmek_get_system_report());
    if (!report) {
      exit_code = fail("no system report");
      return;
    }
    std::printf("%s\n", report->c_str());
    exit_code = kOk;
  });
}

}  // namespace tolmek_cli
