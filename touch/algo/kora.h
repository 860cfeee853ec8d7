// The touch algorithm's interface: create, configure, reset, resume and
// destroy the one algorithm instance, run one frame, and the console's
// command entry. The records that cross the interface are in kora_types.h.
//
//   kora_config_type cfg;                       // from the algorithm sub-packet
//   kora_init_config(&cfg, payload, size);
//   kora_handle_type h;
//   kora_init(&cfg, &h);                        // cfg is referenced no longer
//   kora_process_frame(h, &in, &out, &io);      // per frame
//   kora_destroy(h);
//
// One instance per process; every call runs on one thread.
#pragma once

#include <cstdint>

#include "kora_config.h"
#include "kora_types.h"

inline constexpr uint32_t KORA_VERSION_MAJOR = 4;
inline constexpr uint32_t KORA_VERSION_MINOR = 0;
inline constexpr uint32_t KORA_VERSION_REVISION = 0;
// A command value of this means "no value given".
inline constexpr int32_t KORA_COMMAND_NO_VALUE = 0x7fffffff;

// Creates the instance. The legacy configuration load writes its defaults
// into *config. 0, or -1 with *handle null and nothing left allocated.
int kora_init(kora_config_type* config, kora_handle_type* handle);
// 0, or -1 (nothing released) for a handle that is not the instance.
int kora_destroy(kora_handle_type handle);
// Pipeline reset; the next mutual frame becomes the baseline. 0 or -1.
int kora_reset(kora_handle_type handle);
// Restores the saved baselines of resume (when its 2D region is present),
// then resets the pipeline. 0 or -1.
int kora_resume(kora_handle_type handle, const kora_resume_type* resume);
int kora_suspend(kora_handle_type handle, uint64_t timeUs);
// Replaces the instance's configuration when lcd, maxTouch and maxReportRate
// are unchanged. 0, or -1 (the instance keeps its configuration).
int kora_set_config(kora_handle_type handle, const kora_config_type* config);
// One console command. 0, -1 (bad id or handle, or a refusal whose text is
// copied into out with *used its length), or -2 (the value is required and
// KORA_COMMAND_NO_VALUE was given).
int kora_exec_command(kora_handle_type handle, kora_command_id id, int32_t value, char* out, int out_len,
                      uint32_t* used);
// One frame. 0; -1 when the frame could not be processed in full (a bad
// argument, a frame without a complete 2D region, which becomes one dropped
// frame, or a failure of the detection pipeline).
int kora_process_frame(kora_handle_type handle, const kora_input_type* input, kora_output_type* output,
                       kora_input_output_data_type* io);
int kora_set_visualization_mask(kora_handle_type handle, unsigned mask);
int kora_get_visualization_packet_size(kora_handle_type handle);
// 4.0.0; 0.
int kora_get_version(uint32_t* major, uint32_t* minor, uint32_t* revision);
// Stored and copied into the legacy runtime record at the next kora_init; 0.
int kora_set_debug_mask(uint32_t mask);
int kora_idle_mode_update(kora_handle_type handle, const kora_input_type* input, kora_input_output_data_type* io);
// Flips bit 15 of 600 samples (20 rows of 30) in place. 0, or -1 for null.
int kora_raw_data_signed_to_unsigned(kora_raw_data_type* rawData);
