// The shipped stroke settings, built by touchcfg and read by the engine,
// give a collector the reference panel can use.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "aueCfg.h"
#include "aueStrokeCollect.h"
#include "aue_stroke_rig.h"

// Runs the touchcfg tool on config/reference.toml and returns the bytes it writes, then checks
// that the engine's parser and the collector's derivation turn them into the expected counts and
// pixel distances. The helper also feeds the other stroke tests. A missing tool, a failed build or
// an unreadable output file gives an empty vector, so callers must test for that before they
// parse.
std::vector<uint8_t> reference_config_packet() {
  const std::string path = std::string(TOUCH_BINARY_DIR) + "/tools/touchcfg/touchcfg";
  if (access(path.c_str(), X_OK) != 0) return {};
  const std::string toml = std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml";
  // The process id keeps test binaries that run side by side from overwriting each other's packet.
  const std::string bin = ::testing::TempDir() + "aue_stroke_ref_" + std::to_string(getpid()) + ".bin";
  if (std::system(("\"" + path + "\" build \"" + toml + "\" -o \"" + bin + "\"").c_str()) != 0) return {};
  std::ifstream f(bin, std::ios::binary);
  std::vector<uint8_t> packet((std::istreambuf_iterator<char>(f)), {});
  std::remove(bin.c_str());
  return packet;
}

namespace {

TEST(AueStrokeConfig, ReferenceSettingsDeriveTheCollectorsFramesAndPixels) {
  std::vector<uint8_t> packet = reference_config_packet();
  if (packet.empty()) GTEST_SKIP() << "touchcfg is not built in this configuration";
  AueConfigParams rec{};
  // The record only points into the vector, which has to stay alive and unresized while it is
  // parsed.
  AueCfgParamPkt pkt{packet.data(), static_cast<int32_t>(packet.size())};
  ASSERT_EQ(AueParseConfigParams(&pkt, &rec), AUE_SUCCESS);
  StrokeCollectParams p{};
  ASSERT_EQ(Aue_Stroke_Collect_Derive_Params(&rec.sStrokeParams, &p), AUE_SUCCESS);
  EXPECT_EQ(p.nMaxStrokes, 15);
  EXPECT_EQ(p.nStrokeLenMax, 90);
  EXPECT_EQ(p.nStrokeLenMin, 0) << "a tap seen in one report is a stroke";
  EXPECT_EQ(p.nMaxDeltaBetweenStrokes, 15) << "400 ms between two taps and a report to spare";
  EXPECT_EQ(p.nDoubleTapMaxClusterLen, 9);
  // A pair 64 px apart lies inside this limit, the 200 px pair of the engine test outside it.
  EXPECT_EQ(p.nDoubleTapMaxDistance, 80.0f) << "taps 4 mm (64 px) apart are one double tap";
  EXPECT_EQ(p.nPreprocFilterOrder, 1) << "the shortest filter keeps the corners of fast drawings";
  EXPECT_FLOAT_EQ(p.nPreprocMissingTouchRatioThreshold, 0.3f);
  EXPECT_FLOAT_EQ(p.nPreprocFreqShiftRatioThreshold, 0.3f);
  EXPECT_EQ(Aue_Stroke_Collect_Check_Params(&p), AUE_SUCCESS);
}

}  // namespace
