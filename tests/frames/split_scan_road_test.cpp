// Split scanning on the whole road: the configuration's routing word makes
// the controller scan the last TX lines one at a time after the multi-drive
// code of the others; the frames decode to the panel image on every line and
// a finger dragged across the split stays one contact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "panel_roads.h"
#include "sim_rig.h"

namespace {

struct SplitCase {
  const char* name;
  SimModel model;
  const char* file;
  const char* routing;  // info.routing: low byte the split lines, bit 15 the split route
};

SimRigOptions split_options(const SplitCase& c) {
  SimRigOptions o;
  o.model = c.model;
  o.config_file = c.file;
  o.config = {{"info.routing", c.routing}};
  return o;
}

class SplitScanRoad : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitScanRoad, FramesDecodeToThePanelImageOnEveryLine) {
  SimRig rig(split_options(GetParam()));
  // A finger on the last (split) lines and one on the code lines.
  rig.panel.add_contact(
      {.t0_us = 0, .t1_us = 60000000, .x0 = 4, .y0 = 14.6, .x1 = 4, .y1 = 14.6, .peak0 = 500, .peak1 = 500});
  rig.panel.add_contact(
      {.t0_us = 0, .t1_us = 60000000, .x0 = 9, .y0 = 5, .x1 = 9, .y1 = 5, .peak0 = 400, .peak1 = 400});
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(10));
  const std::vector<int16_t> decoded = rig.decoded();
  const std::vector<int32_t> image = rig.panel.last_image();
  ASSERT_EQ(image.size(), static_cast<size_t>(kSimTx * kSimRx));
  ASSERT_GE(decoded.size(), image.size());
  // Every line, split or not, has the decode's gain of 2 over the same
  // untouched level (within the one count the code lines' decoding rows
  // leave on a baseline whose cycle sums reach 30000).
  const size_t quiet = 0;
  int worst = 0;
  size_t worst_at = 0;
  for (size_t i = 0; i < image.size(); ++i) {
    const int want = decoded[quiet] + 2 * (image[i] - image[quiet]);
    if (std::abs(decoded[i] - want) > worst) {
      worst = std::abs(decoded[i] - want);
      worst_at = i;
    }
  }
  EXPECT_LE(worst, 1) << "TX " << worst_at / kSimRx << " RX " << worst_at % kSimRx << ": " << decoded[worst_at]
                      << " for " << image[worst_at];
  EXPECT_TRUE(rig.down());
}

TEST_P(SplitScanRoad, AFingerDraggedAcrossTheSplitStaysOneContact) {
  SimRig rig(split_options(GetParam()));
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(60)) << "baseline frames: " << rig.frames();
  const uint64_t t = rig.panel.elapsed_us();
  rig.panel.add_contact({.t0_us = t, .t1_us = t + 800000, .x0 = 6, .y0 = 9, .x1 = 6, .y1 = 15});
  ASSERT_TRUE(rig.wait_frames(120));
  const std::vector<SimTouch> touches = rig.touches();
  ASSERT_FALSE(touches.empty());
  std::set<int32_t> ids;
  for (const SimTouch& s : touches) ids.insert(s.id);
  EXPECT_EQ(ids.size(), 1u) << "one finger, one contact";
  EXPECT_NEAR(touches.back().y, sim_pixel_of(15), 24) << "it ends on the last split line";
  EXPECT_NEAR(touches.back().x, sim_pixel_of(6), 16);
  EXPECT_TRUE(rig.down());
}

INSTANTIATE_TEST_SUITE_P(
    Models, SplitScanRoad,
    ::testing::Values(SplitCase{"Zor400aTwoSplitLines", SimModel::ZOR400A, "touchsim.toml", "2"},
                      SplitCase{"Zor400aSplitRoutedFourLines", SimModel::ZOR400A, "touchsim.toml", "32772"},
                      SplitCase{"Zor401aTwoSplitLines", SimModel::ZOR401A, "touchsim_zor401a.toml", "2"}),
    [](const ::testing::TestParamInfo<SplitCase>& i) { return std::string(i.param.name); });

}  // namespace
