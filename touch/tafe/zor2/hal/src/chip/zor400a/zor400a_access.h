// What ZOR400A's model files share: its trace file and its one-register
// read, write and wait through the model's own access slots.
#pragma once

#include <cstdint>

#include "zeb_debug_trace.h"
#include "zor_models.h"

namespace zor400a_access {

inline constexpr uint8_t kTraceFile = 9;

inline void trace(uint16_t code) { ZebDebugTrace(ZEB_TRACE_AREA_AFE, kTraceFile, code); }

inline int write_word(uint16_t reg, uint16_t value) { return zor400a.access.write_word(reg, value); }

inline int read_one(uint16_t reg, uint16_t* value) { return zor400a.access.chip.read(reg, value, 1); }

inline void delay_us(uint32_t us) { zor400a.access.chip.delay(us); }

}  // namespace zor400a_access
