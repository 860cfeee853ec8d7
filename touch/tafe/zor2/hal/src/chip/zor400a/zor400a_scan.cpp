// ZOR400A's scan stop and the bracket around an inspection job: sanitize
// leaves the controller stopped with its interrupt enabled, restore re-enters
// idle (when the IDLE flag survived) or restarts free scanning.
#include "touch_platform.h"
#include "vsl.h"
#include "zor400a_access.h"
#include "zor_bringup.h"
#include "zor_driver.h"

using zor400a_access::trace;
using zor400a_access::write_word;

namespace {

constexpr uint16_t kIrqStatus = 0x6001;
constexpr uint16_t kScanControl = 0x6016;
constexpr uint16_t kStopWorkaround = 0x6041;

}  // namespace

int zor400a_stop_scan(void) {
  int r = write_word(kScanControl, 0);
  zor400a.access.chip.delay(zor400a.scan.stop_scan_timeout);
  uint16_t words[2] = {0, 0};
  r |= zor400a.access.chip.read(kIrqStatus, words, 1);
  r |= zor400a.access.chip.write(kIrqStatus, words, 2);
  return r;
}

int zor400a_stop_scan_workaround(void) {
  int r = zor400a.access.access_sequence();
  r |= write_word(kStopWorkaround, 0x0400);
  r |= zor400a.access.access_sequence();
  r |= write_word(kStopWorkaround, 0);
  return r;
}

int zor400a_sanitize_scan_mode(void) {
  zor_chip& c = zor400a;
  (void)c.access.chip.disable_irq();
  stop_timer();
  if (c.scan.get_state(ZOR400X_IDLE) == 1) {
    const int r = c.scan.exit_ttw != nullptr ? c.scan.exit_ttw() : -1;
    if (r != 0) {
      TOUCH_LOG(3, "[ZOR400A] unable to quit TALO idle");
      trace(289);
      (void)c.access.chip.enable_irq();
      return r;
    }
  }
  int r = c.scan.stop_scan();
  if (c.scan.stop_scan_workaround != nullptr) r |= c.scan.stop_scan_workaround();
  uint8_t level = 1;
  r |= c.access.chip.irq_state(&level);
  if (r != 0 || level == 0) {
    TOUCH_LOG(3, "[ZOR400A] unable to stop scan [%u]", static_cast<unsigned>(level));
    trace(290);
    if (r == 0) r = -1;
  }
  (void)c.access.chip.enable_irq();
  return r;
}

int zor400a_restore_scan_mode(void) {
  zor_chip& c = zor400a;
  int r = 0;
  if (c.scan.get_state(ZOR400X_IDLE) == 1) {
    r = c.scan.enter_idle != nullptr ? c.scan.enter_idle(nullptr) : -1;
    r |= static_cast<int>(touch_spi_suspend());
  } else {
    r = c.scan.start_scan(true);
  }
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400A] unable to restore scan");
    trace(305);
  }
  return r;
}
