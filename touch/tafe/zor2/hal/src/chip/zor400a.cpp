// ZOR400A: 30 TX by 22 RX lines, plain register frames, an island record.
#include "zor_common.h"
#include "zor_models.h"

// Holds the model's fixed limits and function slots as constant data, through which the shared
// helpers and the model's own files reach the chip. The last used group boundaries follow the line
// counts: tx ends at 29 for 30 TX lines, correlator, offset and lna at 21 for 22 RX lines. The
// scan group is empty here, yet bring-up calls its start_scan, so that slot must be filled before
// zor400a_initialize_scan runs.
zor_chip zor400a = {
    .chip_ids = {0xB1, 0xB2},
    .hal_info = ZOR_HAL_INFO("ZOR400A"),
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
                    .tx_selfcap = {},
                },
        },
    .map = {},
    .config = {.ttw_fw = TTW_PSI_FW, .ttw_support_mode = ZOR_TTW_BASELINE,
               .update_inuse_param = zor_com_update_inuse_param,
               .get_inuse_scan_mode = zor_com_get_inuse_scan_mode},
    .access = {.chip = ZOR_ACCESS_CHIP(chip_write, chip_read), .write_word = chip_write_word},
    .init = {.num_of_frames_to_drop_on_por = 0,
             .configure_runtime = zor400a_configure_scan,
             .init_drive_channel = zor400x_init_drivechannel,
             .init_sense_channel = zor400x_init_sensechannel},
    .frame_process = {zor400a_convert_frame, zor_com_deconvolve_with_0D, zor_com_process_noise_frame},
    .scan = {},
    .mcu = {.supported_protocol = 6, .copy_firmware = prepareToLoadfirmwareIn_init6},
    .freq_search = {},
    .test = {},
    .op_pt = {.get_scan_interval = zor400x_get_scan_interval_us},
};

// The island access table has no interrupt slots, just register, reset and delay ones. Its config
// is left empty, and zor400a_initialize_scan tests config.init for null before calling it.
zor_chip_timg zor400a_timg = {
    .config = {},
    .access = {.chip = {chip_write, chip_read, chip_reset_pin, chip_delay}, .write_word = chip_write_word},
    .scan = {},
    .mcu = {},
    .op_pt = {},
};
