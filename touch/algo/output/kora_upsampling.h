// Upsampling holder: per-identifier state of the output upsampler. Its
// per-frame operation adds no frames in this system; the state is kept and
// reset so that the pipeline's reset kinds stay uniform.
#pragma once

#include <cstdint>

#include "kora_befilters.h"
#include "kora_config.h"

inline constexpr int32_t KORA_UPS_WINDOW = 4;

struct UpsamplingPtInfoType {
  uint32_t n;
  uint32_t windowSize;
  int32_t buffer_x[KORA_UPS_WINDOW];
  int32_t buffer_y[KORA_UPS_WINDOW];
  int32_t buffer_area[KORA_UPS_WINDOW];
  int32_t factorUpsample;
};

struct UpsamplingStructType {
  int32_t upsampleFactor;
  UpsamplingPtInfoType info[KORA_BEF_MAX_IDS];
};

enum upsampling_result : int32_t {
  UPS_SUCCESS_NOTHING_WAS_DONE = 0,
  UPS_SUCCESS = 1,
  UPS_ERROR = 2,
};

// Every slot: windowSize 4, buffers cleared. 0, or -1 for a null record.
int32_t kora_upsampling_create(UpsamplingStructType* ups);
// Every slot: n = 0, factorUpsample = factor; upsampleFactor = factor. 0 or -1.
int32_t kora_upsampling_reset(UpsamplingStructType* ups, const kora_config_upsampling_type* cfg);
// Slot id: n = 0. An id outside 0..19 is ignored. 0 or -1.
int32_t kora_upsampling_reset_id(UpsamplingStructType* ups, int32_t id);
// Clears the whole record. 0 or -1.
int32_t kora_upsampling_destroy(UpsamplingStructType* ups);
// Changes nothing: UPS_SUCCESS_NOTHING_WAS_DONE, or UPS_ERROR for a null slot.
upsampling_result kora_upsampling_process(KORA_BEFilters* pBEf, int32_t id, UpsamplingPtInfoType* slot);

// Least-squares quadratic y = a x^2 + b x + c over windowSize samples with the
// abscissae -3, -1, 1, 3; abc receives (a, b, c). 0, or -1 for null arrays or
// a window outside 1..4.
int32_t regression(const int32_t* input, const int32_t* index, int32_t windowSize, float* abc);
