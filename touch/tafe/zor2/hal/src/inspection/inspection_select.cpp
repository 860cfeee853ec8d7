// The choice of an inspection job by test id.
#include "inspection_jobs.h"

zor_inspection_item* zor_com_inspection_select(uint16_t test_id) {
  switch (test_id) {
    case ZOR_TEST_NOISE_SCAN: return &noise_scan;
    case ZOR_TEST_SENSOR_TUNING: return &sensor_tuning;
    case ZOR_TEST_PRODUCTION_TEST: return &production_test;
    default: return nullptr;
  }
}
