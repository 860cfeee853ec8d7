// The configuration's built-in thresholds chosen on the evaluation's
// drawings of one seed.
#include <gtest/gtest.h>

#include <string>

#include "strokes.h"

namespace {

TEST(ThresholdChoice, FromThresholdsThatAcceptAnythingItFindsOnesThatRefuseOtherShapes) {
  // Every built-in model as loose as the configuration allows: most other
  // shapes are taken for a symbol.
  strokes::RoadConfig loose = strokes::referenceRoadConfig();
  StrokeFixSetPublicCriteriaParams& p = loose.cfg.sStrokeParams.sClassifierParams.sTestFixParams;
  for (int m = 0; m < strokes::kNumModels; ++m) {
    p.vDistMax[m] = 0.1f;
    p.vPathThresh[m] = 12;
    p.vFlexibilityVar[m] = 4;
  }
  std::string err;
  const strokes::ThresholdChoice c = strokes::chooseThresholds(loose, 5, 3, err);
  ASSERT_TRUE(c.ok) << err;
  EXPECT_GT(c.objective, c.startObjective + 0.5);
  // Models 9 to 11 carry the thresholds of 6 to 8 (the classifier uses
  // those), and every value lies in the configuration's bounds.
  for (int m = 0; m < strokes::kNumModels; ++m) {
    SCOPED_TRACE(m);
    EXPECT_GE(c.params.vDistMax[m], 0.01f);
    EXPECT_LE(c.params.vDistMax[m], 0.1f);
    EXPECT_GE(c.params.vPathThresh[m], 1);
    EXPECT_LE(c.params.vPathThresh[m], 12);
    EXPECT_GE(c.params.vFlexibilityVar[m], 0);
    EXPECT_LE(c.params.vFlexibilityVar[m], 4);
    if (m >= 9) {
      EXPECT_EQ(c.params.vDistMax[m], c.params.vDistMax[m - 3]);
      EXPECT_EQ(c.params.vPathThresh[m], c.params.vPathThresh[m - 3]);
      EXPECT_EQ(c.params.vFlexibilityVar[m], c.params.vFlexibilityVar[m - 3]);
    }
  }
  // The objective it reports is what the road gives with its choice, on
  // drawings of a seed that chose nothing the other shapes are refused more.
  strokes::RoadConfig chosen = loose;
  chosen.cfg.sStrokeParams.sClassifierParams.sTestFixParams = c.params;
  strokes::Road road;
  ASSERT_TRUE(road.open(chosen, err)) << err;
  const strokes::PeopleReport after = strokes::evaluatePeople(road, 5, 3);
  EXPECT_NEAR(strokes::thresholdObjective(after), c.objective, 1e-9);
  road.close();
  // Closed polygons look like a circle: the choice never buys fewer of them
  // taken with circles lost, at any speed.
  ASSERT_TRUE(road.open(loose, err)) << err;
  const strokes::PeopleReport start = strokes::evaluatePeople(road, 5, 3);
  road.close();
  for (const strokes::PeopleShape circle : {strokes::PeopleShape::Circle, strokes::PeopleShape::CircleClockwise}) {
    for (int b = 0; b < strokes::kNumSpeedBands; ++b) {
      const int k = static_cast<int>(circle);
      EXPECT_GE(after.rate[k][b], start.rate[k][b] - 1e-9) << strokes::peopleShapeName(circle) << " " << b;
    }
  }
  ASSERT_TRUE(road.open(loose, err)) << err;
  const strokes::PeopleReport before = strokes::evaluatePeople(road, 9, 20);
  road.close();
  ASSERT_TRUE(road.open(chosen, err)) << err;
  const strokes::PeopleReport held = strokes::evaluatePeople(road, 9, 20);
  double faBefore = 0.0, faAfter = 0.0;
  for (int k = strokes::kNumPeopleSymbols; k < strokes::kNumPeopleShapes; ++k) {
    for (int b = 0; b < strokes::kNumSpeedBands; ++b) {
      faBefore += before.rate[k][b];
      faAfter += held.rate[k][b];
    }
  }
  EXPECT_LT(faAfter, 0.5 * faBefore);
}

TEST(ThresholdChoice, TheObjectivePrefersEvenRatesOverEveryBandToTheSameMeanWithOneWeakBand) {
  // Same mean over the own drawings, no false accepts: the choice that
  // leaves one symbol's fast drawings behind scores lower, and a false
  // accept still costs more than an own drawing gains.
  strokes::PeopleReport even{}, uneven{};
  for (int k = 0; k < strokes::kNumPeopleSymbols; ++k) {
    for (int b = 0; b < strokes::kNumSpeedBands; ++b) {
      even.rate[k][b] = 0.8;
      uneven.rate[k][b] = 0.8;
    }
  }
  uneven.rate[0][0] = 0.5;
  uneven.rate[0][1] = 0.95;
  uneven.rate[0][2] = 0.95;
  EXPECT_GT(strokes::thresholdObjective(even), strokes::thresholdObjective(uneven) + 0.01);
  strokes::PeopleReport more = even, taken = even;
  more.rate[1][0] += 0.05;
  taken.rate[1][0] += 0.05;
  taken.rate[strokes::kNumPeopleSymbols][0] = 0.05;
  EXPECT_GT(strokes::thresholdObjective(more), strokes::thresholdObjective(even));
  EXPECT_LT(strokes::thresholdObjective(taken), strokes::thresholdObjective(even));
}

}  // namespace
