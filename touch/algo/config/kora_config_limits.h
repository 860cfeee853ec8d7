// The engine's own limits on configuration values: what the buffers, tables
// and divisions of the algorithm can take. Narrower than the entry table's
// ranges (which the packet format allows); kora_init_config refuses a record
// outside [lo, hi], and kora_init also refuses values below initLo. Tools
// that write configurations read the same table, so they refuse what the
// engine would refuse.
//
//   const kora_config_limit_type* l = kora_config_limit_find("maxReportRate");  // or null
//   if (v < l->initLo || v > l->hi) ...        // what kora_init refuses
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "kora_config.h"

struct kora_config_limit_type {
  const char* field;  // the entry's key (config_entry_names), e.g. "lcd.numTxLine"
  int64_t lo;         // kora_init_config refuses values below...
  int64_t hi;         // ...or above
  int64_t initLo;     // kora_init refuses values below (at least lo)
  int64_t (*value)(const kora_config_type&);
};

#define KORA_LIMIT(name, expr, lo, hi, initLo)                                        \
  kora_config_limit_type {                                                            \
    name, lo, hi, initLo, [](const kora_config_type& c) -> int64_t { return c.expr; } \
  }

inline constexpr kora_config_limit_type kora_config_limits[] = {
    // A line fits the candidate list of the display filter and the sensor
    // position tables; an instance needs at least one line each way.
    KORA_LIMIT("lcd.numTxLine", lcd.numTxLine, 0, KORA_MAX_SENSOR_LINES, 1),
    KORA_LIMIT("lcd.numRxLine", lcd.numRxLine, 0, KORA_MAX_SENSOR_LINES, 1),
    KORA_LIMIT("lcd.numBackgroundScanLine", lcd.numBackgroundScanLine, 0, 4, 0),
    KORA_LIMIT("lcd.numTxLineNoiseSensing", lcd.numTxLineNoiseSensing, 0, 64, 0),
    KORA_LIMIT("lcd.numRxLineNoiseSensing", lcd.numRxLineNoiseSensing, 0, 64, 0),
    KORA_LIMIT("maxTouch", maxTouch, 0, KORA_MAX_TOUCH, 0),
    // The base of the 120 Hz clock: a divisor from the first frame on.
    KORA_LIMIT("maxReportRate", maxReportRate, 0, INT32_MAX, 1),
    KORA_LIMIT("noiseRobustness.numGaussianFilters", noiseRobustness.numGaussianFilters, 0, KORA_NUM_GAUSSIAN_FILTERS,
               0),
    // Classifier: featureLen = 2 + r * r must fit the 51 values of a component.
    KORA_LIMIT("fingerSeparation.gmm.resampleSize", fingerSeparation.gmm.resampleSize, 0, 7, 0),
    KORA_LIMIT("fingerSeparation.gmm.numCentroidsOne", fingerSeparation.gmm.numCentroidsOne, 0, KORA_GMM_GCONST_ONE, 0),
    KORA_LIMIT("fingerSeparation.gmm.numCentroidsTwo", fingerSeparation.gmm.numCentroidsTwo, 0, KORA_GMM_GCONST_TWO, 0),
    KORA_LIMIT("fingerSeparation.gmm.numCentroidsThree", fingerSeparation.gmm.numCentroidsThree, 0,
               KORA_GMM_GCONST_THREE, 0),
    KORA_LIMIT("fingerSeparation.gmm.numCentroidsFour", fingerSeparation.gmm.numCentroidsFour, 0, KORA_GMM_GCONST_FOUR,
               0),
    KORA_LIMIT("buttonDetection.NumofButton", buttonDetection.NumofButton, 0, 4, 0),
};

#undef KORA_LIMIT

// The row of an entry key, or -1 when the engine sets no limit beyond the
// entry table's range.
constexpr int kora_config_limit_index(std::string_view field) {
  for (size_t i = 0; i < std::size(kora_config_limits); ++i)
    if (field == kora_config_limits[i].field) return static_cast<int>(i);
  return -1;
}

// The limit of an entry key, or null.
inline const kora_config_limit_type* kora_config_limit_find(std::string_view field) {
  const int i = kora_config_limit_index(field);
  return i < 0 ? nullptr : &kora_config_limits[i];
}

static_assert(kora_config_limit_index("maxReportRate") >= 0);
static_assert([] {
  for (const kora_config_limit_type& l : kora_config_limits)
    if (l.lo > l.initLo || l.initLo > l.hi) return false;
  return true;
}());
