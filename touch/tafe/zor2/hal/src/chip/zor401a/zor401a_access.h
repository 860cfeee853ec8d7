// What ZOR401A's model files share: one-register access through the model's
// CRC-protected slots, the wait primitive, analog words and the operation
// names its log lines carry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zor_bringup.h"
#include "zor_chip.h"
#include "zor_models.h"

namespace zor401a_access {

inline int write_word(uint16_t reg, uint16_t value) { return zor401a.access.write_word(reg, value); }
inline int write_block(uint16_t reg, uint16_t* words, uint16_t n) { return zor401a.access.chip.write(reg, words, n); }
inline int read_block(uint16_t reg, uint16_t* words, uint16_t n) { return zor401a.access.chip.read(reg, words, n); }
inline int read_word(uint16_t reg, uint16_t* value) { return read_block(reg, value, 1); }
inline void wait_us(uint32_t us) { zor401a.access.chip.delay(us); }

// Writes n copies of one word from `reg` on, in as few transfers as the
// block below holds.
int fill_words(uint16_t reg, uint16_t value, uint16_t n);

}  // namespace zor401a_access

// ---- model operations (zor401a_*.cpp) --------------------------------------------

// Register sequences, bring-up and scan start-up.
int zor401a_write_analog_word(uint16_t reg, uint16_t value);
int zor401a_read_analog_word(uint16_t reg, uint16_t* value);
int zor401a_access_sequence(void);
int zor401a_reset_sequence(bool soft);
int zor401a_initialize_scan(void);
int zor401a_idle_setup(int16_t* baseline, size_t words, uint16_t control);
void zor401a_update_partial_scan_polarity_ram(void);
void zor401a_generate_selfcap_polarity_ram(void);
int zor401a_update_configparams_for_mcu(void);

// Scan control and chip state.
int zor401a_start_scan(bool mop_en);
int zor401a_stop_scan(void);
int zor401a_stop_scan_workaround(void);
int zor401a_stop_scan_talo_idle(void);
int zor401a_sanitize_scan_mode(void);
int zor401a_restore_scan_mode(void);
int zor401a_set_scan_mode(zor400x_scan_mode mode, bool mop_en);
void zor401a_com_update_chip_state(zor400x_chip_states state, uint16_t value);
uint16_t zor401a_com_get_chip_state(zor400x_chip_states state);
e_self_cap_scan_mode zor401a_get_self_cap_scan_mode(void);
// The scan mode word of 0x6015 for single shot or free run.
uint16_t zor401a_scan_mode_word(zor400x_scan_mode mode);

// MCU, firmware and touch-to-wake parameters.
int zor401a_GetCoOrds(void);
int zor401a_ToggleDebugModeTalo(uint8_t toggle);
int zor401a_check_talo_deactivated(void);
int zor401a_mcu_send_command(uint16_t command, bool init);
int zor401a_initialize_mcu(void);
int zor401a_parse_talostat(uint16_t* type, uint16_t value);
int zor401a_ttw_continue(void);
int zor401a_check_and_load_firmware(uint16_t* fwimage, bool init, uint16_t fw_flag);
int zor401a_ConfigParamsToTalo(void);
int zor401a_runtime_based_ConfigParams_for_mcu(void);

// Operating-point programming.
int zor401a_configure_op_mode(tsc_op_mode_s* op_mode, bool mode_change);
int zor401a_set_frequency(uint16_t freq, uint16_t f2f1_percentage);
int zor401a_set_sc_frequency(uint16_t freq);
int zor401a_set_cycle_count(uint8_t count);
int zor401a_set_sc_cycle_count(uint8_t count);
int zor401a_set_gain_offset(uint16_t* gain, uint16_t* offset, size_t words);
int zor401a_set_sc_gain_offset(uint16_t* gain, uint16_t* offset, uint8_t feedback, int channels);
int zor401a_set_gsel(uint16_t gsel);
int zor401a_set_sc_gsel(uint16_t gsel);
int zor401a_set_tx_phase(int16_t* delays, uint16_t* group_sizes, size_t words);
int zor401a_set_sc_tx_phase(int16_t* delays, uint16_t* group_sizes, size_t words);
int zor401a_set_cor_phase(int16_t* cor, int16_t* cor_b, size_t words);
int zor401a_set_sc_cor_phase(int16_t* cor, int16_t* unused, size_t words);
int zor401a_set_offset_waveform(int16_t* phase, int16_t* amp, size_t words, int16_t split_delay);
int zor401a_set_sc_offset_waveform(int16_t* phase, int16_t* amp);
int zor401a_set_sc_coarse_dacs(uint8_t coarse);
int zor401a_set_sc_fine_dacs(uint8_t* fine);
int zor401a_setup_polarity(polarity_ram_mode mode);
int zor401a_set_split_scan(bool route, uint8_t count);
int zor401a_set_drive_channel(uint16_t* words, size_t n);
int zor401a_set_sense_channel(uint16_t* words, size_t n);
int zor401a_set_frame_rate(uint16_t rate);
int zor401a_initialize_mopctl(void);
// First analog register of RX line i's block of four.
inline constexpr uint16_t zor401a_rx_base(unsigned i) { return zor_com_rx_analog_base(i); }

// Calibration, register dump, noise sensing and the AFE test mode.
inline constexpr size_t ZOR401A_REG_DUMP_WORDS = 296;
int zor401a_dco_calibration(uint16_t* output, uint16_t dco_value);
int zor401a_reg_dump(uint16_t* buffer);
int zor401a_configure_noise_sense_mode(bool lower_gain);
int zor401a_enable_afe_test_mode(void* sensor_tuning_ptr, e_afe_test_update_param param);
int zor401a_update_afe_test_mode(void* sensor_tuning_ptr, e_afe_test_update_param param);
int zor401a_disable_afe_test_mode(void* sensor_tuning_ptr, e_afe_test_update_param param);

// MCU power programmes (zor401a_power.cpp).
int zor401a_active_talo(bool wait_stop);
int zor401a_idle_mode_Talo(int16_t* baseline);
int zor401a_ExitTTWTalo(void);
int zor401a_EnterTTWTalo(void);
