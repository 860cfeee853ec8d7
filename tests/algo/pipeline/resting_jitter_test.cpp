// A resting finger on the reference 16 x 28 panel and on a 15 x 27 one, in
// the road's background noise: its reported position barely moves from frame
// to frame and lies near where the finger is, on a line crossing, between two
// lines, between four crossings and off the grid, for fingers of a few
// strengths and widths. What keeps it still must not hold a drag back: a
// finger that rests and then moves, slowly or fast, is followed at once.
// None of these fingers (places, strengths, widths) is one the resting
// filter's radii were chosen on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "road_rig.h"

namespace {

struct RestingCase {
  const RoadPanel* panel;
  const char* where;
  double x, y;  // sensors
  double peak, sigma;
  double maxError;  // mm
};

std::string name_of(const RestingCase& c) {
  char s[128];
  std::snprintf(s, sizeof(s), "%s_%s_Peak%.0f_Sigma%.0fpc", c.panel->name, c.where, c.peak, 100 * c.sigma);
  return s;
}

void PrintTo(const RestingCase& c, std::ostream* os) { *os << name_of(c); }

class RestingJitter : public ::testing::TestWithParam<RestingCase> {};

// Noise on the samples at the blob's border took them in and out of the blob
// from frame to frame, and each moved the point by a step.
TEST_P(RestingJitter, StepsLittleAndLiesNearTheFinger) {
  const RestingCase c = GetParam();
  Road road;
  ASSERT_TRUE(road.open(c.panel->edits)) << road.error();
  road.settle();
  constexpr int kFrames = 60;
  const double tx = sensor_to_pixel(c.x), ty = sensor_to_pixel(c.y);
  double step = 0.0, error = 0.0;
  int prevX = 0, prevY = 0;
  for (int i = 0; i < kFrames; ++i) {
    const RoadFrame& f = road.step({synth_finger(c.x, c.y, c.peak, c.sigma)});
    ASSERT_EQ(f.points.size(), 1u) << "frame " << i;
    const auto& p = f.points[0];
    error += std::hypot(p.x - tx, p.y - ty);
    if (i > 0) step += std::hypot(p.x - prevX, p.y - prevY);
    prevX = p.x;
    prevY = p.y;
  }
  step /= (kFrames - 1) * kPixelsPerMm;
  error /= kFrames * kPixelsPerMm;
  RecordProperty("step_um", static_cast<int>(step * 1000.0));
  RecordProperty("error_um", static_cast<int>(error * 1000.0));
  EXPECT_LE(step, 0.06) << "mean step between frames, mm";
  EXPECT_LE(error, c.maxError) << "mean error, mm";
}

std::vector<RestingCase> resting_cases() {
  struct Where {
    const char* name;
    double x, y;
  } const wheres[] = {
      {"OnACrossing", 9.0, 6.0}, {"BetweenTwoLines", 12.5, 7.0}, {"BetweenFourCrossings", 15.5, 8.5},
      {"OffTheGrid", 8.3, 6.6},  {"NearACrossing", 13.15, 7.8},
  };
  struct Finger {
    double peak, sigma, maxError;
  } const fingers[] = {
      {300, 0.9, 0.08},  // the finger whose step had doubled
      {600, 1.0, 0.08},
      {200, 0.8, 0.12},  // light: noise is a fiftieth of its peak
      {300, 0.7, 0.11},  // narrow: few samples between the lines
  };
  std::vector<RestingCase> out;
  for (const RoadPanel& p : kRoadPanels)
    for (const Where& w : wheres)
      for (const Finger& f : fingers) out.push_back({&p, w.name, w.x, w.y, f.peak, f.sigma, f.maxError});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, RestingJitter, ::testing::ValuesIn(resting_cases()),
                         [](const auto& info) { return name_of(info.param); });

// A finger rests, then is dragged along a line, across the lines or
// diagonally, from a creep to a fast stroke. Lag is the mean distance by
// which the point trails the finger along the motion, from the third frame
// of the motion on: a drag of a twentieth of a line per frame or faster is
// not held back at all (the point's own bias along a path is a few
// hundredths of a millimetre either way); a creep slower than about the
// noise lags by less than a tenth and a half.
struct DragCase {
  const RoadPanel* panel;
  double speed, angle;  // lines per frame, radians from +x
};

std::string name_of(const DragCase& c) {
  char s[128];
  std::snprintf(s, sizeof(s), "%s_Speed%.0fpm_Angle%.0fdeg", c.panel->name, 1000 * c.speed, c.angle * 57.29578);
  return s;
}

void PrintTo(const DragCase& c, std::ostream* os) { *os << name_of(c); }

class DragLag : public ::testing::TestWithParam<DragCase> {};

TEST_P(DragLag, PointKeepsUpWithTheFinger) {
  const DragCase c = GetParam();
  Road road;
  ASSERT_TRUE(road.open(c.panel->edits)) << road.error();
  road.settle();
  // At most eight lines of travel, through the middle of the panel.
  constexpr int kRest = 20;
  const int frames = std::min(120, static_cast<int>(8 / c.speed));
  const double ux = std::cos(c.angle), uy = std::sin(c.angle);
  const double x0 = (c.panel->rx - 1) / 2.0 - ux * c.speed * frames / 2;
  const double y0 = (c.panel->tx - 1) / 2.0 - uy * c.speed * frames / 2;
  double lag = 0.0;
  int n = 0;
  for (int i = -kRest; i < frames; ++i) {
    const int moved = std::max(i, 0);
    const double x = x0 + ux * c.speed * moved, y = y0 + uy * c.speed * moved;
    const RoadFrame& f = road.step({synth_finger(x, y, 300, 0.9)});
    ASSERT_EQ(f.points.size(), 1u) << "frame " << i;
    if (i < 2) continue;
    const double dx = f.points[0].x - sensor_to_pixel(x), dy = f.points[0].y - sensor_to_pixel(y);
    lag -= dx * ux + dy * uy;
    ++n;
  }
  lag /= n * kPixelsPerMm;
  RecordProperty("lag_um", static_cast<int>(lag * 1000.0));
  EXPECT_LE(lag, c.speed >= 0.05 ? 0.06 : 0.15) << "mean lag, mm";
}

std::vector<DragCase> drag_cases() {
  std::vector<DragCase> out;
  for (const RoadPanel& p : kRoadPanels)
    for (const double speed : {0.005, 0.01, 0.02, 0.05, 0.1, 0.3})
      for (const double angle : {0.0, 0.785, 1.5708, 3.1416}) out.push_back({&p, speed, angle});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, DragLag, ::testing::ValuesIn(drag_cases()),
                         [](const auto& info) { return name_of(info.param); });

// A resting finger is moved on purpose by 0.3 mm, over three frames, and
// stays there: what keeps it still must let the move through within a few
// frames, by about the distance the finger moved, and then hold it there.
struct MoveCase {
  const RoadPanel* panel;
  const char* where;
  double x, y;   // sensors
  double angle;  // radians from +x
  double peak, sigma;
  double tolerance;  // mm, as the finger's resting error allows
};

std::string name_of(const MoveCase& c) {
  char s[128];
  std::snprintf(s, sizeof(s), "%s_%s_Angle%.0fdeg_Peak%.0f", c.panel->name, c.where, c.angle * 57.29578, c.peak);
  return s;
}

void PrintTo(const MoveCase& c, std::ostream* os) { *os << name_of(c); }

class DeliberateMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(DeliberateMove, ComesThroughWithinAFewFrames) {
  const MoveCase c = GetParam();
  Road road;
  ASSERT_TRUE(road.open(c.panel->edits)) << road.error();
  road.settle();
  constexpr int kRest = 30, kRamp = 3, kHold = 30;
  // Frames after the move starts from which the point must have followed.
  constexpr int kWithin = 6;
  constexpr double kMoveMm = 0.3;
  const double d = kMoveMm * kPixelsPerMm / kPixelsPerSensor;
  const double ux = std::cos(c.angle), uy = std::sin(c.angle);
  double restX = 0.0, restY = 0.0;
  int restN = 0;
  std::vector<double> along;  // reported displacement along the move, mm
  for (int i = -kRest; i < kRamp + kHold; ++i) {
    const double k = std::clamp(static_cast<double>(i + 1) / kRamp, 0.0, 1.0);
    const RoadFrame& f = road.step({synth_finger(c.x + ux * d * k, c.y + uy * d * k, c.peak, c.sigma)});
    ASSERT_EQ(f.points.size(), 1u) << "frame " << i;
    const auto& p = f.points[0];
    if (i < -10) continue;
    if (i < 0) {
      restX += p.x;
      restY += p.y;
      ++restN;
      continue;
    }
    const double dx = p.x - restX / restN, dy = p.y - restY / restN;
    along.push_back((dx * ux + dy * uy) / kPixelsPerMm);
  }
  // Mean displacement over the first frames after kWithin, and over all of
  // them; single frames of a light finger stray as far as they do at rest.
  auto mean_of = [&](size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += along[i];
    return sum / static_cast<double>(to - from);
  };
  const double early = mean_of(kWithin, kWithin + 4), held = mean_of(kWithin, along.size());
  RecordProperty("early_um", static_cast<int>(early * 1000.0));
  RecordProperty("held_um", static_cast<int>(held * 1000.0));
  EXPECT_NEAR(early, kMoveMm, c.tolerance + 0.04)
      << "mean displacement over frames " << kWithin << " to " << kWithin + 3 << " of the move, mm";
  EXPECT_NEAR(held, kMoveMm, c.tolerance) << "mean displacement from frame " << kWithin << " of the move on, mm";
}

// The moves also on the 40 x 52 panel, whose blobs the noise shakes
// differently.
const RoadPanel kPanel40x52{"Panel40x52",
                            {{"numTxLine = 16", "numTxLine = 40"},
                             {"numRxLine = 28", "numRxLine = 52"},
                             {"numRxLineNoiseSensing = 28", "numRxLineNoiseSensing = 52"},
                             {"numTxPixel = 1024", "numTxPixel = 2560"},
                             {"numRxPixel = 1792", "numRxPixel = 3328"}},
                            40,
                            52};

std::vector<MoveCase> move_cases() {
  struct Where {
    const char* name;
    double x, y;
  } const wheres[] = {
      {"OnACrossing", 9.0, 6.0},
      {"BetweenTwoLines", 12.5, 7.0},
      {"OffTheGrid", 8.3, 6.6},
  };
  struct Finger {
    double peak, sigma, tolerance;
  } const fingers[] = {{300, 0.9, 0.08}, {200, 0.8, 0.12}};
  std::vector<MoveCase> out;
  for (const RoadPanel* p : {&kRoadPanels[0], &kRoadPanels[1], &kPanel40x52})
    for (const Where& w : wheres)
      for (const double angle : {0.0, 0.785, 1.5708, 3.1416})
        for (const Finger& f : fingers) out.push_back({p, w.name, w.x, w.y, angle, f.peak, f.sigma, f.tolerance});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, DeliberateMove, ::testing::ValuesIn(move_cases()),
                         [](const auto& info) { return name_of(info.param); });

// With the dejitter stage switched on, it alone holds a resting touch: every
// reported point is its previous one, the measured one, or one of the
// dejitter's blends of the two, never the resting filter's mean of earlier
// positions. The radius lets small moves start, so the scene (a rest, a
// creep, a rest, a short drag) takes every one of its branches.
class DejitterOn : public ::testing::TestWithParam<RoadPanel> {};

TEST_P(DejitterOn, TouchIsHeldByOneStageOnly) {
  const RoadPanel& panel = GetParam();
  auto edits = panel.edits;
  edits.push_back({"[algorithm.dejitter]\nenabled = false", "[algorithm.dejitter]\nenabled = true"});
  edits.push_back({"searchRangeUm = 500", "searchRangeUm = 300"});
  edits.push_back({"movementConsiderStaticUm = 250", "movementConsiderStaticUm = 375"});
  Road road;
  ASSERT_TRUE(road.open(edits)) << road.error();
  road.settle();
  auto blend = [](int32_t prev, int32_t s, int prevWeight) {
    return prevWeight == 3 ? (3 * prev + s + 2) >> 2 : (prev + s + 1) >> 1;
  };
  double x = 9.3, y = 6.6;
  bool seen = false;
  int32_t prevX = 0, prevY = 0;
  int held = 0, passed = 0, blended = 0;
  for (int i = 0; i < 200; ++i) {
    if (i >= 40 && i < 100) x += 0.01;   // a creep
    if (i >= 140 && i < 160) y += 0.05;  // a drag
    const RoadFrame& f = road.step({synth_finger(x, y, 300, 0.9)});
    ASSERT_EQ(f.points.size(), 1u) << "frame " << i;
    const auto& p = f.points[0];
    if (seen) {
      const bool isPrev = p.x == prevX && p.y == prevY;
      const bool isMeasured = p.x == p.unfiltered_x && p.y == p.unfiltered_y;
      const bool isBlend = (p.x == blend(prevX, p.unfiltered_x, 1) && p.y == blend(prevY, p.unfiltered_y, 1)) ||
                           (p.x == blend(prevX, p.unfiltered_x, 3) && p.y == blend(prevY, p.unfiltered_y, 3));
      EXPECT_TRUE(isPrev || isMeasured || isBlend)
          << "frame " << i << ": (" << p.x << ", " << p.y << ") after (" << prevX << ", " << prevY << "), measured ("
          << p.unfiltered_x << ", " << p.unfiltered_y << ")";
      held += isPrev && !isMeasured;
      passed += isMeasured && !isPrev;
      blended += isBlend && !isPrev && !isMeasured;
    }
    seen = true;
    prevX = p.x;
    prevY = p.y;
  }
  // The scene holds the touch, lets it through and blends it.
  EXPECT_GT(held, 0);
  EXPECT_GT(passed, 0);
  EXPECT_GT(blended, 0);
}

INSTANTIATE_TEST_SUITE_P(Panels, DejitterOn, ::testing::ValuesIn(kRoadPanels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
