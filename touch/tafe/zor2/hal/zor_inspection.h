// The inspection-job interface: the record of one job (noise scan, sensor
// tuning, production test) and the single job context the AFE's inspection
// driver keeps for it. The driver runs config, init and the first run on the
// caller's thread, then process and the next run (or complete) on SPI_TOUCH
// for every frame, so a job never runs on two threads at once.
#pragma once

#include <cstdint>

// One job's state. Zeroed by the driver before config and after the job.
struct zor_inspection_context {
  uint16_t state;  // job-defined; ZOR_INSPECTION_DONE = no further step
  uint16_t sub_state;
  uint16_t mask;
  uint16_t iteration;
  uint16_t start;
  uint16_t end;
  uint16_t interval;
  uint16_t frequency;
  int32_t time;            // time_t of the 32-bit target
  char* output;            // the caller's text buffer
  uint32_t output_size;    // its size
  uint32_t output_offset;  // bytes of text written so far
  int32_t result;          // the job's result word, handed to the caller
  bool frame_complete;     // set by process: pass this frame on as test data
};

inline constexpr uint16_t ZOR_INSPECTION_DONE = 0xFFFF;

// Every operation returns an afe_hal_err code as int, 0 on success.
struct zor_inspection_item {
  int (*config)(zor_inspection_context* ctx, const int32_t* args, int arg_count, char* out, int out_size);
  int (*init)(zor_inspection_context* ctx);
  int (*run)(zor_inspection_context* ctx);
  int (*process)(zor_inspection_context* ctx, int16_t* image);
  int (*complete)(zor_inspection_context* ctx);
  int (*process_afe_testint)(zor_inspection_context* ctx);  // may be null
};

// Appends one piece of report text at output + output_offset. The piece
// counts only when the room left is greater than its length: then
// output_offset grows by it and the result is AFE_HAL_OK; a piece that does
// not fit (or a buffer of size 0) gives AFE_HAL_ENOMEM, a formatting error
// AFE_HAL_EOTHER, and output_offset stays.
int zor_inspection_print(zor_inspection_context* ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Test ids of the three jobs.
inline constexpr uint16_t ZOR_TEST_NOISE_SCAN = 1;
inline constexpr uint16_t ZOR_TEST_SENSOR_TUNING = 2;
inline constexpr uint16_t ZOR_TEST_PRODUCTION_TEST = 3;
