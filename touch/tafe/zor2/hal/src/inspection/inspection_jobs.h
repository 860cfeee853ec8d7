// The three inspection jobs and the choice of a job by test id, which the
// models' test.select_inspection slot holds.
#pragma once

#include "zor_chip.h"
#include "zor_inspection.h"

extern zor_inspection_item noise_scan;
extern zor_inspection_item sensor_tuning;
extern zor_inspection_item production_test;

// Test ids 1, 2, 3: noise scan, sensor tuning, production test; any other id
// null.
zor_inspection_item* zor_com_inspection_select(uint16_t test_id);

// Puts the controller back into the scan set-up it had before a job: the
// in-use parameters of `scan_type` and the best-frequency operating mode
// (polarity, channels, gains, phases, free run, raw-buffer size). Every job
// calls it when it ends, passed or failed, and the inspection driver calls it
// for a job that failed or timed out. The caller holds the driver command
// lock. 0, or the operating-mode set-up's code.
int zor_inspection_restore_setup(uint16_t scan_type);
