// libFuzzer target: a drawing in the recognizer's marker format (any values,
// any claimed length) and a model buffer the host kept (any bytes) through the
// detection entry. The caller's input buffer always holds 400 values.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "VAMWrapper.h"
#include "models.h"
#include "vammem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Claimed length, then up to 400 input values, then the model buffer.
  int32_t count = 0;
  if (size >= 2) {
    int16_t c;
    std::memcpy(&c, data, 2);
    count = c;
    data += 2;
    size -= 2;
  }
  int16_t input[VAM_MAX_INPUT_VALUES] = {};
  const size_t values = size / 2 < VAM_MAX_INPUT_VALUES ? size / 2 : VAM_MAX_INPUT_VALUES;
  std::memcpy(input, data, values * 2);
  data += values * 2;
  size -= values * 2;
  static TrainedModelType buffer;
  std::memset(&buffer, 0, sizeof(buffer));
  std::memcpy(&buffer, data, size < sizeof(buffer) ? size : sizeof(buffer));

  if (vammem_alloc() != 0) return 0;
  vammem_get()->manager_instance.SetModelPtr(&buffer);
  FixSetPublicCriteriaParams_Internal fix{};
  for (int m = 0; m < VAM_NUM_BUILTIN_MODELS; ++m) {
    fix.vDistMax[m] = g_distMax[m];
    fix.vPathThresh[m] = g_vPathThresh[m];
    fix.vFlexibilityVar[m] = g_vFlexibilityVar[m];
  }
  CustomSetPublicCriteriaParams_Internal custom{};
  for (int u = 0; u < VAM_NUM_USER_SLOTS; ++u) {
    custom.vCustomSingle_DistMax[u] = custom.vCustomMulti_DistMax[u] = 0.03f;
    custom.vCustomSingle_PathThresh[u] = custom.vCustomMulti_PathThresh[u] = 12;
    custom.vCustomSingle_FlexibilityVar[u] = custom.vCustomMulti_FlexibilityVar[u] = 4;
  }
  uint8_t flags[14];
  std::memset(flags, 1, sizeof(flags));
  (void)VAMEvaluateSingleInput(input, count > VAM_MAX_INPUT_VALUES ? VAM_MAX_INPUT_VALUES : count, fix, custom,
                               flags[0]);
  vammem_free();
  return 0;
}
