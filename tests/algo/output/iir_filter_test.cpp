// Adaptive IIR coordinate filter and its speed estimate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "failing_alloc.h"
#include "kora_iir_filter3.h"
#include "output_stage_fixture.h"

using namespace output_test;

namespace {

// One step of every latency from state 10 px (Q4 160) with input 42 px, and
// one with negative values (arithmetic shifts round toward minus infinity).
TEST(IirFiltering, OneStepOfEveryLatency) {
  struct Case {
    int L;
    int16_t in;
    int32_t s;
    int16_t out;
    int32_t ns;
  };
  const Case cases[] = {
      {0, 42, 160, 42, 672},  {1, 42, 160, 26, 416},  {3, 42, 160, 18, 288},     {5, 42, 160, 15, 245},
      {7, 42, 160, 14, 224},  {11, 42, 160, 13, 203}, {15, 42, 160, 12, 192},    {23, 42, 160, 11, 181},
      {31, 42, 160, 11, 176}, {2, 42, 160, 20, 331},  {1, -42, -160, -26, -416},
  };
  for (const Case& c : cases) {
    ComplexInt s{c.s, c.s};
    const ComplexShort out = IIR_Filtering(ComplexShort{c.in, c.in}, &s, c.L);
    EXPECT_EQ(out.x, c.out) << "L=" << c.L;
    EXPECT_EQ(out.y, c.out) << "L=" << c.L;
    EXPECT_EQ(s.x, c.ns) << "L=" << c.L;
  }
  // A constant input is a fixed point of every latency.
  for (int L : {1, 3, 5, 7, 11, 15, 23, 31}) {
    ComplexInt s{16 * 300, 16 * 200};
    const ComplexShort out = IIR_Filtering(ComplexShort{300, 200}, &s, L);
    EXPECT_EQ(out.x, 300) << L;
    EXPECT_EQ(out.y, 200) << L;
  }
}

class Iir : public ::testing::Test {
 protected:
  void SetUp() override {
    kora_iir_filter3_destroy(&f_);  // cases that start over call SetUp again
    ASSERT_EQ(kora_iir_filter3_create(&f_, nullptr), 0);
    cfg_ = {1, 16, 24, 32};
    ASSERT_EQ(kora_iir_filter3_reset(&f_, &cfg_), 0);
  }
  void TearDown() override { kora_iir_filter3_destroy(&f_); }

  // One frame with the given touches; returns the filtered first samples.
  KORA_BEFilters* frame(const std::vector<Touch>& touches) {
    KORA_BEFilters* b = rig_.refill(touches, ++T_);
    EXPECT_EQ(kora_iir_filter3_touch_velocity_estimate_process(&f_, rig_.map(), T_), 0);
    EXPECT_EQ(kora_iir_filter3_process(&f_, rig_.map(), KORA_CHARGER_NOISE_LEVEL_CLEAN, 0.0f, b), 0);
    return b;
  }
  int x_after(int x, int y = 500, kora_debounce_state_type st = TOUCH_STATE_A, int id = 2) {
    return frame({{id, x, y, st}})->ppXY[id][0].x;
  }

  kora_iir_filter3 f_{};
  kora_config_output_linearity_iir_type cfg_{};
  MapRig rig_;
  uint32_t T_ = 0;
};

TEST_F(Iir, FirstSampleSeedsTheFilterAndTheNextAreSmoothed) {
  EXPECT_EQ(x_after(100), 100);
  // Latency 1 while the window is short: (16*110 + 16*100 + 16) >> 5 = 105.
  EXPECT_EQ(x_after(110), 105);
  // State 1680: (1760 + 1680 + 16) >> 5.
  EXPECT_EQ(x_after(110), 108);
}

TEST_F(Iir, RestingTouchIsSmoothedHardAndAFastOneNotAtAll) {
  // A resting touch with +-1 px of jitter: after the window fills, the output
  // moves far less than the input.
  int lo = 1 << 30, hi = -(1 << 30);
  for (int k = 0; k < 60; ++k) {
    const int out = x_after(400 + (k % 2 == 0 ? 1 : -1));
    if (k >= 30) {
      lo = std::min(lo, out);
      hi = std::max(hi, out);
    }
  }
  EXPECT_LE(hi - lo, 0);

  // A touch sweeping 120 px per sample moves 840 px over 7 samples:
  // 840^2 >= 31250 * 16, so the latency drops to 0 and samples pass as they
  // are. At 100 px per sample (700^2 < 31250 * 16) they are still smoothed.
  SetUp();
  for (int k = 0; k < 20; ++k) {
    const int x = 100 + 100 * k;
    const int out = x_after(x, 500, TOUCH_STATE_A, 3);
    if (k >= 9) {
      EXPECT_LT(out, x) << k;
    }
  }
  for (int k = 0; k < 20; ++k) {
    const int x = 100 + 120 * k;
    const int out = x_after(x);
    if (k >= 9) {
      EXPECT_EQ(out, x) << k;
    }
  }
}

TEST_F(Iir, DroppedKeepsTheStateKilledAndInactiveRestart) {
  x_after(100);
  x_after(110);  // state now 105 (Q4 1680)
  // Dropped: untouched, also the sample.
  KORA_BEFilters* b = rig_.refill({{2, 900, 500, TOUCH_STATE_A, KORA_TOOLTYPE_FINGER, true}}, ++T_);
  ASSERT_EQ(kora_iir_filter3_process(&f_, rig_.map(), KORA_CHARGER_NOISE_LEVEL_CLEAN, 0.0f, b), 0);
  EXPECT_EQ(b->ppXY[2][0].x, 900);
  EXPECT_EQ(x_after(110), 108);
  // Killed: the next sample starts afresh.
  b = rig_.refill({{2, 300, 500}}, ++T_);
  b->isDroppedStatus[2] = ISDROPPED_STATUS_KILLED;
  ASSERT_EQ(kora_iir_filter3_process(&f_, rig_.map(), KORA_CHARGER_NOISE_LEVEL_CLEAN, 0.0f, b), 0);
  EXPECT_EQ(x_after(300), 300);
  // States B, C and D restart it too; D_C is filtered.
  for (auto st : {TOUCH_STATE_B, TOUCH_STATE_C, TOUCH_STATE_D}) {
    x_after(700, 500, st);
    EXPECT_EQ(x_after(600), 600) << static_cast<int>(st);
  }
  // An absent identifier restarts.
  frame({});
  EXPECT_EQ(x_after(100), 100);
  EXPECT_EQ(x_after(110, 500, TOUCH_STATE_D_C), 105);
}

TEST_F(Iir, EverySampleOfTheFrameStepsTheFilter) {
  KORA_BEFilters* b = rig_.refill({{6, 100, 100}}, ++T_);
  b->nTouches[6] = 3;
  b->ppXY[6][1] = xy(110, 100);
  b->ppXY[6][2] = xy(110, 100);
  ASSERT_EQ(kora_iir_filter3_process(&f_, rig_.map(), KORA_CHARGER_NOISE_LEVEL_CLEAN, 0.0f, b), 0);
  EXPECT_EQ(b->ppXY[6][0].x, 100);
  EXPECT_EQ(b->ppXY[6][1].x, 105);
  EXPECT_EQ(b->ppXY[6][2].x, 108);
}

TEST_F(Iir, DisabledGroupChangesNothing) {
  cfg_.enabled = 0;
  ASSERT_EQ(kora_iir_filter3_reset(&f_, &cfg_), 0);
  x_after(100);
  EXPECT_EQ(x_after(200), 200);
  EXPECT_EQ(f_.touchVelEstimator[2].lastTouchX, -100);
}

TEST_F(Iir, SpeedEstimateOverShortGaps) {
  struct Step {
    uint32_t dt;
    int dx, dy;
    bool estimate;
    uint32_t v2;
  };
  const Step steps[] = {{1, 0, 0, false, 0},  // first sample: nothing to compare with
                        {1, 3, 4, true, 25},
                        {2, 6, 8, true, 50},  // 100 / 2
                        {3, 1, 0, false, 0},
                        {1, 0, 0, true, 0}};
  int x = 200, y = 300;
  KORA_TOUCH_IDMAP* m = nullptr;
  for (const Step& s : steps) {
    T_ += s.dt;
    x += s.dx;
    y += s.dy;
    m = rig_.set({{1, x, y}}, T_);
    kora_BEFilters_init(m);
    ASSERT_EQ(kora_iir_filter3_touch_velocity_estimate_process(&f_, m, T_), 0);
    EXPECT_EQ(f_.touchVelEstimator[1].hasVelEstimation, s.estimate ? 1 : 0) << T_;
    if (s.estimate) {
      EXPECT_EQ(f_.touchVelEstimator[1].lastEstVelSquare, s.v2) << T_;
      EXPECT_EQ(f_.lastMaxEstTouchVelTime, T_);
    }
  }
  // A lifted (C) touch is not estimated; reset_id forgets the last position.
  EXPECT_EQ(kora_iir_filter3_reset_id(&f_, 1), 0);
  EXPECT_EQ(f_.touchVelEstimator[1].lastTouchX, -100);
  EXPECT_EQ(kora_iir_filter3_reset_id(&f_, 20), -1);
  EXPECT_EQ(kora_iir_filter3_reset_id(&f_, -1), -1);
  // Far jumps saturate instead of wrapping.
  TouchVelocityEstimator e{};
  ResetTouchVelocityEstimator(&e);
  uint32_t mx = 0;
  char any = 0;
  UpdateTouchVelocityEstimator(&e, 0, 0, 5, &mx, &any);
  UpdateTouchVelocityEstimator(&e, INT32_MAX, INT32_MAX, 6, &mx, &any);
  EXPECT_EQ(e.lastEstVelSquare, UINT32_MAX);
}

TEST(IirCreate, AnyFailedAllocationLeavesNothing) {
  for (int k = 1;; ++k) {
    HeapSnapshot before;
    kora_iir_filter3 f{};
    bool fired = false;
    {
      FailNthAlloc fail(k);
      const int r = kora_iir_filter3_create(&f, nullptr);
      fired = fail.fired();
      EXPECT_EQ(r, fired ? -1 : 0) << k;
    }
    kora_iir_filter3_destroy(&f);
    kora_iir_filter3_destroy(&f);
    EXPECT_EQ(before.leaked_blocks(), 0) << k;
    if (!fired) break;
  }
}

}  // namespace
