// The controller driver's power moves while the system runs: the TALO's idle
// scan and back to host scanning (the HAL's scan-mode change), and the
// resume counterpart of zor_suspend.
//
//   active --zor_enter_idle_mode--> TALO idle (SPI port suspended, watchdog off)
//   TALO idle --zor_enter_active_mode--> active at the active scan rate
//   suspended --zor_resume--> pins active, interrupt on, idle left
#include "touch_platform.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zor_chip.h"
#include "zor_driver.h"
#include "zor_irq.h"
#include "zor_lock.h"

namespace {

constexpr uint8_t kTraceFile = 3;
void trace(uint16_t code) { ZebDebugTrace(ZEB_TRACE_AREA_AFE, kTraceFile, code); }

using Lock = ZorLock;

uint16_t interval_of(uint16_t rate, uint16_t fallback) {
  return rate != 0 ? static_cast<uint16_t>(1000000u / rate) : fallback;
}

void stop_watchdog(sAfeContext& c) {
  c.spi_event_code = static_cast<uint16_t>(c.spi_event_code & ~ZOR_EVENT_TIMEOUT);
  (void)touch_timer_stop(TOUCH_TIMER_IRQ_WATCHDOG);
  c.set_irq_timer_flag = 0;
}

}  // namespace

int zor_resume(void) {
  if (pAfeCtx == nullptr || chip == nullptr) return -1;
  sAfeContext& c = *pAfeCtx;
  Lock command(c.mutex_command);
  c.spi_event_code = 0;
  int r = static_cast<int>(touch_gpio_config(touch_platform.sResetCfg.GpioNum, touch_platform.sResetCfg.Active));
  r |= static_cast<int>(touch_gpio_config(touch_platform.sIrqCfg.GpioNum, touch_platform.sIrqCfg.Active));
  r |= chip->access.chip.enable_irq();
  if (r != 0) {
    TOUCH_LOG(3, "%s: enable_irq() failed (%d)", "zor_resume", r);
    trace(129);
    return r;
  }
  r = chip->scan.exit_idle != nullptr ? chip->scan.exit_idle(true) : 0;
  if (r != 0) {
    TOUCH_LOG(3, "%s: exit_idle() failed (%d)", "zor_resume", r);
    trace(130);
    return r;
  }
  (void)touch_set_timeout(TOUCH_TIMER_IRQ_WATCHDOG, c.irq_timeout_ms, c.set_irq_timer_flag);
  return 0;
}

int zor_enter_active_mode(void) {
  if (pAfeCtx == nullptr || chip == nullptr) return -1;
  sAfeContext& c = *pAfeCtx;
  Lock command(c.mutex_command);
  int r = 0;
  if (chip->scan.get_state != nullptr && chip->scan.get_state(ZOR400X_IDLE) == 1 && chip->scan.exit_idle != nullptr) {
    r = chip->scan.exit_idle(true);
    if (r != 0) {
      TOUCH_LOG(3, "%s: failed (%d)", "zor_enter_active_mode", r);
      trace(145);
    }
  }
  c.frequency_scan = false;
  c.scan_interval = interval_of(chip->scan.active_scan_rate, c.int_time);
  return r;
}

int zor_enter_idle_mode(void) {
  if (pAfeCtx == nullptr || chip == nullptr) return -1;
  sAfeContext& c = *pAfeCtx;
  Lock command(c.mutex_command);
  if (chip->scan.idle_disabled || chip->scan.enter_idle == nullptr) {
    TOUCH_LOG(3, "%s: IDLE mode disabled for this operating point class, rejecting transition", "zor_enter_idle_mode");
    return -1;
  }
  stop_watchdog(c);
  int r = 0;
  {
    Lock data(c.mutex_data);
    // The last frame read is the idle scan's baseline.
    r = chip->scan.enter_idle(c.frame.data);
    c.frequency_scan = false;
    c.scan_interval = interval_of(tsc_config.scan.idle.frame_rate, c.int_time);
    c.notify |= 0x100;
  }
  if (r != 0) {
    TOUCH_LOG(3, "%s: failed (%d)", "zor_enter_idle_mode", r);
    trace(161);
    return r;
  }
  r = static_cast<int>(touch_spi_suspend());
  if (r != 0) {
    TOUCH_LOG(3, "%s: touch_spi_suspend() failed (%d)", "zor_enter_idle_mode", r);
    trace(162);
  }
  return r;
}
