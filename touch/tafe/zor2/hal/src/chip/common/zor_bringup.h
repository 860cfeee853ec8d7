// Bring-up and operating-point programming of the models: the code ZOR400A
// and ZOR401A share (mutual operating mode, cycle count for a time,
// oscillator dividers, offset waveform image, firmware download, chip-state
// flags) and ZOR400A's own initialization sequence, calibration, MCU
// protocol, register sequences, scan start-up and setters.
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

// ---- shared by ZOR400A and ZOR401A ---------------------------------------------
int zor_com_configure_mutual_op_mode(tsc_op_mode_s* op_mode, bool mode_change);
int zor_com_set_mc_optimal_cycle(uint16_t time_us);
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
int zor400a_stop_scan(void);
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
