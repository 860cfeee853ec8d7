// What the tuning items share: averaging a frame by groups of lines through
// a channel-map descriptor, the best step of each group, the coarse zero
// crossing, the buttons' free phase group, the next item bit, and the
// report pieces written into the job's text buffer.
#include <cstdlib>

#include "afe_config.h"
#include "sensor_tuning.h"
#include "vsl.h"
#include "zeb_debug_trace.h"

void tuning_trace(uint16_t code) { ZebDebugTrace(ZEB_TRACE_AREA_AFE, 5, code); }

// Adds up the mapped samples line by line and closes a group at its boundary line, storing the
// average in current and, where the index fits, in totals. A null descriptor or one without outer
// lines leaves both outputs untouched, so callers clear current beforehand.
void average_groups(int32_t current[], int32_t totals[], const sensor_group_param* s, const int16_t image[],
                    int16_t step, size_t image_samples, size_t totals_entries) {
  if (s == nullptr || s->outer_count == 0) return;
  int32_t sum = 0;
  uint32_t samples = 0, lines = 0;
  for (uint16_t o = 0; o < s->outer_count; ++o) {
    const uint8_t m = s->outer_channel_map[o];
    // An unmapped line adds no samples, but its position is still compared with the boundaries
    // below, so a group may end on it.
    if (m != AFE_CFG_UNMAPPED) {
      for (uint16_t i = s->inner_offset; i < s->inner_count; ++i) {
        const uint8_t k = s->inner_channel_map[i];
        if (k == AFE_CFG_UNMAPPED) continue;
        const size_t at = static_cast<size_t>(s->outer_increment) * m + static_cast<size_t>(s->inner_increment) * k;
        // A sample outside the frame is left out of the count as well as the sum, so the average
        // covers what was really read.
        if (at >= image_samples) continue;
        // Wrapping keeps the 32-bit sum defined on a saturated frame.
        sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(image[at]));
        ++samples;
      }
      ++lines;
    }
    for (uint16_t g = 0; g < s->group_count; ++g) {
      // Boundaries are positions in the outer map, not channel numbers. With equal boundaries the
      // break lets only the first group take the sum.
      if (s->group_boundary[g] != o) continue;
      // The cast keeps the division signed; dividing by the unsigned count would turn a negative
      // sum into a huge positive one. The result is cut toward zero: -7 over 2 samples gives -3.
      const int32_t a = (lines != 0 && samples != 0) ? sum / static_cast<int32_t>(samples) : 0;
      // Each group owns step_count consecutive entries: step 5 of group 2 with 32 steps lands at 5
      // + 32 * 2 = 69.
      const size_t t = static_cast<size_t>(step) + static_cast<size_t>(s->step_count) * g;
      if (step >= 0 && t < totals_entries) totals[t] = a;
      current[g] = a;
      sum = 0;
      samples = lines = 0;
      break;
    }
  }
}

// Finds the steps with the largest and smallest average in each group; either output may be null.
// Comparisons are strict, so the earliest step wins a tie: 9, 4, 4, 7 gives maximum 0 and minimum
// 1. With absolute set, magnitudes are compared, so -3, 2 has its minimum at 1.
void group_find_max_min(uint16_t max_indices[], uint16_t min_indices[], const int32_t totals[], uint16_t group_count,
                        uint16_t step_count, bool absolute) {
  for (uint16_t g = 0; g < group_count; ++g) {
    if (max_indices != nullptr) max_indices[g] = 0;
    if (min_indices != nullptr) min_indices[g] = 0;
    const int32_t* t = totals + static_cast<size_t>(g) * step_count;
    // 64-bit so that |INT32_MIN| stays defined.
    auto value = [&](uint16_t s) { return absolute ? std::llabs(static_cast<int64_t>(t[s])) : int64_t{t[s]}; };
    for (uint16_t s = 1; s < step_count; ++s) {
      if (max_indices != nullptr && value(s) > value(max_indices[g])) max_indices[g] = s;
      if (min_indices != nullptr && value(s) < value(min_indices[g])) min_indices[g] = s;
    }
  }
}

// Looks for the first coarse step at which any searched group changes sign. Steps are the outer
// loop, so an early crossing in a late group beats a later one in the first group. The result is
// the coarse index after the crossing, at least 1, which leaves 0 to mean none was found.
int16_t detect_zero_xing(const int32_t totals[], uint16_t group_count, uint16_t step_count, uint16_t offset_count,
                         uint16_t index_2d, uint16_t index_0d) {
  static const char* const fn = "detect_zero_xing";
  if (step_count >= 2) {
    // Without button lines index_0d is 0xFF: the search then ends at the
    // last group, never past the totals.
    uint32_t end = group_count;
    // Groups from the button group on are left out: 4 groups with index_2d 0 and index_0d 3 search
    // groups 0 to 2.
    if (index_0d > index_2d && index_0d < end) end = index_0d;
    // Distance between two coarse steps in totals: 32 offsets in 8 steps give 4, so i = 2 in group
    // 1 compares entries 40 and 44 and returns 3.
    const uint32_t q = offset_count / step_count;
    for (uint32_t i = 0; index_2d < end && i + 1 < step_count; ++i) {
      for (uint32_t j = index_2d; j < end; ++j) {
        const int32_t a = totals[i * q + j * offset_count];
        const int32_t b = totals[(i + 1) * q + j * offset_count];
        // Zero counts as positive: -1 to 0 is a crossing, 0 to 5 is not.
        if ((a < 0) != (b < 0)) {
          TOUCH_LOG(2, "%s: Zero crossing detected @ index = %d, i = %d , j = %d", fn, static_cast<int>(i + 1),
                    static_cast<int>(i), static_cast<int>(j));
          TOUCH_LOG(2, "%s: average[i] =%d", fn, static_cast<int>(a));
          TOUCH_LOG(2, "%s: averages[i + 1] =%d", fn, static_cast<int>(b));
          return static_cast<int16_t>(i + 1);
        }
      }
    }
  }
  TOUCH_LOG(3, "%s: Zero crossing not detected, defaulting to zero", fn);
  ZebDebugTrace(ZEB_TRACE_AREA_AFE, 5, 1);
  return 0;
}

// Tells whether the buttons have phase groups of their own, beyond those of the panel lines. The
// Tx direction only compares line counts and ignores both array arguments; the Rx direction needs
// both and fills all four button entries.
bool find_free_phase_group(const uint16_t phase_group_boundary[], int8_t button_free_phase_grp_indx[4],
                           uint8_t grp_delay_cnt, bool rx_dir) {
  static const char* const fn = "find_free_phase_group";
  if (chip == nullptr) return false;
  const sensor_info_s& info = sensor_config.info;
  if (!rx_dir) {
    int last = 0;
    for (int i = 0; i < chip->limits.tx_max_count && i < static_cast<int>(AFE_CFG_TX_LINES); ++i) {
      if (info.tx_mapping[i] != AFE_CFG_UNMAPPED) last = i;
    }
    uint8_t total = 0;
    for (int g = 0; g < grp_delay_cnt && g < 5; ++g) {
      total = static_cast<uint8_t>(total + sensor_config.op_mode.mc.tx_group_size[g]);
    }
    TOUCH_LOG(2, "%s:  total_tx_group_sz %d ", fn, total);
    if (last + 1 + static_cast<int>(sensor_config.button.count) <= total) {
      TOUCH_LOG(2, "%s: found free tx group for 0D ", fn);
      return true;
    }
    return false;
  }
  if (phase_group_boundary == nullptr || button_free_phase_grp_indx == nullptr) return false;
  int last = -1;
  for (int i = 0; i < chip->limits.rx_max_count && i < static_cast<int>(AFE_CFG_RX_LINES); ++i) {
    if (info.rx_mapping[i] != AFE_CFG_UNMAPPED) last = i;
  }
  // The group of the last panel line: the first whose boundary reaches it;
  // past every boundary no group follows it.
  int grp = 0;
  if (last >= 0) {
    // Starts past the last group, so that no valid button group index is greater when the loop
    // finds no boundary.
    grp = grp_delay_cnt;
    for (int g = 0; g < grp_delay_cnt; ++g) {
      if (phase_group_boundary[g] >= last) {
        grp = g;
        break;
      }
    }
  }
  bool all = true;
  for (int b = 0; b < 4; ++b) {
    const int8_t k = g_sensor_tuning.button_rx_grp_indx[b];
    button_free_phase_grp_indx[b] = k > grp ? k : static_cast<int8_t>(-1);
    all = all && button_free_phase_grp_indx[b] != -1;
  }
  return all;
}

// The next higher set bit of mask after current, which must itself be a single bit. Mask 0x0029
// gives 0x0008 after 0x0001, and 0xFFFF, meaning none, after 0x0020.
uint16_t find_next_bit(uint16_t mask, uint16_t current) {
  if (current == 0 || (current & (current - 1)) != 0) return 0xFFFF;
  // The 32-bit counter lets the shift past 0x8000 reach 0x10000 and end the loop; in 16 bits it
  // would become 0 and never leave.
  for (uint32_t bit = static_cast<uint32_t>(current) << 1; bit <= 0x8000u; bit <<= 1) {
    if ((mask & bit) != 0) return static_cast<uint16_t>(bit);
  }
  return 0xFFFF;
}

namespace {
constexpr const char* kEquals = "====================================================";
constexpr const char* kDashes = "----------------------------------------------------\n";
}  // namespace

int print_tuning_title(zor_inspection_context* ctx, const char* title) {
  return zor_inspection_print(ctx, "%s\n\t%s\n%s\n", kEquals, title, kEquals);
}

// Writes one row of the sweep; the first print that fails ends the row and its result is returned.
// The other report functions stop in the same way.
int print_tuning_step(zor_inspection_context* ctx, int16_t step, const int32_t data[], size_t count) {
  int r = zor_inspection_print(ctx, "[ %4d ] :: ", step);
  for (size_t i = 0; r == AFE_HAL_OK && i < count; ++i)
    r = zor_inspection_print(ctx, "%6ld ", static_cast<long>(data[i]));
  return r != AFE_HAL_OK ? r : zor_inspection_print(ctx, "\n");
}

int print_tuning_result(zor_inspection_context* ctx, const int16_t result[], size_t count) {
  int r = zor_inspection_print(ctx, "%s", kDashes);
  if (r == AFE_HAL_OK) r = zor_inspection_print(ctx, "Result :: ");
  for (size_t i = 0; r == AFE_HAL_OK && i < count; ++i) r = zor_inspection_print(ctx, "%6d ", result[i]);
  if (r == AFE_HAL_OK) r = zor_inspection_print(ctx, "\n");
  return r != AFE_HAL_OK ? r : zor_inspection_print(ctx, "%s", kDashes);
}

// Values are parted by commas and the last one is printed separately. That print reads values[0]
// even for a count of 0, so the array needs at least one entry.
int print_tuning_param(zor_inspection_context* ctx, const char* label, const int16_t values[], int16_t count) {
  int r = zor_inspection_print(ctx, "%s", label);
  if (r == AFE_HAL_OK) r = zor_inspection_print(ctx, " [");
  for (int16_t i = 0; r == AFE_HAL_OK && i + 1 < count; ++i) r = zor_inspection_print(ctx, " %4d,", values[i]);
  if (r == AFE_HAL_OK) r = zor_inspection_print(ctx, " %4d ", values[count > 1 ? count - 1 : 0]);
  return r != AFE_HAL_OK ? r : zor_inspection_print(ctx, "]\n");
}

// ---- what the item families share ------------------------------------------------------

int tuning_apply_neutral_offset_waveform(void) {
  int16_t phases[4], amplitudes[4];
  for (int b = 0; b < 4; ++b) {
    phases[b] = 16;
    amplitudes[b] = 0;
  }
  const size_t blocks = chip->limits.offset_block_count < 4 ? chip->limits.offset_block_count : 4;
  return tuning_op(chip->op_pt.set_mc_offset_waveform, phases, amplitudes, blocks, 0);
}

uint16_t tuning_inuse_rx(void) { return chip->config.inusecfg.rx_count; }
uint16_t tuning_inuse_tx(void) { return chip->config.inusecfg.tx_count; }

void tuning_tx_half(bool second, uint16_t* offset, uint16_t* end) {
  const uint16_t tx = tuning_inuse_tx();
  // A split count larger than the lines in use is ignored, as the subtraction below would wrap.
  // With 16 lines and a split of 6 the halves are 0 to 9 and 10 to 15; without a split the second
  // half is empty.
  const uint16_t split = (split_route && split_count != 0 && split_count <= tx) ? split_count : 0;
  const uint16_t cut = static_cast<uint16_t>(tx - split);
  *offset = second ? cut : 0;
  *end = second ? tx : cut;
}

// The bound that average_groups() checks sample indices against.
size_t tuning_frame_samples(void) {
  // The tuning scan's decoded frame runs on past the mutual image into its
  // background and self-capacitance rows, which the self-capacitance items
  // read.
  const zor_sensor_data_size& p = chip->config.inuseparsedframe;
  const size_t parsed = static_cast<size_t>(p.primarycap_data) + p.bscan_data + p.scap_rx_data + p.scap_tx_data +
                        p.button_primarycap_data + p.button_bscan_data + p.button_scap_rx_data + p.button_scap_tx_data;
  // The larger of the two sizes is taken, then capped at the element count of the scratch image:
  // 900 parsed against a frame size of 600 gives 900 if the array holds that many.
  const size_t decoded = parsed > frame_data_size ? parsed : frame_data_size;
  constexpr size_t kScratch = sizeof afe_test_scratch_img / sizeof afe_test_scratch_img[0];
  return decoded < kScratch ? decoded : kScratch;
}

bool tuning_dedicated_rx_buttons(void) {
  return sensor_config.button.count != 0 && sensor_config.button.dedicated_rx == 1;
}

// Chooses which Rx lines take part in the group averages. The full map serves when there are no
// dedicated button lines or all four button entries have free groups; otherwise the 2D map keeps
// button samples out of the panel's averages. say_not_free affects the log alone.
uint8_t* tuning_pick_outer_map(const char* fn, const uint16_t boundary[4], bool say_not_free) {
  if (!tuning_dedicated_rx_buttons()) return g_sensor_tuning.rx_mapping;
  int8_t free_group[4];
  if (find_free_phase_group(boundary, free_group, 4, true)) {
    TOUCH_LOG(2, "%s: found a free grp for buttons", fn);
    for (int b = 0; b < 4; ++b) TOUCH_LOG(2, "%s: free grp indx for button (%d) is (%d)", fn, b, free_group[b]);
    return g_sensor_tuning.rx_mapping;
  }
  if (say_not_free) TOUCH_LOG(2, "%s: Don't pollute with 0D data. Reuse the 2D offset phases for 0D.", fn);
  return g_sensor_tuning.rx_mapping_only_2D;
}

void tuning_to_int16(int16_t* out, const uint16_t* in, size_t count, int16_t bias) {
  // The value is reinterpreted as signed before the bias is added: 20 with bias -16 gives 4, and
  // 0xFFFF with bias 0 gives -1.
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(static_cast<int16_t>(in[i]) + bias);
}

void tuning_average_rx_groups(int32_t current[], int32_t totals[], size_t totals_entries, uint16_t groups,
                              const uint16_t* boundary, uint16_t steps, const uint8_t* outer_map, bool second_half,
                              const int16_t* image, int16_t step) {
  uint16_t from = 0, to = 0;
  tuning_tx_half(second_half, &from, &to);
  // Here Rx lines are the outer ones and form the groups, so the increments swap: with 30 Rx in
  // use, Rx 5 and Tx 2 is 5 + 30 * 2 = 65, the same cell a Tx-first walk reaches.
  const sensor_group_param s = {
      .group_count = groups,
      .group_boundary = boundary,
      .step_count = steps,
      .outer_count = chip->limits.rx_max_count,
      .inner_count = to,
      .inner_offset = from,
      .outer_channel_map = outer_map,
      .inner_channel_map = sensor_config.info.tx_mapping,
      .outer_increment = 1,
      .inner_increment = tuning_inuse_rx(),
  };
  average_groups(current, totals, &s, image, step, tuning_frame_samples(), totals_entries);
}
