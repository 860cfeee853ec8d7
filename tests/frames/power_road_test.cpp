// The power roads on the simulated ZOR400A: the framework's active idle
// hands the scan to the TALO's idle programme and a touch wakes it with a
// frame; a stop with a touch-to-wake mask leaves the TALO running its
// gesture programme, and a double tap or strokes on the virtual panel reach
// the framework's frame-data client through the island frame path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "panel_roads.h"
#include "sim_rig.h"
#include "zeb_debug_trace.h"
#include "zor_driver.h"

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kDoubleTapAndSymbols = 0x60;

SimRigOptions image_set_options(std::vector<std::pair<std::string, std::string>> extra = {}) {
  SimRigOptions o;
  o.image_set = true;
  o.config = std::move(extra);
  o.config.push_back({"sGeneralConfig.bMultipleFWCapability", "1"});
  return o;
}

bool island_path_on() {
  if (pAfeCtx == nullptr) return false;
  MM_CriticalSection_Enter(pAfeCtx->mutex_command);
  const bool on = std::atomic_ref<bool>(pAfeCtx->is_in_timg).load();
  MM_CriticalSection_Leave(pAfeCtx->mutex_command);
  return on;
}

// Sensor line to feed coordinate (128 per pitch, line centres at +64).
int feed_of(double line) { return static_cast<int>(128 * line + 64); }

class TouchToWakeRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.up());
    ASSERT_TRUE(rig.wait_frames(10));
    ASSERT_EQ(Zeb_SetTTW(rig.h, kDoubleTapAndSymbols), ZEB_S_SUCCESS);
    ASSERT_TRUE(rig.stop());
    ASSERT_TRUE(sim_eventually([&] { return rig.panel.talo().program() == SimTalo::Program::TouchToWake; }))
        << "the stop leaves the TALO running its gesture programme";
    EXPECT_TRUE(island_path_on());
    EXPECT_FALSE(rig.panel.scanning()) << "the host scan is off";
  }

  SimRig rig{image_set_options()};
};

TEST_F(TouchToWakeRoad, ADoubleTapReachesTheFrameDataClientAndTheStartBringsFramesBack) {
  const uint64_t t = rig.panel.elapsed_us() + 20000;
  rig.panel.add_contact(sim_tap(t, 5, 8));
  rig.panel.add_contact(sim_tap(t + 250000, 5.2, 8.1));
  ASSERT_TRUE(rig.wait_ttw_events(1)) << "double taps seen by the TALO: " << rig.panel.talo().double_taps();
  const std::vector<SimTtwEvent> events = rig.ttw_events();
  EXPECT_EQ(events[0].type, AFE_HAL_TTW_DOUBLE_TAP);
  EXPECT_TRUE(events[0].stroke_lengths.empty());

  // A second double tap is reported too: the TALO was told to go on.
  const uint64_t t2 = rig.panel.elapsed_us() + 20000;
  rig.panel.add_contact(sim_tap(t2, 3, 4));
  rig.panel.add_contact(sim_tap(t2 + 250000, 3, 4));
  ASSERT_TRUE(rig.wait_ttw_events(2));

  const uint64_t frames = rig.frames();
  ASSERT_TRUE(rig.start());
  EXPECT_FALSE(island_path_on());
  ASSERT_TRUE(rig.wait_frames(10)) << "frames after touch-to-wake: " << rig.frames() - frames;
  EXPECT_EQ(rig.panel.talo().program(), SimTalo::Program::None);
  EXPECT_TRUE(rig.down());
}

TEST_F(TouchToWakeRoad, StrokesReachTheFrameDataClientWithTheirPoints) {
  const uint64_t t = rig.panel.elapsed_us() + 20000;
  rig.panel.add_contact({.t0_us = t, .t1_us = t + 300000, .x0 = 2, .y0 = 3, .x1 = 9, .y1 = 3});
  rig.panel.add_contact({.t0_us = t + 400000, .t1_us = t + 700000, .x0 = 4, .y0 = 2, .x1 = 4, .y1 = 12});
  ASSERT_TRUE(rig.wait_ttw_events(1, 5000)) << "stroke reports: " << rig.panel.talo().stroke_reports();
  const SimTtwEvent e = rig.ttw_events()[0];
  EXPECT_EQ(e.type, AFE_HAL_TTW_STROKES);
  EXPECT_EQ(e.ttw_err, 0xF001u) << "the feed's header";
  ASSERT_EQ(e.stroke_lengths.size(), 2u);
  EXPECT_GE(e.stroke_lengths[0], 20);
  EXPECT_GE(e.stroke_lengths[1], 20);
  ASSERT_EQ(e.coordinates.size(), 2u * (e.stroke_lengths[0] + e.stroke_lengths[1]));
  // First stroke: along RX (x rises, y stays on TX line 3); second along TX.
  // Where a stroke's first and last samples fall depends on the TALO's 10 ms
  // schedule: within a line and a half.
  const size_t n0 = e.stroke_lengths[0];
  EXPECT_NEAR(e.coordinates[0], feed_of(2), 192);
  EXPECT_NEAR(e.coordinates[2 * (n0 - 1)], feed_of(9), 192);
  for (size_t p = 0; p < n0; ++p) EXPECT_NEAR(e.coordinates[2 * p + 1], feed_of(3), 2) << "point " << p;
  for (size_t p = 1; p < n0; ++p) EXPECT_GE(e.coordinates[2 * p], e.coordinates[2 * p - 2]) << "point " << p;
  EXPECT_NEAR(e.coordinates[2 * n0], feed_of(4), 2);
  EXPECT_NEAR(e.coordinates[2 * n0 + 1], feed_of(2), 192);
  EXPECT_GT(e.coordinates[2 * (n0 + e.stroke_lengths[1] - 1) + 1], feed_of(10)) << "the second stroke's end";
  EXPECT_TRUE(rig.down());
}

TEST_F(TouchToWakeRoad, AHostileFeedIsDroppedAndTheNextGoodOneArrives) {
  // Announces more bytes than it holds and carries no header.
  std::vector<uint16_t> hostile(602, 0x8001);
  rig.panel.talo().report_feed(hostile, 2000);
  ASSERT_TRUE(rig.wait_ttw_events(1));
  SimTtwEvent e = rig.ttw_events()[0];
  EXPECT_TRUE(e.stroke_lengths.empty()) << "nothing decoded from a feed without its header";
  EXPECT_TRUE(e.coordinates.empty());
  // Header right, but 40 stroke ends and a point cut by the feed's end.
  std::vector<uint16_t> ends{0xF001};
  for (int k = 0; k < 40; ++k) ends.push_back(static_cast<uint16_t>(0x8000 + k));
  ends.push_back(700);
  rig.panel.talo().report_feed(ends, static_cast<uint16_t>(2 * ends.size()));
  ASSERT_TRUE(rig.wait_ttw_events(2));
  e = rig.ttw_events()[1];
  EXPECT_EQ(e.stroke_lengths.size(), 30u) << "stroke ends beyond the table's 30 are dropped";
  EXPECT_TRUE(e.coordinates.empty());
  EXPECT_TRUE(rig.down());
}

TEST_F(TouchToWakeRoad, CloseDuringTouchToWakeReturns) { EXPECT_TRUE(rig.down()); }

// Trace words of the ring (error or information) of one image that equal `word`.
int trace_count(bool island, uint32_t word) {
  std::vector<uint32_t> big(ZEB_DEBUG_DUMP_BIMG_BYTES / 4), isl(ZEB_DEBUG_DUMP_TIMG_BYTES / 4);
  ZebDebugTraceDump(big.data(), ZEB_DEBUG_DUMP_BIMG_BYTES, isl.data(), ZEB_DEBUG_DUMP_TIMG_BYTES);
  const std::vector<uint32_t>& d = island ? isl : big;
  return static_cast<int>(std::count(d.begin() + ZEB_DEBUG_DUMP_HEADER_BYTES / 4, d.end(), word));
}

TEST_F(TouchToWakeRoad, AControllerResetInTouchToWakeBringsTheControllerUpAndBackToTouchToWake) {
  ZebDebugTraceInit();
  const unsigned boots = rig.sim.boots();
  rig.panel.fault(SimFault::SpontaneousReset);
  ASSERT_TRUE(sim_eventually([&] { return rig.sim.boots() > boots + 1; })) << "the controller is brought up again";
  // The island frame step's re-initialisation word names the AFE's island
  // twin (file 2) in the island rings, not the big image's AFE abstraction.
  EXPECT_GE(trace_count(true, ZebDebugTraceWord(ZEB_TRACE_AREA_AFE, 2, 0xee)), 1);
  EXPECT_EQ(trace_count(false, ZebDebugTraceWord(ZEB_TRACE_AREA_AFE, 1, 0xee)), 0);
  // The framework is still stopped: the controller watches for a wake again
  // rather than scanning for a host that is not listening.
  ASSERT_TRUE(sim_eventually([&] { return rig.panel.talo().program() == SimTalo::Program::TouchToWake; }));
  EXPECT_TRUE(island_path_on());
  EXPECT_FALSE(rig.panel.scanning()) << "the host scan is off";

  const uint64_t t = rig.panel.elapsed_us() + 20000;
  rig.panel.add_contact(sim_tap(t, 5, 8));
  rig.panel.add_contact(sim_tap(t + 250000, 5.2, 8.1));
  ASSERT_TRUE(rig.wait_ttw_events(1)) << "a double tap after the reset wakes the host";
  EXPECT_EQ(rig.ttw_events()[0].type, AFE_HAL_TTW_DOUBLE_TAP);

  ASSERT_NO_FATAL_FAILURE(expect_frames_after_the_start(rig));
  EXPECT_TRUE(rig.down());
}

TEST(TouchToWakeEntry, WithoutItsImageTheStopGoesToStandbyAndTheMcuIsNotCommanded) {
  SimRig rig;  // one active image only
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(5));
  ASSERT_EQ(Zeb_SetTTW(rig.h, kDoubleTapAndSymbols), ZEB_S_SUCCESS);
  ASSERT_TRUE(rig.stop());
  EXPECT_FALSE(island_path_on());
  EXPECT_NE(rig.sim.peek(0x6009), 50) << "no gesture command";
  EXPECT_EQ(rig.panel.talo().program(), SimTalo::Program::None);
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(rig.wait_frames(10)) << "the standby start brings the controller up again";
  EXPECT_TRUE(rig.down());
}

class IdleRoad : public ::testing::TestWithParam<bool> {};

TEST_P(IdleRoad, ActiveIdleHandsTheScanToTheTaloAndATouchWakesItWithFrames) {
  SimRig rig(image_set_options({{"sGeneralConfig.nActiveIdleTime", "200"}}));
  rig.panel.talo().set_early_wake(GetParam());
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(sim_eventually([&] { return rig.panel.talo().program() == SimTalo::Program::Idle; }))
      << "no idle after 200 ms without touch";
  EXPECT_FALSE(rig.panel.scanning());
  const uint64_t idle_frames = rig.frames();
  std::this_thread::sleep_for(150ms);
  EXPECT_LE(rig.frames(), idle_frames + 1) << "the framework gets no frames while the TALO idles";

  const uint64_t t = rig.panel.elapsed_us();
  rig.panel.add_contact({.t0_us = t, .t1_us = t + 600000, .x0 = 5, .y0 = 9, .x1 = 5, .y1 = 9});
  ASSERT_TRUE(sim_eventually([&] { return rig.panel.talo().wakes() == 1; }));
  ASSERT_TRUE(rig.wait_frames(20)) << "frames after the wake";
  EXPECT_TRUE(rig.panel.scanning()) << "the host scans again";
  ASSERT_TRUE(sim_eventually([&] { return !rig.touches().empty(); }));
  const SimTouch last = rig.touches().back();
  EXPECT_NEAR(last.x, 32 + 64 * 5, 16);
  EXPECT_NEAR(last.y, 32 + 64 * 9, 16);
  EXPECT_TRUE(rig.down());
}

INSTANTIATE_TEST_SUITE_P(WakeKinds, IdleRoad, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "EarlyWake" : "WakeWithFrame");
                         });

TEST(IdleThenTouchToWake, AStopWhileIdlingEntersTouchToWakeFromTheIdleProgramme) {
  SimRig rig(image_set_options({{"sGeneralConfig.nActiveIdleTime", "200"}}));
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(sim_eventually([&] { return rig.panel.talo().program() == SimTalo::Program::Idle; }));
  ASSERT_EQ(Zeb_SetTTW(rig.h, kDoubleTapAndSymbols), ZEB_S_SUCCESS);
  ASSERT_TRUE(rig.stop());
  ASSERT_TRUE(sim_eventually([&] { return rig.panel.talo().program() == SimTalo::Program::TouchToWake; }));
  const uint64_t t = rig.panel.elapsed_us() + 20000;
  rig.panel.add_contact(sim_tap(t, 6, 6));
  rig.panel.add_contact(sim_tap(t + 250000, 6, 6));
  ASSERT_TRUE(rig.wait_ttw_events(1));
  EXPECT_EQ(rig.ttw_events()[0].type, AFE_HAL_TTW_DOUBLE_TAP);
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(rig.wait_frames(10));
  EXPECT_TRUE(rig.down());
}

}  // namespace
