// Controller code shared by ZOR400A and ZOR401A: the common parameter block
// the models fill, the configuration check and line set-up, the in-use scan
// parameters by scan type, the multi-drive polarity image and decoding
// matrix, and the frame decoding into the parsed-frame layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zor_chip.h"

struct sZorComRegDef {
  uint16_t fsdc_addr;
  uint16_t mopctl_addr;
};

struct sZorCommonParam {
  sZorComRegDef* reg;
  uint16_t dco_nmin;
  uint16_t dco_nmax;
  int16_t* offset_ram;
  int16_t* mut_pol_ram;
  uint16_t* xcfg;
  uint16_t* ycfg;
  uint8_t* production_tx_map;
  uint8_t* production_rx_map;
  const uint16_t* drive_table;
  const int16_t* inverse_table;
  int16_t* inverse_matrix;
  uint16_t frame_data_size;
  uint16_t bg_noise_data_size;
  uint8_t split_count;
  bool split_route;
  uint16_t op_modes_count;
  int16_t Prev_freq_Index;
  uint16_t partial_count;
  channel_config_t* channel_config;
  uint16_t Curr_ScanFreq;
  uint16_t Old_ScanFrequency;
  int16_t tsc_offset_ram_size;
  int16_t tsc_polarity_ram_size;
  int16_t tsc_tx_max;
  int16_t tsc_rx_max;
  int16_t tsc_pol_chan_per_word;
  int16_t tsc_pol_word_per_cycle;
  int16_t tsc_op_modes_max;
  int16_t tsc_pts_max;
  int16_t tsc_firmware_chunks;
  int16_t tsc_tx_phs_dly_cnt;
  int16_t tsc_cor_phs_dly_cnt;
  int16_t tsc_offset_blk_cnt;
  int16_t tsc_max_button_cnt;
  int16_t tsc_mcu_instruction_ram_addr;
  int16_t tsc_matrix_ram_addr;
  int16_t min_tx_cnt;
  // Right shift that turns a decoding sum into a sample: 16 for the doubled
  // matrix; 15 when the doubled entries do not fit 16 bits (10 TX lines) and
  // the matrix holds the table values undoubled.
  uint8_t inverse_matrix_shift;
};

extern sZorCommonParam common_param;

// The multi-drive codes (n = 10 .. 40) and the first decoding rows.
inline constexpr size_t ZOR_DRIVE_TABLE_WORDS = 63;
inline constexpr size_t ZOR_INVERSE_TABLE_ENTRIES = 775;
extern const uint16_t drive_table[ZOR_DRIVE_TABLE_WORDS];
extern const int16_t inverse_table[ZOR_INVERSE_TABLE_ENTRIES];

// Samples of the transposed raw rows and of a frame buffer (9344 bytes).
inline constexpr uint32_t ZOR_CONV_TRANS_SAMPLES = 2048;
inline constexpr uint32_t ZOR_FRAME_BUFFER_SAMPLES = 9344 / 2;

enum : uint8_t { E_SEMI_INCELL_VBLANK = 1, E_SEMI_INCELL_V_H_SYNC = 2 };

// ---- configuration check and line set-up ---------------------------------------
int zor_com_initialize_config(void);
int zor_com_initialize(uint16_t op_pt_index);
int32_t zor_com_check_ch_mapping(uint8_t* tx_map, uint8_t* rx_map);
void zor_com_generate_production_map(uint8_t* map, uint8_t* array, uint8_t max);
void zor_com_get_combined_rx_mapping(uint16_t* map);
void zor_com_get_combined_tx_mapping(uint16_t* map);
void zor_com_get_button_rx_index(uint16_t* map, uint8_t* index);
void zor_com_get_button_tx_index(uint16_t* map, uint8_t* index);
uint8_t zor_com_get_2D_start_index(uint16_t* array, uint8_t max_index);
uint8_t zor_com_get_0D_start_index(uint16_t* array, uint8_t max_index);
uint8_t zor_com_get_empty_slots_before_index(uint16_t* array, uint8_t index);
bool zor_com_check_0D_extraction(void);

// The display, key and total line counts of the panel (every model): the
// display lines, plus the key lines that have lines of their own; enable
// words cleared.
void zor_set_line_counts(zor_chip& c, uint16_t tx, uint16_t rx);

// Channel-enable words of ZOR400A and ZOR401A (15 drive lines, 11 sense
// lines per word; sense word 0 carries the channel set-up bits).
void zor400x_init_drivechannel(uint8_t* row_array, uint16_t* xcfg, channel_config_t* cfg);
void zor400x_init_sensechannel(uint8_t* col_array, uint16_t* ycfg, channel_config_t* cfg);

// ---- in-use scan parameters ----------------------------------------------------
void zor_com_update_inuse_param(uint16_t scan_mode);
void zor_com_update_inuse_ram(uint8_t* combined_tx_mapping);
uint16_t zor_com_get_inuse_scan_mode(void);
// Samples the decode writes for the scan type in use, and whether the raw
// and parsed frames of it fit the transfer buffer, the transposition buffer
// and a frame buffer.
uint32_t zor_com_parsed_samples(void);
bool zor_com_inuse_frame_fits(void);

// ---- polarity image and decoding matrix ------------------------------------------
void zor_com_generate_polarity_ram(const uint16_t* drive_table, uint8_t max_tx, uint8_t* tx_array);
void zor_com_gen_inv_matrix(int16_t* iptr, const int16_t* tptr, uint8_t min_row, uint8_t max_row);
// Single-drive scanning (semi-in-cell with vertical and horizontal sync).
bool zor_com_single_drive(void);

// ---- frame decoding --------------------------------------------------------------
int16_t zor_com_dot(const int16_t* cptr, const int16_t* m, uint16_t count);
void zor_com_deconvolve_with_0D(int16_t* dptr, int16_t* conv);
void zor_com_convolve_with_0D(int16_t* dptr, int16_t* conv);
void zor_com_process_noise_frame(int16_t* buf_out, int16_t* buf_in);
int16_t* zor_com_extract_bg_self_cap_data_for_2D(int16_t* dptr, int16_t* conv);
void zor_com_extract_bg_self_cap_data_for_0D(int16_t* dptr, int16_t* conv);
void zor_com_extract_0D_data(int16_t* dptr, int16_t* conv);
void zor_com_extract_convolve_0D_data(int16_t* dptr, int16_t* conv);
void zor_com_deconvolve(int16_t* dptr, int16_t* conv);

// ---- frequency search and hop (0, or -1) --------------------------------------------
int zor_com_frequency_scan_init(void);
int zor_com_frequency_scan(size_t index);
int zor_com_frequency_scan_complete(int index);
int zor_com_frequency_hop(size_t index);

// ---- operating classes (chip layer) --------------------------------------------------
operating_class* zor_find_active_operating_class(uint16_t op_pt_index);
void zor_update_scan_param(operating_class* cls);

// ---- model configuration load and frame conversion ----------------------------------
int zor400a_configure_scan(void);
int zor401a_configure_scan(void);
int zor400b_configure_scan(void);
void zor400b_update_inuse_param(uint16_t scan_mode);
uint16_t zor400b_get_inuse_scan_mode(void);
void zor400b_init_sensechannel(uint8_t* col_array, uint16_t* ycfg, channel_config_t* cfg);
void zor400b_init_drivechannel_stub(uint8_t* row_array, uint16_t* xcfg, channel_config_t* cfg);
void zor400a_convert_frame(int16_t* out, int16_t* raw);
void zor401a_convert_frame(int16_t* out, int16_t* raw);
void zor400b_convert_frame(int16_t* out, int16_t* raw);
void zor400b_deinterleave(int16_t* out, int16_t* in);
// Fills the 427-word register dump (ZOR400B_REG_DUMP_WORDS); 0, or -1
// without a chip or a buffer.
inline constexpr size_t ZOR400B_REG_DUMP_WORDS = 427;
int zor400b_reg_dump(uint16_t* buffer);

// Clears the module's state (the block, the scan type, the work buffers),
// for the driver's open and for tests.
void zor_com_reset(void);
