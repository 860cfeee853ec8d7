// The power roads on the simulated ZOR401A: a stop with a touch-to-wake mask
// hands the panel to the TALO's gesture programme (command 52) and a double
// tap reaches the framework's frame-data client; a stop while the TALO idles
// goes to touch-to-wake from the idle programme; the start brings host
// frames back either way.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "sim_rig.h"
#include "zor_driver.h"

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kDoubleTapAndSymbols = 0x60;
constexpr uint16_t kMcuCommand = 0x6009;
constexpr uint16_t kRunTtw = 52;

SimRigOptions zor401a_image_set(std::vector<std::pair<std::string, std::string>> extra = {}) {
  SimRigOptions o;
  o.model = SimModel::ZOR401A;
  o.config_file = "touchsim_zor401a.toml";
  o.image_set = true;
  o.config = std::move(extra);
  o.config.push_back({"sGeneralConfig.bMultipleFWCapability", "1"});
  return o;
}

SimContact tap(uint64_t t_us, double x, double y) {
  return {.t0_us = t_us, .t1_us = t_us + 80000, .x0 = x, .y0 = y, .x1 = x, .y1 = y};
}

// Two taps at one place; waits for the framework to see the double tap.
void double_tap_reaches_the_framework(SimRig& rig, size_t events, double x, double y) {
  const uint64_t t = rig.panel.elapsed_us() + 20000;
  rig.panel.add_contact(tap(t, x, y));
  rig.panel.add_contact(tap(t + 250000, x + 0.2, y));
  ASSERT_TRUE(rig.wait_ttw_events(events)) << "double taps seen by the TALO: " << rig.panel.talo().double_taps();
  EXPECT_EQ(rig.ttw_events()[events - 1].type, AFE_HAL_TTW_DOUBLE_TAP);
}

// Whether the framework starts scanning again after touch-to-wake.
void start_brings_frames_back(SimRig& rig) {
  const uint64_t frames = rig.frames();
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(rig.wait_frames(10)) << "frames after touch-to-wake: " << rig.frames() - frames;
  EXPECT_NE(rig.panel.talo().program(), SimTalo::Program::TouchToWake);
}

TEST(Zor401aTouchToWake, AStopWithTheMaskRunsCommand52AndDoubleTapsReachTheFrameworkUntilTheStart) {
  SimRig rig(zor401a_image_set());
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(10));
  ASSERT_EQ(Zeb_SetTTW(rig.h, kDoubleTapAndSymbols), ZEB_S_SUCCESS);
  ASSERT_TRUE(rig.stop());
  ASSERT_TRUE(sim_eventually([&] { return rig.panel.talo().program() == SimTalo::Program::TouchToWake; }))
      << "last MCU command " << rig.sim.peek(kMcuCommand);
  EXPECT_EQ(rig.sim.peek(kMcuCommand), kRunTtw);
  EXPECT_FALSE(rig.panel.scanning()) << "the host scan is off";
  double_tap_reaches_the_framework(rig, 1, 5, 8);
  // The TALO was told to go on: a second double tap is reported too.
  double_tap_reaches_the_framework(rig, 2, 3, 4);
  start_brings_frames_back(rig);
  EXPECT_TRUE(rig.down());
}

TEST(Zor401aTouchToWake, AStopWhileIdlingEntersTouchToWakeFromTheIdleProgramme) {
  SimRig rig(zor401a_image_set({{"sGeneralConfig.nActiveIdleTime", "200"}}));
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(sim_eventually([&] { return rig.panel.talo().program() == SimTalo::Program::Idle; }))
      << "no idle after 200 ms without touch";
  ASSERT_EQ(Zeb_SetTTW(rig.h, kDoubleTapAndSymbols), ZEB_S_SUCCESS);
  ASSERT_TRUE(rig.stop());
  ASSERT_TRUE(sim_eventually([&] { return rig.panel.talo().program() == SimTalo::Program::TouchToWake; }));
  double_tap_reaches_the_framework(rig, 1, 6, 6);
  start_brings_frames_back(rig);
  EXPECT_TRUE(rig.down());
}

}  // namespace
