// The production test's report record and the routines its modes share:
// combined maps, channel set-up, the 0D/2D split, the detail text rule and
// the matrix blocks.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "afe_config.h"
#include "production_test_mode.h"

// Holds the report shared by the test modes and the helpers that carry data through it. Channel
// set-up marks which controller lines are in use, has the chip turn the marks into enable words
// and programs them; the split later uses the job's marks to sort a frame into panel and button
// samples. The counts taken from the chip are capped here so that loops and copies stay inside the
// fixed arrays. All detail text goes through pt_print, which advances output_offset only for
// pieces that fit, and the matrix blocks are built from such pieces.
production_test_report test_report;
channel_config_t production_test_channel_config;
// Starts as zeros, which mark neither panel nor button, so on a chip with buttons the split copies
// nothing until these maps are filled.
pt_channel_maps production_test_job_maps;

namespace {

// The chip's own query takes precedence over the stored mode.
uint16_t inuse_scan_mode() {
  if (chip == nullptr) return 0;
  return chip->config.get_inuse_scan_mode != nullptr ? chip->config.get_inuse_scan_mode() : chip->config.inusescanmode;
}

// Marks the panel lines (bit 0) and, in the tuning scan, the button lines
// (bit 1). A button line at or beyond the chip's line count is skipped.
void mark(uint8_t* map, uint16_t lines, uint16_t cap, const uint8_t* panel, uint16_t buttons, const uint8_t* button) {
  if (map == nullptr || chip == nullptr) return;
  // Keeps the writes inside the map; the button check below relies on this reduced count as well.
  if (lines > cap) lines = cap;
  for (uint16_t t = 0; t < lines; ++t) {
    // The mark goes to the line's own index, and the mapping value matters only as mapped or not.
    // An untouched entry is 0xFF, so it has to be replaced; OR-ing a bit into it would leave it
    // unused.
    if (panel[t] != AFE_CFG_UNMAPPED) map[t] = map[t] == AFE_CFG_UNMAPPED ? 1 : static_cast<uint8_t>(map[t] | 1);
  }
  if (inuse_scan_mode() != ZOR_TUNING_SCAN || buttons == 0) return;
  if (buttons > AFE_CFG_BUTTONS) buttons = AFE_CFG_BUTTONS;
  for (uint16_t b = 0; b < buttons; ++b) {
    const uint8_t line = button[b];
    if (line == AFE_CFG_UNMAPPED || line >= lines) continue;
    // Here the table value is the line itself. A line serving panel and button ends as 3, a
    // button-only line as 2.
    map[line] = map[line] == AFE_CFG_UNMAPPED ? 2 : static_cast<uint8_t>(map[line] | 2);
  }
}

int vformat(char* at, int64_t room, const char* fmt, va_list ap, uint32_t* offset) {
  if (room <= 0) return AFE_HAL_ENOMEM;
  const int n = std::vsnprintf(at, static_cast<size_t>(room), fmt, ap);
  if (n < 0) return AFE_HAL_EOTHER;
  // vsnprintf returns the full length without the terminator, which needs a byte too: with room
  // for 10, nine characters fit and ten do not. On failure the offset stays put, so the cut piece
  // is not counted and the next one overwrites it.
  if (static_cast<int64_t>(n) >= room) return AFE_HAL_ENOMEM;
  *offset += static_cast<uint32_t>(n);
  return AFE_HAL_OK;
}

// One matrix block: header, rows with their TX labels, footer. `entry`
// prints entry i.
template <typename Entry>
int block(zor_inspection_context* ctx, uint32_t rows, uint32_t cols, Entry entry) {
  int r = 0;
  // Every loop also tests r, so the first failed piece stops the block; pieces already appended
  // remain.
  for (uint32_t c = 0; c < cols && r == 0; ++c) r = pt_print(ctx, ",%u", static_cast<unsigned>(c));
  if (r == 0) r = pt_print(ctx, ",\n");
  for (uint32_t row = 0; row < rows && r == 0; ++row) {
    r = pt_print(ctx, "%u,", static_cast<unsigned>(row));
    for (uint32_t c = 0; c < cols && r == 0; ++c) r = entry(row * cols + c);
    // Labels count from 1. The index is clamped because the size check limits only the product:
    // 2048 rows of one column would pass it.
    if (r == 0) r = pt_print(ctx, "TX%u\n", static_cast<unsigned>(production_row_map[row < 64 ? row : 63] + 1u));
  }
  for (uint32_t c = 0; c < cols && r == 0; ++c) {
    r = pt_print(ctx, ",RX%u", static_cast<unsigned>(production_col_map[c < 32 ? c : 31] + 1u));
  }
  if (r == 0) r = pt_print(ctx, ",\n");
  return r;
}

// The product is taken in 64 bits, as 65536 x 65536 would wrap to 0 in 32 bits and pass. 64 x 32
// is exactly the limit.
bool fits(uint32_t rows, uint32_t cols) { return static_cast<uint64_t>(rows) * cols <= PT_MATRIX_ENTRIES; }

}  // namespace

void generate_combined_tx_mapping(uint8_t* map) {
  if (chip == nullptr) return;
  mark(map, chip->limits.tx_max_count, 64, sensor_config.info.tx_mapping, chip->config.button.tx_count,
       sensor_config.button.tx_mapping);
}

void generate_combined_rx_mapping(uint8_t* map) {
  if (chip == nullptr) return;
  mark(map, chip->limits.rx_max_count, 32, sensor_config.info.rx_mapping, chip->config.button.rx_count,
       sensor_config.button.rx_mapping);
}

int pt_channel_setup(pt_channel_maps* maps) {
  if (chip == nullptr || maps == nullptr) return AFE_HAL_EDATA;
  // Marking treats 0xFF as not yet marked, so both maps are reset before the generators run.
  std::memset(maps->combined_tx_mapping, AFE_CFG_UNMAPPED, sizeof maps->combined_tx_mapping);
  std::memset(maps->combined_rx_mapping, AFE_CFG_UNMAPPED, sizeof maps->combined_rx_mapping);
  generate_combined_tx_mapping(maps->combined_tx_mapping);
  generate_combined_rx_mapping(maps->combined_rx_mapping);
  maps->xcfg_ptest[0] = maps->xcfg_ptest[1] = 0;
  maps->ycfg_ptest[0] = maps->ycfg_ptest[1] = 0;
  // The enable words depend on the finished maps and are programmed afterwards. Without this
  // operation they stay 0.
  if (chip->init.init_drive_channel != nullptr) {
    chip->init.init_drive_channel(maps->combined_tx_mapping, maps->xcfg_ptest, &production_test_channel_config);
  }
  if (chip->init.init_sense_channel != nullptr) {
    chip->init.init_sense_channel(maps->combined_rx_mapping, maps->ycfg_ptest, &production_test_channel_config);
  }
  int r = 0;
  // A missing set operation gives -1, which has all bits set, so the combined code is -1 whatever
  // the other one returns.
  r |= chip->op_pt.set_drive_channel != nullptr
           ? chip->op_pt.set_drive_channel(maps->xcfg_ptest, chip->limits.xcfg_group_count)
           : -1;
  r |= chip->op_pt.set_sense_channel != nullptr
           ? chip->op_pt.set_sense_channel(maps->ycfg_ptest, chip->limits.ycfg_group_count)
           : -1;
  return r;
}

pt_counts pt_chip_counts(void) {
  pt_counts k{};
  // Without a chip all counts are 0, so loops over them do nothing.
  if (chip == nullptr) return k;
  k.inuse_tx = chip->config.inusecfg.tx_count;
  k.inuse_rx = chip->config.inusecfg.rx_count;
  k.tx_max = chip->limits.tx_max_count < 64 ? chip->limits.tx_max_count : 64;
  k.rx_max = chip->limits.rx_max_count < 32 ? chip->limits.rx_max_count : 32;
  const uint16_t n = chip->config.inuseparsedframe.primarycap_data;
  k.n = n < PT_MATRIX_ENTRIES ? n : static_cast<uint16_t>(PT_MATRIX_ENTRIES);
  k.d = chip->config.display2d.tx_count;
  k.e = chip->config.display2d.rx_count;
  // An oversized display is treated as empty rather than cut, since a cut column count would
  // change the row stride.
  if (!fits(k.d, k.e)) k.d = k.e = 0;
  k.buttons = chip->config.button.rx_count != 0;
  return k;
}

void separate_0D_2D_Matrix(production_test_report* report, int type) {
  if (report == nullptr || chip == nullptr) return;
  int16_t* x;
  int16_t* x2d;
  int16_t* x0d;
  switch (type) {
    case 0: x = report->raw, x2d = report->raw_2D, x0d = report->raw_0D; break;
    case 1: x = report->offset, x2d = report->offset_2D, x0d = report->offset_0D; break;
    case 2: x = report->delta, x2d = report->delta_2D, x0d = report->delta_0D; break;
    default: return;
  }
  const pt_counts k = pt_chip_counts();
  // Without buttons the samples are taken to be in display order already.
  if (chip->config.button.rx_count == 0) {
    std::memcpy(x2d, x, k.n * sizeof *x);
    return;
  }
  const uint8_t* tx = production_test_job_maps.combined_tx_mapping;
  const uint8_t* rx = production_test_job_maps.combined_rx_mapping;
  // Index of the sample of controller lines (t, r) in the full matrix, or -1.
  const auto at = [&](uint16_t t, uint16_t r, uint16_t s) -> int32_t {
    // The frame has no columns for unused RX lines, so s, the number of them passed so far, is
    // taken off. With 18 RX lines in use, t = 2, r = 5 and s = 1 give 2 * 18 + 5 - 1 = 40.
    const int32_t i = static_cast<int32_t>(t) * k.inuse_rx + r - s;
    return i >= 0 && i < static_cast<int32_t>(PT_MATRIX_ENTRIES) ? i : -1;
  };
  for (uint16_t t = 0; t < k.tx_max; ++t) {
    if (tx[t] != 1 && tx[t] != 3) continue;
    uint16_t kk = 0, s = 0;
    for (uint16_t r = 0; r < k.rx_max; ++r) {
      if (rx[r] == AFE_CFG_UNMAPPED) {
        ++s;
      } else if (rx[r] == 1) {
        // kk counts panel columns only, while button lines still occupy a source column. For marks
        // 1, 0xFF, 2, 1 the last line reads source column 2 and writes panel column 1. kk advances
        // even when the copy is skipped, which keeps later columns aligned.
        const uint32_t dst = static_cast<uint32_t>(t) * k.e + kk++;
        const int32_t src = at(t, r, s);
        if (dst < PT_MATRIX_ENTRIES && src >= 0) x2d[dst] = x[src];
      }
    }
  }
  for (uint16_t t = 0; t < k.tx_max; ++t) {
    if (tx[t] != 2 && tx[t] != 3) continue;
    uint16_t kk = 0, s = 0;
    for (uint16_t r = 0; r < k.rx_max; ++r) {
      if (rx[r] == AFE_CFG_UNMAPPED) {
        // The button pass counts unused lines just as the panel pass does, so both address the
        // same source columns. kk restarts for each button TX line, so a later line overwrites the
        // values of an earlier one.
        ++s;
      } else if (rx[r] == 2 && kk < PT_BUTTON_ENTRIES) {
        const int32_t src = at(t, r, s);
        if (src >= 0) x0d[kk] = x[src];
        ++kk;
      }
    }
  }
}

int pt_print(zor_inspection_context* ctx, const char* fmt, ...) {
  if (ctx == nullptr || ctx->output == nullptr) return AFE_HAL_EDATA;
  // Signed 64-bit arithmetic makes a buffer smaller than the summary area give a negative room
  // instead of wrapping to a huge one.
  const int64_t room = static_cast<int64_t>(ctx->output_size) - (static_cast<int64_t>(ctx->output_offset) + 1024);
  if (room <= 0) return AFE_HAL_ENOMEM;
  va_list ap;
  va_start(ap, fmt);
  const int r = vformat(ctx->output + PT_SUMMARY_BYTES + ctx->output_offset, room, fmt, ap, &ctx->output_offset);
  va_end(ap);
  return r;
}

double pt_round3(double v) {
  const float f = static_cast<float>(v) * 1000.0f;
  double d = static_cast<double>(f);
  // Half is added away from zero and the cast then truncates: 1.2346 becomes 1235.1, then 1235 and
  // 1.235; -1.2346 gives -1.235. Whole 16-bit samples come back unchanged.
  d += v > 0 ? 0.5 : -0.5;
  int32_t i;
  // NaN and the limits are sorted out first, because converting such a value to int32_t is
  // undefined.
  if (std::isnan(d)) {
    i = 0;
  } else if (d >= 2147483647.0) {
    i = INT32_MAX;
  } else if (d <= -2147483648.0) {
    i = INT32_MIN;
  } else {
    i = static_cast<int32_t>(d);
  }
  return static_cast<double>(i) / 1000.0;
}

bool pt_out_of_tolerance(double value, double golden, double tolerance) {
  // Tested before rounding, which would turn NaN into 0 and let it pass.
  if (!std::isfinite(value) || !std::isfinite(golden) || !std::isfinite(tolerance)) return true;
  // A deviation equal to the tolerance passes: 6 against 4.5 with tolerance 1.5 is in range. The
  // sign of the tolerance is ignored.
  return std::fabs(pt_round3(value) - pt_round3(golden)) > std::fabs(pt_round3(tolerance));
}

int pt_print_sample_block(zor_inspection_context* ctx, const int16_t* v, uint32_t rows, uint32_t cols) {
  if (!fits(rows, cols)) return AFE_HAL_EINVAL;
  return block(ctx, rows, cols, [&](uint32_t i) { return pt_print(ctx, "%d,", v[i]); });
}

int pt_print_fraction_block(zor_inspection_context* ctx, const float* v, uint32_t rows, uint32_t cols) {
  if (!fits(rows, cols)) return AFE_HAL_EINVAL;
  return block(ctx, rows, cols, [&](uint32_t i) { return pt_print(ctx, "%.3f,", pt_round3(v[i])); });
}

int pt_print_variation_block(zor_inspection_context* ctx, const float* a, const float* b, uint32_t rows,
                             uint32_t cols) {
  if (!fits(rows, cols)) return AFE_HAL_EINVAL;
  // Each side is rounded before subtracting, so 1.0006 and 1.0004 show 0.001 although they differ
  // by 0.0002.
  return block(ctx, rows, cols, [&](uint32_t i) { return pt_print(ctx, "%.3f,", pt_round3(a[i]) - pt_round3(b[i])); });
}

int pt_print_sample_variation_block(zor_inspection_context* ctx, const int16_t* d, const float* g, uint32_t rows,
                                    uint32_t cols) {
  if (!fits(rows, cols)) return AFE_HAL_EINVAL;
  // The same rounding as pt_out_of_tolerance, so the printed figure is the one that was judged,
  // with its sign.
  return block(ctx, rows, cols, [&](uint32_t i) { return pt_print(ctx, "%.3f,", pt_round3(d[i]) - pt_round3(g[i])); });
}

int pt_print_difference_block(zor_inspection_context* ctx, const int16_t* a, const int16_t* b, uint32_t rows,
                              uint32_t cols) {
  if (!fits(rows, cols)) return AFE_HAL_EINVAL;
  return block(ctx, rows, cols, [&](uint32_t i) {
    // 30000 minus -10000 is 40000 and prints as -25536.
    return pt_print(ctx, "%d,", static_cast<int16_t>(static_cast<uint16_t>(a[i] - b[i])));
  });
}

int pt_set_gains_zero_offsets(void) {
  if (chip == nullptr || chip->op_pt.set_mc_gain_offset == nullptr) return -1;
  uint16_t zeros[AFE_CFG_RX_LINES] = {};
  // Only the offsets are replaced; the configured gains go out unchanged, and
  // pt_restore_gains_offsets is the counterpart that undoes this.
  return chip->op_pt.set_mc_gain_offset(sensor_config.op_mode.mc.gain, zeros, chip->limits.rx_max_count);
}

int pt_restore_gains_offsets(void) {
  if (chip == nullptr || chip->op_pt.set_mc_gain_offset == nullptr) return -1;
  return chip->op_pt.set_mc_gain_offset(sensor_config.op_mode.mc.gain, sensor_config.op_mode.mc.offset,
                                        chip->limits.rx_max_count);
}
