// Dejitter: resting touches snapped to their previous output, movements
// detected with a window of recent samples, first movement blended.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "failing_alloc.h"
#include "kora_dejitter.h"
#include "log_capture.h"
#include "output_stage_fixture.h"

using namespace output_test;

namespace {

// 62.5 um pixels: snap radius 8 px (r^2 64), after a stop 4 px (16), still
// test limit 4.
kora_config_dejitter_type dejitter_cfg(Bool enabled = 1) {
  kora_config_dejitter_type c{};
  c.enabled = enabled;
  c.searchRangeUm = 500;
  c.searchRangeUmAfterStoppedMotion = 250;
  c.movementConsiderStaticUm = 250;
  return c;
}

struct In {
  int x;
  kora_debounce_state_type st = TOUCH_STATE_A;
  enum { kPresent, kDropped, kKilled, kAbsent } how = kPresent;
};

class Dejitter : public ::testing::Test {
 protected:
  void SetUp() override { create(dejitter_cfg()); }
  void TearDown() override { kora_dejitter_destroy(&d_); }
  void create(const kora_config_dejitter_type& c) {
    kora_dejitter_destroy(&d_);
    cfg_ = reference_config();
    ASSERT_EQ(kora_dejitter_create(&d_, &c, &cfg_->lcd), 0);
  }
  // Runs the inputs of identifier 5 (y fixed) and returns its outputs (x), -1
  // for frames in which it was not processed.
  std::vector<int> run(const std::vector<In>& ins) {
    std::vector<int> out;
    for (const In& in : ins) {
      std::vector<Touch> ts;
      if (in.how != In::kAbsent) ts.push_back(Touch{5, in.x, 300, in.st, KORA_TOOLTYPE_FINGER, in.how == In::kDropped});
      KORA_BEFilters* b = rig_.refill(ts, ++T_);
      b->ppShapes[5][0] = ShapeType{in.x, 0, 0, 0, 0};  // the shape follows the sample
      if (in.how == In::kKilled) b->isDroppedStatus[5] = ISDROPPED_STATUS_KILLED;
      EXPECT_EQ(kora_dejitter_process(&d_, rig_.map(), T_, b), 0);
      if (in.how == In::kPresent) {
        EXPECT_EQ(b->ppXY[5][0].y, 300);
        out.push_back(b->ppXY[5][0].x);
        shapes_.push_back(b->ppShapes[5][0].area);
      } else {
        out.push_back(-1);
      }
    }
    return out;
  }
  static std::vector<In> xs(std::initializer_list<int> v) {
    std::vector<In> r;
    for (int x : v) r.push_back(In{x});
    return r;
  }
  static std::vector<In> hold(int x, int n) { return std::vector<In>(static_cast<size_t>(n), In{x}); }

  kora_dejitter_info_type d_{};
  std::vector<int> shapes_;  // area of each present output (the input's x)
  std::unique_ptr<kora_config_type> cfg_;
  MapRig rig_;
  uint32_t T_ = 0;
};

TEST_F(Dejitter, RestingFingerReportsOnePositionAndShape) {
  EXPECT_EQ(run(xs({400, 403, 397, 406, 394, 400, 408})), std::vector<int>(7, 400));
  EXPECT_EQ(shapes_, std::vector<int>(7, 400));
  EXPECT_EQ(d_.sqPixThreshold, 64u);
  EXPECT_EQ(d_.sqPixMotionThreshold, 64u);
  EXPECT_EQ(d_.sqPixStoppedThreshold, 16u);
  EXPECT_EQ(d_.sqPixStopThreshold, 4u);
}

// The starting sample blends 3:1 toward the previous output; while the window
// holds only that sample the next one counts as still (1:1), then two more
// blend 1:1, and the rest pass.
TEST_F(Dejitter, FirstMovementIsBlendedThenPasses) {
  EXPECT_EQ(run(xs({100, 100, 100, 120, 140, 160, 180, 200, 220})),
            (std::vector<int>{100, 100, 100, 105, 123, 142, 161, 200, 220}));
}

TEST_F(Dejitter, MovementEndsAfterSixteenStillSamples) {
  // After the sweep the window needs until the ninth 220 to call samples
  // still; 223 is then the 15th still sample (still moving, passes) ...
  std::vector<In> a = xs({100, 100, 100, 120, 140, 160, 180, 200, 220});
  std::vector<In> h = hold(220, 22);
  a.insert(a.end(), h.begin(), h.end());
  a.push_back(In{223});
  std::vector<int> out = run(a);
  EXPECT_EQ(out.back(), 223);

  // ... and the 16th ends the movement: from then on the stopped-motion
  // radius (4 px) snaps, and a later movement is not blended.
  SetUp();
  a.pop_back();
  a.push_back(In{220});
  a.push_back(In{220});
  for (int x : {223, 218, 226, 232}) a.push_back(In{x});
  out = run(a);
  const std::vector<int> tail(out.end() - 5, out.end());
  EXPECT_EQ(tail, (std::vector<int>{220, 220, 220, 226, 232}));
}

TEST_F(Dejitter, DroppedKeepsTheStateKilledOrAbsentLoseIt) {
  // Dropped frame: the rest position survives and snaps again afterwards.
  EXPECT_EQ(run({In{400}, In{402}, In{0, TOUCH_STATE_A, In::kDropped}, In{404}}),
            (std::vector<int>{400, 400, -1, 400}));
  // Killed or absent: the touch starts afresh where it is.
  for (auto how : {In::kKilled, In::kAbsent}) {
    SetUp();
    EXPECT_EQ(run({In{400}, In{402}, In{0, TOUCH_STATE_A, how}, In{404}, In{406}}),
              (std::vector<int>{400, 400, -1, 404, 404}));
  }
}

TEST_F(Dejitter, LeavingDownDebounce) {
  struct Case {
    std::vector<In> ins;
    std::vector<int> out;
  };
  const Case cases[] = {
      // One pending frame: the first active sample is blended with it.
      {{In{100, TOUCH_STATE_D}, In{110}, In{112}}, {100, 105, 105}},
      // Two: the state alternates back to invalid, so it is output as it is.
      {{In{100, TOUCH_STATE_D}, In{104, TOUCH_STATE_D}, In{110}, In{112}}, {100, 104, 110, 110}},
      // D_C behaves as D.
      {{In{100, TOUCH_STATE_D_C}, In{110}}, {100, 105}},
      // A lift (C) drops the touch back to invalid; its motion was tracked
      // first, so a jump at lift-off is still blended.
      {{In{100}, In{102}, In{130, TOUCH_STATE_C}, In{140}, In{141}}, {100, 100, 108, 140, 140}},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(run(c.ins), c.out);
  }
}

// Squared distances are taken in 64 bits: a jump of 65536 px squares to
// 2^32 and must not look like a rest.
TEST_F(Dejitter, FarJumpIsAMovementNotARest) {
  EXPECT_EQ(run(xs({400, 400, 400 + 65536})), (std::vector<int>{400, 400, (3 * 400 + 400 + 65536 + 2) >> 2}));
}

TEST_F(Dejitter, DisabledPassesSamples) {
  create(dejitter_cfg(0));
  EXPECT_EQ(run(xs({400, 403, 397})), (std::vector<int>{400, 403, 397}));
}

TEST(DejitterConfig, PixelPitchThatIsNotPositiveIsRefused) {
  auto cfg = reference_config();
  const kora_config_dejitter_type dj = dejitter_cfg();
  kora_dejitter_info_type d{};
  ASSERT_EQ(kora_dejitter_create(&d, &dj, &cfg->lcd), 0);
  for (const auto& [rx, tx] :
       {std::pair<float, float>{0.0f, 62.5f}, {62.5f, 0.0f}, {-62.5f, -62.5f}, {NAN, 62.5f}, {INFINITY, 62.5f}}) {
    auto bad = reference_config();
    bad->lcd.pixelPitchRxUm = rx;
    bad->lcd.pixelPitchTxUm = tx;
    kora_config_dejitter_type other = dj;
    other.searchRangeUm = 1000;
    LogCapture log;
    EXPECT_EQ(kora_dejitter_reset(&d, &other, &bad->lcd), -1);
    EXPECT_EQ(d.sqPixThreshold, 64u) << "thresholds unchanged";
    EXPECT_EQ(log.count_at_level(3), 1);

    kora_dejitter_info_type fresh{};
    EXPECT_EQ(kora_dejitter_create(&fresh, &dj, &bad->lcd), -1);
    // The refused stage stays off: a jittering finger passes unchanged.
    EXPECT_EQ(fresh.enabled, 0);
    {
      MapRig rig;
      for (int k = 0; k < 3; ++k) {
        KORA_BEFilters* b = rig.refill({{5, 400 + 3 * k, 300}}, static_cast<uint32_t>(k + 1));
        EXPECT_EQ(kora_dejitter_process(&fresh, rig.map(), static_cast<uint32_t>(k + 1), b), 0);
        EXPECT_EQ(b->ppXY[5][0].x, 400 + 3 * k);
      }
    }
    kora_dejitter_destroy(&fresh);
  }
  kora_dejitter_destroy(&d);
}

TEST(DejitterConfig, HugeRadiiSaturate) {
  auto cfg = reference_config();
  cfg->lcd.pixelPitchRxUm = cfg->lcd.pixelPitchTxUm = 1e-6f;
  kora_config_dejitter_type dj = dejitter_cfg();
  dj.searchRangeUm = INT32_MAX;
  kora_dejitter_info_type d{};
  ASSERT_EQ(kora_dejitter_create(&d, &dj, &cfg->lcd), 0);
  EXPECT_EQ(d.sqPixThreshold, 65535u * 65535u);
  kora_dejitter_destroy(&d);
}

TEST(DejitterConfig, FailedElementBlockLeavesNothingAndStaysSafe) {
  auto cfg = reference_config();
  const kora_config_dejitter_type dj = dejitter_cfg();
  HeapSnapshot before;
  kora_dejitter_info_type d{};
  {
    FailNthAlloc fail(1);
    EXPECT_EQ(kora_dejitter_create(&d, &dj, &cfg->lcd), -1);
    EXPECT_TRUE(fail.fired());
  }
  EXPECT_EQ(kora_dejitter_reset(&d, &dj, &cfg->lcd), -1);
  {
    MapRig rig;
    KORA_BEFilters* b = rig.refill({{1, 10, 10}}, 1);
    EXPECT_EQ(kora_dejitter_process(&d, rig.map(), 1, b), 0);
  }
  EXPECT_EQ(kora_dejitter_destroy(&d), 0);
  EXPECT_EQ(before.leaked_blocks(), 0);
}

}  // namespace
