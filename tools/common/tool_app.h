// The command line of the host programs that run the engine: the parse with
// the programs' exit statuses and the engine's log level option.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tool_cli.h"

namespace touchtools {

// Parses argv into `app`. --help and --version print and end the program with
// 0 (1 when what they printed was lost); a usage error is one line "program:
// what (see --help)" and status 2. An option the program does not know is
// named before any option it misses. Empty when the program goes on.
inline std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv, const std::string& program) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return finish(program, app.exit(e));
    std::string what = e.what();
    std::vector<std::string> unknown;
    for (const std::string& a : app.remaining(true))
      if (a.size() > 1 && a[0] == '-') unknown.push_back(a);
    if (!unknown.empty() && dynamic_cast<const CLI::ExtrasError*>(&e) == nullptr)
      what = CLI::ExtrasError(unknown).what();
    return failWith(program, what + " (see --help)", kExitUsage);
  }
  return std::nullopt;
}

// --log-level N: the engine's log level for the run, 0 .. 100.
inline void addLogLevelOption(CLI::App& app, std::optional<int>& level) {
  app.add_option("--log-level", level, "The engine's log level for the run (0 .. 100; 3: errors)")
      ->check(CLI::Range(0, 100));
}

}  // namespace touchtools
