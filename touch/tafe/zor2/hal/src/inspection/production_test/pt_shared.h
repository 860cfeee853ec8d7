// What the drive and sense tests share (uniformity judgement and their
// section of the detail text) and small helpers of the mode units.
#pragma once

#include <cstddef>
#include <cstdint>

#include "production_test_mode.h"

// Calls a chip operation, -1 when the model does not have it.
template <typename F, typename... A>
int pt_call(F* f, A... a) {
  return f != nullptr ? f(a...) : -1;
}

// offset = -image (negate) or image, split, offset available.
int pt_offset_process(production_test_report* report, const int16_t* image, bool negate);
void pt_offset_clear(production_test_report* report);

// raw = -image, split; delta_2D = raw_2D - offset_2D; uniformity of every
// panel pixel against the golden and tolerance tables; the count of pixels
// out of tolerance into *bad and the mode's status bit.
int pt_uniformity_process(production_test_report* report, const int16_t* image, uint32_t id, size_t* bad);
void pt_uniformity_clear(production_test_report* report, uint32_t id, size_t* bad, float* golden, float* tolerance);
// Gain selection, gains, offsets and the polarity image of the sensor.
int pt_restore_after_open_short(void);

struct pt_open_short_texts {
  const char* opening;  // or null
  const char* golden;
  const char* tolerance;
  const char* uniformity;
  const char* variation;
  const char* average;
  const char* raw;
  const char* raw_0d;
  const char* offset;
  const char* offset_0d;
  const char* closing;  // or null
  bool sense;           // the sense layout of the offset rows
};
int pt_open_short_print(zor_inspection_context* ctx, production_test_report* report, const pt_open_short_texts& t,
                        size_t bad);

// "No Matrix Data\n" (and "No Results\n" when asked).
int pt_no_data(zor_inspection_context* ctx, bool results);
