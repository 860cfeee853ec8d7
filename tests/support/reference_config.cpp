/*
 * Builds config/reference.toml into a packet with touchcfg, has the parser split it, and fills a
 * kora_config_type from the sub-packet with the id KORA_CONFIG_SUBPKT_ID. The temporary file lasts
 * only until it is read, the parser only until the payload is copied out. Each failure is reported
 * to GoogleTest and gives null.
 */
#include "reference_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "configParser.h"
#include "kora_config_table.h"

namespace {

std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

std::unique_ptr<kora_config_type> load_reference_config() {
  const std::string tool = std::string(TOUCH_BINARY_DIR) + "/tools/touchcfg/touchcfg";
  const std::string toml = std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml";
  // One file per process: CTest runs the cases of this binary side by side.
  const std::string bin = ::testing::TempDir() + "reference_" + std::to_string(getpid()) + ".bin";
  // Process ids are reused, and a file left under the same name must not pass for this build's
  // output.
  std::remove(bin.c_str());
  const std::string cmd = "\"" + tool + "\" build \"" + toml + "\" -o \"" + bin + "\"";
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << cmd << " failed (build the touchcfg target first)";
    return nullptr;
  }
  std::vector<uint8_t> packet = read_all(bin);
  std::remove(bin.c_str());
  void* parser = nullptr;
  if (ParserCreateInstance(&parser, packet.data(), packet.size()) != PARSER_STATUS_SUCCESS) {
    ADD_FAILURE() << "reference packet does not parse";
    return nullptr;
  }
  parserConfigSubPktTableType* rows = nullptr;
  size_t n = 0;
  std::vector<uint8_t> payload;
  if (ParserGetSubPktTable(parser, &rows, &n) == PARSER_STATUS_SUCCESS) {
    for (size_t i = 0; i < n; ++i) {
      if (rows[i].id != KORA_CONFIG_SUBPKT_ID) continue;
      const uint8_t* p = static_cast<const uint8_t*>(rows[i].config);
      // A copy, so that the payload outlives the parser destroyed below. If several rows carry the
      // id, the last one counts.
      payload.assign(p, p + rows[i].size);
    }
  }
  ParserDestroyInstance(parser);
  auto cfg = std::make_unique<kora_config_type>();
  std::memset(cfg.get(), 0, sizeof(*cfg));
  // An empty payload covers both a failed table query and a missing sub-packet.
  if (payload.empty() || kora_init_config(cfg.get(), payload.data(), static_cast<uint32_t>(payload.size())) != 0) {
    ADD_FAILURE() << "reference algorithm sub-packet refused";
    return nullptr;
  }
  return cfg;
}
