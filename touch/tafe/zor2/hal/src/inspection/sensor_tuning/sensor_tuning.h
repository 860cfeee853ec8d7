// The sensor tuning job's records: the tuning item record and the ten items,
// the workspace g_sensor_tuning (which the chip's AFE test mode also reads
// and updates), and the measurement and report routines the items share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zor_inspection.h"
#include "zor_chip.h"

// ---- workspace -------------------------------------------------------------------

struct selfcap_2d_config_t {
  int16_t tx_phase_delays[5];
  int16_t cor_phase_delays[4];
  int16_t offset_phase_delays[4];
};

inline constexpr size_t ST_SELF_STEPS = 128;
inline constexpr size_t ST_PHASE_STEPS = 32;
inline constexpr size_t ST_CORR_STEPS = 128;

struct self_coarse_fine_sensor_param_t {
  uint8_t best_coarse_dac_cap;
  uint8_t best_coarse_dac_ra_cap;
  uint8_t best_coarse_dac_rb_cap;
  uint8_t best_fine_dac_cap[32];
  uint8_t best_fine_dac_ra_cap[32];
  uint8_t best_fine_dac_rb_cap[32];
  int32_t avg[32 * ST_SELF_STEPS];
  int32_t avg_ra[64 * ST_SELF_STEPS];
  int32_t avg_rb[64 * ST_SELF_STEPS];
};

struct mut_tx_phase_sensor_param_t {
  uint16_t best_phase[5];
  int32_t avg[5 * ST_PHASE_STEPS];
  int32_t avg_0D[ST_PHASE_STEPS];
  uint16_t group_boundary[5];
};

struct mut_corr_phase_sensor_param_t {
  uint16_t best_phase[4];
  uint16_t best_phase_b[4];
  int32_t avg[4 * ST_CORR_STEPS];
  int32_t avg_b[4 * ST_CORR_STEPS];
  uint16_t group_boundary[4];
  uint8_t* outer_channel_map_ptr;
  bool forced_2D_mute_flag;
};

struct mut_offset_phase_sensor_param_t {
  uint16_t best_phase[4];
  int16_t best_amplitude[4];
  uint16_t best_split_phase;
  int32_t avg[4 * ST_PHASE_STEPS];
  int32_t split_avg[ST_PHASE_STEPS];
  uint16_t group_boundary[4];
  uint8_t* outer_channel_map_ptr;
  bool forced_2D_mute_flag;
};

struct mut_offset_cap_sensor_param_t {
  uint16_t best_lna_gain[32];
  uint16_t best_lna_offset[32];
  int32_t avg[32 * ST_PHASE_STEPS];
};

struct sensor_tuning_t {
  uint8_t rx_mapping[32];
  uint8_t rx_mapping_only_2D[32];
  uint8_t rx_mapping_only_button[32];
  uint8_t rx_mapping_with_2Dmute[32];
  uint8_t button_rx_mapping[4];
  int8_t button_rx_grp_indx[4];
  uint8_t rx_index_2d;
  uint8_t rx_index_0d;
  uint8_t tx_mapping[64];
  uint8_t button_tx_mapping[4];
  uint8_t tx_mapping_self_rowA[64];
  uint8_t tx_mapping_self_rowB[64];
  uint8_t tx_index_2d;
  uint8_t tx_index_0d;
  e_self_cap_scan_mode self_cap_scan_mode;
  uint8_t self_cap_pause_cnts;
  uint8_t self_cap_curr_pause_cnt;
  selfcap_2d_config_t selfcap_2d_coln;
  selfcap_2d_config_t selfcap_2d_rowa;
  selfcap_2d_config_t selfcap_2d_rowb;
  self_coarse_fine_sensor_param_t self_coarse_fine_param;
  mut_tx_phase_sensor_param_t mut_tx_ph_param;
  mut_corr_phase_sensor_param_t mut_corr_ph_param;
  mut_offset_phase_sensor_param_t mut_offset_ph_param;
  mut_offset_cap_sensor_param_t mut_offset_cap_param;
  uint16_t prev_scan_mode;
};
static_assert(offsetof(sensor_tuning_t, self_cap_scan_mode) == 336);
static_assert(offsetof(sensor_tuning_t, self_coarse_fine_param) == 420);
static_assert(offsetof(sensor_tuning_t, mut_tx_ph_param) == 82440);
static_assert(offsetof(sensor_tuning_t, mut_corr_ph_param) == 83232);
// The DSP's 32-bit pointers give the 92,264-byte workspace.
static_assert(sizeof(void*) != 4 || sizeof(sensor_tuning_t) == 92264);

extern sensor_tuning_t g_sensor_tuning;

// ---- tuning items ------------------------------------------------------------------

struct sensor_tuning_item {
  uint16_t id;  // the item's mask bit
  const char* name;
  int16_t val;
  int16_t init_val;
  int16_t max_val;
  bool tuned;
  bool enabled;
  bool supported_in_chip;
  int (*init_best)(tsc_op_mode_s* op_mode);
  int (*set_best)(void);
  int (*init)(sensor_tuning_t* workspace);
  int (*set)(int16_t value);
  int (*process)(zor_inspection_context* ctx, int16_t* image, int16_t value);
  int (*summarize)(zor_inspection_context* ctx);
};

// Mask bits.
enum : uint16_t {
  ST_TX_PHASE = 1,
  ST_CORR_PHASE = 2,
  ST_CORR_PHASE_B = 4,
  ST_OFFSET_PHASE = 8,
  ST_OFFSET_SPLIT_PHASE = 16,
  ST_LNA_OFFSET = 32,
  ST_SELF_DAC = 64,
  ST_TX_PHASE_0D = 128,
  ST_SELF_DAC_RA = 256,
  ST_SELF_DAC_RB = 512,
  ST_ALL_ITEMS = 0x3FF,
};

extern sensor_tuning_item mutual_offset_cap;
extern sensor_tuning_item mutual_tx_phase;
extern sensor_tuning_item mutual_corr_phase;
extern sensor_tuning_item mutual_corr_phase_b;
extern sensor_tuning_item mutual_offset_phase;
extern sensor_tuning_item mutual_offset_split_phase;
extern sensor_tuning_item self_coarse_fine_dac;
extern sensor_tuning_item mutual_tx_phase_0D;
extern sensor_tuning_item self_coarse_fine_dac_ra;
extern sensor_tuning_item self_coarse_fine_dac_rb;

// The ten items in set-up order (the index of "problem setting up mode").
inline constexpr size_t ST_ITEM_COUNT = 10;
extern sensor_tuning_item* const tuning_items[ST_ITEM_COUNT];

// ---- measurement and report routines --------------------------------------------------

struct sensor_group_param {
  uint16_t group_count;
  const uint16_t* group_boundary;  // last outer line of each group, ascending
  uint16_t step_count;             // stride between groups in the totals
  uint16_t outer_count;
  uint16_t inner_count;   // end (exclusive) of the inner range
  uint16_t inner_offset;  // start of the inner range
  const uint8_t* outer_channel_map;
  const uint8_t* inner_channel_map;
  uint16_t outer_increment;
  uint16_t inner_increment;
};

// Averages one frame by groups into current[g] and totals[step + step_count
// x g]. `image_samples` bounds every sample read and `totals_entries` every
// store (a sample or store beyond them is skipped).
void average_groups(int32_t current[], int32_t totals[], const sensor_group_param* s, const int16_t image[],
                    int16_t step, size_t image_samples, size_t totals_entries);
void group_find_max_min(uint16_t max_indices[], uint16_t min_indices[], const int32_t totals[], uint16_t group_count,
                        uint16_t step_count, bool absolute);
// The first coarse step whose entries change sign against the step before
// on any searched group (index_2d up to the first button line or the last
// group, whichever comes first); 0 when none does.
int16_t detect_zero_xing(const int32_t totals[], uint16_t group_count, uint16_t step_count, uint16_t offset_count,
                         uint16_t index_2d, uint16_t index_0d);
bool find_free_phase_group(const uint16_t phase_group_boundary[], int8_t button_free_phase_grp_indx[4],
                           uint8_t grp_delay_cnt, bool rx_dir);
uint16_t find_next_bit(uint16_t mask, uint16_t current);

int print_tuning_title(zor_inspection_context* ctx, const char* title);
int print_tuning_result(zor_inspection_context* ctx, const int16_t result[], size_t count);
int print_tuning_step(zor_inspection_context* ctx, int16_t step, const int32_t data[], size_t count);
int print_tuning_param(zor_inspection_context* ctx, const char* label, const int16_t values[], int16_t count);
// A chip operation the model may lack: -1 without it.
template <class F, class... A>
int tuning_op(F fn, A... args) {
  return fn != nullptr ? fn(args...) : -1;
}

// Trace word of the tuning job (area 17, file 5).
void tuning_trace(uint16_t code);

// ---- what the item families share ------------------------------------------------------

// Phase 16 and amplitude 0 in every offset block, split phase 0.
int tuning_apply_neutral_offset_waveform(void);
// The inner TX range of the first (false) or second (true) half: without
// split routing the first half is every in-use TX line, the second empty.
void tuning_tx_half(bool second, uint16_t* offset, uint16_t* end);
// Samples of the decoded tuning frame (mutual image, background and
// self-capacitance rows), bounded by the scratch frame.
size_t tuning_frame_samples(void);
// In-use RX and TX counts.
uint16_t tuning_inuse_rx(void);
uint16_t tuning_inuse_tx(void);
// Whether the panel has buttons on dedicated RX lines.
bool tuning_dedicated_rx_buttons(void);
// The RX-direction free-group test of the correlation and offset phase
// items: true with its progress messages, and the map to average through.
uint8_t* tuning_pick_outer_map(const char* fn, const uint16_t boundary[4], bool say_not_free);
// Averages the frame by groups of RX lines (outer, through `outer_map`)
// over the first or second half of the TX lines (inner, through the
// configuration's TX map): the correlation and offset phase items.
void tuning_average_rx_groups(int32_t current[], int32_t totals[], size_t totals_entries, uint16_t groups,
                              const uint16_t* boundary, uint16_t steps, const uint8_t* outer_map, bool second_half,
                              const int16_t* image, int16_t step);
// The best steps as int16 values (print and setter arrays).
void tuning_to_int16(int16_t* out, const uint16_t* in, size_t count, int16_t bias);
