// ZOR401A's MCU power programmes: the moves between host scanning, the
// TALO's idle scan (partial mutual or self-capacitance) and its
// touch-to-wake programme.
//
//   flags (IDLE, TTW, MCU, ACTIVE)  operation
//   active --enter_idle--> idle (1, 0, 1, tx)        command 1 (partial) or 3 (self-cap)
//   idle   --exit_idle---> active (0, -, 0, 0)       command 15 or CPU stop; a TALO that
//                                                    drives the active self-cap scan keeps running
//   active or idle --enter_ttw--> touch-to-wake (0, 1, 1, 0)  command 52
//   touch-to-wake  --exit_ttw---> active (all 0)     halt, active image, scan
//   touch-to-wake  --enter_idle--> refused (-1)
//
// Callers hold the driver command lock.
#include <algorithm>
#include <cstdio>

#include "touch_platform.h"
#include "vsl.h"
#include "zor401a_access.h"
#include "zor_bringup.h"
#include "zor_common.h"
#include "zor_driver.h"
#include "zor_models.h"

namespace {

using zor401a_access::wait_us;
using zor401a_access::write_word;

constexpr uint16_t kScanSetup = 0x6003;
constexpr uint16_t kIdlePeriod = 0x6014;
constexpr uint16_t kScanMode = 0x6015;
constexpr uint16_t kCpuControl = 0x6051;
constexpr uint16_t kIdleToActiveRate = 0x0C95;
constexpr uint16_t kMcuScanMode = 0x0CB1;
constexpr uint16_t kRunPartialIdle = 1;
constexpr uint16_t kRunSelfcapIdle = 3;
constexpr uint16_t kRunTtw = 52;
constexpr uint16_t kIdleFwBit = 2;
constexpr uint16_t kImageWords = 10240;
constexpr uint32_t kHaltWaitUs = 15000;
// The largest value that fits in ten bits, 0x3FF; idle_period limits its result to this.
constexpr uint32_t kMaxIdlePeriod = 1023;

zor_chip& c = zor401a;

// Flag reads and writes go through the ZOR401A functions and not the shared zor_com ones, because
// only the former handle ZOR400X_ACTIVE.
uint16_t flag(zor400x_chip_states s) { return zor401a_com_get_chip_state(s); }
void set_flag(zor400x_chip_states s, uint16_t v) { zor401a_com_update_chip_state(s, v); }

uint16_t idle_period(uint16_t bpriod) {
  // The product is formed in 32 bits before the division, the fraction is dropped, and the cap
  // comes last. A rate of 100 with a bpriod of 5000 gives 500, 200 with 8000 gives 1600 and is cut
  // to 1023, and a product below 1000 gives 0.
  return static_cast<uint16_t>(
      std::min<uint32_t>(static_cast<uint32_t>(tsc_config.scan.idle.frame_rate) * bpriod / 1000u, kMaxIdlePeriod));
}

// Loads the idle image unless it is in the TALO already; a single download
// loads nothing here.
int load_idle_image(const char* function) {
  if (firmware.mul_fw == 0) return 0;
  // The longer caller name makes a message of 47 characters, which fits; snprintf would cut a
  // longer one short.
  char missing[64];
  std::snprintf(missing, sizeof missing, "%s IDLE FW doesn't exist", function);
  uint16_t* image = zor_com_firmware_image(IDLE_FW, kImageWords, function, missing, nullptr);
  if (image == nullptr) return -1;
  return zor401a_check_and_load_firmware(image, false, kIdleFwBit);
}

// Starts the idle programme and records it in the flags.
int run_idle(uint16_t command) {
  // The flags are set whatever the command returned, so a later exit or stop still treats the MCU
  // as running. ACTIVE is written only when there are self-capacitance TX pulses; otherwise it
  // keeps what the preceding stop left. A set ACTIVE is what later makes zor401a_active_talo leave
  // the programme running.
  const int r = c.mcu.send_command(command, true);
  set_flag(ZOR400X_MCU, 1);
  set_flag(ZOR400X_IDLE, 1);
  if (sensor_config.info.selfcap_tx_pulses != 0) set_flag(ZOR400X_ACTIVE, 1);
  return r;
}

// The host scan stops first and the halt goes as a start command; no trace
// codes.
const zor_ttw_exit kTtwExit = {.stop_scan_first = true,
                               .halt_init = true,
                               .halt_wait_us = kHaltWaitUs,
                               .load = zor401a_check_and_load_firmware,
                               .image_words = kImageWords,
                               .function = "zor401a_ExitTTWTalo",
                               .missing = "zor401a_ExitTTWTalo ACTIVE FW doesn't exist",
                               .trace = nullptr};

int idle_partial(int16_t* baseline) {
  constexpr const char* kName = "zor401a_idle_partial_Talo";
  // Results are ORed together and no step returns early, so a failure anywhere leaves r nonzero
  // while the sequence still reaches the enable_irq call at its end.
  int r = c.access.chip.disable_irq();
  r |= c.scan.stop_scan();
  const uint16_t partial = common_param.partial_count;
  // The partial count sits at the top of the mode word: three bits from bit 13 with a split, four
  // bits from bit 12 without. A count of 3 gives 0x6000 or 0x3000. The mask drops higher bits, so
  // the usable range is 0 to 7 or 0 to 15.
  uint16_t mode = split_count != 0 ? static_cast<uint16_t>((partial << 13) & 0xE000)
                                   : static_cast<uint16_t>((partial << 12) & 0xF000);
  // The mode word is at most 0x85, so the sum never carries into the count bits: 0x3000 and 0x85
  // give 0x3085.
  mode = static_cast<uint16_t>(mode + zor401a_scan_mode_word(ZOR400X_MUTUAL_FREE_RUN));
  r |= write_word(kScanMode, mode);
  r |= write_word(kScanSetup, 0x0200);
  r |= write_word(kIdlePeriod, idle_period(tsc_config.mc.pts.cfg.bpriod));
  if (c.init.setup_idle != nullptr) r |= c.init.setup_idle(baseline, c.config.inuserawframe.frame_data, 0);
  r |= write_word(kIdleToActiveRate, c.scan.idle_to_active_scan_rate);
  TOUCH_LOG(2, "%s: TALO_TSIMOD 0x%x", kName, mode);
  // The MCU's copy must hold the same word as 0x6015, count bits included; zor401a_set_scan_mode
  // writes the same pair without a count.
  r |= write_word(kMcuScanMode, mode);
  r |= zor401a_ConfigParamsToTalo();
  r |= load_idle_image(kName);
  // This comes after the registers, the parameters and the image, because the command starts the
  // programme that uses them.
  r |= run_idle(kRunPartialIdle);
  r |= c.access.chip.enable_irq();
  if (r != 0) TOUCH_LOG(3, "%s failed (%d)", kName, r);
  return r;
}

// Unlike the partial variant this writes neither 0x6015 nor 0x0CB1, so the scan mode set earlier
// stays in force. The period comes from the self-capacitance idle settings, and setup_idle gets 7
// where the partial variant passes 0.
int idle_selfcap(int16_t* baseline) {
  constexpr const char* kName = "zor401a_idle_selfcap_Talo";
  TOUCH_LOG(2, "%s Enter", kName);
  int r = c.access.chip.disable_irq();
  r |= c.scan.stop_scan();
  r |= write_word(kScanSetup, 0x0200);
  r |= write_word(kIdlePeriod, idle_period(tsc_config.sc.idle.bpriod));
  if (c.init.setup_idle != nullptr) r |= c.init.setup_idle(baseline, c.config.inuserawframe.frame_data, 7);
  r |= write_word(kIdleToActiveRate, c.scan.idle_to_active_scan_rate);
  r |= zor401a_ConfigParamsToTalo();
  r |= load_idle_image(kName);
  r |= run_idle(kRunSelfcapIdle);
  TOUCH_LOG(2, "%s: TALO run start", kName);
  r |= c.access.chip.enable_irq();
  TOUCH_LOG(2, "%s Exit (%d)", kName, r);
  return r;
}

}  // namespace

int zor401a_active_talo(bool wait_stop) {
  // A missing set_scan_rate hook counts as a failure, but the MCU is still handled below; only the
  // return value shows it.
  int r = c.op_pt.set_scan_rate != nullptr ? c.op_pt.set_scan_rate(c.scan.active_scan_rate) : -1;
  if (flag(ZOR400X_MCU) == 1) {
    // MCU and ACTIVE both stay 1 on this path, so a later zor401a_stop_scan still knows that it
    // has an MCU to halt. wait_stop has no effect here.
    if (flag(ZOR400X_ACTIVE) == 1) {
      // The TALO drives the active self-capacitance scan: it keeps running.
      set_flag(ZOR400X_IDLE, 0);
    } else {
      r |= zor_com_mcu_leave_idle(c, kCpuControl, wait_stop);
    }
  }
  if (r != 0) {
    TOUCH_LOG(3, "%s failed (%d)", "zor401a_active_talo", r);
    return -1;
  }
  return 0;
}

int zor401a_idle_mode_Talo(int16_t* baseline) {
  constexpr const char* kName = "zor401a_idle_mode_Talo";
  // The refusal comes before any register access or flag change, so touch-to-wake goes on
  // undisturbed.
  if (flag(ZOR400X_TTW) == 1) {
    TOUCH_LOG(3, "%s Invalid state transition from TTW to idle!", kName);
    return -1;
  }
  TOUCH_LOG(2, "%s: E", kName);
  const sensor_button_s& keys = sensor_config.button;
  // Partial mutual idle is used only when the sensor has keys and they are not self-capacitance
  // based. Three keys with self_cap_based 0 take it; a sensor without keys, or with
  // self-capacitance keys, idles in self-capacitance.
  const int r = keys.count != 0 && keys.self_cap_based == 0 ? idle_partial(baseline) : idle_selfcap(baseline);
  TOUCH_LOG(2, "%s: X", kName);
  return r;
}

int zor401a_ExitTTWTalo(void) { return zor_com_exit_ttw(c, kTtwExit); }

int zor401a_EnterTTWTalo(void) {
  constexpr const char* kName = "zor401a_EnterTTWTalo";
  int r = c.access.chip.disable_irq();
  // This must be read before stop_scan, which clears the IDLE flag; read afterwards it would
  // always look like an entry from active. The saved value also decides the set-up write and the
  // failure trace below.
  const bool from_idle = flag(ZOR400X_IDLE) == 1;
  if (from_idle) {
    TOUCH_LOG(2, "Enter TTW after entering active idle, and dont call zor401a_suspend");
  } else {
    stop_timer();
  }
  r |= c.scan.stop_scan();
  if (c.config.update_inuse_param != nullptr) c.config.update_inuse_param(ZOR_TTW_SCAN);
  r |= zor401a_runtime_based_ConfigParams_for_mcu();
  if (firmware.mul_fw != 0) {
    TOUCH_LOG(2, "%s loading TTW FW=%d TTW_SUPPORT=%d", kName, c.config.ttw_fw, c.config.ttw_support_mode);
    // 22 characters of fixed text leave room for a number of up to nine characters and the
    // terminator.
    char missing[32];
    std::snprintf(missing, sizeof missing, "TTW FW =%d doesn't exist", c.config.ttw_fw);
    uint16_t* image =
        zor_com_firmware_image(static_cast<afe_hal_fw_mode>(c.config.ttw_fw), kImageWords, kName, missing, nullptr);
    // With -1 every bit of r is set, so the later ORs cannot hide the missing image.
    if (image == nullptr) {
      // The download is skipped when the bit for this touch-to-wake mode shows that the firmware
      // in place already supports it.
      r = -1;
    } else if ((firmware.current_supported_firmware & c.config.ttw_support_mode) == 0) {
      r |= zor401a_check_and_load_firmware(image, true, c.config.ttw_support_mode);
    }
  }
  // Both idle entries have already written 0x0200 to this register, so only the move from active
  // needs it.
  if (!from_idle) r |= write_word(kScanSetup, 0x0200);
  r |= c.mcu.send_command(kRunTtw, true);
  set_flag(ZOR400X_MCU, 1);
  set_flag(ZOR400X_TTW, 1);
  set_flag(ZOR400X_IDLE, 0);
  set_flag(ZOR400X_ACTIVE, 0);
  // From idle a failure is not traced here, so the caller has to look at the return value. The
  // result of enable_irq is not part of it.
  if (r != 0 && !from_idle) TOUCH_LOG(3, "%s failed", kName);
  (void)c.access.chip.enable_irq();
  return r;
}
