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

}  // namespace
