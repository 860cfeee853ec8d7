// ZOR400A scan control and the MCU's power programmes: stopping the host
// scan (plain, with the protected workaround, or the TALO's own), the bracket
// around an inspection job, and the moves between host scanning, the TALO's
// partial idle scan and its touch-to-wake programme.
//
//   flags (IDLE, TTW, MCU)        operation
//   active   (0, 0, 0) --enter_idle--> idle (1, -, 1)   command 1
//   idle     (1, -, 1) --exit_idle---> active (0, -, 0) command 15 or CPU stop
//   active or idle     --enter_ttw---> touch-to-wake    command 50 (flags kept)
//   touch-to-wake      --exit_ttw----> active (0, 0, 0) halt, active image, scan
//   touch-to-wake      --enter_idle--> refused (-1)
//
// Callers hold the driver command lock.
#include <cstdio>

#include "touch_platform.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zor400a_access.h"
#include "zor_bringup.h"
#include "zor_common.h"
#include "zor_driver.h"
#include "zor_models.h"

namespace {

using zor400a_access::delay_us;
using zor400a_access::read_one;
using zor400a_access::trace;
using zor400a_access::write_word;

constexpr uint16_t kIrqStatus = 0x6001;
constexpr uint16_t kScanSetup = 0x6003;
constexpr uint16_t kScanMode = 0x6015;
constexpr uint16_t kScanControl = 0x6016;
constexpr uint16_t kStopWorkaround = 0x6041;
constexpr uint16_t kCpuControl = 0x6047;
constexpr uint16_t kDebugSwitch = 0x0C09;
constexpr uint16_t kIdleToActiveRate = 0x0C11;
// Status bits a stop must leave pending: a controller reset and an MCU
// report are served by the interrupt path, not lost with the frame bits.
constexpr uint16_t kKeptStatus = 0x8000 | 0x0200;
constexpr uint16_t kImageWords = 10240;
constexpr uint16_t kFlagWord = kImageWords - 3;
constexpr uint16_t kHalt = 0xF00F;
constexpr uint16_t kRunIdle = 1;
constexpr uint16_t kRunTtw = 50;
constexpr uint32_t kHaltWaitUs = 19000;

zor_chip& c = zor400a;

uint16_t flag(zor400x_chip_states s) { return c.scan.get_state != nullptr ? c.scan.get_state(s) : 0; }
void set_flag(zor400x_chip_states s, uint16_t v) {
  if (c.scan.update_state != nullptr) c.scan.update_state(s, v);
}

// Whether the image in the TALO serves touch-to-wake: a single image says so
// in its flag word, a set of images through the capability bits of the load.
bool single_image_serves_ttw(void) {
  return fw_image != nullptr && fw_image_bytes / 2 >= kImageWords &&
         (fw_image[kFlagWord] & c.config.ttw_support_mode) != 0;
}

int halt_talo(uint32_t wait) {
  int r = c.mcu.send_command(kHalt, false);
  delay_us(wait);
  return r | c.mcu.check_deactivation();
}

const zor_ttw_exit kTtwExit = {.stop_scan_first = false,
                               .halt_init = false,
                               .halt_wait_us = kHaltWaitUs,
                               .load = zor400a_check_and_load_firmware,
                               .image_words = kImageWords,
                               .function = "zor400a_ExitTTWTalo",
                               .missing = "ACTIVE FW doesn't exist",
                               .trace = trace,
                               .trace_missing = 321};

}  // namespace

// ---- scan control ----

namespace {
constexpr zor_scan_bracket kBracket = {"[ZOR400A]", "[ZOR400A]", zor400a_access::kTraceFile, 289, 290, 305};
}  // namespace

int zor400a_stop_scan(void) {
  int r = write_word(kScanControl, 0);
  delay_us(c.scan.stop_scan_timeout);
  uint16_t words[2] = {0, 0};
  r |= read_one(kIrqStatus, &words[0]);
  words[0] = static_cast<uint16_t>(words[0] & ~kKeptStatus);
  const int cleared = c.access.chip.write(kIrqStatus, words, 2);
  if (cleared == 0) zor_irq_status_cleared(words[0]);
  return r | cleared;
}

int zor400a_stop_scan_workaround(void) { return zor_com_stop_scan_workaround(zor400a, kStopWorkaround); }

int zor400a_stop_scan_talo_idle(void) {
  const int r = c.mcu.send_command(0, false);
  delay_us(c.scan.stop_scan_timeout);
  return r;
}

int zor400a_ToggleDebugModeTalo(uint8_t toggle) { return write_word(kDebugSwitch, toggle); }

int zor400a_sanitize_scan_mode(void) { return zor_com_sanitize_scan(zor400a, kBracket); }

int zor400a_restore_scan_mode(void) { return zor_com_restore_scan(zor400a, kBracket); }

// ---- MCU power states ----

int zor400a_active_talo(bool wait_stop) {
  int r = c.op_pt.set_scan_rate(c.scan.active_scan_rate);
  r |= zor_com_mcu_leave_idle(c, kCpuControl, wait_stop);
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400A] failed to add message (%d)", r);
    trace(241);
    return -1;
  }
  return 0;
}

int zor400a_idle_partial_Talo(int16_t* baseline) {
  if (flag(ZOR400X_TTW) == 1) {
    TOUCH_LOG(3, "[ZOR400X] Invalid state transition! , Trying to enter idle when chip is already in TTW!");
    trace(337);
    return -1;
  }
  int r = c.access.chip.disable_irq();
  r |= c.scan.stop_scan();
  const uint16_t partial = common_param.partial_count;
  uint16_t mode = static_cast<uint16_t>((partial << 12) | 1);
  if (split_count != 0) {
    TOUCH_LOG(2, "Inside split_count of zor400a_idle_partial_Talo now");
    mode = static_cast<uint16_t>((partial << 13) | 1);
  }
  r |= write_word(kScanMode, mode);
  r |= write_word(kScanSetup, 0x0200);
  r |= zor400a_runtime_based_ConfigParams_for_mcu();
  if (c.init.setup_idle != nullptr) r |= c.init.setup_idle(baseline, c.config.inuserawframe.frame_data, 0);
  r |= write_word(kIdleToActiveRate, c.scan.idle_to_active_scan_rate);
  if (firmware.mul_fw != 0) {
    uint16_t* image =
        zor_com_firmware_image(IDLE_FW, kImageWords, "zor400a_idle_partial_Talo", "IDLE FW doesn't exist", nullptr);
    if (image == nullptr) {
      trace(338);
      r = -1;
    } else {
      // Halts the TALO first when another image is in it.
      r |= zor400a_check_and_load_firmware(image, false, 2);
    }
  }
  r |= c.mcu.send_command(kRunIdle, true);
  set_flag(ZOR400X_MCU, 1);
  set_flag(ZOR400X_IDLE, 1);
  r |= c.access.chip.enable_irq();
  if (r != 0) {
    TOUCH_LOG(3, "failed to add message (%d)", r);
    trace(339);
  }
  return r;
}

int zor400a_ExitTTWTalo(void) { return zor_com_exit_ttw(c, kTtwExit); }

int zor400a_EnterTTWTalo(void) {
  int r = c.access.chip.disable_irq();
  const bool from_idle = flag(ZOR400X_IDLE) == 1;
  if (from_idle) {
    TOUCH_LOG(2, "Enter TTW after entering active idle, and dont call zor400a_suspend");
    r |= halt_talo(kHaltWaitUs);
  } else {
    stop_timer();
    r |= c.scan.stop_scan();
  }
  if (c.config.update_inuse_param != nullptr) c.config.update_inuse_param(ZOR_TTW_SCAN);
  r |= zor400a_runtime_based_ConfigParams_for_mcu();
  char missing[32];
  std::snprintf(missing, sizeof missing, "TTW FW =%d doesn't exist", c.config.ttw_fw);
  bool image_ok = true;
  if (firmware.mul_fw != 0) {
    TOUCH_LOG(2, "%s loading TTW FW=%d TTW_SUPPORT=%d", "zor400a_EnterTTWTalo", c.config.ttw_fw,
              c.config.ttw_support_mode);
    uint16_t* image = zor_com_firmware_image(static_cast<afe_hal_fw_mode>(c.config.ttw_fw), kImageWords,
                                             "zor400a_EnterTTWTalo", missing, nullptr);
    if (image == nullptr) {
      image_ok = false;
    } else if ((firmware.current_supported_firmware & c.config.ttw_support_mode) == 0) {
      r |= zor400a_check_and_load_firmware(image, true, c.config.ttw_support_mode);
    }
  } else if (!single_image_serves_ttw()) {
    // A single image: the gesture command goes only to an image that serves it.
    TOUCH_LOG(3, "%s", missing);
    image_ok = false;
  }
  if (!image_ok) {
    trace(from_idle ? 305 : 306);
    r = -1;
  } else {
    if (!from_idle) r |= write_word(kScanSetup, 0x0200);
    r |= c.mcu.send_command(kRunTtw, true);
  }
  if (r != 0) {
    TOUCH_LOG(3, "[Enable Gesture] SPI operation failed");
    trace(307);
  }
  (void)c.access.chip.enable_irq();
  return r;
}
