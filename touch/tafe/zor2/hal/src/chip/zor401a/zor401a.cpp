// ZOR401A: 30 TX by 22 RX lines, CRC-protected register frames, the
// self-capacitance rows A and B, no island record.
#include "inspection_jobs.h"
#include "zor_common.h"
#include "zor_models.h"

namespace {

using zor_map = decltype(zor_chip::map);

// Fills [from, to] of a map with value(i).
template <size_t N, class F>
constexpr void fill(uint8_t (&m)[N], size_t from, size_t to, F value) {
  for (size_t i = from; i <= to; ++i) m[i] = static_cast<uint8_t>(value(i));
}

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
  for (size_t r : {0, 1, 2, 3, 6, 7, 8, 11, 12, 13, 14, 16, 17, 18, 19}) m.rx_sense_ch_self_rowA[r] = 0xFF;
  for (size_t r : {0, 1, 2, 3, 6, 7, 8, 9, 11, 12, 13, 14, 16, 17, 18}) m.rx_sense_ch_self_rowB[r] = 0xFF;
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
               .get_inuse_scan_mode = zor_com_get_inuse_scan_mode},
    .access = {.chip = ZOR_ACCESS_CHIP(chip_write_crc, chip_read_crc), .write_word = chip_write_word_crc},
    .init = {.num_of_frames_to_drop_on_por = 19,
             .configure_runtime = zor401a_configure_scan,
             .init_drive_channel = zor400x_init_drivechannel,
             .init_sense_channel = zor400x_init_sensechannel},
    .frame_process = {zor401a_convert_frame, zor_com_deconvolve_with_0D, zor_com_process_noise_frame},
    .scan = {},
    .mcu = {.supported_protocol = 6, .copy_firmware = prepareToLoadfirmwareIn_init6},
    .freq_search = {},
    .test = {.select_inspection = zor_com_inspection_select},
    .op_pt = {.get_scan_interval = zor400x_get_scan_interval_us},
};
