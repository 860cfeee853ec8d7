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
