// Island status: runs in the island image.
#include "touch_platform.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zeb_power.h"

namespace {
enum { LOG_PROGRESS = 2, LOG_ERROR = 3 };
// 1 while the framework has voted to run in the island image.
uint8_t bTouchIsland = 0;
}  // namespace

uint8_t Zeb_GetIslandStatus(void) { return bTouchIsland; }

uint8_t Zeb_SetIslandStatus(uint8_t status) {
  if (status == 1) {
    VSL_debug_v2(LOG_PROGRESS, __FILE__, __LINE__, "Enter tImage");
    ZebDebugTrace_tImg(ZEB_TRACE_AREA_PLATFORM | ZEB_TRACE_INFO, ZEB_TRACE_FILE_POWER, __LINE__);
    (void)touch_vote_timage_enter();
    bTouchIsland = 1;
    return 1;
  }
  if (status == 0) {
    VSL_debug_v2(LOG_PROGRESS, __FILE__, __LINE__, "Exit tImage");
    ZebDebugTrace_tImg(ZEB_TRACE_AREA_PLATFORM | ZEB_TRACE_INFO, ZEB_TRACE_FILE_POWER, __LINE__);
    (void)touch_timage_exit();
    (void)touch_vote_timage_exit();
    bTouchIsland = 0;
    return 0;
  }
  VSL_debug_v2(LOG_ERROR, __FILE__, __LINE__, "Invalid Island State = %d", status);
  ZebDebugTrace_tImg(ZEB_TRACE_AREA_PLATFORM, ZEB_TRACE_FILE_POWER, __LINE__);
  return bTouchIsland;
}
