// The whole frame road on the simulated ZOR400B: one TX line per cycle, the
// frame reordered rather than decoded, the rest of the engine as on ZOR400A.
#include <gtest/gtest.h>

#include <vector>

#include "sim_rig.h"
#include "zor_chip.h"

namespace {

constexpr const char* kConfig = "touchsim_zor400b.toml";

// Sensor position to screen pixel of the touchsim panel: 4 mm lines, 62.5 um
// pixels, line 0 half a pitch inside the edge.
int pixel_of(double line) { return static_cast<int>(32 + 64 * line); }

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
  rig.panel.add_contact(
      {.t0_us = 0, .t1_us = 60000000, .x0 = 4, .y0 = 6, .x1 = 4, .y1 = 6, .peak0 = 500, .peak1 = 500});
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(10));
  const std::vector<int16_t> decoded = rig.decoded();
  const std::vector<int32_t> image = rig.panel.last_image();
  ASSERT_EQ(image.size(), static_cast<size_t>(kSimTx * kSimRx));
  ASSERT_GE(decoded.size(), image.size());
  for (size_t i = 0; i < image.size(); ++i) EXPECT_EQ(decoded[i], image[i]) << "node " << i;
  EXPECT_GT(image[6 * kSimRx + 4], image[0] + 400) << "the finger is in the image";
  EXPECT_TRUE(rig.down());
}

TEST(Zor400bRoad, AFingerOnThePanelComesOutAsATouchAtItsPosition) {
  SimRig rig(SimModel::ZOR400B, kConfig);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(60)) << "baseline frames";
  const uint64_t t = rig.panel.elapsed_us();
  rig.panel.add_contact({.t0_us = t, .t1_us = t + 400000, .x0 = 8, .y0 = 3, .x1 = 8, .y1 = 3});
  ASSERT_TRUE(rig.wait_frames(60));
  const std::vector<SimTouch> touches = rig.touches();
  ASSERT_FALSE(touches.empty());
  const SimTouch last = touches.back();
  EXPECT_NEAR(last.x, pixel_of(8), 16) << "x runs along the RX lines";
  EXPECT_NEAR(last.y, pixel_of(3), 16) << "y along the TX lines";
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
