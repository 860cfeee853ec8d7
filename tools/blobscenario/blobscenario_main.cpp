// blobscenario [--scenario NAME|all] [--json]
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "blobscenario.h"
#include "tool_files.h"

int main(int argc, char** argv) {
  CLI::App app{
      "Run a finger-like contact pressed, held or swiped on the 30 x 20 blob frame through the blob controller and "
      "print the blob events it hands out."};
  std::string scenario = "all";
  bool json = false;
  app.add_option("-s,--scenario", scenario, "press, long-press, swipe or all")->capture_default_str();
  app.add_flag("--json", json, "One JSON object per line");
  CLI11_PARSE(app, argc, argv);

  std::vector<std::string> names;
  if (scenario == "all") {
    for (std::string_view n : blobscenario::scenarioNames()) names.emplace_back(n);
  } else {
    names.push_back(scenario);
  }
  for (const std::string& n : names) {
    std::vector<blobscenario::Event> events;
    std::string error;
    if (!blobscenario::runScenario(n, events, error)) {
      std::cerr << "blobscenario: " << error << "\n";
      return 1;
    }
    for (const blobscenario::Event& e : events) {
      std::cout << (json ? blobscenario::formatJson(e) : blobscenario::formatText(e)) << "\n";
    }
  }
  std::string error;
  if (!touchtools::flushStandardOutput(error)) {
    std::cerr << "blobscenario: " << error << "\n";
    return 1;
  }
  return 0;
}
