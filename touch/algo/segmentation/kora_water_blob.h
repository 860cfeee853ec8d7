// Per-blob water test: a blob surrounded by strongly negative readings is a
// water drop unless it is large enough to be a wet finger.
#pragma once

#include <cstdint>

#include "kora_centroid.h"
#include "kora_config.h"
#include "kora_mlev.h"
#include "kora_touch_map.h"

// Classifies class classIdx (label - 1) of the level. Returns 0, or -1 for
// arguments that do not name a blob (result then UNDETECTED).
int32_t kora_water_process_single_blob(const kora_config_water_detection_type* cfg, int32_t noiseFloorThresh,
                                       const kora_centroid_conncomp* cc, const mlev_t* ml, int32_t level,
                                       int32_t classIdx, const int32_t* image, int32_t sensorPitch_mmQ4,
                                       Bool chargerNoiseSignificant, kora_water_result_type* result);
