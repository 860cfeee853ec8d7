// The whole frame road on the simulated ZOR400B: one TX line per cycle, the
// frame reordered rather than decoded, the rest of the engine as on ZOR400A.
#include <gtest/gtest.h>

#include <vector>

#include "panel_roads.h"
#include "sim_rig.h"
#include "zor_chip.h"

namespace {

constexpr const char* kConfig = "touchsim_zor400b.toml";

TEST(Zor400bRoad, FramesFlowAtTheConfiguredRateInTheModelsLayout) {
  SimRig rig(SimModel::ZOR400B, kConfig);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(30)) << "frames: " << rig.frames() << ", scanned " << rig.panel.frames();
  ASSERT_NE(chip, nullptr);
  EXPECT_STREQ(chip->hal_info.product_name, "ZOR400B");
  const std::vector<uint32_t> ids = rig.frame_ids();
  // Each frame once and in order (a frame the worker is too slow for may
  // be dropped under a sanitizer; the ZOR400A road checks that none is).
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]) << "at " << i;
  EXPECT_NEAR(rig.panel.period_us(), 8333, 40) << "120 Hz in the ZOR400B frame period register";
  EXPECT_EQ(rig.sim.peek(0x6011), 0x00DF) << "free running";
  EXPECT_EQ(rig.sim.peek(0x6010), kSimTx | (3 << 10)) << "16 mutual and 3 background rows";
  EXPECT_TRUE(rig.down());
}

TEST(Zor400bRoad, FramesReorderToThePanelImageValueForValue) {
  SimRig rig(SimModel::ZOR400B, kConfig);
  std::vector<int16_t> decoded;
  std::vector<int32_t> image;
  ASSERT_NO_FATAL_FAILURE(sim_frames_of_a_held_finger(rig, decoded, image));
  for (size_t i = 0; i < image.size(); ++i) EXPECT_EQ(decoded[i], image[i]) << "node " << i;
  EXPECT_GT(image[6 * kSimRx + 4], image[0] + 400) << "the finger is in the image";
  EXPECT_TRUE(rig.down());
}

TEST(Zor400bRoad, AFingerOnThePanelComesOutAsATouchAtItsPosition) {
  SimRig rig(SimModel::ZOR400B, kConfig);
  ASSERT_NO_FATAL_FAILURE(expect_a_finger_comes_out_at(rig, 8, 3));
  EXPECT_TRUE(rig.down());
}

TEST(Zor400bRoad, StopAndStartAndASecondInitKeepFramesFlowing) {
  SimRig rig(SimModel::ZOR400B, kConfig);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(5));
  ASSERT_TRUE(rig.stop());
  EXPECT_EQ(rig.sim.peek(0x6011), 0) << "the stop stopped the scan";
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(rig.wait_frames(5)) << "after the restart";
  ASSERT_TRUE(rig.stop_and_deinit());
  ASSERT_TRUE(rig.init_and_start());
  ASSERT_TRUE(rig.wait_frames(5)) << "after a second bring-up";
  EXPECT_TRUE(rig.down());
}

}  // namespace
