// ZOR400A scan stop: the scan control word cleared, one integration time
// waited for the frame under way, then the status read and written back so
// that no ready bit of that frame stays raised.
#include "zor400a_access.h"
#include "zor_bringup.h"
#include "zor_models.h"

namespace {
constexpr uint16_t kScanControl = 0x6016;
constexpr uint16_t kIrqStatus = 0x6001;
}  // namespace

int zor400a_stop_scan(void) {
  int r = zor400a_access::write_word(kScanControl, 0);
  zor400a.access.chip.delay(zor400a.scan.stop_scan_timeout);
  uint16_t words[2] = {0, 0};
  r |= zor400a.access.chip.read(kIrqStatus, words, 1);
  r |= zor400a.access.chip.write(kIrqStatus, words, 2);
  return r;
}
