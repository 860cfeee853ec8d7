// Active idle on the simulated controllers: after the configured idle time
// without touch the framework hands the scan to the controller's idle mode,
// and a touch brings frames and touch events back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "panel_roads.h"
#include "sim_rig.h"
#include "zeb_impl.h"

namespace {

using namespace std::chrono_literals;

struct IdleCase {
  const char* name;
  SimModel model;
  const char* config;
  bool image_set;
};

class ActiveIdleRoad : public ::testing::TestWithParam<IdleCase> {};

TEST_P(ActiveIdleRoad, EachTouchAfterTheIdleTimeWakesTheFrameworkAndReachesTheHost) {
  const IdleCase& c = GetParam();
  SimRigOptions o;
  o.model = c.model;
  o.config_file = c.config;
  o.image_set = c.image_set;
  o.config = {{"sGeneralConfig.nActiveIdleTime", "200"}};
  if (c.image_set) o.config.push_back({"sGeneralConfig.bMultipleFWCapability", "1"});
  SimRig rig(o);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(10));
  // Two rounds: the second idle entry follows a wake, not a start.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(sim_eventually([&] { return sim_sub_state(rig.h) == SUB_STATE_ACTIVE_IDLE; }))
        << "round " << round << ": no idle after 200 ms without touch";
    std::this_thread::sleep_for(100ms);
    const size_t touches_before = rig.touches().size();
    const size_t events_before = rig.event_ids().size();
    const uint64_t t = rig.panel.elapsed_us();
    rig.panel.add_contact({.t0_us = t, .t1_us = t + 300000, .x0 = 5, .y0 = 9, .x1 = 5, .y1 = 9});
    ASSERT_TRUE(sim_eventually([&] { return rig.touches().size() > touches_before; }))
        << "round " << round << ": the touch was lost";
    EXPECT_EQ(sim_sub_state(rig.h), SUB_STATE_ACTIVE) << "round " << round;
    const SimTouch last = rig.touches().back();
    EXPECT_NEAR(last.x, 32 + 64 * 5, 16) << "round " << round;
    EXPECT_NEAR(last.y, 32 + 64 * 9, 16) << "round " << round;
    ASSERT_TRUE(sim_eventually([&] { return rig.event_ids().size() > events_before; }))
        << "round " << round << ": no touch event reached Zeb_GetTouchEvent";
  }
  EXPECT_TRUE(rig.down());
}

// The simulated TALO runs its idle programme on the ZOR400A, ZOR401A and ZOR400B.
INSTANTIATE_TEST_SUITE_P(
    EachModel, ActiveIdleRoad,
    ::testing::Values(IdleCase{"Zor400aOneImage", SimModel::ZOR400A, "touchsim.toml", false},
                      IdleCase{"Zor400aImageSet", SimModel::ZOR400A, "touchsim.toml", true},
                      IdleCase{"Zor401aOneImage", SimModel::ZOR401A, "touchsim_zor401a.toml", false},
                      IdleCase{"Zor401aImageSet", SimModel::ZOR401A, "touchsim_zor401a.toml", true},
                      IdleCase{"Zor400bOneImage", SimModel::ZOR400B, "touchsim_zor400b.toml", false},
                      IdleCase{"Zor400bImageSet", SimModel::ZOR400B, "touchsim_zor400b.toml", true}),
    [](const ::testing::TestParamInfo<IdleCase>& i) { return std::string(i.param.name); });

}  // namespace
