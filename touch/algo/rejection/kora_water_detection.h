// Water detection: decides from frame to frame whether water lies on the
// panel (tr.water_flag); signal conditioning runs it on the delta image, and
// water rejection acts on its decision.
#pragma once

#include <cstdint>

#include "kora_config.h"
#include "kora_types.h"

// Clears the module's own history; called by signal conditioning's init.
void kora_water_detection_init(void);
// Water-detection state back to its start (water_flag NO_WATER, the next
// debounce starts afresh); called by the pipeline's full reset.
void kora_reset_water_detection_module(void);

// One frame's water decision on the delta image (the step of signal
// conditioning between the threshold mode and palm rejection).
void kora_water_detection_step(int16_t* image, const kora_config_type* config);

// Water detection: the first pixel of interest (minThd < v < maxThd) ringed
// by enough negative and few positive neighbours; true with its row and col.
Bool water_detection(const int16_t* image, uint16_t count, int16_t minThd, int16_t maxThd, uint8_t* row, uint8_t* col,
                     const kora_config_type* config);
// `detected`, or 0 when a large solid object (not water) is present.
Bool large_object_check(const int16_t* image, uint16_t count, Bool detected, uint16_t pixelCountThd,
                        uint16_t blobSizeThd, const kora_config_type* config);
// Debounced water decision; returns water_status.
uint8_t debounce_water(const int16_t* image, uint16_t count, int16_t Max, int16_t Min, const kora_config_type* config,
                       Bool reset);

// Median of the last three counts of solid pixels above 400.
int16_t large_object_check_v2(const int16_t* image, int16_t count);
void PanelProcessSetWaterEnabled(int8_t enable, kora_config_type* config);
