// What ZOR400A's model files share: its trace file and its one-register
// write through the model's own access slot.
#pragma once

#include <cstdint>

#include "zeb_debug_trace.h"
#include "zor_models.h"

namespace zor400a_access {

inline constexpr uint8_t kTraceFile = 9;

inline void trace(uint16_t code) { ZebDebugTrace(ZEB_TRACE_AREA_AFE, kTraceFile, code); }

inline int write_word(uint16_t reg, uint16_t value) { return zor400a.access.write_word(reg, value); }

}  // namespace zor400a_access
