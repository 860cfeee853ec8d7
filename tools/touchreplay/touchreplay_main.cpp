// touchreplay --config FILE (--scenario NAME | --frames FILE) [--record FILE] [--json]
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "touchreplay.h"

int main(int argc, char** argv) {
  CLI::App app{
      "Run raw frames through the touch algorithm and print the touches of every frame that has any: a recorded-frame "
      "file, or a built-in scenario."};
  std::string config;
  std::string frames;
  std::string scenario;
  std::string record;
  bool json = false;
  app.add_option("-c,--config", config, "Configuration: a TOML file (.toml) or a configuration packet")->required();
  CLI::Option* framesOpt = app.add_option("-f,--frames", frames, "Recorded-frame file (KFRM) to replay");
  CLI::Option* scenarioOpt =
      app.add_option("-s,--scenario", scenario, "Built-in scenario to replay: tap, drag, pinch or palm");
  framesOpt->excludes(scenarioOpt);
  app.add_option("-r,--record", record, "Also write the scenario's raw frames to this recorded-frame file")
      ->needs(scenarioOpt);
  app.add_flag("--json", json, "One JSON object per line");
  CLI11_PARSE(app, argc, argv);

  if (frames.empty() && scenario.empty()) {
    std::cerr << "touchreplay: give --frames FILE or --scenario NAME\n";
    return 1;
  }
  std::string error;
  auto cfg = touchreplay::newConfig();
  if (!touchreplay::loadConfig(config, *cfg, error)) {
    std::cerr << "touchreplay: " << error << "\n";
    return 1;
  }
  touchreplay::Recording rec;
  const bool got = scenario.empty() ? touchreplay::readRecording(frames, rec, error)
                                    : touchreplay::makeScenario(scenario, *cfg, rec, error);
  if (!got || (!record.empty() && !touchreplay::writeRecording(record, rec, error))) {
    std::cerr << "touchreplay: " << error << "\n";
    return 1;
  }
  std::vector<touchreplay::FrameReport> reports;
  if (!touchreplay::replay(*cfg, rec, reports, error)) {
    std::cerr << "touchreplay: " << error << "\n";
    return 1;
  }
  for (const touchreplay::FrameReport& r : reports)
    std::cout << (json ? touchreplay::formatJson(r) : touchreplay::formatText(r)) << "\n";
  std::cout.flush();
  return std::cout.good() ? 0 : 1;
}
