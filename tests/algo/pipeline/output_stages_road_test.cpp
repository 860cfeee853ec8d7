// The whole road with every output stage on (config/reference_output_stages.toml):
// history report, coordinate IIR, dejitter, edge snap and grip bands, each
// seen at the interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "kora_pipeline.h"
#include "road_rig.h"

namespace {

constexpr double kPeak = 800.0;
constexpr double kMaxErrorPx = 16.0;
constexpr int kScreenX = 1792;

class OutputStages : public ::testing::Test {
 protected:
  void SetUp() override {
    road.configFile = "reference_output_stages.toml";
    ASSERT_TRUE(road.open()) << road.error();
    road.settle();
  }

  // One frame with the grip-rejection event of the host set or clear.
  const RoadFrame& step(const std::vector<SynthBlob>& blobs, bool partialGrip = false) {
    raw = road.render(blobs);
    kora_input_type in = road.input(raw, 120);
    in.event.bits.GripRejectionEnable = partialGrip ? 1 : 0;
    return road.run(in);
  }

  Road road;
  std::vector<int16_t> raw;
};

std::string describe(const RoadFrame& f) {
  std::string s = std::to_string(f.out.numFrame) + " frames:";
  for (int k = 0; k < f.out.numFrame && k < KORA_MAX_OUTPUT_FRAMES; ++k) {
    s += " [";
    for (int i = 0; i < f.out.frame[k].numTouch && i < KORA_MAX_TOUCH; ++i) {
      const kora_touch_output_point_type& p = f.out.frame[k].pt[i];
      s += " id " + std::to_string(p.id) + " " + std::to_string(p.x) + "," + std::to_string(p.y);
    }
    s += " ]";
  }
  return s;
}

// On a noisy panel a new touch is held pending before it is confirmed; the
// record that confirms it carries the held samples too, oldest first, in
// frames of their own, and the pending frames report nothing of it.
TEST_F(OutputStages, HistoryReportsTheSamplesOfAConfirmedTouchInFramesOfTheirOwn) {
  road.noiseSigma = 40.0;  // medium noise: the medium down hysteresis and two-frame averaging
  for (int i = 0; i < 30; ++i) step({synth_finger(20.0, 3.0, kPeak)});
  for (int i = 0; i < 10; ++i) step({});
  bool confirmed = false;
  for (int i = 0; i < 12 && !confirmed; ++i) {
    const RoadFrame& f = step({synth_finger(10.0, 7.0, kPeak)});
    if (f.points.empty()) continue;
    confirmed = true;
    EXPECT_GE(f.out.numFrame, 2) << describe(f);
    EXPECT_LE(f.out.numFrame, 3) << describe(f);  // two stored samples and the current one at most
    for (int k = 0; k < f.out.numFrame; ++k) {
      ASSERT_EQ(f.out.frame[k].numTouch, 1) << describe(f);
      EXPECT_EQ(f.out.frame[k].pt[0].id, f.points[0].id);
      EXPECT_NEAR(f.out.frame[k].pt[0].x, sensor_to_pixel(10.0), kMaxErrorPx);
    }
  }
  EXPECT_TRUE(confirmed);
}

// The IIR smooths a moving touch (the reported point trails the unfiltered
// one) and settles on the truth once the touch rests; the dejitter then holds
// the resting point perfectly still while the centroid wobbles in the noise.
TEST_F(OutputStages, IirTrailsAMovingTouchAndDejitterHoldsARestingOne) {
  int trailing = 0;
  for (int i = 0; i <= 20; ++i) {
    const RoadFrame& f = step({synth_finger(4.0 + 0.5 * i, 7.0, kPeak)});
    ASSERT_EQ(f.points.size(), 1u) << describe(f);
    if (i > 3 && f.points[0].x < f.points[0].unfiltered_x) ++trailing;
  }
  EXPECT_GE(trailing, 10) << "the IIR did not smooth the drag";
  // The IIR converges within a few frames of rest; then the dejitter holds.
  road.noiseSigma = 6.0;
  for (int i = 0; i < 40; ++i) step({synth_finger(14.0, 7.0, kPeak)});
  std::set<int> xs, rawXs;
  for (int i = 0; i < 30; ++i) {
    const RoadFrame& f = step({synth_finger(14.0, 7.0, kPeak)});
    ASSERT_EQ(f.points.size(), 1u);
    xs.insert(f.points[0].x * 10000 + f.points[0].y);
    rawXs.insert(f.points[0].unfiltered_x * 10000 + f.points[0].unfiltered_y);
    EXPECT_NEAR(f.points[0].x, sensor_to_pixel(14.0), kMaxErrorPx);
  }
  EXPECT_EQ(xs.size(), 1u) << "the resting point moved";
  EXPECT_GT(rawXs.size(), 1u) << "the noise never moved the centroid (the test shows nothing)";
}

// A fast swipe (2.5 pitches a frame) that lifts on the last line ends on the
// edge: the lift reports the edge point once, then the touch is gone.
TEST_F(OutputStages, EdgeSnapEndsAFastSwipeOnTheEdge) {
  int id = -1;
  for (int i = 0; i <= 8; ++i) {
    const RoadFrame& f = step({synth_finger(7.0 + 2.5 * i, 7.0, kPeak)});
    ASSERT_EQ(f.points.size(), 1u) << describe(f);
    id = f.points[0].id;
  }
  const RoadFrame& lift = step({});
  ASSERT_EQ(lift.points.size(), 1u) << describe(lift);
  EXPECT_EQ(lift.points[0].id, id);
  EXPECT_EQ(lift.points[0].x, kScreenX - 1) << describe(lift);
  EXPECT_NEAR(lift.points[0].y, sensor_to_pixel(7.0), kMaxErrorPx);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(step({}).points.empty()) << i << " frames after the lift";
}

// With partial grip on, a touch that lands in the left band is suppressed
// until it moves into the interior; its first reported point lies on the
// edge. This holds for every identifier, also those above 9 that a new touch
// gets while preserved touches hold the low ones.
TEST_F(OutputStages, GripBandSuppressesALandingTouchOfAnyIdentifier) {
  for (const bool highId : {false, true}) {
    SCOPED_TRACE(highId ? "identifier above 9" : "first identifier");
    if (highId) {
      std::vector<SynthBlob> ten;
      for (int k = 0; k < 10; ++k) ten.push_back(synth_finger(5.0 + 2.0 * k, k % 2 == 0 ? 4.0 : 10.0, kPeak));
      for (int i = 0; i < 4; ++i) ASSERT_EQ(step(ten, true).points.size(), 10u);
      // Lifted: gone from the report, their identifiers still preserved.
      for (int i = 0; i < 2; ++i) step({}, true);
    }
    // Lands in the band (x < 4 mm) and stays there, then slides inwards.
    int id = -1;
    for (int i = 0; i < 6; ++i) {
      const RoadFrame& f = step({synth_finger(0.25, 7.0, kPeak)}, true);
      EXPECT_TRUE(f.points.empty()) << "frame " << i << " in the band: " << describe(f);
      EXPECT_TRUE(f.hasTouch);
    }
    bool reported = false;
    for (int i = 1; i <= 6 && !reported; ++i) {
      const RoadFrame& f = step({synth_finger(0.25 + 0.75 * i, 7.0, kPeak)}, true);
      if (f.points.empty()) continue;
      reported = true;
      id = f.points[0].id;
      EXPECT_EQ(f.points[0].x, 0) << "the first interior point is not on the edge: " << describe(f);
      if (highId) {
        EXPECT_GE(id, 10);
      }
    }
    EXPECT_TRUE(reported);
    for (int i = 0; i < 10; ++i) step({}, true);
  }
}

}  // namespace
