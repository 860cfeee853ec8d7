// ZOR401A scan control: start by the host or by the MCU (when it drives the
// active self-capacitance scan), stop with the frame drained, the stop
// workaround, the bracket around an inspection job, the scan mode word and
// the four chip-state flags.
//
//   start: noise/tuning scan or no self-capacitance TX -> host (0x6016)
//          otherwise                                  -> MCU (flags MCU, ACTIVE)
//   stop:  MCU flag -> MCU halted, frame drained (9 passes at most)
//          always   -> status cleared, 0x6004 cleared, all flags 0
#include "touch_platform.h"
#include "vsl.h"
#include "zor401a_access.h"
#include "zor_bringup.h"
#include "zor_driver.h"

namespace {

using zor401a_access::read_word;
using zor401a_access::wait_us;
using zor401a_access::write_block;
using zor401a_access::write_word;

constexpr uint16_t kIrqStatus = 0x6001;
constexpr uint16_t kScanSetup = 0x6003;
constexpr uint16_t kIdleControl = 0x6004;
constexpr uint16_t kMcuCommand = 0x6009;
constexpr uint16_t kScanMode = 0x6015;
constexpr uint16_t kScanControl = 0x6016;
constexpr uint16_t kStopWorkaround = 0x604B;
constexpr uint16_t kCpuControl = 0x6051;
constexpr uint16_t kMcuScanMode = 0x0CB1;
constexpr uint16_t kMcuStartWord = 0x0CB2;
constexpr uint16_t kMcuScanAck = 0x0D70;
constexpr uint16_t kStatusFrameActive = 0x0001;
constexpr uint16_t kStatusDrainRequest = 0x1000;
constexpr uint16_t kDrain = 0x0800;
constexpr int kDrainPasses = 9;
constexpr uint32_t kDrainWaitUs = 1500;

// The two start words differ only in bit 6, which is set when bscan_pulses is 3.
uint16_t start_word(void) { return sensor_config.info.bscan_pulses == 3 ? 0x00DF : 0x009F; }

}  // namespace

uint16_t zor401a_scan_mode_word(zor400x_scan_mode mode) {
  const uint16_t tx = sensor_config.info.selfcap_tx_pulses;
  const uint16_t rx = sensor_config.info.selfcap_rx_pulses;
  const bool free_run = mode == ZOR400X_MUTUAL_FREE_RUN;
  // Free run adds 1 to the base, and any self-capacitance pulses add 4. TX alone then adds 0x40,
  // TX with RX adds 0x80, and RX alone adds nothing more. In free run that makes 1 without
  // self-capacitance, 5 for RX, 0x45 for TX and 0x85 for both; single shot is one less in each
  // case.
  uint16_t w = tx == 0 && rx == 0 ? (free_run ? 1 : 0) : (free_run ? 5 : 4);
  if (tx != 0 && rx == 0) w = static_cast<uint16_t>(w + 0x40);
  if (tx != 0 && rx != 0) w = static_cast<uint16_t>(w + 0x80);
  return w;
}

int zor401a_start_scan(bool) {
  const uint16_t word = start_word();
  // Without the hook the mode counts as 0, and the comparisons below decide as for any other
  // value.
  const uint16_t in_use = zor401a.config.get_inuse_scan_mode != nullptr ? zor401a.config.get_inuse_scan_mode() : 0;
  const bool host_scan = in_use == ZOR_NOISE_SCAN || in_use == ZOR_TUNING_SCAN || in_use == ZOR_TUNING_NOISE_SCAN ||
                         sensor_config.info.selfcap_tx_pulses == 0;
  // The host path clears MCU and ACTIVE, so that the next stop does not try to halt an MCU that is
  // not scanning.
  if (host_scan) {
    const int r = write_word(kScanControl, word);
    TOUCH_LOG(2, "%s: start scan in HAL 0x%x", "zor401a_start_scan", word);
    zor401a_com_update_chip_state(ZOR400X_MCU, 0);
    zor401a_com_update_chip_state(ZOR400X_ACTIVE, 0);
    return r;
  }
  // The acknowledge word is cleared and the start word and command are put in place before the
  // write to 0x6051 lets the CPU run; released earlier, it could find old values. Writing 0 to the
  // same register is how the stop halts it.
  int r = write_word(kMcuScanAck, 0);
  r |= write_word(kMcuStartWord, word);
  r |= write_word(kMcuCommand, 0x11);
  r |= write_word(kCpuControl, 1);
  TOUCH_LOG(2, "%s: start scan in HAL talo", "zor401a_start_scan");
  // Set even if a write failed, so the next stop takes the path that halts the MCU.
  zor401a_com_update_chip_state(ZOR400X_MCU, 1);
  zor401a_com_update_chip_state(ZOR400X_ACTIVE, 1);
  return r;
}

int zor401a_stop_scan(void) {
  const uint32_t timeout = zor401a.scan.stop_scan_timeout;
  int r = 0;
  uint16_t status = 0;
  if (zor401a_com_get_chip_state(ZOR400X_MCU) == 1) {
    TOUCH_LOG(2, "%s Stopping talo", "zor401a_stop_scan");
    // The MCU is halted and given the stop timeout before the host writes the scan control, so the
    // two do not drive the scan at the same time.
    r |= write_word(kCpuControl, 0);
    wait_us(timeout);
    r |= read_word(kIrqStatus, &status);
    r |= write_word(kScanControl, 0);
    wait_us(kDrainWaitUs);
    // The first test uses the status read before the 1500 us wait, so a frame active then costs at
    // least one pass. Nine passes and the wait before them add up to 15 ms at most, on top of the
    // halt timeout.
    for (int pass = 0; pass < kDrainPasses && (status & kStatusFrameActive) != 0; ++pass) {
      // A drain is written only when the latest status asks for it; otherwise the pass just waits
      // and reads again.
      if ((status & kStatusDrainRequest) != 0) r |= write_word(kScanControl, kDrain);
      wait_us(kDrainWaitUs);
      r |= read_word(kIrqStatus, &status);
    }
    if ((status & kStatusFrameActive) != 0) TOUCH_LOG(2, "Frame is still active");
  } else {
    r |= write_word(kScanControl, 0);
    wait_us(timeout);
  }
  // Read again on both paths, because the bits written back below must be the ones pending now;
  // the host path has read no status so far.
  r |= read_word(kIrqStatus, &status);
  TOUCH_LOG(2, "%s final TSISTAT=0x%x", "zor401a_stop_scan", status);
  // Two consecutive words are written: the status goes back to 0x6001 and 0 goes to 0x6002.
  uint16_t clear[2] = {status, 0};
  const int cleared = write_block(kIrqStatus, clear, 2);
  // Reported only after a successful write, since after a failed one the bits may still be
  // pending.
  if (cleared == 0) zor_irq_status_cleared(status);
  r |= cleared;
  r |= write_word(kIdleControl, 0);
  // The flags drop even if an access failed, so the software state after a stop is the same in all
  // cases and the result alone carries the error.
  zor401a_com_update_chip_state(ZOR400X_MCU, 0);
  zor401a_com_update_chip_state(ZOR400X_ACTIVE, 0);
  zor401a_com_update_chip_state(ZOR400X_IDLE, 0);
  zor401a_com_update_chip_state(ZOR400X_TTW, 0);
  return r;
}

int zor401a_stop_scan_workaround(void) { return zor_com_stop_scan_workaround(zor401a, kStopWorkaround); }

int zor401a_stop_scan_talo_idle(void) {
  // The stop is asked for with command 0 and given the usual timeout. Unlike zor401a_stop_scan,
  // this neither drains a frame nor clears the interrupt status; it only resets the four flags.
  const int r = zor401a_mcu_send_command(0, false);
  wait_us(zor401a.scan.stop_scan_timeout);
  zor401a_com_update_chip_state(ZOR400X_MCU, 0);
  zor401a_com_update_chip_state(ZOR400X_TTW, 0);
  zor401a_com_update_chip_state(ZOR400X_IDLE, 0);
  zor401a_com_update_chip_state(ZOR400X_ACTIVE, 0);
  return r;
}

// The bracket around an inspection job is the shared one; ZOR401A traces none
// of its failures.
constexpr zor_scan_bracket kBracket = {"[ZOR401A]", "[ZOR401A]", 0, 0, 0, 0, "zor401a_restore_scan_mode"};

int zor401a_sanitize_scan_mode(void) { return zor_com_sanitize_scan(zor401a, kBracket); }

int zor401a_restore_scan_mode(void) { return zor_com_restore_scan(zor401a, kBracket); }

int zor401a_set_scan_mode(zor400x_scan_mode mode, bool) {
  // Other modes are turned away before any write, so the current set-up survives a bad request.
  // The second parameter is not used.
  if (mode != ZOR400X_MUTUAL_SINGLE_SHOT && mode != ZOR400X_MUTUAL_FREE_RUN) {
    TOUCH_LOG(3, "%s: Unrecognized mode %u", "zor401a_set_scan_mode", static_cast<unsigned>(mode));
    return -1;
  }
  const uint16_t word = zor401a_scan_mode_word(mode);
  int r = write_word(kScanSetup, 0x00A0);
  r |= write_word(kScanMode, word);
  TOUCH_LOG(2, "%s: TALO_TSIMOD 0x%x", "zor401a_set_scan_mode", word);
  // An MCU programme takes its mode from this copy, so it must change together with 0x6015.
  r |= write_word(kMcuScanMode, word);
  if (r != 0) TOUCH_LOG(3, "%s: Failed to set mode %u", "zor401a_set_scan_mode", static_cast<unsigned>(mode));
  return r;
}

// The shared flags, and the ACTIVE flag the TALO's active self-capacitance
// scan sets.
void zor401a_com_update_chip_state(zor400x_chip_states state, uint16_t value) {
  // ACTIVE is kept in the context's Talo_active and the other flags go to the shared function.
  // Without a context the write is dropped and the getter answers 0, which matches a scan driven
  // by the host.
  if (state != ZOR400X_ACTIVE) {
    zor_com_update_chip_state(state, value);
  } else if (pAfeCtx != nullptr) {
    pAfeCtx->Talo_active = value;
  }
}

uint16_t zor401a_com_get_chip_state(zor400x_chip_states state) {
  if (state != ZOR400X_ACTIVE) return zor_com_get_chip_state(state);
  return pAfeCtx != nullptr ? pAfeCtx->Talo_active : 0;
}

e_self_cap_scan_mode zor401a_get_self_cap_scan_mode(void) {
  const bool tx = sensor_config.info.selfcap_tx_pulses != 0;
  const bool rx = sensor_config.info.selfcap_rx_pulses != 0;
  // The pulse counts are sorted as in zor401a_scan_mode_word and must stay in step with it: TX
  // alone, for example, is row drive only here and the added 0x40 there.
  if (tx && rx) return E_SELF_CAP_2D_COL_DRIVE_ROWAB_DRIVE;
  if (rx) return E_SELF_CAP_2D_COL_DRIVE_ONLY;
  if (tx) return E_SELF_CAP_2D_ROWAB_DRIVE_ONLY;
  return E_SELF_CAP_UNSUPPORTED;
}
