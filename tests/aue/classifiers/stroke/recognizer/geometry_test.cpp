// Stroke geometry: splitting the input into strokes, angles and direction
// signs, the length check and the multi-stroke check.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ARCClassifiers.h"
#include "log_capture.h"
#include "vammem.h"
#include "zeb_debug_trace.h"

namespace {

// Each test gets its own working memory, released even when an expectation fails. SetUp asserts,
// because a block left over from an earlier test would make vammem_alloc refuse and the test would
// run on foreign state.
class Geometry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(vammem_alloc(), 0); }
  void TearDown() override { vammem_free(); }

  // Input of strokes given as point lists, in the marker format.
  StrokesMultiTouchTrajectory parse(const std::vector<std::vector<std::pair<int, int>>>& strokes,
                                    bool separators = true) {
    // Flat x, y values: each stroke is closed by a -2, -2 pair and the whole input by -1, -1, so
    // {{1, 1}, {2, 2}} becomes 1 1 2 2 -2 -2 -1 -1. Without separators the points of all strokes
    // run together and nothing closes a stroke.
    std::vector<int16_t> v;
    for (const auto& s : strokes) {
      for (auto [x, y] : s) v.insert(v.end(), {static_cast<int16_t>(x), static_cast<int16_t>(y)});
      if (separators) v.insert(v.end(), {-2, -2});
    }
    v.insert(v.end(), {-1, -1});
    StrokesMultiTouchTrajectory t{};
    ConvertToMultiStrokeInterface(v.data(), static_cast<int32_t>(v.size()), t);
    return t;
  }
  int angleOf(const std::vector<std::pair<int, int>>& s) { return parse({s}).aStrokeAngle[0]; }
};

// A stroke counts once its separator is read, but the count stops at 14 while lengths and points
// go on being stored. Code that loops to nNumStrokes therefore doesn't see a fifteenth stroke that
// is present in the arrays.
TEST_F(Geometry, StrokeCountsFromTheMarkers) {
  StrokesMultiTouchTrajectory one = parse({{{1, 1}, {2, 2}, {3, 3}}});
  EXPECT_EQ(one.nNumStrokes, 1);
  EXPECT_EQ(one.aStrokeLen[0], 3);
  EXPECT_EQ(one.aStrokeLen[1], 0);

  std::vector<std::vector<std::pair<int, int>>> fifteen;
  // Two points per stroke put the last point of stroke 14 at index 2 * 14 + 1 = 29, with x = 10 *
  // 14 + 5 = 145.
  for (int s = 0; s < 15; ++s) fifteen.push_back({{10 * s, 0}, {10 * s + 5, 3}});
  StrokesMultiTouchTrajectory many = parse(fifteen);
  EXPECT_EQ(many.nNumStrokes, 14);
  EXPECT_EQ(many.aStrokeLen[14], 2);
  EXPECT_EQ(many.aTouchTrj[29].x, 145);  // the fifteenth stroke's points are kept

  // No separator means a count of 0, yet the three points are still booked as the length of entry
  // 0.
  StrokesMultiTouchTrajectory none = parse({{{1, 1}, {5, 1}, {9, 2}}}, false);
  EXPECT_EQ(none.nNumStrokes, 0);
  EXPECT_EQ(none.aStrokeLen[0], 3);
}

// The length argument is the second stop condition: six values give three points, and nothing
// behind the array may be read.
TEST_F(Geometry, AnInputWithoutEndMarkerStopsAtItsLength) {
  int16_t v[6] = {1, 2, 3, 4, 5, 6};
  StrokesMultiTouchTrajectory t{};
  ConvertToMultiStrokeInterface(v, 6, t);
  EXPECT_EQ(t.nNumStrokes, 0);
  EXPECT_EQ(t.aStrokeLen[0], 3);
}

// Island trace words written since the rings were cleared.
int islandTraceCount(uint32_t word) {
  // The dump sizes are in bytes and the vectors hold 32-bit words, hence the division by 4. The
  // search starts behind the header so that a header word that happens to equal the wanted one
  // isn't counted.
  std::vector<uint32_t> big(ZEB_DEBUG_DUMP_BIMG_BYTES / 4), island(ZEB_DEBUG_DUMP_TIMG_BYTES / 4);
  ZebDebugTraceDump(big.data(), ZEB_DEBUG_DUMP_BIMG_BYTES, island.data(), ZEB_DEBUG_DUMP_TIMG_BYTES);
  int n = 0;
  for (size_t i = ZEB_DEBUG_DUMP_HEADER_BYTES / 4; i < island.size(); ++i) n += island[i] == word ? 1 : 0;
  return n;
}

TEST_F(Geometry, AZeroLengthStrokeLogsAndKeepsItsAngle) {
  // Clearing the rings first makes the count of 1 below belong to this test alone.
  ZebDebugTraceInit();
  LogCapture log;
  // Two separators in a row close an empty stroke 1 between a horizontal stroke 0 and a vertical
  // stroke 2.
  std::vector<int16_t> v = {0, 0, 10, 0, -2, -2, -2, -2, 0, 0, 0, 10, -2, -2, -1, -1};
  StrokesMultiTouchTrajectory t{};
  // A preset of 77 tells "left untouched" from "written as 0"; the caller's old angle survives for
  // an empty stroke, so the struct should be cleared beforehand.
  t.aStrokeAngle[1] = 77;
  ConvertToMultiStrokeInterface(v.data(), static_cast<int32_t>(v.size()), t);
  EXPECT_EQ(t.nNumStrokes, 3);
  EXPECT_EQ(t.aStrokeAngle[1], 77);
  EXPECT_EQ(t.aStrokeAngle[0], 0);
  EXPECT_EQ(t.aStrokeAngle[2], 89);  // measured over its own points
  EXPECT_EQ(log.count("CalculateStrokeAngles: SLZN", 3), 1);
  EXPECT_EQ(islandTraceCount(ZebDebugTraceWord(ZEB_TRACE_AREA_STROKE, 2, 0)), 1);
  ZebDebugTraceDeInit();
}

struct AngleCase {
  const char* name;
  std::vector<std::pair<int, int>> points;
  int angle;
};

class StrokeAngle : public Geometry, public ::testing::WithParamInterface<AngleCase> {};

// Reversing the points leaves their spread, and so the axis, unchanged. The drawing direction is
// carried by aStrokeSeq alone.
TEST_P(StrokeAngle, IsThePrincipalAxisWhicheverWayDrawn) {
  EXPECT_EQ(angleOf(GetParam().points), GetParam().angle);
  std::vector<std::pair<int, int>> back(GetParam().points.rbegin(), GetParam().points.rend());
  EXPECT_EQ(angleOf(back), GetParam().angle);
}

// Angles aren't folded into one range: a slope of -1 comes back as 135 and not -45, while the
// slope of -1/4 gives atan(-0.25) = -14.04, stored as -14. Trained and measured angles must come
// from the same routine to be comparable.
INSTANTIATE_TEST_SUITE_P(Table, StrokeAngle,
                         ::testing::Values(AngleCase{"Horizontal", {{0, 5}, {10, 5}, {20, 5}}, 0},
                                           AngleCase{"VerticalIs89", {{5, 0}, {5, 10}, {5, 20}}, 89},
                                           AngleCase{"AlongMinusX", {{0, 20}, {10, 10}, {20, 0}}, 135},
                                           // Degenerate strokes come from taps: one sample, or equal samples.
                                           AngleCase{"OnePointIsZero", {{40, 40}}, 0},
                                           AngleCase{"EqualPointsAreZero", {{40, 40}, {40, 40}, {40, 40}}, 0},
                                           // A line whose axis is orthogonal to the iteration's start vector.
                                           AngleCase{"AxisOrthogonalToStart", {{0, 2}, {4, 1}, {8, 0}}, -14}),
                         [](const auto& info) { return std::string(info.param.name); });

// The determinant is 4 * 1 - 2 * 2 = 0 and the eigenvalues are 5 and 0. Column 1 of V holds the
// main axis. K maps the perpendicular direction to zero, so normalising such a product would
// divide by zero; the finite check guards column 0 against that.
TEST_F(Geometry, SingularCovarianceGivesThePerpendicularSecondAxis) {
  float K[2][2] = {{4.0f, 2.0f}, {2.0f, 1.0f}};  // a straight stroke along (2, 1)
  float V[2][2] = {};
  Eig2D(K, V);
  EXPECT_NEAR(V[0][1], 2.0f / std::sqrt(5.0f), 1e-6);
  EXPECT_NEAR(V[1][1], 1.0f / std::sqrt(5.0f), 1e-6);
  EXPECT_NEAR(V[0][0] * V[0][1] + V[1][0] * V[1][1], 0.0f, 1e-6);
  EXPECT_TRUE(std::isfinite(V[0][0]) && std::isfinite(V[1][0]));
}

struct SignCase {
  const char* name;
  int dx, dy, sx, sy;
};

class DirectionSigns : public Geometry, public ::testing::WithParamInterface<SignCase> {};

TEST_P(DirectionSigns, FollowTheStartToEndSector) {
  const SignCase& c = GetParam();
  StrokesMultiTouchTrajectory t = parse({{{100, 100}, {100 + c.dx, 100 + c.dy}}});
  EXPECT_EQ(t.aStrokeSeq[0].XRelPos, c.sx);
  EXPECT_EQ(t.aStrokeSeq[0].YRelPos, c.sy);
}

// (3, 1) lies at 18.4 degrees and counts as purely horizontal, (2, 1) at 26.6 degrees and counts
// on both axes, so the sector border falls between them. Equal start and end give no direction on
// either axis.
INSTANTIATE_TEST_SUITE_P(Table, DirectionSigns,
                         ::testing::Values(SignCase{"Right", 10, 0, 1, 0}, SignCase{"Left", -10, 0, -1, 0},
                                           SignCase{"ThreeOne", 3, 1, 1, 0}, SignCase{"TwoOne", 2, 1, 1, 1},
                                           SignCase{"OneThree", 1, 3, 0, 1},
                                           SignCase{"MinusThreeMinusOne", -3, -1, -1, 0},
                                           SignCase{"Closed", 0, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AngleMatch, NoWrapAroundPastOneEighty) {
  // These two are only 15 degrees apart around the circle, yet they don't match.
  EXPECT_EQ(FindMatchAngles(-175.0f, 170.0f, 30), 0);
  EXPECT_EQ(FindMatchAngles(141.0f, 170.0f, 30), 1);
  EXPECT_EQ(FindMatchAngles(140.0f, 170.0f, 30), 1);  // m + R > 180: m - R itself matches
  // Away from the limits the bounds are exclusive: 20 - 10 = 10 itself fails.
  EXPECT_EQ(FindMatchAngles(10.0f, 20.0f, 10), 0);
  // The second angle works out to -200, so m + R = -170 equals the first angle.
  EXPECT_EQ(FindMatchAngles(-170.0f, -170.0f + 30 - 60, 30), 1);  // m - R < -180: m + R matches
}

TEST(LengthCheck, BoundsOfTwentyPercentAreIncluded) {
  // 20 % of 2.65 is 0.53, which puts the bounds at 2.12 and 3.18.
  EXPECT_EQ(LengthWithinPercent(2.12f, 2.65f, 20), 1);
  EXPECT_EQ(LengthWithinPercent(3.18f, 2.65f, 20), 1);
  EXPECT_EQ(LengthWithinPercent(2.11f, 2.65f, 20), 0);
  EXPECT_EQ(LengthWithinPercent(3.19f, 2.65f, 20), 0);
  // Comparisons with NaN are false, so the check has to accept on a true comparison rather than
  // reject on one.
  EXPECT_EQ(LengthWithinPercent(NAN, 2.65f, 20), 0);
}

TEST_F(Geometry, MultiStrokeCheckNeedsTheCountThenAnglesAndDirections) {
  StrokesMultiTouchTrajectory t = parse({{{0, 0}, {100, 0}}, {{0, 0}, {0, 100}}});
  ASSERT_EQ(t.nNumStrokes, 2);
  CustGestVarContainer m{};
  m.nNumStrokes = 2;
  m.aTrainedStrokeAngles[0] = 0.0f;
  m.aTrainedStrokeAngles[1] = 89.0f;
  m.aTrainedStrokeSeq[0] = {HIGHER, NONE};
  m.aTrainedStrokeSeq[1] = {NONE, HIGHER};
  ARCCriteriaSet crit{};
  crit.nAcceptAngleRange = 30;
  crit.nPercentMissStrokesAcceptThreshold = 60;
  crit.nPercentMissingDirectionControlAcceptThreshold = 50;
  EXPECT_EQ(EvaluateMultiStrokeTrajectory(t, m, crit), 1);
  // Two strokes need one angle match and two direction matches.
  m.aTrainedStrokeAngles[0] = 90.0f;
  // The first stroke now misses (0 against 90) and the second still matches at 89, which is
  // enough.
  EXPECT_EQ(EvaluateMultiStrokeTrajectory(t, m, crit), 1);
  m.aTrainedStrokeAngles[1] = 0.0f;
  EXPECT_EQ(EvaluateMultiStrokeTrajectory(t, m, crit), 0);
  // With one angle match restored, the directions alone decide the next results.
  m.aTrainedStrokeAngles[1] = 89.0f;
  // Directions are compared per axis. The drawn signs are (1, 0) and (0, 1), so here none of the
  // four agrees.
  m.aTrainedStrokeSeq[0] = {LOWER, HIGHER};
  m.aTrainedStrokeSeq[1] = {HIGHER, LOWER};
  EXPECT_EQ(EvaluateMultiStrokeTrajectory(t, m, crit), 0);
  // Now x agrees in both strokes and y in neither: two of four, just enough.
  m.aTrainedStrokeSeq[0] = {HIGHER, HIGHER};
  m.aTrainedStrokeSeq[1] = {NONE, LOWER};
  EXPECT_EQ(EvaluateMultiStrokeTrajectory(t, m, crit), 1);
  // The model passed a moment ago, so only the differing stroke count can reject it.
  m.nNumStrokes = 3;
  EXPECT_EQ(EvaluateMultiStrokeTrajectory(t, m, crit), 0);
}

// The count is passed in as 12 values and comes back as 6. Stroke borders are lost: 5, 6 follows
// 3, 4 directly in the output.
TEST(HmmFormat, DropsEveryMarkerValue) {
  int16_t in[] = {1, 2, 3, 4, -2, -2, 5, 6, -2, -2, -1, -1};
  int16_t out[12];
  int32_t n = 12;
  ConvertToHMMFormatDETECT(in, n, out);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(out[4], 5);
  EXPECT_EQ(out[5], 6);
}

}  // namespace
