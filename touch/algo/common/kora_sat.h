// Saturating conversions shared by the algorithm's modules: a value that
// does not fit is held at the nearest bound, never wrapped or undefined.
#pragma once

#include <algorithm>
#include <cstdint>

inline int16_t sat16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

inline int32_t sat32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Truncates toward zero; NaN gives 0.
inline int32_t sat_trunc(double v) {
  if (v != v) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}
