// Correlation (demodulation) phase items: one phase per correlator group,
// for the first half of the TX lines (item 2) and, on split-routed panels,
// the second half (item 4); the best phase of a group has the smallest
// average.
#include <cstring>

#include "afe_config.h"
#include "sensor_tuning.h"
#include "vsl.h"

namespace {

// Sweeps one demodulation phase over all correlator groups at once, stores each group's average
// per step in the workspace and keeps the step with the smallest average as the group's best
// phase. Both halves run through the same helpers, where a flag picks the setter argument, the
// totals table and the TX range. An init must come before process and summarize, which reach the
// workspace through the pointer it stores; the other callbacks need no such pointer. The second
// half also reads the group boundaries and outer map that corr_init fills, so corr_init must have
// run on the same workspace.
sensor_tuning_t* g_sensor_tuning_ptr = nullptr;

mut_corr_phase_sensor_param_t& block() { return g_sensor_tuning_ptr->mut_corr_ph_param; }

// Capped at 4 because the phase arrays and the workspace tables hold four groups; on a chip that
// reports more, the first four are tuned.
size_t groups() {
  return chip->limits.correlation_phase_delay_count < 4 ? chip->limits.correlation_phase_delay_count : 4;
}

int set_phases(bool second, int16_t value, const char* fn) {
  int16_t v[4];
  for (int16_t& x : v) x = value;
  // The chosen half gets the array and the other half a null pointer, so the setter can tell which
  // one to change. A chip without this operation yields -1, which is logged and returned like a
  // failed call.
  const int r = tuning_op(chip->op_pt.set_mc_correlation_phase, second ? nullptr : v, second ? v : nullptr, groups());
  if (r != 0) TOUCH_LOG(3, "%s failed (%d)", fn, r);
  return r;
}

int process_half(zor_inspection_context* ctx, int16_t* image, int16_t value, bool second) {
  mut_corr_phase_sensor_param_t& p = block();
  int32_t current[4] = {};
  // The phase itself serves as the step index: value 5 of group 2 belongs at entry 2 x 128 + 5 =
  // 261 of the 512.
  tuning_average_rx_groups(current, second ? p.avg_b : p.avg, 4 * ST_CORR_STEPS, static_cast<uint16_t>(groups()),
                           p.group_boundary, ST_CORR_STEPS, p.outer_channel_map_ptr, second, image, value);
  return print_tuning_step(ctx, value, current, groups());
}

int summarize_half(zor_inspection_context* ctx, bool second) {
  mut_corr_phase_sensor_param_t& p = block();
  uint16_t* best = second ? p.best_phase_b : p.best_phase;
  // Only the minimum slot is passed. Steps start at phase 0, so the index found is already the
  // phase and is converted below with bias 0.
  group_find_max_min(nullptr, best, second ? p.avg_b : p.avg, static_cast<uint16_t>(groups()), ST_CORR_STEPS, false);
  int16_t out[4];
  tuning_to_int16(out, best, groups(), 0);
  return print_tuning_result(ctx, out, groups());
}

int corr_init(sensor_tuning_t* ws) {
  static const char* const fn = "mutual_corr_phase_init";
  g_sensor_tuning_ptr = ws;
  mut_corr_phase_sensor_param_t& p = block();
  for (size_t k = 0; k < 4; ++k) p.group_boundary[k] = chip->limits.group_boundary.correlator[k];
  for (size_t k = 0; k < groups(); ++k) {
    TOUCH_LOG(2, "%s: correlator_group_boundary [%d] = (%d)", fn, static_cast<int>(k), p.group_boundary[k]);
  }
  // Must follow the copy of the boundaries, which it tests. The map stays in the workspace and
  // corr_b_process averages through it too.
  p.outer_channel_map_ptr = tuning_pick_outer_map(fn, p.group_boundary, false);
  // Clears the first half's table alone, so starting this item leaves totals of the second half
  // intact.
  std::memset(p.avg, 0, sizeof p.avg);
  // Amplitude 0 in the offset blocks keeps an earlier cancellation waveform from colouring the
  // averages of this sweep.
  const int r = tuning_apply_neutral_offset_waveform();
  if (r != 0) TOUCH_LOG(3, "%s: failed to initialize correlation phase (%d)", fn, r);
  return r;
}

int corr_init_best(tsc_op_mode_s* m) {
  // Without an operating mode the best phases keep their present values, and this counts as
  // success.
  if (m == nullptr) return 0;
  for (int k = 0; k < 4; ++k)
    g_sensor_tuning.mut_corr_ph_param.best_phase[k] = static_cast<uint16_t>(m->mc.cor_phase_delays[k]);
  return 0;
}

int corr_set(int16_t value) { return set_phases(false, value, "mutual_corr_phase_set"); }

int corr_process(zor_inspection_context* ctx, int16_t* image, int16_t value) {
  return process_half(ctx, image, value, false);
}

int corr_summarize(zor_inspection_context* ctx) { return summarize_half(ctx, false); }

int corr_set_best(void) {
  mut_corr_phase_sensor_param_t& p = g_sensor_tuning.mut_corr_ph_param;
  int16_t v[4];
  // Converts all four entries even if the chip has fewer groups, so no element of v is left unset.
  tuning_to_int16(v, p.best_phase, 4, 0);
  int r = tuning_op(chip->op_pt.set_mc_correlation_phase, v, nullptr, groups());
  if (chip->test.update_afe_test_mode != nullptr) {
    // Runs even when the setter failed. The results are ORed, so a failure of either call gives a
    // nonzero return, which may not be one call's own code.
    r |= chip->test.update_afe_test_mode(&g_sensor_tuning, E_AFE_TEST_SELF_CAP_2D_BEST_CORR_PH);
  }
  if (r != 0) TOUCH_LOG(3, "%s: failed to set correlation phase default (%d)", "mutual_corr_phase_set_best", r);
  return r;
}

int corr_b_init(sensor_tuning_t* ws) {
  g_sensor_tuning_ptr = ws;
  // The pointer must be set first, since block() dereferences it.
  std::memset(block().avg_b, 0, sizeof block().avg_b);
  const int r = tuning_apply_neutral_offset_waveform();
  if (r != 0) TOUCH_LOG(3, "%s: failed to initialize split correlation phase (%d)", "mutual_corr_phase_b_init", r);
  return r;
}

int corr_b_init_best(tsc_op_mode_s* m) {
  if (m == nullptr) return 0;
  for (int k = 0; k < 4; ++k) {
    g_sensor_tuning.mut_corr_ph_param.best_phase_b[k] = static_cast<uint16_t>(m->mc.cor_phase_b_delays[k]);
  }
  return 0;
}

int corr_b_set(int16_t value) { return set_phases(true, value, "mutual_corr_phase_b_set"); }

int corr_b_process(zor_inspection_context* ctx, int16_t* image, int16_t value) {
  return process_half(ctx, image, value, true);
}

int corr_b_summarize(zor_inspection_context* ctx) { return summarize_half(ctx, true); }

int corr_b_set_best(void) {
  int16_t v[4];
  tuning_to_int16(v, g_sensor_tuning.mut_corr_ph_param.best_phase_b, 4, 0);
  const int r = tuning_op(chip->op_pt.set_mc_correlation_phase, nullptr, v, groups());
  if (r != 0) TOUCH_LOG(3, "%s: failed to set default split correlation (%d)", "mutual_corr_phase_b_set_best", r);
  return r;
}

}  // namespace

// Phases 0 to 127 fill one group's row of ST_CORR_STEPS entries exactly; a larger maximum would
// index into the next group's row.
sensor_tuning_item mutual_corr_phase = {ST_CORR_PHASE,
                                        "Correlation phase delay",
                                        0,
                                        0,
                                        127,
                                        false,
                                        false,
                                        false,
                                        corr_init_best,
                                        corr_set_best,
                                        corr_init,
                                        corr_set,
                                        corr_process,
                                        corr_summarize};
sensor_tuning_item mutual_corr_phase_b = {ST_CORR_PHASE_B,
                                          "Second half correlation phase delay",
                                          0,
                                          0,
                                          127,
                                          false,
                                          false,
                                          false,
                                          corr_b_init_best,
                                          corr_b_set_best,
                                          corr_b_init,
                                          corr_b_set,
                                          corr_b_process,
                                          corr_b_summarize};
