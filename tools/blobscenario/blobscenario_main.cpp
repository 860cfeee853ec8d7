// blobscenario [--scenario NAME|all] [--json]
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "blobscenario.h"
#include "tool_app.h"
#include "tool_cli.h"
#include "tool_files.h"

namespace {

constexpr const char* kProgram = "blobscenario";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Run a finger-like contact pressed, held or swiped on the 30 x 20 blob frame through the blob controller and "
      "print the blob events it hands out.",
      kProgram};
  app.set_version_flag("--version", touchtools::versionText(kProgram));
  std::string scenario = "all";
  bool json = false;
  app.add_option("-s,--scenario", scenario, "press, long-press, swipe or all")->capture_default_str();
  app.add_flag("--json", json, "One JSON object per line");
  // A returned status means the run ends here with that exit code; an empty optional means carry
  // on.
  if (const std::optional<int> status = touchtools::parseCommandLine(app, argc, argv, kProgram)) return *status;

  std::vector<std::string> names;
  if (scenario == "all") {
    // Copies the names in the order of the scenario table, which is therefore the order of the
    // output.
    for (std::string_view n : blobscenario::scenarioNames()) names.emplace_back(n);
  } else {
    bool known = false;
    // Checking here, before anything runs, lets a wrong name end with the usage exit code;
    // runScenario's own refusal would go through the general failure path below.
    for (std::string_view n : blobscenario::scenarioNames()) known = known || n == scenario;
    if (!known)
      return touchtools::failWith(kProgram, "unknown scenario '" + scenario + "' (press, long-press, swipe)",
                                  touchtools::kExitUsage);
    names.push_back(scenario);
  }
  for (const std::string& n : names) {
    std::vector<blobscenario::Event> events;
    std::string error;
    // Each scenario is collected whole before it is printed. If a later one fails, the lines of
    // the earlier ones have already been written to standard output.
    if (!blobscenario::runScenario(n, events, error)) return touchtools::failWith(kProgram, error);
    for (const blobscenario::Event& e : events) {
      std::cout << (json ? blobscenario::formatJson(e) : blobscenario::formatText(e)) << "\n";
    }
  }
  return touchtools::finish(kProgram, touchtools::kExitOk);
}
