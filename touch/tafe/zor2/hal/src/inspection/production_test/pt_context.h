// The inspection context the production test works on.
#pragma once

#include <cstdint>
#include <ctime>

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
