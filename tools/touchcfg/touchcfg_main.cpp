// touchcfg build FILE.toml -o FILE.bin | dump FILE.bin [-o FILE.toml] | check FILE.bin [--json] | keys [PATTERN]
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "tool_app.h"
#include "tool_cli.h"
#include "tool_files.h"
#include "touchcfg.h"

namespace {

// Command line of touchcfg: parses the arguments, sets the engine's log level and runs one of
// build, dump, check or keys. keys and build finish in their own branches; dump and check share
// the reading of the packet. Failures come back as text in one error string, which fail prints
// before its status becomes the exit code.
constexpr const char* kProgram = "touchcfg";

// Every line of a message as its own error line.
int fail(const std::string& message, int status = touchtools::kExitFailure) {
  std::istringstream in(message);
  for (std::string line; std::getline(in, line);) touchtools::printError(kProgram, line);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Configuration packets: build them from TOML, dump them back to TOML, check them, list their keys.",
               kProgram};
  // Exactly one subcommand must be given; the last part of main relies on it.
  app.require_subcommand(1);
  app.set_version_flag("--version", touchtools::versionText(kProgram));
  // Optional, so that an explicit 0 differs from no option at all.
  std::optional<int> logLevel;
  app.add_option("--log-level", logLevel,
                 "The engine's log level (0 .. 100); by default its lines are left out, touchcfg reports "
                 "what they say")
      ->check(CLI::Range(0, 100));
  app.footer(
      "FILE and -o take '-' for standard input and output. Exit status: 0 success, 1 a refused file, 2 a "
      "usage error.");

  // Shared by the subcommands, which works because a single one runs.
  std::string input;
  std::string output;
  std::string pattern;
  bool json = false;

  CLI::App* build = app.add_subcommand("build", "Build a configuration packet from a TOML file, reporting every error");
  build->add_option("FILE", input, "TOML configuration")->required();
  build->add_option("-o,--output", output, "Packet file to write")->required();

  CLI::App* dump = app.add_subcommand("dump", "Print a configuration packet as TOML that builds back to it");
  dump->add_option("FILE", input, "Packet file")->required();
  dump->add_option("-o,--output", output, "Write the TOML to this file instead of standard output");

  CLI::App* check = app.add_subcommand("check", "Walk a packet with the engine's parser and report each sub-packet");
  check->add_option("FILE", input, "Packet file")->required();
  check->add_flag("--json", json, "One JSON object per line");

  CLI::App* keys = app.add_subcommand("keys", "List every key with its type, range, unit and default");
  keys->add_option("PATTERN", pattern, "Only keys that contain it (any case), or match it when it has * ? [");
  keys->add_flag("--json", json, "One JSON object per line");

  // A status here means that the run ends now, with that exit code.
  if (const std::optional<int> status = touchtools::parseCommandLine(app, argc, argv, kProgram)) return *status;
  // The option wins. Without it, a set TOUCH_LOG_LEVEL keeps this code from touching the level;
  // with neither, the level becomes 100.
  if (logLevel)
    touchtools::setLogLevel(*logLevel);
  else if (std::getenv("TOUCH_LOG_LEVEL") == nullptr)
    touchtools::setLogLevel(100);
  // Compares the names as typed, before any file is opened. "-" for both is fine, as standard
  // input and output are different streams.
  if (!output.empty() && output != "-" && output == input)
    return fail("the output would replace the input " + input, touchtools::kExitUsage);

  std::string error;
  // Comes first because keys takes no FILE, so input is empty here.
  if (keys->parsed()) {
    const std::vector<touchcfg::KeyInfo> list = touchcfg::listKeys(pattern);
    if (list.empty()) return fail("no key matches '" + pattern + "'");
    for (const touchcfg::KeyInfo& k : list) {
      if (json) {
        std::cout << "{\"key\":" << touchtools::jsonString(k.key) << ",\"type\":" << touchtools::jsonString(k.type);
        // min and max are filled together, so an empty min leaves both fields out. Limits are
        // written as JSON strings, even for numbers.
        if (!k.min.empty())
          std::cout << ",\"min\":" << touchtools::jsonString(k.min) << ",\"max\":" << touchtools::jsonString(k.max);
        std::cout << ",\"unit\":" << touchtools::jsonString(k.unit)
                  << ",\"default\":" << touchtools::jsonString(k.defaultText) << "}\n";
      } else {
        std::cout << touchcfg::formatKeyText(k) << "\n";
      }
    }
    // Flushed before the test, so that a write error still held back by the buffer shows in the
    // exit status.
    std::cout.flush();
    return std::cout.good() ? touchtools::kExitOk : fail("standard output: write error");
  }
  if (build->parsed()) {
    std::vector<uint8_t> text;
    std::vector<uint8_t> packet;
    // The chain stops at the first step that fails: the output file is not touched unless reading
    // and building succeeded, and error holds that step's message.
    if (!touchcfg::readFile(input, text, error) ||
        !touchcfg::buildPacket(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                               touchtools::inputName(input), packet, error) ||
        !touchcfg::writeFileAtomically(output, packet, error))
      return fail(error);
    return touchtools::kExitOk;
  }
  std::vector<uint8_t> blob;
  if (!touchcfg::readFile(input, blob, error)) return fail(error);
  const std::string name = touchtools::inputName(input);
  if (dump->parsed()) {
    std::string toml;
    if (!touchcfg::dumpPacket(blob, name, toml, error)) return fail(error);
    // Runs after the whole dump has succeeded, so a refused packet writes no partial TOML.
    if (!touchtools::writeWholeText(output.empty() ? "-" : output, toml, error)) return fail(error);
    return touchtools::kExitOk;
  }
  // Just check is left at this point.
  const touchcfg::CheckReport report = touchcfg::checkPacket(blob);
  const std::string text = json ? touchcfg::formatCheckJson(report, name) : touchcfg::formatCheckText(report, name);
  if (!touchtools::writeWholeText("-", text, error)) return fail(error);
  // The report is printed for a bad packet too; the verdict shows in the exit status.
  return report.ok() ? touchtools::kExitOk : touchtools::kExitFailure;
}
