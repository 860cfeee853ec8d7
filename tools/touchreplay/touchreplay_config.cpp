// Configuration for a replay: a packet (or TOML text built into one) whose
// algorithm sub-packet the engine's own reader turns into kora_config_type.
#include <cstring>
#include <vector>

#include "configParser.h"
#include "kora_config_table.h"
#include "touchcfg.h"
#include "touchreplay.h"
#include "zeb_algo_cap.h"

namespace touchreplay {

// Turns a configuration file into the kora_config_type record that a replay runs on. loadConfig
// reads the bytes and chooses the route by the leading magic: a packet goes straight to
// configFromPacket, while other content is first built into a packet by touchcfg, so both forms
// pass through kora_init_config. The AFE functions work on a record that is already filled, so
// load it before adapting it. The loading functions report failure by returning false with a
// message in error.
std::unique_ptr<kora_config_type> newConfig() {
  auto cfg = std::make_unique<kora_config_type>();
  std::memset(cfg.get(), 0, sizeof(kora_config_type));
  return cfg;
}

bool configFromPacket(std::span<const uint8_t> packet, kora_config_type& cfg, std::string& error) {
  // The reader takes a mutable buffer.
  std::vector<uint8_t> copy(packet.begin(), packet.end());
  void* parser = nullptr;
  // The empty test comes first, so the parser is not given a buffer of length zero.
  if (copy.empty() || ParserCreateInstance(&parser, copy.data(), copy.size()) != PARSER_STATUS_SUCCESS) {
    error = "not a configuration packet";
    return false;
  }
  parserConfigSubPktTableType* rows = nullptr;
  size_t n = 0;
  const uint8_t* payload = nullptr;
  size_t size = 0;
  // A second matching row overwrites payload and size, but found is then 2 and neither is used. If
  // the table cannot be read, found stays 0 and the packet counts as having no algorithm
  // sub-packet.
  int found = 0;
  if (ParserGetSubPktTable(parser, &rows, &n) == PARSER_STATUS_SUCCESS) {
    for (size_t i = 0; i < n; ++i) {
      if (rows[i].id != KORA_CONFIG_SUBPKT_ID) continue;
      payload = static_cast<const uint8_t*>(rows[i].config);
      size = rows[i].size;
      ++found;
    }
  }
  bool ok = false;
  if (found != 1) {
    error = found == 0 ? "the packet has no algorithm sub-packet" : "the packet has more than one algorithm sub-packet";
  } else if (size > UINT32_MAX) {
    error = "the algorithm sub-packet is too large";
  } else {
    // Clearing here keeps values of an earlier load out of the new record. It also means that a
    // refused sub-packet costs the caller the old contents, while the failures above leave cfg
    // untouched.
    std::memset(&cfg, 0, sizeof(cfg));
    ok = kora_init_config(&cfg, payload, static_cast<uint32_t>(size)) == 0;
    if (!ok) error = "the algorithm refused its sub-packet";
  }
  // The branches above set ok instead of returning, so the parser is released on success and
  // failure alike, and only after kora_init_config has read the payload.
  ParserDestroyInstance(parser);
  return ok;
}

bool configFromToml(std::string_view text, const std::string& fileName, kora_config_type& cfg, std::string& error) {
  std::vector<uint8_t> packet;
  if (!touchcfg::buildPacket(text, fileName, packet, error)) return false;
  return configFromPacket(packet, cfg, error);
}

bool loadConfig(const std::string& path, kora_config_type& cfg, std::string& error, std::vector<uint8_t>* packet) {
  std::vector<uint8_t> bytes;
  if (!touchcfg::readFile(path, bytes, error)) return false;
  const std::string name = touchtools::inputName(path);
  // A packet starts with its magic; anything else is read as TOML.
  const bool isPacket = bytes.size() >= 4 && bytes[0] == (PARSER_BLOB_MAGIC & 0xFF) &&
                        bytes[1] == ((PARSER_BLOB_MAGIC >> 8) & 0xFF) &&
                        bytes[2] == ((PARSER_BLOB_MAGIC >> 16) & 0xFF) && bytes[3] == PARSER_BLOB_MAGIC >> 24;
  // The name does not choose the format; it only decides which error message is kept below.
  const bool tomlName = path.size() >= 5 && path.compare(path.size() - 5, 5, ".toml") == 0;
  if (!isPacket) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<uint8_t> built;
    if (touchcfg::buildPacket(text, name, built, error) && configFromPacket(built, cfg, error)) {
      if (packet != nullptr) *packet = std::move(built);
      return true;
    }
    // The builder's own message stays when the file is named .toml or at least parses as TOML.
    // Otherwise the content is probably neither format, and a complaint about TOML syntax would
    // mislead.
    if (!tomlName && !touchcfg::parsesAsToml(text))
      error = name + ": neither a TOML configuration nor a configuration packet";
    return false;
  }
  if (!configFromPacket(bytes, cfg, error)) {
    error = name + ": " + error;
    return false;
  }
  if (packet != nullptr) *packet = std::move(bytes);
  return true;
}

afe_hal_hw_cap afeCapabilityOf(const kora_config_type& cfg) {
  afe_hal_hw_cap cap{};
  cap.tx_lines = static_cast<uint16_t>(cfg.lcd.numTxLine);
  cap.rx_lines = static_cast<uint16_t>(cfg.lcd.numRxLine);
  cap.num_noise_unit = static_cast<uint16_t>(cfg.lcd.numBackgroundScanLine);
  cap.num_noise_unit_freq_shift = static_cast<uint16_t>(cfg.lcd.numTxLineNoiseSensing);
  // The configuration's own modes are copied first; the active mode's class and operating point
  // counts are then overwritten below, so this order matters.
  for (int k = 0; k < AFE_HAL_NUM_POWER_MODES; ++k) cap.power_mode[k] = cfg.envGov.power_mode[k];
  afe_hal_power_mode_capability& pm = cap.power_mode[AFE_HAL_POWER_MODE_ACTIVE];
  pm.enabled = true;
  pm.noise_mode[0].num_of_classes = cfg.envGov.numAfeOpPtClasses;
  pm.noise_mode[0].num_of_op_pts_per_class = cfg.envGov.numAfeOpPtPerClass;
  pm.default_afe_op_pt_class = cfg.envGov.defaultAfeOpPtClass;
  return cap;
}

void applyAfeCapability(kora_config_type& cfg) {
  const afe_hal_hw_cap cap = afeCapabilityOf(cfg);
  ZebAlgo_AdaptConfigToAfe(&cfg, &cap);
}

}  // namespace touchreplay
