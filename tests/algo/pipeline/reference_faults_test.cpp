// What the reference configuration must hold on the whole road: every
// reported position on the screen (edge fingers, noisy frames, ghosts), and
// an untouched panel whose baseline drifts with temperature stays untouched,
// a palm, resting or sliding, is never a touch, and a finger held or dragged
// for long is reported all along.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "road_rig.h"

namespace {

constexpr double kPeak = 800.0;
constexpr double kMaxErrorPx = 16.0;
constexpr int kScreenX = 1792;
constexpr int kScreenY = 1024;

std::string where(const kora_touch_output_point_type& p) {
  return "id " + std::to_string(p.id) + " at " + std::to_string(p.x) + "," + std::to_string(p.y) + " (unfiltered " +
         std::to_string(p.unfiltered_x) + "," + std::to_string(p.unfiltered_y) + ")";
}

// Every point of every frame of the record, filtered and unfiltered.
void expect_on_screen(const RoadFrame& f) {
  for (int k = 0; k < f.out.numFrame && k < KORA_MAX_OUTPUT_FRAMES; ++k) {
    const kora_touch_output_frame_type& fr = f.out.frame[k];
    for (int i = 0; i < fr.numTouch && i < KORA_MAX_TOUCH; ++i) {
      const kora_touch_output_point_type& p = fr.pt[i];
      EXPECT_TRUE(p.x >= 0 && p.x < kScreenX && p.y >= 0 && p.y < kScreenY) << where(p);
      EXPECT_TRUE(p.unfiltered_x >= 0 && p.unfiltered_x < kScreenX && p.unfiltered_y >= 0 && p.unfiltered_y < kScreenY)
          << where(p);
    }
  }
}

TEST(ReferenceEdges, FingersOnAndBeyondTheOuterLinesAreReportedOnTheScreenNearTheTruth) {
  struct Case {
    const char* name;
    double x, y;
    bool nearTruth;  // the centre lies on the panel: the report is within a quarter pitch
  };
  const Case cases[] = {
      {"last Rx line", 27.0, 7.0, true},
      {"first Rx line", 0.0, 7.0, true},
      {"last Tx line", 13.0, 15.0, true},
      {"first Tx line", 13.0, 0.0, true},
      {"corner", 27.0, 15.0, true},
      {"right screen edge", 27.5, 7.0, true},
      {"beyond the right edge", 27.9, 7.0, false},
      {"beyond the top edge", 13.0, -0.45, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Road road;
    ASSERT_TRUE(road.open()) << road.error();
    road.settle();
    for (int i = 0; i < 8; ++i) {
      const RoadFrame& f = road.step({synth_finger(c.x, c.y, kPeak)});
      ASSERT_EQ(f.points.size(), 1u);
      expect_on_screen(f);
      if (!c.nearTruth) continue;
      EXPECT_NEAR(f.points[0].x, std::min(sensor_to_pixel(c.x), kScreenX - 1.0), kMaxErrorPx);
      EXPECT_NEAR(f.points[0].y, std::min(sensor_to_pixel(c.y), kScreenY - 1.0), kMaxErrorPx);
    }
  }
}

// Strong noise and weak, narrow or wide ghost blobs anywhere on and around
// the panel: whatever the road makes of them lies on the screen.
TEST(ReferenceEdges, NoisyFramesAndGhostsAreNeverReportedOffTheScreen) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  road.noiseSigma = 20.0;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> ux(-1.0, 28.0), uy(-1.0, 16.0), peak(60.0, 400.0), sigma(0.4, 1.2);
  int reported = 0;
  for (int i = 0; i < 1500; ++i) {
    std::vector<SynthBlob> blobs;
    const int n = static_cast<int>(rng() % 4);
    for (int k = 0; k < n; ++k) blobs.push_back(synth_finger(ux(rng), uy(rng), peak(rng), sigma(rng)));
    const RoadFrame& f = road.step(blobs);
    reported += static_cast<int>(f.points.size());
    expect_on_screen(f);
    if (HasFailure()) FAIL() << "frame " << i;
  }
  EXPECT_GT(reported, 500);
}

struct Drift {
  const char* name;
  double perFrame;  // counts per frame at the panel's centre
  double gradient;  // fraction by which the rate differs at the two side edges
};

void PrintTo(const Drift& d, std::ostream* os) { *os << d.name; }

class ReferenceDrift : public ::testing::TestWithParam<Drift> {};

// A baseline drifting slowly as the panel warms: 100,000 untouched frames
// (about 14 minutes at 120 Hz) give no touch, and a finger placed afterwards
// is found where it is.
TEST_P(ReferenceDrift, UntouchedPanelStaysUntouchedAndAFingerAfterwardsIsFound) {
  const Drift d = GetParam();
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  constexpr int kFrames = 100000;
  const double lastCol = 27.0;
  int touched = 0, first = -1;
  for (int i = 0; i < kFrames; ++i) {
    const double rate = d.perFrame * i;
    road.driftOffset = rate * (1.0 - d.gradient);
    road.driftSlopeX = rate * 2.0 * d.gradient / lastCol;
    const RoadFrame& f = road.step({});
    if (!f.points.empty() || f.hasTouch) {
      touched += 1;
      if (first < 0) first = i;
    }
  }
  EXPECT_EQ(touched, 0) << "first touched frame " << first;
  for (int i = 0; i < 10; ++i) {
    const RoadFrame& f = road.step({synth_finger(13.0, 7.0, kPeak)});
    ASSERT_EQ(f.points.size(), 1u) << "frame " << i << " after the drift";
    EXPECT_NEAR(f.points[0].x, sensor_to_pixel(13.0), kMaxErrorPx);
    EXPECT_NEAR(f.points[0].y, sensor_to_pixel(7.0), kMaxErrorPx);
  }
}

INSTANTIATE_TEST_SUITE_P(Temperature, ReferenceDrift,
                         ::testing::Values(Drift{"Uniform", 0.03, 0.0}, Drift{"Gradient", 0.1, 0.4}),
                         [](const ::testing::TestParamInfo<Drift>& i) { return std::string(i.param.name); });

struct PalmPath {
  const char* name;
  double x0, y0, x1, y1;  // sensors
  double step;            // sensors per frame
  double radius, peak;
};

void PrintTo(const PalmPath& p, std::ostream* os) { *os << p.name; }

class ReferencePalm : public ::testing::TestWithParam<PalmPath> {};

// A palm is never a finger, resting or sliding slowly for several seconds;
// a finger after it has gone is reported again.
TEST_P(ReferencePalm, IsNeverReportedAsATouch) {
  const PalmPath p = GetParam();
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  const double len = std::hypot(p.x1 - p.x0, p.y1 - p.y0);
  const int frames = len > 0 ? static_cast<int>(len / p.step) : 1500;
  int reported = 0, first = -1;
  for (int i = 0; i <= frames; ++i) {
    const double t = frames > 0 ? static_cast<double>(i) / frames : 0.0;
    const RoadFrame& f = road.step({synth_palm(p.x0 + (p.x1 - p.x0) * t, p.y0 + (p.y1 - p.y0) * t, p.peak, p.radius)});
    if (!f.points.empty()) {
      reported += 1;
      if (first < 0) first = i;
    }
  }
  EXPECT_EQ(reported, 0) << "of " << frames + 1 << " palm frames, the first at frame " << first;
  for (int i = 0; i < 20; ++i) {
    const RoadFrame& f = road.step({});
    EXPECT_TRUE(f.points.empty()) << i << " frames after the palm";
  }
  for (int i = 0; i < 3; ++i) road.step({synth_finger(6.0, 4.0, kPeak)});
  const RoadFrame& f = road.step({synth_finger(6.0, 4.0, kPeak)});
  ASSERT_EQ(f.points.size(), 1u);
  EXPECT_NEAR(f.points[0].x, sensor_to_pixel(6.0), kMaxErrorPx);
}

INSTANTIATE_TEST_SUITE_P(Paths, ReferencePalm,
                         ::testing::Values(PalmPath{"RestingForTwelveSeconds", 13.5, 7.5, 13.5, 7.5, 0.0, 4.0, 600},
                                           PalmPath{"SlidingAcrossVerySlowly", 3.0, 7.5, 24.0, 7.5, 0.01, 4.0, 600},
                                           PalmPath{"SlidingAcrossSlowly", 3.0, 7.5, 24.0, 7.5, 0.05, 4.0, 600},
                                           PalmPath{"SlidingDownSlowly", 13.5, 3.0, 13.5, 12.0, 0.02, 4.0, 600},
                                           PalmPath{"SmallWeakPalmDiagonally", 4.0, 4.0, 23.0, 11.0, 0.03, 3.5, 350},
                                           PalmPath{"LargeStrongPalm", 5.0, 7.5, 22.0, 7.5, 0.03, 6.0, 1200}),
                         [](const ::testing::TestParamInfo<PalmPath>& i) { return std::string(i.param.name); });

struct HeldFinger {
  const char* name;
  double peak, sigma;
};

void PrintTo(const HeldFinger& h, std::ostream* os) { *os << h.name; }

class ReferenceHold : public ::testing::TestWithParam<HeldFinger> {};

// A finger pressed and held for 30 s, then dragged slowly for 8 s, is one
// touch in every frame: the baseline never takes it in, whatever its peak
// and width.
TEST_P(ReferenceHold, AFingerHeldAndDraggedForLongIsReportedInEveryFrame) {
  const HeldFinger h = GetParam();
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  constexpr int kHold = 120 * 30;
  constexpr int kDrag = 120 * 8;
  int missing = 0, first = -1;
  for (int i = 0; i < kHold + kDrag; ++i) {
    const double x = i < kHold ? 6.3 : 6.3 + 15.0 * (i - kHold) / kDrag;
    const RoadFrame& f = road.step({synth_finger(x, 7.2, h.peak, h.sigma)});
    if (f.points.size() == 1u) {
      EXPECT_NEAR(f.points[0].x, sensor_to_pixel(x), kMaxErrorPx) << "frame " << i;
      continue;
    }
    missing += 1;
    if (first < 0) first = i;
  }
  EXPECT_EQ(missing, 0) << "frames without the finger, the first at frame " << first;
}

INSTANTIATE_TEST_SUITE_P(Fingers, ReferenceHold,
                         ::testing::Values(HeldFinger{"Narrow", 250, 0.55}, HeldFinger{"Weak", 150, 0.8},
                                           HeldFinger{"WeakFlatThumb", 150, 1.1}, HeldFinger{"Light", 300, 0.8},
                                           HeldFinger{"FlatThumb", 300, 1.1}, HeldFinger{"Firm", 450, 0.8}),
                         [](const ::testing::TestParamInfo<HeldFinger>& i) { return std::string(i.param.name); });

}  // namespace
