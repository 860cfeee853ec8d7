// The length check's windows the trainer chooses reference lengths with, and
// the length measure it chooses them by.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "strokes.h"

namespace {

using strokes::bestLengthWindow;
using strokes::bestTwoLengthWindows;
using strokes::withinLengthWindow;

// n lengths spread evenly over [lo, hi].
std::vector<double> spread(double lo, double hi, int n) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(lo + (hi - lo) * i / (n - 1));
  return v;
}

std::vector<double> join(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int heldBy(const std::vector<double>& v, double reference) {
  int n = 0;
  for (double l : v) n += withinLengthWindow(l, reference) ? 1 : 0;
  return n;
}

TEST(LengthWindows, OneWindowHoldsTheDensestRunWithAMarginOnBothSides) {
  struct Case {
    const char* what;
    std::vector<double> lengths;
    int held;
    double lo, hi;  // where the reference must lie
  };
  const Case cases[] = {
      // All of 2.0 .. 2.9 fit (2.9 / 2.0 < 1.5): the reference lies between
      // 2.9 / 1.2 and 2.0 / 0.8.
      {"one narrow run", spread(2.0, 2.9, 30), 30, 2.9 / 1.2, 2.0 / 0.8},
      // A run much narrower than the window sits in its middle, not at an edge.
      {"a short run", spread(3.0, 3.1, 20), 20, 3.05 * 0.97, 3.05 * 1.03},
      // A few far-off lengths do not pull the window away from the many.
      {"outliers", join(spread(3.0, 3.6, 40), {1.0, 1.1, 6.0}), 40, 3.6 / 1.2, 3.0 / 0.8},
      // Of two runs the larger wins.
      {"two runs", join(spread(1.8, 2.2, 10), spread(3.5, 4.0, 25)), 25, 4.0 / 1.2, 3.5 / 0.8},
      // Drawings the collector dropped (length 0) are no run.
      {"zeros", join(std::vector<double>(50, 0.0), spread(2.5, 2.8, 5)), 5, 2.8 / 1.2, 2.5 / 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const strokes::LengthWindow w = bestLengthWindow(c.lengths, {});
    EXPECT_DOUBLE_EQ(w.held, c.held);
    EXPECT_EQ(heldBy(c.lengths, w.reference), c.held);
    EXPECT_GE(w.reference, c.lo);
    EXPECT_LE(w.reference, c.hi);
  }
  EXPECT_DOUBLE_EQ(bestLengthWindow({}, {}).held, 0.0);
}

TEST(LengthWindows, WeightsLetAFewDrawingsOfAScarceBandOutweighManyOfAnother) {
  // 10 short drawings (a band with few drawings) against 30 long ones.
  const std::vector<double> lengths = join(spread(1.8, 2.2, 10), spread(3.5, 4.0, 30));
  std::vector<double> weights(10, 1.0 / 10);
  weights.insert(weights.end(), 30, 0.5 / 30);
  EXPECT_LT(bestLengthWindow(lengths, {}).reference, 4.0 / 0.8);
  EXPECT_GT(bestLengthWindow(lengths, {}).reference, 3.5 / 1.2);
  const strokes::LengthWindow w = bestLengthWindow(lengths, weights);
  EXPECT_NEAR(w.held, 1.0, 1e-9);
  EXPECT_GE(w.reference, 2.2 / 1.2);
  EXPECT_LE(w.reference, 1.8 / 0.8);
}

TEST(LengthWindows, TwoWindowsCoverARangeTooWideForOne) {
  struct Case {
    const char* what;
    std::vector<double> lengths;
  };
  const Case cases[] = {
      {"two modes", join(spread(1.9, 2.6, 20), spread(3.4, 4.6, 30))},
      {"one wide range", spread(1.9, 4.2, 60)},  // 4.2 / 1.9 < 1.5 * 1.5
      {"modes of unequal size", join(spread(2.0, 2.4, 5), spread(3.0, 4.4, 50))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const strokes::LengthWindows w = bestTwoLengthWindows(c.lengths, {});
    EXPECT_GT(w.longer.reference, w.shorter.reference);
    int either = 0;
    for (double l : c.lengths) {
      either += withinLengthWindow(l, w.longer.reference) || withinLengthWindow(l, w.shorter.reference) ? 1 : 0;
    }
    EXPECT_EQ(either, static_cast<int>(c.lengths.size()));
    EXPECT_DOUBLE_EQ(w.held, static_cast<double>(c.lengths.size()));
    EXPECT_LT(bestLengthWindow(c.lengths, {}).held, w.held);
  }
}

TEST(LengthWindows, TheToolMeasuresLengthsAsTheRecognizersLengthCheckDoes) {
  // The trainer's lengths are the ones the engine's check compares: each
  // built-in candidate's verdict carries the length the engine measured.
  strokes::Road road;
  std::string err;
  ASSERT_TRUE(road.open(strokes::referenceRoadConfig(), err)) << err;
  strokes::Rng rng(17);
  int compared = 0;
  for (int k = 0; k < strokes::kNumPeopleShapes; ++k) {
    for (int b = 0; b < strokes::kNumSpeedBands; ++b) {
      const strokes::CollectResult c = strokes::collectDrawing(
          strokes::drawLikePeople(static_cast<strokes::PeopleShape>(k), static_cast<strokes::SpeedBand>(b), rng),
          road.config());
      if (!c.ok || c.doubleTap || c.drawing.size() != 1) continue;
      const strokes::TryResult r = road.explain(c.drawing);
      ASSERT_GT(r.verdicts.count, 0);
      const double l = strokes::normalisedLength(c.drawing[0]);
      for (int i = 0; i < r.verdicts.count; ++i) {
        if (r.verdicts.v[i].candidate < 12) {
          EXPECT_EQ(static_cast<float>(l), r.verdicts.v[i].length);
        }
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 50);
}

}  // namespace
