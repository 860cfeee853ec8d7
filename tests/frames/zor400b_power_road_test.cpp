// The touch-to-wake road on the simulated ZOR400B: a stop with a
// touch-to-wake mask hands the panel to the MCU's gesture programme
// (command 0xFA00), a double tap reaches the framework's frame-data client,
// and the start brings host frames back.
#include <gtest/gtest.h>

#include <string>

#include "sim_rig.h"
#include "zor_driver.h"

namespace {

constexpr uint8_t kDoubleTapAndSymbols = 0x60;
constexpr uint16_t kMcuCommand = 0x6008;
constexpr uint16_t kRunTtw = 0xFA00;
constexpr uint16_t kContinueTtw = 0xFA02;

SimContact tap(uint64_t t_us, double x, double y) {
  return {.t0_us = t_us, .t1_us = t_us + 80000, .x0 = x, .y0 = y, .x1 = x, .y1 = y};
}

void double_tap_reaches_the_framework(SimRig& rig, size_t events, double x, double y) {
  const uint64_t t = rig.panel.elapsed_us() + 20000;
  rig.panel.add_contact(tap(t, x, y));
  rig.panel.add_contact(tap(t + 250000, x + 0.2, y));
  ASSERT_TRUE(rig.wait_ttw_events(events)) << "double taps seen by the MCU: " << rig.panel.talo().double_taps();
  EXPECT_EQ(rig.ttw_events()[events - 1].type, AFE_HAL_TTW_DOUBLE_TAP);
}

TEST(Zor400bTouchToWake, AStopWithTheMaskRunsTheGestureCommandAndADoubleTapReachesTheFrameworkUntilTheStart) {
  SimRig rig(SimModel::ZOR400B, "touchsim_zor400b.toml");
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(10));
  ASSERT_EQ(Zeb_SetTTW(rig.h, kDoubleTapAndSymbols), ZEB_S_SUCCESS);
  ASSERT_TRUE(rig.stop());
  ASSERT_TRUE(sim_eventually([&] { return rig.panel.talo().program() == SimTalo::Program::TouchToWake; }))
      << "last MCU command " << rig.sim.peek(kMcuCommand);
  EXPECT_EQ(rig.sim.peek(kMcuCommand), kRunTtw);
  EXPECT_FALSE(rig.panel.scanning()) << "the host scan is off";
  double_tap_reaches_the_framework(rig, 1, 5, 8);
  // The MCU was told to go on with its own continue word: a second double tap is reported too.
  double_tap_reaches_the_framework(rig, 2, 3, 4);
  EXPECT_EQ(rig.sim.peek(kMcuCommand), kContinueTtw);
  const uint64_t frames = rig.frames();
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(rig.wait_frames(10)) << "frames after touch-to-wake: " << rig.frames() - frames;
  EXPECT_NE(rig.panel.talo().program(), SimTalo::Program::TouchToWake);
  EXPECT_TRUE(rig.down());
}

}  // namespace
