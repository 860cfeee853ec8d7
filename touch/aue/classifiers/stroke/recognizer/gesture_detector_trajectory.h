// The trajectory detector: scores one input against the built-in HMMs and the
// defined user models, keeps the candidates that pass their medians, path and
// length checks and ranks them by log-likelihood.
#pragma once

#include <cstdint>

#include "HMM.h"
#include "HMMUtilities.h"
#include "VAMTypes.h"

constexpr int32_t VAM_NUM_RANKED = 5;
// Inclusion flags the detector keeps (entries 0 to 11 are read).
constexpr int32_t VAM_NUM_INCLUSION_FLAGS = 17;
// Caller's flags read: one per built-in model 0 to 8 (models 9 to 11 take
// the flags of 6 to 8).
constexpr int32_t VAM_CALLER_INCLUSION_FLAGS = 9;

// Why a candidate was not ranked, for the host tools that explain a result.
enum VAMCheck : int32_t {
  VAM_CHECK_PASSED = 0,
  VAM_CHECK_LENGTH = 1,       // normalised length outside the model's window
  VAM_CHECK_STROKES = 2,      // stroke count differs from the user symbol's
  VAM_CHECK_MEDIANS = 3,      // too few state medians reach their thresholds
  VAM_CHECK_PATH = 4,         // too few path centroids passed
  VAM_CHECK_GEOMETRY = 5,     // the user symbol's final geometry re-check
  VAM_CHECK_MULTISTROKE = 6,  // a built-in symbol for a drawing of several strokes
};
const char* VAMCheckName(int32_t check);

struct VAMCandidateVerdict {
  int32_t candidate;  // model index or 15 + slot
  int32_t check;      // VAMCheck
  float score;        // log-likelihood, when scored
  float length;       // normalised length the length check measured
  float lengthLo;
  float lengthHi;
  int32_t medianHits;
  int32_t medianNeeded;
  int32_t pathHits;
  int32_t pathNeeded;
};
struct VAMVerdicts {
  int32_t count;
  VAMCandidateVerdict v[VAM_NUM_BUILTIN_MODELS + VAM_NUM_USER_SLOTS];
  int32_t finalCheck;  // VAM_CHECK_GEOMETRY or _MULTISTROKE when the entry dropped the ranked first
};

// Gesture index of built-in model m (models 9 to 11 are second models).
int32_t VAMModelToGestureIndex(int32_t m);

class GestureDetectorTrajectory {
 public:
  void init(int32_t& ErrorFlag, int32_t nTotalNumDatapoints, uint8_t* gest_list);
  void SetSensParams(const int32_t* c_vPathThresh, const float* c_distMax, const int32_t* c_vFlexibilityVar);
  int32_t Process(int16_t* CoordTraj, int32_t nLength, StrokesMultiTouchTrajectory* TrajectorySample,
                  ARCCriteriaSet* pCurrentARCCriteriaSet, MCCCriteriaSet* pCurrentMCCCriteriaSet);
  // Process that also hands out the five ranked candidates (model index or
  // 15 + slot) and their log-likelihoods; either pointer may be null.
  int32_t ProcessRanked(int16_t* CoordTraj, int32_t nLength, StrokesMultiTouchTrajectory* TrajectorySample,
                        ARCCriteriaSet* pCurrentARCCriteriaSet, MCCCriteriaSet* pCurrentMCCCriteriaSet,
                        int32_t* BestMatchesOut, float* BestLikelihoodsOut, VAMVerdicts* verdicts = nullptr);
  int32_t DetectGesture(int16_t* CoordTraj, int32_t* BestMatches, float* BestLikelihoods);
  void deinit();
  void SetIncludedGests(uint8_t* gest_list);
  void ResetDetected();

  ViterbiWorkingMemoryTag ViterbiWorkingMemory;
  HMMAlphabetTag HMMAlphabet;
  int16_t DetectGesture_vExtractedSeq[VAM_MAX_POINTS];
  int32_t m_nParam_Min_InspWindowSize;
  float m_distMax[VAM_NUM_BUILTIN_MODELS];
  int32_t m_vPathThresh[VAM_NUM_BUILTIN_MODELS];
  int32_t m_vFlexibilityVar[VAM_NUM_BUILTIN_MODELS];
  float m_vectCurrentTraj[VAM_MAX_INPUT_VALUES];
  int32_t m_nInputIndex;
  char m_Out_seq[VAM_MAX_POINTS];
  StrokesMultiTouchTrajectory* m_pCurrentSMTrajectory;
  ARCCriteriaSet* m_pCurrentARCCriteriaSet;
  MCCCriteriaSet* m_pCurrentMCCCriteriaSet;
  uint8_t gest_included[VAM_NUM_INCLUSION_FLAGS];
  CustGestVarContainer TrainedVAMModel;
  char XSeq[VAM_MAX_POINTS];
  HMMParamSetFLOAT TrainedHMMModel;

 private:
  void note(int32_t candidate, int32_t check, float score, int32_t mh, int32_t mNeed, int32_t ph, int32_t pNeed);
  void noteLength(int32_t candidate, float ref, int32_t pct);
  VAMVerdicts* m_pVerdicts = nullptr;  // set only while a tool asks why
  void insertRanked(int32_t candidate, float score, int32_t* matches, float* scores);
  void scoreBuiltins(int16_t* CoordTraj, int32_t nPoints, int32_t nSeq, int32_t* matches, float* scores);
  void scoreUserSlots(int16_t* CoordTraj, int32_t nPoints, int32_t nSeq, int32_t* matches, float* scores);
};
