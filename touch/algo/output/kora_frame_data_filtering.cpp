/*
 * Forwards configuration resets to a coordinate filter it only borrows, so create must store the
 * filter pointer before either reset is called.
 */
#include "kora_frame_data_filtering.h"

#include <algorithm>

#include "kora_iir_filter3.h"

int32_t kora_frame_data_filtering_create(kora_frame_data_filtering_info_type* info, int32_t w, int32_t h,
                                         OptThresh_Struct* optThresh, kora_iir_filter3* iir) {
  if (info == nullptr) return -1;
  info->optThreshParms = optThresh;
  info->iir = iir;
  // Multiplied in 64 bits so that large dimensions saturate instead of wrapping: 65536 x 65536
  // becomes INT32_MAX.
  const int64_t nodes = static_cast<int64_t>(w) * static_cast<int64_t>(h);
  info->numTouchNodes = static_cast<int32_t>(std::clamp<int64_t>(nodes, INT32_MIN, INT32_MAX));
  return 0;
}

int32_t kora_frame_data_filtering_reset(kora_frame_data_filtering_info_type* info,
                                        const kora_config_frame_data_filtering_type* cfg,
                                        const kora_config_output_linearity_iir_type* iirCfg) {
  if (info == nullptr || cfg == nullptr) return -1;
  info->enabled = cfg->enabled ? 1 : 0;
  // Runs whatever enabled says; the flag gates only the per-identifier reset.
  kora_iir_filter3_reset(info->iir, iirCfg);
  return 0;
}

int32_t kora_frame_data_filtering_reset_id(kora_frame_data_filtering_info_type* info, int32_t id) {
  if (info == nullptr) return -1;
  // A disabled stage, an absent filter or an identifier out of range is skipped and still returns
  // 0.
  if (info->enabled && info->iir != nullptr && id >= 0 && id < KORA_IIR_NUM_IDS)
    ResetTouchVelocityEstimator(&info->iir->touchVelEstimator[id]);
  return 0;
}

int32_t kora_frame_data_filtering_destroy(kora_frame_data_filtering_info_type* info) {
  // Nothing is freed, because both references belong to the caller.
  return info == nullptr ? -1 : 0;
}
