// ZOR400B scan control and the MCU's power states.
//
//   state (flags)          event                 next
//   active (all 0)         enter_idle            idle (MCU, IDLE)
//   active / idle          enter_ttw             touch-to-wake (MCU, TTW)
//   idle                   exit_idle             active, host scan restarted
//   idle / touch-to-wake   exit_ttw              active, ACTIVE image in place
//   touch-to-wake          enter_idle            refused
//
// The host scan runs from the scan control register (free run or single
// shot, as the last set_scan_mode asked); the MCU takes commands in its
// command register and runs while the CPU control register holds 1.
#include <algorithm>

#include "vsl.h"
#include "zor400b_model.h"
#include "zor400b_regs.h"
#include "zor_bringup.h"
#include "zor_common.h"
#include "zor_driver.h"
#include "zor_models.h"

using namespace zor400b_regs;

namespace {

constexpr uint16_t kActiveSetup = 0x0020;
constexpr uint16_t kMcuSetup = 0x0200;
constexpr uint16_t kFreeRun = 0x00DF;
// Differs from the free-run value in bit 8 alone.
constexpr uint16_t kSingleShot = 0x01DF;
constexpr uint16_t kSyncBits = 0x0300;

void set_flag(zor400x_chip_states s, uint16_t v) { zor400b_update_chip_state(s, v); }
uint16_t flag(zor400x_chip_states s) { return zor400b_get_chip_state(s); }

// The wait gives the MCU time to act on the halt before its state is checked. A failed command
// write does not skip the wait or the check; both statuses are combined.
int halt_mcu(uint32_t wait) {
  int r = write_word(kMcuCommand, kHalt);
  wait_us(wait);
  return r | zor400b_check_talo_deactivated();
}

int start_sequence(void) {
  int r = write_word(kScanSetup, kActiveSetup);
  // Any target other than single shot starts a free run. The target comes from the last
  // set_scan_mode or configure_op_mode call.
  r |= write_word(kScanControl, zor400b_state.target_scan_mode != ZOR400X_MUTUAL_SINGLE_SHOT ? kFreeRun : kSingleShot);
  return r;
}

}  // namespace

// ---- chip state -----------------------------------------------------------------------

void zor400b_update_chip_state(zor400x_chip_states selection, uint16_t state) {
  zor_com_update_chip_state(selection, state);
}

uint16_t zor400b_get_chip_state(zor400x_chip_states selection) { return zor_com_get_chip_state(selection); }

e_self_cap_scan_mode zor400b_get_self_cap_scan_mode(void) { return E_SELF_CAP_1D_COL_NODRIVE; }

int zor400b_ToggleDebugModeTalo(uint8_t) { return 0; }

// ---- scan control ---------------------------------------------------------------------

int zor400b_start_scan(bool) { return start_sequence(); }

// Nothing reaches the chip here. A running scan keeps its mode until start_sequence next writes
// the control register.
int zor400b_set_scan_mode(zor400x_scan_mode mode, bool) {
  zor400b_state.target_scan_mode = mode;
  return 0;
}

int zor400b_stop_scan(void) {
  TOUCH_LOG(2, "[ZOR400X] Sending zor400x_stop_scan command");
  uint16_t sync = 0;
  int r = read_word(kDisplaySync, &sync);
  // The two sync bits stay off from before the scan control write until the stop timeout has
  // passed; the saved word then brings them back.
  r |= write_word(kDisplaySync, static_cast<uint16_t>(sync & ~kSyncBits));
  r |= write_word(kScanControl, 0);
  wait_us(zor400b.scan.stop_scan_timeout);
  r |= write_word(kDisplaySync, sync);
  uint16_t status = 0;
  r |= read_word(kIrqStatus, &status);
  // Writing the status back acknowledges exactly the interrupts just read. The interrupt side is
  // told only if that write succeeded, so its view does not run ahead of the chip.
  const int cleared = write_word(kIrqStatus, status);
  if (cleared == 0) zor_irq_status_cleared(status);
  return r | cleared;
}

int zor400b_stop_scan_talo_idle(void) {
  const int r = write_word(kMcuCommand, 0);
  wait_us(zor400b.scan.stop_scan_timeout);
  return r;
}

// Its restore failure names the model family.
constexpr zor_scan_bracket kBracket = {"[ZOR400B]", "[ZOR400X]", 0, 0, 0, 0};

int zor400b_sanitize_scan_mode(void) { return zor_com_sanitize_scan(zor400b, kBracket); }

int zor400b_restore_scan_mode(void) { return zor_com_restore_scan(zor400b, kBracket); }

// ---- MCU power states -------------------------------------------------------------------

int zor400b_active_talo(bool wait_stop) {
  zor_chip& c = zor400b;
  int r = 0;
  if (wait_stop) {
    r |= write_word(kMcuCommand, kWake);
    wait_us(1000);
  } else {
    r |= write_word(kCpuControl, 0);
  }
  set_flag(ZOR400X_MCU, 0);
  set_flag(ZOR400X_IDLE, 0);
  if (wait_stop) r |= zor400b_check_talo_deactivated();
  // Idle entry may have lowered the frame rate, so the active rate is put back before the host
  // scan restarts.
  r |= c.op_pt.set_scan_rate(c.scan.active_scan_rate);
  r |= c.scan.start_scan(false);
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400B] failed to add message (%d)", r);
    return -1;
  }
  return 0;
}

int zor400b_idle_selfcap_Talo(int16_t* baseline) {
  zor_chip& c = zor400b;
  // Touch-to-wake has to be left through zor400b_ExitTTWTalo first; the refusal comes before
  // interrupts or registers are touched.
  if (flag(ZOR400X_TTW) != 0) {
    TOUCH_LOG(3, "%s Invalid state transition from TTW to idle!", "zor400b_idle_selfcap_Talo");
    return -1;
  }
  TOUCH_LOG(2, "zor400b_idle_selfcap_Talo E");
  int r = c.access.chip.disable_irq();
  // The host scan must be down before the MCU takes over. Interrupts stay disabled from here until
  // the MCU has been started.
  r |= c.scan.stop_scan();
  const tsc_t& t = tsc_config;
  const uint16_t detect = static_cast<uint16_t>(t.mc.idle.thd_det & 0x3C00);
  if (t.mc.idle.thd_det != 0) r |= write_word(kIdleControl, detect);
  const uint16_t control = static_cast<uint16_t>(detect | 5);
  if (op_mode != nullptr) {
    r |= write_word(kIdleMcPthd, static_cast<uint16_t>(op_mode->mc.idle.pthd));
    r |= write_word(kIdleMcNthd, static_cast<uint16_t>(op_mode->mc.idle.nthd));
    r |= write_word(kIdleScPthd, static_cast<uint16_t>(op_mode->sc.idle.pthd));
    r |= write_word(kIdleScNthd, static_cast<uint16_t>(op_mode->sc.idle.nthd));
  }
  // Button thresholds live in MCU RAM, so its gate is opened for them and closed again before the
  // baseline gate is opened.
  r |= write_word(kRamAccess, kRamMcu);
  if (op_mode != nullptr) {
    r |= write_word(0x0B77, static_cast<uint16_t>(op_mode->mc.button.pthd));
    r |= write_word(0x0B78, static_cast<uint16_t>(op_mode->mc.button.nthd));
  }
  r |= write_word(kRamAccess, 0);
  r |= write_word(kRamAccess, kRamBaseline);
  // The baseline buffer holds one raw frame at most.
  if (baseline != nullptr) {
    r |= write_block(0x0000, baseline, std::min<size_t>(c.config.inuserawframe.frame_data, ZOR_FRAME_BUFFER_SAMPLES));
  }
  r |= write_word(kRamAccess, 0);
  // Self-capacitance shift goes to bits 3 to 5 and mutual to bits 6 to 8; shifts of 2 and 3 give
  // 0x10 | 0xC0 = 0xD0.
  r |= write_word(kIdleShift, static_cast<uint16_t>(((t.sc.idle.bshift & 7) << 3) | ((t.mc.idle.bshift & 7) << 6)));
  r |= write_word(kIdleControl, control);
  // Idle does not run faster than the active scan: a configured 60 with an active rate of 30 gives
  // 30.
  const uint16_t rate = std::min(t.scan.idle.frame_rate, c.scan.active_scan_rate);
  TOUCH_LOG(2, " %s Idle frame rate %d ", "zor400b_idle_selfcap_Talo", rate);
  // Converts a time into frames at the chosen rate: 2000 at rate 30 gives 60. The result is capped
  // at 1023.
  r |= write_word(kIdlePeriod, static_cast<uint16_t>(
                                   std::min<uint32_t>(static_cast<uint32_t>(t.sc.idle.bpriod) * rate / 1000u, 1023u)));
  r |= write_word(kScanSetup, kMcuSetup);
  r |= c.op_pt.set_scan_rate(rate);
  uint16_t* image = firmware.mul_fw != 0 ? zor400b_slot_image(IDLE_FW, "IDLE FW doesn't exist") : nullptr;
  if (firmware.mul_fw != 0) r |= image != nullptr ? zor400b_check_and_load_firmware(image, false, 2) : -1;
  r |= zor400b_ConfigParamsToTalo();
  set_flag(ZOR400X_MCU, 1);
  set_flag(ZOR400X_IDLE, 1);
  r |= write_word(kMcuCommand, kRunIdle);
  // The CPU starts last, with its command, thresholds and parameters already written.
  r |= write_word(kCpuControl, 1);
  set_flag(ZOR400X_MCU, 1);
  set_flag(ZOR400X_IDLE, 1);
  TOUCH_LOG(2, "[ZOR400B] TALO run start");
  r |= c.access.chip.enable_irq();
  return r;
}

// Brings the chip back from touch-to-wake or idle. The MCU is halted first so that the ACTIVE
// image is loaded while it is stopped; flags, normal-scan parameters and frame rate follow, and
// the host scan starts last. A missing image adds -1 to the result, but the scan is still
// restarted.
int zor400b_ExitTTWTalo(void) {
  zor_chip& c = zor400b;
  int r = halt_mcu(kHaltWaitUs);
  if (firmware.mul_fw != 0) {
    uint16_t* image = zor400b_slot_image(ACTIVE_FW, "ACTIVE FW doesn't exist");
    r |= image != nullptr ? zor400b_check_and_load_firmware(image, true, 1) : -1;
  }
  set_flag(ZOR400X_MCU, 0);
  set_flag(ZOR400X_TTW, 0);
  set_flag(ZOR400X_IDLE, 0);
  c.config.update_inuse_param(ZOR_NORMAL_SCAN);
  r |= c.op_pt.set_scan_rate(c.scan.active_scan_rate);
  r |= start_sequence();
  return static_cast<int16_t>(r);
}

int zor400b_EnterTTWTalo(void) {
  zor_chip& c = zor400b;
  int r = c.access.chip.disable_irq();
  // From idle the MCU is the one running and must be halted; from active it is the host scan and
  // its timer that must stop.
  const bool from_idle = flag(ZOR400X_IDLE) == 1;
  if (from_idle) {
    TOUCH_LOG(2, "Enter TTW after entering active idle, and dont call zor400x_suspend");
    r |= halt_mcu(kHaltWaitUs);
  } else {
    stop_timer();
    r |= c.scan.stop_scan();
  }
  c.config.update_inuse_param(ZOR_TTW_SCAN);
  r |= zor400b_ConfigParamsToTalo();
  bool image_ok = true;
  if (firmware.mul_fw != 0) {
    TOUCH_LOG(2, "%s loading TTW FW=%d TTW_SUPPORT=%d", "zor400b_EnterTTWTalo", c.config.ttw_fw,
              c.config.ttw_support_mode);
    // An out-of-range slot is mapped to 0 just to keep the index valid; the next test then rejects
    // it, so slot 0 is not loaded in its place.
    const afe_hal_fw_mode slot = static_cast<afe_hal_fw_mode>(c.config.ttw_fw < MAX_FW ? c.config.ttw_fw : 0);
    uint16_t* image = c.config.ttw_fw < MAX_FW && firmware.firmware[slot].size != 0
                          ? zor400b_slot_image(slot, "TTW FW doesn't exist")
                          : nullptr;
    if (image == nullptr) {
      TOUCH_LOG(3, "TTW FW =%d doesn't exist", c.config.ttw_fw);
      image_ok = false;
      r = -1;
    } else {
      r |= zor400b_check_and_load_firmware(image, false, c.config.ttw_support_mode);
    }
  }
  // Without its image the MCU would run whatever it holds: it is not started.
  if (image_ok) {
    // Coming from idle, the scan setup register already holds this value from the idle entry.
    if (!from_idle) r |= write_word(kScanSetup, kMcuSetup);
    r |= write_word(kMcuCommand, kRunTtw);
    r |= write_word(kCpuControl, 1);
    set_flag(ZOR400X_MCU, 1);
    // The idle flag is not cleared here. Exit from touch-to-wake resets all three flags, and a set
    // TTW flag makes idle entry refuse.
    set_flag(ZOR400X_TTW, 1);
  }
  if (r != 0 && !from_idle) TOUCH_LOG(3, "[Enable Gesture] SPI operation failed");
  (void)c.access.chip.enable_irq();
  return r;
}

int zor400b_GetCoOrds(void) { return 0; }
