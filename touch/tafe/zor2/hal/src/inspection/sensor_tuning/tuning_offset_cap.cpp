// LNA offset item (32): one offset per RX line, swept on all lines at once
// with gain 15; the best offset of a line has the average closest to zero.
#include <cstring>

#include "afe_config.h"
#include "sensor_tuning.h"
#include "vsl.h"

namespace {

// Treats each RX line as a group of its own, so one sweep of 32 offsets gives a separate best
// value per line. cap_set applies a single value, cap_process stores the lines' averages,
// cap_summarize picks the offsets and cap_set_best sends them as arrays. cap_init must precede
// cap_process and cap_summarize, which use its pointer, and cap_init_best supplies the gains that
// cap_set_best sends.
sensor_tuning_t* g_sensor_tuning_ptr = nullptr;
constexpr uint16_t kGain = 15;

size_t lines() { return chip->limits.rx_max_count < 32 ? chip->limits.rx_max_count : 32; }

int cap_init(sensor_tuning_t* ws) {
  g_sensor_tuning_ptr = ws;
  std::memset(ws->mut_offset_cap_param.avg, 0, sizeof ws->mut_offset_cap_param.avg);
  return 0;
}

int cap_init_best(tsc_op_mode_s* m) {
  mut_offset_cap_sensor_param_t& p = g_sensor_tuning.mut_offset_cap_param;
  for (size_t i = 0; i < 32; ++i) {
    // Filled even without an operating mode, because the summary finds offsets only and leaves the
    // gains alone.
    p.best_lna_gain[i] = kGain;
    if (m != nullptr) p.best_lna_offset[i] = m->mc.offset[i];
  }
  return 0;
}

int cap_set(int16_t value) {
  uint16_t gain = kGain, offset = static_cast<uint16_t>(value);
  // Count 0 goes with pointers to single values; cap_set_best passes arrays with a count of lines.
  const int r = tuning_op(chip->op_pt.set_mc_gain_offset, &gain, &offset, 0);
  if (r != 0) TOUCH_LOG(3, "%s failed (%d)", "mutual_offset_cap_set", r);
  return r;
}

int cap_process(zor_inspection_context* ctx, int16_t* image, int16_t value) {
  sensor_tuning_t& ws = *g_sensor_tuning_ptr;
  const sensor_group_param s = {
      .group_count = static_cast<uint16_t>(lines()),
      .group_boundary = chip->limits.group_boundary.lna,
      .step_count = ST_PHASE_STEPS,
      .outer_count = chip->limits.rx_max_count,
      .inner_count = tuning_inuse_tx(),
      .inner_offset = 0,
      .outer_channel_map = ws.rx_mapping,
      .inner_channel_map = ws.tx_mapping,
      .outer_increment = 1,
      .inner_increment = tuning_inuse_rx(),
  };
  int32_t current[32] = {};
  average_groups(current, ws.mut_offset_cap_param.avg, &s, image, value, tuning_frame_samples(), 32 * ST_PHASE_STEPS);
  return print_tuning_step(ctx, value, current, lines());
}

int cap_summarize(zor_inspection_context* ctx) {
  mut_offset_cap_sensor_param_t& p = g_sensor_tuning_ptr->mut_offset_cap_param;
  // Compares magnitudes, so an average of -3 beats one of 10.
  group_find_max_min(nullptr, p.best_lna_offset, p.avg, static_cast<uint16_t>(lines()), ST_PHASE_STEPS, true);
  int16_t out[32];
  tuning_to_int16(out, p.best_lna_offset, lines(), 0);
  return print_tuning_result(ctx, out, lines());
}

int cap_set_best(void) {
  mut_offset_cap_sensor_param_t& p = g_sensor_tuning.mut_offset_cap_param;
  const int r = tuning_op(chip->op_pt.set_mc_gain_offset, p.best_lna_gain, p.best_lna_offset, lines());
  if (r != 0) TOUCH_LOG(3, "%s: failed to set offset cap default (%d)", "mutual_offset_cap_set_best", r);
  return r;
}

}  // namespace

sensor_tuning_item mutual_offset_cap = {
    ST_LNA_OFFSET, "LNA Offset", 0,        0,       31,          false,        false, false,
    cap_init_best, cap_set_best, cap_init, cap_set, cap_process, cap_summarize};
