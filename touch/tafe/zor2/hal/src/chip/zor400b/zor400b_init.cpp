// ZOR400B bring-up after the configuration load: oscillator (DCO)
// calibration at codes 0 and 511, drive and sense voltages, receiver
// calibration, the MCU, then mutual scanning at the chosen operating point.
// Each step that fails ends the sequence with its own negative number:
//
//   DCO NMIN -1 | DCO NMAX or NMIN > NMAX -2 | voltages -3 | receiver -4
//   MCU -5 | mutual scan start-up -6 | scanning 0
//
// Also the model's register sequences (analog words, unlock, reset), the
// offset-DAC waveform image and the frequency dividers from the DCO counts.
#include <algorithm>
#include <cstring>

#include "vsl.h"
#include "zor400b_model.h"
#include "zor400b_regs.h"
#include "zor_bringup.h"
#include "zor_common.h"
#include "zor_controller_def.h"
#include "zor_driver.h"
#include "zor_models.h"

using namespace zor400b_regs;

namespace {

// These are indexes for the analog read and write helpers, which reach the words through
// kAnalogIndex; they are not addresses for write_word.
constexpr uint16_t kAnalogDcoMeasure = 0x2C;
constexpr uint16_t kAnalogSwing = 0x34;
constexpr uint16_t kAnalogVcm = 0x38;
constexpr uint16_t kAnalogBias = 0x100;
constexpr uint16_t kAnalogRxControl = 0x102;
constexpr uint16_t kAnalogScCoarse = 0x39;
constexpr int kBusyReads = 5;

// VCM and swing codes; an out-of-range value passes silently.
uint16_t vcm_index(uint16_t v) {
  bool in_range = true;
  return zor_com_vcm_code(v, &in_range);
}

uint16_t swing_index(uint16_t s) {
  bool in_range = true;
  return zor_com_swing_code(s, &in_range);
}

// Packs the codes into shared words: mutual swing from bit 0, mutual VCM from bit 2 and self swing
// from bit 11. Codes 1, 2 and 3 give 1 | 8 | 0x1800 = 0x1809, and the VCM word becomes 2 << 14 =
// 0x8000.
int set_voltages(void) {
  const uint16_t mutual = static_cast<uint16_t>(swing_index(tsc_config.mc.swing) | (vcm_index(tsc_config.mc.vcm) << 2));
  int r =
      zor400b_write_analog_word(kAnalogSwing, static_cast<uint16_t>(mutual | (swing_index(tsc_config.sc.swing) << 11)));
  r |= zor400b_write_analog_word(kAnalogVcm, static_cast<uint16_t>(vcm_index(tsc_config.mc.vcm) << 14));
  r |= zor400b_write_analog_word(kAnalogBias, 0x03FF);
  if (r != 0) TOUCH_LOG(3, "[ZOR400B] failed to set voltage");
  return r;
}

// Reads the calibration control register up to five times, `wait_us` apart,
// until `busy` clears; true when it cleared.
bool wait_not_busy(uint16_t busy, uint32_t wait, int* result) {
  // Starts as busy, so a read that fails without filling it counts as not finished. Read errors
  // are ORed into the caller's result; a true return alone does not mean that the reads succeeded.
  uint16_t control = busy;
  for (int i = 0; i < kBusyReads; ++i) {
    // The wait comes before each read, so a step of 2000 allows up to 10000 microseconds in total,
    // and even a quick calibration costs one step.
    wait_us(wait);
    *result |= read_word(kMcGsel, &control);
    if ((control & busy) == 0) return true;
  }
  return false;
}

// Runs at the highest frequency zor400b_get_freq_factors accepts, with a cycle count of one. These
// settings are temporary: mutual_scan_startup applies the real operating point later.
int receiver_calibration(void) {
  int r = zor400b.op_pt.set_mc_frequency(4000, 0);
  r |= zor400b.op_pt.set_mc_cycle(1);
  r |= write_word(kRxPreClear, 0);
  // 0x1002 contains the bit 0x0002 that is polled next; the calibration counts as finished once
  // that bit reads back as zero.
  r |= write_word(kMcGsel, 0x1002);
  if (!wait_not_busy(0x0002, 2000, &r)) {
    TOUCH_LOG(2, "Calibration failed!");
    return -1;
  }
  r |= write_word(kMcGsel, 0);
  uint16_t data[kRxCalWords] = {};
  r |= chip_read(kRxCalData, data, kRxCalWords);
  r |= zor400b_write_analog_word(kAnalogDcoMeasure, 0);
  r |= write_word(kSoftReset, 0x0600);
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400B] failed to finish calibration (%d)", r);
    // A platform failure is positive: it fails the step as a negative one does.
    return r;
  }
  return 0;
}

irq_param zor400b_irq_map(void) {
  // Value initialisation zeroes the map, so any member not assigned below stays zero.
  irq_param m{};
  m.data = {0x0400, 0x0800, 0x0000, zor400b.config.inuserawframe.frame_data};
  m.status = {kIrqStatus, 0x0010, 0x0020, 0x0008, 0x0004, 0x0040, 0x0200, 0x8000, 0x0000, 0xFFFF, 0x7180};
  m.command = {kScanControl, 0x0000, 0x009F, 15000};
  m.interrupt = {kScanSetup, 0x0020};
  m.mcu_command = {kMcuCommand, 15, 0};
  m.mcu_status = {kMcuStatus, 0xF1FA, 0xCAFE};
  m.mcu_control = {kCpuControl, 1};
  // The same register and value that zor400b_ConfigParamsToTalo writes as its last table row; the
  // two must stay in step.
  m.mcu_init = {{0, 0}, {kInitFlag, zor_def::kMcuHandshake}};
  m.acs.address = kAccess;
  // The copy length is that of the destination, so kAccessSequence must be at least as long as the
  // map's array.
  std::memcpy(m.acs.sequence, zor_def::kAccessSequence, sizeof m.acs.sequence);
  m.stop_scan_workaround = {0x6038, 0};
  return m;
}

// The second argument is a mask, not a bit number, and bits already set are kept: mask 0x0800 on a
// word holding 0x0011 writes 0x0811.
int set_analog_bit(uint16_t reg, uint16_t bit) {
  uint16_t v = 0;
  int r = zor400b_read_analog_word(reg, &v);
  r |= zor400b_write_analog_word(reg, static_cast<uint16_t>(v | bit));
  return r;
}

// Everything the scan depends on is written first; then the interrupt map is installed, the
// interrupt enabled and the scan started, in that order.
int mutual_scan_startup(void) {
  zor_chip& c = zor400b;
  int r = 0;
  irq_param map = zor400b_irq_map();
  const uint16_t buffers[3] = {map.data.buffer_a, map.data.buffer_b, map.data.buffer_bl};
  // The buffer addresses come from the map later given to the interrupt code, so the chip fills
  // the same buffers that code is told about.
  r |= write_block(kBuffers, buffers, 3);
  // The low byte holds cdc and bits 8 to 12 the scan delay: cdc 0x12 with delay 3 gives 0x0312.
  // The masks keep an oversized value out of its neighbour's bits.
  r |= write_word(kCdcDelay,
                  static_cast<uint16_t>((tsc_config.mc.cdc & 0xFF) | ((sensor_config.info.scan_delay & 0x1F) << 8)));
  (void)set_analog_bit(kAnalogRxControl, 0x0800);
  (void)set_analog_bit(kAnalogScCoarse, 0x0400);
  // Without an operating point the recorded frequency is 0, and the idle thresholds further down
  // are left alone.
  zor400b_state.Curr_ScanFreq = op_mode != nullptr ? op_mode->mc.frequency : 0;
  r |= c.op_pt.set(op_mode, true);
  const tsc_t& t = tsc_config;
  // Three bits each: a mutual shift of 3 and a self shift of 2 give 0xC0 | 0x10 = 0xD0.
  r |= write_word(kIdleShift, static_cast<uint16_t>(((t.mc.idle.bshift & 7) << 6) | ((t.sc.idle.bshift & 7) << 3)));
  // A zero setting leaves the register as it is instead of clearing it; otherwise only bits 10 to
  // 13 get through.
  if (t.mc.idle.thd_det != 0) r |= write_word(kIdleControl, static_cast<uint16_t>(t.mc.idle.thd_det & 0x3C00));
  if (op_mode != nullptr) {
    r |= write_word(kIdleMcPthd, static_cast<uint16_t>(op_mode->mc.idle.pthd));
    r |= write_word(kIdleMcNthd, static_cast<uint16_t>(op_mode->mc.idle.nthd));
  }
  // The idle rate never exceeds the active one: 120 configured against 60 active gives 60.
  const uint16_t rate = std::min(t.scan.idle.frame_rate, c.scan.active_scan_rate);
  TOUCH_LOG(2, " %s Idle frame rate %d ", "zor400b_initialize_mutual_scan", rate);
  // The product is formed in 32 bits and capped at 1023, the largest ten-bit value. A bpriod of
  // 500 at rate 60 gives 30; 20000 at rate 60 gives 1200 and is written as 1023.
  r |= write_word(kIdlePeriod, static_cast<uint16_t>(
                                   std::min<uint32_t>(static_cast<uint32_t>(t.sc.idle.bpriod) * rate / 1000u, 1023u)));
  // Must come before enable_irq, so that the map is in place when the first interrupt arrives.
  r |= initialize_irq_params(&map, sizeof map);
  r |= c.access.chip.enable_irq();
  TOUCH_LOG(2, "[Z400B] start_scan ");
  r |= c.scan.start_scan(true);
  // From here on the steps run whatever r holds; an earlier failure shows only in the log and the
  // return value.
  c.scan.update_state(ZOR400X_IDLE, 0);
  c.scan.update_state(ZOR400X_TTW, 0);
  zor_com_record_scan(c, zor400b_state.Curr_ScanFreq, Best_freq_Index, false);
  if (r != 0) TOUCH_LOG(3, "[ZOR400B] Mutial scan inti failed");
  // A platform failure is positive: it fails the step as a negative one does.
  return r;
}

// No trace codes.
const zor_bringup_sequence kBringup = {.prefix = "[ZOR400B]",
                                       .dco_prefix = "[ZOR400B]",
                                       .dco_reset_text = "Calibration Failed! Forcing reset!",
                                       .soft_reset = true,
                                       .nmin = &zor400b_state.dco.nmin,
                                       .nmax = &zor400b_state.dco.nmax,
                                       .dco_calibration = zor400b_dco_calibration,
                                       .set_voltages = set_voltages,
                                       .receiver_calibration = receiver_calibration,
                                       .mutual_scan_startup = mutual_scan_startup,
                                       .trace = nullptr};

// One 8-bit DAC sample scaled by amp/256 around the mid code 128.
uint8_t scaled_sample(uint16_t sample, int16_t amp) {
  // 0x8000 is the mid code 128 times 256. Sample 200 with amp 128 gives (32768 + 72 * 128) >> 8 =
  // 164, amp 256 leaves it at 200, and a negative amp mirrors it around 128. The result wraps to
  // eight bits rather than saturating: sample 255 with amp 512 gives 382, stored as 126.
  const int32_t v = (0x8000 + (static_cast<int32_t>(sample) - 128) * static_cast<int32_t>(amp)) >> 8;
  return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFFu);
}

}  // namespace

// ---- register sequences ---------------------------------------------------------------

int zor400b_write_analog_word(uint16_t reg, uint16_t value) {
  return zor_com_write_analog_word(write_word, kAnalogIndex, kAnalogWrite, reg, value);
}

int zor400b_read_analog_word(uint16_t reg, uint16_t* value) {
  return zor_com_read_analog_word(write_word, read_word, kAnalogIndex, kAnalogRead, reg, value);
}

int zor400b_access_sequence(void) { return zor_com_access_sequence(write_word, kAccess); }

int zor400b_reset_sequence(bool soft) { return zor_com_reset_sequence(write_word, kSoftReset, soft); }

// Ignores its arguments and reports success.
int zor400b_idle_setup_stub(int16_t*, size_t, uint16_t) { return 0; }

// ---- calibration and sequence ---------------------------------------------------------

int zor400b_dco_calibration(uint16_t* output, uint16_t dco_value) {
  // Refused before any register is touched.
  if (output == nullptr) return -1;
  uint16_t sync = 0;
  // The display sync setting is saved here, held at 0 during the measurement and written back by
  // the last statement.
  int r = read_word(kDisplaySync, &sync);
  r |= write_word(kDisplaySync, 0);
  r |= zor400b_reset_sequence(true);
  r |= zor400b_write_analog_word(kAnalogDcoMeasure, 0x0050);
  wait_us(50);
  r |= write_word(kSoftReset, 0x0607);
  wait_us(10);
  // The code sits in bits 3 to 11, so 511 becomes 0x0FF8 and 0 stays 0; larger codes lose their
  // upper bits.
  r |= write_word(kMcFrequency, static_cast<uint16_t>((dco_value << 3) & 0x0FF8));
  r |= write_word(kMcGsel, 0x4E00);
  wait_us(100);
  // The same word as before with bit 0 added. That bit starts the count and is also the busy bit
  // polled next.
  r |= write_word(kMcGsel, 0x4E01);
  if (!wait_not_busy(0x0001, 1500, &r)) {
    TOUCH_LOG(2, "Calibration Failed!");
    return -1;
  }
  uint16_t count = 0;
  // The output is twice this count, so 700 is delivered as 1400. It is stored before the
  // accumulated result is checked, and callers should use it only when the return is 0.
  r |= read_word(kDcoCount, &count);
  *output = static_cast<uint16_t>(count * 2u);
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400X] DCO calibration failed (%d)", r);
    return -1;
  }
  return write_word(kDisplaySync, sync) != 0 ? -1 : 0;
}

// The shared routine runs the steps; kBringup supplies this model's functions and the addresses of
// the two DCO counts that zor400b_get_freq_factors later depends on.
int zor400b_initialize_scan(void) { return zor_com_initialize_scan(zor400b, kBringup); }

// ---- offset waveform and dividers ---------------------------------------------------------

int zor400b_init_off_wav_mem(const unsigned short* wave, short OFFDAC1_Phase, short OFFDAC1_Amp, short OFFDAC2_Phase,
                             short OFFDAC2_Amp) {
  constexpr int kWords = 32;
  // Both phases and the wave pointer are checked before OFFSET_RAM is cleared, so a refused call
  // leaves the old image intact.
  if (OFFDAC1_Phase < -kWords || OFFDAC1_Phase > kWords) {
    TOUCH_LOG(3, "Offset DAC1 phase out of range, phase of %d", OFFDAC1_Phase);
    return -1;
  }
  if (OFFDAC2_Phase < -kWords || OFFDAC2_Phase > kWords) {
    TOUCH_LOG(3, "Offset DAC2 phase out of range, phase of %d", OFFDAC2_Phase);
    return -2;
  }
  if (wave == nullptr) return -1;
  // A negative phase counts back from the end: -8 becomes 24. Phases 32 and -32 both land on
  // position 0, the first through the modulo below.
  const int p1 = OFFDAC1_Phase < 0 ? OFFDAC1_Phase + kWords : OFFDAC1_Phase;
  const int p2 = OFFDAC2_Phase < 0 ? OFFDAC2_Phase + kWords : OFFDAC2_Phase;
  std::fill_n(OFFSET_RAM, kWords, int16_t{0});
  for (int i = 0; i < kWords; ++i) {
    // Each wave word carries two samples, DAC 1 in the low byte and DAC 2 in the high byte.
    const uint16_t w = wave[i];
    // The phases may differ, so the two bytes of one RAM word can come from different wave words;
    // each store therefore keeps the other byte. With p1 at 24, wave word 10 goes to position 34 %
    // 32 = 2.
    uint16_t& lo = reinterpret_cast<uint16_t&>(OFFSET_RAM[(p1 + i) % kWords]);
    lo = static_cast<uint16_t>((lo & 0xFF00u) | scaled_sample(w & 0xFF, OFFDAC1_Amp));
    uint16_t& hi = reinterpret_cast<uint16_t&>(OFFSET_RAM[(p2 + i) % kWords]);
    hi = static_cast<uint16_t>((hi & 0x00FFu) | (scaled_sample(w >> 8, OFFDAC2_Amp) << 8));
  }
  return 0;
}

int zor400b_get_freq_factors(uint16_t freq, uint16_t* prange, uint16_t* pndiv, uint16_t* pmdiv) {
  const uint16_t nmin = zor400b_state.dco.nmin, nmax = zor400b_state.dco.nmax;
  // Equal counts would make the divisor below zero, and a zero count means no usable calibration,
  // so both are refused before any output is written.
  if (nmax == 0 || nmin == 0 || nmax == nmin) {
    TOUCH_LOG(3, "[Z400B] DCO calibration failed! (%d, %d)", nmax, nmin);
    return -1;
  }
  if (freq < 125 || freq > 4000) {
    TOUCH_LOG(3, "[Z400B] Invalid frequency %d", freq);
    return -1;
  }
  // mult is 2 to the power mdiv and lifts frequencies up to 2000 into 2000 .. 4000, the span the
  // divider formula works in. A frequency of 600 gets mult 4 and mdiv 2, giving f = 2400.
  uint16_t range = 0, mult = 1, mdiv = 0;
  if (freq > 3000) {
    range = 3;
  } else if (freq > 2000) {
    range = 2;
  } else if (freq > 1000) {
    range = 1, mult = 2, mdiv = 1;
  } else if (freq > 500) {
    mult = 4, mdiv = 2;
  } else if (freq > 250) {
    mult = 8, mdiv = 3;
  } else {
    mult = 16, mdiv = 4;
  }
  const uint16_t f = static_cast<uint16_t>(freq * mult);
  // Needs 32 bits, as 4000 * 2048 does not fit in 16. For f = 2400 the target is 15360.
  const uint32_t target = static_cast<uint32_t>(f) * 2048u / 320u;
  // Unsigned arithmetic as the controller's divider computes it.
  const uint32_t span = static_cast<uint32_t>(nmax) - static_cast<uint32_t>(nmin);
  // Interpolates between the counts measured at DCO codes 0 and 511. With nmin 12000, nmax 20000
  // and target 15360, the result is 3360 * 512 / 8000 = 215.
  uint32_t ndiv = ((target - nmin) * 512u) / span;
  // A target equal to nmax yields 512, one past the last nine-bit code, and is held at 511.
  if ((ndiv & 0xFE00u) != 0) ndiv = 511;
  // Each output is optional; a null pointer just skips that value.
  if (prange != nullptr) *prange = range;
  if (pndiv != nullptr) *pndiv = static_cast<uint16_t>(ndiv);
  if (pmdiv != nullptr) *pmdiv = mdiv;
  return 0;
}
