// Velocity estimation: depth refusals, the ring and its per-axis maximum, the
// fast-moving test, and the estimator as the debounce drives it.
#include <gtest/gtest.h>

#include "failing_alloc.h"
#include "kora_velocity.h"
#include "log_capture.h"
#include "tracking_fixture.h"

namespace {

// Drives the velocity estimator on its own and then through the debounce tracker. A velocity is
// the change in position since the previous estimate, in Q4 units where 16 is one pixel. The cycle
// is init, then pairs of estimate and commit, then destroy: estimate works out the newest pair and
// the maximum over the ring, and commit closes the step so that the next estimate takes the next
// slot. The fast-moving flag belongs to the caller; estimate can raise it but leaves a raised one
// alone.
TEST(Velocity, DepthMustBeTwoFourEightOrSixteen) {
  struct Row {
    int depth;
    bool ok;
  };
  for (const Row r : {Row{2, true}, Row{4, true}, Row{8, true}, Row{16, true}, Row{3, false}, Row{0, false},
                      Row{32, false}, Row{-4, false}, Row{1, false}, Row{17, false}}) {
    LogCapture log;
    HeapSnapshot before;
    velocity_estimate_type v{};
    EXPECT_EQ(velocity_estimate_init(&v, r.depth), r.ok ? 0 : -1) << r.depth;
    EXPECT_EQ(v.depth, r.depth);
    // Depth and mask are stored for refused values too (depth 3 leaves mask 2), so the null tap
    // and the return value mark a refused init, not a zero depth.
    EXPECT_EQ(v.mask, r.depth - 1);
    if (r.ok) {
      EXPECT_NE(v.tap, nullptr);
      EXPECT_EQ(log.count_at_level(3), 0);
      // Every ring pair is usable (the sanitizer build checks the bounds).
      int32_t pos[2] = {160, 320};
      // The first call only seeds and gives 0; later ones give 16. Three times the depth goes
      // right round the ring three times, six commits over two slots at depth 2.
      for (int k = 0; k < 3 * r.depth; ++k) {
        pos[0] += 16;
        velocity_estimate(pos, &v, 0, nullptr, 0, TOUCH_STATE_A, 0);
        velocity_est_commit(&v);
      }
      EXPECT_EQ(v.velocity[0], 16);
    } else {
      EXPECT_EQ(v.tap, nullptr);
      const std::string want = "velocity depth must be 2, 4, 8, or 16 ... not " + std::to_string(r.depth);
      EXPECT_TRUE(log.contains(want)) << log.dump();
    }
    velocity_estimate_destroy(&v);
    EXPECT_EQ(v.tap, nullptr);
    EXPECT_EQ(v.depth, 0);
    EXPECT_EQ(before.leaked_blocks(), 0);
  }
  velocity_estimate_type v{};
  // The depth is valid here, so the -1 comes from the failed allocation and not from the depth
  // check.
  FailNthAlloc fail(1);
  EXPECT_EQ(velocity_estimate_init(&v, 4), -1);
  EXPECT_TRUE(fail.fired());
  EXPECT_EQ(v.tap, nullptr);
}

TEST(Velocity, RingHoldsVelocitiesAndTheirMaximum) {
  struct Step {
    int32_t x, y;
    kora_debounce_state_type state;
    int32_t vx, vy, maxX, maxY;
  };
  // With depth 4 each maximum covers the current step and the three before it. Step 5 reuses the
  // slot of (16, -20), so the y maximum drops from 20 to 10 while x stays at 32; step 8 reuses the
  // last slot holding 32 and both fall to 0.
  const Step steps[] = {
      {100, 200, TOUCH_STATE_A, 0, 0, 0, 0},  // seeds the position
      {116, 180, TOUCH_STATE_A, 16, -20, 16, 20},
      {148, 170, TOUCH_STATE_A, 32, -10, 32, 20},
      {150, 170, TOUCH_STATE_B, 32, -10, 32, 20},  // lifted: repeats the last value
      {152, 172, TOUCH_STATE_C, 32, -10, 32, 20},
      {152, 172, TOUCH_STATE_A, 0, 0, 32, 10},  // the y maximum's slot is overwritten
      {152, 172, TOUCH_STATE_A, 0, 0, 32, 10},  // x maximum still held twice
      {152, 172, TOUCH_STATE_A, 0, 0, 32, 10},
      {152, 172, TOUCH_STATE_A, 0, 0, 0, 0},
  };
  velocity_estimate_type v{};
  ASSERT_EQ(velocity_estimate_init(&v, 4), 0);
  int k = 0;
  for (const Step& s : steps) {
    int32_t pos[2] = {s.x, s.y};
    // Lifted steps repeat the velocity but still move the remembered position. Step 5 is therefore
    // compared with step 4 and gives 0; against step 2 at (148, 170) it would give (4, 2).
    const int32_t* out = velocity_estimate(pos, &v, 0, nullptr, 0, s.state, 0);
    EXPECT_EQ(out, v.velocity);
    EXPECT_EQ(out[0], s.vx) << "step " << k;
    EXPECT_EQ(out[1], s.vy) << "step " << k;
    // The maximum already includes this step, although its commit comes afterwards.
    EXPECT_EQ(v.absMax[0], s.maxX) << "step " << k;
    EXPECT_EQ(v.absMax[1], s.maxY) << "step " << k;
    EXPECT_EQ(velocity_est_commit(&v), 0);
    ++k;
  }
  // N frames before the latest.
  EXPECT_EQ(velocity_ptr_t_minus_N(&v, 0), v.velocity);
  // Moving from (152, 172) gives 8 after a run of zeros, so ages 0 and 1 can be told apart.
  int32_t pos[2] = {160, 180};
  velocity_estimate(pos, &v, 0, nullptr, 0, TOUCH_STATE_A, 0);
  velocity_est_commit(&v);
  EXPECT_EQ(velocity_ptr_t_minus_N(&v, 0)[0], 8);
  EXPECT_EQ(velocity_ptr_t_minus_N(&v, 1)[0], 0);
  // Ages wrap at the depth: in a ring of four, age 4 is the newest entry again.
  EXPECT_EQ(velocity_ptr_t_minus_N(&v, 4), velocity_ptr_t_minus_N(&v, 0));

  // A reset starts over: the next step only seeds.
  EXPECT_EQ(velocity_estimate_reset(&v), 0);
  EXPECT_EQ(v.absMax[0], 0);
  // Measured from the position before the reset, this would be 900 - 160 = 740.
  pos[0] = 900;
  EXPECT_EQ(velocity_estimate(pos, &v, 0, nullptr, 0, TOUCH_STATE_A, 0)[0], 0);
  velocity_est_commit(&v);
  pos[0] = 910;
  EXPECT_EQ(velocity_estimate(pos, &v, 0, nullptr, 0, TOUCH_STATE_A, 0)[0], 10);
  velocity_estimate_destroy(&v);
}

TEST(Velocity, ExtremePositionsSaturateInsteadOfOverflowing) {
  velocity_estimate_type v{};
  ASSERT_EQ(velocity_estimate_init(&v, 2), 0);
  int32_t pos[2] = {INT32_MIN, INT32_MAX};
  Bool fast = 0;
  velocity_estimate(pos, &v, 1000, &fast, 0, TOUCH_STATE_A, 0);
  velocity_est_commit(&v);
  pos[0] = INT32_MAX;
  pos[1] = INT32_MIN;
  // The true differences are plus and minus 4294967295, which do not fit in 32 bits, so each
  // clamps to the limit on its side.
  const int32_t* out = velocity_estimate(pos, &v, 1000, &fast, 0, TOUCH_STATE_A, 0);
  EXPECT_EQ(out[0], INT32_MAX);
  EXPECT_EQ(out[1], INT32_MIN);
  EXPECT_EQ(v.absMax[0], INT32_MAX);
  // The magnitude of INT32_MIN has no int32_t value either, so the maximum is held at INT32_MAX.
  EXPECT_EQ(v.absMax[1], INT32_MAX);
  velocity_estimate_destroy(&v);
}

// The flag is cleared once per row, so want tells whether any of the three steps raised it. A
// volume of 500 fails against the limit of 500, so it must be exceeded. In the slow row 100 units
// are 6 pixels, and 6 >> 4 is 0. In the last row 8 >> 4 is a raw x of 0, and a step of 160 pixels
// from there raises nothing.
TEST(Velocity, FastMovingTest) {
  struct Row {
    const char* name;
    int32_t x0, x1, x2;  // Q4 positions of three steps (y fixed)
    int vol;
    bool want;
  };
  // 160 pixels between steps: ((2560 >> 4) ... >> 4) = 10, 100 > 50.
  const Row rows[] = {
      {"fast and heavy", 1600, 4160, 6720, 600, true},
      {"never on the first step after a reset", 1600, 4160, 4160, 600, false},
      {"too light", 1600, 4160, 6720, 500, false},
      {"slow", 1600, 1700, 1800, 600, false},
      {"raw x exactly 0", 8, 8, 2568, 600, false},
  };
  for (const Row& r : rows) {
    velocity_estimate_type v{};
    ASSERT_EQ(velocity_estimate_init(&v, 4), 0);
    Bool fast = 0;
    const int32_t xs[3] = {r.x0, r.x1, r.x2};
    for (int32_t x : xs) {
      int32_t pos[2] = {x, 3200};
      velocity_estimate(pos, &v, r.vol, &fast, 50, TOUCH_STATE_A, 500);
      velocity_est_commit(&v);
    }
    EXPECT_EQ(fast != 0, r.want) << r.name;
    velocity_estimate_destroy(&v);
  }
  // The flag is only ever raised by the estimator.
  velocity_estimate_type v{};
  ASSERT_EQ(velocity_estimate_init(&v, 4), 0);
  // The touch stays still, so no step would raise the flag; it remains 1 only because estimate
  // does not clear it.
  Bool fast = 1;
  for (int k = 0; k < 3; ++k) {
    int32_t pos[2] = {1600, 3200};
    velocity_estimate(pos, &v, 600, &fast, 50, TOUCH_STATE_A, 500);
    velocity_est_commit(&v);
  }
  EXPECT_EQ(fast, 1);
  velocity_estimate_destroy(&v);
}

TEST(Velocity, DebounceFeedsTheWinnerAndRaisesTheFrameFlag) {
  using tracking_test::Blob;
  tracking_test::Tracker t([](kora_config_type& c) {
    c.debounce.fastMovingSpeed = 4;
    c.debounce.fastMovingVol = 100;
  });
  // A reference into the live state, so each check below sees the values of the latest step.
  const EucBipart_Type& eb = t.deb().eb;
  ASSERT_EQ(t.step({Blob{100, 500}, Blob{800, 500}}), 0);
  EXPECT_EQ(t.deb().velocity[0].velocity[0], 0);
  ASSERT_EQ(t.step({Blob{150, 500}, Blob{800, 500}}), 0);
  EXPECT_EQ(t.deb().velocity[0].velocity[0], 50 * 16);
  EXPECT_EQ(t.deb().velocity[1].velocity[0], 0);
  EXPECT_EQ(eb.bFastMoving, 0);  // the first real step has no earlier raw position
  ASSERT_EQ(t.step({Blob{200, 500}, Blob{800, 500}}), 0);
  EXPECT_EQ(eb.bFastMoving, 1);  // 50 pixels: (800 >> 4) = 3 per axis unit, 9 > 4
  EXPECT_EQ(eb.bFastMovingPrev, 0);
  ASSERT_EQ(t.step({Blob{200, 500}, Blob{800, 500}}), 0);
  // The debounce starts each frame with the flag down and keeps the earlier value in
  // bFastMovingPrev.
  EXPECT_EQ(eb.bFastMoving, 0);
  EXPECT_EQ(eb.bFastMovingPrev, 1);
  // A lifted touch keeps its last velocity; an identifier that is gone is reset.
  ASSERT_EQ(t.step({Blob{800, 500}}), 0);
  ASSERT_EQ(t.stateOf(0), TOUCH_STATE_B);
  // The kept value is 0 because the touch stood still at x = 200 in the frame before the lift.
  EXPECT_EQ(t.deb().velocity[0].velocity[0], 0);
  EXPECT_EQ(t.deb().velocity[5].reset_flag, 1);
}

}  // namespace
