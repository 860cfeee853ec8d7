// Viterbi scoring of a symbol string against one four-state HMM, with the
// per-state medians along the best path, and the path-centroid check.
#pragma once

#include <cstdint>

#include "HMMUtilities.h"
#include "VAMTypes.h"

struct ViterbiWorkingMemoryTag {
  int16_t vectPSI[4 * VAM_MAX_POINTS];
  int16_t vectQOPTIM[VAM_MAX_POINTS + 1];
  int16_t vectLocalObsVector[VAM_MAX_POINTS + 1];
  float vectLocalProbabs[VAM_MAX_POINTS];
};

// nGestNum >= 0: built-in model nGestNum; negative: TrainedHMMModel.
float ViterbiMedianFLOAT(char* XSeq, int32_t nSeqLength, int32_t nGestNum, HMMAlphabetTag& HMMAlphabet,
                         ViterbiWorkingMemoryTag* pViterbiWorkingMemory, float* vectOutputMedians,
                         HMMParamSetFLOAT* TrainedHMMModel);
int32_t CheckPath(float* vTraj, int32_t nT, const float* alphabet, int32_t nA, float distMax);
void ResetViterbiMemory(ViterbiWorkingMemoryTag* pViterbiWorkingMemory, int16_t nTotalLength);
