// Power and island votes: the processor and bus vote of each framework state,
// the island status flag, the island vote client and a busy wait on the
// 19.2 MHz hardware tick counter.
#pragma once

#include <cstdint>

// Casts the processor/bus/latency vote. ntImage 0 leaves the island, 1
// enters it, any other value leaves the island votes alone. 0 accepted, -1
// refused.
int Zeb_SetPowerState(uint32_t nMcps, uint32_t nLatency, uint32_t nBw, uint32_t ntImage);
// Opens the island power-vote client; its result.
int Zeb_SetPowerOpentImage(void);
// Island image: the island flag, and its change (1 enter, 0 exit; other
// values are refused and return the flag unchanged).
uint8_t Zeb_GetIslandStatus(void);
uint8_t Zeb_SetIslandStatus(uint8_t status);
// Returns after at least pause_time_us microseconds, spinning on the tick
// counter.
void Zeb_BusyWait(uint32_t pause_time_us);

// Trace file number of this module in the platform-services area.
constexpr uint8_t ZEB_TRACE_FILE_POWER = 15;
