// The inspection-job interface the tuning job is written against, until the
// inspection driver's records are in place.
#pragma once

#include <cstdint>
#include <ctime>

#include "afe_hal.h"

struct zor_inspection_context {
  uint16_t state;
  uint16_t sub_state;
  uint16_t mask;
  uint16_t iteration;
  uint16_t start;
  uint16_t end;
  uint16_t interval;
  uint16_t frequency;
  int32_t time;
  char* output;
  uint32_t output_size;
  uint32_t output_offset;
  int32_t result;
  bool frame_complete;
};

struct zor_inspection_item {
  int (*config)(zor_inspection_context* ctx, const int32_t* args, int arg_count, char* out, uint32_t out_size);
  int (*init)(zor_inspection_context* ctx);
  int (*run)(zor_inspection_context* ctx);
  int (*process)(zor_inspection_context* ctx, int16_t* image);
  int (*complete)(zor_inspection_context* ctx);
  int (*process_afe_testint)(zor_inspection_context* ctx);
};
