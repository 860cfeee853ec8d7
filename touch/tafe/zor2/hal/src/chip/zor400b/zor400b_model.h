// ZOR400B's own code beside its record: the model's file-scope state (it
// keeps no common parameter block), its register sequences, calibration and
// bring-up, MCU protocol, scan control and MCU power states, operating-point
// setters, frequency search and the register dump.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zor_chip.h"

struct dco_s {
  uint16_t nmin;
  uint16_t nmax;
};

// The model's run-time state: written by its configuration load, calibration
// and setters, cleared by the configuration load of every bring-up.
struct zor400b_state_s {
  uint8_t op_modes_count;
  int16_t Prev_freq_Index;
  uint16_t mcap_data_size;
  uint16_t bscan_data_size;
  dco_s dco;
  uint16_t Curr_ScanFreq;
  zor400x_scan_mode target_scan_mode;
  uint16_t Old_ScanFrequency;
};
extern zor400b_state_s zor400b_state;

// ---- register sequences, calibration, bring-up -----------------------------------
int zor400b_write_analog_word(uint16_t reg, uint16_t value);
int zor400b_read_analog_word(uint16_t reg, uint16_t* value);
int zor400b_access_sequence(void);
int zor400b_reset_sequence(bool soft);
int zor400b_dco_calibration(uint16_t* output, uint16_t dco_value);
int zor400b_initialize_scan(void);
int zor400b_idle_setup_stub(int16_t* baseline, size_t words, uint16_t control);
// The offset-DAC waveform image into OFFSET_RAM: 0, or -1 / -2 for a DAC 1 /
// DAC 2 phase outside -32 .. 32 (nothing written).
int zor400b_init_off_wav_mem(const unsigned short* wave, short OFFDAC1_Phase, short OFFDAC1_Amp, short OFFDAC2_Phase,
                             short OFFDAC2_Amp);
// Range, N and M dividers of a frequency from the DCO counts; -1 without
// valid counts or for a frequency outside 125 .. 4000.
int zor400b_get_freq_factors(uint16_t freq, uint16_t* prange, uint16_t* pndiv, uint16_t* pmdiv);

// ---- MCU ----------------------------------------------------------------------------
inline constexpr uint16_t ZOR400B_IMAGE_WORDS = 8192;
int zor400b_initialize_mcu(void);
int zor400b_check_and_load_firmware(uint16_t* fwimage, bool init, uint16_t fw_flag);
int zor400b_load_firmware(uint16_t* fwimage, uint16_t image_size);
int zor400b_mcu_send_command(uint16_t command, bool init);
int zor400b_check_talo_deactivated(void);
int zor400b_parse_talostat(uint16_t* type, uint16_t value);
int zor400b_ttw_continue(void);
int zor400b_ConfigParamsToTalo(void);
// The image of a firmware slot, or null (logged) when the slot is missing or
// lies outside the downloaded image.
uint16_t* zor400b_slot_image(afe_hal_fw_mode slot, const char* missing);

// ---- scan control and chip state -------------------------------------------------------
int zor400b_start_scan(bool mop_en);
int zor400b_stop_scan(void);
int zor400b_stop_scan_talo_idle(void);
int zor400b_sanitize_scan_mode(void);
int zor400b_restore_scan_mode(void);
int zor400b_set_scan_mode(zor400x_scan_mode mode, bool mop_en);
void zor400b_update_chip_state(zor400x_chip_states selection, uint16_t state);
uint16_t zor400b_get_chip_state(zor400x_chip_states selection);
e_self_cap_scan_mode zor400b_get_self_cap_scan_mode(void);
int zor400b_ToggleDebugModeTalo(uint8_t toggle);

// ---- MCU power states ---------------------------------------------------------------------
int zor400b_active_talo(bool wait_stop);
int zor400b_idle_selfcap_Talo(int16_t* baseline);
int zor400b_ExitTTWTalo(void);
int zor400b_EnterTTWTalo(void);
int zor400b_GetCoOrds(void);

// ---- operating-point setters ----------------------------------------------------------------
int zor400b_configure_op_mode(tsc_op_mode_s* op, bool mode_change);
int zor400b_set_mc_frequency(uint16_t freq, uint16_t f2f1_percentage);
int zor400b_set_sc_frequency(uint16_t freq);
int zor400b_set_mc_cycle_count(uint8_t count);
int zor400b_set_sc_cycle_count(uint8_t count);
int zor400b_set_mc_gain_offset(uint16_t* gain, uint16_t* offset, size_t words);
int zor400b_set_sc_gain_offset(uint16_t* gain, uint16_t* offset, uint8_t control, int channels);
int zor400b_set_mc_gsel(uint16_t gsel);
int zor400b_set_sc_gsel(uint16_t gsel);
int zor400b_set_tx_phase(int16_t* delays, uint16_t* group_sizes, size_t words);
int zor400b_set_cor_phase(int16_t* a, int16_t* b, size_t words);
int zor400b_set_mc_offset_waveform(int16_t* phases, int16_t* amplitudes, size_t words, int16_t split_delay);
int zor400b_set_sc_offset_waveform(int16_t* phases, int16_t* amplitudes);
int zor400b_set_sc_coarse_dacs(uint8_t coarse);
int zor400b_set_sc_fine_dacs(uint8_t* fine);
int zor400b_setup_polarity(polarity_ram_mode mode);
int zor400b_set_split_scan_stub(bool route, uint8_t count);
int zor400b_set_drive_channel_stub(uint16_t* xcfg, size_t words);
int zor400b_set_sense_channel(uint16_t* ycfg, size_t words);
int zor400b_set_frame_rate(uint16_t rate);
int zor400b_ddic_report_rate(int mode);
// The TX-count register: -1 (logged, nothing written) for mutual >= 64,
// bscan >= 64 or self >= 16.
int zor400b_set_tx_counts(uint8_t mutual, uint8_t bscan, uint8_t self);
int zor400b_configure_noise_sense_mode(bool lower_gain);
int zor400b_set_mc_optimal_cycle(uint16_t time_us);

// ---- frequency search ------------------------------------------------------------------------
int zor400b_frequency_scan_init(void);
int zor400b_frequency_scan(size_t index);
int zor400b_frequency_scan_complete(int index);
int zor400b_frequency_hop(size_t index);
zor_inspection_item* zor400b_inspection_select(uint16_t test_id);
