// Configuration load and frame conversion of ZOR400A and ZOR401A: bind the
// model's constants and the chip layer's images into the common block, let
// the shared routines check and derive the set-up, and keep the frame sizes.
#include <cstring>

#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zor_common.h"
#include "zor_driver.h"

namespace {

// The common block keeps pointers to these records, not copies, so they need static storage and
// must stay writable through those pointers.
sZorComRegDef zor400a_reg_def = {0x6026, 0};
sZorComRegDef zor401a_reg_def = {0x602B, 0};
channel_config_t zor400a_channel_config = {true, true, true, 0};
channel_config_t zor401a_channel_config = {true, true, true, 0};
// Starting values only: keep_sizes overwrites them after a load, so a later configure call binds
// the count left by the previous one.
uint16_t zor400a_partial_count = 5;
uint16_t zor401a_partial_count = 5;

// Must run before the shared routines, which work on the common block. Both models fill the same
// block, so the last one bound replaces the other's pointers and limits.
void bind_model(sZorComRegDef* reg, channel_config_t* channels, uint16_t partial_count) {
  sZorCommonParam& p = common_param;
  p.reg = reg;
  p.offset_ram = OFFSET_RAM;
  p.mut_pol_ram = MUT_POL_RAM;
  p.xcfg = XCFG;
  p.ycfg = YCFG;
  p.production_tx_map = production_row_map;
  p.production_rx_map = production_col_map;
  p.drive_table = drive_table;
  p.inverse_table = inverse_table;
  p.inverse_matrix = inverse_matrix;
  // These two sizes are the ones kept from the previous load; keep_sizes replaces them once the
  // sensor configuration has been processed.
  p.frame_data_size = frame_data_size;
  p.bg_noise_data_size = bg_noise_data_size;
  // Reset on each bind so that a count from an earlier load does not carry over.
  p.op_modes_count = 0;
  p.partial_count = partial_count;
  p.channel_config = channels;
  p.tsc_offset_ram_size = 32;
  p.tsc_polarity_ram_size = 400;
  p.tsc_tx_max = 30;
  p.tsc_rx_max = 22;
  p.tsc_pol_chan_per_word = 8;
  p.tsc_pol_word_per_cycle = 4;
  p.tsc_op_modes_max = 10;
  p.tsc_pts_max = 10;
  p.tsc_firmware_chunks = 8;
  p.tsc_tx_phs_dly_cnt = 4;
  p.tsc_cor_phs_dly_cnt = 4;
  p.tsc_offset_blk_cnt = 2;
  p.tsc_max_button_cnt = 4;
  p.tsc_mcu_instruction_ram_addr = 0x3000;
  p.tsc_matrix_ram_addr = 0x2300;
  p.min_tx_cnt = 10;
}

// Call only after the shared set-up, since it copies results out of the common block. The sizes go
// to both the block and the globals that the next bind reads. With 30 TX and 22 RX lines the frame
// holds 660 values and the noise data 22, well within 16 bits.
void keep_sizes(uint16_t* model_partial_count) {
  const uint16_t tx = sensor_config.info.tx_count;
  const uint16_t rx = sensor_config.info.rx_count;
  common_param.bg_noise_data_size = rx;
  common_param.frame_data_size = static_cast<uint16_t>(tx * rx);
  split_count = common_param.split_count;
  split_route = common_param.split_route;
  frame_data_size = static_cast<uint16_t>(tx * rx);
  *model_partial_count = common_param.partial_count;
  bg_noise_data_size = rx;
}

// Without a driver context the set-up starts at operating point 0.
uint16_t start_op_pt(void) { return pAfeCtx != nullptr ? pAfeCtx->op_pt_index : 0; }

// Only bit 0 decides: a mask of 3 is multi-drive, 2 is not. A missing context counts as
// multi-drive.
bool multi_drive_image(void) { return pAfeCtx == nullptr || (pAfeCtx->image_mask & 1u) != 0; }

}  // namespace

int zor400a_configure_scan(void) {
  bind_model(&zor400a_reg_def, &zor400a_channel_config, zor400a_partial_count);
  const int r = zor_com_initialize_config();
  if (r != 0) {
    TOUCH_LOG(2, "[ZOR400A] Failed to initialize configuration (%d)!", r);
    ZebDebugTrace(ZEB_TRACE_AREA_AFE, 9, 0x11);
    return -2;
  }
  (void)zor_com_initialize(start_op_pt());
  keep_sizes(&zor400a_partial_count);
  TOUCH_LOG(2, "[ZOR400A] Config loaded");
  return 0;
}

// Either failure returns before keep_sizes, leaving the size globals unchanged, although the
// common block is already bound to this model.
int zor401a_configure_scan(void) {
  bind_model(&zor401a_reg_def, &zor401a_channel_config, zor401a_partial_count);
  int r = zor_com_initialize_config();
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR401A] Failed to initialize configuration (%d)!", r);
    return -2;
  }
  r = zor_com_initialize(start_op_pt());
  if (r != 0) {
    TOUCH_LOG(3, "%s common initialization failed (%d)", "zor401a_configure_scan", r);
    return -2;
  }
  keep_sizes(&zor401a_partial_count);
  TOUCH_LOG(2, "[ZOR401A] Config loaded");
  return 0;
}

void zor400a_convert_frame(int16_t* out, int16_t* raw) {
  if (multi_drive_image()) {
    zor_com_deconvolve_with_0D(out, raw);
  } else {
    zor_com_convolve_with_0D(out, raw);
  }
}

void zor401a_convert_frame(int16_t* out, int16_t* raw) {
  // Deconvolution needs both conditions; a single-drive report overrides a multi-drive image mask,
  // a check ZOR400A's conversion does not make.
  if (multi_drive_image() && !zor_com_single_drive()) {
    zor_com_deconvolve_with_0D(out, raw);
  } else {
    zor_com_convolve_with_0D(out, raw);
  }
}
