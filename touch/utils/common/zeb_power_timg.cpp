// Island status: runs in the island image.
#include <atomic>

#include "touch_platform.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zeb_power.h"

namespace {
enum { LOG_PROGRESS = 2, LOG_ERROR = 3 };
// 1 while the framework has voted to run in the island image. The worker
// thread writes it while the use-case engine and the receiver thread read it.
std::atomic<uint8_t> bTouchIsland{0};
}  // namespace

uint8_t Zeb_GetIslandStatus(void) { return bTouchIsland.load(std::memory_order_relaxed); }

uint8_t Zeb_SetIslandStatus(uint8_t status) {
  if (status == 1) {
    VSL_debug_v2(LOG_PROGRESS, __FILE__, __LINE__, "Enter tImage");
    ZebDebugTrace_tImg(ZEB_TRACE_AREA_PLATFORM | ZEB_TRACE_INFO, ZEB_TRACE_FILE_POWER, __LINE__);
    (void)touch_vote_timage_enter();
    bTouchIsland.store(1, std::memory_order_relaxed);
    return 1;
  }
  if (status == 0) {
    VSL_debug_v2(LOG_PROGRESS, __FILE__, __LINE__, "Exit tImage");
    ZebDebugTrace_tImg(ZEB_TRACE_AREA_PLATFORM | ZEB_TRACE_INFO, ZEB_TRACE_FILE_POWER, __LINE__);
    (void)touch_timage_exit();
    (void)touch_vote_timage_exit();
    bTouchIsland.store(0, std::memory_order_relaxed);
    return 0;
  }
  VSL_debug_v2(LOG_ERROR, __FILE__, __LINE__, "Invalid Island State = %d", status);
  ZebDebugTrace_tImg(ZEB_TRACE_AREA_PLATFORM, ZEB_TRACE_FILE_POWER, __LINE__);
  return bTouchIsland.load(std::memory_order_relaxed);
}
