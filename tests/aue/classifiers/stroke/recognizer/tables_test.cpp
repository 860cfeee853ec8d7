// The committed built-in tables: shapes and properties, the entries given by
// value, and recognition of drawings made like people make them at the rates
// reported when the tables were committed (`strokes eval`).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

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

TEST(BuiltinTables, TheTypicalTrainingDrawingPassesItsModelsLengthCheck) {
  // The templates are drawn as people draw the symbols, not bent to the
  // reference lengths; the median drawing still lies inside the window.
  const strokes::TemplateParams p = strokes::calibrateTemplates(g_ModelsSeed);
  for (int m = 0; m < VAM_NUM_BUILTIN_MODELS; ++m) {
    strokes::Rng rng(4242 + m);
    std::vector<double> l;
    for (int i = 0; i < 101; ++i) l.push_back(strokes::normalisedLength(strokes::synthStroke(m, p.shape[m], rng)));
    std::nth_element(l.begin(), l.begin() + 50, l.end());
    EXPECT_GE(l[50], 0.8 * g_vfFixSetTrjLens[m]) << strokes::modelName(m);
    EXPECT_LE(l[50], 1.2 * g_vfFixSetTrjLens[m]) << strokes::modelName(m);
  }
}

// Rates of `strokes eval` (seed 2, 200 drawings per shape and speed) when
// the tables were committed, on drawings made like people make them: the
// evaluation's own generator, never used to train or tune the tables.
TEST(BuiltinTables, DrawingsLikePeoplesAreRecognisedAtTheCommittedRates) {
  // Per built-in symbol: fast, medium, slow.
  const double recognised[strokes::kNumPeopleSymbols][3] = {
      {0.735, 0.940, 0.920}, {0.130, 0.565, 0.775}, {0.145, 0.460, 0.655}, {0.215, 0.885, 0.960}, {0.350, 0.660, 0.845},
      {0.910, 0.930, 0.990}, {0.685, 1.000, 1.000}, {0.640, 1.000, 1.000}, {0.180, 0.595, 0.845},
  };
  // Per other shape, the most of its drawings taken for some symbol.
  const double falseAccepts[strokes::kNumPeopleShapes - strokes::kNumPeopleSymbols] = {
      0.000, 0.005, 0.000, 0.025, 0.095, 0.135, 0.005, 0.000, 0.020, 0.005, 0.000, 0.000, 0.015, 0.000, 0.000, 0.000};
  strokes::Road road;
  std::string err;
  ASSERT_TRUE(road.open(strokes::referenceRoadConfig(), err)) << err;
  const strokes::PeopleReport r = strokes::evaluatePeople(road, 2, 200);
  for (int k = 0; k < strokes::kNumPeopleShapes; ++k) {
    const char* name = strokes::peopleShapeName(static_cast<strokes::PeopleShape>(k));
    for (int b = 0; b < strokes::kNumSpeedBands; ++b) {
      const char* band = strokes::speedBandName(static_cast<strokes::SpeedBand>(b));
      if (k < strokes::kNumPeopleSymbols) {
        EXPECT_GE(r.rate[k][b], recognised[k][b] - 1e-9) << name << " " << band;
      } else {
        EXPECT_LE(r.rate[k][b], falseAccepts[k - strokes::kNumPeopleSymbols] + 1e-9) << name << " " << band;
      }
    }
  }
}

}  // namespace
