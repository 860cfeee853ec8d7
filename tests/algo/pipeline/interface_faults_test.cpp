// Faults of the interface around the pipeline, each driven through the calls
// a framework makes: the debounce clock without a report rate, a refused
// reconfiguration, destroy and resume with bad arguments, and the key bits of
// a frame the governor drops.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "env_gov.h"
#include "failing_alloc.h"
#include "kora_legacy.h"
#include "kora_pipeline.h"
#include "log_capture.h"
#include "road_rig.h"
#include "touchreplay.h"

namespace {

constexpr double kPeak = 800.0;

// One frame of the given contacts with the given raw report rate.
const RoadFrame& step_at_rate(Road& road, const std::vector<SynthBlob>& blobs, int32_t rate) {
  static std::vector<int16_t> raw;
  raw = road.render(blobs);
  return road.run(road.input(raw, static_cast<uint32_t>(rate)));
}

class ZeroReportRate : public ::testing::TestWithParam<int32_t> {};

// Without a usable rate the handler starts from the full-rate period, so the
// debounce times grow and a lift ends the touch.
TEST_P(ZeroReportRate, DebounceClockRunsAndALiftEndsTheTouch) {
  const int32_t rate = GetParam();
  {
    Road road;
    ASSERT_TRUE(road.open()) << road.error();
    for (int i = 0; i < 5; ++i) step_at_rate(road, {}, rate);
    for (int i = 0; i < 10; ++i)
      ASSERT_EQ(step_at_rate(road, {synth_finger(10.3, 6.6, kPeak)}, rate).points.size(), 1u);
    EXPECT_GT(road.handle()->deBnce.msec_per_frame_Q, 0u);
    int reported = 0;
    for (int i = 0; i < 20; ++i) reported += step_at_rate(road, {}, rate).points.empty() ? 0 : 1;
    EXPECT_LE(reported, 2) << "the lifted finger is still reported";
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ZeroReportRate, ::testing::Values(0, -30),
                         [](const ::testing::TestParamInfo<int32_t>& i) {
                           return i.param == 0 ? std::string("Zero") : std::string("Negative");
                         });

// The governor's layout: noise mode 0 without classes, noise mode 1 with some
// (so the governor can still be created).
void break_governor_layout(kora_config_type& c) {
  afe_hal_power_mode_capability& pm = c.envGov.power_mode[AFE_HAL_POWER_MODE_ACTIVE];
  pm.noise_mode[0] = {0, 4};
  pm.noise_mode[1] = {2, 3};
}

TEST(InterfaceFaults, ReconfigurationTheGovernorRefusesChangesNothing) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  const env_gov_type govBefore = *road.handle()->handleEnvGov;
  auto next = touchreplay::newConfig();
  std::memcpy(next.get(), &road.handle()->config, sizeof(kora_config_type));
  next->envGov.noTouchThresh = 777;
  next->envGov.noiseThreshTriggerFreqSearch = 999;
  next->touchDetection.fingerDetectionThreshold = 2000;
  break_governor_layout(*next);
  LogCapture log;
  EXPECT_EQ(kora_set_config(road.handle(), next.get()), -1);
  EXPECT_TRUE(log.contains("Number of noise modes in ACTIVE mode is configured to be zero!")) << log.dump();
  EXPECT_NE(road.handle()->config.touchDetection.fingerDetectionThreshold, 2000);
  const env_gov_type& g = *road.handle()->handleEnvGov;
  EXPECT_EQ(g.noTouchThresh, govBefore.noTouchThresh);
  EXPECT_EQ(g.noiseThreshTriggerFreqSearch, govBefore.noiseThreshTriggerFreqSearch);
  EXPECT_EQ(g.touchThresh, govBefore.touchThresh);
  // The instance runs on the old configuration.
  road.step({synth_finger(7.0, 7.0, kPeak)});
  EXPECT_EQ(road.step({synth_finger(7.0, 7.0, kPeak)}).points.size(), 1u);
}

TEST(InterfaceFaults, CreationWithAGovernorLayoutItsResetRefusesFails) {
  Road road;
  ASSERT_TRUE(road.load()) << road.error();
  break_governor_layout(road.config());
  const HeapSnapshot before;
  EXPECT_FALSE(road.start());
  EXPECT_EQ(road.handle(), nullptr);
  EXPECT_EQ(before.leaked_blocks(), 0);
}

TEST(InterfaceFaults, DestroyWithABadHandleReleasesTheConditioningBuffers) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  // A null handle while a sound instance lives: its buffers stay.
  {
    LogCapture log;
    EXPECT_EQ(kora_destroy(nullptr), -1);
    EXPECT_TRUE(log.contains("kora_destroy failed"));
  }
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(road.step({synth_finger(7.0, 7.0, kPeak)}).points.size(), 1u);

  // The instance's own handle, overwritten: nothing sound holds the buffers.
  kora_handle_type h = road.handle();
  const uint32_t magic = h->magic;
  h->magic = 0;
  EXPECT_EQ(kora_destroy(h), -1);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(baseline, nullptr);
  EXPECT_EQ(sc_working_buffer, nullptr);
  // A frame on the half-destroyed instance is refused, not run on freed memory.
  h->magic = magic;
  std::vector<int16_t> raw = road.render({});
  EXPECT_EQ(road.run(road.input(raw, 120)).result, -1);
  road.close();  // the context itself
}

TEST(InterfaceFaults, ResumeSaysSoWhenTheSaved2DRegionIsEmpty) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  std::vector<int16_t> saved((16u + 1u) * 28u, 1234);
  const int16_t keep = baseline[0];
  const AfeOffsetSizeType absent = {-1, 0};
  for (const int16_t size : {int16_t{0}, int16_t{-4}}) {
    SCOPED_TRACE("size " + std::to_string(size));
    kora_resume_type rs{};
    rs.baselineData = saved.data();
    rs.baselineDataInfo.Region2D.PrimaryCapWithBackgroundNoise = {0, size};
    rs.baselineDataInfo.Region2D.ConcurrentSelfCapTx = absent;
    rs.baselineDataInfo.Region2D.ConcurrentSelfCapRx = absent;
    rs.baselineDataInfo.Buttons = {absent, absent, absent, absent};
    LogCapture log;
    EXPECT_EQ(kora_resume(road.handle(), &rs), 0);
    EXPECT_EQ(log.count("kora_resume: saved 2D region", 3), 1) << log.dump();
    EXPECT_EQ(baseline[0], keep);
  }
  // Offset -1 is the ordinary "nothing saved": no complaint.
  kora_resume_type rs{};
  rs.baselineDataInfo.Region2D.PrimaryCapWithBackgroundNoise = absent;
  LogCapture log;
  EXPECT_EQ(kora_resume(road.handle(), &rs), 0);
  EXPECT_EQ(log.count_at_level(3), 0) << log.dump();
}

// A governor drop withholds the touch report of the frame, not the keys: the
// key state machine has run on this frame's key samples, and a key pressed
// through a frequency search must not flicker off.
TEST(InterfaceFaults, GovernorDropKeepsTheKeyBitsOfTheFrame) {
  Road road;
  ASSERT_TRUE(road.open({{"NumofButton = 0       # no capacitive keys on this panel",
                          "NumofButton = 1\nbuttonThd_press = 100\nbuttonThd_lift = 60\nMax_ButtonThd = 1000\n"
                          "buttonDebounceTimeMs = 16\nbuttonDebounceTimeMs_after2Dtouch = 16\n"
                          "buttonPreprocessEnabled = 1"}}))
      << road.error();
  const size_t hybrid = (16u + 1u) * 28u;
  std::vector<int16_t> raw;
  const auto frame = [&](const std::vector<SynthBlob>& blobs, int16_t key) -> const RoadFrame& {
    raw = road.render(blobs);
    raw.push_back(static_cast<int16_t>(1000 + key));
    kora_input_type in = road.input(raw, 120);
    in.rawDataInfo.Region2D.PrimaryCapWithBackgroundNoise = {0, static_cast<int16_t>(2 * hybrid)};
    in.rawDataInfo.Buttons.PrimaryCap = {static_cast<int16_t>(2 * hybrid), 2};
    return road.run(in);
  };
  for (int i = 0; i < 5; ++i) frame({}, 0);
  bool pressed = false;
  for (int i = 0; i < 30 && !pressed; ++i) pressed = frame({}, 300).out.frame[0].buttonStatus == 1;
  ASSERT_TRUE(pressed) << "the key never came up pressed";
  ASSERT_FALSE(road.last().dropped);

  // The governor waits for a lift on an operating point the AFE is not on:
  // every frame is unexpected and asks for a drop.
  env_gov_type& g = *road.handle()->handleEnvGov;
  g.state = WAIT_UNTIL_NO_TOUCH;
  g.waitUntilNoTouchOpPt = 3;
  g.fDropFrame = 1;
  const RoadFrame& f = frame({synth_finger(7.0, 7.0, kPeak)}, 300);
  EXPECT_EQ(f.out.numFrame, 1);
  EXPECT_TRUE(f.dropped);
  EXPECT_TRUE(f.out.frame[0].hasTouch);
  EXPECT_EQ(f.out.frame[0].numTouch, 0);
  EXPECT_EQ(f.out.frame[0].buttonStatus, 1);
  EXPECT_EQ(road.last().out.frame[0].buttonStatus, 1);
}

}  // namespace
