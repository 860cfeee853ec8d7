// The whole frame road on the simulated ZOR400A: the controller's interrupt,
// the receiver thread, the frame read and decode, the framework and the
// algorithm, out to the touch events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <cstdlib>

#include "log_capture.h"
#include "sim_core.h"
#include "sim_rig.h"

namespace {

TEST(FramesRoad, FramesFlowAtTheConfiguredRateWithConsecutiveIds) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(30)) << "frames: " << rig.frames() << ", scanned " << rig.panel.frames();
  const std::vector<uint32_t> ids = rig.frame_ids();
  ASSERT_GE(ids.size(), 30u);
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1) << "at " << i;
  // The reader gets an event only when the report changes; their ids rise.
  const std::vector<uint32_t> events = rig.event_ids();
  for (size_t i = 1; i < events.size(); ++i) EXPECT_GT(events[i], events[i - 1]) << "event " << i;
  EXPECT_NEAR(rig.panel.period_us(), 8333, 40) << "120 Hz programmed (266 ticks of 32 kHz)";
  EXPECT_TRUE(rig.down());
}

}  // namespace

namespace {

// Sensor position to screen pixel of the touchsim panel: 4 mm lines, 62.5 um
// pixels, line 0 half a pitch inside the edge.
int pixel_of(double line) { return static_cast<int>(32 + 64 * line); }

TEST(FramesRoad, FramesDecodeToThePanelImage) {
  SimRig rig;
  rig.panel.add_contact(
      {.t0_us = 0, .t1_us = 60000000, .x0 = 4, .y0 = 6, .x1 = 4, .y1 = 6, .peak0 = 500, .peak1 = 500});
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(10));
  const std::vector<int16_t> decoded = rig.decoded();
  const std::vector<int32_t> image = rig.panel.last_image();
  ASSERT_EQ(image.size(), static_cast<size_t>(kSimTx * kSimRx));
  ASSERT_GE(decoded.size(), image.size());
  // The multi-drive decode has a gain of its own: value = gain x node + offset,
  // taken from an untouched node and the finger's peak.
  const size_t quiet = 0, peak = 6 * kSimRx + 4;
  ASSERT_NE(image[peak], image[quiet]);
  const double gain = double(decoded[peak] - decoded[quiet]) / double(image[peak] - image[quiet]);
  EXPECT_GT(gain, 0.5);
  int worst = 0;
  for (size_t i = 0; i < image.size(); ++i) {
    const double want = decoded[quiet] + gain * (image[i] - image[quiet]);
    worst = std::max(worst, static_cast<int>(std::lround(std::abs(decoded[i] - want))));
  }
  EXPECT_LE(worst, 2) << "gain " << gain;
}

TEST(FramesRoad, AFingerOnThePanelComesOutAsATouchAtItsPosition) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(60)) << "baseline frames";
  const uint64_t t = rig.panel.elapsed_us();
  rig.panel.add_contact({.t0_us = t, .t1_us = t + 400000, .x0 = 5, .y0 = 9, .x1 = 5, .y1 = 9});
  ASSERT_TRUE(rig.wait_frames(60));
  const std::vector<SimTouch> touches = rig.touches();
  ASSERT_FALSE(touches.empty());
  const SimTouch last = touches.back();
  EXPECT_NEAR(last.x, pixel_of(5), 16) << "x runs along the RX lines";
  EXPECT_NEAR(last.y, pixel_of(9), 16) << "y along the TX lines";
}

}  // namespace

namespace {

TEST(FramesCycles, StopAndStartKeepFramesFlowing) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(5));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(rig.stop()) << "cycle " << i;
    ASSERT_TRUE(rig.start()) << "cycle " << i;
    ASSERT_TRUE(rig.wait_frames(5)) << "cycle " << i << ": the start was not lost";
  }
  EXPECT_TRUE(rig.down());
}

TEST(FramesCycles, DeinitAndInitBringTheControllerUpAgain) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(5));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(rig.stop_and_deinit()) << "cycle " << i;
    ASSERT_TRUE(rig.init_and_start()) << "cycle " << i;
    ASSERT_TRUE(rig.wait_frames(5)) << "cycle " << i;
  }
  EXPECT_TRUE(rig.down());
}

TEST(FramesCycles, CloseWhileFramesFlowReturns) {
  for (int i = 0; i < 3; ++i) {
    SimRig rig;
    ASSERT_TRUE(rig.up());
    ASSERT_TRUE(rig.wait_frames(3));
    EXPECT_TRUE(rig.down());
  }
}

struct FaultCase {
  const char* name;
  SimFault fault;
  uint32_t duration_us;
};

class FramesFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FramesFaults, FramesFlowAgainAfterTheFault) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(5));
  rig.panel.fault(GetParam().fault, GetParam().duration_us);
  // The watchdog (333 ms) restarts a controller that went quiet.
  ASSERT_TRUE(rig.wait_frames(20, 5000)) << GetParam().name << ": frames " << rig.frames();
  EXPECT_TRUE(rig.down());
}

INSTANTIATE_TEST_SUITE_P(EachKnob, FramesFaults,
                         ::testing::Values(FaultCase{"ErrorBit", SimFault::ErrorBit, 0},
                                           FaultCase{"SpontaneousReset", SimFault::SpontaneousReset, 0},
                                           FaultCase{"StuckLine", SimFault::StuckLine, 100000},
                                           FaultCase{"Silence", SimFault::Silence, 500000},
                                           FaultCase{"FailingStatusRead", SimFault::FailingStatusRead, 0}),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The same road on the simulated ZOR401A with its reference panel: CRC
// frames, the MCU starting the scan, frames with background and
// self-capacitance rows, and a finger out as a touch at its place.
TEST(FramesRoadZor401a, AFingerOnTheVirtualPanelIsReportedAtItsPlace) {
  SimRig rig(SimModel::ZOR401A, "touchsim_zor401a.toml");
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(60)) << "baseline frames: " << rig.frames() << ", scanned " << rig.panel.frames();
  const uint64_t t = rig.panel.elapsed_us();
  rig.panel.add_contact({.t0_us = t, .t1_us = t + 400000, .x0 = 4, .y0 = 6, .x1 = 4, .y1 = 6});
  ASSERT_TRUE(rig.wait_frames(60));
  EXPECT_EQ(rig.sim.crc_errors(), 0u);
  EXPECT_EQ(rig.sim.frame_errors(), 0u);
  EXPECT_TRUE(rig.sim.core().mcu_running()) << "the MCU drives the scan with self-capacitance rows";
  const std::vector<SimTouch> touches = rig.touches();
  ASSERT_FALSE(touches.empty());
  const SimTouch& last = touches.back();
  EXPECT_NEAR(last.x, pixel_of(4), 16) << "x runs along the RX lines";
  EXPECT_NEAR(last.y, pixel_of(6), 16) << "y along the TX lines";
  EXPECT_TRUE(rig.down());
  EXPECT_FALSE(rig.sim.core().mcu_running()) << "the stop halts the MCU";
}

}  // namespace

namespace {

TEST(FramesRoadZor401a, CorruptedRepliesAreRefusedAndFramesFlowAgain) {
  SimRig rig(SimModel::ZOR401A, "touchsim_zor401a.toml");
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(10));
  LogCapture log;
  rig.sim.corrupt_crc(4);
  ASSERT_TRUE(rig.wait_frames(20, 5000)) << "frames: " << rig.frames();
  EXPECT_GE(log.count("chip_read_crc(): CRC failed"), 1) << log.dump();
  // A write frame that reaches the controller with a wrong CRC is dropped
  // there: the driver's frames always carry the right one.
  EXPECT_EQ(rig.sim.crc_errors(), 0u);
  EXPECT_TRUE(rig.down());
}

}  // namespace
