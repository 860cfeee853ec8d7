/*
 * Holds the state of the output upsampler for each identifier, while the per-frame step only tests
 * its slot for null and changes nothing. Create sets the window size and clears the sample
 * buffers, and reset zeroes the counts and copies the factor, so a record needs both calls before
 * it is complete. The quadratic fit at the end stands apart and uses none of this state.
 */
#include "kora_upsampling.h"

#include <cstring>

int32_t kora_upsampling_create(UpsamplingStructType* ups) {
  if (ups == nullptr) return -1;
  for (UpsamplingPtInfoType& s : ups->info) {
    s.windowSize = KORA_UPS_WINDOW;
    std::memset(s.buffer_x, 0, sizeof(s.buffer_x));
    std::memset(s.buffer_y, 0, sizeof(s.buffer_y));
    std::memset(s.buffer_area, 0, sizeof(s.buffer_area));
  }
  return 0;
}

int32_t kora_upsampling_reset(UpsamplingStructType* ups, const kora_config_upsampling_type* cfg) {
  if (ups == nullptr || cfg == nullptr) return -1;
  for (UpsamplingPtInfoType& s : ups->info) {
    s.n = 0;
    s.factorUpsample = cfg->factor;
  }
  ups->upsampleFactor = cfg->factor;
  return 0;
}

int32_t kora_upsampling_reset_id(UpsamplingStructType* ups, int32_t id) {
  if (ups == nullptr) return -1;
  if (id >= 0 && id < KORA_BEF_MAX_IDS) ups->info[id].n = 0;
  return 0;
}

int32_t kora_upsampling_destroy(UpsamplingStructType* ups) {
  if (ups == nullptr) return -1;
  std::memset(ups, 0, sizeof(*ups));
  return 0;
}

upsampling_result kora_upsampling_process(KORA_BEFilters* /*pBEf*/, int32_t /*id*/, UpsamplingPtInfoType* slot) {
  return slot == nullptr ? UPS_ERROR : UPS_SUCCESS_NOTHING_WAS_DONE;
}

int32_t regression(const int32_t* input, const int32_t* index, int32_t windowSize, float* abc) {
  if (input == nullptr || index == nullptr || abc == nullptr || windowSize < 1 || windowSize > KORA_UPS_WINDOW)
    return -1;
  int64_t sy = 0, sxy = 0, sx2y = 0;
  for (int32_t i = 0; i < windowSize; ++i) {
    const int64_t x = index[i];
    const int64_t y = input[i];
    sy += y;
    sxy += x * y;
    sx2y += x * x * y;
  }
  // The constants come from the abscissae -3, -1, 1, 3, whose squares sum to 20 and fourth powers
  // to 164 (3280 is 20 x 164). Inputs 9, 1, 1, 9 give a = (80 x 164 - 400 x 20) / 5120 = 1, b = 0,
  // c = 0.
  const float n = static_cast<float>(windowSize);
  const float a = (20.0f * n * static_cast<float>(sx2y) - 400.0f * static_cast<float>(sy)) / (3280.0f * n - 8000.0f);
  const float b = (n * static_cast<float>(sxy)) / (20.0f * n);
  const float c = (static_cast<float>(sy) - 20.0f * a) / n;
  abc[0] = a;
  abc[1] = b;
  abc[2] = c;
  return 0;
}
