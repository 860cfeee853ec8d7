// The committed built-in tables: shapes and properties, the entries given by
// value, and recognition of held-out samples at the rates reported when the
// tables were committed (`strokes eval --seed 2 --samples 200`).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "models.h"
#include "strokes.h"
#include "vammem.h"

namespace {

TEST(BuiltinTables, AreLeftToRightWithRowsAndColumnsSummingToOne) {
  for (int m = 0; m < VAM_NUM_BUILTIN_MODELS; ++m) {
    SCOPED_TRACE(strokes::modelName(m));
    EXPECT_GE(g_PriorVectors[m][0], 0.96f);
    double prior = 0.0;
    for (int j = 0; j < 4; ++j) {
      EXPECT_GT(g_PriorVectors[m][j], 0.0f);
      prior += g_PriorVectors[m][j];
    }
    EXPECT_NEAR(prior, 1.0, 1e-6);
    for (int i = 0; i < 4; ++i) {
      double row = 0.0;
      for (int j = 0; j < 4; ++j) {
        const float a = g_TransmatMatrix[m][i][j];
        if (j == i || j == i + 1) {
          EXPECT_GT(a, 0.0f) << i << "->" << j;
        } else {
          EXPECT_EQ(a, 0.0f) << i << "->" << j;
        }
        row += a;
      }
      EXPECT_NEAR(row, 1.0, 1e-6) << "row " << i;
    }
    EXPECT_EQ(g_TransmatMatrix[m][3][3], 1.0f);
    for (int j = 0; j < 4; ++j) {
      double col = 0.0;
      for (int k = 0; k < 64; ++k) {
        EXPECT_GT(g_ObsmatMatrix[m][k][j], 0.0f);
        col += g_ObsmatMatrix[m][k][j];
      }
      EXPECT_NEAR(col, 1.0, 1e-5) << "state " << j;
      EXPECT_GT(g_MediansMatrix[m][j], 0.0f);
      EXPECT_LT(g_MediansMatrix[m][j], 1.0f);
    }
    for (int k = 0; k < 12; ++k) {
      for (int a = 0; a < 2; ++a) {
        EXPECT_GE(g_PathMatrix[m][k][a], 0.0f);
        EXPECT_LE(g_PathMatrix[m][k][a], 1.0f);
      }
    }
  }
  for (int k = 0; k < 64; ++k) {
    for (int a = 0; a < 2; ++a) {
      EXPECT_GE(g_CodeVectors[k][a], 0.0f);
      EXPECT_LE(g_CodeVectors[k][a], 1.0f);
    }
  }
}

TEST(BuiltinTables, CarryTheGivenEntriesAsGiven) {
  EXPECT_EQ(g_CodeVectors[0][0], 0.367f);
  EXPECT_EQ(g_CodeVectors[0][1], 0.967f);
  EXPECT_EQ(g_CodeVectors[1][0], 0.866f);
  EXPECT_EQ(g_CodeVectors[1][1], 0.863f);
  EXPECT_EQ(g_PriorVectors[0][0], 1.0f);
  for (int j = 1; j < 4; ++j) EXPECT_EQ(g_PriorVectors[0][j], 1e-11f);
  EXPECT_EQ(g_TransmatMatrix[0][0][0], 0.695f);
  EXPECT_EQ(g_TransmatMatrix[0][0][1], 0.305f);
  EXPECT_EQ(g_MediansMatrix[0][0], 0.03354f);
  EXPECT_EQ(g_MediansMatrix[0][1], 0.04265f);
  EXPECT_EQ(g_MediansMatrix[0][2], 0.08237f);
  EXPECT_EQ(g_MediansMatrix[0][3], 0.01051f);
  EXPECT_EQ(g_PathMatrix[0][0][0], 0.023f);
  EXPECT_EQ(g_PathMatrix[0][0][1], 0.670f);
  const int path[12] = {4, 3, 3, 3, 3, 3, 4, 1, 4, 4, 1, 4};
  const float lens[12] = {2.65f, 3.57f, 4.83f, 3.83f, 3.26f, 3.27f, 2.21f, 3.37f, 3.56f, 2.21f, 3.37f, 3.56f};
  for (int m = 0; m < 12; ++m) {
    EXPECT_EQ(g_vPathThresh[m], path[m]);
    EXPECT_EQ(g_distMax[m], 0.03f);
    EXPECT_EQ(g_vFlexibilityVar[m], 1);
    EXPECT_EQ(g_vfFixSetTrjLens[m], lens[m]);
  }
  EXPECT_EQ(std::string(g_ModelsGenerator), "strokes train-builtin 1");
}

TEST(BuiltinTables, TemplatesMeetTheReferenceLengthsWithinAFewPercent) {
  const strokes::TemplateParams p = strokes::calibrateTemplates(g_ModelsSeed);
  for (int m = 0; m < VAM_NUM_BUILTIN_MODELS; ++m) {
    strokes::Rng rng(4242 + m);
    double sum = 0.0;
    for (int i = 0; i < 100; ++i) sum += strokes::normalisedLength(strokes::synthStroke(m, p.shape[m], rng));
    EXPECT_NEAR(sum / 100.0, g_vfFixSetTrjLens[m], 0.05 * g_vfFixSetTrjLens[m]) << strokes::modelName(m);
  }
}

TEST(BuiltinTables, HeldOutSamplesAreRecognisedAtTheCommittedRates) {
  // Rates of `strokes eval --seed 2 --samples 200` when the tables were committed.
  const double committed[12] = {1.000, 0.980, 0.985, 0.975, 0.985, 1.000, 0.980, 0.995, 0.965, 0.955, 0.980, 0.960};
  const double rejected[5] = {1.000, 1.000, 1.000, 0.975, 1.000};
  ASSERT_EQ(vammem_alloc(), 0);
  const strokes::EvalReport r = strokes::evaluateBuiltin(2, 200);
  vammem_free();
  for (int m = 0; m < VAM_NUM_BUILTIN_MODELS; ++m) {
    EXPECT_GE(r.rate[m], committed[m] - 1e-9) << strokes::modelName(m);
  }
  const strokes::Distractor ds[5] = {strokes::Distractor::Line, strokes::Distractor::LShape, strokes::Distractor::Dot,
                                     strokes::Distractor::Scribble, strokes::Distractor::TwoStrokes};
  for (int k = 0; k < 5; ++k) EXPECT_GE(r.rejected[k], rejected[k] - 1e-9) << strokes::distractorName(ds[k]);
}

}  // namespace
