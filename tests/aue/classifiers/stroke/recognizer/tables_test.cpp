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
  // The per-model default thresholds are given; the reference lengths are
  // trained (below).
  const int path[12] = {4, 3, 3, 3, 3, 3, 4, 1, 4, 4, 1, 4};
  for (int m = 0; m < 12; ++m) {
    EXPECT_EQ(g_vPathThresh[m], path[m]);
    EXPECT_EQ(g_distMax[m], 0.03f);
    EXPECT_EQ(g_vFlexibilityVar[m], 1);
  }
  EXPECT_EQ(std::string(g_ModelsGenerator), "strokes train-builtin 2");
}

TEST(BuiltinTables, TheReferenceLengthsHoldAsManyFreshTrainingDrawingsAsAnyWindowsCould) {
  // On training-generator drawings the trainer never saw, each symbol's
  // length-check windows hold, every speed band weighing the same, nearly as
  // many as the best one window could (two for a symbol whose models split
  // its drawings by length), and the long-and-short pairs hold more than one
  // window could.
  const strokes::LengthReport r = strokes::measureLengths(g_ModelsSeed + 1000, 2, 120);
  for (int k = 0; k < strokes::kNumPeopleSymbols; ++k) {
    const auto shape = static_cast<strokes::PeopleShape>(k);
    SCOPED_TRACE(strokes::peopleShapeName(shape));
    const std::vector<int> models = strokes::peopleSymbolModels(shape);
    ASSERT_FALSE(models.empty());
    std::vector<double> lengths, weights;
    double tables = 0.0;
    for (int b = 0; b < strokes::kNumSpeedBands; ++b) {
      const std::vector<double>& v = r.lengths[0][k][b];
      ASSERT_FALSE(v.empty());
      for (double l : v) {
        lengths.push_back(l);
        weights.push_back(1.0 / (strokes::kNumSpeedBands * static_cast<double>(v.size())));
        bool in = false;
        for (int m : models) in |= strokes::withinLengthWindow(l, g_vfFixSetTrjLens[m]);
        tables += in ? weights.back() : 0.0;
      }
    }
    const bool split = models.size() == 2 && strokes::splitByLength(models[0], models[1]);
    const double one = strokes::bestLengthWindow(lengths, weights).held;
    const double best = split ? strokes::bestTwoLengthWindows(lengths, weights).held : one;
    EXPECT_GE(tables, best - 0.04);
    if (split) {
      EXPECT_GT(tables, one + 0.05);
      EXPECT_GT(g_vfFixSetTrjLens[models[0]], g_vfFixSetTrjLens[models[1]]);
    }
    // Every model of a symbol reports it.
    for (int m : models) {
      EXPECT_EQ(mapToSymbolId(VAMModelToGestureIndex(m)), mapToSymbolId(strokes::peopleShapeGesture(shape)));
    }
  }
}

// Rates of `strokes eval` (seed 2, 200 drawings per shape and speed) when
// the tables were committed, on drawings made like people make them: the
// evaluation's own generator, never used to train or tune the tables.
TEST(BuiltinTables, DrawingsLikePeoplesAreRecognisedAtTheCommittedRates) {
  // Per built-in symbol: fast, medium, slow.
  const double recognised[strokes::kNumPeopleSymbols][3] = {
      {0.690, 0.930, 0.935}, {0.190, 0.600, 0.825}, {0.475, 0.805, 0.775}, {0.500, 0.955, 0.980}, {0.460, 0.850, 0.920},
      {0.765, 0.840, 0.905}, {0.910, 0.995, 1.000}, {0.920, 1.000, 0.995}, {0.225, 0.470, 0.515},
  };
  // Per other shape, the most of its drawings taken for some symbol in any
  // band. Closed polygons pass the circle's checks at every threshold that
  // keeps the circles.
  const double falseAccepts[strokes::kNumPeopleShapes - strokes::kNumPeopleSymbols] = {
      0.000, 0.000, 0.005, 0.015, 0.140, 0.140, 0.005, 0.000, 0.015, 0.000, 0.000,
      0.000, 0.000, 0.000, 0.000, 0.000, 0.665, 0.485, 0.405, 0.795, 0.055, 0.005};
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
