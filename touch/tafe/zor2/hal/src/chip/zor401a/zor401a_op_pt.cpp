// ZOR401A operating-point programming: the whole point (the shared mutual
// set-up, then the self-capacitance set-up, the self-capacitance memory the
// MCU reads and the semi-in-cell display sync) and the setters one by one.
// Every access result is ORed into the operation's result; a failing access
// never stops a sequence.
#include <algorithm>

#include "vsl.h"
#include "zor401a_access.h"
#include "zor_bringup.h"
#include "zor_common.h"
#include "zor_driver.h"

namespace {

using zor401a_access::read_block;
using zor401a_access::read_word;
using zor401a_access::write_block;
using zor401a_access::write_word;

constexpr uint16_t kFramePeriod = 0x600B;
constexpr uint16_t kMopctl = 0x601A;
constexpr uint16_t kVsyncControl = 0x601B;
constexpr uint16_t kHsyncControl = 0x601C;
constexpr uint16_t kHsyncStep = 0x601D;
constexpr uint16_t kDrive = 0x6022;
constexpr uint16_t kSense = 0x6024;
// The first of two consecutive registers: zor401a_set_frequency writes both divider words as one
// block, the second landing at 0x6027.
constexpr uint16_t kFrequency = 0x6026;
constexpr uint16_t kDco2 = 0x6028;
constexpr uint16_t kDco3 = 0x6029;
constexpr uint16_t kScFrequency = 0x602A;
constexpr uint16_t kGsel = 0x602C;
constexpr uint16_t kScGsel = 0x602D;
constexpr uint16_t kScSetup = 0x6035;
// Four registers, 0x6037 to 0x603A, hold the phases of both scans: mutual in bits 0 to 4,
// self-capacitance in bits 11 to 15. Both setters therefore read the registers before writing
// them.
constexpr uint16_t kTxPhase = 0x6037;
constexpr uint16_t kSplitDelay = 0x603B;
constexpr uint16_t kCycles = 0x603C;
constexpr uint16_t kScCycles = 0x603D;
constexpr uint16_t kSplitScan = 0x603E;
constexpr uint16_t kCorPhase = 0x603F;
constexpr uint16_t kScCorPhase = 0x6043;
constexpr uint16_t kDivider = 0x6047;
constexpr uint16_t kScDivider = 0x6048;
constexpr uint16_t kF1F2 = 0x6096;
constexpr uint16_t kPolarityRam = 0x2000;
constexpr uint16_t kOffsetRam = 0x2200;
// Begins right behind the mutual waveform: 0x2200 plus 32 words is 0x2220, so a longer mutual
// waveform would run into this one.
constexpr uint16_t kScOffsetRam = 0x2220;
constexpr uint16_t kSplitScanMcu = 0x0BB3;
constexpr uint16_t kDriveMcu = 0x0BB4;
constexpr uint16_t kSenseMcu = 0x0BB6;
constexpr uint16_t kAnalogAllRx = 256;
// The fixed bits of a gain and offset word.
constexpr uint16_t kGainOffsetBits = 0x0200;
constexpr uint16_t kAnalogCoarse = 57;
constexpr uint16_t kPhaseGroups = 4;
// The MCU memory layout in self_cap_memory depends on this count: the fine DAC areas start 22
// words apart, at 0x0CB6, 0x0CCC and 0x0CE2.
constexpr size_t kRxLines = 22;
constexpr uint16_t kWaveWords = 32;

// Packs n above a three-bit m: n = 40 and m = 5 give 325 (0x0145). m is not masked here, so it has
// to stay below 8 or it would change n. A caller that passes no result pointer gives up the
// lookup's error.
uint16_t divider_word(uint16_t freq, int* result) {
  uint16_t n = 0, m = 0;
  const int r = zor_com_get_freq_factors(freq, nullptr, &n, &m);
  if (result != nullptr) *result = r;
  return static_cast<uint16_t>((n << 3) | m);
}

// Sends whatever waveform OFFSET_RAM holds at the moment. The buffer is shared by the mutual and
// self-capacitance waveforms, so the wanted one has to be built in it before this is called.
int write_offset_ram(uint16_t address) {
  return write_block(address, reinterpret_cast<uint16_t*>(OFFSET_RAM), kWaveWords);
}

// Feedback takes bits 10 and 11, gain bits 5 to 8 and offset bits 0 to 4, on top of the fixed bits
// 0x4200. Feedback 2, gain 5 and offset 3 give 0x4AA3. Larger inputs are cut to their field and
// cannot spill into a neighbour.
uint16_t sc_gain_word(uint8_t feedback, uint16_t gain, uint16_t offset) {
  return static_cast<uint16_t>(0x4200 | ((feedback & 3) << 10) | ((gain & 0xF) << 5) | (offset & 0x1F));
}

// Programs the controller's self-capacitance registers from the rx group alone; the tx_a and tx_b
// groups reach only the MCU memory, through self_cap_memory.
int self_cap_setup(const tsc_op_mode_s& m) {
  const tsc_sc_group_s& rx = m.sc.rx;
  TOUCH_LOG(2, "%s New Param <LNA = %x, FB_RES = %x>", "zor401a_configure_op_mode", rx.lna_clk_sel, rx.fb_res_cfg);
  // The LNA clock selection sits above the ten-bit cdc: selection 1 with cdc 100 gives 0x0464.
  int r = write_word(kScSetup, static_cast<uint16_t>(((rx.lna_clk_sel & 3) << 10) | (tsc_config.sc.cdc & 0x3FF)));
  r |= zor401a_set_sc_frequency(m.sc.frequency);
  r |= zor401a_set_sc_cycle_count(static_cast<uint8_t>(m.sc.cycle & 0xFF));
  r |= write_word(kScGsel, static_cast<uint16_t>((m.sc.gsel << 3) & 0x38));
  // The setters take non-const pointers while the mode is const here, so the phases, and further
  // down the fine DACs, are handed over as local copies.
  int16_t tx_phase[kPhaseGroups];
  std::copy_n(rx.tx_phase_delays, kPhaseGroups, tx_phase);
  r |= zor401a_set_sc_tx_phase(tx_phase, nullptr, kPhaseGroups);
  for (uint16_t k = 0; k < kPhaseGroups; ++k) {
    // Seven bits are kept, so phases count modulo 128: 128 is written as 0 and -4 as 124.
    r |= write_word(static_cast<uint16_t>(kScCorPhase + k), static_cast<uint16_t>(rx.cor_phase_delays[k] & 0x7F));
  }
  const int w = zor_com_init_off_wav_mem(Config_401A_Self_RAMOW, rx.offset_phase_delays[0], rx.offset_amplitude[0],
                                         rx.offset_phase_delays[1], rx.offset_amplitude[1]) |
                write_offset_ram(kScOffsetRam);
  if (w != 0) TOUCH_LOG(3, "%s: Failed to set SelfCap offset waveform", "zor401a_configure_op_mode");
  r |= w;
  for (unsigned i = 0; i < kRxLines; ++i) {
    r |= zor401a_write_analog_word(static_cast<uint16_t>(zor401a_rx_base(i) + 1),
                                   sc_gain_word(rx.fb_res_cfg, rx.gain[i], rx.offset[i]));
  }
  r |= zor401a_write_analog_word(kAnalogCoarse, static_cast<uint16_t>(rx.coarse & 7));
  uint8_t fine[kRxLines];
  std::copy_n(rx.fine, kRxLines, fine);
  r |= zor401a_set_sc_fine_dacs(fine);
  return r;
}

// What the MCU reads to run the self-capacitance scan: per line group the
// DACs, phases and offset waveform.
int self_cap_memory(const tsc_op_mode_s& m) {
  TOUCH_LOG(2, "%s: Enter", "zor401a_self_cap_memory");
  const tsc_sc_group_s* groups[3] = {&m.sc.rx, &m.sc.tx_a, &m.sc.tx_b};
  int r = 0;
  // The areas follow one another without a gap: 3 coarse words from 0x0CB3, 66 fine words from
  // 0x0CB6, 12 TX phases from 0x0CF8, 12 correlation phases from 0x0D04 and three 32-word
  // waveforms from 0x0D10. Changing the size of one area moves all those behind it, and the
  // firmware has to agree.
  for (uint16_t g = 0; g < 3; ++g) r |= write_word(static_cast<uint16_t>(0x0CB3 + g), groups[g]->coarse);
  for (uint16_t g = 0; g < 3; ++g) {
    for (uint16_t k = 0; k < kPhaseGroups; ++k) {
      // Groups are four words apart, so group 2, phase 1 lands at 0x0CF8 + 9 = 0x0D01. The phases
      // go out as full 16-bit words here, not masked as in the controller registers.
      r |= write_word(static_cast<uint16_t>(0x0CF8 + 4 * g + k), static_cast<uint16_t>(groups[g]->tx_phase_delays[k]));
    }
  }
  for (uint16_t g = 0; g < 3; ++g) {
    for (uint16_t k = 0; k < kPhaseGroups; ++k) {
      r |= write_word(static_cast<uint16_t>(0x0D04 + 4 * g + k), static_cast<uint16_t>(groups[g]->cor_phase_delays[k]));
    }
  }
  for (uint16_t k = 0; k < kRxLines; ++k) {
    r |= write_word(static_cast<uint16_t>(0x0CB6 + k), m.sc.rx.fine[k]);
    r |= write_word(static_cast<uint16_t>(0x0CCC + k), m.sc.tx_a.fine[k]);
    r |= write_word(static_cast<uint16_t>(0x0CE2 + k), m.sc.tx_b.fine[k]);
  }
  for (uint16_t g = 0; g < 3; ++g) {
    const tsc_sc_group_s& s = *groups[g];
    // All three groups are built in the one OFFSET_RAM buffer, so each waveform has to be written
    // out before the next group replaces it. Group 2 goes to 0x0D50.
    r |= zor_com_init_off_wav_mem(Config_401A_Self_RAMOW, s.offset_phase_delays[0], s.offset_amplitude[0],
                                  s.offset_phase_delays[1], s.offset_amplitude[1]);
    r |= write_offset_ram(static_cast<uint16_t>(0x0D10 + 0x20 * g));
  }
  return r;
}

// A sync register as read, 0 when the read delivers nothing.
uint16_t read_or_zero(uint16_t reg, int* r) {
  uint16_t v = 0;
  const int s = read_word(reg, &v);
  *r |= s;
  return s != 0 ? 0 : v;
}

// Works in two passes: first the delay or step values for the chosen scan type, then the enable
// bits, so that sync is not switched on before its values are written. An unknown scan type
// returns -1 without writing any register.
int semi_incell_setup(const tsc_op_mode_s& m) {
  const sensor_semi_incell_s& s = sensor_config.semi_incell;
  const char* fn = "zor401a_configure_op_mode";
  TOUCH_LOG(2, "%s Semi Incell is Enabled", fn);
  TOUCH_LOG(2, "%s Configuring Semi incell scan method %d", fn, s.scan_type);
  int r = 0;
  if (s.scan_type == E_SEMI_INCELL_VBLANK) {
    TOUCH_LOG(2, "%s Configuring Semi incell Vblank scan method", fn);
    uint16_t v = read_or_zero(kVsyncControl, &r);
    // Replaces only the nine delay bits and keeps the upper bits of the register.
    v = static_cast<uint16_t>((v & ~0x01FFu) | (s.vblank_delay & 0x1FF));
    r |= write_word(kVsyncControl, v);
    TOUCH_LOG(2, "Vblank option, vsync_cntl is %x", v);
  } else if (s.scan_type == E_SEMI_INCELL_V_H_SYNC) {
    TOUCH_LOG(2, "%s Configuring Semi incell Vsync Hsync scan method", fn);
    const uint16_t tx = zor401a.config.inusecfg.tx_count;
    // A set-up without TX lines or without a frequency has no step: refused.
    if (tx == 0 || m.mc.frequency == 0) {
      TOUCH_LOG(3, "%s semi incell sync needs TX lines (%u) and a frequency (%u)", fn, tx, m.mc.frequency);
      return -1;
    }
    // Whole display lines per TX line, with the remainder dropped: 1920 lines over 16 TX lines
    // give 120.
    const uint32_t step_scale = s.hsync_cnt / tx;
    TOUCH_LOG(2, "%s hsync_cnt = %d, step_scale = %d", fn, s.hsync_cnt, static_cast<int>(step_scale));
    const uint32_t per_line =
        static_cast<uint32_t>(m.mc.cycle) * 32u + tsc_config.mc.cdc + sensor_config.info.scan_delay + 7u;
    // The multiplication comes before the division to keep precision, and it is done in 32 bits.
    // With 60 Hz, 1920 lines, per_line 720 and frequency 400, the sum is 82944000 / 1280000, which
    // gives 64.
    const uint32_t step_gap = static_cast<uint32_t>(s.disp_refresh_rate) * s.hsync_cnt * per_line /
                              (static_cast<uint32_t>(m.mc.frequency) * 3200u);
    TOUCH_LOG(2, "%s step_gap = %d", fn, static_cast<int>(step_gap));
    // The gap goes in the high byte and the scale in the low byte: 64 and 120 give 0x4078. Each
    // has room for values up to 255; higher bits are dropped.
    const uint16_t step = static_cast<uint16_t>(((step_gap << 8) | (step_scale & 0xFF)) & 0xFFFF);
    // The line count has twelve bits, so 1920 gives 0x4780. Bit 15 stays clear here and is added
    // in the enabling pass.
    const uint16_t hsync = static_cast<uint16_t>(0x4000 | (s.hsync_cnt & 0xFFF));
    r |= write_word(kHsyncStep, step);
    r |= write_word(kHsyncControl, hsync);
    TOUCH_LOG(2, "Vsync & Hsync option, hsync_cntl is 0x%x & hsync_step_cntl is 0x%x", hsync, step);
  }
  TOUCH_LOG(2, "%s Enabling Semi incell scan method %d", fn, s.scan_type);
  // Read back so that the values written in the first pass are kept when the enable bits are
  // added.
  uint16_t vsync = read_or_zero(kVsyncControl, &r);
  uint16_t hsync = read_or_zero(kHsyncControl, &r);
  if (s.scan_type == E_SEMI_INCELL_VBLANK) {
    TOUCH_LOG(2, "%s Enabling Semi incell Vblank scan method", fn);
    vsync = static_cast<uint16_t>(vsync | 0x8000);
    // Clearing bit 15 switches off an Hsync enable left from an earlier Vsync and Hsync set-up.
    hsync = static_cast<uint16_t>(hsync & 0x7FFF);
  } else if (s.scan_type == E_SEMI_INCELL_V_H_SYNC) {
    TOUCH_LOG(2, "%s Enabling Semi incell Vsync Hsync scan method", fn);
    vsync = static_cast<uint16_t>(vsync | 0x8000);
    hsync = static_cast<uint16_t>(hsync | 0x8000);
  } else {
    TOUCH_LOG(3, "%s Invalid Semi incell scan method %d received", fn, s.scan_type);
    return -1;
  }
  r |= write_word(kVsyncControl, vsync);
  r |= write_word(kHsyncControl, hsync);
  return r;
}

}  // namespace

// The mode_change flag matters to the mutual part alone; the self-capacitance registers and memory
// are written on each call. A null mode is refused before any access, and the sync set-up is left
// out altogether while semi-in-cell is disabled.
int zor401a_configure_op_mode(tsc_op_mode_s* mode, bool mode_change) {
  if (mode == nullptr) return -1;
  int r = zor_com_configure_mutual_op_mode(mode, mode_change);
  r |= self_cap_setup(*mode);
  r |= self_cap_memory(*mode);
  if (sensor_config.semi_incell.enabled == 0) return r;
  return r | semi_incell_setup(*mode);
}

// Programs a pair of frequencies, f2f1 being their distance in steps of 10: 400 with step 4 gives
// 400 and 360. A frequency of 0 is refused by the same check, even with step 0.
int zor401a_set_frequency(uint16_t freq, uint16_t f2f1) {
  // The second frequency is freq - 10 x f2f1: a step that leaves it at zero
  // or below would wrap into a divider the controller cannot run.
  if (10u * f2f1 >= freq) {
    TOUCH_LOG(3, "[ZOR401A] frequency %u with F1/F2 step %u refused", freq, f2f1);
    return -1;
  }
  uint16_t words[2];
  words[0] = divider_word(freq, nullptr);
  const uint16_t freq2 = static_cast<uint16_t>(freq - f2f1 * 10u);
  int r = 0;
  words[1] = divider_word(freq2, &r);
  // With no distance both words hold the same divider, and bit 12 marks the second one.
  if (f2f1 == 0) words[1] = static_cast<uint16_t>(words[1] | 0x1000);
  r |= write_block(kFrequency, words, 2);
  // Adding 0xFF00 subtracts 256 in 16 bits, which leaves the part of the ratio above 1 in 1/256
  // steps. For 400 and 360, 102400 / 360 is 284, stored as 28. Equal frequencies store 0.
  const uint16_t ratio = f2f1 != 0 ? static_cast<uint16_t>((static_cast<uint32_t>(freq) * 256u) / freq2 + 0xFF00u) : 0;
  r |= write_word(kF1F2, ratio);
  if (sensor_config.info.bscan_pulses == 3) {
    TOUCH_LOG(2, "%s: Use DCO0 frequency for DCO2 and DCO3", "zor401a_set_frequency");
    r |= write_word(kDco2, words[0]);
    r |= write_word(kDco3, words[0]);
  }
  // The burst frequency is noted even when a register write failed, and the step is skipped while
  // there is no context.
  if (pAfeCtx != nullptr) pAfeCtx->burst_freq = freq;
  return r;
}

int zor401a_set_sc_frequency(uint16_t freq) {
  uint16_t range = 0, n = 0, m = 0;
  const int r = zor_com_get_freq_factors(freq, &range, &n, &m);
  // Only a negative lookup result stops here, before the register is touched; a positive one is
  // carried into the return value after the write.
  if (r < 0) return r;
  // Range goes in bits 12 and 13, n in bits 3 to 11 and m in bits 0 to 2: range 1, n = 40 and m =
  // 5 give 0x1145. Unlike divider_word, this word includes the range.
  return r | write_word(kScFrequency, static_cast<uint16_t>(((n << 3) & 0xFF8) | ((range & 3) << 12) | (m & 7)));
}

int zor401a_set_cycle_count(uint8_t count) {
  return zor_com_write_cycles(zor401a, kCycles, kDivider, count, "[ZOR401A]");
}

int zor401a_set_sc_cycle_count(uint8_t count) {
  return zor_com_write_cycles(zor401a, kScCycles, kScDivider, count, "[ZOR401A]");
}

int zor401a_set_gain_offset(uint16_t* gain, uint16_t* offset, size_t words) {
  return zor_com_set_gain_offset(zor401a, kAnalogAllRx, kGainOffsetBits, gain, offset, words);
}

int zor401a_set_sc_gain_offset(uint16_t* gain, uint16_t* offset, uint8_t feedback, int channels) {
  if (gain == nullptr || offset == nullptr) return -1;
  if (channels <= 0) return 0;
  int r = 0;
  // At most 22 lines are written however many channels are asked for. Both arrays must hold an
  // entry for each line written.
  for (size_t i = 0; i < std::min(static_cast<size_t>(channels), kRxLines); ++i) {
    r |= zor401a_write_analog_word(static_cast<uint16_t>(zor401a_rx_base(static_cast<unsigned>(i)) + 1),
                                   sc_gain_word(feedback, gain[i], offset[i]));
  }
  return r;
}

// The selection takes bits 3 to 5 and the rest of the register is written as 0. Only values 0 to 7
// fit: 9 would act as 1.
int zor401a_set_gsel(uint16_t gsel) { return write_word(kGsel, static_cast<uint16_t>((gsel << 3) & 0x38)); }

int zor401a_set_sc_gsel(uint16_t gsel) { return write_word(kScGsel, static_cast<uint16_t>((gsel << 3) & 0x38)); }

int zor401a_set_tx_phase(int16_t* delays, uint16_t*, size_t words) {
  if (words != kPhaseGroups || delays == nullptr) {
    TOUCH_LOG(3, "%s: words (%u) and ZOR401A_TX_PHS_DLY_CNT (%u) mismatch", "zor401a_set_tx_phase",
              static_cast<unsigned>(words), static_cast<unsigned>(kPhaseGroups));
    return -1;
  }
  uint16_t w[kPhaseGroups] = {};
  (void)read_block(kTxPhase, w, kPhaseGroups);
  // Only the low five bits change, so the self-capacitance phase in the upper bits survives a
  // mutual update. A delay of -1 is stored as 0x1F.
  for (size_t k = 0; k < kPhaseGroups; ++k) w[k] = static_cast<uint16_t>((w[k] & ~0x1Fu) | (delays[k] & 0x1F));
  return write_block(kTxPhase, w, kPhaseGroups);
}

int zor401a_set_sc_tx_phase(int16_t* delays, uint16_t*, size_t words) {
  if (delays == nullptr || words != kPhaseGroups) return -1;
  uint16_t w[kPhaseGroups] = {};
  int r = read_block(kTxPhase, w, kPhaseGroups);
  for (size_t k = 0; k < kPhaseGroups; ++k) {
    // Keeps the low eleven bits, where the mutual phase lies, and puts the new phase on top: a
    // delay of 3 becomes 0x1800.
    w[k] = static_cast<uint16_t>((w[k] & 0x07FFu) | ((delays[k] & 0x1F) << 11));
  }
  TOUCH_LOG(2, "%s: [0]=%x [1]=%x [2]=%x [3]=%x Self Tx phase", "zor401a_set_sc_tx_phase", w[0], w[1], w[2], w[3]);
  return r | write_block(kTxPhase, w, kPhaseGroups);
}

// A second half replaces the high byte but for bit 15.
int zor401a_set_cor_phase(int16_t* cor, int16_t* cor_b, size_t words) {
  return zor_com_set_cor_phase(zor401a, kCorPhase, 0x80FF, cor, cor_b, words);
}

int zor401a_set_sc_cor_phase(int16_t* cor, int16_t*, size_t words) {
  // Bad arguments return 1 here, where zor401a_set_sc_tx_phase returns -1, so a test for a
  // negative value would miss them.
  if (cor == nullptr || words != kPhaseGroups) return 1;
  int r = 0;
  for (uint16_t k = 0; k < kPhaseGroups; ++k) {
    r |= write_word(static_cast<uint16_t>(kScCorPhase + k), static_cast<uint16_t>(cor[k] & 0x7F));
  }
  return r;
}

int zor401a_set_offset_waveform(int16_t* phase, int16_t* amp, size_t words, int16_t split_delay) {
  int r = 0;
  // A missing array or a count other than 2 skips the waveform without an error, which lets a
  // caller update the split delay alone.
  if (phase != nullptr && amp != nullptr && words == 2) {
    r |= zor_com_init_off_wav_mem(Config_RAMOW, phase[0], amp[0], phase[1], amp[1]);
    r |= write_offset_ram(kOffsetRam);
  }
  if (split_route) r |= write_word(kSplitDelay, static_cast<uint16_t>(split_delay));
  return r;
}

int zor401a_set_sc_offset_waveform(int16_t* phase, int16_t* amp) {
  // Nothing to set counts as success, so a null array returns 0 and leaves the waveform RAM as it
  // is.
  if (phase == nullptr || amp == nullptr) return 0;
  int r = zor_com_init_off_wav_mem(Config_401A_Self_RAMOW, phase[0], amp[0], phase[1], amp[1]);
  r |= write_offset_ram(kScOffsetRam);
  if (r != 0) TOUCH_LOG(3, "%s: Failed to set SelfCap offset waveform", "zor401a_set_sc_offset_waveform");
  return r;
}

int zor401a_set_sc_coarse_dacs(uint8_t coarse) {
  return zor401a_write_analog_word(kAnalogCoarse, static_cast<uint16_t>(coarse & 7));
}

int zor401a_set_sc_fine_dacs(uint8_t* fine) {
  if (fine == nullptr) return -1;
  int r = 0;
  for (unsigned k = 0; k < kRxLines; ++k) {
    // Four bits of each value go to bits 8 to 11, so 0x1A is written as 0x0A00. The array must
    // hold 22 values, as no count is passed.
    r |= zor401a_write_analog_word(static_cast<uint16_t>(zor401a_rx_base(k) + 3),
                                   static_cast<uint16_t>((fine[k] << 8) & 0xF00));
  }
  return r;
}

int zor401a_setup_polarity(polarity_ram_mode mode) {
  return zor_com_setup_polarity(zor401a, kPolarityRam, mode, "zor401a_setup_polarity", nullptr, 0);
}

int zor401a_set_split_scan(bool route, uint8_t count) {
  return zor_com_set_split_scan(zor401a, kSplitScan, kSplitScanMcu, route, count);
}

int zor401a_set_drive_channel(uint16_t* words, size_t n) {
  return zor_com_write_enable_words(zor401a, kDrive, kDriveMcu, words, n, XCFG);
}

int zor401a_set_sense_channel(uint16_t* words, size_t n) {
  return zor_com_write_enable_words(zor401a, kSense, kSenseMcu, words, n, YCFG);
}

int zor401a_set_frame_rate(uint16_t rate) { return write_word(kFramePeriod, zor_com_frame_period(rate)); }

// Reads the line counts of the configuration in use, so that configuration has to be chosen first.
// The scan start-up runs this before it sets the operating point.
int zor401a_initialize_mopctl(void) {
  const zor_sensor_config& in_use = zor401a.config.inusecfg;
  const uint16_t n = std::min<uint16_t>(in_use.tx_count, 64);
  int r = 0;
  if (common_param.inverse_matrix != nullptr && n != 0) {
    // One word per TX line is copied, at most 64. Without a matrix or without TX lines the matrix
    // RAM keeps its contents and only the control word is written.
    r |= write_block(static_cast<uint16_t>(common_param.tsc_matrix_ram_addr),
                     reinterpret_cast<uint16_t*>(common_param.inverse_matrix), n);
  }
  // TX lines take bits 0 to 5 and RX lines bits 6 to 11: 16 TX and 22 RX lines without a split
  // give 0xB590. A split count other than 0 adds bit 14, giving 0xF590.
  const uint16_t v = static_cast<uint16_t>((split_count != 0 ? 0xF000 : 0xB000) | (in_use.tx_count & 63) |
                                           ((in_use.rx_count & 63) << 6));
  return r | write_word(kMopctl, v);
}
