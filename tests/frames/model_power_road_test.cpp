// The touch-to-wake road on the simulated ZOR400B and ZOR401A: a stop with a
// touch-to-wake mask hands the panel to the MCU's gesture programme (ZOR400B
// command 0xFA00, ZOR401A command 52), double taps reach the framework's
// frame-data client, and the start brings host frames back. On the ZOR401A a
// stop while the MCU idles goes to touch-to-wake from the idle programme too.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panel_roads.h"
#include "sim_rig.h"
#include "zor_driver.h"

namespace {

constexpr uint8_t kDoubleTapAndSymbols = 0x60;

SimRigOptions zor400b_options(std::vector<std::pair<std::string, std::string>> extra = {}) {
  return {.model = SimModel::ZOR400B, .config_file = "touchsim_zor400b.toml", .config = std::move(extra)};
}

SimRigOptions zor401a_image_set(std::vector<std::pair<std::string, std::string>> extra = {}) {
  SimRigOptions o;
  o.model = SimModel::ZOR401A;
  o.config_file = "touchsim_zor401a.toml";
  o.image_set = true;
  o.config = std::move(extra);
  o.config.push_back({"sGeneralConfig.bMultipleFWCapability", "1"});
  return o;
}

struct TtwModel {
  const char* name;
  SimRigOptions (*options)(std::vector<std::pair<std::string, std::string>>);
  uint16_t mcu_command;  // the register holding the last MCU command
  uint16_t run_ttw;      // the command that starts the gesture programme
  // The word that tells the MCU to go on after a report, where the model has its own.
  std::optional<uint16_t> continue_ttw;
};

const TtwModel kModels[] = {
    {"Zor400b", zor400b_options, 0x6008, 0xFA00, 0xFA02},
    {"Zor401a", zor401a_image_set, 0x6009, 52, std::nullopt},
};

// Two taps at one place; waits for the framework to see the double tap.
void double_tap_reaches_the_framework(SimRig& rig, size_t events, double x, double y) {
  const uint64_t t = rig.panel.elapsed_us() + 20000;
  rig.panel.add_contact(sim_tap(t, x, y));
  rig.panel.add_contact(sim_tap(t + 250000, x + 0.2, y));
  ASSERT_TRUE(rig.wait_ttw_events(events)) << "double taps seen by the MCU: " << rig.panel.talo().double_taps();
  EXPECT_EQ(rig.ttw_events()[events - 1].type, AFE_HAL_TTW_DOUBLE_TAP);
}

// Whether the framework starts scanning again after touch-to-wake.
void start_brings_frames_back(SimRig& rig) {
  ASSERT_NO_FATAL_FAILURE(expect_frames_after_the_start(rig));
  EXPECT_NE(rig.panel.talo().program(), SimTalo::Program::TouchToWake);
}

class TouchToWake : public ::testing::TestWithParam<TtwModel> {};

TEST_P(TouchToWake, AStopWithTheMaskRunsTheGestureCommandAndDoubleTapsReachTheFrameworkUntilTheStart) {
  const TtwModel& m = GetParam();
  SimRig rig(m.options({}));
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(10));
  ASSERT_EQ(Zeb_SetTTW(rig.h, kDoubleTapAndSymbols), ZEB_S_SUCCESS);
  ASSERT_TRUE(rig.stop());
  ASSERT_TRUE(sim_eventually([&] { return rig.panel.talo().program() == SimTalo::Program::TouchToWake; }))
      << "last MCU command " << rig.sim.peek(m.mcu_command);
  EXPECT_EQ(rig.sim.peek(m.mcu_command), m.run_ttw);
  EXPECT_FALSE(rig.panel.scanning()) << "the host scan is off";
  double_tap_reaches_the_framework(rig, 1, 5, 8);
  // The MCU was told to go on: a second double tap is reported too.
  double_tap_reaches_the_framework(rig, 2, 3, 4);
  if (m.continue_ttw) {
    EXPECT_EQ(rig.sim.peek(m.mcu_command), *m.continue_ttw);
  }
  start_brings_frames_back(rig);
  EXPECT_TRUE(rig.down());
}

INSTANTIATE_TEST_SUITE_P(Models, TouchToWake, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<TtwModel>& info) { return std::string(info.param.name); });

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
