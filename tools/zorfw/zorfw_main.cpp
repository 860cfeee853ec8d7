// zorfw: writes simulated MCU firmware for the simulated controller: one bare
// image, or a container of images (active, idle, touch-to-wake) as the host
// downloads it.
//
//   zorfw -o active.bin                       one 10240-word active image
//   zorfw --kind 1 --kind 2 --kind 4 -o all.bin   a container of three
#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sim_firmware.h"
#include "tool_app.h"
#include "tool_cli.h"
#include "tool_files.h"

// The options are turned into one image per kind, the images into a single byte vector, and that
// into the output file. The report is printed only once the file has been written.
int main(int argc, char** argv) {
  const std::string program = "zorfw";
  CLI::App app{"Writes simulated MCU firmware: a bare image, or a container of several images", program};
  std::vector<uint16_t> kinds;
  unsigned words = 10240;
  unsigned protocol = kSimFirmwareProtocol;
  unsigned version = 0x0102;
  bool container = false;
  bool json = false;
  std::string output;
  app.add_option("--kind", kinds,
                 "image kind word (1 active, 2 idle, 4 and 8 touch-to-wake); repeat for a container (default 1)")
      ->check(CLI::IsMember({1, 2, 4, 8}));
  app.add_option("--words", words, "words per image (10240 for ZOR400A and ZOR401A, 8192 for ZOR400B)")
      ->check(CLI::Range(3u, 0xFFFFu));
  app.add_option("--protocol", protocol, "protocol word (the controller takes 6)")->check(CLI::Range(0u, 0xFFFFu));
  app.add_option("--fw-version", version, "version word")->check(CLI::Range(0u, 0xFFFFu));
  app.add_flag("--container", container, "write a container even for one image");
  app.add_flag("--json", json, "print what was written as one JSON line");
  app.add_option("-o,--output", output, "file to write")->required();
  app.set_version_flag("--version", touchtools::versionText(program));
  // A status from the parser ends the program here, before any image is built or file written.
  if (const std::optional<int> status = touchtools::parseCommandLine(app, argc, argv, program)) return *status;
  // The default is filled in after parsing, so kinds given on the command line replace it: --kind
  // 2 yields one idle image, not an active and an idle one.
  if (kinds.empty()) kinds.push_back(1);
  std::vector<std::vector<uint16_t>> images;
  for (uint16_t k : kinds) {
    // The casts lose nothing, since the option checks already hold these values to 16 bits. All
    // images share the same word count, protocol and version and differ in their kind.
    images.push_back(sim_firmware_image(static_cast<uint16_t>(words), k, static_cast<uint16_t>(protocol),
                                        static_cast<uint16_t>(version)));
  }
  // Two or more images always make a container; --container matters only for a single one.
  const bool as_container = container || images.size() > 1;
  // Six images of 10240 words come to 61440 and pass; a seventh makes 71680, above 65535, and is
  // refused before anything is written.
  if (as_container && images.size() * words > 0xFFFFu) {
    touchtools::printError(program, "the images do not fit the container's 16-bit word offsets");
    return touchtools::kExitUsage;
  }
  const std::vector<uint8_t> bytes = as_container ? sim_firmware_container(images) : sim_firmware_bytes(images[0]);
  std::string error;
  if (!touchtools::writeWholeFile(output, bytes, error)) {
    touchtools::printError(program, error);
    return touchtools::kExitFailure;
  }
  if (json) {
    std::string quoted;
    for (char ch : output) {
      // Quotes and backslashes in the path are escaped and control characters dropped, so the name
      // cannot break the JSON line: a"b is printed as a\"b.
      if (ch == '"' || ch == '\\') quoted += '\\';
      if (static_cast<unsigned char>(ch) >= 0x20) quoted += ch;
    }
    std::printf("{\"output\":\"%s\",\"images\":%zu,\"container\":%s,\"bytes\":%zu}\n", quoted.c_str(), images.size(),
                as_container ? "true" : "false", bytes.size());
  } else {
    std::printf("%s: %zu image%s of %u words, %zu bytes%s\n", touchtools::outputName(output).c_str(), images.size(),
                images.size() == 1 ? "" : "s", words, bytes.size(), as_container ? " (container)" : "");
  }
  // The file is written; a lost report line still fails the run.
  return touchtools::finish(program, touchtools::kExitOk);
}
