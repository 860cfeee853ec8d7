// ZOR401A: 30 TX by 22 RX lines, CRC-protected register frames, the
// self-capacitance rows A and B, no island record.
#include "inspection_jobs.h"
#include "zor401a_access.h"
#include "zor_bringup.h"
#include "zor_common.h"
#include "zor_models.h"

namespace {

using zor_map = decltype(zor_chip::map);

// Fills [from, to] of a map with value(i).
template <size_t N, class F>
constexpr void fill(uint8_t (&m)[N], size_t from, size_t to, F value) {
  // Both bounds are inclusive, so 0 to 6 fills seven entries, and `to` must stay below N. The cast
  // brings the index or 0xFF from the callbacks down to one byte.
  for (size_t i = from; i <= to; ++i) m[i] = static_cast<uint8_t>(value(i));
}

// Builds the line maps of the two self-capacitance rows. Entries that no step below touches keep
// the zero from m{}, which is also a valid line number, so "no line" has to be written out as
// 0xFF. The TX ranges must cover 0 to 29 without gaps in each row.
constexpr zor_map zor401a_map() {
  zor_map m{};
  auto same = [](size_t i) { return i; };
  auto none = [](size_t) { return 0xFF; };
  fill(m.tx_map_self_rowA, 0, 6, same);
  fill(m.tx_map_self_rowA, 7, 14, none);
  fill(m.tx_map_self_rowA, 15, 22, same);
  fill(m.tx_map_self_rowA, 23, 29, none);
  fill(m.tx_map_self_rowB, 0, 6, none);
  fill(m.tx_map_self_rowB, 7, 14, same);
  fill(m.tx_map_self_rowB, 15, 22, none);
  fill(m.tx_map_self_rowB, 23, 29, same);
  // The marker works the other way round here: 0xFF goes to the receivers that row A's TX lines
  // are paired with, the same 15 numbers as in a_low and a_high below. Of the 22 receivers, 4, 5,
  // 9, 10, 15, 20 and 21 keep zero.
  for (size_t r : {0, 1, 2, 3, 6, 7, 8, 11, 12, 13, 14, 16, 17, 18, 19}) m.rx_sense_ch_self_rowA[r] = 0xFF;
  // Matches b_low and b_high. The difference from row A is that receiver 9 is marked and 19 is
  // not, so the zeros are at 4, 5, 10, 15, 19, 20 and 21.
  for (size_t r : {0, 1, 2, 3, 6, 7, 8, 9, 11, 12, 13, 14, 16, 17, 18}) m.rx_sense_ch_self_rowB[r] = 0xFF;
  // The four tables list the receiver for each TX line of a range, in order, and skip some
  // numbers. Their sizes must equal the lengths of the ranges they fill: 7, 8, 8 and 7.
  constexpr uint8_t a_low[7] = {0, 1, 2, 3, 6, 7, 8};
  constexpr uint8_t a_high[8] = {11, 12, 13, 14, 16, 17, 18, 19};
  constexpr uint8_t b_low[8] = {0, 1, 2, 3, 6, 7, 8, 9};
  constexpr uint8_t b_high[7] = {11, 12, 13, 14, 16, 17, 18};
  fill(m.tx_line_x_rx_sense_rowA, 0, 6, [&](size_t i) { return a_low[i]; });
  fill(m.tx_line_x_rx_sense_rowA, 7, 14, none);
  fill(m.tx_line_x_rx_sense_rowA, 15, 22, [&](size_t i) { return a_high[i - 15]; });
  fill(m.tx_line_x_rx_sense_rowA, 23, 29, none);
  fill(m.tx_line_x_rx_sense_rowB, 0, 6, none);
  fill(m.tx_line_x_rx_sense_rowB, 7, 14, [&](size_t i) { return b_low[i - 7]; });
  fill(m.tx_line_x_rx_sense_rowB, 15, 22, none);
  fill(m.tx_line_x_rx_sense_rowB, 23, 29, [&](size_t i) { return b_high[i - 23]; });
  return m;
}

}  // namespace

// Callers reach the model through these slots, and the one-register helpers of zor401a_access go
// through the access slots too, so replacing a slot redirects them. Group boundaries are the last
// index of each group: TX ends 6, 14, 22 and 29 are the ranges used in the map, and the offset
// ends 10 and 21 split 22 receivers into two groups of 11. The self-capacitance offsets follow
// from the frame size: (30 TX + 3 noise rows) * 22 RX = 726, and 22 column values later the row
// part begins at 748. A change to the line counts must be carried into all of these.
zor_chip zor401a = {
    .chip_ids = {0xB3},
    .hal_info = ZOR_HAL_INFO("ZOR401A"),
    .limits =
        {
            .tx_max_count = 30,
            .rx_max_count = 22,
            .background_noise_max_count = 3,
            .tx_phase_delay_count = 4,
            .correlation_phase_delay_count = 4,
            .offset_block_count = 2,
            .xcfg_group_count = 2,
            .ycfg_group_count = 2,
            .group_boundary =
                {
                    .tx = {6, 14, 22, 29, 0},
                    .correlator = {5, 10, 15, 21},
                    .offset = {10, 21, 0, 0},
                    .lna = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21},
                    .tx_selfcap = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                   15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29},
                },
        },
    .map = zor401a_map(),
    .config = {.rawframe_selfcap_col_offset = 726,
               .rawframe_selfcap_row_offset = 748,
               .ttw_fw = TTW_SCI_FW,
               .ttw_support_mode = ZOR_TTW_SCAN,
               .update_inuse_param = zor_com_update_inuse_param,
               .get_inuse_scan_mode = zor_com_get_inuse_scan_mode,
               .update_partial_scan_polarity_ram = zor401a_update_partial_scan_polarity_ram,
               .update_configparams_for_mcu = zor401a_update_configparams_for_mcu,
               .generate_selfcap_polarity_ram = zor401a_generate_selfcap_polarity_ram},
    .access = {.chip = ZOR_ACCESS_CHIP(chip_write_crc, chip_read_crc),
               .write_word = chip_write_word_crc,
               .write_analog_word = zor401a_write_analog_word,
               .read_analog_word = zor401a_read_analog_word,
               .access_sequence = zor401a_access_sequence,
               .reset_sequence = zor401a_reset_sequence},
    .init = {.num_of_frames_to_drop_on_por = 19,
             .configure_runtime = zor401a_configure_scan,
             .initialization_sequence = zor401a_initialize_scan,
             .init_drive_channel = zor400x_init_drivechannel,
             .init_sense_channel = zor400x_init_sensechannel,
             .setup_idle = zor401a_idle_setup},
    .frame_process = {zor401a_convert_frame, zor_com_deconvolve_with_0D, zor_com_process_noise_frame},
    .scan = {.start_scan = zor401a_start_scan,
             .stop_scan = zor401a_stop_scan,
             .stop_scan_workaround = zor401a_stop_scan_workaround,
             .stop_scan_mcu = zor401a_stop_scan_talo_idle,
             .sanitize_scan = zor401a_sanitize_scan_mode,
             .restore_scan = zor401a_restore_scan_mode,
             .exit_idle = zor401a_active_talo,
             .enter_idle = zor401a_idle_mode_Talo,
             .exit_ttw = zor401a_ExitTTWTalo,
             .enter_ttw = zor401a_EnterTTWTalo,
             .set_scan_mode = zor401a_set_scan_mode,
             .update_state = zor401a_com_update_chip_state,
             .get_state = zor401a_com_get_chip_state,
             .get_self_cap_scan_mode = zor401a_get_self_cap_scan_mode},
    .mcu = {.supported_protocol = 6,
            .copy_firmware = prepareToLoadfirmwareIn_init6,
            .get_gesture_feed = zor401a_GetCoOrds,
            .toggle_debug = zor401a_ToggleDebugModeTalo,
            .check_deactivation = zor401a_check_talo_deactivated,
            .send_command = zor401a_mcu_send_command,
            .init = zor401a_initialize_mcu,
            .parse_status = zor401a_parse_talostat,
            .ttw_continue = zor401a_ttw_continue},
    .freq_search = {zor_com_frequency_scan_init, zor_com_frequency_scan, zor_com_frequency_scan_complete,
                    zor_com_frequency_hop},
    .test = {.select_inspection = zor_com_inspection_select,
             .reg_dump = zor401a_reg_dump,
             .set_noise_sense_mode = zor401a_configure_noise_sense_mode,
             .set_mc_optimal_cycle = zor_com_set_mc_optimal_cycle,
             .enable_afe_test_mode = zor401a_enable_afe_test_mode,
             .update_afe_test_mode = zor401a_update_afe_test_mode,
             .disable_afe_test_mode = zor401a_disable_afe_test_mode},
    .op_pt = {.set = zor401a_configure_op_mode,
              .set_mc_frequency = zor401a_set_frequency,
              .set_sc_frequency = zor401a_set_sc_frequency,
              .set_mc_cycle = zor401a_set_cycle_count,
              .set_sc_cycle = zor401a_set_sc_cycle_count,
              .set_mc_gain_offset = zor401a_set_gain_offset,
              .set_sc_gain_offset = zor401a_set_sc_gain_offset,
              .set_mc_gain_selection = zor401a_set_gsel,
              .set_sc_gain_selection = zor401a_set_sc_gsel,
              .set_mc_drive_phase = zor401a_set_tx_phase,
              .set_mc_correlation_phase = zor401a_set_cor_phase,
              .set_mc_offset_waveform = zor401a_set_offset_waveform,
              .set_sc_drive_phase = zor401a_set_sc_tx_phase,
              .set_sc_correlation_phase = zor401a_set_sc_cor_phase,
              .set_sc_offset_waveform = zor401a_set_sc_offset_waveform,
              .set_sc_coarse_dacs = zor401a_set_sc_coarse_dacs,
              .set_sc_fine_dacs = zor401a_set_sc_fine_dacs,
              .set_polarity_ram = zor401a_setup_polarity,
              .set_split_scan = zor401a_set_split_scan,
              .set_drive_channel = zor401a_set_drive_channel,
              .set_sense_channel = zor401a_set_sense_channel,
              .set_scan_rate = zor401a_set_frame_rate,
              .get_scan_interval = zor400x_get_scan_interval_us,
              .initialize_mopctl = zor401a_initialize_mopctl},
};
