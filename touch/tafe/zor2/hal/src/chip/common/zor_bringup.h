// Bring-up and operating-point programming of the models: the code they
// share, each model giving its own registers, waits, texts and trace codes
// (bring-up sequence, MCU protocol, start-up and power moves, register
// sequences, setters, mutual operating mode, oscillator dividers, offset
// waveform image, firmware download, chip-state flags) and ZOR400A's own
// calibration, scan start-up and setters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zor_chip.h"

// Offset-DAC waveform tables (both bytes of a word carry the sample).
extern const uint16_t (&Config_RAMOW)[32];
extern const uint16_t (&Config_Self_RAMOW)[32];
extern const uint16_t (&Config_401A_Self_RAMOW)[32];
extern const uint16_t (&Config_Square_RAMOW)[32];
extern const uint16_t (&Config_400B_Self_RAMOW)[32];

// ---- the inspection bracket of every model ---------------------------------------
// Log prefixes ("[ZOR400A]") of the sanitize and restore texts, and the trace
// words the model writes for them (trace file 0: none).
struct zor_scan_bracket {
  const char* prefix;
  const char* restore_prefix;
  uint8_t trace_file;
  uint16_t trace_idle;
  uint16_t trace_stop;
  uint16_t trace_restore;
  // Set: a failed restore logs "<function> failed (<code>)" instead.
  const char* restore_function = nullptr;
};
int zor_com_sanitize_scan(zor_chip& c, const zor_scan_bracket& b);
int zor_com_restore_scan(zor_chip& c, const zor_scan_bracket& b);

// ---- every model, with its own registers ------------------------------------------
// The image of a firmware slot (the whole download in single-firmware mode)
// of `words` words; null, logged with `function`, without a download, for a
// missing slot (`missing` logged, *absent set) or an image that does not lie
// inside the download.
uint16_t* zor_com_firmware_image(afe_hal_fw_mode slot, uint32_t words, const char* function, const char* missing,
                                 bool* absent);
using zor_write_word_fn = int (*)(uint16_t address, uint16_t value);
int zor_com_write_analog_word(zor_write_word_fn write_word, uint16_t index_register, uint16_t data_register,
                              uint16_t reg, uint16_t value);
// The analog VCM and swing codes of a voltage in mV: values out of the
// controller's range (VCM 1300..1800, swing 1900..3600) clamp to the nearest
// code and clear *in_range.
uint16_t zor_com_vcm_code(uint16_t mv, bool* in_range);
uint16_t zor_com_swing_code(uint16_t mv, bool* in_range);
// The split-scan word for `count` TX lines after the split: the lines before
// it, the route bit and the partial count.
uint16_t zor_com_split_scan_word(bool route, uint8_t count);
// The frame period register at `rate` Hz, in 32 kHz ticks; 0 without a rate.
uint16_t zor_com_frame_period(uint16_t rate);
using zor_read_word_fn = int (*)(uint16_t address, uint16_t* value);
// An analog word read: its index with the read bit (0x8000), then the data
// register; -1 without a place for the value.
int zor_com_read_analog_word(zor_write_word_fn write_word, zor_read_word_fn read_word, uint16_t index_register,
                             uint16_t data_register, uint16_t reg, uint16_t* value);
int zor_com_access_sequence(zor_write_word_fn write_word, uint16_t access_register);
// The protected stop: unlocked, 0x0400 to `reg`, unlocked again, 0 to it.
int zor_com_stop_scan_workaround(const zor_chip& c, uint16_t reg);
// The cycle word (count x 32) to `cycle_reg`, then its divider (0x1F0000 /
// the word) to `divider_reg`; a count of 0 has no divider and is refused
// ("<prefix> cycle count 0 refused").
int zor_com_write_cycles(const zor_chip& c, uint16_t cycle_reg, uint16_t divider_reg, uint8_t count,
                         const char* prefix);
// Soft (0x0080 to the soft-reset register) or pin reset, 20 ms, then the
// reset bit cleared.
int zor_com_reset_sequence(zor_write_word_fn write_word, uint16_t soft_reset_register, bool soft);
using zor_read_fn = int (*)(uint16_t address, uint16_t* words, uint16_t count);
// Up to 60 reads of the CPU control register 20 ms apart until it reads 0;
// the OR of the reads' statuses, with 5 after a time-out. `trace` (may be
// null) gets 0xD1 for a failed read and 0xD2 for the time-out.
int zor_com_check_talo_deactivated(zor_read_fn read, uint16_t cpu_control, const char* function,
                                   void (*trace)(uint16_t code));
// A model's MCU: the command word and CPU control register, the two set-up
// words a start command writes first, the halt command and its wait, the
// image size, and the name the firmware load logs under (null: it logs
// nothing).
struct zor_mcu_protocol {
  zor_write_word_fn write_word;
  uint16_t command;
  uint16_t cpu_control;
  uint16_t polarity_flag;
  uint16_t init_flag;
  uint16_t deactivate;
  uint32_t deactivate_wait_us;
  void (*delay)(uint32_t microseconds);
  int (*check_deactivated)(void);
  uint16_t image_words;
  const char* log_function;
};
// A command; a start (`init`) clears the polarity flag, sets the init flag
// to the handshake first and releases the CPU after.
int zor_com_mcu_send_command(const zor_mcu_protocol& p, uint16_t command, bool init);
// Loads `fwimage` unless the image with `fw_flag` is in the MCU already,
// halting a running MCU first (`init` false); the loaded image's flag word
// becomes the current one, a half-done load clears it.
int zor_com_check_and_load_firmware(const zor_mcu_protocol& p, uint16_t* fwimage, bool init, uint16_t fw_flag);
// What a model's MCU start-up logs and traces: the name and missing-slot text
// of the ACTIVE image, the prefix of its step texts ("Talo firmware download
// failed" ...), that of its final failure text, and the trace codes of a
// missing slot, a failed download, failed parameters and a failed handshake
// (trace null: none).
struct zor_mcu_startup {
  const char* function;
  const char* missing;
  const char* prefix;
  const char* failed_prefix;
  void (*trace)(uint16_t code);
  uint16_t trace_missing;
  uint16_t trace_download;
  uint16_t trace_params;
  uint16_t trace_handshake;
};
// The MCU at bring-up: the ACTIVE image loaded, the parameter blocks and the
// partial-scan polarity image written, the handshake set and the CPU left
// halted; -1 for a failed load or parameter block, else the OR of the
// handshake writes. The MCU flag is cleared after the handshake.
int zor_com_initialize_mcu(zor_chip& c, const zor_mcu_protocol& p, const zor_mcu_startup& s);
// One word of MCU data RAM and its value.
struct zor_ram_word {
  uint16_t word;
  uint16_t value;
};
inline constexpr size_t kZorGestureParamWords = 14;
// The partial-scan word: the partial count, in both bytes on a split scan.
uint16_t zor_com_partial_scan_word(void);
// The MCU's touch-to-wake thresholds of the current operating point, its DCO
// counts, the gesture frame rate and wake period and the partial-scan word,
// in their write order, laid out from `base` (the gesture frame rate).
void zor_com_gesture_params(uint16_t base, zor_ram_word (&out)[kZorGestureParamWords]);
int zor_com_write_ram_words(zor_write_word_fn write_word, const zor_ram_word* words, size_t n);
// The MCU leaves its idle programme: the wake command (15) and 1 ms, or the
// CPU stopped through `cpu_control`; the MCU and idle flags cleared, then,
// after the wake command, the wait for the halt. The OR of the accesses.
int zor_com_mcu_leave_idle(const zor_chip& c, uint16_t cpu_control, bool wait_stop);
// Touch-to-wake back to host scanning: the host scan stopped first where the
// model does so, the halt command (`halt_init`: sent as a start command) and
// its wait, the wait for the halt; with a set of images the ACTIVE image
// loaded through `load` (a missing slot logs `missing` under `function`,
// gets `trace_missing` (trace null: none) and fails the move); then all four
// flags cleared, the normal scan's in-use parameters, the active frame rate
// and free running started. The OR of the steps as a 16-bit status.
struct zor_ttw_exit {
  bool stop_scan_first;
  bool halt_init;
  uint32_t halt_wait_us;
  int (*load)(uint16_t* fwimage, bool init, uint16_t fw_flag);
  uint16_t image_words;
  const char* function;
  const char* missing;
  void (*trace)(uint16_t code);
  uint16_t trace_missing;
};
int zor_com_exit_ttw(const zor_chip& c, const zor_ttw_exit& e);
// The MCU status word's event type: 32 double tap, 64 stroke report, 256
// idle response, 512 early wake; -1 (type unchanged) for any other word.
int zor_com_parse_talostat(uint16_t* type, uint16_t value);
// Where a model's touch-to-wake coordinate feed is announced and how its
// reader reports: the register read, the MCU RAM words of the feed address
// and size, the panel lines the flips mirror across, and the model's log
// and trace hooks (any may be null): the address and size as read, a size
// cut to the buffer, the feed words read, a header or size mismatch.
struct zor_feed_reader {
  int (*read)(uint16_t reg, uint16_t* words, uint16_t n);
  uint16_t address_word;
  uint16_t size_word;
  uint16_t tx_count;
  uint16_t rx_count;
  void (*announced)(uint16_t address, uint16_t size);
  void (*oversized)(void);
  void (*feed_read)(void);
  void (*mismatch)(uint16_t header);
};
// Reads and decodes the feed into the driver context's AUEInfo. Only a feed
// read whole, with its header and the size it announced, is decoded; any
// other leaves no points and no strokes. The OR of the register reads.
int zor_com_get_coords(const zor_feed_reader& f);
// What the driver context keeps of the scan a model now runs at `freq`:
// its point, frequency, integration time and frame period (the integration
// time while searching).
void zor_com_record_scan(const zor_chip& c, uint16_t freq, int16_t op_pt_index, bool searching);

// A model's bring-up after the configuration load, step by step; each step
// that fails ends it with its own number and text ("<prefix> Voltage
// configuration failed!"):
//   DCO NMIN -1 | DCO NMAX or NMIN > NMAX -2 | voltages -3 | receiver -4
//   MCU -5 | mutual scan start-up -6 | scanning 0
// The counts go to `nmin` and `nmax` and are logged after `dco_prefix`;
// NMIN above NMAX logs `dco_reset_text` and resets the controller (soft or
// by the pin). Trace codes (trace null: none) in the order of the steps.
struct zor_bringup_sequence {
  const char* prefix;
  const char* dco_prefix;
  const char* dco_reset_text;
  bool soft_reset;
  uint16_t* nmin;
  uint16_t* nmax;
  int (*dco_calibration)(uint16_t* output, uint16_t code);
  int (*set_voltages)(void);
  int (*receiver_calibration)(void);
  int (*mutual_scan_startup)(void);
  void (*trace)(uint16_t code);
  uint16_t trace_nmin;
  uint16_t trace_nmax;
  uint16_t trace_reset;
  uint16_t trace_dco;
  uint16_t trace_voltages;
  uint16_t trace_receiver;
  uint16_t trace_mcu;
  uint16_t trace_mutual;
};
int zor_com_initialize_scan(zor_chip& c, const zor_bringup_sequence& s);

// ---- shared by ZOR400A and ZOR401A ---------------------------------------------
// The drive and sense voltage words through the model's analog write: the
// mutual swing and VCM codes, the same with the self swing, the self VCM.
// `vcm` and `swing` give the codes of a voltage (and report one out of
// range); the OR of the writes.
int zor_com_set_voltages(const zor_chip& c, uint16_t (*vcm)(uint16_t mv), uint16_t (*swing)(uint16_t mv));
// Receiver calibration: two words cleared at `pre_clear`, one cycle, the
// calibration started at `control` and, 2 ms on, found done (bit 1 clear);
// the 22 calibration words at `data` logged ("<prefix> CD0 = ..."), the DCO
// measurement switched off and 0x0600 to `clock_setup`. The OR of the
// accesses, -1 for a calibration still busy. `trace` (null: none) gets
// `trace_failed` for a failed or busy calibration, `trace_finish` for a
// failed finish.
struct zor_rx_calibration {
  uint16_t pre_clear;
  uint16_t control;
  uint16_t data;
  uint16_t clock_setup;
  const char* prefix;
  void (*trace)(uint16_t code);
  uint16_t trace_failed;
  uint16_t trace_finish;
};
int zor_com_receiver_calibration(zor_chip& c, const zor_rx_calibration& k);
int zor_com_configure_mutual_op_mode(tsc_op_mode_s* op_mode, bool mode_change);
void zor_com_update_partial_scan_polarity_ram(void);
// What the MCU's idle scan compares against: thresholds of the operating
// point, the baseline (at most one frame) at `baseline_address`, the shift
// word, the control word; ZOR400A also programs the partial-scan period.
int zor_com_idle_setup(const zor_chip& c, uint16_t baseline_address, bool partial_period, int16_t* baseline,
                       size_t words, uint16_t control);
int zor_com_set_mc_optimal_cycle(uint16_t time_us);
// First analog register of RX line i's block of four (11 lines a bank).
inline constexpr uint16_t zor_com_rx_analog_base(unsigned i) {
  return static_cast<uint16_t>(4u * (16u * (i / 11u + 1u) + i % 11u + 1u));
}
// The mutual gain and offset words (`fixed` | gain << 5 | offset) through the
// analog write: without words one to `all_rx` from the first pair, else one
// to each of up to 22 lines' first register; -1 without gains or offsets.
int zor_com_set_gain_offset(const zor_chip& c, uint16_t all_rx, uint16_t fixed, const uint16_t* gain,
                            const uint16_t* offset, size_t words);
// The correlation phases (4 words at most, 7 bits each) at `reg`: the first
// halves given, or read back without them; the second halves, on a split
// route, into the high byte of each word after `keep` masked the word. No
// phases or no words write nothing.
int zor_com_set_cor_phase(const zor_chip& c, uint16_t reg, uint16_t keep, const int16_t* first, const int16_t* second,
                          size_t words);
// A channel-enable pair (drive or sense): at most two words, to the register
// and to the MCU's copy; null words write the in-use pair, no words write
// nothing.
int zor_com_write_enable_words(const zor_chip& c, uint16_t reg, uint16_t mcu_word, uint16_t* words, size_t count,
                               uint16_t* in_use);
// The polarity RAM at `reg` for a mode: the 400-word image (multi- or single
// drive), the four-word drive-test pattern or 400 zeros. An unknown mode
// writes nothing, logs under `function` and gets `trace_code` (trace null:
// none); it returns 0.
int zor_com_setup_polarity(const zor_chip& c, uint16_t reg, polarity_ram_mode mode, const char* function,
                           void (*trace)(uint16_t code), uint16_t trace_code);
// The split-scan word to the MCU's copy, then to the register; a split after
// no lines writes nothing.
int zor_com_set_split_scan(const zor_chip& c, uint16_t reg, uint16_t mcu_word, bool route, uint8_t count);
int zor_com_get_freq_factors(uint16_t freq, uint16_t* prange, uint16_t* pndiv, uint16_t* pmdiv);
int zor_com_init_off_wav_mem(const uint16_t* wave, int16_t phase1, int16_t amp1, int16_t phase2, int16_t amp2);
int zor_com_load_firmware(uint16_t* fwimage, uint16_t image_size);
void zor_com_update_chip_state(zor400x_chip_states selection, uint16_t state);
uint16_t zor_com_get_chip_state(zor400x_chip_states selection);
int zor_com_set_sc_frequency_stub(uint16_t frequency);
int zor_com_set_sc_cycle_count_stub(uint8_t count);
int zor_com_set_sc_gsel_stub(uint16_t gsel);
int zor_com_set_sc_gain_offset_stub(uint16_t* gain, uint16_t* offset, uint8_t control, int channels);
int zor_com_set_sc_offset_waveform_stub(int16_t* phases, int16_t* amplitudes);

// ---- ZOR400A: register sequences, calibration, initialization ------------------
int zor400a_write_analog_word(uint16_t reg, uint16_t value);
int zor400a_access_sequence(void);
int zor400a_reset_sequence(bool soft);
int zor400a_dco_calibration(uint16_t* output, uint16_t dco_value);
int zor400a_initialize_scan(void);
int zor400a_start_scan(bool mop_en);
int zor400a_set_scan_mode(zor400x_scan_mode mode, bool mop_en);
void zor400a_update_partial_scan_polarity_ram(void);
void zor400a_generate_selfcap_polarity_ram(void);

// ---- ZOR400A: MCU -----------------------------------------------------------------
int zor400a_initialize_mcu(void);
int zor400a_check_and_load_firmware(uint16_t* fwimage, bool init, uint16_t fw_flag);
int zor400a_mcu_send_command(uint16_t command, bool init);
int zor400a_check_talo_deactivated(void);
int zor400a_parse_talostat(uint16_t* type, uint16_t value);
int zor400a_ttw_continue(void);
int zor400a_update_configparams_for_mcu(void);
int zor400a_runtime_based_ConfigParams_for_mcu(void);

// ---- ZOR400A: scan control and MCU power states ------------------------------------
int zor400a_stop_scan(void);
int zor400a_stop_scan_workaround(void);
int zor400a_stop_scan_talo_idle(void);
int zor400a_ToggleDebugModeTalo(uint8_t toggle);
int zor400a_sanitize_scan_mode(void);
int zor400a_restore_scan_mode(void);
int zor400a_active_talo(bool wait_stop);
int zor400a_idle_partial_Talo(int16_t* baseline);
int zor400a_ExitTTWTalo(void);
int zor400a_EnterTTWTalo(void);

// ---- ZOR400A: island record -----------------------------------------------------
void zor400a_config_timg(void);
void zor400a_update_chip_state_timg(zor400x_chip_states selection, uint16_t state);
int zor400a_mcu_send_command_timg(uint16_t command, bool init);
int zor400a_parse_talostat_timg(uint16_t* type, uint16_t value);
int zor400a_ttw_continue_timg(void);
int zor400a_set_frame_rate_timg(uint16_t rate, bool is_idle);
// Reads and decodes the touch-to-wake coordinate feed into the driver
// context's AUEInfo; the OR of its register reads.
int zor400a_GetCoOrds_timg(void);

// ---- ZOR400A: operating-point setters ---------------------------------------------
int zor400a_set_frequency(uint16_t freq, uint16_t f2f1_percentage);
int zor400a_set_cycle_count(uint8_t count);
int zor400a_set_gain_offset(uint16_t* gain, uint16_t* offset, size_t words);
int zor400a_set_gsel(uint16_t gsel);
int zor400a_set_tx_phase(int16_t* delays, uint16_t* group_sizes, size_t words);
int zor400a_set_cor_phase(int16_t* first_half, int16_t* second_half, size_t words);
int zor400a_set_offset_waveform(int16_t* phases, int16_t* amplitudes, size_t words, int16_t split_delay);
int zor400a_setup_polarity(polarity_ram_mode mode);
int zor400a_set_split_scan(bool route, uint8_t count);
int zor400a_set_drive_channel(uint16_t* xcfg, size_t words);
int zor400a_set_sense_channel(uint16_t* ycfg, size_t words);
int zor400a_set_frame_rate(uint16_t rate);
int zor400a_initialize_mopctl(void);
int zor400a_configure_noise_sense_mode(bool lower_gain);
int zor400a_idle_setup(int16_t* baseline, size_t words, uint16_t control);
