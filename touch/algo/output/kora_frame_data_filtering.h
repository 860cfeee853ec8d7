// Frame-data filtering holder: links the configuration's frame-data
// filtering group to the coordinate filter's resets.
#pragma once

#include <cstdint>

#include "kora_config.h"

struct OptThresh_Struct;
struct kora_iir_filter3;

struct kora_frame_data_filtering_info_type {
  Bool enabled;
  int32_t numTouchNodes;  // sensor count
  OptThresh_Struct* optThreshParms;
  kora_iir_filter3* iir;
};

// Stores the two references and numTouchNodes = w x h (saturated). 0, or -1
// for a null record.
int32_t kora_frame_data_filtering_create(kora_frame_data_filtering_info_type* info, int32_t w, int32_t h,
                                         OptThresh_Struct* optThresh, kora_iir_filter3* iir);
// enabled = the group's; resets the coordinate filter with the IIR group.
// 0, or -1 for a null record or group.
int32_t kora_frame_data_filtering_reset(kora_frame_data_filtering_info_type* info,
                                        const kora_config_frame_data_filtering_type* cfg,
                                        const kora_config_output_linearity_iir_type* iirCfg);
// When enabled, resets the coordinate filter's speed estimator of id. 0 or -1.
int32_t kora_frame_data_filtering_reset_id(kora_frame_data_filtering_info_type* info, int32_t id);
int32_t kora_frame_data_filtering_destroy(kora_frame_data_filtering_info_type* info);
