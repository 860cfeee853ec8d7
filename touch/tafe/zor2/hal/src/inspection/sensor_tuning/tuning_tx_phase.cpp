// TX drive phase items: one phase per TX phase group (item 1) and the
// button group's phase (item 128, the fifth entry); the best phase of a
// group has the smallest average.
#include <cstring>

#include "afe_config.h"
#include "sensor_tuning.h"
#include "vsl.h"

namespace {

// The init functions set this and the process and summarize steps read it through block() without
// a null check, so an init must come first.
sensor_tuning_t* g_sensor_tuning_ptr = nullptr;

mut_tx_phase_sensor_param_t& block() { return g_sensor_tuning_ptr->mut_tx_ph_param; }

// Capped at 5 because the local phase arrays hold five entries: a chip with 3 groups gives 3, one
// with 8 gives 5.
size_t groups() { return chip->limits.tx_phase_delay_count < 5 ? chip->limits.tx_phase_delay_count : 5; }

uint16_t* group_sizes() { return sensor_config.op_mode.mc.tx_group_size; }

int drive(int16_t* phases, const char* fn) {
  const int r = tuning_op(chip->op_pt.set_mc_drive_phase, phases, group_sizes(), groups());
  if (r != 0) TOUCH_LOG(3, "%s failed (%d)", fn, r);
  return r;
}

int tx_init(sensor_tuning_t* ws) {
  static const char* const fn = "mutual_tx_phase_init";
  g_sensor_tuning_ptr = ws;
  mut_tx_phase_sensor_param_t& p = block();
  const uint16_t* size = group_sizes();
  uint8_t sum = 0;
  for (int k = 0; k < 5; ++k) sum = static_cast<uint8_t>(sum + size[k]);
  for (int k = 0; k < 5; ++k) {
    // All sizes zero means the op mode sets no grouping, and the chip's own boundaries serve.
    if (sum == 0) {
      p.group_boundary[k] = chip->limits.group_boundary.tx[k];
    } else {
      // A boundary is the index of a group's last line: sizes 4, 4, 3, 0, 0 give 3, 7, 10, 10, 10.
      // An empty group repeats its predecessor's boundary, and average_groups() gives that line to
      // the first match only.
      p.group_boundary[k] = static_cast<uint16_t>(k == 0 ? size[0] - 1 : p.group_boundary[k - 1] + size[k]);
    }
    TOUCH_LOG(2, "%s: tx group size (%d) tx_phase_group_boundary[%d] = (%d)", fn, size[k], k, p.group_boundary[k]);
  }
  // average_groups() writes just the groups whose boundary it meets, so old averages would
  // otherwise survive in the rest.
  std::memset(p.avg, 0, sizeof p.avg);
  const int r = tuning_apply_neutral_offset_waveform();
  if (r != 0) TOUCH_LOG(3, "%s: failed to initialize tx phase (%d)", fn, r);
  return r;
}

// Seeds best_phase from the configured delays, so that tx_set_best() and tx0d_set() have phases to
// send even when no sweep has run.
int tx_init_best(tsc_op_mode_s* m) {
  if (m == nullptr) return 0;
  for (int k = 0; k < 5; ++k)
    g_sensor_tuning.mut_tx_ph_param.best_phase[k] = static_cast<uint16_t>(m->mc.tx_phase_delays[k]);
  return 0;
}

int tx_set(int16_t value) {
  int16_t v[5];
  for (int16_t& x : v) x = value;
  return drive(v, "mutual_tx_phase_set");
}

int tx_process(zor_inspection_context* ctx, int16_t* image, int16_t value) {
  mut_tx_phase_sensor_param_t& p = block();
  // Tx lines are walked outside and Rx lines inside; with 30 Rx in use, Tx 2 and Rx 5 is sample 30
  // * 2 + 5 = 65.
  const sensor_group_param s = {
      .group_count = static_cast<uint16_t>(groups()),
      .group_boundary = p.group_boundary,
      .step_count = ST_PHASE_STEPS,
      .outer_count = chip->limits.tx_max_count,
      .inner_count = tuning_inuse_rx(),
      .inner_offset = 0,
      .outer_channel_map = sensor_config.info.tx_mapping,
      .inner_channel_map = g_sensor_tuning_ptr->rx_mapping_only_2D,
      .outer_increment = tuning_inuse_rx(),
      .inner_increment = 1,
  };
  // Zeroed because a group whose boundary is not reached leaves its entry untouched, yet is
  // printed.
  int32_t current[5] = {};
  average_groups(current, p.avg, &s, image, value, tuning_frame_samples(), 5 * ST_PHASE_STEPS);
  return print_tuning_step(ctx, value, current, groups());
}

int tx_summarize(zor_inspection_context* ctx) {
  mut_tx_phase_sensor_param_t& p = block();
  // Needs the averages of the whole sweep. Entries past groups() keep the phases they had.
  group_find_max_min(nullptr, p.best_phase, p.avg, static_cast<uint16_t>(groups()), ST_PHASE_STEPS, false);
  int16_t out[5];
  tuning_to_int16(out, p.best_phase, groups(), 0);
  return print_tuning_result(ctx, out, groups());
}

int tx_set_best(void) {
  int16_t v[5];
  tuning_to_int16(v, g_sensor_tuning.mut_tx_ph_param.best_phase, 5, 0);
  int r = tuning_op(chip->op_pt.set_mc_drive_phase, v, group_sizes(), groups());
  // The model's hook is optional; its result is OR-ed in, so a failure of either call makes the
  // return value non-zero.
  if (chip->test.update_afe_test_mode != nullptr) {
    r |= chip->test.update_afe_test_mode(&g_sensor_tuning, E_AFE_TEST_SELF_CAP_2D_BEST_TX_PH);
  }
  if (r != 0) TOUCH_LOG(3, "%s: failed to set default tx phase (%d)", "mutual_tx_phase_set_best", r);
  return r;
}

int tx0d_init(sensor_tuning_t* ws) {
  g_sensor_tuning_ptr = ws;
  const int r = tuning_apply_neutral_offset_waveform();
  if (r != 0) TOUCH_LOG(3, "%s: failed to initialize tx phase (%d)", "mutual_tx_phase_0D_init", r);
  return r;
}

// The button group is the fifth: every other group keeps its best phase
// (the chip's last group included when it has fewer than five).
int tx0d_set(int16_t value) {
  int16_t v[5];
  tuning_to_int16(v, g_sensor_tuning.mut_tx_ph_param.best_phase, 5, 0);
  v[4] = value;
  return drive(v, "mutual_tx_phase_0D_set");
}

int tx0d_process(zor_inspection_context* ctx, int16_t* image, int16_t value) {
  static const char* const fn = "mutual_tx_phase_0D_process";
  mut_tx_phase_sensor_param_t& p = block();
  const uint16_t rx = tuning_inuse_rx();
  const uint16_t primary = chip->config.inuserawframe.primarycap_data;
  // Start of the last row of the mutual image: 480 samples with 30 Rx give 450, which is row 15.
  const uint16_t row_start = primary >= rx ? static_cast<uint16_t>(primary - rx) : 0;
  TOUCH_LOG(3, "%s: mcap_data_size  (%d)", fn, row_start);
  const uint16_t boundary[1] = {0};
  // The test of rx comes first to avoid dividing by zero; a row number that does not fit below
  // 0xFF becomes 0xFF.
  const uint8_t row[1] = {static_cast<uint8_t>(rx != 0 && row_start / rx < 0xFF ? row_start / rx : 0xFF)};
  const sensor_group_param s = {
      .group_count = 1,
      .group_boundary = boundary,
      .step_count = ST_PHASE_STEPS,
      .outer_count = 1,
      .inner_count = chip->limits.rx_max_count,
      .inner_offset = 0,
      .outer_channel_map = row,
      .inner_channel_map = g_sensor_tuning_ptr->rx_mapping_only_button,
      .outer_increment = rx,
      .inner_increment = 1,
  };
  int32_t current[1] = {};
  average_groups(current, p.avg_0D, &s, image, value, tuning_frame_samples(), ST_PHASE_STEPS);
  return print_tuning_step(ctx, value, current, 1);
}

int tx0d_summarize(zor_inspection_context* ctx) {
  mut_tx_phase_sensor_param_t& p = block();
  // Only the fifth entry is replaced, so the panel groups' results from the other item stay as
  // they were.
  group_find_max_min(nullptr, &p.best_phase[4], p.avg_0D, 1, ST_PHASE_STEPS, false);
  const int16_t out[1] = {static_cast<int16_t>(p.best_phase[4])};
  return print_tuning_result(ctx, out, 1);
}

}  // namespace

// Both items share the seeding and apply functions because their results live in the same
// best_phase array.
sensor_tuning_item mutual_tx_phase = {
    ST_TX_PHASE, "TX phase delay", 0,           0,       31,     false,      false,
    false,       tx_init_best,     tx_set_best, tx_init, tx_set, tx_process, tx_summarize};
sensor_tuning_item mutual_tx_phase_0D = {
    ST_TX_PHASE_0D, "TX phase delay 0D", 0,           0,         31,       false,        false,
    false,          tx_init_best,        tx_set_best, tx0d_init, tx0d_set, tx0d_process, tx0d_summarize};
