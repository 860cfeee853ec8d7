// ZOR400B's operating-point setters, register by register: frequency
// dividers (mutual and self-capacitance), cycles, gain selects, per-RX gain
// and offset, TX phases in five groups, correlation phases, the four offset
// waveform blocks, self-capacitance DACs, the TX-count register, sense
// channels, frame period with the display sync, and the whole operating
// point. Each returns the OR of its accesses' statuses.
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

constexpr size_t kRx = 32;
constexpr uint16_t kAnalogAllRx = 0x0100;
// Both fixed analog registers lie clear of the per-receiver words: 0x39 is 57, between the first
// group's last word at 35 and the second group's first at 68, and 0x100 is past the last
// receiver's highest word at 227.
constexpr uint16_t kAnalogScCoarse = 0x0039;
constexpr uint16_t kOffsetWords = 32;

// Receivers come in groups of eight, 64 registers apart, with four registers each: receiver 10
// gives 64 + 8 = 72 and receiver 31 gives 192 + 28 = 220. Callers add 4 for the mutual gain word,
// 5 for the self-capacitance one and 7 for the fine DAC.
uint16_t rx_block(size_t i) { return static_cast<uint16_t>(64 * (i / 8) + 4 * (i % 8)); }

// Offset fills bits 0 to 4, gain bits 5 to 8, and bit 9 is set in each word. Gain 3 with offset
// 0x12 gives 0x12 | 0x60 | 0x200 = 0x272. Larger values are cut to their field, not refused.
uint16_t gain_offset_word(uint16_t gain, uint16_t offset) {
  return static_cast<uint16_t>((offset & 0x1F) | ((gain & 0xF) << 5) | 0x0200);
}

// The low three bits of the value land in bits 3 to 5, so 5 becomes 0x28 and 9 wraps to the same
// word as 1.
int gsel(uint16_t reg, uint16_t value) { return write_word(reg, static_cast<uint16_t>((value * 8u) & 0x38)); }

// The waveform of one DAC pair into OFFSET_RAM, then to its block.
int offset_block(const uint16_t* wave, uint16_t address, const int16_t* phases, const int16_t* amps) {
  const int w = zor400b_init_off_wav_mem(wave, phases[0], amps[0], phases[1], amps[1]);
  // OFFSET_RAM is shared by all waveforms, so each pair must be sent before the next one is built.
  // If building fails, the block on the chip is left as it was.
  return w != 0 ? w : write_block(address, OFFSET_RAM, kOffsetWords);
}

// Entries 0 and 1 feed the first block, 2 and 3 the second, so both arrays need four entries. A
// null array means nothing to program and counts as success. The second block is tried even when
// the first fails.
int offset_waveform(const uint16_t* wave, const uint16_t (&blocks)[2], int16_t* phases, int16_t* amps,
                    const char* failed) {
  if (phases == nullptr || amps == nullptr) return 0;
  int r = offset_block(wave, blocks[0], phases, amps);
  r |= offset_block(wave, blocks[1], phases + 2, amps + 2);
  if (r != 0) TOUCH_LOG(3, "%s", failed);
  return r;
}

}  // namespace

int zor400b_set_mc_frequency(uint16_t freq, uint16_t) {
  uint16_t range = 0, n = 0, m = 0;
  const int f = zor400b_get_freq_factors(freq, &range, &n, &m);
  // A frequency without factors leaves the divider registers and the recorded frequency untouched.
  if (f < 0) return f;
  // With n = 100 and m = 5 the word is 800 + 5 = 0x325. The range factor has no place in this
  // word, unlike the self-capacitance one.
  const uint16_t w = static_cast<uint16_t>(((n & 0x1FF) << 3) | (m & 7));
  const uint16_t words[3] = {w, w, w};
  const int r = write_block(kMcFrequency, words, 3);
  // zor400b_set_mc_optimal_cycle computes from this value, so the frequency has to be set before a
  // cycle count is derived.
  zor400b_state.Curr_ScanFreq = freq;
  if (pAfeCtx != nullptr) pAfeCtx->burst_freq = freq;
  return r;
}

int zor400b_set_sc_frequency(uint16_t freq) {
  uint16_t range = 0, n = 0, m = 0;
  const int f = zor400b_get_freq_factors(freq, &range, &n, &m);
  if (f < 0) return f;
  // One register holds all three factors: m in bits 0 to 2, n in bits 3 to 11, range in bits 12
  // and 13. For n = 100, m = 5 and range 2 it is 0x2325.
  return write_word(kScFrequency, static_cast<uint16_t>(((n << 3) & 0xFF8) | ((range & 3) << 12) | (m & 7)));
}

int zor400b_set_mc_cycle_count(uint8_t count) {
  return zor_com_write_cycles(zor400b, kMcCycles, kMcCyclePeriod, count, "[ZOR400B]");
}
int zor400b_set_sc_cycle_count(uint8_t count) {
  return zor_com_write_cycles(zor400b, kScCycles, kScCyclePeriod, count, "[ZOR400B]");
}

int zor400b_set_mc_gain_offset(uint16_t* gain, uint16_t* offset, size_t words) {
  if (gain == nullptr || offset == nullptr) return -1;
  // A count of zero does not mean "nothing": the first gain and offset pair goes out in one write
  // to the common register, so both arrays still need one entry.
  if (words == 0) return zor400b_write_analog_word(kAnalogAllRx, gain_offset_word(gain[0], offset[0]));
  int r = 0;
  for (size_t i = 0; i < std::min(words, kRx); ++i) {
    r |= zor400b_write_analog_word(static_cast<uint16_t>(rx_block(i) + 4), gain_offset_word(gain[i], offset[i]));
  }
  return r;
}

int zor400b_set_sc_gain_offset(uint16_t* gain, uint16_t* offset, uint8_t control, int channels) {
  if (gain == nullptr || offset == nullptr) return -1;
  // Here a count of zero or less writes nothing, whereas the mutual setter takes zero as a request
  // for the common register.
  if (channels <= 0) return 0;
  int r = 0;
  for (size_t i = 0; i < std::min(static_cast<size_t>(channels), kRx); ++i) {
    // The two control bits sit in bits 12 and 13, above the gain, the offset and the fixed bit 9;
    // control 3 adds 0x3000.
    const uint16_t w = static_cast<uint16_t>(gain_offset_word(gain[i], offset[i]) | ((control & 3) << 12));
    r |= zor400b_write_analog_word(static_cast<uint16_t>(rx_block(i) + 5), w);
  }
  return r;
}

int zor400b_set_mc_gsel(uint16_t value) { return gsel(kMcGsel, value); }
int zor400b_set_sc_gsel(uint16_t value) { return gsel(kScGsel, value); }

int zor400b_set_tx_phase(int16_t* delays, uint16_t* group_sizes, size_t words) {
  if (delays == nullptr) return words == 0 ? 0 : -1;
  // Without group sizes the call sets the fifth phase register alone, from delays[0], whatever the
  // word count says.
  if (group_sizes == nullptr) return write_word(kTxPhaseFifth, static_cast<uint16_t>(delays[0] & 0x1F));
  if (words != 4 && words != 5) return 1;
  uint16_t w[5] = {};
  // Masking keeps the low five bits of a signed delay, so -3 becomes 0x1D; with a group size of 7
  // the word is 0x71D.
  for (size_t j = 0; j < 4; ++j) w[j] = static_cast<uint16_t>((delays[j] & 0x1F) | ((group_sizes[j] & 7) << 8));
  int r = 0;
  if (words == 5) {
    w[4] = static_cast<uint16_t>(delays[4] & 0x1F);
    if (group_sizes[4] != 0) r |= write_word(kTxPhaseFifth, w[4]);
  }
  // Five words from 0x6028 end on 0x602C, which is kTxPhaseFifth, so a five-word call covers that
  // register in this block too.
  return r | write_block(kTxPhase, w, words);
}

int zor400b_set_cor_phase(int16_t* a, int16_t*, size_t words) {
  if (a == nullptr || words == 0) return 0;
  uint16_t w[4] = {};
  // Four is a hard limit: the registers run from 0x602F to 0x6032, and a fifth word would land in
  // kMcCyclePeriod.
  words = std::min<size_t>(words, 4);
  for (size_t j = 0; j < words; ++j) w[j] = static_cast<uint16_t>(a[j] & 0x7F);
  return write_block(kCorPhase, w, words);
}

int zor400b_set_mc_offset_waveform(int16_t* phases, int16_t* amplitudes, size_t, int16_t) {
  return offset_waveform(Config_Square_RAMOW, kMcOffsetRam, phases, amplitudes, "Failed to set offset waveform");
}

int zor400b_set_sc_offset_waveform(int16_t* phases, int16_t* amplitudes) {
  return offset_waveform(Config_400B_Self_RAMOW, kScOffsetRam, phases, amplitudes,
                         "Failed to set SelfCap offset waveform");
}

int zor400b_set_sc_coarse_dacs(uint8_t coarse) { return zor400b_write_analog_word(kAnalogScCoarse, coarse & 7); }

int zor400b_set_sc_fine_dacs(uint8_t* fine) {
  if (fine == nullptr) return -1;
  int r = 0;
  for (size_t i = 0; i < kRx; ++i) {
    // The low four bits move to bits 8 to 11, so 0x1B is written as 0x0B00. The caller's array
    // must hold all 32 receivers.
    r |= zor400b_write_analog_word(static_cast<uint16_t>(rx_block(i) + 7), static_cast<uint16_t>((fine[i] & 0xF) << 8));
  }
  return r;
}

int zor400b_set_tx_counts(uint8_t mutual, uint8_t bscan, uint8_t self) {
  // The limits are the field widths of the register: six bits for mutual, four for self, six for
  // bscan. Counts of 30, 3 and 8 pack to 0x1E | 0x200 | 0xC00 = 0xE1E.
  if (mutual >= 64 || bscan >= 64 || self >= 16) {
    TOUCH_LOG(3, "invalid scan mode!");
    return -1;
  }
  return write_word(kTxCount, static_cast<uint16_t>((mutual & 0x3F) | ((self & 0xF) << 6) | (bscan << 10)));
}

int zor400b_setup_polarity(polarity_ram_mode mode) {
  const sensor_info_s& info = sensor_config.info;
  const uint8_t tx = static_cast<uint8_t>(zor400b.config.inusecfg.tx_count);
  switch (mode) {
    case POLARITY_MULTIDRIVE:
    case POLARITY_SINGLEDRIVE:
    case POLARITY_DRIVETEST:
      return zor400b_set_tx_counts(tx, static_cast<uint8_t>(info.bscan_pulses),
                                   static_cast<uint8_t>(info.selfcap_rx_pulses));
    case POLARITY_NONE:
      TOUCH_LOG(2, "%s: Set to all background scan ", "zor400b_setup_polarity");
      // The whole TX count moves into the bscan field and the other two become zero; 30 lines give
      // 0x7800.
      return zor400b_set_tx_counts(0, tx, 0);
  }
  TOUCH_LOG(3, "%s: Invalid polarity mode %u selected", "zor400b_setup_polarity", static_cast<unsigned>(mode));
  return 0;
}

int zor400b_set_split_scan_stub(bool, uint8_t) { return 0; }
int zor400b_set_drive_channel_stub(uint16_t*, size_t) { return 0; }

int zor400b_set_sense_channel(uint16_t* ycfg, size_t words) {
  if (ycfg == nullptr) {
    // The default table replaces the caller's count as well, which is why configure_op_mode can
    // pass a null pointer with zero words.
    ycfg = YCFG;
    words = 2;
  }
  return write_block(kSense, ycfg, std::min<size_t>(words, 2));
}

int zor400b_ddic_report_rate(int mode) {
  const uint8_t* map = sensor_config.info.ddic_trcrq_map;
  uint16_t value = map[0];
  if (mode == 1) {
    TOUCH_LOG(2, "DDIC: Active 120 Hz");
    value = map[1];
  } else if (mode == 2) {
    value = map[2];
  } else {
    TOUCH_LOG(2, "DDIC: Active 60 Hz");
  }
  value &= 3;
  uint16_t sync = 0;
  int r = read_word(kDisplaySync, &sync);
  // The write depends on a good read, since the other bits of this register must be carried over
  // from the chip.
  if (r == 0) r |= write_word(kDisplaySync, static_cast<uint16_t>((sync & ~3u) | value));
  for (int i = 0; i < 10; ++i) {
    const int s = read_word(kDisplaySync, &sync);
    r |= s;
    // Polling ends once bits 2 and 3 repeat the value written to bits 0 and 1, for example 0xA for
    // value 2. Ten reads without a match add no error; the result reflects bus statuses alone.
    if (s == 0 && ((sync >> 2) & 3u) == value) break;
  }
  return r;
}

int zor400b_set_frame_rate(uint16_t rate) {
  int mode = 0;
  if (rate == 120) {
    mode = 1;
  } else if (rate != 60) {
    TOUCH_LOG(3, "invalid report rate! forcing default!");
  }
  int r = zor400b_ddic_report_rate(mode);
  // The period is worked out from the requested rate even when that rate fell back to mode 0 for
  // the display sync.
  r |= write_word(kFramePeriod, zor_com_frame_period(rate));
  return r;
}

int zor400b_configure_op_mode(tsc_op_mode_s* op, bool mode_change) {
  if (op == nullptr) return -1;
  const tsc_op_mode_mc_s& mc = op->mc;
  zor_chip& c = zor400b;
  int r = zor400b_set_mc_frequency(mc.frequency, 0);
  r |= zor400b_set_mc_cycle_count(static_cast<uint8_t>(mc.cycle & 0xFF));
  r |= zor400b_set_mc_gsel(mc.gsel);
  r |= zor400b_set_mc_gain_offset(op->mc.gain, op->mc.offset, kRx);
  r |= zor400b_set_tx_phase(op->mc.tx_phase_delays, sensor_config.op_mode.mc.tx_group_size, 5);
  r |= zor400b_set_cor_phase(op->mc.cor_phase_delays, op->mc.cor_phase_b_delays, 4);
  r |= zor400b_set_mc_offset_waveform(op->mc.offset_phase_delays, op->mc.offset_amplitude, 4,
                                      mc.offset_split_phase_delay);
  // Sense channels and the raw frame size given to the interrupt side are refreshed on a mode
  // change alone; a plain retune skips them.
  if (mode_change) {
    r |= zor400b_set_sense_channel(nullptr, 0);
    r |= zor_set_irq_param(RAW_DATA_BUFFER_SIZE, c.config.inuserawframe.frame_data);
  }
  const sensor_info_s& info = sensor_config.info;
  r |= zor400b_set_tx_counts(static_cast<uint8_t>(c.config.inusecfg.tx_count), static_cast<uint8_t>(info.bscan_pulses),
                             static_cast<uint8_t>(info.selfcap_rx_pulses));
  // This overwrites the whole register, including the rate bits, so it must come before
  // zor400b_set_frame_rate, which fills them in again.
  r |= write_word(kDisplaySync, 0xF840);
  uint16_t sync = 0;
  const int s = read_word(kDisplaySync, &sync);
  r |= s;
  // Bits 8 and 9 are set and bit 10 cleared, turning 0xF840 into 0xFB40 if it reads back
  // unchanged. zor400b_stop_scan clears the same two bits while it halts the scan.
  if (s == 0) r |= write_word(kDisplaySync, static_cast<uint16_t>((sync & ~0x0700u) | 0x0300u));
  r |= zor400b_set_frame_rate(c.scan.active_scan_rate);
  zor400b_state.target_scan_mode = ZOR400X_MUTUAL_FREE_RUN;
  // At this point r covers the mutual half; a self-capacitance failure further down shows up in
  // the return value without a log line here.
  if (r != 0) TOUCH_LOG(3, "[ZOR400X] failed to configure mutual operating mode");

  tsc_op_mode_sc_s& sc = op->sc;
  TOUCH_LOG(2, "z400b_selfcap_init New Param <LNA = %x, FB_RES = %x>", sc.rx.lna_clk_sel, sc.rx.fb_res_cfg);
  r |= write_word(kScCdc, static_cast<uint16_t>(((sc.rx.lna_clk_sel << 10) & 0x0C00) | (tsc_config.sc.cdc & 0x3FF)));
  r |= zor400b_set_sc_frequency(sc.frequency);
  r |= zor400b_set_sc_cycle_count(static_cast<uint8_t>(sc.cycle & 0xFF));
  r |= zor400b_set_sc_gsel(sc.gsel);
  r |= zor400b_set_sc_offset_waveform(sc.rx.offset_phase_delays, sc.rx.offset_amplitude);
  r |= zor400b_set_sc_gain_offset(sc.rx.gain, sc.rx.offset, sc.rx.fb_res_cfg, static_cast<int>(kRx));
  r |= zor400b_set_sc_coarse_dacs(sc.rx.coarse);
  r |= zor400b_set_sc_fine_dacs(sc.rx.fine);
  return r;
}

int zor400b_configure_noise_sense_mode(bool) {
  zor_chip& c = zor400b;
  static const uint16_t kZeros[kOffsetWords] = {};
  int r = zor_set_irq_param(RAW_DATA_BUFFER_SIZE, c.config.inuserawframe.frame_data);
  r |= zor400b_set_tx_counts(0, static_cast<uint8_t>(c.config.inusecfg.tx_count), 0);
  // This records the mode in memory; the register changes when a scan is next started.
  r |= zor400b_set_scan_mode(ZOR400X_MUTUAL_SINGLE_SHOT, true);
  // Zeroing both mutual blocks discards the programmed waveform, so leaving this mode takes a new
  // call to zor400b_set_mc_offset_waveform.
  r |= write_block(kMcOffsetRam[0], kZeros, kOffsetWords);
  r |= write_block(kMcOffsetRam[1], kZeros, kOffsetWords);
  if (r != 0) TOUCH_LOG(3, "[ZOR400X] failed to configure noise sensing mode");
  return r;
}

int zor400b_set_mc_optimal_cycle(uint16_t time_us) {
  // Works in nanoseconds, taking 1200 ns per receiver off the time: 500 us with 32 receivers
  // leaves 500000 - 38400 = 461600.
  const int64_t t = static_cast<int64_t>(time_us) * 1000 - static_cast<int64_t>(sensor_config.info.rx_count) * 1200;
  // A time shorter than the receivers' own share has no cycle count.
  if (t <= 0) {
    TOUCH_LOG(3, "%s: time %u us is shorter than the receivers' %u ns", "zor400b_set_mc_optimal_cycle", time_us,
              static_cast<unsigned>(sensor_config.info.rx_count) * 1200u);
    return -1;
  }
  // The product needs 64 bits. With frequency 300 and t = 461600 it is 443136000000; shifted and
  // divided, q is 443. A cdc of 25 then gives (443 - 2 - 25) >> 5 = 13 cycles.
  const int64_t q = ((static_cast<int64_t>(zor400b_state.Curr_ScanFreq) * t * 3200) >> 9) / 1953125;
  const uint32_t count = (static_cast<uint32_t>(q) - 2u - tsc_config.mc.cdc) >> 5;
  TOUCH_LOG(2, "Select optimal cycle count: %d, TSHD time:%d", static_cast<int>(count), time_us);
  return zor400b_set_mc_cycle_count(static_cast<uint8_t>(count & 0xFF));
}
