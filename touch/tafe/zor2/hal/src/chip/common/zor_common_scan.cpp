// The bracket every model puts around an inspection job: sanitize leaves the
// controller stopped with its interrupt enabled, restore re-enters idle (when
// the TALO idled before the job) or restarts free scanning.
#include <utility>

#include "touch_platform.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zor_bringup.h"
#include "zor_driver.h"

namespace {

void trace_if(const zor_scan_bracket& b, uint16_t code) {
  if (b.trace_file != 0) ZebDebugTrace(ZEB_TRACE_AREA_AFE, b.trace_file, code);
}

}  // namespace

int zor_com_sanitize_scan(zor_chip& c, const zor_scan_bracket& b) {
  (void)c.access.chip.disable_irq();
  stop_timer();
  // Leaving idle clears the IDLE flag: the restore reads what is kept here.
  const bool idle = c.scan.get_state(ZOR400X_IDLE) == 1;
  if (pAfeCtx != nullptr) pAfeCtx->idle_before_test = idle;
  if (idle) {
    const int r = c.scan.exit_ttw != nullptr ? c.scan.exit_ttw() : -1;
    if (r != 0) {
      TOUCH_LOG(3, "%s unable to quit TALO idle", b.prefix);
      trace_if(b, b.trace_idle);
      (void)c.access.chip.enable_irq();
      return r;
    }
  }
  int r = c.scan.stop_scan();
  if (c.scan.stop_scan_workaround != nullptr) r |= c.scan.stop_scan_workaround();
  uint8_t level = 1;
  r |= c.access.chip.irq_state(&level);
  if (r != 0 || level == 0) {
    TOUCH_LOG(3, "%s unable to stop scan [%u]", b.prefix, static_cast<unsigned>(level));
    trace_if(b, b.trace_stop);
    if (r == 0) r = -1;
  }
  (void)c.access.chip.enable_irq();
  return r;
}

int zor_com_restore_scan(zor_chip& c, const zor_scan_bracket& b) {
  int r = 0;
  const bool idle = pAfeCtx != nullptr && std::exchange(pAfeCtx->idle_before_test, false);
  if (idle || c.scan.get_state(ZOR400X_IDLE) == 1) {
    // The job's last frame re-armed the watchdog; the idle programme reports
    // only touches.
    stop_timer();
    r = c.scan.enter_idle != nullptr ? c.scan.enter_idle(nullptr) : -1;
    r |= static_cast<int>(touch_spi_suspend());
  } else {
    r = c.scan.start_scan(true);
  }
  if (r != 0) {
    if (b.restore_function != nullptr) {
      TOUCH_LOG(3, "%s failed (%d)", b.restore_function, r);
    } else {
      TOUCH_LOG(3, "%s unable to restore scan", b.restore_prefix);
    }
    trace_if(b, b.trace_restore);
  }
  return r;
}
