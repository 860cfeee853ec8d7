// Processor and bus votes, the island vote client and the busy wait.
#include "zeb_power.h"

#include "nixo.h"
#include "touch_platform.h"
#include "vsl.h"

namespace {
enum { LOG_PROGRESS = 2, LOG_ERROR = 3 };
}

int Zeb_SetPowerState(uint32_t nMcps, uint32_t nLatency, uint32_t nBw, uint32_t ntImage) {
  VSL_power_request_t request{};
  request.type = VSL_power_set_mips_bw;
  request.mips_bw.set_mips = true;
  request.mips_bw.mipsPerThread = nMcps / 3u;
  request.mips_bw.mipsTotal = nMcps;
  request.mips_bw.set_bus_bw = true;
  request.mips_bw.bwBytePerSec = nBw;
  request.mips_bw.busbwUsagePercentage = 100;
  request.mips_bw.set_latency = true;
  request.mips_bw.latency = static_cast<int32_t>(nLatency);

  // The island votes are cast whatever the platform says of the main vote;
  // the island flag is Zeb_SetIslandStatus's alone.
  if (ntImage == 0) {
    (void)touch_timage_exit();
    (void)touch_vote_timage_exit();
  } else if (ntImage == 1) {
    (void)touch_vote_timage_enter();
  }

  if (VSL_power_set(nullptr, &request) != 0) {
    VSL_debug_v2(LOG_ERROR, __FILE__, __LINE__, "ZEB power voting failed");
    return -1;
  }
  VSL_debug_v2(LOG_PROGRESS, __FILE__, __LINE__,
               "Zeb_SetPowerState: Voted for mcps:%d, latency (usec):%d, bw (bytes per sec):%d",
               static_cast<int>(nMcps), static_cast<int>(nLatency), static_cast<int>(nBw));
  return 0;
}

int Zeb_SetPowerOpentImage(void) { return touch_kwv_open_timage(); }

void Zeb_BusyWait(uint32_t pause_time_us) {
  // 19.2 ticks per microsecond, rounded up so the wait is never short.
  const uint64_t ticks = (static_cast<uint64_t>(pause_time_us) * 192u + 9u) / 10u;
  const uint64_t start = nixo_sysclock_get_hw_ticks();
  // Elapsed ticks, not an end mark, so a counter wrap cannot end it early.
  uint64_t now = start;
  while (now - start < ticks) now = nixo_sysclock_get_hw_ticks();
}
