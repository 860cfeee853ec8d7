// The chip interface: one zor_chip record per controller model (identity,
// limits, maps, run-time configuration state and the table of operations),
// the island subset zor_chip_timg, and the chip layer shared by the models:
// register access over SPI, the interrupt and reset lines, the scan-interval
// formula, firmware intake and the RAM images the model code works on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "afe_config.h"
#include "afe_hal.h"

struct zor_inspection_item;

// ---- value sets --------------------------------------------------------------

// Scan types (bits).
enum eScanType : uint16_t {
  ZOR_UNDEFINED = 0,
  ZOR_IDLE_BASELINE = 1,
  ZOR_NORMAL_SCAN = 2,
  ZOR_TTW_BASELINE = 4,
  ZOR_TTW_SCAN = 8,
  ZOR_NOISE_SCAN = 16,
  ZOR_TUNING_SCAN = 32,
  ZOR_TUNING_NOISE_SCAN = 64,
};

enum zor400x_scan_mode : uint8_t { ZOR400X_MUTUAL_SINGLE_SHOT = 0, ZOR400X_MUTUAL_FREE_RUN = 1 };

enum zor400x_chip_states : uint8_t { ZOR400X_IDLE = 0, ZOR400X_TTW = 1, ZOR400X_MCU = 2, ZOR400X_ACTIVE = 3 };

enum e_self_cap_scan_mode : uint8_t {
  E_SELF_CAP_UNSUPPORTED = 0,
  E_SELF_CAP_1D_COL_NODRIVE = 1,
  E_SELF_CAP_2D_COL_DRIVE_ONLY = 2,
  E_SELF_CAP_2D_ROWAB_DRIVE_ONLY = 3,
  E_SELF_CAP_2D_COL_DRIVE_ROWAB_DRIVE = 4,
  E_SELF_CAP_MAX = 5,
};

enum polarity_ram_mode : uint8_t {
  POLARITY_MULTIDRIVE = 0,
  POLARITY_SINGLEDRIVE = 1,
  POLARITY_DRIVETEST = 2,
  POLARITY_NONE = 3,
};

enum e_afe_test_update_param : uint8_t {
  E_AFE_TEST_SELF_CAP_2D_PAUSE = 0,
  E_AFE_TEST_SELF_CAP_2D_BEST_CORR_PH = 1,
  E_AFE_TEST_SELF_CAP_2D_BEST_TX_PH = 2,
  E_AFE_TEST_SELF_CAP_2D_BEST_OFFSET_PH = 3,
  E_AFE_TEST_MAX = 4,
};

// Firmware slots.
enum afe_hal_fw_mode : uint16_t { ACTIVE_FW = 0, IDLE_FW = 1, TTW_PSI_FW = 2, TTW_SCI_FW = 3, MAX_FW = 4 };

struct channel_config_t {
  bool drive_power_down;
  bool sense_power_down;
  bool bscan_enable;
  uint8_t bscan_polarity;
};

struct zor_sensor_config {
  uint16_t tx_count;
  uint16_t rx_count;
  uint16_t xcfg[2];
  uint16_t ycfg[2];
};

struct zor_sensor_data_size {
  uint16_t primarycap_data;
  uint16_t bscan_data;
  uint16_t scap_rx_data;
  uint16_t scap_tx_data;
  uint16_t button_primarycap_data;
  uint16_t button_bscan_data;
  uint16_t button_scap_rx_data;
  uint16_t button_scap_tx_data;
  uint16_t frame_data;
};

// ---- the model record ----------------------------------------------------------

inline constexpr size_t ZOR_CHIP_IDS = 10;
inline constexpr size_t ZOR_CHIP_MODELS = 3;

struct zor_chip {
  uint16_t chip_ids[ZOR_CHIP_IDS];  // product ids (register 0x6000); ends at the first 0
  afe_hal_info hal_info;
  struct {
    uint16_t tx_max_count;
    uint16_t rx_max_count;
    uint16_t background_noise_max_count;
    uint16_t tx_phase_delay_count;
    uint16_t correlation_phase_delay_count;
    uint16_t offset_block_count;
    uint16_t xcfg_group_count;
    uint16_t ycfg_group_count;
    struct {
      uint16_t tx[5];
      uint16_t correlator[4];
      uint16_t offset[4];
      uint16_t lna[32];
      uint16_t tx_selfcap[64];
    } group_boundary;
  } limits;
  struct {
    uint8_t tx_map_self_rowA[64];
    uint8_t tx_map_self_rowB[64];
    uint8_t rx_sense_ch_self_rowA[32];
    uint8_t rx_sense_ch_self_rowB[32];
    uint8_t tx_line_x_rx_sense_rowA[64];
    uint8_t tx_line_x_rx_sense_rowB[64];
  } map;
  struct {
    zor_sensor_config total;
    zor_sensor_config display2d;
    zor_sensor_config button;
    zor_sensor_config inusecfg;
    zor_sensor_data_size inuserawframe;
    zor_sensor_data_size inuseparsedframe;
    uint16_t inusescanmode;
    uint16_t rawframe_selfcap_col_offset;
    uint16_t rawframe_selfcap_row_offset;
    uint16_t combined_rx_mapping[32];
    uint16_t combined_tx_mapping[64];
    uint8_t button_rx_index[4];
    uint8_t button_tx_index[4];
    uint8_t rx_mapping[32];
    uint8_t tx_mapping[64];
    uint16_t ttw_fw;
    uint16_t ttw_support_mode;
    void (*update_inuse_param)(uint16_t scan_type);
    uint16_t (*get_inuse_scan_mode)(void);
    void (*update_partial_scan_polarity_ram)(void);
    int (*update_configparams_for_mcu)(void);
    void (*generate_selfcap_polarity_ram)(void);
  } config;
  struct {
    struct {
      int (*write)(uint16_t address, uint16_t* words, uint16_t count);
      int (*read)(uint16_t address, uint16_t* words, uint16_t count);
      int (*reset_pin)(bool level);
      int (*enable_irq)(void);
      int (*disable_irq)(void);
      int (*irq_state)(uint8_t* level);
      void (*delay)(uint32_t microseconds);
    } chip;
    int (*write_word)(uint16_t address, uint16_t value);
    int (*write_analog_word)(uint16_t reg, uint16_t value);
    int (*read_analog_word)(uint16_t reg, uint16_t* value);
    int (*access_sequence)(void);
    int (*reset_sequence)(bool soft);
  } access;
  struct {
    uint16_t num_of_frames_to_drop_on_por;
    int (*configure_runtime)(void);
    int (*initialization_sequence)(void);
    void (*init_drive_channel)(uint8_t* rows, uint16_t* xcfg, channel_config_t* cfg);
    void (*init_sense_channel)(uint8_t* columns, uint16_t* ycfg, channel_config_t* cfg);
    int (*setup_idle)(int16_t* baseline, size_t words, uint16_t control);
  } init;
  struct {
    void (*pre_process)(int16_t* out, int16_t* raw);
    void (*deconvolve)(int16_t* out, int16_t* raw);
    void (*process_noiseframe)(int16_t* out, int16_t* raw);
  } frame_process;
  struct {
    uint16_t active_scan_rate;
    uint16_t idle_to_active_scan_rate;
    bool idle_disabled;
    uint32_t stop_scan_timeout;
    int (*start_scan)(bool mop_en);
    int (*stop_scan)(void);
    int (*stop_scan_workaround)(void);
    int (*stop_scan_mcu)(void);
    int (*sanitize_scan)(void);
    int (*restore_scan)(void);
    int (*exit_idle)(bool wait_stop);
    int (*enter_idle)(int16_t* baseline);
    int (*exit_ttw)(void);
    int (*enter_ttw)(void);
    int (*set_scan_mode)(zor400x_scan_mode mode, bool mop_en);
    void (*update_state)(zor400x_chip_states state, uint16_t value);
    uint16_t (*get_state)(zor400x_chip_states state);
    e_self_cap_scan_mode (*get_self_cap_scan_mode)(void);
  } scan;
  struct {
    uint16_t supported_protocol;
    int (*copy_firmware)(uint32_t mul_fw, const uint8_t* blob, size_t bytes);
    int (*get_gesture_feed)(void);
    int (*toggle_debug)(uint8_t flag);
    int (*check_deactivation)(void);
    int (*send_command)(uint16_t command, bool init);
    int (*init)(void);
    int (*parse_status)(uint16_t* type, uint16_t status);
    int (*ttw_continue)(void);
  } mcu;
  struct {
    int (*init)(void);
    int (*scan)(size_t op_pt);
    int (*complete)(int op_pt);
    int (*hop)(size_t op_pt);
  } freq_search;
  struct {
    zor_inspection_item* (*select_inspection)(uint16_t test_id);
    int (*reg_dump)(uint16_t* buffer);
    int (*set_noise_sense_mode)(bool lower_gain);
    int (*set_mc_optimal_cycle)(uint16_t time_us);
    int (*enable_afe_test_mode)(void* tuning, e_afe_test_update_param param);
    int (*update_afe_test_mode)(void* tuning, e_afe_test_update_param param);
    int (*disable_afe_test_mode)(void* tuning, e_afe_test_update_param param);
  } test;
  struct {
    int (*set)(tsc_op_mode_s* op_mode, bool mode_change);
    int (*set_mc_frequency)(uint16_t frequency, uint16_t f1f2);
    int (*set_sc_frequency)(uint16_t frequency);
    int (*set_mc_cycle)(uint8_t count);
    int (*set_sc_cycle)(uint8_t count);
    int (*set_mc_gain_offset)(uint16_t* gain, uint16_t* offset, size_t count);
    int (*set_sc_gain_offset)(uint16_t* gain, uint16_t* offset, uint8_t select, int count);
    int (*set_mc_gain_selection)(uint16_t gsel);
    int (*set_sc_gain_selection)(uint16_t gsel);
    int (*set_mc_drive_phase)(int16_t* delays, uint16_t* group_sizes, size_t groups);
    int (*set_mc_correlation_phase)(int16_t* first_half, int16_t* second_half, size_t groups);
    int (*set_mc_offset_waveform)(int16_t* phases, int16_t* amplitudes, size_t blocks, int16_t split_phase);
    int (*set_sc_drive_phase)(int16_t* phases, uint16_t* unused, size_t groups);
    int (*set_sc_correlation_phase)(int16_t* phases, int16_t* unused, size_t groups);
    int (*set_sc_offset_waveform)(int16_t* phases, int16_t* amplitudes);
    int (*set_sc_coarse_dacs)(uint8_t coarse);
    int (*set_sc_fine_dacs)(uint8_t* fine);
    int (*set_polarity_ram)(polarity_ram_mode mode);
    int (*set_split_scan)(bool route, uint8_t split_count);
    int (*set_drive_channel)(uint16_t* words, size_t count);
    int (*set_sense_channel)(uint16_t* words, size_t count);
    int (*set_scan_rate)(uint16_t rate_hz);
    uint32_t (*get_scan_interval)(uint16_t frequency, uint16_t cycles);
    int (*initialize_mopctl)(void);
  } op_pt;
};

// The island subset: what the island frame path needs, so that it never
// touches the big-image record.
struct zor_chip_timg {
  struct {
    uint16_t tx_count;
    uint16_t rx_count;
    int16_t inverse_matrix[4096];
    uint16_t frame_data_size;
    uint16_t bg_noise_data_size;
    uint8_t split_count;
    bool split_route;
    void (*init)(void);
  } config;
  struct {
    struct {
      int (*write)(uint16_t address, uint16_t* words, uint16_t count);
      int (*read)(uint16_t address, uint16_t* words, uint16_t count);
      int (*reset_pin)(bool level);
      void (*delay)(uint32_t microseconds);
    } chip;
    int (*write_word)(uint16_t address, uint16_t value);
  } access;
  struct {
    uint16_t active_scan_rate;
    void (*update_state)(zor400x_chip_states state, uint16_t value);
  } scan;
  struct {
    int (*get_gesture_feed)(void);
    int (*send_command)(uint16_t command, bool init);
    int (*parse_status)(uint16_t* type, uint16_t status);
    int (*ttw_continue)(void);
  } mcu;
  struct {
    int (*set_scan_rate)(uint16_t rate_hz, bool island);
  } op_pt;
};

// ---- selection --------------------------------------------------------------

// The model in use (null until a product id matched) and its island record
// (null for models without one).
extern zor_chip* chip;
extern zor_chip_timg* chip_timg;
// The models in their fixed order (ZOR400A, ZOR400B, ZOR401A) and their
// island records (ZOR400A only).
extern zor_chip* const supported_chips[ZOR_CHIP_MODELS];
extern zor_chip_timg* const supported_chips_timg[ZOR_CHIP_MODELS];

// Index of the model whose chip_ids hold the product id, or -1.
int zor_chip_find(uint16_t product_id);
// Sets chip and chip_timg from a product id; false (both null) when no model
// has it.
bool zor_chip_select(uint16_t product_id);
// Clears chip and chip_timg (at de-init and close): later register access
// through the console is refused.
void zor_chip_release(void);

// ---- register access over SPI -------------------------------------------------

// The transfer buffer every frame is built in: the driver context's xfer_buf,
// handed over when the driver opens and taken back (null) when it closes.
inline constexpr uint32_t ZOR_XFER_BUF_BYTES = 4096;
inline constexpr uint16_t ZOR_MAX_ADDRESS = 0x7FFF;
// Words one request may move: 4 + 2n bytes plain, 6 + 2n with a CRC.
inline constexpr uint16_t ZOR_MAX_WORDS_PLAIN = (ZOR_XFER_BUF_BYTES - 4) / 2;
inline constexpr uint16_t ZOR_MAX_WORDS_CRC = (ZOR_XFER_BUF_BYTES - 6) / 2;
void zor_set_xfer_buffer(uint16_t* buffer, uint32_t bytes);

// Results: the platform transfer status (0 success), -1 for a refused request
// (no transfer buffer, null words, 0 words, more words than the buffer holds,
// an address above 0x7FFF) or, for a CRC read, a CRC mismatch.
int chip_write(uint16_t address, uint16_t* words, uint16_t n);
int chip_read(uint16_t address, uint16_t* buffer, uint16_t n);
int chip_write_word(uint16_t address, uint16_t value);
int chip_write_crc(uint16_t address, uint16_t* words, uint16_t n);
int chip_read_crc(uint16_t address, uint16_t* buffer, uint16_t n);
int chip_write_word_crc(uint16_t address, uint16_t value);
// CRC-16 (polynomial 0x1021, seed 0xFFFF, no reflection, no final XOR) over
// 16-bit words, most significant bit first.
uint16_t _crc_nextword(uint16_t lfsr_q_16, uint16_t data_in_16);
uint16_t get_crc(uint16_t address, bool is_read, const uint16_t* words, uint16_t n);

// ---- lines and delay (pins from touch_platform) ----------------------------------

int chip_irq_state(uint8_t* level);  // 0 = the controller asserts its interrupt
int chip_enable_irq(void);
int chip_disable_irq(void);
void chip_delay(uint32_t microseconds);
int chip_reset_pin(bool level);  // false holds the controller in reset

// ---- scan interval ------------------------------------------------------------

// Microseconds of one frame's integration at a frequency and cycle count,
// from tsc_config and sensor_config; 0 for an invalid argument (a zero
// frequency), 0xFFFFFFFF when it does not fit.
uint32_t zor400x_get_scan_interval_us(uint16_t frequency, uint16_t cycle);

// ---- firmware ------------------------------------------------------------------

inline constexpr uint16_t ZOR_FW_MAGIC1 = 0xFEED;
inline constexpr uint16_t ZOR_FW_MAGIC2 = 0xBEEF;
inline constexpr uint16_t ZOR_FW_TAG = 0xBEAD;
inline constexpr uint32_t ZOR_FW_SINGLE_BYTES = 20480;
// The smallest image a model loads (ZOR400B: 8192 words).
inline constexpr uint32_t ZOR_FW_SINGLE_MIN_BYTES = 16384;
inline constexpr int ZOR_FW_INTAKE_FAILED = 9;

struct afe_hal_per_fw_info {
  uint16_t tag;
  uint16_t flag;          // slots the image serves: bit k = afe_hal_fw_mode k
  uint16_t start_offset;  // first word in the image area
  uint16_t end_offset;
  uint16_t size;  // words
  uint16_t reserved;
  uint32_t checksum;  // sum of the image's bytes
};
static_assert(sizeof(afe_hal_per_fw_info) == 16 && offsetof(afe_hal_per_fw_info, checksum) == 12);

struct afe_hal_fw_info {
  uint16_t mul_fw;
  afe_hal_per_fw_info firmware[MAX_FW];
  uint16_t current_supported_firmware;
};

extern uint16_t* fw_image;
extern uint32_t fw_image_bytes;  // bytes of fw_image that hold the image
extern afe_hal_fw_info firmware;

// Takes the firmware blob the host sends: 0, or 9 with nothing changed (the
// image and descriptors in force stay).
int prepareToLoadfirmwareIn_init6(uint32_t mul_fw, const uint8_t* fwimage, size_t fwsize);
void prepareToLoadfirmwareonresume(void);
// Frees fw_image (the driver's close).
void zor_release_firmware(void);

// ---- chip-layer records the models work on ----------------------------------------

extern tsc_op_mode_s* op_mode;
extern int16_t Best_freq_Index;
extern uint8_t split_count;
extern bool split_route;
extern int16_t inverse_matrix[4096];
extern uint16_t frame_data_size;
extern uint16_t bg_noise_data_size;
extern uint8_t production_row_map[64];
extern uint8_t production_col_map[32];
extern int16_t afe_test_scratch_img[2240];
extern int32_t afe_test_avg_img[2240];
extern uint16_t XCFG[2];
extern uint16_t YCFG[2];
extern int16_t OFFSET_RAM[64];
extern int16_t MUT_POL_RAM[400];

// Clears the chip layer's run-time records (not the configuration blocks and
// not the firmware), for the driver's open.
void zor_chip_layer_reset(void);
