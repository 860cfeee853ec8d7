// The evaluation's drawings of closed polygons and of the open shapes that
// resemble a symbol: how they are started, closed and turned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "strokes.h"

namespace {

using strokes::PeopleShape;

struct Box {
  double x0, y0, x1, y1;
  double cx() const { return 0.5 * (x0 + x1); }
  double cy() const { return 0.5 * (y0 + y1); }
  double side() const { return std::max(x1 - x0, y1 - y0); }
};

Box boxOf(const strokes::Stroke& s) {
  Box b{1e9, 1e9, -1e9, -1e9};
  for (const strokes::Point& p : s) {
    b.x0 = std::min(b.x0, static_cast<double>(p.x));
    b.y0 = std::min(b.y0, static_cast<double>(p.y));
    b.x1 = std::max(b.x1, static_cast<double>(p.x));
    b.y1 = std::max(b.y1, static_cast<double>(p.y));
  }
  return b;
}

// Twice the signed area the stroke encloses (closed from its last point back
// to its first): positive clockwise on the screen, whose y grows downwards.
double signedArea2(const strokes::Stroke& s) {
  double a = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    const strokes::Point& p = s[i];
    const strokes::Point& q = s[(i + 1) % s.size()];
    a += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
  }
  return a;
}

// How close the stroke's last third passes to its first point, between
// samples too (a fast drawing has few).
double returnDistance(const strokes::Stroke& s) {
  double best = 1e9;
  const double px = s[0].x, py = s[0].y;
  for (size_t k = s.size() - s.size() / 3; k < s.size(); ++k) {
    const double ax = s[k - 1].x, ay = s[k - 1].y, bx = s[k].x, by = s[k].y;
    const double len2 = (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
    const double t = len2 > 0.0 ? std::clamp(((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / len2, 0.0, 1.0) : 0.0;
    best = std::min(best, std::hypot(ax + t * (bx - ax) - px, ay + t * (by - ay) - py));
  }
  return best;
}

constexpr double kPi = 3.14159265358979323846;

// The corner a drawing starts at, by the angle of its first point around the
// middle of its box: corners lie at `first` degrees and every 360 / n after.
int startCorner(const strokes::Stroke& s, int n, double first) {
  const Box b = boxOf(s);
  const double a = std::atan2(s[0].y - b.cy(), s[0].x - b.cx()) * 180.0 / kPi;
  const double step = 360.0 / n;
  const int k = static_cast<int>(std::lround((a - first) / step));
  return ((k % n) + n) % n;
}

TEST(PeopleShapes, ClosedPolygonsStartAtEveryCornerGoEitherWayRoundAndCloseWhereTheyStarted) {
  struct Case {
    PeopleShape shape;
    int corners;
    double first;    // angle of one corner around the middle, degrees (y down)
    double minArea;  // the least share of its box it encloses
  };
  // Square and rectangle corners lie in the four quadrants of their box,
  // the diamond's at its edges' middles, the pentagon's first at the top.
  const Case cases[] = {
      {PeopleShape::Square, 4, 45.0, 0.5},
      {PeopleShape::Rectangle, 4, 45.0, 0.3},
      {PeopleShape::Diamond, 4, 0.0, 0.25},
      {PeopleShape::Pentagon, 5, -90.0, 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strokes::peopleShapeName(c.shape));
    for (int band = 0; band < strokes::kNumSpeedBands; ++band) {
      SCOPED_TRACE(strokes::speedBandName(static_cast<strokes::SpeedBand>(band)));
      strokes::Rng rng(41 + band);
      std::set<int> starts;
      std::vector<double> returns;
      int clockwise = 0, anticlockwise = 0;
      constexpr int kDrawings = 80;
      for (int i = 0; i < kDrawings; ++i) {
        const strokes::Drawing d = strokes::drawLikePeople(c.shape, static_cast<strokes::SpeedBand>(band), rng);
        ASSERT_EQ(d.size(), 1u);
        const strokes::Stroke& s = d[0];
        ASSERT_GE(s.size(), 6u);
        const Box b = boxOf(s);
        returns.push_back(returnDistance(s) / b.side());
        const double area = 0.5 * signedArea2(s);
        EXPECT_GT(std::fabs(area), c.minArea * (b.x1 - b.x0) * (b.y1 - b.y0)) << "drawing " << i;
        (area > 0 ? clockwise : anticlockwise) += 1;
        starts.insert(startCorner(s, c.corners, c.first));
      }
      // Closed: the pen comes back to where it started, though the last
      // report can come a little before it lifts.
      std::sort(returns.begin(), returns.end());
      EXPECT_LT(returns[kDrawings / 2], 0.1);
      EXPECT_LT(returns[kDrawings * 9 / 10], 0.3);
      EXPECT_EQ(static_cast<int>(starts.size()), c.corners);
      EXPECT_GT(clockwise, kDrawings / 4);
      EXPECT_GT(anticlockwise, kDrawings / 4);
    }
  }
}

TEST(PeopleShapes, UAndTurnedLAreOpenAndTheLIsTurnedEveryOtherWay) {
  strokes::Rng rng(43);
  std::set<int> elbows;
  int uFromRight = 0;
  constexpr int kDrawings = 120;
  for (int i = 0; i < kDrawings; ++i) {
    const auto band = static_cast<strokes::SpeedBand>(i % strokes::kNumSpeedBands);
    const strokes::Stroke u = strokes::drawLikePeople(PeopleShape::U, band, rng)[0];
    const strokes::Stroke l = strokes::drawLikePeople(PeopleShape::RotatedL, band, rng)[0];
    for (const strokes::Stroke* s : {&u, &l}) {
      const Box b = boxOf(*s);
      EXPECT_GT(std::hypot(s->back().x - s->front().x, s->back().y - s->front().y), 0.5 * b.side()) << i;
    }
    // A U opens upwards: both ends lie in the top half of its box.
    const Box ub = boxOf(u);
    EXPECT_LT(u.front().y, ub.cy()) << i;
    EXPECT_LT(u.back().y, ub.cy()) << i;
    uFromRight += u.front().x > u.back().x ? 1 : 0;
    // The L's elbow is its point farthest from the line through its ends;
    // an L as written has it at the bottom left.
    const Box lb = boxOf(l);
    size_t far = 0;
    double farD = -1.0;
    for (size_t k = 0; k < l.size(); ++k) {
      const double d = std::fabs(static_cast<double>(l.back().x - l.front().x) * (l.front().y - l[k].y) -
                                 static_cast<double>(l.front().x - l[k].x) * (l.back().y - l.front().y));
      if (d > farD) {
        farD = d;
        far = k;
      }
    }
    elbows.insert((l[far].x > lb.cx() ? 1 : 0) + (l[far].y > lb.cy() ? 0 : 2));
  }
  EXPECT_EQ(elbows, (std::set<int>{1, 2, 3}));  // never bottom left (0)
  EXPECT_GT(uFromRight, kDrawings / 10);
  EXPECT_LT(uFromRight, kDrawings / 2);
}

}  // namespace
