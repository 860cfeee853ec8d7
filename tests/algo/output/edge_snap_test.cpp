// Edge snap: a fast swipe that lifts near an edge ends on the edge.
#include <gtest/gtest.h>

#include <vector>

#include "kora_edge_snap.h"
#include "log_capture.h"
#include "output_stage_fixture.h"

using namespace output_test;

namespace {

// Reference panel 1792 x 1024 px at 62.5 um: inside distance 1600 px (the
// 100 mm at load), outside distance 3 px (200 um).
class EdgeSnap : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_ = reference_config();
    // The distances persist across resets; start every case from those at load.
    kora_edge_Snap_setDefaultEdgeSnapMinInsideEdgeUm(KORA_EDGE_SNAP_INSIDE_UM_AT_LOAD);
    kora_edge_Snap_setDefaultEdgeSnapMinOutsideEdgeUm(KORA_EDGE_SNAP_OUTSIDE_UM_AT_LOAD);
    es_ = {1, 0.0f, 0.0f};
    ASSERT_EQ(kora_edgeSnap_reset(&es_, &cfg_->lcd), 0);
    for (int i = 0; i < 20; ++i) {
      vel_[i] = {};
      vel_[i].velocity_t_minus_one = prevVel_[i];
      prevVel_[i][0] = prevVel_[i][1] = 0;
    }
  }
  // Velocity of identifier id as the estimator holds it (Q4).
  void velocity(int id, int vx, int vy) {
    prevVel_[id][0] = vx * 16;
    prevVel_[id][1] = vy * 16;
  }
  KORA_BEFilters* frame(const std::vector<Touch>& touches, Bool fast = 0) {
    KORA_BEFilters* b = rig_.refill(touches, ++T_);
    EXPECT_EQ(kora_edgeSnap_process(b, vel_, fast, &cfg_->lcd), 0);
    return b;
  }
  // Active samples of identifier 4, then its lift-off frame (state C).
  KORA_BEFilters* swipe(const std::vector<CoordType>& path, Bool fast = 0) {
    for (const CoordType& p : path) frame({{4, p.x, p.y, TOUCH_STATE_A}});
    const CoordType& last = path.back();
    return frame({{4, last.x + 5, last.y, TOUCH_STATE_C}}, fast);
  }

  std::unique_ptr<kora_config_type> cfg_;
  kora_config_edgeSnap es_{};
  velocity_estimate_type vel_[20]{};
  int32_t prevVel_[20][2]{};
  MapRig rig_;
  uint32_t T_ = 0;
};

TEST_F(EdgeSnap, FastSwipeOffTheRightEdgeEndsOnTheFittedLineThenIsSuppressed) {
  velocity(4, 300, 37);
  KORA_BEFilters* b = swipe({xy(1500, 500), xy(1580, 510), xy(1660, 520), xy(1740, 530)});
  // y = 520 + (x - 1660) / 8 at x = 1791.
  EXPECT_EQ(b->ppXY[4][0].x, 1791);
  EXPECT_EQ(b->ppXY[4][0].y, 536);
  EXPECT_EQ(b->nTouches[4], 1);
  EXPECT_EQ(b->state[4], TOUCH_STATE_A);
  EXPECT_EQ(b->isDroppedStatus[4], ISDROPPED_STATUS_NONE);
  // While it stays lifted the touch is not reported.
  for (auto st : {TOUCH_STATE_C, TOUCH_STATE_B}) {
    b = frame({{4, 1745, 530, st}});
    EXPECT_EQ(b->isDroppedStatus[4], ISDROPPED_STATUS_KILLED);
  }
  // Once gone, a new touch of the same identifier starts afresh.
  frame({});
  b = swipe({xy(900, 500), xy(905, 500)});
  EXPECT_EQ(b->isDroppedStatus[4], ISDROPPED_STATUS_NONE);
  EXPECT_EQ(b->ppXY[4][0].x, 910);
}

// A level swipe has a slope of 0; its crossing is computed like any other
// (no result is left unset).
TEST_F(EdgeSnap, LevelSwipesGetAComputedCrossing) {
  struct Case {
    std::vector<CoordType> path;
    int vx, vy;
    CoordType expected;
  };
  const Case cases[] = {
      {{xy(1500, 500), xy(1580, 500), xy(1660, 500), xy(1740, 500)}, 300, 0, xy(1791, 500)},
      {{xy(1500, 500), xy(1580, 500), xy(1660, 500), xy(1740, 501)}, 300, 0, xy(1791, 501)},
      {{xy(300, 700), xy(220, 700), xy(140, 700), xy(60, 700)}, -300, 0, xy(0, 700)},
      // Straight up off the top edge: x is the level axis.
      {{xy(800, 300), xy(800, 220), xy(800, 140), xy(800, 60)}, 0, -300, xy(800, 0)},
  };
  for (const Case& c : cases) {
    SetUp();
    velocity(4, c.vx, c.vy);
    KORA_BEFilters* b = swipe(c.path);
    EXPECT_EQ(b->ppXY[4][0].x, c.expected.x);
    EXPECT_EQ(b->ppXY[4][0].y, c.expected.y);
    EXPECT_EQ(b->state[4], TOUCH_STATE_A);
  }
}

TEST_F(EdgeSnap, LiftOffsThatAreNotSnapped) {
  const std::vector<CoordType> rightward{xy(1500, 500), xy(1580, 510), xy(1660, 520), xy(1740, 530)};
  struct Case {
    const char* name;
    std::vector<CoordType> path;
    int vx, vy;
  };
  const Case cases[] = {
      {"slow", rightward, 250, 30},
      {"not beyond the outside distance", rightward, 55, 0},  // P.x = 1795, 3 px beyond
      {"on the border", {xy(1500, 500), xy(1600, 500), xy(1700, 500), xy(1792, 500)}, 300, 0},
      {"at zero", {xy(300, 500), xy(200, 500), xy(100, 500), xy(0, 500)}, -300, 0},
      // All positions on one vertical line: no crossing with the right edge.
      {"vertical fit", {xy(1740, 200), xy(1740, 300), xy(1740, 400), xy(1740, 500)}, 300, 0},
      // Steep: the crossing lies more than 3 px below the screen.
      {"crossing off screen", {xy(1700, 900), xy(1720, 940), xy(1740, 980), xy(1760, 1020)}, 300, 0},
      {"one active frame", {xy(1740, 530)}, 300, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    velocity(4, c.vx, c.vy);
    KORA_BEFilters* b = swipe(c.path);
    EXPECT_EQ(b->state[4], TOUCH_STATE_C) << c.name;
    EXPECT_EQ(b->ppXY[4][0].x, c.path.back().x + 5) << c.name;
    // Nothing snapped, so the next lifted frame is still reported.
    b = frame({{4, 1745, 530, TOUCH_STATE_C}});
    EXPECT_EQ(b->isDroppedStatus[4], ISDROPPED_STATUS_NONE) << c.name;
  }
}

TEST_F(EdgeSnap, SlowLiftOffIsSnappedWhenTheFrameIsFastMoving) {
  velocity(4, 100, 12);
  KORA_BEFilters* b = swipe({xy(1500, 500), xy(1580, 510), xy(1660, 520), xy(1740, 530)}, /*fast=*/1);
  EXPECT_EQ(b->ppXY[4][0].x, 1791);
  EXPECT_EQ(b->state[4], TOUCH_STATE_A);
}

// Moving down and right steeply: the right edge's crossing is off screen,
// so the bottom edge's is taken.
TEST_F(EdgeSnap, SecondFlaggedSideIsTriedWhenTheFirstFails) {
  velocity(4, 300, 300);
  KORA_BEFilters* b = swipe({xy(1700, 900), xy(1720, 940), xy(1740, 980), xy(1760, 1020)});
  EXPECT_EQ(b->ppXY[4][0].x, 1762);
  EXPECT_EQ(b->ppXY[4][0].y, 1023);
}

TEST_F(EdgeSnap, InsideDistanceLimitsWhereALiftOffCounts) {
  // 10 mm inside: 160 px. A lift 200 px from the right edge and 494 px from
  // the others is too far inside.
  es_ = {1, 10000.0f, 0.0f};
  ASSERT_EQ(kora_edgeSnap_reset(&es_, &cfg_->lcd), 0);
  EXPECT_FLOAT_EQ(kora_edge_Snap_getEdgeSnapMinInsideEdgeUm(), 10000.0f);
  velocity(4, 600, 0);
  KORA_BEFilters* b = swipe({xy(1300, 530), xy(1400, 530), xy(1500, 530), xy(1592, 530)});
  EXPECT_EQ(b->state[4], TOUCH_STATE_C);
  // A lift 100 px from it is snapped.
  SetUp();
  es_ = {1, 10000.0f, 0.0f};
  ASSERT_EQ(kora_edgeSnap_reset(&es_, &cfg_->lcd), 0);
  velocity(4, 600, 0);
  b = swipe({xy(1400, 530), xy(1500, 530), xy(1600, 530), xy(1692, 530)});
  EXPECT_EQ(b->ppXY[4][0].x, 1791);
  // Zero keeps the value in force.
  es_ = {1, 0.0f, 0.0f};
  ASSERT_EQ(kora_edgeSnap_reset(&es_, &cfg_->lcd), 0);
  EXPECT_FLOAT_EQ(kora_edge_Snap_getEdgeSnapMinInsideEdgeUm(), 10000.0f);
}

TEST_F(EdgeSnap, DisabledOrInvalidGeometry) {
  es_.enabled = 0;
  ASSERT_EQ(kora_edgeSnap_reset(&es_, &cfg_->lcd), 0);
  velocity(4, 300, 0);
  KORA_BEFilters* b = swipe({xy(1500, 500), xy(1580, 500), xy(1660, 500), xy(1740, 500)});
  EXPECT_EQ(b->state[4], TOUCH_STATE_C);

  es_.enabled = 1;
  for (float pitch : {0.0f, -62.5f}) {
    auto bad = reference_config();
    bad->lcd.pixelPitchRxUm = pitch;
    LogCapture log;
    EXPECT_EQ(kora_edgeSnap_reset(&es_, &bad->lcd), -1);
    EXPECT_TRUE(log.contains("invalid LCD config"));
  }
  LogCapture log;
  EXPECT_EQ(kora_edgeSnap_reset(&es_, nullptr), -1);
  EXPECT_EQ(log.count_at_level(3), 1);
}

}  // namespace
