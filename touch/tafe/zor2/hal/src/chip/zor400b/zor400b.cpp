// ZOR400B: 31 TX by 32 RX lines, plain register frames, no island record.
#include "zor_common.h"
#include "zor_models.h"

// Describes the ZOR400B to code that works through a zor_chip record: its identifier, its line
// limits and the functions behind each operation. The configure_runtime slot holds the
// configuration load, which itself calls the function in update_inuse_param, and the frame_process
// slots all end in the same reordering routine. The drive-channel slot holds a function with an
// empty body. The correlator and offset boundaries close four groups of eight RX lines, at 7, 15,
// 23 and 31, and the two ycfg groups cover the same 32 lines at 16 bits each.
zor_chip zor400b = {
    .chip_ids = {0xC1},
    .hal_info = ZOR_HAL_INFO("ZOR400B"),
    .limits =
        {
            .tx_max_count = 31,
            .rx_max_count = 32,
            .background_noise_max_count = 3,
            .tx_phase_delay_count = 5,
            .correlation_phase_delay_count = 4,
            .offset_block_count = 4,
            .xcfg_group_count = 0,
            .ycfg_group_count = 2,
            .group_boundary =
                {
                    .tx = {6, 13, 14, 15, 0},
                    .correlator = {7, 15, 23, 31},
                    .offset = {7, 15, 23, 31},
                    .lna = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                            16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
                    .tx_selfcap = {},
                },
        },
    .map = {},
    .config = {.ttw_fw = TTW_SCI_FW,
               .ttw_support_mode = ZOR_TTW_SCAN,
               .update_inuse_param = zor400b_update_inuse_param,
               .get_inuse_scan_mode = zor400b_get_inuse_scan_mode},
    .access = {.chip = ZOR_ACCESS_CHIP(chip_write, chip_read), .write_word = chip_write_word},
    .init = {.num_of_frames_to_drop_on_por = 0,
             .configure_runtime = zor400b_configure_scan,
             .init_drive_channel = zor400b_init_drivechannel_stub,
             .init_sense_channel = zor400b_init_sensechannel},
    .frame_process = {zor400b_convert_frame, zor400b_deinterleave, zor400b_deinterleave},
    .scan = {},
    .mcu = {.supported_protocol = 6, .copy_firmware = prepareToLoadfirmwareIn_init6},
    .freq_search = {},
    .test = {.reg_dump = zor400b_reg_dump},
    .op_pt = {.get_scan_interval = zor400x_get_scan_interval_us},
};
