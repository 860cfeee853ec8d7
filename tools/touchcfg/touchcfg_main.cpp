// touchcfg build FILE.toml -o FILE.bin | dump FILE.bin | check FILE.bin
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>

#include "touchcfg.h"

int main(int argc, char** argv) {
  CLI::App app{"Configuration packets: build them from TOML, dump them back to TOML, check them."};
  app.require_subcommand(1);

  std::string input;
  std::string output;
  bool json = false;

  CLI::App* build = app.add_subcommand("build", "Build a configuration packet from a TOML file");
  build->add_option("FILE", input, "TOML configuration")->required();
  build->add_option("-o,--output", output, "Packet file to write")->required();

  CLI::App* dump = app.add_subcommand("dump", "Print a configuration packet as TOML");
  dump->add_option("FILE", input, "Packet file")->required();
  dump->add_option("-o,--output", output, "Write the TOML to this file instead of standard output");

  CLI::App* check = app.add_subcommand("check", "Walk a packet with the engine's parser and report each sub-packet");
  check->add_option("FILE", input, "Packet file")->required();
  check->add_flag("--json", json, "One JSON object per line");

  CLI11_PARSE(app, argc, argv);

  std::string error;
  if (build->parsed()) {
    std::vector<uint8_t> text;
    std::vector<uint8_t> packet;
    if (!touchcfg::readFile(input, text, error) ||
        !touchcfg::buildPacket(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), input,
                               packet, error) ||
        !touchcfg::writeFileAtomically(output, packet, error)) {
      std::cerr << "touchcfg: " << error << "\n";
      return 1;
    }
    return 0;
  }
  if (dump->parsed()) {
    std::vector<uint8_t> blob;
    std::string toml;
    if (!touchcfg::readFile(input, blob, error) || !touchcfg::dumpPacket(blob, input, toml, error)) {
      std::cerr << "touchcfg: " << error << "\n";
      return 1;
    }
    if (output.empty()) {
      std::cout << toml;
      return std::cout.good() ? 0 : 1;
    }
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(toml.data()), toml.size());
    if (!touchcfg::writeFileAtomically(output, bytes, error)) {
      std::cerr << "touchcfg: " << error << "\n";
      return 1;
    }
    return 0;
  }
  std::vector<uint8_t> blob;
  if (!touchcfg::readFile(input, blob, error)) {
    std::cerr << "touchcfg: " << error << "\n";
    return 1;
  }
  const touchcfg::CheckReport report = touchcfg::checkPacket(blob);
  std::cout << (json ? touchcfg::formatCheckJson(report, input) : touchcfg::formatCheckText(report, input));
  return report.ok() ? 0 : 1;
}
