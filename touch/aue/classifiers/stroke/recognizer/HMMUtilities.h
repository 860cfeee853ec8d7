// Trajectory normalisation, quantisation over the code book and the small
// numeric helpers shared by detection and training.
#pragma once

#include <cstdint>

#include "VAMTypes.h"

struct HMMAlphabetTag {
  char Vector[VAM_NUM_CODE_VECTORS];
  int32_t nLength;
};

void ReloscaleFullScaling(float* pInTraj, int32_t nTrajLength, float* fAvgVariation);
void MapTrajectoryOverCodeVectors(float* vTraj, int32_t nT, const float* alphabet, int32_t nA,
                                  HMMAlphabetTag HMMAlphabet, int16_t* vExtractedSeq, char* XSeq);
// Index of the code vector nearest (squared distance) to (x, y); the lowest
// index wins a tie; -1 when nA is not positive.
int32_t NearestCodeVector(float x, float y, const float* alphabet, int32_t nA);
void RemoveConsecRepeats(char* XSeq, int32_t nInStrLength, char* Out_seq, int32_t& nOutStrLength);
int32_t HMM_find_first_of(char* str, int32_t n, char c);

float EucDist(float x1, float y1, float x2, float y2);
float __MIN(const float* a, int32_t n, int32_t stride);
float __MAX(const float* a, int32_t n, int32_t stride);
float __MEAN(const float* a, int32_t n, int32_t stride);
float __MEDIAN(float* pInVector, int32_t nLength);
int32_t Compare32(const void* pArg1, const void* pArg2);
void imgclr(void* p, int32_t width, int32_t height, int32_t stride);
