// The whole road on the reference panel: configuration packet -> kora_init ->
// synthetic raw frames -> kora_process_frame -> touch output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "failing_alloc.h"
#include "log_capture.h"
#include "kora_pipeline.h"
#include "road_rig.h"
#include "touchreplay.h"

namespace {

// Largest distance between a reported point and the contact's true centre:
// a quarter of the 4 mm sensor pitch.
constexpr double kMaxErrorPx = 16.0;
// Largest difference between a reported step and the true step of a frame.
constexpr double kMaxStepErrorPx = 10.0;
constexpr double kPeak = 800.0;

// A finger resting at sensor (10, 6) would read like "result 0, 1 points: [id 1 672,416]".
std::string describe(const RoadFrame& f) {
  std::string s = "result " + std::to_string(f.result) + ", " + std::to_string(f.points.size()) + " points:";
  for (const auto& p : f.points)
    s += " [id " + std::to_string(p.id) + " " + std::to_string(p.x) + "," + std::to_string(p.y) + "]";
  return s;
}

// A path is walked in steps + 1 frames, both ends included. Left to right covers 22 sensors in 60
// steps, about 23.5 px per frame.
struct Path {
  const char* name;
  double x0, y0, x1, y1;  // sensors
  int steps;
};

// Checks each frame against the computed position, and each step against the computed step, so a
// point that stays within the position bound but jerks or runs backwards still fails.
TEST(Road, DraggedFingerKeepsOneIdAndFollowsTheTruth) {
  const Path paths[] = {
      {"left to right", 2.5, 7.25, 24.5, 7.25, 60},
      {"right to left", 24.5, 4.6, 2.5, 4.6, 60},
      {"top to bottom", 13.3, 1.5, 13.3, 13.5, 40},
      {"diagonal", 2.5, 1.5, 24.5, 13.5, 30},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    Road road;
    ASSERT_TRUE(road.open()) << road.error();
    road.settle();
    int id = -1;
    double prevX = 0, prevY = 0, prevTx = 0, prevTy = 0;
    for (int i = 0; i <= path.steps; ++i) {
      const double sx = path.x0 + (path.x1 - path.x0) * i / path.steps;
      const double sy = path.y0 + (path.y1 - path.y0) * i / path.steps;
      const RoadFrame& f = road.step({synth_finger(sx, sy, kPeak)});
      ASSERT_EQ(f.result, 0) << "frame " << i;
      ASSERT_EQ(f.points.size(), 1u) << "frame " << i << ": " << describe(f);
      const kora_touch_output_point_type& p = f.points[0];
      // The first reported id becomes the reference for the rest of the path.
      if (id < 0) id = p.id;
      EXPECT_EQ(p.id, id) << "frame " << i;
      const double tx = sensor_to_pixel(sx), ty = sensor_to_pixel(sy);
      EXPECT_NEAR(p.x, tx, kMaxErrorPx) << "frame " << i;
      EXPECT_NEAR(p.y, ty, kMaxErrorPx) << "frame " << i;
      if (i > 0) {
        // Monotone along the motion, and each step close to the true step.
        const double dx = p.x - prevX, dy = p.y - prevY;
        // The product is negative only when the point moved against the path: right to left, dirX
        // is -22, so a dx of -23 gives 506 and passes, while +1 gives -22 and fails. A standstill
        // passes too. On an axis without motion the product would be zero whatever the point did,
        // so that axis is left to the step check below, where the true step is 0.
        const double dirX = path.x1 - path.x0, dirY = path.y1 - path.y0;
        if (dirX != 0) {
          EXPECT_GE(dx * dirX, 0) << "frame " << i;
        }
        if (dirY != 0) {
          EXPECT_GE(dy * dirY, 0) << "frame " << i;
        }
        EXPECT_NEAR(dx, tx - prevTx, kMaxStepErrorPx) << "frame " << i;
        EXPECT_NEAR(dy, ty - prevTy, kMaxStepErrorPx) << "frame " << i;
      }
      prevX = p.x;
      prevY = p.y;
      prevTx = tx;
      prevTy = ty;
    }
  }
}

// Two separate demands on each spot: every point lies near the true place, and the spread over all
// 40 frames stays small. The spread is the largest minus the smallest coordinate, so a slow drift
// counts as well as a jump between frames.
TEST(Road, RestingFingerHoldsStill) {
  struct Spot {
    const char* name;
    double x, y;
  } const spots[] = {
      {"on a sensor", 10.0, 6.0},
      {"between sensors", 10.5, 6.5},
      {"off centre", 17.3, 9.8},
      {"near a corner", 1.2, 1.3},
  };
  for (const Spot& s : spots) {
    SCOPED_TRACE(s.name);
    Road road;
    ASSERT_TRUE(road.open()) << road.error();
    road.settle();
    // The extremes start at the opposite ends of the int range, so the first frame sets both of
    // them.
    int id = -1, minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (int i = 0; i < 40; ++i) {
      const RoadFrame& f = road.step({synth_finger(s.x, s.y, kPeak)});
      ASSERT_EQ(f.points.size(), 1u) << "frame " << i << ": " << describe(f);
      const auto& p = f.points[0];
      if (id < 0) id = p.id;
      EXPECT_EQ(p.id, id);
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
      EXPECT_NEAR(p.x, sensor_to_pixel(s.x), kMaxErrorPx) << "frame " << i;
      EXPECT_NEAR(p.y, sensor_to_pixel(s.y), kMaxErrorPx) << "frame " << i;
    }
    // Noise of 3 counts on a finger of 800 moves the point by a few pixels (8 px
    // is half a millimetre).
    EXPECT_LE(maxX - minX, 8);
    EXPECT_LE(maxY - minY, 8);
  }
}

// Both fingers move symmetrically about a fixed centre, in to the closest distance and out again
// over 61 frames, and two points are required in each, the closest included.
TEST(Road, TwoFingersThatApproachAndSeparateKeepTheirIds) {
  struct Pinch {
    const char* name;
    bool horizontal;
    double nearHalf;  // half the closest distance, sensors
  } const pinches[] = {
      {"along Rx", true, 1.5},
      {"along Tx", false, 1.5},
  };
  for (const Pinch& pc : pinches) {
    SCOPED_TRACE(pc.name);
    Road road;
    ASSERT_TRUE(road.open()) << road.error();
    road.settle();
    // The Tx axis has only 16 lines, so the pinch along it starts 5 sensors from the centre, at
    // 2.5 and 12.5; along Rx there is room for 7.
    const double cx = 13.5, cy = 7.5, farHalf = pc.horizontal ? 7.0 : 5.0;
    constexpr int kSteps = 30;
    int idLow = -1, idHigh = -1;
    for (int i = 0; i <= 2 * kSteps; ++i) {
      // t rises from 0 to 1 at frame 30 and falls back to 0 at frame 60. Along Rx, half is 7.0 at
      // frame 0, 4.25 at frame 15 and 1.5 at frame 30, where the centres are 3 sensors or 192 px
      // apart.
      const double t = i <= kSteps ? double(i) / kSteps : double(2 * kSteps - i) / kSteps;
      const double half = farHalf + (pc.nearHalf - farHalf) * t;
      const SynthBlob a = pc.horizontal ? synth_finger(cx - half, cy, kPeak) : synth_finger(cx, cy - half, kPeak);
      const SynthBlob b = pc.horizontal ? synth_finger(cx + half, cy, kPeak) : synth_finger(cx, cy + half, kPeak);
      const RoadFrame& f = road.step({a, b});
      ASSERT_EQ(f.points.size(), 2u) << "frame " << i << ": " << describe(f);
      // The point nearer the low end of the axis.
      const auto along = [&](const kora_touch_output_point_type& p) { return pc.horizontal ? p.x : p.y; };
      // The order of the points in the record is not relied on. They are sorted by position, so an
      // exchange of ids between the fingers shows up as a wrong id on each side.
      const bool firstLow = along(f.points[0]) < along(f.points[1]);
      const auto& low = f.points[firstLow ? 0 : 1];
      const auto& high = f.points[firstLow ? 1 : 0];
      if (idLow < 0) {
        idLow = low.id;
        idHigh = high.id;
        EXPECT_NE(idLow, idHigh);
      }
      EXPECT_EQ(low.id, idLow) << "frame " << i << ": " << describe(f);
      EXPECT_EQ(high.id, idHigh) << "frame " << i << ": " << describe(f);
      // a is the low finger throughout, since half never falls below 1.5 and the two never cross.
      const double lowTruth = sensor_to_pixel(pc.horizontal ? a.x : a.y);
      const double highTruth = sensor_to_pixel(pc.horizontal ? b.x : b.y);
      EXPECT_NEAR(along(low), lowTruth, kMaxErrorPx) << "frame " << i;
      EXPECT_NEAR(along(high), highTruth, kMaxErrorPx) << "frame " << i;
    }
  }
}

TEST(Road, LiftIsReportedOnceAndTheTouchIsGone) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  int id = -1;
  for (int i = 0; i < 10; ++i) {
    const RoadFrame& f = road.step({synth_finger(10.3, 6.6, kPeak)});
    ASSERT_EQ(f.points.size(), 1u) << describe(f);
    id = f.points[0].id;
    EXPECT_TRUE(f.hasTouch);
  }
  // The up hysteresis (16.7 ms) may carry the touch into the first empty
  // frame, once, at its last position; then it is gone for good.
  int trailing = 0;
  // Set by the first frame without points and never cleared, so any point after it fails, even if
  // the total of trailing frames would still be allowed.
  bool gone = false;
  for (int i = 0; i < 20; ++i) {
    const RoadFrame& f = road.step({});
    EXPECT_EQ(f.result, 0);
    if (!f.points.empty()) {
      EXPECT_FALSE(gone) << "the touch came back " << i << " frames after the lift: " << describe(f);
      EXPECT_EQ(f.points[0].id, id);
      EXPECT_NEAR(f.points[0].x, sensor_to_pixel(10.3), kMaxErrorPx);
      trailing += 1;
    } else {
      gone = true;
      EXPECT_FALSE(f.hasTouch) << i << " frames after the lift";
      // A record without touches still carries one frame, the empty one.
      EXPECT_EQ(f.out.numFrame, 1);
    }
  }
  EXPECT_LE(trailing, 1);
  EXPECT_TRUE(gone);
}

// hasTouch is not the same as having points: under a palm it must be set while the list stays
// empty. After ten empty frames the finger must be reported in its very first frame.
TEST(Road, PalmGivesNoTouchAndAFingerAfterItIsReported) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  for (int i = 0; i < 20; ++i) {
    const RoadFrame& f = road.step({synth_palm(13.5, 7.5, 600)});
    EXPECT_TRUE(f.points.empty()) << "frame " << i << ": " << describe(f);
    EXPECT_TRUE(f.hasTouch) << "frame " << i;
  }
  for (int i = 0; i < 10; ++i) road.step({});
  const RoadFrame& f = road.step({synth_finger(6.0, 4.0, kPeak)});
  ASSERT_EQ(f.points.size(), 1u) << describe(f);
  EXPECT_NEAR(f.points[0].x, sensor_to_pixel(6.0), kMaxErrorPx);
}

// One scripted run: drag, lift, a pinch, a palm; every output record.
std::vector<RoadFrame> scripted_run(Road& road) {
  // step returns a reference to the one result the road keeps, so push_back has to copy each
  // frame. The script gives 60 frames, 42 of them with fingers: 21 of the drag and 21 of the
  // pinch.
  std::vector<RoadFrame> frames;
  road.settle();
  for (int i = 0; i <= 20; ++i) frames.push_back(road.step({synth_finger(3.0 + i, 5.5 + 0.2 * i, kPeak)}));
  for (int i = 0; i < 8; ++i) frames.push_back(road.step({}));
  for (int i = 0; i <= 20; ++i)
    frames.push_back(road.step({synth_finger(6.0 + 0.3 * i, 7.0, kPeak), synth_finger(21.0 - 0.3 * i, 8.0, kPeak)}));
  for (int i = 0; i < 5; ++i) frames.push_back(road.step({synth_palm(12.0, 8.0, 600)}));
  for (int i = 0; i < 5; ++i) frames.push_back(road.step({}));
  return frames;
}

// The two roads live one after the other, so state left behind by the first would show as a
// difference in the second. The inputs are identical because a new road starts its clock and noise
// seeds afresh.
TEST(Road, TwoLifetimesInOneProcessBehaveIdentically) {
  std::vector<RoadFrame> runs[2];
  for (auto& run : runs) {
    Road road;
    ASSERT_TRUE(road.open()) << road.error();
    // A new context has no selected map of an earlier one.
    EXPECT_EQ(touch_processing_selected_map(), nullptr);
    run = scripted_run(road);
    // Closed by hand, ahead of the destructor, so that the selected map can be checked after the
    // instance is gone.
    road.close();
    EXPECT_EQ(touch_processing_selected_map(), nullptr);
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  int withTouches = 0;
  for (size_t i = 0; i < runs[0].size(); ++i) {
    EXPECT_EQ(runs[0][i].result, runs[1][i].result) << "frame " << i;
    // Compares the whole record, including entries past the reported frames and touches. This
    // works because the rig starts each output record from zeros.
    EXPECT_EQ(std::memcmp(&runs[0][i].out, &runs[1][i].out, sizeof(kora_touch_output_type)), 0)
        << "frame " << i << ": " << describe(runs[0][i]) << " / " << describe(runs[1][i]);
    withTouches += runs[0][i].points.empty() ? 0 : 1;
  }
  EXPECT_GE(withTouches, 40);  // the run did report its touches
}

// Repeats the creation with the first allocation failing, then the second, and so on, until a
// creation finishes before reaching the one meant to fail.
TEST(Road, CreationWithAnyAllocationFailingLeaksNothing) {
  Road road;
  // Loaded once, outside the loop, so that only the allocations of start are counted and made to
  // fail.
  ASSERT_TRUE(road.load()) << road.error();
  const LogCapture log;  // the refusals of every step
  int failures = 0, survived = 0;
  for (int k = 1; k < 10000; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    const HeapSnapshot before;
    bool started, fired;
    {
      FailNthAlloc fail(k);
      started = road.start();
      // Read inside the scope, while fail still exists. The scope ends before the checks and the
      // frames below, which are to run without an injected failure.
      fired = fail.fired();
    }
    EXPECT_EQ(started, road.handle() != nullptr);
    EXPECT_EQ(touch_processing_selected_map(), nullptr);
    if (!started) {
      // A refusal is accepted only when the injected failure took place; one without it would be a
      // fault of the creation itself.
      EXPECT_TRUE(fired);
      EXPECT_EQ(before.leaked_blocks(), 0);
      EXPECT_EQ(before.leaked_bytes(), 0);
      ++failures;
      continue;
    }
    // A creation that comes through (a failure in a stage whose set-up
    // result does not count, or no failure at all) gives an instance that
    // runs the road and gives everything back.
    road.settle(1);
    const RoadFrame& f = road.step({synth_finger(8.0, 8.0, kPeak)});
    ASSERT_EQ(f.points.size(), 1u) << describe(f);
    EXPECT_NEAR(f.points[0].x, sensor_to_pixel(8.0), kMaxErrorPx);
    road.close();
    EXPECT_EQ(before.leaked_blocks(), 0);
    EXPECT_EQ(before.leaked_bytes(), 0);
    // Reached only after a successful start. If a creation made 50 allocations, k = 51 would not
    // fire, and that undisturbed creation, already checked above, ends the loop.
    if (!fired) break;
    ++survived;
  }
  // Guards the test itself: without enough refusals the injection would hardly have reached the
  // creation. survived counts creations that succeeded although an allocation failed, and more
  // than two would mean that further failures go unnoticed.
  EXPECT_GT(failures, 10);
  EXPECT_LE(survived, 2);
}

// The adapter rewrites the geometry after the packet was read; kora_init
// checks the record again and refuses before anything is made.
TEST(Road, CreationRefusesARewrittenConfiguration) {
  const struct {
    const char* name;
    void (*edit)(kora_config_type&);
  } cases[] = {
      {"too many Tx lines", [](kora_config_type& c) { c.lcd.numTxLine = KORA_MAX_SENSOR_LINES + 1; }},
      {"too many pixels", [](kora_config_type& c) { c.lcd.numTxLine = c.lcd.numRxLine = 46; }},
      {"zero pitch", [](kora_config_type& c) { c.lcd.sensorPitchRxUm = 0.0f; }},
      {"no background row", [](kora_config_type& c) { c.lcd.numBackgroundScanLine = 0; }},
      {"no Rx lines", [](kora_config_type& c) { c.lcd.numRxLine = 0; }},
      {"maxTouch 11", [](kora_config_type& c) { c.maxTouch = 11; }},
      {"maxReportRate 0", [](kora_config_type& c) { c.maxReportRate = 0; }},
  };
  // load and start are called separately so that the edit falls between them, past the reading of
  // the text. The snapshot is taken after both load and edit, so it measures the refused start
  // alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Road road;
    ASSERT_TRUE(road.load()) << road.error();
    c.edit(road.config());
    const LogCapture log;
    const HeapSnapshot before;
    EXPECT_FALSE(road.start());
    EXPECT_EQ(road.handle(), nullptr);
    EXPECT_EQ(before.leaked_blocks(), 0);
    // The refusal must also be logged, not just returned.
    EXPECT_GE(log.count_at_level(3), 1);
  }
  // maxTouch 10 is the limit itself.
  Road road;
  ASSERT_TRUE(road.load()) << road.error();
  road.config().maxTouch = 10;
  EXPECT_TRUE(road.start());
}

}  // namespace
