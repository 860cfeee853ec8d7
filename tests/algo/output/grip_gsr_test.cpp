// Grip suppression region: touches that land in an edge band are suppressed;
// one that slides out into the interior is reported from the screen edge.
#include <gtest/gtest.h>

#include <vector>

#include "kora_grip_gsr.h"
#include "output_stage_fixture.h"

using namespace output_test;

namespace {

// Reference panel 1792 x 1024 px of 62.5 um: bands of 5.6 mm left and
// right (89.6 px) and 3.2 mm top and bottom (51.2 px), 5 % each.
class Grip : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_ = reference_config();
    cfg_->grip_gsr = {5600, 5600, 3200, 3200};
    ASSERT_EQ(kora_grip_gsr_Create(&g_, cfg_.get()), 0);
  }
  // One frame as the pipeline runs it: the reported touches in identifier
  // order, the stage, then its verdicts applied to the back-end record.
  KORA_BEFilters* frame(const std::vector<Touch>& touches, uint32_t partial = 1) {
    KORA_BEFilters* b = rig_.refill(touches, ++T_);
    n_ = 0;
    for (int j = 0; j < KORA_BEF_MAX_IDS && n_ < GRIP_GSR_MAX_TOUCHES; ++j) {
      if (b->nTouches[j] <= 0) continue;
      list_[n_++] = {j, static_cast<float>(b->ppXY[j][0].x), static_cast<float>(b->ppXY[j][0].y)};
    }
    if (n_ == 0) {
      kora_grip_gsr_Reset(&g_);
    } else {
      EXPECT_EQ(kora_grip_gsr_Process(n_, list_, nullptr, &g_, partial), 0);
      EXPECT_EQ(kora_grip_gsr_Apply(&g_, b), 0);
    }
    return b;
  }
  static bool killed(const KORA_BEFilters* b, int id) { return b->isDroppedStatus[id] == ISDROPPED_STATUS_KILLED; }

  std::unique_ptr<kora_config_type> cfg_;
  GRIP_GSR_Object g_{};
  GRIP_GSR_TouchPointCoordinate list_[GRIP_GSR_MAX_TOUCHES]{};
  int n_ = 0;
  MapRig rig_;
  uint32_t T_ = 0;
};

// Identifiers, slots and list entries all differ here: the verdicts must
// follow the identifier of each slot's touch.
TEST_F(Grip, TouchSlidingOutOfABandIsReleasedAtTheEdge) {
  KORA_BEFilters* b = frame({{2, 500, 500}, {7, 40, 500}});
  EXPECT_TRUE(killed(b, 7));
  EXPECT_FALSE(killed(b, 2));
  EXPECT_FALSE(killed(b, 1));  // the slot of identifier 7

  // A third touch takes the next slot; 7 is still in its band.
  b = frame({{0, 800, 300}, {2, 500, 500}, {7, 60, 510}});
  EXPECT_TRUE(killed(b, 7));
  EXPECT_FALSE(killed(b, 0));
  EXPECT_FALSE(killed(b, 2));

  // Out into the interior: reported once at x = 0 on the line through its
  // last band position and the new one, y = 541 - 160 x 31 / 100.
  b = frame({{0, 800, 300}, {2, 500, 500}, {7, 160, 541}});
  EXPECT_FALSE(killed(b, 7));
  EXPECT_EQ(b->ppXY[7][0].x, 0);
  EXPECT_EQ(b->ppXY[7][0].y, 491);
  EXPECT_EQ(b->ppXY[2][0].x, 500);
  EXPECT_EQ(b->ppXY[2][0].y, 500);
  EXPECT_EQ(b->ppXY[0][0].x, 800);
  EXPECT_EQ(b->ppXY[0][0].y, 300);
  EXPECT_EQ(list_[2].id, 7);
  EXPECT_FLOAT_EQ(list_[2].x, 0.0f);
  EXPECT_FLOAT_EQ(list_[2].y, 491.0f);
  EXPECT_FLOAT_EQ(list_[1].x, 500.0f);
  const GRIP_GSR_ExtrapolatedPoints& e = g_.extrapolated_points[1];
  EXPECT_FLOAT_EQ(e.mid_point.x, 30.0f);
  EXPECT_FLOAT_EQ(e.mid_point.y, 500.0f);

  // From then on it is an ordinary interior touch.
  b = frame({{0, 800, 300}, {2, 500, 500}, {7, 200, 560}});
  EXPECT_FALSE(killed(b, 7));
  EXPECT_EQ(b->ppXY[7][0].x, 200);
  EXPECT_EQ(b->ppXY[7][0].y, 560);
}

TEST_F(Grip, EveryBandReleasesTowardsItsOwnEdge) {
  struct Case {
    const char* name;
    CoordType band, inside;
    CoordType edge;
  };
  const Case cases[] = {
      {"right", xy(1760, 300), xy(1660, 331), xy(1792, 290)},  // 331 - 132 x 31 / 100 = 290.1
      {"top", xy(700, 20), xy(731, 120), xy(693, 0)},          // 731 - 120 x 31 / 100 = 693.8
      {"bottom", xy(700, 1010), xy(731, 910), xy(695, 1024)},  // 731 - 114 x 31 / 100 = 695.7
  };
  for (const Case& c : cases) {
    SetUp();
    frame({{4, c.band.x, c.band.y}});
    KORA_BEFilters* b = frame({{4, c.inside.x, c.inside.y}});
    const GRIP_GSR_ExtrapolatedPoints& e = g_.extrapolated_points[0];
    EXPECT_EQ(b->ppXY[4][0].x, static_cast<int>(e.edge_point.x)) << c.name;
    EXPECT_EQ(b->ppXY[4][0].y, static_cast<int>(e.edge_point.y)) << c.name;
    EXPECT_EQ(b->ppXY[4][0].x, c.edge.x) << c.name;
    EXPECT_EQ(b->ppXY[4][0].y, c.edge.y) << c.name;
  }
}

TEST_F(Grip, WithoutPartialGripNothingIsSuppressed) {
  // Lands in the band, leaves it, enters another: always reported, never
  // moved.
  const std::vector<CoordType> path{xy(40, 500), xy(160, 500), xy(1780, 500), xy(900, 20), xy(900, 500)};
  for (const CoordType& p : path) {
    KORA_BEFilters* b = frame({{3, p.x, p.y}}, /*partial=*/0);
    EXPECT_FALSE(killed(b, 3)) << p.x << "," << p.y;
    EXPECT_EQ(b->ppXY[3][0].x, p.x);
    EXPECT_EQ(b->ppXY[3][0].y, p.y);
  }
  // With partial grip, a touch that reached a band from the interior is
  // still reported.
  SetUp();
  EXPECT_FALSE(killed(frame({{3, 500, 500}}), 3));
  EXPECT_FALSE(killed(frame({{3, 40, 500}}), 3));
  EXPECT_EQ(g_.current_touches[0].touch_state, ITR_TO_GSR);
  EXPECT_FALSE(killed(frame({{3, 500, 500}}), 3));
  EXPECT_EQ(g_.current_touches[0].touch_state, IN_ITR);
}

TEST_F(Grip, SlotIsFreedWhenItsTouchDisappears) {
  EXPECT_TRUE(killed(frame({{5, 40, 500}}), 5));
  // Gone for one frame (another touch stays), then back in the interior:
  // a new touch.
  frame({{6, 900, 500}});
  EXPECT_FALSE(killed(frame({{5, 160, 500}, {6, 900, 500}}), 5));
  // A frame without touches clears every slot; landing in a band again is
  // suppressed again.
  frame({});
  EXPECT_TRUE(killed(frame({{5, 40, 500}}), 5));
}

TEST_F(Grip, AtMostTenTouchesAreTracked) {
  GRIP_GSR_TouchPointCoordinate list[12];
  for (int id = 0; id < 12; ++id) list[id] = {id, 40.0f, 100.0f + 60.0f * id};
  list[11].x = -50.0f;
  ASSERT_EQ(kora_grip_gsr_Process(12, list, nullptr, &g_, 1), 0);
  for (int k = 0; k < GRIP_GSR_MAX_TOUCHES; ++k) {
    EXPECT_EQ(g_.current_touches[k].touch_id, k);
    EXPECT_EQ(g_.current_touches[k].touch_state, IN_GSR);
  }
  EXPECT_FLOAT_EQ(list[11].x, -50.0f);  // beyond the tenth entry nothing is read or written
}

// When the edge cannot be computed (no motion across the band's axis), the
// touch keeps its own sample, whatever an earlier frame left in the table.
TEST_F(Grip, FailedDivisionGuardLeavesTheSampleAlone) {
  struct Case {
    GRIP_GSR_Side side;
    float px, py, cx, cy;  // normalised previous and current positions
  };
  const Case cases[] = {
      {left_edge, 0.2f, 0.3f, 0.2f, 0.5f},
      {right_edge, 0.8f, 0.3f, 0.8f, 0.5f},
      {top_edge, 0.3f, 0.4f, 0.5f, 0.4f},
      {bottom_edge, 0.3f, 0.6f, 0.5f, 0.6f},
  };
  for (const Case& c : cases) {
    SetUp();
    KORA_BEFilters* b = rig_.refill({{9, 896, 512}}, ++T_);
    g_.extrapolated_points[0].edge_point = {9, 0.0f, 123.0f};  // stale
    GRIP_GSR_LiveTouches& cur = g_.current_touches[0];
    cur = {9, true_, GSR_TO_ITR, c.side, {9, c.cx, c.cy}};
    g_.previous_touches[0] = {9, true_, IN_GSR, c.side, {9, c.px, c.py}};
    GRIP_GSR_TouchPointCoordinate list[1] = {{9, 896.0f, 512.0f}};
    kora_grip_gsr_Extrapolate_Backward(&g_, list, 1);
    ASSERT_EQ(kora_grip_gsr_Apply(&g_, b), 0);
    EXPECT_FLOAT_EQ(list[0].x, 896.0f) << c.side;
    EXPECT_FLOAT_EQ(list[0].y, 512.0f) << c.side;
    EXPECT_EQ(b->ppXY[9][0].x, 896) << c.side;
    EXPECT_EQ(b->ppXY[9][0].y, 512) << c.side;
    EXPECT_FLOAT_EQ(g_.extrapolated_points[0].edge_point.y, 123.0f) << c.side;
  }
}

TEST_F(Grip, PointsAreClampedAndAnEmptyScreenStopsTheStage) {
  GRIP_GSR_TouchPointCoordinate list[2] = {{1, -20.0f, 2000.0f}, {2, 2000.0f, -5.0f}};
  ASSERT_EQ(kora_grip_gsr_Process(2, list, nullptr, &g_, 1), 0);
  EXPECT_FLOAT_EQ(list[0].x, 0.0f);
  EXPECT_FLOAT_EQ(list[0].y, 1024.0f);
  EXPECT_FLOAT_EQ(list[1].x, 1792.0f);
  EXPECT_FLOAT_EQ(list[1].y, 0.0f);

  cfg_->lcd.numRxPixel = 0;
  ASSERT_EQ(kora_grip_gsr_Create(&g_, cfg_.get()), 0);
  GRIP_GSR_TouchPointCoordinate one[2] = {{1, 40.0f, 2000.0f}, {2, 40.0f, 2000.0f}};
  EXPECT_EQ(kora_grip_gsr_Process(2, one, nullptr, &g_, 1), 1);
  EXPECT_FLOAT_EQ(one[0].x, 0.0f);
  EXPECT_FLOAT_EQ(one[0].y, 1024.0f);
  EXPECT_FLOAT_EQ(one[1].y, 2000.0f);  // only the first point is clamped
  for (const GRIP_GSR_LiveTouches& s : g_.current_touches) EXPECT_EQ(s.touch_id, -1);
  EXPECT_EQ(kora_grip_gsr_Process(1, nullptr, nullptr, &g_, 1), -1);
}

TEST(GripConfig, BandsAreFractionsOfThePanelExtent) {
  auto cfg = reference_config();
  cfg->grip_gsr = {5600, 11200, 3200, 6400};
  GRIP_GSR_Object g{};
  ASSERT_EQ(kora_grip_gsr_Create(&g, cfg.get()), 0);
  const GRIP_GSR_RegionSize& r = g.grip_region_size;
  EXPECT_FLOAT_EQ(r.gsr_right_edge_size, 0.05f);
  EXPECT_FLOAT_EQ(r.gsr_left_edge_size, 0.1f);
  EXPECT_FLOAT_EQ(r.gsr_top_edge_size, 0.05f);
  EXPECT_FLOAT_EQ(r.gsr_bottom_edge_size, 0.1f);
  EXPECT_EQ(r.lcd_max_X, 1792);
  EXPECT_EQ(r.lcd_max_Y, 1024);

  // Swapped axes exchange the extents.
  cfg->lcd.coordSwapXY = 1;
  ASSERT_EQ(kora_grip_gsr_Create(&g, cfg.get()), 0);
  EXPECT_FLOAT_EQ(r.gsr_right_edge_size, 5600.0f / 64000.0f);
  EXPECT_FLOAT_EQ(r.gsr_top_edge_size, 3200.0f / 112000.0f);
  EXPECT_EQ(r.lcd_max_X, 1024);
  EXPECT_EQ(r.lcd_max_Y, 1792);

  // A panel without area has no bands.
  cfg->lcd.pixelPitchTxUm = 0.0f;
  ASSERT_EQ(kora_grip_gsr_Create(&g, cfg.get()), 0);
  EXPECT_EQ(r.gsr_left_edge_size, 0.0f);
  EXPECT_EQ(r.gsr_bottom_edge_size, 0.0f);
  EXPECT_EQ(kora_grip_gsr_Create(nullptr, cfg.get()), -1);
}

}  // namespace
