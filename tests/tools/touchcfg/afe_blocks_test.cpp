// The AFE blocks in touchcfg: the ZOR400A reference panel builds into four
// AFE sub-packets that the engine takes into its blocks, and the tool holds
// the AFE entries to their ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "afe_config_tables.h"
#include "afe_hal.h"
#include "configParser.h"
#include "touchcfg.h"

namespace {

std::string read_text(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(TouchcfgAfe, TheZor400aPanelBuildsIntoBlocksTheEngineTakes) {
  const std::string file = std::string(TOUCH_SOURCE_DIR) + "/config/zor400a.toml";
  std::vector<uint8_t> packet;
  std::string error;
  ASSERT_TRUE(touchcfg::buildPacket(read_text(file), file, packet, error)) << error;
  EXPECT_TRUE(touchcfg::checkPacket(packet).ok());

  void* h = nullptr;
  ASSERT_EQ(ParserCreateInstance(&h, packet.data(), packet.size()), PARSER_STATUS_SUCCESS);
  parserConfigSubPktTableType* rows = nullptr;
  size_t n = 0;
  ASSERT_EQ(ParserGetSubPktTable(h, &rows, &n), PARSER_STATUS_SUCCESS);
  int afe = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t id = rows[i].id;
    if (id != AFE_CFG_ID_PLATFORM && id != AFE_CFG_ID_PRECLASSIFIER && id != AFE_CFG_ID_SENSOR && id != AFE_CFG_ID_TSC)
      continue;
    ++afe;
    EXPECT_EQ(afe_hal_set_config(id, rows[i].config, rows[i].size), AFE_HAL_OK) << std::hex << id;
  }
  ParserDestroyInstance(h);
  EXPECT_EQ(afe, 4);

  EXPECT_EQ(touch_platform.sIrqCfg.GpioNum, 11u);
  EXPECT_EQ(touch_platform.sResetCfg.Active.Direction, 1);
  EXPECT_EQ(touch_platform.sTouchSpiCfg.sSpiClkCfg.GpioNum, 43u);
  EXPECT_EQ(touch_platform.sTouchSpiCfg.u32MaxSlaveFrequencyHz, 8000000u);
  EXPECT_STREQ(touch_platform.sTouchPowerCfg[1].name, "vdd_touch_io");
  EXPECT_EQ(touch_platform.sSpiSuspendBitBang.SpiCsBitBang.value, 1);
  EXPECT_EQ(preClassifier_cfg.dt.tap_delay, 300);
  EXPECT_EQ(sensor_config.info.tx_count, 16);
  EXPECT_EQ(sensor_config.info.rx_count, 12);
  EXPECT_EQ(sensor_config.info.tx_mapping[15], 15);
  EXPECT_EQ(sensor_config.op_mode.mc.gain[11], 8);
  EXPECT_EQ(tsc_config.version.major, 2u);
  EXPECT_EQ(tsc_config.scan.active.integration_mode[0].class_[0].frame_rate, 120);
  EXPECT_EQ(tsc_config.op_modes[1].mc.frequency, 1400);
  EXPECT_EQ(tsc_config.op_modes[0].mc.idle.nthd, -80);
  EXPECT_EQ(tsc_config.op_modes[3].mc.frequency, 0);

  // Chip lines beyond the panel's own stay unmapped: a mapping entry left at 0
  // would enable those lines as line 0.
  for (uint32_t i = sensor_config.info.tx_count; i < AFE_CFG_TX_LINES; ++i)
    EXPECT_EQ(sensor_config.info.tx_mapping[i], 0xFF) << "tx " << i;
  for (uint32_t i = sensor_config.info.rx_count; i < AFE_CFG_RX_LINES; ++i)
    EXPECT_EQ(sensor_config.info.rx_mapping[i], 0xFF) << "rx " << i;
  // The second burst frequency is F - 10 x f1f2: it must stay above zero for
  // every operating point the panel uses, or the controller refuses the point.
  for (uint32_t i = 0; i < AFE_CFG_OP_MODES; ++i) {
    const uint32_t f = tsc_config.op_modes[i].mc.frequency;
    if (f == 0) continue;
    EXPECT_LT(10u * tsc_config.mc.f1f2, f) << "operating point " << i;
    EXPECT_LT(10u * sensor_config.scan.mc.f1f2, f) << "operating point " << i;
  }
}

TEST(TouchcfgAfe, TheZor400aPanelDumpsToTextThatBuildsTheSamePacket) {
  const std::string file = std::string(TOUCH_SOURCE_DIR) + "/config/zor400a.toml";
  std::vector<uint8_t> packet, again;
  std::string error, text;
  ASSERT_TRUE(touchcfg::buildPacket(read_text(file), file, packet, error)) << error;
  ASSERT_TRUE(touchcfg::dumpPacket(packet, "zor400a.bin", text, error)) << error;
  EXPECT_NE(text.find("[afe.controller]"), std::string::npos);
  ASSERT_TRUE(touchcfg::buildPacket(text, "dumped.toml", again, error)) << error;
  EXPECT_EQ(again, packet);
}

TEST(TouchcfgAfe, AnAfeValueOutsideItsRangeIsAnErrorWithItsLine) {
  const std::string text = "[afe.sensor]\nversion.major = 1\ninfo.rx_count = 40\n";
  std::vector<uint8_t> packet;
  std::string error;
  EXPECT_FALSE(touchcfg::buildPacket(text, "panel.toml", packet, error));
  EXPECT_NE(error.find("panel.toml:3"), std::string::npos) << error;
}

}  // namespace
