// A controller reset while the panel watches for touch-to-wake, on the
// models whose touch-to-wake frames come on the big image: the receiver
// brings the controller up again and hands it back to the gesture programme,
// since the framework is still stopped, and a double tap still wakes it.
#include <gtest/gtest.h>

#include <string>

#include "panel_roads.h"
#include "sim_rig.h"
#include "zor_driver.h"

namespace {

struct ResetCase {
  const char* name;
  SimModel model;
  const char* config_file;
};

class TouchToWakeReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(TouchToWakeReset, BringsTheControllerUpAndBackToTouchToWake) {
  SimRig rig(sim_image_set_options(GetParam().model, GetParam().config_file));
  ASSERT_NO_FATAL_FAILURE(sim_up_into_touch_to_wake(rig));

  const unsigned boots = rig.sim.boots();
  rig.panel.fault(SimFault::SpontaneousReset);
  ASSERT_TRUE(sim_eventually([&] { return rig.sim.boots() > boots + 1; })) << "the controller is brought up again";
  ASSERT_TRUE(sim_eventually([&] { return rig.panel.talo().program() == SimTalo::Program::TouchToWake; }))
      << "the controller watches for a wake again";
  EXPECT_FALSE(rig.panel.scanning()) << "the host scan is off";

  const uint64_t t = rig.panel.elapsed_us() + 20000;
  rig.panel.add_contact(sim_tap(t, 5, 8));
  rig.panel.add_contact(sim_tap(t + 250000, 5.2, 8));
  ASSERT_TRUE(rig.wait_ttw_events(1)) << "double taps seen by the TALO: " << rig.panel.talo().double_taps();
  EXPECT_EQ(rig.ttw_events()[0].type, AFE_HAL_TTW_DOUBLE_TAP);

  ASSERT_NO_FATAL_FAILURE(expect_frames_after_the_start(rig));
  EXPECT_TRUE(rig.down());
}

INSTANTIATE_TEST_SUITE_P(Models, TouchToWakeReset,
                         ::testing::Values(ResetCase{"ZOR400B", SimModel::ZOR400B, "touchsim_zor400b.toml"},
                                           ResetCase{"ZOR401A", SimModel::ZOR401A, "touchsim_zor401a.toml"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
