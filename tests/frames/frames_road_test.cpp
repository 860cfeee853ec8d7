// The whole frame road on the simulated ZOR400A: the controller's interrupt,
// the receiver thread, the frame read and decode, the framework and the
// algorithm, out to the touch events.
#include <gtest/gtest.h>

#include "sim_rig.h"

namespace {

TEST(FramesRoad, FramesFlowAtTheConfiguredRateWithConsecutiveIds) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(30)) << "frames: " << rig.frames() << ", scanned " << rig.panel.frames();
  const std::vector<uint32_t> ids = rig.frame_ids();
  ASSERT_GE(ids.size(), 30u);
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1) << "at " << i;
  EXPECT_NEAR(rig.panel.period_us(), 8333, 40) << "120 Hz programmed (266 ticks of 32 kHz)";
  EXPECT_TRUE(rig.down());
}

}  // namespace
