// Shared set-up of the recognizer tests: the working memory, the reference
// thresholds, and drawings turned into the recognizer's input.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "VAMWrapper.h"
#include "models.h"
#include "strokes.h"
#include "vammem.h"

class RecognizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vammem_alloc(), 0);
    for (int m = 0; m < VAM_NUM_BUILTIN_MODELS; ++m) {
      fix.vDistMax[m] = g_distMax[m];
      fix.vPathThresh[m] = g_vPathThresh[m];
      fix.vFlexibilityVar[m] = g_vFlexibilityVar[m];
    }
    for (int u = 0; u < VAM_NUM_USER_SLOTS; ++u) {
      custom.vCustomSingle_DistMax[u] = 0.03f;
      custom.vCustomSingle_PathThresh[u] = 4;
      custom.vCustomSingle_FlexibilityVar[u] = 1;
      custom.vCustomMulti_DistMax[u] = 0.03f;
      custom.vCustomMulti_PathThresh[u] = 4;
      custom.vCustomMulti_FlexibilityVar[u] = 1;
    }
    std::memset(flags, 1, sizeof(flags));
  }
  void TearDown() override { vammem_free(); }

  Manager& store() { return vammem_get()->manager_instance; }

  // Evaluates a drawing through the detection entry (buffer of 400 values).
  int32_t evaluate(const strokes::Drawing& d) {
    std::vector<int16_t> in = strokes::toRecognizerInput(d);
    const int32_t n = static_cast<int32_t>(in.size());
    in.resize(VAM_MAX_INPUT_VALUES, 0);
    return VAMEvaluateSingleInput(in.data(), n, fix, custom, flags[0]);
  }

  // The ranked candidates of a drawing with the detection criteria.
  int32_t ranked(const strokes::Drawing& d, int32_t* matches, float* scores) {
    std::vector<int16_t> in = strokes::toRecognizerInput(d);
    const int32_t n = static_cast<int32_t>(in.size());
    in.resize(VAM_MAX_INPUT_VALUES, 0);
    MCCCriteriaSet mcc{};
    SetFixSetPublicCriteriaParams(fix, mcc);
    SetCustomSetPublicCriteriaParams(custom, mcc);
    ARCCriteriaSet arc;
    VAMDetectionARCCriteria(arc);
    return VAMEvaluateWithCriteria(in.data(), n, arc, mcc, flags, matches, scores);
  }

  // A drawing of built-in model m from the committed templates.
  static strokes::Drawing sample(int m, uint64_t seed) {
    static const strokes::TemplateParams params = strokes::calibrateTemplates(g_ModelsSeed);
    strokes::Rng rng(seed);
    return {strokes::synthStroke(m, params.shape[m], rng)};
  }

  // User slot u holding built-in model m as a one-stroke user symbol.
  static void putBuiltinInSlot(TrainedModelType& buf, int u, int m) {
    HMMParamSetFLOAT& h = buf.vTrainedHMMModel[u];
    std::memcpy(h.vPrior, g_PriorVectors[m], sizeof(h.vPrior));
    std::memcpy(h.mTransMat, g_TransmatMatrix[m], sizeof(h.mTransMat));
    std::memcpy(h.mSObsMat, g_ObsmatMatrix[m], sizeof(h.mSObsMat));
    std::memcpy(h.vectMinMedians, g_MediansMatrix[m], sizeof(h.vectMinMedians));
    std::memcpy(h.vfPathCentroids, g_PathMatrix[m], sizeof(h.vfPathCentroids));
    buf.vTrainedVAMModel[u].GestID = u;
    buf.vTrainedVAMModel[u].nNumStrokes = 1;
    buf.vTrainedVAMModel[u].fTotalTrajLength = g_vfFixSetTrjLens[m];
    buf.vTrainedVAMModel[u].aTrainedTrajLength[0] = g_vfFixSetTrjLens[m];
    buf.vDefinedSymbols[u] = 1;
  }

  FixSetPublicCriteriaParams_Internal fix{};
  CustomSetPublicCriteriaParams_Internal custom{};
  uint8_t flags[14];
};
