// The records of the four AFE configuration blocks (touch-to-wake
// pre-classifier, platform wiring, sensor, controller scan) and the copies in
// force that the chip layer, the models and the inspection jobs read. The
// entry tables that fill them are in src/config (afe_config_tables.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "touch_platform.h"

// Line counts the sensor block's maps are laid out for.
inline constexpr uint32_t AFE_CFG_TX_LINES = 64;
inline constexpr uint32_t AFE_CFG_RX_LINES = 32;
// This also sizes the gain, offset, fine and calib_offset arrays of both the sensor and the
// controller block, so a new value moves the fields behind them and trips the size checks below.
inline constexpr uint32_t AFE_CFG_BUTTONS = 4;
// Capacity of the two button maps, not the number fitted: sensor_button_s.count is a separate
// 16-bit value and must stay within 4 before it bounds an index into them.
inline constexpr uint32_t AFE_CFG_OP_MODES = 10;
// Lies outside the line indexes 0 to 63, so it cannot be mistaken for one; test for it before
// using a map entry as a line number.
inline constexpr uint8_t AFE_CFG_UNMAPPED = 0xFF;

// ---- touch-to-wake pre-classifier (0xD100) ---------------------------------

struct Double_Tap {
  uint16_t tap_delay;
  uint16_t lift_delay;
  uint16_t max_jitter;
  uint16_t dist_bw_tap;
  uint16_t num_of_frames;
  uint16_t disqualify_timeout;
};

struct Strokes {
  uint16_t num_of_strokes;
  uint16_t num_of_frames_in_stroke;
  uint16_t stroke_timeout;
  uint16_t stroke_x_boundary;
  uint16_t stroke_y_boundary;
  uint16_t gesture_num_of_frame;
  uint16_t gesture_x_boundary;
  uint16_t gesture_y_boundary;
  uint16_t gesture_timeout;
  uint16_t stroke_SpX_boundary;
  uint16_t stroke_SpY_boundary;
};

struct handBioMetric {
  // A negative entry reads back as a large number: -1 is kept as 0xFFFF, which is 65535 here. Cast
  // to int16_t to recover the sign.
  uint16_t col_count_thd;  // filled by an INT16 entry; its 16 bits are kept
  uint16_t sum_thd;
  uint16_t var_thd;
  uint16_t sum_jdg;
  uint16_t var_jdg;
};

struct preClassifer_Algo {
  uint16_t tracking_thd;
};

struct preClassifer {
  uint32_t major_version;
  uint32_t minor_version;
  Double_Tap dt;
  Strokes strk;
  handBioMetric hb;
  preClassifer_Algo algo;
};
// The parts add up to 8 + 12 + 22 + 10 + 2 = 54 bytes; the 32-bit version fields align the record
// to 4, which adds two bytes at the end.
static_assert(sizeof(preClassifer) == 56);

// ---- sensor (0xF100) -------------------------------------------------------

struct sensor_version_s {
  uint32_t major;
  uint32_t minor;
};

struct sensor_info_s {
  uint16_t vendor_id;
  uint16_t panel_id;
  uint16_t display_id;
  uint16_t tsc_id;
  uint16_t tx_count;
  uint16_t rx_count;
  // For example 0x8002 means a split route with a split count of 2; mask with 0xFF before using
  // the count, or bit 15 turns it into 32770.
  uint16_t routing;  // low byte split count, bit 15 split route
  uint16_t reserved;
  uint8_t tx_mapping[AFE_CFG_TX_LINES];  // chip line of each panel row, 0xFF unused
  uint8_t rx_mapping[AFE_CFG_RX_LINES];
  uint16_t hsync_pulses;
  uint16_t selfcap_tx_pulses;
  uint16_t selfcap_rx_pulses;
  uint16_t bscan_pulses;
  uint16_t mulcap_pulses;
  uint16_t scan_delay;
  uint16_t noise_scan_intg_time;
  uint16_t total_tx_count;
  uint16_t total_rx_count;
  uint8_t ddic_trcrq_map[4];
  uint8_t square_wave_en;
};

struct sensor_button_s {
  uint16_t count;
  uint8_t self_cap_based;
  uint8_t reserved;
  uint16_t tx_count_of_data;
  uint8_t tx_mapping[AFE_CFG_BUTTONS];
  uint8_t rx_mapping[AFE_CFG_BUTTONS];
  uint8_t dedicated_rx;
  uint8_t dedicated_tx;
};

struct sensor_semi_incell_s {
  uint8_t scan_type;  // 1 vertical blank, 2 vertical and horizontal sync
  uint8_t disp_refresh_rate;
  uint16_t vblank_delay;
  uint16_t hsync_cnt;
  uint8_t enabled;
};

struct scan_mc_s {
  uint16_t mode;
  uint16_t cdc;
  uint16_t fsdc;
  uint16_t vcm;
  uint16_t swing;
  uint16_t f1f2;
};

struct scan_sc_s {
  uint16_t mode;
  uint16_t cdc;
  uint16_t fsdc;
  uint16_t vcm;
  uint16_t swing;
  uint8_t row_mode;
  uint8_t rsrvd;
};

struct sensor_scan_s {
  scan_mc_s mc;
  scan_sc_s sc;
};

// Not interchangeable with the start of tsc_op_mode_mc_s, although both spans are 188 bytes:
// tx_group_size comes last here but directly after tx_phase_delays there. Copy field by field, as
// a block copy would shift the phase delays without any size error.
struct sensor_op_mode_mc_s {
  uint16_t frequency;
  uint16_t cycle;
  uint16_t gsel;
  uint16_t gain[AFE_CFG_RX_LINES];
  uint16_t offset[AFE_CFG_RX_LINES];
  int16_t tx_phase_delays[5];
  int16_t cor_phase_delays[4];
  int16_t cor_phase_b_delays[4];
  int16_t offset_amplitude[4];
  int16_t offset_phase_delays[4];
  int16_t offset_split_phase_delay;
  uint16_t tx_group_size[5];
};

// One self-capacitance group (RX line, row A, row B) of the sensor block.
struct sensor_sc_group_s {
  uint16_t gain[AFE_CFG_RX_LINES];
  uint16_t offset[AFE_CFG_RX_LINES];
  int16_t tx_phase_delays[5];
  int16_t cor_phase_delays[4];
  int16_t offset_amplitude[4];
  int16_t offset_phase_delays[4];
  uint8_t coarse;
  uint8_t calib_offset_shift;
  uint8_t fine[AFE_CFG_RX_LINES];
  int16_t calib_offset[AFE_CFG_RX_LINES];
};

struct sensor_op_mode_sc_s {
  uint16_t frequency;
  uint16_t cycle;
  uint8_t lna_clk_sel;
  uint8_t fb_res_cfg;
  uint16_t gsel;
  // The three groups share one layout with room for 32 entries each, so the two row groups
  // together have room for 64 rows, the value of AFE_CFG_TX_LINES.
  sensor_sc_group_s rx;
  sensor_sc_group_s tx_a;
  sensor_sc_group_s tx_b;
};

struct sensor_op_mode_s {
  sensor_op_mode_mc_s mc;
  sensor_op_mode_sc_s sc;
};

// Equals 64 x 32, one value for each crossing of AFE_CFG_TX_LINES and AFE_CFG_RX_LINES. It is
// written as a plain number, so it does not follow when either count changes.
inline constexpr uint32_t AFE_CFG_REF_IMAGE = 2048;

struct sensor_production_test_s {
  uint16_t iteration;
  // A 16-bit write leaves the other two bytes as they were, so the field reads correctly only if
  // its upper half was zero beforehand. The same holds for bin_code.
  uint32_t timeout;   // filled by a UINT16 entry (low half)
  uint32_t bin_code;  // filled by a UINT16 entry (low half)
  int16_t drive_min_avg;
  int16_t drive_max_avg;
  int16_t drive_umax;
  int16_t drive_umin;
  int16_t sense_min_avg;
  int16_t sense_max_avg;
  int16_t sense_umax;
  int16_t sense_umin;
  int16_t pixel_inner_thd;
  int16_t pixel_edge_thd;
  int16_t pixel_min_baseline_thd;
  int16_t pixel_max_baseline_thd;
  int16_t pixel_baseline_delta_thd;
  uint16_t noise_test_iteration;
  uint16_t noise_abs_threshold;
  float drive_uniformity_avg[AFE_CFG_REF_IMAGE];
  float drive_uniformity[AFE_CFG_REF_IMAGE];
  float sense_uniformity_avg[AFE_CFG_REF_IMAGE];
  float sense_uniformity[AFE_CFG_REF_IMAGE];
  float pixel_avg_image[AFE_CFG_REF_IMAGE];
  int16_t pixel_variation[AFE_CFG_REF_IMAGE];
};

// The reference images of production_test take 45056 of the 46268 bytes, so pass this record by
// reference or pointer; a local copy could exhaust a thread's stack.
struct sensor_t {
  sensor_version_s version;
  sensor_info_s info;
  sensor_button_s button;
  sensor_semi_incell_s semi_incell;
  sensor_scan_s scan;
  sensor_op_mode_s op_mode;
  sensor_production_test_s production_test;
};
// Pins where the larger parts begin, so a shift is caught even if later padding hides it in the
// total. From 144, where info ends, button (16), semi_incell (8) and scan (24) lead to op_mode at
// 192.
static_assert(offsetof(sensor_t, info) == 8 && sizeof(sensor_info_s) == 136);
static_assert(offsetof(sensor_t, op_mode) == 192 && sizeof(sensor_op_mode_s) == 976);
static_assert(sizeof(sensor_t) == 46268);

// ---- controller scan (0xE100) ----------------------------------------------

struct operating_class {
  // A padding byte follows, since the next field is 16 bits wide; the record is therefore 8 bytes,
  // not 7.
  uint8_t idle_disabled;
  uint16_t max_integration_time_us;
  uint16_t frame_rate;
  uint16_t idle_to_active_frame_rate;
};

inline constexpr uint32_t AFE_CFG_CLASSES = 1;  // classes per integration mode
inline constexpr uint32_t AFE_CFG_INTEGRATION_MODES = 2;

struct integration_mode_s {
  // Comes from configuration data and is not limited by the array behind it, so a loop over class_
  // must also stop at AFE_CFG_CLASSES.
  uint16_t class_cnt;
  operating_class class_[AFE_CFG_CLASSES];
};

struct tsc_scan_active_s {
  uint16_t mode;
  integration_mode_s integration_mode[AFE_CFG_INTEGRATION_MODES];
};

struct tsc_scan_mode_s {
  uint16_t mode;
  uint16_t frame_rate;
};

struct tsc_scan_s {
  tsc_scan_active_s active;
  tsc_scan_mode_s idle;
  tsc_scan_mode_s gesture_active;
  tsc_scan_mode_s gesture_idle;
  uint16_t selfcp_rx_idle_scan_pulses;
  uint16_t mutcp_idle_scan_pulses;
};

struct tsc_fs_s {
  uint16_t iteration;
  uint16_t cdc;
  // The 32-bit width aligns this record to 4 bytes: in tsc_t the scan part ends at 46, so fs
  // starts at 48 after two bytes of padding.
  uint32_t mode;
};

// Embedded five times in tsc_mc_s, counting the one inside pts, and four times in tsc_sc_s, so one
// more 16-bit field here adds 18 bytes ahead of op_modes.
struct mode_cfg_s {
  uint16_t bpriod;
  uint16_t bshift;
  uint16_t thd_det;
};

struct tsc_pts_s {
  uint16_t count;
  uint16_t split_count;
  mode_cfg_s cfg;
};

// The first six fields match scan_mc_s of the sensor block in order and width; tsc_sc_s begins
// like scan_sc_s in the same way.
struct tsc_mc_s {
  uint16_t mode;
  uint16_t cdc;
  uint16_t fsdc;
  uint16_t vcm;
  uint16_t swing;
  uint16_t f1f2;
  mode_cfg_s active;
  mode_cfg_s idle;
  mode_cfg_s gesture_active;
  mode_cfg_s gesture_idle;
  tsc_pts_s pts;
};

struct tsc_sc_s {
  uint16_t mode;
  uint16_t cdc;
  uint16_t fsdc;
  uint16_t vcm;
  uint16_t swing;
  uint8_t row_mode;
  uint8_t rsrvd;
  mode_cfg_s active;
  mode_cfg_s idle;
  mode_cfg_s gesture_active;
  mode_cfg_s gesture_idle;
};

// Nine of these sit in each operating mode, five in mc and four in sc, so a change in size counts
// ninety times in tsc_t.
struct threshold_s {
  int16_t pthd;
  int16_t nthd;
};

struct tsc_op_mode_mc_s {
  uint16_t frequency;  // 0: the operating mode is not in use
  uint16_t cycle;
  uint16_t gsel;
  uint16_t gain[AFE_CFG_RX_LINES];
  uint16_t offset[AFE_CFG_RX_LINES];
  int16_t tx_phase_delays[5];
  uint16_t tx_group_size[5];
  int16_t cor_phase_delays[4];
  int16_t cor_phase_b_delays[4];
  int16_t offset_amplitude[4];
  int16_t offset_phase_delays[4];
  int16_t offset_split_phase_delay;
  threshold_s idle;
  threshold_s gesture;
  threshold_s pts;
  threshold_s button;
  threshold_s button_pts;
};

struct tsc_sc_group_s {
  uint16_t gain[AFE_CFG_RX_LINES];
  uint16_t offset[AFE_CFG_RX_LINES];
  int16_t tx_phase_delays[5];
  int16_t cor_phase_delays[4];
  int16_t offset_amplitude[4];
  int16_t offset_phase_delays[4];
  uint8_t coarse;
  uint8_t calib_offset_shift;
  uint8_t fine[AFE_CFG_RX_LINES];
  int16_t calib_offset[AFE_CFG_RX_LINES];
  // The clock and feedback settings are held per group here, while sensor_op_mode_sc_s has one
  // pair for its three groups. This makes the group 262 bytes against 260 for sensor_sc_group_s.
  uint8_t lna_clk_sel;
  uint8_t fb_res_cfg;
};

struct tsc_op_mode_sc_s {
  uint16_t frequency;
  uint16_t cycle;
  uint16_t gsel;
  tsc_sc_group_s rx;
  tsc_sc_group_s tx_a;
  tsc_sc_group_s tx_b;
  threshold_s idle;
  threshold_s gesture;
  threshold_s button_rx;
  threshold_s button_tx;
};

struct tsc_op_mode_s {
  uint16_t integration_mode;
  tsc_op_mode_mc_s mc;
  tsc_op_mode_sc_s sc;
};

struct tsc_version_s {
  uint32_t major;
  uint32_t minor;
};

struct tsc_t {
  tsc_version_s version;
  tsc_scan_s scan;
  tsc_fs_s fs;
  tsc_mc_s mc;
  tsc_sc_s sc;
  // No count is stored beside the array. An entry with mc.frequency 0 is unused, so a walk visits
  // the ten slots and tests that field.
  tsc_op_mode_s op_modes[AFE_CFG_OP_MODES];
};
static_assert(sizeof(tsc_op_mode_s) == 1018);
// op_modes starts at 138 and takes 10 x 1018 bytes, ending at 10318; alignment to 4 gives 10320.
static_assert(sizeof(tsc_t) == 10320);

// ---- the blocks in force ----------------------------------------------------

extern preClassifer preClassifier_cfg;
// The record type comes in through touch_platform.h, so no size check here guards its layout.
extern TouchHwCfg touch_platform;
extern sensor_t sensor_config;
extern tsc_t tsc_config;
