// The environment governor through kora_process_frame on the reference
// configuration: an AFE that carries out every request, noise-sensing frames
// whose noise depends on the operating point, the frame that an
// operating-point change swallows, and the frames the governor drops while
// it waits for a lift.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "env_gov.h"
#include "kora_pipeline.h"
#include "log_capture.h"
#include "road_rig.h"

namespace {

constexpr double kPeak = 800.0;
constexpr double kMaxErrorPx = 16.0;

// Carries out the governor's requests and renders the frames: hybrid frames
// through the road, noise-sensing frames with a noise of the operating
// point's own strength (counts of Gaussian noise on every sample).
class Afe {
 public:
  explicit Afe(Road& road) : road_(road), setting_(road.config().envGov.currAfeSetting) {}

  std::function<double(AfeHalOpPtIndexType)> noiseOf = [](AfeHalOpPtIndexType) { return 2.0; };

  const RoadFrame& frame(const std::vector<SynthBlob>& blobs) {
    kora_input_type in{};
    if (setting_.scanMode == ENV_SCAN_MODE_NOISE_SENSING) {
      // The region check of the front end wants a whole hybrid frame; the
      // noise-sensing rows lead it.
      probes.push_back(setting_.opPtIndex);
      raw_ = road_.render({});
      const kora_config_lcd_type& lcd = road_.config().lcd;
      std::normal_distribution<double> g(0.0, noiseOf(setting_.opPtIndex));
      for (int i = 0; i < lcd.numTxLineNoiseSensing * lcd.numRxLineNoiseSensing; ++i)
        raw_[static_cast<size_t>(i)] = static_cast<int16_t>(2000 + std::lround(g(rng_)));
      in = road_.input(raw_, 120);
      in.frameType = ENV_FRAME_TYPE_NOISE_SENSING;
    } else {
      raw_ = road_.render(blobs);
      in = road_.input(raw_, 120);
    }
    in.currAfeSetting = setting_;
    in.currAfeSetting.reportRate = 120;
    const RoadFrame& f = road_.run(in);
    if (f.env.afeSettingChangeInd == AFE_SETTING_TO_REQUESTED_SETTING) {
      setting_.opPtIndex = f.env.requestedAfeSetting.opPtIndex;
      setting_.scanMode = f.env.requestedAfeSetting.scanMode;
    }
    return f;
  }

  const env_afe_setting_type& setting() const { return setting_; }
  std::vector<AfeHalOpPtIndexType> probes;  // operating point of every noise-sensing frame

 private:
  Road& road_;
  env_afe_setting_type setting_;
  std::vector<int16_t> raw_;
  std::mt19937 rng_{5};
};

// Runs frames until the AFE is back on hybrid scans after a search.
void run_search(Afe& afe, const std::vector<SynthBlob>& blobs, int maxFrames = 40) {
  for (int i = 0; i < maxFrames; ++i) {
    afe.frame(blobs);
    if (!afe.probes.empty() && afe.setting().scanMode == ENV_SCAN_MODE_HYBRID) return;
  }
  ADD_FAILURE() << "the search did not end within " << maxFrames << " frames";
}

TEST(GovernorRoad, NoiseSensingFramesAreDroppedAndTheSearchFindsTheQuietPoint) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  Afe afe(road);
  for (int i = 0; i < 5; ++i) afe.frame({});
  // Only the third point probed is quiet: the search must tell it apart.
  afe.noiseOf = [&](AfeHalOpPtIndexType p) { return afe.probes.size() >= 3 && p == afe.probes[2] ? 2.0 : 150.0; };
  char text[8] = {};
  uint32_t used = 99;
  ASSERT_EQ(kora_exec_command(road.handle(), TRIGGER_FREQUENCY_SEARCH, 0, text, sizeof(text), &used), 0);
  EXPECT_EQ(used, 0u);

  // Every noise-sensing frame is one dropped frame that still counts as touched.
  for (int i = 0; i < 40 && !(afe.probes.size() >= 3 && afe.setting().scanMode == ENV_SCAN_MODE_HYBRID); ++i) {
    const bool sensing = afe.setting().scanMode == ENV_SCAN_MODE_NOISE_SENSING;
    const RoadFrame& f = afe.frame({});
    if (sensing) {
      EXPECT_EQ(f.out.numFrame, 1);
      EXPECT_TRUE(f.dropped);
      EXPECT_TRUE(f.out.frame[0].hasTouch);
      EXPECT_EQ(f.out.frame[0].numTouch, 0);
    }
  }
  ASSERT_GE(afe.probes.size(), 3u);
  EXPECT_EQ(afe.probes.size(), 3u) << "the search goes on past a quiet point";
  EXPECT_EQ(afe.setting().scanMode, ENV_SCAN_MODE_HYBRID);
  EXPECT_EQ(afe.setting().opPtIndex, afe.probes[2]) << "the search did not pick the quiet point";
}

TEST(GovernorRoad, OperatingPointChangeSwallowsOneFrameAsTheNewBaseline) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  Afe afe(road);
  for (int i = 0; i < 5; ++i) afe.frame({});
  const AfeHalOpPtIndexType start = afe.setting().opPtIndex;
  afe.noiseOf = [&](AfeHalOpPtIndexType p) { return p == start ? 150.0 : 2.0; };
  ASSERT_EQ(kora_exec_command(road.handle(), TRIGGER_FREQUENCY_SEARCH, 0, nullptr, 0, nullptr), 0);
  run_search(afe, {});
  ASSERT_NE(afe.setting().opPtIndex, start);
  // The first hybrid frame on the new point becomes its baseline: dropped,
  // untouched, whatever lies on the panel (nothing here, as a switch while
  // touched waits for the lift).
  const RoadFrame& swallowed = afe.frame({});
  EXPECT_TRUE(swallowed.dropped);
  EXPECT_FALSE(swallowed.out.frame[0].hasTouch);
  EXPECT_EQ(road.handle()->prevMutualCapOpPtIndex, afe.setting().opPtIndex);
  // A finger afterwards is found on the new baseline.
  for (int i = 0; i < 3; ++i) afe.frame({synth_finger(9.0, 6.0, kPeak)});
  const RoadFrame& f = afe.frame({synth_finger(9.0, 6.0, kPeak)});
  ASSERT_EQ(f.points.size(), 1u);
  EXPECT_NEAR(f.points[0].x, sensor_to_pixel(9.0), kMaxErrorPx);
}

// Every point is noisy, the least noisy is not the one in use: the governor
// goes back to the point in use, drops the touched frames until the finger
// lifts, then moves to its choice.
TEST(GovernorRoad, SwitchWaitingForALiftDropsTheTouchedFrames) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  Afe afe(road);
  for (int i = 0; i < 5; ++i) afe.frame({});
  const AfeHalOpPtIndexType start = afe.setting().opPtIndex;
  afe.noiseOf = [&](AfeHalOpPtIndexType p) { return afe.probes.size() >= 2 && p == afe.probes[1] ? 80.0 : 200.0; };
  const std::vector<SynthBlob> finger = {synth_finger(9.0, 6.0, kPeak)};
  for (int i = 0; i < 3; ++i) afe.frame(finger);
  ASSERT_EQ(kora_exec_command(road.handle(), TRIGGER_FREQUENCY_SEARCH, 0, nullptr, 0, nullptr), 0);
  run_search(afe, finger);
  ASSERT_GE(afe.probes.size(), 2u);
  const AfeHalOpPtIndexType chosen = afe.probes[1];
  ASSERT_NE(chosen, start);
  EXPECT_EQ(afe.setting().opPtIndex, start) << "back to the point in use while touched";
  EXPECT_EQ(road.handle()->handleEnvGov->state, WAIT_UNTIL_NO_TOUCH);
  for (int i = 0; i < 5; ++i) {
    const RoadFrame& f = afe.frame(finger);
    EXPECT_TRUE(f.dropped) << "touched frame " << i << " reported during the wait";
    EXPECT_TRUE(f.out.frame[0].hasTouch);
    EXPECT_EQ(f.out.frame[0].numTouch, 0);
  }
  // The lift lets the switch go ahead.
  for (int i = 0; i < 5; ++i) afe.frame({});
  EXPECT_EQ(afe.setting().opPtIndex, chosen);
  EXPECT_EQ(road.handle()->handleEnvGov->state, ENVGOV_STABLE);
}

}  // namespace
