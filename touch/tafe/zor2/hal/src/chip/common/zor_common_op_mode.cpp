// Operating-point programming ZOR400A and ZOR401A share: the mutual
// operating mode through the model's setters, the cycle count that fits a
// time, the oscillator dividers of a frequency, the offset-DAC waveform
// image, the download of MCU firmware, the chip-state flags, the
// self-capacitance setters ZOR400A does not have, and the setters that take
// the model's registers (the cycle writer serves ZOR400B too).
#include <algorithm>
#include <cstring>

#include "vsl.h"
#include "zor_controller_def.h"
#include "zeb_debug_trace.h"
#include "zor_bringup.h"
#include "zor_common.h"
#include "zor_controller_def.h"
#include "zor_driver.h"

namespace {

// Turns operating modes and settings into register writes, reaching the hardware through the
// function pointers of the current chip or of the zor_chip passed in. Helpers that receive
// register addresses hold the shared arithmetic, while zor_com_configure_mutual_op_mode runs the
// model's setters in a fixed order and collects their errors. Shared inputs are common_param,
// tsc_config, the split settings and the polarity image MUT_POL_RAM. That image must be built
// before its partial-scan area is copied from it, and both must be ready before
// zor_com_setup_polarity sends the whole of it.
constexpr uint8_t kTraceFile = 16;

void trace(uint16_t code) { ZebDebugTrace(ZEB_TRACE_AREA_AFE, kTraceFile, code); }

// One period of the mutual offset waveform (shared with the simulated
// controller); the sister tables are rotations.
constexpr const uint8_t (&kRamow)[32] = zor_def::kOffsetWave;
constexpr uint8_t kSquare[32] = {0x56, 0x8C, 0xC0, 0xF4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE2, 0x99, 0x56, 0x0C, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C};
constexpr uint8_t k400BSelf[32] = {0x7F, 0x66, 0x4E, 0x38, 0x25, 0x15, 0x09, 0x02, 0x00, 0x02, 0x09,
                                   0x15, 0x25, 0x38, 0x4E, 0x66, 0x7F, 0x98, 0xB0, 0xC6, 0xD9, 0xE9,
                                   0xF5, 0xFC, 0xFF, 0xFC, 0xF5, 0xE9, 0xD9, 0xC6, 0xB0, 0x98};

// Both bytes of every word carry the sample.
struct WaveTable {
  uint16_t w[32];
};
// Sample number rotate becomes the first word and the index wraps at 32: with rotate 3 the table
// starts at s[3] and ends with s[2]. The tables are constexpr, so the work is done at compile
// time.
constexpr WaveTable wave(const uint8_t (&s)[32], int rotate) {
  WaveTable t{};
  for (int i = 0; i < 32; ++i) {
    const uint8_t b = s[(i + rotate) % 32];
    // The sample is doubled because zor_com_init_off_wav_mem scales the low byte with its first
    // amplitude and the high byte with its second.
    t.w[i] = static_cast<uint16_t>(b | (b << 8));
  }
  return t;
}
constexpr WaveTable kRamowWords = wave(kRamow, 0);
constexpr WaveTable kSelfWords = wave(kRamow, 3);
constexpr WaveTable k401ASelfWords = wave(kRamow, 16);
constexpr WaveTable kSquareWords = wave(kSquare, 0);
constexpr WaveTable k400BSelfWords = wave(k400BSelf, 0);

uint8_t get_u8(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }

}  // namespace

// The public names are references to the arrays inside the constant tables: nothing is copied, and
// the length of 32 stays part of the type.
const uint16_t (&Config_RAMOW)[32] = kRamowWords.w;
const uint16_t (&Config_Self_RAMOW)[32] = kSelfWords.w;
const uint16_t (&Config_401A_Self_RAMOW)[32] = k401ASelfWords.w;
const uint16_t (&Config_Square_RAMOW)[32] = kSquareWords.w;
const uint16_t (&Config_400B_Self_RAMOW)[32] = k400BSelfWords.w;

// Each setter runs even when an earlier one failed, and the combined status is reported once at
// the end. A nonzero result therefore means that the controller may hold a mixture of new and old
// settings.
int zor_com_configure_mutual_op_mode(tsc_op_mode_s* mode, bool mode_change) {
  if (mode == nullptr || chip == nullptr) return -1;
  zor_chip& c = *chip;
  const sZorCommonParam& p = common_param;
  // A setter that the model leaves null counts as the error -1 instead of being called.
  const auto call = [](auto fn, auto... args) -> int { return fn != nullptr ? fn(args...) : -1; };
  const uint16_t f1f2 = tsc_config.mc.f1f2 != 0 ? tsc_config.mc.f1f2 : 2;
  int r = 0;
  r |= call(c.op_pt.set_mc_frequency, mode->mc.frequency, f1f2);
  r |= call(c.op_pt.set_mc_cycle, get_u8(mode->mc.cycle));
  r |= call(c.op_pt.set_mc_gain_selection, mode->mc.gsel);
  // The limits are signed. Clamping them at 0 before the cast keeps a negative value from turning
  // into a huge size_t count.
  r |= call(c.op_pt.set_mc_gain_offset, mode->mc.gain, mode->mc.offset,
            static_cast<size_t>(std::max<int16_t>(p.tsc_rx_max, 0)));
  r |= call(c.op_pt.set_mc_drive_phase, mode->mc.tx_phase_delays, static_cast<uint16_t*>(nullptr),
            static_cast<size_t>(std::max<int16_t>(p.tsc_tx_phs_dly_cnt, 0)));
  r |= call(c.op_pt.set_mc_correlation_phase, mode->mc.cor_phase_delays, mode->mc.cor_phase_b_delays,
            static_cast<size_t>(std::max<int16_t>(p.tsc_cor_phs_dly_cnt, 0)));
  r |= call(c.op_pt.set_mc_offset_waveform, mode->mc.offset_phase_delays, mode->mc.offset_amplitude,
            static_cast<size_t>(std::max<int16_t>(p.tsc_offset_blk_cnt, 0)), mode->mc.offset_split_phase_delay);
  r |= call(c.op_pt.set_split_scan, split_route, split_count);
  // The polarity image, the channel selection, the fsdc word and the interrupt buffer are sent on
  // a mode change only; a plain change of operating point leaves them as they are.
  if (mode_change) {
    r |= call(c.op_pt.set_polarity_ram, POLARITY_MULTIDRIVE);
    r |= call(c.op_pt.set_drive_channel, static_cast<uint16_t*>(nullptr), size_t{0});
    r |= call(c.op_pt.set_sense_channel, static_cast<uint16_t*>(nullptr), size_t{0});
    r |= p.reg != nullptr ? call(c.access.write_word, p.reg->fsdc_addr, tsc_config.mc.fsdc) : -1;
    r |= zor_set_irq_param(RAW_DATA_BUFFER_SIZE, c.config.inuserawframe.frame_data);
  }
  // The scan mode is set last, after the parameters the scan runs with.
  r |= call(c.scan.set_scan_mode, ZOR400X_MUTUAL_FREE_RUN, true);
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400X] failed to configure mutual operating mode");
    trace(161);
  }
  return r;
}

// The partial-scan area (same layout on both models): the first partial
// rows, and with a split scan the rows from the split line on.
void zor_com_update_partial_scan_polarity_ram(void) {
  constexpr size_t kArea = 132;
  constexpr size_t kAreaWords = 268;
  // A row takes four words. With partial_count 2 and split_count 17, words 0..7 go to 132..139;
  // the parities differ, so the second block starts one row later, at 4 * 17 + 4 = 72, and goes to
  // 140..147.
  const size_t n = std::min<size_t>(4u * common_param.partial_count, kAreaWords);
  // A large partial count makes source and target overlap, as n can reach 268 while the area
  // begins at word 132; memmove copes with that where memcpy would not.
  std::memmove(MUT_POL_RAM + kArea, MUT_POL_RAM, n * sizeof(int16_t));
  if (split_count == 0) return;
  const size_t from = 4u * split_count + (((common_param.partial_count ^ split_count) & 1u) != 0 ? 4u : 0u);
  // The second block gets only what the first left over, so both together stay within the 268
  // words of the area.
  const size_t room = kAreaWords - n;
  const size_t m = std::min(n, room);
  // The source rows must lie inside the image.
  if (from + m > sizeof MUT_POL_RAM / sizeof MUT_POL_RAM[0]) return;
  std::memmove(MUT_POL_RAM + kArea + n, MUT_POL_RAM + from, m * sizeof(int16_t));
}

int zor_com_set_mc_optimal_cycle(uint16_t time_us) {
  // Finds the largest cycle count that fits the time: the conversion time is taken off, the rest
  // becomes clock counts, the settling counts are taken off and the remainder is divided by 32.
  // For 18 RX lines, 100 us, frequency 1000 and cdc 4: 100000 - 21600 = 78400 ns, 250 counts, 250
  // - 6 = 244, 7 cycles.
  const uint64_t conversion_ns = static_cast<uint64_t>(sensor_config.info.rx_count) * 1200u;
  const uint64_t time_ns = static_cast<uint64_t>(time_us) * 1000u;
  // The subtraction further down is unsigned, so a conversion longer than the time has to be
  // refused first. Equal times pass here and fail the settling test with q = 0.
  if (conversion_ns > time_ns) {
    TOUCH_LOG(3, "[ZOR400X] %s received invalid input %u < %u", "zor_com_set_mc_optimal_cycle",
              static_cast<unsigned>(time_us), static_cast<unsigned>(conversion_ns));
    trace(145);
    return -1;
  }
  // Needs 64 bits: 78400 * 1000 * 3200 is already about 2.5e11. Multiplying before dividing keeps
  // the fraction until the end.
  const uint64_t q = (time_ns - conversion_ns) * common_param.Curr_ScanFreq * 3200u / 1000000000u;
  // A time that leaves less than the settling counts would wrap the
  // difference into a count of up to 255 cycles, far beyond the time.
  const uint64_t settle = 2u + static_cast<uint64_t>(tsc_config.mc.cdc);
  if (q < settle) {
    TOUCH_LOG(3, "[ZOR400X] %s received invalid input %u: no cycle fits after the conversion time %u",
              "zor_com_set_mc_optimal_cycle", static_cast<unsigned>(time_us), static_cast<unsigned>(conversion_ns));
    trace(146);
    return -1;
  }
  // More cycles than the register counts: the most it holds.
  const uint8_t cycles = static_cast<uint8_t>(std::min<uint64_t>((q - settle) >> 5, 0xFF));
  if (chip == nullptr || chip->op_pt.set_mc_cycle == nullptr) return -1;
  return chip->op_pt.set_mc_cycle(cycles);
}

int zor_com_write_cycles(const zor_chip& c, uint16_t cycle_reg, uint16_t divider_reg, uint8_t count,
                         const char* prefix) {
  // Zero would divide by zero below. From 1 on the divider fits its 16-bit register, since count 1
  // gives 0x1F0000 / 32 = 0xF800, the largest value; count 16 writes 512 and 3968.
  if (count == 0) {
    TOUCH_LOG(3, "%s cycle count 0 refused", prefix);
    return -1;
  }
  const uint32_t cycles = static_cast<uint32_t>(count) * 32u;
  int r = c.access.write_word(cycle_reg, static_cast<uint16_t>(cycles));
  r |= c.access.write_word(divider_reg, static_cast<uint16_t>(0x1F0000u / cycles));
  return r;
}

int zor_com_set_gain_offset(const zor_chip& c, uint16_t all_rx, uint16_t fixed, const uint16_t* gain,
                            const uint16_t* offset, size_t words) {
  constexpr size_t kRxLines = 22;
  if (gain == nullptr || offset == nullptr) return -1;
  // Gain takes bits 8..5 and offset bits 4..0 on top of the fixed bits: gain 5 with offset 3 adds
  // 0xA3. Higher bits of either input are cut off, so they cannot spill into the neighbouring
  // field.
  const auto word = [fixed](uint16_t g, uint16_t o) {
    return static_cast<uint16_t>(fixed | ((g & 0xF) << 5) | (o & 0x1F));
  };
  // A count of 0 does not mean nothing to do: the first pair goes to the register for all lines.
  // Both arrays must therefore hold at least one entry even then.
  if (words == 0) return c.access.write_analog_word(all_rx, word(gain[0], offset[0]));
  int r = 0;
  // Otherwise each line gets its own analog register, for 22 lines at most.
  for (size_t i = 0; i < std::min(words, kRxLines); ++i) {
    r |= c.access.write_analog_word(zor_com_rx_analog_base(static_cast<unsigned>(i)), word(gain[i], offset[i]));
  }
  return r;
}

// Each word holds two phases, first in bits 6..0 and second in bits 14..8. With first 0x12, second
// 0x34 and keep 0xFF the word written is 0x3412. The second phases count only while split_route is
// set.
int zor_com_set_cor_phase(const zor_chip& c, uint16_t reg, uint16_t keep, const int16_t* first, const int16_t* second,
                          size_t words) {
  constexpr size_t kGroups = 4;
  if ((first == nullptr && second == nullptr) || words == 0) return 0;
  const uint16_t n = static_cast<uint16_t>(std::min(words, kGroups));
  uint16_t w[kGroups] = {};
  int r = 0;
  if (first != nullptr) {
    for (size_t k = 0; k < n; ++k) w[k] = static_cast<uint16_t>(first[k] & 0x7F);
  } else {
    // With no first phases given, the words are read back so that the write below returns the
    // current low phases unchanged.
    r |= c.access.chip.read(reg, w, n);
  }
  if (second != nullptr && split_route) {
    // keep selects the bits that survive beside the second phase; it has to clear the bits of the
    // old second phase, or old and new would be OR-ed together.
    for (size_t k = 0; k < n; ++k) w[k] = static_cast<uint16_t>((w[k] & keep) | ((second[k] & 0x7F) << 8));
  }
  return r | c.access.chip.write(reg, w, n);
}

// Writes the same words to the controller register and to the firmware's own copy at mcu_word, so
// the two agree. A null list stands for the words in use, and in_use must then hold two entries.
int zor_com_write_enable_words(const zor_chip& c, uint16_t reg, uint16_t mcu_word, uint16_t* words, size_t count,
                               uint16_t* in_use) {
  if (words == nullptr) {
    words = in_use;
    count = 2;
  }
  const uint16_t n = static_cast<uint16_t>(std::min<size_t>(count, 2));
  if (n == 0) return 0;
  int r = c.access.chip.write(reg, words, n);
  r |= c.access.chip.write(mcu_word, words, n);
  return r;
}

int zor_com_setup_polarity(const zor_chip& c, uint16_t reg, polarity_ram_mode mode, const char* function,
                           void (*trace_fn)(uint16_t code), uint16_t trace_code) {
  constexpr uint16_t kWords = sizeof MUT_POL_RAM / sizeof MUT_POL_RAM[0];
  // Static storage starts out as zeros and keeps a buffer of the full image size off the stack.
  static uint16_t zeros[kWords];
  switch (mode) {
    case POLARITY_MULTIDRIVE:
    // Both drive modes send the same image, because the choice between single and multi drive was
    // already made when the rows were generated.
    case POLARITY_SINGLEDRIVE: return c.access.chip.write(reg, reinterpret_cast<uint16_t*>(MUT_POL_RAM), kWords);
    case POLARITY_DRIVETEST: {
      // Only the first four words are replaced; the rest of the controller's polarity RAM keeps
      // its content.
      uint16_t test[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
      return c.access.chip.write(reg, test, 4);
    }
    case POLARITY_NONE: return c.access.chip.write(reg, zeros, kWords);
  }
  // A value outside the enumeration is logged and traced, writes nothing and still returns 0.
  TOUCH_LOG(3, "%s: Invalid polarity mode %u selected", function, static_cast<unsigned>(mode));
  if (trace_fn != nullptr) trace_fn(trace_code);
  return 0;
}

int zor_com_set_split_scan(const zor_chip& c, uint16_t reg, uint16_t mcu_word, bool route, uint8_t count) {
  // Count 0 leaves both copies of the split word as they were.
  if (count == 0) return 0;
  const uint16_t v = zor_com_split_scan_word(route, count);
  int r = c.access.write_word(mcu_word, v);
  r |= c.access.write_word(reg, v);
  return r;
}

// Scales the frequency into the oscillator's span and interpolates between the calibrated end
// counts. Frequency 500 takes mult 8 and mdiv 3, so x = 4000 and count = 25600; with nmin 20000
// and nmax 30000, ndiv is 5600 * 512 / 10000 = 286. Null output pointers are skipped.
int zor_com_get_freq_factors(uint16_t freq, uint16_t* prange, uint16_t* pndiv, uint16_t* pmdiv) {
  const uint16_t nmin = common_param.dco_nmin;
  const uint16_t nmax = common_param.dco_nmax;
  // Equal end counts would make the span 0 and the division below fail, so missing calibration
  // values are refused first.
  if (nmax == 0 || nmin == 0 || nmax == nmin) {
    TOUCH_LOG(3, "[ZOR] DCO calibration failed! (%d, %d)", nmax, nmin);
    trace(1);
    return -1;
  }
  if (freq < 125 || freq > 4000) {
    TOUCH_LOG(3, "[ZOR] Invalid frequency %d", freq);
    trace(2);
    return -1;
  }
  uint16_t range = 0, mult = 1, mdiv = 0;
  // mult is 2 to the power mdiv in each band, so the divider undoes the multiplication. It brings
  // 125..4000 into 2000..4000: 125 * 16 = 2000 and 1001 * 2 = 2002.
  if (freq <= 250) {
    mult = 16, mdiv = 4;
  } else if (freq <= 500) {
    mult = 8, mdiv = 3;
  } else if (freq <= 1000) {
    mult = 4, mdiv = 2;
  } else if (freq <= 2000) {
    range = 1, mult = 2, mdiv = 1;
  } else if (freq <= 3000) {
    range = 2;
  } else {
    range = 3;
  }
  const uint16_t x = static_cast<uint16_t>(freq * mult);
  const uint32_t count = static_cast<uint32_t>(x) * 2048u / 320u;
  // Unsigned 32-bit arithmetic as the controller computes it; NMAX below
  // NMIN wraps like the hardware's divider.
  const uint32_t span = static_cast<uint32_t>(nmax) - static_cast<uint32_t>(nmin);
  uint16_t ndiv = static_cast<uint16_t>(((count - nmin) * 512u) / span);
  // A count equal to nmax gives exactly 512, one more than the largest value passed on.
  if (ndiv > 511) ndiv = 511;
  if (prange != nullptr) *prange = range;
  if (pndiv != nullptr) *pndiv = ndiv;
  if (pmdiv != nullptr) *pmdiv = mdiv;
  return 0;
}

// Writes the waveform into the offset RAM image twice, the low bytes shifted by phase1 and scaled
// by amp1, the high bytes by phase2 and amp2. The results -1 and -2 tell which phase was out of
// range. wave_table must hold as many entries as the loop walks.
int zor_com_init_off_wav_mem(const uint16_t* wave_table, int16_t phase1, int16_t amp1, int16_t phase2, int16_t amp2) {
  const int s = common_param.tsc_offset_ram_size;
  if (phase1 < -s || phase1 > s) return -1;
  if (phase2 < -s || phase2 > s) return -2;
  int16_t* ram = common_param.offset_ram;
  if (s <= 0 || ram == nullptr || wave_table == nullptr) return 0;
  const int words = std::min<int>(s, static_cast<int>(sizeof OFFSET_RAM / sizeof OFFSET_RAM[0]));
  // The loop replaces one byte of a word at a time, so the image is cleared before the two halves
  // are merged into it.
  std::fill_n(ram, words, int16_t{0});
  // A negative phase counts back from the end. The start lies in 0..s, so one subtraction of s in
  // the loop is enough to wrap the position.
  const int start1 = phase1 >= 0 ? phase1 : phase1 + s;
  const int start2 = phase2 >= 0 ? phase2 : phase2 + s;
  for (int i = 0; i < words; ++i) {
    const uint16_t w = wave_table[i];
    int at = start1 + i;
    if (at >= s) at -= s;
    if (at < words) {
      // Scales the distance from the midpoint 128 by amp1 / 256: sample 255 with amplitude 128
      // gives (32768 + 127 * 128) >> 8 = 191. Amplitude 0 gives a flat 128, not 0.
      const int32_t v = (32768 + ((w & 0xFF) - 128) * static_cast<int32_t>(amp1)) >> 8;
      const uint16_t old = static_cast<uint16_t>(ram[at]);
      ram[at] = static_cast<int16_t>((old & 0xFF00u) | (static_cast<uint32_t>(v) & 0xFFu));
    }
    at = start2 + i;
    if (at >= s) at -= s;
    if (at < words) {
      // The same scaling as for the low byte with both terms 256 times larger, hence the shift by
      // 16.
      const int64_t v = (8388608 + (static_cast<int64_t>(amp2) * 256) * ((w >> 8) - 128)) >> 16;
      const uint16_t old = static_cast<uint16_t>(ram[at]);
      ram[at] = static_cast<int16_t>((old & 0x00FFu) | ((static_cast<uint32_t>(v) & 0xFFu) << 8));
    }
  }
  return 0;
}

// Downloads the image in chunks to consecutive word addresses. Its last word is the firmware
// version and the one before it the protocol, which is why fewer than three words are refused. A
// result of -2 means a protocol mismatch, found before anything is written.
int zor_com_load_firmware(uint16_t* fwimage, uint16_t image_size) {
  if (chip == nullptr || fwimage == nullptr || image_size < 3) {
    TOUCH_LOG(3, "%s: no firmware image", "zor_com_load_firmware");
    return -1;
  }
  const int chunks = common_param.tsc_firmware_chunks;
  if (chunks <= 0 || chip->access.chip.write == nullptr) return -1;
  const uint16_t chunk = static_cast<uint16_t>(image_size / chunks);
  // Stored before the protocol test, so the version can be read even for an image that is then
  // refused.
  chip->hal_info.fw_version = fwimage[image_size - 1];
  TOUCH_LOG(2, "inside zor_com_load_firmware");
  const uint16_t protocol = fwimage[image_size - 2];
  if (protocol != chip->mcu.supported_protocol) {
    TOUCH_LOG(3,
              "%s: supported firmware protocol version is 0x%04X, loaded firmware uses protocol 0x%04X; please make "
              "sure you are using the correct firmware version",
              "zor_com_load_firmware", chip->mcu.supported_protocol, protocol);
    trace(178);
    return -2;
  }
  const uint16_t base = static_cast<uint16_t>(common_param.tsc_mcu_instruction_ram_addr);
  uint32_t done = 0;
  // The last chunk takes the rest, so no tail of the image stays behind.
  for (int k = 0; k < chunks && done < image_size; ++k) {
    const uint32_t left = image_size - done;
    // 1000 words in 3 chunks go out as 333, 333 and 334.
    const uint16_t n = static_cast<uint16_t>(k == chunks - 1 ? left : std::min<uint32_t>(chunk, left));
    if (n == 0) break;
    const int r = chip->access.chip.write(static_cast<uint16_t>(base + done), fwimage + done, n);
    if (r != 0) {
      TOUCH_LOG(3, "[ZOR400X] failed to add message (%d)! Ignoring for now!", r);
      trace(177);
      // Despite the wording of the message the download stops here; chunks already written stay in
      // the controller.
      return -1;
    }
    done += n;
  }
  return 0;
}

int zor_com_idle_setup(const zor_chip& c, uint16_t baseline_address, bool partial_period, int16_t* baseline,
                       size_t words, uint16_t control) {
  static const tsc_op_mode_s kNone{};
  const tsc_op_mode_s& m = op_mode != nullptr ? *op_mode : kNone;
  const tsc_t& t = tsc_config;
  const auto write_word = c.access.write_word;
  int r = 0;
  r |= write_word(0x600C, static_cast<uint16_t>(m.mc.idle.pthd));
  r |= write_word(0x6013, static_cast<uint16_t>(m.mc.pts.pthd));
  r |= write_word(0x6010, static_cast<uint16_t>(m.sc.idle.pthd));
  r |= write_word(0x6011, static_cast<uint16_t>(m.sc.idle.nthd));
  if (baseline != nullptr) {
    const size_t n = std::min<size_t>(words, ZOR_FRAME_BUFFER_SAMPLES);
    if (n != 0)
      r |= c.access.chip.write(baseline_address, reinterpret_cast<uint16_t*>(baseline), static_cast<uint16_t>(n));
  }
  // Bits 11..9, 8..6 and 5..3 carry the three shifts: 3, 2 and 1 give 0x600 | 0x80 | 0x08 = 0x688.
  r |= write_word(0x6005, static_cast<uint16_t>(((t.mc.pts.cfg.bshift & 7) << 9) | ((t.mc.idle.bshift & 7) << 6) |
                                                ((t.sc.idle.bshift & 7) << 3)));
  if (partial_period) {
    // Rate 30 with bpriod 2000 gives 60. The cap of 1023 keeps the value within ten bits.
    const uint32_t period =
        std::min<uint32_t>(static_cast<uint32_t>(t.scan.idle.frame_rate) * t.mc.pts.cfg.bpriod / 1000u, 1023u);
    r |= write_word(0x6014, static_cast<uint16_t>(period));
  }
  r |= write_word(0x6004, static_cast<uint16_t>(control | 0x0400));
  r |= c.op_pt.set_scan_rate != nullptr ? c.op_pt.set_scan_rate(t.scan.idle.frame_rate) : -1;
  return r;
}

void zor_com_update_chip_state(zor400x_chip_states selection, uint16_t state) {
  if (pAfeCtx == nullptr) return;
  switch (selection) {
    case ZOR400X_IDLE: pAfeCtx->Talo_idle = state; break;
    case ZOR400X_TTW: pAfeCtx->Talo_TTW = state; break;
    case ZOR400X_MCU: pAfeCtx->Talo_state = state; break;
    // The active state has no field in the context: setting it does nothing and
    // zor_com_get_chip_state reports 0 for it.
    case ZOR400X_ACTIVE: break;
  }
}

uint16_t zor_com_get_chip_state(zor400x_chip_states selection) {
  if (pAfeCtx == nullptr) return 0;
  switch (selection) {
    case ZOR400X_IDLE: return pAfeCtx->Talo_idle;
    case ZOR400X_TTW: return pAfeCtx->Talo_TTW;
    case ZOR400X_MCU: return pAfeCtx->Talo_state;
    case ZOR400X_ACTIVE: return 0;
  }
  return 0;
}

// These take their arguments and report success, so a caller that collects setter results sees no
// error. A null pointer would count as a failure in a check like the one in
// zor_com_configure_mutual_op_mode.
int zor_com_set_sc_frequency_stub(uint16_t) { return 0; }
int zor_com_set_sc_cycle_count_stub(uint8_t) { return 0; }
int zor_com_set_sc_gsel_stub(uint16_t) { return 0; }
int zor_com_set_sc_gain_offset_stub(uint16_t*, uint16_t*, uint8_t, int) { return 0; }
int zor_com_set_sc_offset_waveform_stub(int16_t*, int16_t*) { return 0; }
