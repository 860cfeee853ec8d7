// Offset-cancellation waveform phase items: one phase per offset block
// (item 8, values -16 .. 15) and the split phase of the second half of the
// TX lines (item 16); the best phase has the largest average.
#include <cstring>

#include "afe_config.h"
#include "sensor_tuning.h"
#include "vsl.h"

namespace {

// Finds the phase with the largest average, one per offset block for the first item and a single
// one over all RX lines for the split item. Both share average(), where a flag selects the table,
// the groups, the TX half and the step bias. Each init stores the workspace pointer that process
// and summarize need. off_init also picks the outer map, which the split item reads as well, so it
// must have run on the same workspace; off_init_best must have set the amplitudes before off_set
// sends them.
sensor_tuning_t* g_sensor_tuning_ptr = nullptr;
constexpr int16_t kPhaseBias = 16;  // value -16 is step 0

mut_offset_phase_sensor_param_t& block() { return g_sensor_tuning_ptr->mut_offset_ph_param; }

// Capped at 4, the number of blocks the workspace arrays can hold.
size_t blocks() { return chip->limits.offset_block_count < 4 ? chip->limits.offset_block_count : 4; }

int waveform(int16_t* phases, int16_t* amplitudes, size_t n, int16_t split, const char* fn) {
  const int r = tuning_op(chip->op_pt.set_mc_offset_waveform, phases, amplitudes, n, split);
  if (r != 0) TOUCH_LOG(3, "%s failed (%d)", fn, r);
  return r;
}

int average(zor_inspection_context* ctx, int16_t* image, int16_t value, bool split) {
  mut_offset_phase_sensor_param_t& p = block();
  // The split item uses one group that ends at the last RX line: with 32 lines the boundary is 31
  // and the group spans 0 to 31.
  const uint16_t last_rx[1] = {static_cast<uint16_t>(chip->limits.rx_max_count - 1)};
  const uint16_t groups = static_cast<uint16_t>(split ? 1 : blocks());
  int32_t current[4] = {};
  // Block phases start at -16 and need the bias to become a table index: value -3 gives step 13,
  // which for block 1 is entry 32 + 13 = 45. Split phases start at 0 and are used as they are.
  const int16_t step = split ? value : static_cast<int16_t>(value + kPhaseBias);
  // The store limit must match the table chosen: split_avg has 32 entries, avg has 128.
  tuning_average_rx_groups(current, split ? p.split_avg : p.avg, split ? ST_PHASE_STEPS : 4 * ST_PHASE_STEPS, groups,
                           split ? last_rx : p.group_boundary, ST_PHASE_STEPS, p.outer_channel_map_ptr, split, image,
                           step);
  // Reports the phase value and not the biased step, so the printed numbers match those given to
  // the setter.
  return print_tuning_step(ctx, value, current, groups);
}

int off_init(sensor_tuning_t* ws) {
  static const char* const fn = "mutual_offset_phase_init";
  g_sensor_tuning_ptr = ws;
  mut_offset_phase_sensor_param_t& p = block();
  std::memset(p.avg, 0, sizeof p.avg);
  for (size_t k = 0; k < 4; ++k) p.group_boundary[k] = chip->limits.group_boundary.offset[k];
  for (size_t k = 0; k < blocks(); ++k) {
    TOUCH_LOG(2, "%s: offset_group_boundary [%d] = (%d)", fn, static_cast<int>(k), p.group_boundary[k]);
  }
  // Needs the boundaries copied above, and its result also serves split_process.
  p.outer_channel_map_ptr = tuning_pick_outer_map(fn, p.group_boundary, true);
  return 0;
}

int off_init_best(tsc_op_mode_s* m) {
  mut_offset_phase_sensor_param_t& p = g_sensor_tuning.mut_offset_ph_param;
  for (int k = 0; k < 4; ++k) {
    // Set even without an operating mode, since both off_set and off_set_best send these
    // amplitudes and the sweep does not tune them.
    p.best_amplitude[k] = 255;
    // A negative phase is kept as its unsigned 16-bit pattern: -16 is stored as 65520 and reads as
    // -16 again once converted to int16.
    if (m != nullptr) p.best_phase[k] = static_cast<uint16_t>(m->mc.offset_phase_delays[k]);
  }
  return 0;
}

int off_set(int16_t value) {
  int16_t v[4];
  for (int16_t& x : v) x = value;
  return waveform(v, g_sensor_tuning.mut_offset_ph_param.best_amplitude, blocks(), 0, "mutual_offset_phase_set");
}

int off_process(zor_inspection_context* ctx, int16_t* image, int16_t value) {
  return average(ctx, image, value, false);
}

int off_summarize(zor_inspection_context* ctx) {
  mut_offset_phase_sensor_param_t& p = block();
  uint16_t step[4] = {};
  group_find_max_min(step, nullptr, p.avg, static_cast<uint16_t>(blocks()), ST_PHASE_STEPS, false);
  int16_t out[4];
  // Undoes the bias of average(): step 20 becomes phase 4.
  tuning_to_int16(out, step, blocks(), static_cast<int16_t>(-kPhaseBias));
  // Stores the phase and not the step, the same form off_init_best writes, so off_set_best can
  // send either without knowing its source.
  for (size_t k = 0; k < blocks(); ++k) p.best_phase[k] = static_cast<uint16_t>(out[k]);
  return print_tuning_result(ctx, out, blocks());
}

int off_set_best(void) {
  mut_offset_phase_sensor_param_t& p = g_sensor_tuning.mut_offset_ph_param;
  int16_t v[4];
  tuning_to_int16(v, p.best_phase, 4, 0);
  // This call carries split phase 0; the tuned split phase is sent separately by split_set_best.
  int r = tuning_op(chip->op_pt.set_mc_offset_waveform, v, p.best_amplitude, blocks(), 0);
  if (chip->test.update_afe_test_mode != nullptr) {
    // Made even after a failed setter, with both results ORed into the return value.
    r |= chip->test.update_afe_test_mode(&g_sensor_tuning, E_AFE_TEST_SELF_CAP_2D_BEST_OFFSET_PH);
  }
  if (r != 0) TOUCH_LOG(3, "%s: failed to set default offset phase (%d)", "mutual_offset_phase_set_best", r);
  return r;
}

int split_init(sensor_tuning_t* ws) {
  g_sensor_tuning_ptr = ws;
  // Clears the split table alone and leaves the block averages of the other item in place.
  std::memset(block().split_avg, 0, sizeof block().split_avg);
  return 0;
}

int split_init_best(tsc_op_mode_s* m) {
  if (m != nullptr)
    g_sensor_tuning.mut_offset_ph_param.best_split_phase = static_cast<uint16_t>(m->mc.offset_split_phase_delay);
  return 0;
}

// Null arrays with count 0 mean that no block phases or amplitudes are supplied, just the split
// phase.
int split_set(int16_t value) { return waveform(nullptr, nullptr, 0, value, "mutual_offset_split_phase_set"); }

int split_process(zor_inspection_context* ctx, int16_t* image, int16_t value) {
  return average(ctx, image, value, true);
}

int split_summarize(zor_inspection_context* ctx) {
  mut_offset_phase_sensor_param_t& p = block();
  // With one group, a pointer to the single field is enough for the result. The step is the phase,
  // as this sweep has no bias.
  group_find_max_min(&p.best_split_phase, nullptr, p.split_avg, 1, ST_PHASE_STEPS, false);
  const int16_t out[1] = {static_cast<int16_t>(p.best_split_phase)};
  return print_tuning_result(ctx, out, 1);
}

int split_set_best(void) {
  const int r = tuning_op(chip->op_pt.set_mc_offset_waveform, nullptr, nullptr, 0,
                          static_cast<int16_t>(g_sensor_tuning.mut_offset_ph_param.best_split_phase));
  if (r != 0)
    TOUCH_LOG(3, "%s: failed to set default offset split phase (%d)", "mutual_offset_split_phase_set_best", r);
  return r;
}

}  // namespace

// The range -16 to 15 gives 32 steps, one full row of ST_PHASE_STEPS; changing the lower end means
// changing kPhaseBias with it.
sensor_tuning_item mutual_offset_phase = {
    ST_OFFSET_PHASE, "Offset phase delay", -16,          -16,      15,      false,       false,
    false,           off_init_best,        off_set_best, off_init, off_set, off_process, off_summarize};
sensor_tuning_item mutual_offset_split_phase = {ST_OFFSET_SPLIT_PHASE,
                                                "Second half offset phase delay",
                                                0,
                                                0,
                                                31,
                                                false,
                                                false,
                                                false,
                                                split_init_best,
                                                split_set_best,
                                                split_init,
                                                split_set,
                                                split_process,
                                                split_summarize};
