// The production test job (test id 3): the selected modes one after the
// other, a CSV summary and the detail text of the modes, the failed-mode
// mask as its result.
#pragma once

#include <cstdint>

#include "production_test_mode.h"

int production_test_config(zor_inspection_context* ctx, const int32_t args[], int arg_count, char* out, int out_size);
int production_test_init(zor_inspection_context* ctx);
int production_test_run(zor_inspection_context* ctx);
int production_test_process(zor_inspection_context* ctx, int16_t image[]);
int production_test_complete(zor_inspection_context* ctx);

// The modes in id order.
extern production_test_mode* const production_test_modes[PRODUCTION_TEST_END];
