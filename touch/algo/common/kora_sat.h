// Conversions shared by the algorithm's modules: saturating ones hold a value
// that does not fit at the nearest bound; wrap16 keeps the low 16 bits, as the
// DSP's 16-bit store does, without undefined behaviour.
#pragma once

#include <algorithm>
#include <cstdint>

inline int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

inline int16_t sat16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

inline int32_t sat32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Truncates toward zero; NaN gives 0.
inline int32_t sat_trunc(double v) {
  if (v != v) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}
