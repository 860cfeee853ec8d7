// The inspection driver: runs one inspection job (noise scan, sensor tuning,
// production test) on the caller's thread and on SPI_TOUCH, and the hooks
// the AFE abstraction and the interrupt handler call.
#pragma once

#include <cstdint>

#include "afe_hal.h"

// The test signal queue and its three signals, made once by afe_hal_open
// (0, or non-zero when the platform refused them) and released by
// afe_hal_close.
int zor_inspection_open(void);
void zor_inspection_close(void);

// The body of afe_hal_test: selects, configures and starts the job, then
// waits for its end. A job that shows no progress (no frame, no AFE test
// interrupt) for the frame time-out ends as failed with AFE_HAL_ETIMEOUT.
afe_hal_err zor_inspection_run(int32_t* result, int32_t test_id, const int32_t* args, int arg_count, char* out,
                               int out_size, uint32_t* used);

// Per frame read while the AFE is testing (SPI_TOUCH, driver command and data
// locks held): 0 job advanced, 1 no job running, 3 job failed. *send_frame
// says whether the frame also goes to the framework as test data.
int handle_afe_hal_test(bool* send_frame, int16_t* image);

// The interrupt handler saw the controller's AFE test interrupt during a job.
void zor_inspection_raise_testint(void);

// The AFE goes down (suspend, exit, close; caller holds the HAL lock, not
// the command lock): a running job ends at once, its caller returning
// AFE_HAL_EOTHER with a report that says it was stopped, and this returns
// when it has. No job starts from here until zor_inspection_allow, which the
// AFE's next bring-up calls.
void zor_inspection_stop(void);
void zor_inspection_allow(void);

inline constexpr uint32_t ZOR_INSPECTION_FRAME_TIMEOUT_MS = 2000;
// The time without progress after which a job is abandoned (tests shorten
// it); 0 restores the default.
void zor_inspection_set_frame_timeout(uint32_t ms);
