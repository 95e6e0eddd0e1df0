// Each family of subcommands registers itself on the application; a callback stores its exit
// code in exit_code.
#pragma once

#include <CLI/CLI.hpp>

namespace tolmek_cli {

void add_read_commands(CLI::App& app, int& exit_code);
void add_write_commands(CLI::App& app, int& exit_code);
void add_frame_commands(CLI::App& app, int& exit_code);
void add_info_command(CLI::App& app, int& exit_code);
void add_demo_command(CLI::App& app, int& exit_code);

}  // namespace tolmek_cli
