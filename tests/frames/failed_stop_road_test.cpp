// A stop whose controller suspend fails on the real AFE: the controller went
// to sleep all the same and the AFE refuses a second suspend, so the stop
// tried again must still take the engine down, start it again and close it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "panel_roads.h"
#include "sim_rig.h"
#include "touch_driver_host.h"

namespace {

class FailedStopRoad : public ::testing::TestWithParam<SimModelCase> {};

TEST_P(FailedStopRoad, IsTriedAgainAndTheEngineStartsAndGoesDown) {
  SimRig rig(GetParam().model, GetParam().config);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));

  host_touch_driver_force_result(HOST_TD_SPI_SUSPEND, HOST_TD_EIO);
  EXPECT_EQ(Zeb_Stop(rig.h), ZEB_S_EFAIL) << "the controller's suspend failed";
  host_touch_driver_clear_forced();
  EXPECT_EQ(Zeb_DeInit(rig.h), ZEB_S_EINVALSTATE) << "still started";

  // The rig's touch-event reader leaves only with the stop event: without it
  // the rig could not be taken down at all.
  if (Zeb_Stop(rig.h) != ZEB_S_SUCCESS) {
    std::fprintf(stderr, "the stop tried again failed: the engine can never go down\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  EXPECT_FALSE(rig.stop()) << "already stopped; the reader has left with the stop event";
  ASSERT_TRUE(rig.start());
  EXPECT_TRUE(rig.wait_frames(3)) << "frames again after the start";
  EXPECT_TRUE(rig.down());
}

INSTANTIATE_TEST_SUITE_P(Models, FailedStopRoad, ::testing::ValuesIn(kSimModelCases), sim_model_case_name);

}  // namespace
