// Evaluation entry: the input as strokes and as one HMM trajectory, the
// detector with the caller's thresholds, then the geometry re-check of a
// user-symbol result.
#include "VAMWrapper.h"

#include <cstring>

#include "ARCClassifiers.h"
#include "models.h"
#include "vammem.h"
#include "vsl.h"

// Runs one drawn input through the detector and decides whether its best candidate stands. The
// setters sort the caller's values into two sets: MCC for the detector's median and path
// thresholds, ARC for the geometry checks. Both are filled before VAMEvaluateWithCriteria, which
// detection and training share. Setting bSetFixCriteria here is what makes that function replace
// the detector's built-in thresholds. Strokes, trajectory, detector and reloaded model all sit in
// the shared heap and are overwritten by the next evaluation, so calls must not overlap.
void SetFixSetPublicCriteriaParams(FixSetPublicCriteriaParams_Internal& params, MCCCriteriaSet& set) {
  set.bSetFixCriteria = 1;
  std::memcpy(set.vFixSet_DistMax, params.vDistMax, sizeof(params.vDistMax));
  std::memcpy(set.vFixSet_PathThresh, params.vPathThresh, sizeof(params.vPathThresh));
  std::memcpy(set.vFixSet_FlexibilityVar, params.vFlexibilityVar, sizeof(params.vFlexibilityVar));
}

// Each slot has one triple for single-stroke and one for multi-stroke drawings; the detector picks
// between them by the number of strokes drawn.
void SetCustomSetPublicCriteriaParams(CustomSetPublicCriteriaParams_Internal& params, MCCCriteriaSet& set) {
  for (int32_t u = 0; u < VAM_NUM_USER_SLOTS; ++u) {
    set.vCustomSingle_DistMax[u] = params.vCustomSingle_DistMax[u];
    set.vCustomSingle_PathThresh[u] = params.vCustomSingle_PathThresh[u];
    set.vCustomSingle_FlexibilityVar[u] = params.vCustomSingle_FlexibilityVar[u];
    set.vCustomMulti_DistMax[u] = params.vCustomMulti_DistMax[u];
    set.vCustomMulti_PathThresh[u] = params.vCustomMulti_PathThresh[u];
    set.vCustomMulti_FlexibilityVar[u] = params.vCustomMulti_FlexibilityVar[u];
  }
}

void SetCustomSetPrivateCriteriaParams(CustomSetPrivateCriteriaParams_Internal& params, ARCCriteriaSet& set) {
  set.nAcceptAngleRange = params.nAcceptAngleRange;
  set.nMultiStrokePercentAcceptTotalTrajLength = params.nMultiStrokePercentAcceptTotalTrajLength;
  set.nFixSetPercentAcceptTotalTrajLength = params.nFixSetPercentAcceptTotalTrajLength;
  set.nPercentMissStrokesAcceptThreshold = params.nPercentMissStrokesAcceptThreshold;
  set.nPercentMissingDirectionControlAcceptThreshold = params.nPercentMissingDirectionControlAcceptThreshold;
  set.nSingleStrokePercentAcceptTotalTrajLength = params.nSingleStrokePercentAcceptTotalTrajLength;
}

// Wider than the training criteria in several places: fixed and single-stroke length 20 percent
// instead of 10, missing strokes 60 instead of 20, missing direction control 50 instead of 20.
void VAMDetectionARCCriteria(ARCCriteriaSet& set) {
  std::memset(&set, 0, sizeof(set));
  set.nFixSetPercentAcceptTotalTrajLength = 20;
  set.nAcceptAngleRange = 30;
  set.nPercentMissStrokesAcceptThreshold = 60;
  set.nPercentMissingDirectionControlAcceptThreshold = 50;
  set.nMultiStrokePercentAcceptTotalTrajLength = 50;
  set.nSingleStrokePercentAcceptTotalTrajLength = 20;
}

int32_t VAMEvaluateWithCriteria(int16_t* touchData, int32_t inputSize, ARCCriteriaSet& ARC, MCCCriteriaSet& MCC,
                                uint8_t* gest_included, int32_t* BestMatches, float* BestLikelihoods,
                                VAMVerdicts* verdicts) {
  // Cleared before the first return, so a caller sees a count of 0 even when nothing was
  // evaluated.
  if (verdicts != nullptr) std::memset(verdicts, 0, sizeof(*verdicts));
  if (BestMatches != nullptr) {
    for (int32_t i = 0; i < VAM_NUM_RANKED; ++i) BestMatches[i] = -1;
  }
  sVammemHeap* heap = vammem_get();
  if (heap == nullptr || touchData == nullptr) {
    TOUCH_LOG(3, "VAMEvaluateSingleInput: no working memory or no input");
    return -1;
  }
  int32_t size = inputSize;
  // Closing takes four values, so from 396 values on the tail gives way to the markers: of 600
  // values, 0 to 395 are kept. This writes into the caller's buffer.
  if (size > 395) {
    // Close a full buffer after at most 198 points.
    touchData[396] = VAM_STROKE_SEPARATOR;
    touchData[397] = VAM_STROKE_SEPARATOR;
    touchData[398] = VAM_INPUT_END;
    touchData[399] = VAM_INPUT_END;
    size = VAM_MAX_INPUT_VALUES;
  }
  if (size < 0) size = 0;

  StrokesMultiTouchTrajectory& sample = heap->VAMEvaluateSingleInput_TrajectorySample;
  int16_t* hmmInput = heap->VAMEvaluateSingleInput_vectSingleInput;
  // The same input in two shapes: the sample keeps the strokes apart for counting and the
  // multi-stroke check, hmmInput is the single run the detector and the single-stroke check read.
  ConvertToMultiStrokeInterface(touchData, size, sample);
  ConvertToHMMFormatDETECT(touchData, size, hmmInput);

  GestureDetectorTrajectory& detector = heap->VAMWrapper_GestDetector;
  int32_t flag = 0;
  // init loads the built-in thresholds, so the caller's must be set after it or they would be
  // lost.
  detector.init(flag, size, gest_included);
  if (MCC.bSetFixCriteria != 0) {
    detector.SetSensParams(MCC.vFixSet_PathThresh, MCC.vFixSet_DistMax, MCC.vFixSet_FlexibilityVar);
  }
  const int32_t g = detector.ProcessRanked(hmmInput, size, &sample, &ARC, &MCC, BestMatches, BestLikelihoods, verdicts);
  detector.deinit();

  const int32_t n = sample.nNumStrokes;
  // Turns a ranked winner into "none" and records why. BestMatches still lists the dropped
  // candidate.
  auto dropped = [&](int32_t check) {
    if (verdicts != nullptr) verdicts->finalCheck = check;
    return -1;
  };
  // The detector scores built-in models for at most one stroke; this applies the same rule to the
  // final result.
  if (g >= 1 && g < VAM_USER_GESTURE_BASE) return n > 1 ? dropped(VAM_CHECK_MULTISTROKE) : g;
  if (g < VAM_USER_GESTURE_BASE) return g;
  if (n < 1) return g;
  CustGestVarContainer& model = heap->VAMEvaluateSingleInput_TrainedStrokeAngleModel;
  // The detector's own model container holds the last defined slot it visited, not the winner. If
  // slot 1 wins (g = 16) and slot 3 is also defined, it holds slot 3, so the winner's model is
  // loaded again.
  heap->manager_instance.GetARCModel(g - VAM_USER_GESTURE_BASE, model);
  bool accepted;
  if (n > 1) {
    accepted = EvaluateMultiStrokeTrajectory(sample, model, ARC) != 0;
  } else {
    // The stroke test comes first, so a model of several strokes is refused without measuring the
    // drawing.
    accepted = model.nNumStrokes <= 1 && EvaluateSingleStrokeTrajectory(hmmInput, size, g, VAM_NUM_BUILTIN_MODELS,
                                                                        g_vfFixSetTrjLens, model, ARC) != 0;
  }
  return accepted ? g : dropped(VAM_CHECK_GEOMETRY);
}

// Detection entry, with its criteria on the stack and the fixed geometry values. gest_included
// must be the first of at least nine flags, because the detector reads on from its address.
int32_t VAMEvaluateSingleInput(int16_t* touchData, int32_t inputSize,
                               FixSetPublicCriteriaParams_Internal& FixSetPublicParams,
                               CustomSetPublicCriteriaParams_Internal& CustomSetPublicParams, uint8_t& gest_included) {
  MCCCriteriaSet mcc;
  std::memset(&mcc, 0, sizeof(mcc));
  SetFixSetPublicCriteriaParams(FixSetPublicParams, mcc);
  SetCustomSetPublicCriteriaParams(CustomSetPublicParams, mcc);
  ARCCriteriaSet arc;
  VAMDetectionARCCriteria(arc);
  return VAMEvaluateWithCriteria(touchData, inputSize, arc, mcc, &gest_included, nullptr, nullptr);
}
