// User symbols end to end: trained from generated samples, recognised in
// held-out drawings, persisted in the host's buffer, disabled and deleted.
#include <cstdio>

#include "classifier_fixture.h"

namespace {

using RoundTrip = ClassifierTest;

// With the reference thresholds, people who train a symbol from three of
// their drawings have it recognised in their other drawings, and drawings of
// every other shape, scribbles included, are not taken for it. The drawings
// come from the evaluation's own generator (`strokes eval --user 30`).
TEST(UserSymbols, PeoplesOwnDrawingsAreRecognisedAndOtherShapesAreNot) {
  const strokes::UserReport r = strokes::evaluateUserSymbols(strokes::referenceRoadConfig(), 2, 30);
  for (int k = 0; k < strokes::kNumUserEvalShapes; ++k) {
    const char* name = strokes::peopleShapeName(strokes::userEvalShape(k));
    EXPECT_EQ(r.trained[k], 30) << name;
    EXPECT_GE(r.recognised[k], 0.95) << name;
    EXPECT_LE(r.falseAccepts[k], 0.02) << name;
  }
}

TEST_F(RoundTrip, TrainedShapesAreRecognisedFromHeldOutSamplesAndFromACopyOfTheBuffer) {
  ASSERT_EQ(trainShape(0), 513);
  ASSERT_EQ(trainShape(1), 514);
  EXPECT_EQ(buffer->vDefinedSymbols[0], 1);
  EXPECT_EQ(buffer->vDefinedSymbols[1], 1);
  const double two = heldOutRate(0, 513);
  const double alpha = heldOutRate(1, 514);
  std::printf("held-out: two %.2f alpha %.2f\n", two, alpha);
  EXPECT_GE(two, 0.8);
  EXPECT_GE(alpha, 0.8);

  // A new classifier bound to a copy of the persisted bytes.
  auto copy = std::make_unique<TrainedModelType>(*buffer);
  Aue_Stroke_Classifier_DeInit(&sc);
  ASSERT_EQ(Aue_Stroke_Classifier_Init(&sc, &params), AUE_SUCCESS);
  ASSERT_EQ(bind(copy.get()), AUE_SUCCESS);
  EXPECT_EQ(heldOutRate(0, 513), two);
  EXPECT_EQ(heldOutRate(1, 514), alpha);
}

TEST_F(RoundTrip, ADisabledSymbolIsNotReportedAndADeletedOneFreesItsSlot) {
  ASSERT_EQ(trainShape(1), 513);
  // A held-out drawing the symbol takes (about one in ten goes to C).
  strokes::Drawing d;
  for (uint64_t seed = 1000; seed < 1005 && d.empty(); ++seed) {
    if (classify({shape(1, seed)}) == 513) d = {shape(1, seed)};
  }
  ASSERT_FALSE(d.empty());

  EXPECT_EQ(Aue_Stroke_Classifier_Disable_Sym(sc, 513), AUE_SUCCESS);
  EXPECT_EQ(classify(d), STROKE_SYMBOL_ID_INVALID);
  EXPECT_EQ(Aue_Stroke_Classifier_Enable_Sym(sc, 513), AUE_SUCCESS);
  EXPECT_EQ(classify(d), 513);

  EXPECT_EQ(Aue_Stroke_Classifier_Delete_Sym(sc, 513), AUE_SUCCESS);
  EXPECT_EQ(buffer->vDefinedSymbols[0], 0);
  EXPECT_EQ(classify(d), STROKE_SYMBOL_ID_INVALID);
  // The slot is free again: rebinding the buffer lists it first.
  ASSERT_EQ(bind(buffer.get()), AUE_SUCCESS);
  EXPECT_EQ(trainShape(0), 513);
}

}  // namespace
