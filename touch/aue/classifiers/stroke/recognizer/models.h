// Built-in models of the stroke recognizer: twelve four-state left-to-right
// HMMs over one 64-entry code book, their path centroids, medians and the
// per-model acceptance defaults. models.cpp is written by `strokes
// train-builtin`; the code book, the observation matrices, the medians and the
// centroids belong to one normalisation and must be regenerated together.
#pragma once

#include <cstdint>

#include "VAMTypes.h"

extern const float g_PriorVectors[VAM_NUM_BUILTIN_MODELS][VAM_NUM_STATES];
extern const float g_TransmatMatrix[VAM_NUM_BUILTIN_MODELS][VAM_NUM_STATES][VAM_NUM_STATES];
extern const float g_ObsmatMatrix[VAM_NUM_BUILTIN_MODELS][VAM_NUM_CODE_VECTORS][VAM_NUM_STATES];
extern const float g_CodeVectors[VAM_NUM_CODE_VECTORS][2];
extern const float g_MediansMatrix[VAM_NUM_BUILTIN_MODELS][VAM_NUM_STATES];
extern const float g_PathMatrix[VAM_NUM_BUILTIN_MODELS][VAM_NUM_PATH_CENTROIDS][2];
extern const int g_vPathThresh[VAM_NUM_BUILTIN_MODELS];
extern const float g_distMax[VAM_NUM_BUILTIN_MODELS];
extern const int g_vFlexibilityVar[VAM_NUM_BUILTIN_MODELS];
extern const float g_vfFixSetTrjLens[VAM_NUM_BUILTIN_MODELS];

// How the tables were made (printed by the tool, checked by the tests).
extern const uint64_t g_ModelsSeed;
extern const char g_ModelsGenerator[];
