// The evaluation entry and the detector: short inputs, the cut of long ones,
// ranking, acceptance counts, inclusion flags and stroke counts.
#include <cmath>

#include "ARCClassifiers.h"
#include "HMM.h"
#include "HMMUtilities.h"
#include "recognizer_fixture.h"

namespace {

using Detector = RecognizerTest;

TEST_F(Detector, FourPointsAreNoGesture) {
  strokes::Drawing d = {{{100, 100}, {200, 100}, {300, 200}, {400, 300}}};
  int32_t matches[5];
  float scores[5];
  EXPECT_EQ(ranked(d, matches, scores), -1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(matches[i], -1);
}

TEST_F(Detector, InputBeyond395ValuesIsClosedAtValue396) {
  std::vector<int16_t> in(VAM_MAX_INPUT_VALUES, 0);
  for (int i = 0; i < 250; ++i) {
    if (2 * i + 1 >= VAM_MAX_INPUT_VALUES) break;
    in[2 * i] = static_cast<int16_t>(100 + i);
    in[2 * i + 1] = static_cast<int16_t>(100 + (i % 7));
  }
  (void)VAMEvaluateSingleInput(in.data(), 500, fix, custom, flags[0]);
  EXPECT_EQ(in[396], -2);
  EXPECT_EQ(in[397], -2);
  EXPECT_EQ(in[398], -1);
  EXPECT_EQ(in[399], -1);
  EXPECT_EQ(vammem_get()->VAMEvaluateSingleInput_TrajectorySample.aStrokeLen[0], 198);
}

TEST_F(Detector, BuiltInSymbolIsRecognisedWithoutAModelBuffer) {
  // No SetModelPtr yet: the user slots answer "undefined" instead of reading null.
  EXPECT_EQ(store().IsGestDefined(0), 0);
  EXPECT_EQ(evaluate(sample(0, 77)), 1);
}

TEST_F(Detector, EqualScoresGoToTheFirstEvaluated) {
  TrainedModelType buf{};
  putBuiltinInSlot(buf, 0, 0);
  putBuiltinInSlot(buf, 1, 0);
  store().SetModelPtr(&buf);
  std::memset(flags, 0, sizeof(flags));
  int32_t matches[5];
  float scores[5];
  EXPECT_EQ(ranked(sample(0, 78), matches, scores), 15);
  EXPECT_EQ(matches[0], 15);
  EXPECT_EQ(matches[1], 16);
  EXPECT_EQ(scores[0], scores[1]);
  // A built-in model with the same tables is evaluated before the user slots.
  std::memset(flags, 1, sizeof(flags));
  EXPECT_EQ(ranked(sample(0, 78), matches, scores), 1);
  EXPECT_EQ(matches[0], 0);
  EXPECT_EQ(scores[0], scores[1]);
}

TEST_F(Detector, NoFlagAndNoSlotIsNoGesture) {
  std::memset(flags, 0, sizeof(flags));
  EXPECT_EQ(evaluate(sample(0, 79)), -1);
}

TEST_F(Detector, TwoStrokesWithoutAUserSlotAreNoGesture) {
  strokes::Drawing c = sample(0, 80);
  strokes::Drawing d = {c[0], c[0]};
  int32_t matches[5];
  float scores[5];
  EXPECT_EQ(ranked(d, matches, scores), -1);
  EXPECT_EQ(matches[0], -1);  // no built-in model is scored
}

// The counts the detector takes for one drawing against slot 0 holding
// built-in model 0, computed with the recognizer's own steps.
struct Counts {
  int path;
  float med[4];
};

Counts countsFor(const strokes::Drawing& d, const HMMParamSetFLOAT& h, float distMax) {
  std::vector<float> pts;
  for (auto& p : d[0]) pts.insert(pts.end(), {static_cast<float>(p.x), static_cast<float>(p.y)});
  const int32_t P = static_cast<int32_t>(pts.size() / 2);
  float var;
  ReloscaleFullScaling(pts.data(), P, &var);
  HMMAlphabetTag a{};
  for (int i = 0; i < 64; ++i) a.Vector[i] = static_cast<char>(48 + i);
  a.nLength = 64;
  std::vector<int16_t> idx(static_cast<size_t>(P));
  std::vector<char> x(static_cast<size_t>(P)), out(static_cast<size_t>(P));
  MapTrajectoryOverCodeVectors(pts.data(), P, &g_CodeVectors[0][0], 64, a, idx.data(), x.data());
  int32_t T = 0;
  RemoveConsecRepeats(x.data(), P, out.data(), T);
  ViterbiWorkingMemoryTag mem{};
  Counts c{};
  HMMParamSetFLOAT copy = h;
  ViterbiMedianFLOAT(out.data(), T, -1, a, &mem, c.med, &copy);
  c.path = CheckPath(pts.data(), P, &h.vfPathCentroids[0][0], 12, distMax);
  return c;
}

TEST_F(Detector, OneCountShortIsDroppedEvenWithTheBestScore) {
  TrainedModelType buf{};
  putBuiltinInSlot(buf, 0, 0);
  store().SetModelPtr(&buf);
  std::memset(flags, 0, sizeof(flags));
  const strokes::Drawing d = sample(0, 81);
  const Counts c = countsFor(d, buf.vTrainedHMMModel[0], 0.03f);
  ASSERT_GT(c.path, 0);

  // Path: exactly as many centroids as allowed, then one fewer allowed.
  custom.vCustomSingle_FlexibilityVar[0] = 4;
  custom.vCustomSingle_PathThresh[0] = 12 - c.path;
  EXPECT_EQ(evaluate(d), 15);
  custom.vCustomSingle_PathThresh[0] = 12 - c.path - 1;
  EXPECT_EQ(evaluate(d), -1);

  // Medians: every state exactly at its threshold, then one just above.
  custom.vCustomSingle_PathThresh[0] = 12;
  custom.vCustomSingle_FlexibilityVar[0] = 0;
  std::memcpy(buf.vTrainedHMMModel[0].vectMinMedians, c.med, sizeof(c.med));
  EXPECT_EQ(evaluate(d), 15);
  buf.vTrainedHMMModel[0].vectMinMedians[2] = std::nextafter(c.med[2], 1.0f);
  EXPECT_EQ(evaluate(d), -1);
}

TEST_F(Detector, UserSlotNeedsTheSameStrokeCountAndLength) {
  TrainedModelType buf{};
  putBuiltinInSlot(buf, 0, 0);
  store().SetModelPtr(&buf);
  std::memset(flags, 0, sizeof(flags));
  const strokes::Drawing d = sample(0, 82);
  EXPECT_EQ(evaluate(d), 15);
  buf.vTrainedVAMModel[0].fTotalTrajLength = 2.65f * 1.5f;  // outside 20 %
  EXPECT_EQ(evaluate(d), -1);
  buf.vTrainedVAMModel[0].fTotalTrajLength = 2.65f;
  buf.vTrainedVAMModel[0].nNumStrokes = 2;
  EXPECT_EQ(evaluate(d), -1);
}

TEST_F(Detector, TwoStrokeUserSymbolPassesTheGeometryReCheck) {
  // An "X" of two diagonals as user slot 2, with thresholds that accept any HMM score.
  TrainedModelType buf{};
  putBuiltinInSlot(buf, 2, 6);
  CustGestVarContainer& g = buf.vTrainedVAMModel[2];
  g.nNumStrokes = 2;
  g.aTrainedStrokeAngles[0] = 45.0f;
  g.aTrainedStrokeAngles[1] = 135.0f;
  g.aTrainedStrokeSeq[0] = {HIGHER, HIGHER};
  g.aTrainedStrokeSeq[1] = {LOWER, HIGHER};
  store().SetModelPtr(&buf);
  custom.vCustomMulti_PathThresh[2] = 12;
  custom.vCustomMulti_FlexibilityVar[2] = 4;
  strokes::Drawing x = {{{100, 100}, {150, 150}, {200, 200}, {250, 250}},
                        {{250, 100}, {200, 150}, {150, 200}, {100, 250}}};
  EXPECT_EQ(evaluate(x), 17);
  // Drawn back to front, neither stroke's directions match.
  strokes::Drawing back = {{{250, 250}, {200, 200}, {150, 150}, {100, 100}},
                           {{100, 250}, {150, 200}, {200, 150}, {250, 100}}};
  EXPECT_EQ(evaluate(back), -1);
}

}  // namespace

namespace {

using Detector2 = RecognizerTest;

TEST_F(Detector2, TwoTapsAreTwoStrokesOfAngleZeroAndNoGesture) {
  strokes::Drawing taps = {{{300, 300}}, {{302, 301}, {302, 301}}};
  EXPECT_EQ(evaluate(taps), -1);
  const StrokesMultiTouchTrajectory& t = vammem_get()->VAMEvaluateSingleInput_TrajectorySample;
  EXPECT_EQ(t.nNumStrokes, 2);
  EXPECT_EQ(t.aStrokeAngle[0], 0);
  EXPECT_EQ(t.aStrokeAngle[1], 0);
}

TEST_F(Detector2, InputWithoutSeparatorsStillScoresTheBuiltIns) {
  const strokes::Drawing c = sample(0, 83);
  std::vector<int16_t> in;
  for (auto& p : c[0]) in.insert(in.end(), {static_cast<int16_t>(p.x), static_cast<int16_t>(p.y)});
  in.insert(in.end(), {-1, -1});
  const int32_t n = static_cast<int32_t>(in.size());
  in.resize(VAM_MAX_INPUT_VALUES, 0);
  EXPECT_EQ(VAMEvaluateSingleInput(in.data(), n, fix, custom, flags[0]), 1);
  EXPECT_EQ(vammem_get()->VAMEvaluateSingleInput_TrajectorySample.nNumStrokes, 0);

  // A user slot takes part only with a stroke count of 0 as well, and is then
  // returned without a geometry re-check.
  TrainedModelType buf{};
  putBuiltinInSlot(buf, 3, 0);
  store().SetModelPtr(&buf);
  std::memset(flags, 0, sizeof(flags));
  std::vector<int16_t> again(in);
  EXPECT_EQ(VAMEvaluateSingleInput(again.data(), n, fix, custom, flags[0]), -1);
  buf.vTrainedVAMModel[3].nNumStrokes = 0;
  buf.vTrainedVAMModel[3].fTotalTrajLength = 100.0f;  // not checked without strokes
  again = in;
  EXPECT_EQ(VAMEvaluateSingleInput(again.data(), n, fix, custom, flags[0]), 18);
}

}  // namespace
