// Fingers at the screen's edges and in its corners on the reference 16 x 28
// panel and on a 15 x 27 one: dragged along an edge or resting in a corner,
// with their centre from the screen edge to one pitch inside it, a finger is
// one touch in every frame and is reported near where it is. The fingers
// here (widths, peaks, places, noise, motion) are none of those the edge
// correction was set from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "road_rig.h"

namespace {

using Panel = RoadPanel;
const auto& kPanels = kRoadPanels;

// Where a finger lies: along one edge (dragged from end to end) or in one
// corner (resting); each named edge puts the finger that far inside it.
struct Place {
  const char* name;
  bool left, right, top, bottom;
};

const Place kPlaces[] = {
    {"LeftEdge", true, false, false, false},  {"RightEdge", false, true, false, false},
    {"TopEdge", false, false, true, false},   {"BottomEdge", false, false, false, true},
    {"TopLeft", true, false, true, false},    {"TopRight", false, true, true, false},
    {"BottomLeft", true, false, false, true}, {"BottomRight", false, true, false, true},
};

struct EdgeCase {
  const Panel* panel;
  const Place* place;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.panel->name << "_" << c.place->name; }

class EdgeAccuracy : public ::testing::TestWithParam<EdgeCase> {};

// Sensor coordinate of a finger centre `inside` pitches in from the low or
// the high screen edge of an axis of n lines, or `along` when on neither.
double coordinate(bool low, bool high, int n, double inside, double along) {
  if (low) return -0.5 + inside;
  if (high) return n - 0.5 - inside;
  return along;
}

TEST_P(EdgeAccuracy, AreOneTouchInEveryFrameNearWhereTheyAre) {
  const Panel& panel = *GetParam().panel;
  const Place& place = *GetParam().place;
  const bool corner = (place.left || place.right) && (place.top || place.bottom);
  const double width = panel.rx * kPixelsPerSensor, height = panel.tx * kPixelsPerSensor;
  constexpr int kFrames = 40;
  double sum = 0.0, worst = 0.0;
  int count = 0;
  std::string worstWhen;
  for (const double sigma : {0.75, 0.85, 0.95}) {
    for (const double peak : {350.0, 600.0}) {
      for (const double inside : {0.05, 0.3, 0.55, 0.8, 1.0}) {
        Road road;
        ASSERT_TRUE(road.open(panel.edits)) << road.error();
        road.settle();
        for (int i = 0; i < kFrames; ++i) {
          // Along an edge the finger runs from two lines in at one end to two
          // lines in at the other.
          const double t = static_cast<double>(i) / (kFrames - 1);
          const double x = coordinate(place.left, place.right, panel.rx, inside, 2.0 + t * (panel.rx - 5));
          const double y = coordinate(place.top, place.bottom, panel.tx, inside, 2.0 + t * (panel.tx - 5));
          const RoadFrame& f = road.step({synth_finger(x, y, peak, sigma)});
          const std::string when = "sigma " + std::to_string(sigma) + ", peak " + std::to_string(peak) + ", " +
                                   std::to_string(inside) + " pitch inside, frame " + std::to_string(i);
          ASSERT_EQ(f.result, 0) << when;
          ASSERT_EQ(f.points.size(), 1u) << when;
          const double tx = std::clamp(sensor_to_pixel(x), 0.0, width - 1.0);
          const double ty = std::clamp(sensor_to_pixel(y), 0.0, height - 1.0);
          const double error = std::hypot(f.points[0].x - tx, f.points[0].y - ty) / kPixelsPerMm;
          if (error > worst) {
            worst = error;
            worstWhen = when;
          }
          sum += error;
          ++count;
        }
      }
    }
  }
  const double mean = sum / count;
  EXPECT_LE(mean, corner ? 0.8 : 0.5) << "mean error in mm";
  EXPECT_LE(worst, corner ? 2.0 : 1.5) << "largest error in mm, " << worstWhen;
  RecordProperty("mean_error_um", static_cast<int>(mean * 1000.0));
}

std::vector<EdgeCase> edge_cases() {
  std::vector<EdgeCase> out;
  for (const Panel& p : kPanels)
    for (const Place& q : kPlaces) out.push_back({&p, &q});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Reference, EdgeAccuracy, ::testing::ValuesIn(edge_cases()), [](const auto& info) {
  return std::string(info.param.panel->name) + "_" + info.param.place->name;
});

}  // namespace
