// Fixed-size ring of signed 16-bit samples, written one sample at a time and
// read out whole, oldest sample first. The caller owns the record and the
// sample storage.
#pragma once

#include <cstdint>

typedef struct zeb_circular_buffer_type {
  int16_t* data;       // first sample of the storage; set before init
  int16_t* end_ptr;    // one past the last sample
  int16_t* write_ptr;  // next sample; after a wrap also the oldest one
  uint32_t size;       // capacity in samples
  uint32_t bytes;      // byte offset of write_ptr from data
  uint32_t count;      // cleared by init
} zeb_circular_buffer_type;

void zeb_circ_buffer_init(zeb_circular_buffer_type* cb_ptr, int bufferSize);
void zeb_circ_buffer_write(zeb_circular_buffer_type* cb_ptr, int16_t value);
// Copies all `size` samples into final, oldest first. 0 success, -1 for a
// null argument.
int zeb_circ_buffer_transfer(zeb_circular_buffer_type* cb_ptr, int16_t* final);
void zeb_circ_buffer_log_state(zeb_circular_buffer_type* cb_ptr);
