// The trajectory detector. One evaluation:
//   input -> floats -> normalised -> code-vector letters -> repeats collapsed
//   built-in models (one stroke at most): length check, Viterbi, medians, path
//   user slots (defined ones):            length/stroke count, Viterbi, medians, path
//   accepted candidates ranked by log-likelihood, first evaluated wins a tie.
#include "gesture_detector_trajectory.h"

#include <cstring>

#include "ARCClassifiers.h"
#include "models.h"
#include "vammem.h"

namespace {

// Scores one trajectory against the built-in models and the defined user slots and returns the
// gesture index of the best. A run is init, optionally SetSensParams, then ProcessRanked and
// deinit; ProcessRanked copies the input into m_vectCurrentTraj, lets DetectGesture normalise and
// score it, and clears it again. Two forms of the input stay in use side by side: the caller's
// integers for the length check, the normalised floats for letters and path. Candidates are
// numbered 0 to 11 for built-in models and 15 + slot for user symbols; this table maps just the
// former, and its last three entries repeat gestures 7 to 9.
constexpr int32_t kGestureOfModel[VAM_NUM_BUILTIN_MODELS] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 7, 8, 9};
// Starting score of an empty rank. A candidate must be strictly above it to be listed.
constexpr float kNoScore = -1e10f;

// Hits below the threshold "count - allowed misses"; wide arithmetic, the
// allowances come from the caller.
bool tooFewHits(int32_t hits, int32_t count, int32_t allowedMisses) {
  // With 5 to reach and 2 misses allowed, 3 hits pass and 2 fail. An allowance of count or more
  // lets everything through, a negative one nothing. In 32 bits the subtraction could overflow for
  // extreme allowances.
  return static_cast<int64_t>(hits) < static_cast<int64_t>(count) - static_cast<int64_t>(allowedMisses);
}

int32_t medianHits(const float* med, const float* thresholds) {
  int32_t hits = 0;
  // A median equal to its threshold is a hit; a NaN compares false and counts as a miss.
  for (int32_t k = 0; k < VAM_NUM_STATES; ++k) hits += med[k] >= thresholds[k] ? 1 : 0;
  return hits;
}

}  // namespace

const char* VAMCheckName(int32_t check) {
  switch (check) {
    case VAM_CHECK_PASSED: return "passed";
    case VAM_CHECK_LENGTH: return "length";
    case VAM_CHECK_STROKES: return "stroke count";
    case VAM_CHECK_MEDIANS: return "state medians";
    case VAM_CHECK_PATH: return "path centroids";
    case VAM_CHECK_GEOMETRY: return "geometry re-check";
    case VAM_CHECK_MULTISTROKE: return "several strokes";
    default: return "?";
  }
}

// Records the outcome of a scored candidate or of a stroke mismatch. Looking at the last entry is
// enough because noteLength runs just before for the same candidate; the length fields then
// survive and the provisional length verdict is replaced. User slots tried with several strokes
// have no length entry and get a new one here.
void GestureDetectorTrajectory::note(int32_t candidate, int32_t check, float score, int32_t mh, int32_t mNeed,
                                     int32_t ph, int32_t pNeed) {
  if (m_pVerdicts == nullptr) return;
  VAMVerdicts& v = *m_pVerdicts;
  // A candidate noted by its length check is completed here.
  VAMCandidateVerdict* e = v.count > 0 && v.v[v.count - 1].candidate == candidate ? &v.v[v.count - 1] : nullptr;
  if (e == nullptr) {
    // The array has room for one entry per built-in model and user slot; anything beyond that is
    // dropped silently.
    if (v.count >= static_cast<int32_t>(sizeof(v.v) / sizeof(v.v[0]))) return;
    e = &v.v[v.count++];
    std::memset(e, 0, sizeof(*e));
    e->candidate = candidate;
  }
  e->check = check;
  e->score = score;
  e->medianHits = mh;
  e->medianNeeded = mNeed;
  e->pathHits = ph;
  e->pathNeeded = pNeed;
}

// Call it straight after the length check of the same candidate, since it reads the measured
// length from the shared heap, where the next check replaces it. It marks the candidate as failed
// on length even when it passed; note() corrects that later, and an entry left alone is a real
// length failure.
void GestureDetectorTrajectory::noteLength(int32_t candidate, float ref, int32_t pct) {
  if (m_pVerdicts == nullptr ||
      m_pVerdicts->count >= static_cast<int32_t>(sizeof(m_pVerdicts->v) / sizeof(m_pVerdicts->v[0]))) {
    return;
  }
  VAMCandidateVerdict& e = m_pVerdicts->v[m_pVerdicts->count++];
  std::memset(&e, 0, sizeof(e));
  e.candidate = candidate;
  e.check = VAM_CHECK_LENGTH;
  sVammemHeap* heap = vammem_get();
  e.length = heap != nullptr ? heap->EvaluateSingleStrokeTrajectory_SingleSample.fTrajLength : 0.0f;
  // A reference of 4.0 and 20 percent give a tolerance of 0.8 and a window of 3.2 to 4.8.
  const float tol = ref * (static_cast<float>(pct) / 100.0f);
  e.lengthLo = ref - tol;
  e.lengthHi = ref + tol;
}

int32_t VAMModelToGestureIndex(int32_t m) {
  // User candidates (15 and up) and -1 for "none" pass through unchanged, so the result of
  // DetectGesture can be handed in as it is.
  if (m < 0 || m >= VAM_NUM_BUILTIN_MODELS) return m;
  return kGestureOfModel[m];
}

// A null list leaves every flag at 0, so no built-in model is scored. User slots do not look at
// these flags.
void GestureDetectorTrajectory::SetIncludedGests(uint8_t* gest_list) {
  std::memset(gest_included, 0, sizeof(gest_included));
  if (gest_list == nullptr) return;
  // Models 9 to 11 are the second models of V, circle and W: each takes the
  // flag of its symbol's first model, so that no symbol is half left out.
  for (int32_t k = 0; k < VAM_NUM_BUILTIN_MODELS; ++k) {
    gest_included[k] = gest_list[k < VAM_CALLER_INCLUSION_FLAGS ? k : k - 3];
  }
}

void GestureDetectorTrajectory::ResetDetected() {
  // Clears just the part in use, so it must run before the index is reset.
  std::memset(m_vectCurrentTraj, 0, sizeof(float) * static_cast<size_t>(m_nInputIndex));
  m_nInputIndex = 0;
}

void GestureDetectorTrajectory::init(int32_t& ErrorFlag, int32_t nTotalNumDatapoints, uint8_t* gest_list) {
  (void)nTotalNumDatapoints;
  // Letters are consecutive characters from '0' on, one per code vector: vector 3 is '3'.
  for (int32_t i = 0; i < VAM_NUM_CODE_VECTORS; ++i) HMMAlphabet.Vector[i] = static_cast<char>(48 + i);
  HMMAlphabet.nLength = VAM_NUM_CODE_VECTORS;
  // Counted in values, not points: 10 values are 5 points.
  m_nParam_Min_InspWindowSize = 10;
  std::memcpy(m_distMax, g_distMax, sizeof(m_distMax));
  std::memcpy(m_vPathThresh, g_vPathThresh, sizeof(m_vPathThresh));
  std::memcpy(m_vFlexibilityVar, g_vFlexibilityVar, sizeof(m_vFlexibilityVar));
  // ProcessRanked appends at this index, so a new run has to start from 0.
  m_nInputIndex = 0;
  ErrorFlag = 0;
  SetIncludedGests(gest_list);
}

void GestureDetectorTrajectory::SetSensParams(const int32_t* c_vPathThresh, const float* c_distMax,
                                              const int32_t* c_vFlexibilityVar) {
  // Models 9 to 11 are the second models of V, circle and W and share the
  // thresholds of models 6 to 8.
  for (int32_t k = 0; k < VAM_NUM_BUILTIN_MODELS; ++k) {
    // The caller's arrays need nine entries: k = 8 reads entry 8, while k = 9 goes back to entry
    // 6.
    const int32_t src = k < 9 ? k : k - 3;
    m_vPathThresh[k] = c_vPathThresh[src];
    m_distMax[k] = c_distMax[src];
    m_vFlexibilityVar[k] = c_vFlexibilityVar[src];
  }
}

int32_t GestureDetectorTrajectory::Process(int16_t* CoordTraj, int32_t nLength,
                                           StrokesMultiTouchTrajectory* TrajectorySample,
                                           ARCCriteriaSet* pCurrentARCCriteriaSet,
                                           MCCCriteriaSet* pCurrentMCCCriteriaSet) {
  return ProcessRanked(CoordTraj, nLength, TrajectorySample, pCurrentARCCriteriaSet, pCurrentMCCCriteriaSet, nullptr,
                       nullptr);
}

int32_t GestureDetectorTrajectory::ProcessRanked(int16_t* CoordTraj, int32_t nLength,
                                                 StrokesMultiTouchTrajectory* TrajectorySample,
                                                 ARCCriteriaSet* pCurrentARCCriteriaSet,
                                                 MCCCriteriaSet* pCurrentMCCCriteriaSet, int32_t* BestMatchesOut,
                                                 float* BestLikelihoodsOut, VAMVerdicts* verdicts) {
  // The pointers are kept as members for the scoring steps, so what they point to must live until
  // this call returns.
  m_pVerdicts = verdicts;
  m_pCurrentSMTrajectory = TrajectorySample;
  m_pCurrentARCCriteriaSet = pCurrentARCCriteriaSet;
  m_pCurrentMCCCriteriaSet = pCurrentMCCCriteriaSet;
  // Whole pairs only: an odd count never reads past the input.
  while (m_nInputIndex + 1 < nLength && m_nInputIndex < VAM_MAX_INPUT_VALUES) {
    m_vectCurrentTraj[m_nInputIndex] = CoordTraj[m_nInputIndex];
    m_vectCurrentTraj[m_nInputIndex + 1] = CoordTraj[m_nInputIndex + 1];
    m_nInputIndex += 2;
  }
  int32_t matches[VAM_NUM_RANKED];
  float scores[VAM_NUM_RANKED];
  // The integer input goes along because the float copy is normalised in place and no longer has
  // the drawn size.
  int32_t r = DetectGesture(CoordTraj, matches, scores);
  if (BestMatchesOut != nullptr) std::memcpy(BestMatchesOut, matches, sizeof(matches));
  if (BestLikelihoodsOut != nullptr) std::memcpy(BestLikelihoodsOut, scores, sizeof(scores));
  // Only the returned value becomes a gesture index; the ranked list copied out above keeps model
  // indices, so V can appear there as 6 or 9.
  r = VAMModelToGestureIndex(r);
  // Without this the next call would append its points to this drawing.
  ResetDetected();
  m_pVerdicts = nullptr;
  return r;
}

void GestureDetectorTrajectory::insertRanked(int32_t candidate, float score, int32_t* matches, float* scores) {
  for (int32_t p = 0; p < VAM_NUM_RANKED; ++p) {
    // The strict comparison puts an equal score behind the earlier one: with -10, -20, -30 listed,
    // a new -20 lands in third place.
    if (scores[p] < score) {
      // Shifts from the back so that no entry is overwritten before it is copied; the fifth drops
      // out.
      for (int32_t q = VAM_NUM_RANKED - 1; q > p; --q) {
        matches[q] = matches[q - 1];
        scores[q] = scores[q - 1];
      }
      matches[p] = candidate;
      scores[p] = score;
      return;
    }
  }
}

void GestureDetectorTrajectory::scoreBuiltins(int16_t* CoordTraj, int32_t nPoints, int32_t nSeq, int32_t* matches,
                                              float* scores) {
  for (int32_t m = 0; m < VAM_NUM_BUILTIN_MODELS; ++m) {
    if (gest_included[m] == 0) continue;
    // The cheap length check comes before any scoring.
    const int32_t fits = EvaluateSingleStrokeTrajectory(CoordTraj, m_nInputIndex, m + 1, VAM_NUM_BUILTIN_MODELS,
                                                        g_vfFixSetTrjLens, TrainedVAMModel, *m_pCurrentARCCriteriaSet);
    noteLength(m, g_vfFixSetTrjLens[m], m_pCurrentARCCriteriaSet->nFixSetPercentAcceptTotalTrajLength);
    if (fits == 0) continue;
    float med[VAM_NUM_STATES];
    const float score = ViterbiMedianFLOAT(m_Out_seq, nSeq, m, HMMAlphabet, &ViterbiWorkingMemory, med, nullptr);
    const int32_t mh = medianHits(med, g_MediansMatrix[m]);
    // The path is checked on the normalised points, not on the letters, so it uses the full point
    // count and not the shortened sequence length.
    const int32_t ph =
        CheckPath(m_vectCurrentTraj, nPoints, &g_PathMatrix[m][0][0], VAM_NUM_PATH_CENTROIDS, m_distMax[m]);
    const bool fewMedians = tooFewHits(mh, VAM_NUM_STATES, m_vFlexibilityVar[m]);
    const bool fewPath = tooFewHits(ph, VAM_NUM_PATH_CENTROIDS, m_vPathThresh[m]);
    // Both checks are computed before deciding, so the verdict holds both hit counts; when both
    // fail, the medians are named.
    note(m, fewMedians ? VAM_CHECK_MEDIANS : (fewPath ? VAM_CHECK_PATH : VAM_CHECK_PASSED), score, mh,
         VAM_NUM_STATES - m_vFlexibilityVar[m], ph, VAM_NUM_PATH_CENTROIDS - m_vPathThresh[m]);
    if (fewMedians || fewPath) continue;
    insertRanked(m, score, matches, scores);
  }
}

// Same scoring as for the built-in models, with medians and path centroids taken from the stored
// slot. The length check applies to one-stroke drawings; for several strokes the geometry is
// compared after ranking, by VAMEvaluateWithCriteria.
void GestureDetectorTrajectory::scoreUserSlots(int16_t* CoordTraj, int32_t nPoints, int32_t nSeq, int32_t* matches,
                                               float* scores) {
  sVammemHeap* heap = vammem_get();
  if (heap == nullptr) return;
  Manager& store = heap->manager_instance;
  const int32_t strokes = m_pCurrentSMTrajectory->nNumStrokes;
  const MCCCriteriaSet& mcc = *m_pCurrentMCCCriteriaSet;
  for (int32_t u = 0; u < VAM_NUM_USER_SLOTS; ++u) {
    if (store.IsGestDefined(u) == 0) continue;
    // Both containers are members reused for each slot, so after the loop they hold the last
    // defined slot.
    store.GetHMMModel(u, TrainedHMMModel);
    store.GetARCModel(u, TrainedVAMModel);
    const int32_t candidate = u + VAM_USER_GESTURE_BASE;
    if (strokes == 1) {
      const int32_t fits =
          EvaluateSingleStrokeTrajectory(CoordTraj, m_nInputIndex, candidate, VAM_NUM_BUILTIN_MODELS, g_vfFixSetTrjLens,
                                         TrainedVAMModel, *m_pCurrentARCCriteriaSet);
      noteLength(candidate, TrainedVAMModel.fTotalTrajLength,
                 m_pCurrentARCCriteriaSet->nSingleStrokePercentAcceptTotalTrajLength);
      if (fits == 0) continue;
    }
    // A one-stroke drawing can pass the length check against a symbol of several strokes and is
    // stopped here, before the costly scoring.
    if (TrainedVAMModel.nNumStrokes != strokes) {
      note(candidate, VAM_CHECK_STROKES, 0.0f, 0, 0, 0, 0);
      continue;
    }
    float med[VAM_NUM_STATES];
    // Model index -1 goes with the slot's own parameters; built-in scoring passes its index and a
    // null set instead.
    const float score =
        ViterbiMedianFLOAT(m_Out_seq, nSeq, -1, HMMAlphabet, &ViterbiWorkingMemory, med, &TrainedHMMModel);
    const int32_t mh = medianHits(med, TrainedHMMModel.vectMinMedians);
    const bool single = strokes == 1;
    // The drawn stroke count equals the model's by now, so it also tells which kind of symbol this
    // is.
    const float distMax = single ? mcc.vCustomSingle_DistMax[u] : mcc.vCustomMulti_DistMax[u];
    const int32_t pathThresh = single ? mcc.vCustomSingle_PathThresh[u] : mcc.vCustomMulti_PathThresh[u];
    const int32_t flex = single ? mcc.vCustomSingle_FlexibilityVar[u] : mcc.vCustomMulti_FlexibilityVar[u];
    const int32_t ph =
        CheckPath(m_vectCurrentTraj, nPoints, &TrainedHMMModel.vfPathCentroids[0][0], VAM_NUM_PATH_CENTROIDS, distMax);
    const bool fewMedians = tooFewHits(mh, VAM_NUM_STATES, flex);
    const bool fewPath = tooFewHits(ph, VAM_NUM_PATH_CENTROIDS, pathThresh);
    note(candidate, fewMedians ? VAM_CHECK_MEDIANS : (fewPath ? VAM_CHECK_PATH : VAM_CHECK_PASSED), score, mh,
         VAM_NUM_STATES - flex, ph, VAM_NUM_PATH_CENTROIDS - pathThresh);
    if (fewMedians || fewPath) continue;
    insertRanked(candidate, score, matches, scores);
  }
}

int32_t GestureDetectorTrajectory::DetectGesture(int16_t* CoordTraj, int32_t* BestMatches, float* BestLikelihoods) {
  int32_t matches[VAM_NUM_RANKED];
  float scores[VAM_NUM_RANKED];
  for (int32_t i = 0; i < VAM_NUM_RANKED; ++i) {
    matches[i] = -1;
    scores[i] = kNoScore;
  }
  // The container may still hold a user symbol from an earlier run, and the built-in length checks
  // receive it before any slot is loaded.
  TrainedVAMModel.fTotalTrajLength = 0.0f;

  // Shorter input skips all scoring: 4 points are 8 values, the ranks stay at -1 and -1 is
  // returned.
  if (m_nInputIndex >= m_nParam_Min_InspWindowSize) {
    const int32_t P = m_nInputIndex / 2;
    float variation;
    // Has to come before the mapping and scoring: the letters and the path check both read these
    // normalised points.
    ReloscaleFullScaling(m_vectCurrentTraj, P, &variation);
    MapTrajectoryOverCodeVectors(m_vectCurrentTraj, P, &g_CodeVectors[0][0], VAM_NUM_CODE_VECTORS, HMMAlphabet,
                                 DetectGesture_vExtractedSeq, XSeq);
    int32_t T = 0;
    // From here two lengths are in use: T letters for Viterbi, P points for the path.
    RemoveConsecRepeats(XSeq, P, m_Out_seq, T);
    // A trajectory that fills the whole buffer is not compared with the built-in symbols, but user
    // slots are still scored.
    if (m_pCurrentSMTrajectory->nNumStrokes <= 1 && m_nInputIndex < VAM_MAX_INPUT_VALUES) {
      scoreBuiltins(CoordTraj, P, T, matches, scores);
    }
    scoreUserSlots(CoordTraj, P, T, matches, scores);
  }

  std::memcpy(BestMatches, matches, sizeof(matches));
  std::memcpy(BestLikelihoods, scores, sizeof(scores));
  return BestMatches[0];
}

// Empties the letter string by its first character; ProcessRanked has already cleared the points.
void GestureDetectorTrajectory::deinit() { m_Out_seq[0] = '\0'; }
