// Stroke pre-processing: the filter on a still finger, the rejection
// thresholds, edge extension, midpoints and the refused inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aueStrokePreProc.h"
#include "log_capture.h"

namespace {

// nMaxStrokes stays 0, which the collector's parameter check refuses. The set goes straight to the
// pre-processing, and so can carry orders that the check would stop, such as 0 or -1.
StrokeCollectParams params(int order, bool interp = false) {
  StrokeCollectParams p{};
  p.bInterpolationEnable = interp ? 1 : 0;
  p.nStrokeLenMax = 90;
  p.nPreprocFilterOrder = order;
  p.nPreprocMissingTouchRatioThreshold = 0.3f;
  p.nPreprocFreqShiftRatioThreshold = 0.3f;
  return p;
}

struct PreRun {
  int rc;
  std::vector<StrokeTouchPoint> out;  // the written points, or empty on rejection
};

// No case here uses this point as input, so finding it in the output means that nothing was
// written there.
constexpr StrokeTouchPoint kUnwritten = {7777, 7777};

// Runs one stroke and checks that a rejection leaves both outputs alone. An empty shift marks no
// sample as shifted; a longer one may have at most one entry more than the stroke, the size of the
// noise array.
PreRun run(const std::vector<StrokeTouchPoint>& in, const StrokeCollectParams& p, std::vector<bool> shift = {}) {
  std::vector<AueNoiseInfo> noise(in.size() + 1, AueNoiseInfo{});
  for (size_t i = 0; i < shift.size(); ++i) noise[i].bAfeFreqShift = shift[i];
  // Interpolation puts a midpoint between neighbours, so n samples give up to 2n - 1 points. The
  // spare entries also keep the array from being empty for an empty stroke.
  std::vector<StrokeTouchPoint> out(2 * in.size() + 2, kUnwritten);
  int len = -12345;
  PreRun r;
  r.rc = Aue_Stroke_Pre_Processing(in.data(), static_cast<int>(in.size()), noise.data(), &p, out.data(), &len);
  if (r.rc == 0) {
    EXPECT_GE(len, 0);
    out.resize(static_cast<size_t>(len));
    r.out = out;
  } else {
    EXPECT_EQ(len, -12345) << "a rejection writes no length";
    for (const StrokeTouchPoint& q : out) EXPECT_EQ(q.x, kUnwritten.x) << "a rejection writes no point";
  }
  return r;
}

std::vector<StrokeTouchPoint> still(int n, StrokeTouchPoint p) { return std::vector<StrokeTouchPoint>(n, p); }

// The cases write EXPECT_TRUE(a == b) because EXPECT_EQ compares inside GoogleTest's own
// templates, where this operator in the unnamed namespace would not be found.
bool operator==(StrokeTouchPoint a, StrokeTouchPoint b) { return a.x == b.x && a.y == b.y; }

class StillFinger : public ::testing::TestWithParam<int> {};

// The shorter filters' taps do not sum to 1 (0.93 at order 1, 1.12 at order
// 2): unweighed, they would move a held finger toward the origin or away.
TEST_P(StillFinger, StaysWhereItIsAtEveryOrder) {
  // Without dividing by the sum of the taps, x = 1000 would come out near 930 at order 1 and near
  // 1120 at order 2.
  const PreRun r = run(still(12, {1000, -300}), params(GetParam()));
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.out.size(), 12u);
  for (const StrokeTouchPoint& q : r.out) EXPECT_TRUE(q == (StrokeTouchPoint{1000, -300})) << q.x << "," << q.y;
}

INSTANTIATE_TEST_SUITE_P(Orders, StillFinger, ::testing::Values(0, 1, 2, 3, 5, 9, 10),
                         [](const auto& i) { return "Order" + std::to_string(i.param); });

TEST(PreProc, AShortFilterKeepsAStraightDragAndItsEnds) {
  // A drag at constant speed: the symmetric taps keep every sample, and the
  // ends, extended from the first and last samples, are pulled inward only
  // by their neighbours.
  std::vector<StrokeTouchPoint> in;
  for (int i = 0; i < 10; ++i) in.push_back({100 + 30 * i, 900 - 20 * i});
  const PreRun r = run(in, params(1));
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.out.size(), 10u);
  for (size_t i = 1; i + 1 < in.size(); ++i) EXPECT_TRUE(r.out[i] == in[i]) << i;
  // The first output is taken over x = 100, 100, 130, the end sample being repeated, and moves by
  // the outer tap's share of the 30 px step. That share is below one half, hence the bound of 115;
  // the last output mirrors this between 355 and 370.
  EXPECT_GT(r.out[0].x, 100);
  EXPECT_LT(r.out[0].x, 115);
  EXPECT_LT(r.out[9].x, 370);
  EXPECT_GT(r.out[9].x, 355);
}

TEST(PreProc, MissingSamplesPassUpToTheRatioAndAreDropped) {
  std::vector<StrokeTouchPoint> in = still(10, {500, 200});
  // One coordinate of -100 is enough to make a sample missing. These three samples lack x, y and
  // both, which gives 3 / 10.
  in[2] = {-100, 200};
  in[5] = {500, -100};
  in[7] = {-100, -100};
  const PreRun three = run(in, params(10));
  ASSERT_EQ(three.rc, 0) << "m = 0.3 equals the threshold and passes";
  EXPECT_EQ(three.out.size(), 7u);
  for (const StrokeTouchPoint& q : three.out) EXPECT_TRUE(q == (StrokeTouchPoint{500, 200}));
  in[8] = {-100, 0};
  LogCapture log;
  EXPECT_EQ(run(in, params(10)).rc, 1) << "m = 0.4";
  EXPECT_TRUE(log.contains("Input Exceeds Limit: 0.400000 / 0.000000")) << log.dump();
}

TEST(PreProc, FrequencyShiftedSamplesCountWhetherOrNotMissing) {
  std::vector<StrokeTouchPoint> in = still(10, {500, 200});
  // Sample 0 is both missing and shifted. If it were left out of the shift count, the second run
  // would have 3 / 10 and pass; with it the ratio is 4 / 10.
  in[0] = {-100, -100};
  std::vector<bool> shift(10, false);
  shift[0] = shift[3] = shift[4] = true;
  EXPECT_EQ(run(in, params(10), shift).rc, 0) << "f = 0.3 passes";
  shift[9] = true;
  EXPECT_EQ(run(in, params(10), shift).rc, 1) << "f = 0.4 fails";
}

TEST(PreProc, MissingEndsAreExtendedFromValidSamples) {
  // A filter of order 10 reaches past both ends of ten samples, so a -100 used as a real
  // coordinate would pull the points away from (640, 320).
  std::vector<StrokeTouchPoint> in = still(10, {640, 320});
  in[0] = {-100, -100};
  in[9] = {-100, -100};
  const PreRun r = run(in, params(10));
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.out.size(), 8u);
  for (const StrokeTouchPoint& q : r.out) EXPECT_TRUE(q == (StrokeTouchPoint{640, 320})) << q.x << "," << q.y;
}

TEST(PreProc, MidpointsUseArithmeticShifts) {
  // Order 1 smooths (0, 0) and (0, -8) to (0, -2) and (0, -5); their
  // midpoint rounds toward minus infinity.
  const PreRun r = run({{0, 0}, {0, -8}}, params(1, true));
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.out.size(), 3u);
  EXPECT_TRUE(r.out[0] == (StrokeTouchPoint{0, -2})) << r.out[0].y;
  // The sum is -2 + -5 = -7. Shifted right by one it gives -4, where a division by 2 would give
  // -3.
  EXPECT_TRUE(r.out[1] == (StrokeTouchPoint{0, -4})) << r.out[1].y;
  EXPECT_TRUE(r.out[2] == (StrokeTouchPoint{0, -5})) << r.out[2].y;
}

TEST(PreProc, OneValidSampleGivesOnePointWithInterpolationToo) {
  const PreRun r = run({{900, 40}}, params(4, true));
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.out.size(), 1u);
}

TEST(PreProc, AStrokeWithoutValidSamplesIsRefusedWhateverTheThreshold) {
  StrokeCollectParams p = params(4, true);
  // With all samples missing the ratio is 1.0, which equals this threshold and would pass, so the
  // refusal has to come from a separate rule. The empty stroke, which has no ratio at all, is
  // refused too.
  p.nPreprocMissingTouchRatioThreshold = 1.0f;
  EXPECT_EQ(run(still(3, {-100, -100}), p).rc, 1);
  EXPECT_EQ(run({}, p).rc, 1);
  p.bInterpolationEnable = 0;
  EXPECT_EQ(run(still(3, {-100, -100}), p).rc, 1);
}

TEST(PreProc, OrdersAndLengthsOutsideTheArraysAreRefused) {
  LogCapture log;
  EXPECT_EQ(run(still(5, {1, 1}), params(11)).rc, 1);
  // The log line gives the stroke length first and the filter order second.
  EXPECT_TRUE(log.contains("Input Exceeds Limit: 5 / 11"));
  EXPECT_EQ(run(still(5, {1, 1}), params(-1)).rc, 1) << "a negative order writes below the work arrays";
  StrokeCollectParams p = params(4);
  // Here the order is fine and the five samples exceed the limit set in the parameters.
  p.nStrokeLenMax = 4;
  EXPECT_EQ(run(still(5, {1, 1}), p).rc, 1);
  p.nStrokeLenMax = 1000;  // the arrays hold 360 samples whatever the parameters say
  EXPECT_EQ(run(still(361, {1, 1}), p).rc, 1);
  // Exactly 360 samples still fit, which places the limit between this call and the one above.
  EXPECT_EQ(run(still(360, {1, 1}), p).rc, 0);
}

}  // namespace
