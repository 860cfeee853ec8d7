// ZOR400A's scan stop and its bracket around an inspection job.
#include "zor400a_access.h"
#include "zor_bringup.h"
#include "zor_driver.h"

using zor400a_access::write_word;

namespace {

constexpr uint16_t kIrqStatus = 0x6001;
constexpr uint16_t kScanControl = 0x6016;
constexpr uint16_t kStopWorkaround = 0x6041;
constexpr zor_scan_bracket kBracket = {"[ZOR400A]", "[ZOR400A]", zor400a_access::kTraceFile, 289, 290, 305};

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

int zor400a_sanitize_scan_mode(void) { return zor_com_sanitize_scan(zor400a, kBracket); }

int zor400a_restore_scan_mode(void) { return zor_com_restore_scan(zor400a, kBracket); }
