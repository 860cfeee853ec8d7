// Self-capacitance DAC items: a combined value 0 .. 127 (coarse = value / 16,
// fine = value mod 16) for the column scan (64) and rows A (256) and B
// (512). The coarse DAC is where the lines' samples first change sign, the
// fine DAC of each line the sample closest to zero at that coarse value.
#include <cstring>

#include "afe_config.h"
#include "sensor_tuning.h"
#include "vsl.h"

namespace {

// Tunes the self-capacitance DACs of the column scan and of rows A and B with one set of functions
// that take a Row; the templates at the end bind it for the item tables. Init clears the totals
// and, where the scan mode uses them, sets the phases; process stores every line's average for
// each combined value; summarize settles one coarse value for all lines and then a fine value per
// line; set_best sends both. The code reaches the workspace both through the stored pointer and
// through g_sensor_tuning, so init must run first and be given that same object.
sensor_tuning_t* g_sensor_tuning_ptr = nullptr;
constexpr size_t kFineSteps = 16;
constexpr uint16_t kCoarseSteps = 8;
// The summary's table: 16 samples of every line at the chosen coarse value.
int32_t temp_avg[64 * kFineSteps];

// The values index kSpec and the name table in set_best_row, so their order must match both.
enum Row { COLUMN, ROW_A, ROW_B };

// The texts that differ between the three items. Both fail strings are used as log formats with a
// name and a result code, so each needs %s followed by %d.
struct RowSpec {
  const char* set_name;
  const char* coarse_fail;
  const char* fine_fail;
  const char* labels[5];  // corr, offset, tx phase, coarse, fine
};

const RowSpec kSpec[3] = {
    {"self_coarse_fine_dac_set",
     "%s: failed to set best self cap coarse dac (%d)",
     "%s: failed to set best self cap fine dac (%d)",
     {"Self-cap Coln Corr Phase", "Self-cap Coln Off phase", "Self-cap Coln Tx phase", "Self-cap Coln Coarse DAC",
      "Self-cap Coln Fine DAC"}},
    {"self_coarse_fine_dac_ra_set",
     "%s: failed to set best self cap coarse dac for Row A (%d)",
     "%s: failed to set best self cap fine dac for Row A (%d)",
     {"Self-cap RowA Corr Phase", "Self-cap RowA Off phase", "Self-cap RowA Tx phase", "Self-cap RowA Coarse DAC",
      "Self-cap RowA Fine DAC"}},
    {"self_coarse_fine_dac_rb_set",
     "%s: failed to set best self cap coarse dac for Row B (%d)",
     "%s: failed to set best self cap fine dac for Row B (%d)",
     {"Self-cap rowB Corr Phase", "Self-cap rowB Off phase", "Self-cap rowB Tx phase", "Self-cap rowB Coarse DAC",
      "Self-cap rowB Fine DAC"}},
};

// The caps on RX and TX lines match the 32 and 64 entries of the maps and local arrays, so loops
// up to these counts stay inside them.
size_t rx_lines() { return chip->limits.rx_max_count < 32 ? chip->limits.rx_max_count : 32; }
size_t tx_lines() { return chip->limits.tx_max_count < 64 ? chip->limits.tx_max_count : 64; }
size_t lines(Row r) { return r == COLUMN ? rx_lines() : tx_lines(); }

self_coarse_fine_sensor_param_t& param() { return g_sensor_tuning.self_coarse_fine_param; }

int32_t* totals(Row r) {
  self_coarse_fine_sensor_param_t& p = param();
  return r == COLUMN ? p.avg : r == ROW_A ? p.avg_ra : p.avg_rb;
}
// Counts entries and not bytes: 32 x 128 = 4096 for columns and 64 x 128 = 8192 for a row.
// init_row multiplies by the entry size for its memset.
size_t totals_entries(Row r) { return (r == COLUMN ? 32 : 64) * ST_SELF_STEPS; }
uint8_t& best_coarse(Row r) {
  self_coarse_fine_sensor_param_t& p = param();
  return r == COLUMN ? p.best_coarse_dac_cap : r == ROW_A ? p.best_coarse_dac_ra_cap : p.best_coarse_dac_rb_cap;
}
// Holds 32 entries for rows too, because fine DACs are set per RX channel and not per TX line.
uint8_t* best_fine(Row r) {
  self_coarse_fine_sensor_param_t& p = param();
  return r == COLUMN ? p.best_fine_dac_cap : r == ROW_A ? p.best_fine_dac_ra_cap : p.best_fine_dac_rb_cap;
}
selfcap_2d_config_t& phases(Row r) {
  sensor_tuning_t& ws = g_sensor_tuning;
  return r == COLUMN ? ws.selfcap_2d_coln : r == ROW_A ? ws.selfcap_2d_rowa : ws.selfcap_2d_rowb;
}
// Meant for the two rows: COLUMN would fall through to row B's map, so callers test for it first.
// The same holds for the three lookups below.
uint8_t* row_map(Row r) {
  return r == ROW_A ? g_sensor_tuning.tx_mapping_self_rowA : g_sensor_tuning.tx_mapping_self_rowB;
}
const uint8_t* chip_row(Row r) { return r == ROW_A ? chip->map.tx_map_self_rowA : chip->map.tx_map_self_rowB; }
const uint8_t* sense(Row r) { return r == ROW_A ? chip->map.rx_sense_ch_self_rowA : chip->map.rx_sense_ch_self_rowB; }
const uint8_t* sensing_channel(Row r) {
  return r == ROW_A ? chip->map.tx_line_x_rx_sense_rowA : chip->map.tx_line_x_rx_sense_rowB;
}

// The row's phases apply in these self-capacitance modes.
bool phases_apply(Row r) {
  const e_self_cap_scan_mode m = g_sensor_tuning.self_cap_scan_mode;
  if (r == COLUMN) return m == E_SELF_CAP_2D_COL_DRIVE_ONLY || m == E_SELF_CAP_2D_COL_DRIVE_ROWAB_DRIVE;
  return m == E_SELF_CAP_2D_ROWAB_DRIVE_ONLY || m == E_SELF_CAP_2D_COL_DRIVE_ROWAB_DRIVE;
}

size_t count_of(uint16_t n, size_t most) { return n < most ? n : most; }

int init_row(Row r, sensor_tuning_t* ws) {
  g_sensor_tuning_ptr = ws;
  // Uses the table in g_sensor_tuning and not the one behind ws.
  std::memset(totals(r), 0, totals_entries(r) * sizeof(int32_t));
  if (r != COLUMN) {
    uint8_t* map = row_map(r);
    std::memset(map, AFE_CFG_UNMAPPED, 64);
    // A TX line keeps its workspace mapping only if the chip's map assigns it to this row. Other
    // lines stay unmapped, as do those past the chip's TX count, thanks to the memset.
    for (size_t i = 0; i < tx_lines(); ++i) map[i] = chip_row(r)[i] != AFE_CFG_UNMAPPED ? ws->tx_mapping[i] : 0xFF;
  }
  // A scan mode that does not drive this row leaves the chip's phases untouched, and init still
  // succeeds.
  if (!phases_apply(r)) return 0;
  selfcap_2d_config_t& ph = phases(r);
  // The waveform setter receives no count, so all four amplitudes are given whatever number of
  // blocks the chip has.
  int16_t amplitude[4] = {255, 255, 255, 255};
  int res = tuning_op(chip->op_pt.set_sc_correlation_phase, ph.cor_phase_delays, nullptr,
                      count_of(chip->limits.correlation_phase_delay_count, 4));
  res |= tuning_op(chip->op_pt.set_sc_offset_waveform, ph.offset_phase_delays, amplitude);
  res |= tuning_op(chip->op_pt.set_sc_drive_phase, ph.tx_phase_delays, nullptr,
                   count_of(chip->limits.tx_phase_delay_count, 5));
  return static_cast<int16_t>(res);
}

int init_best_row(Row r, const tsc_sc_group_s& g) {
  best_coarse(r) = g.coarse;
  // Copies all 32 channels, including those above the chip's RX count, so no old value remains in
  // the array.
  std::memcpy(best_fine(r), g.fine, 32);
  return 0;
}

int set_row(Row r, int16_t value) {
  // Splits the combined value: 37 gives fine 37 mod 16 = 5 here and coarse 37 / 16 = 2 below.
  const uint8_t fine = static_cast<uint8_t>(value % 16);
  uint8_t f[32] = {};
  for (size_t j = 0; j < 32; ++j) {
    if (r == COLUMN) {
      f[j] = fine;
    } else if (j < rx_lines()) {
      // The sense entry works as a bit mask: with fine 5, an entry of 0 gives 0 and an entry of
      // 0xFF gives 5. Channels past the RX count keep the 0 from the initialiser.
      f[j] = static_cast<uint8_t>(fine & sense(r)[j]);
    }
  }
  int res = tuning_op(chip->op_pt.set_sc_coarse_dacs, static_cast<uint8_t>(value / 16));
  res |= tuning_op(chip->op_pt.set_sc_fine_dacs, f);
  if (res != 0) TOUCH_LOG(3, "%s failed (%d)", kSpec[r].set_name, res);
  return res;
}

int process_row(Row r, zor_inspection_context* ctx, int16_t* image, int16_t value) {
  const zor_sensor_data_size& raw = chip->config.inuserawframe;
  // Self-capacitance samples follow the mutual image and the background data, and the TX samples
  // follow the RX ones. With sizes 1000, 100 and 40, columns start at 1100 and rows at 1140. Rows
  // A and B read the same region, each through its own map.
  const size_t region = r == COLUMN ? static_cast<size_t>(raw.primarycap_data) + raw.bscan_data
                                    : static_cast<size_t>(raw.primarycap_data) + raw.bscan_data + raw.scap_rx_data;
  const size_t samples = tuning_frame_samples();
  // Inner map that puts every pulse at position 0. It has 64 entries, which is why the pulse count
  // is capped at 64 below.
  static const uint8_t kAtZero[64] = {};
  const uint16_t pulses = r == COLUMN ? sensor_config.info.selfcap_rx_pulses : sensor_config.info.selfcap_tx_pulses;
  // Every line is a group of its own here, so the totals hold one row of 128 steps per line.
  const sensor_group_param s = {
      .group_count = static_cast<uint16_t>(lines(r)),
      .group_boundary = r == COLUMN ? chip->limits.group_boundary.lna : chip->limits.group_boundary.tx_selfcap,
      .step_count = ST_SELF_STEPS,
      .outer_count = static_cast<uint16_t>(lines(r)),
      .inner_count = static_cast<uint16_t>(count_of(pulses, 64)),
      .inner_offset = 0,
      .outer_channel_map = r == COLUMN ? g_sensor_tuning_ptr->rx_mapping : row_map(r),
      .inner_channel_map = kAtZero,
      .outer_increment = 1,
      .inner_increment = r == COLUMN ? tuning_inuse_rx() : tuning_inuse_tx(),
  };
  int32_t current[64] = {};
  // If the frame ends before the region, the pointer stops at the frame's end and the sample limit
  // is 0, so nothing is read. With region 1140 and 1200 samples, 60 remain readable.
  average_groups(current, totals(r), &s, image + (region < samples ? region : samples), value,
                 region < samples ? samples - region : 0, totals_entries(r));
  return print_tuning_step(ctx, value, current, lines(r));
}

int print_param(zor_inspection_context* ctx, const char* label, const int16_t* v, size_t n) {
  return print_tuning_param(ctx, label, v, static_cast<int16_t>(n));
}

int summarize_row(Row r, zor_inspection_context* ctx) {
  sensor_tuning_t& ws = *g_sensor_tuning_ptr;
  const int32_t* avg = totals(r);
  const bool column = r == COLUMN;
  const uint16_t searched = column ? tuning_inuse_rx() : tuning_inuse_tx();
  best_coarse(r) = 0;
  // Searches the in-use lines, clipped to the table's size. If the sign first changes between
  // coarse steps 2 and 3 the result is 3; 0 is also what comes back when no change is found.
  const int16_t coarse =
      detect_zero_xing(avg, static_cast<uint16_t>(count_of(searched, lines(r))), kCoarseSteps, ST_SELF_STEPS,
                       column ? ws.rx_index_2d : ws.tx_index_2d, column ? ws.rx_index_0d : ws.tx_index_0d);
  best_coarse(r) = static_cast<uint8_t>(coarse);
  const size_t n = lines(r);
  uint16_t fine[64] = {};
  for (size_t j = 0; j < n; ++j) {
    std::memcpy(&temp_avg[j * kFineSteps], &avg[j * ST_SELF_STEPS + kFineSteps * coarse], kFineSteps * sizeof(int32_t));
  }
  // Compares magnitudes, so the fine step closest to zero wins whatever its sign.
  group_find_max_min(nullptr, fine, temp_avg, static_cast<uint16_t>(n), kFineSteps, true);
  uint8_t* best = best_fine(r);
  if (column) {
    for (size_t j = 0; j < n; ++j) best[j] = static_cast<uint8_t>(fine[j] & 0xF);
  } else {
    // Row results are found per TX line but the DACs belong to RX channels, so each value moves to
    // the channel that senses its line. Channels without a line stay 0, and if two lines share a
    // channel the later one wins.
    std::memset(best, 0, 32);
    for (size_t j = 0; j < n; ++j) {
      const uint8_t ch = sensing_channel(r)[j];
      if (ch != AFE_CFG_UNMAPPED && ch < rx_lines()) best[ch] = static_cast<uint8_t>(fine[j] & 0xF);
    }
  }
  int16_t line_fine[64];
  tuning_to_int16(line_fine, fine, n, 0);
  // Prints one value per line. The fine DAC parameter printed last is per RX channel, so for rows
  // the two lists can differ in length and order.
  int res = print_tuning_result(ctx, line_fine, n);
  const RowSpec& spec = kSpec[r];
  // Rows print their phases in every scan mode, columns only in a mode that applies them.
  if (!column || phases_apply(r)) {
    const selfcap_2d_config_t& ph = phases(r);
    res |=
        print_param(ctx, spec.labels[0], ph.cor_phase_delays, count_of(chip->limits.correlation_phase_delay_count, 4));
    res |= print_param(ctx, spec.labels[1], ph.offset_phase_delays, count_of(chip->limits.offset_block_count, 4));
    res |= print_param(ctx, spec.labels[2], ph.tx_phase_delays, count_of(chip->limits.tx_phase_delay_count, 5));
  }
  const int16_t c[1] = {coarse};
  res |= print_param(ctx, spec.labels[3], c, 1);
  int16_t per_channel[32];
  // Widens the bytes to the int16 array the printer takes; of the 32 filled, only the chip's RX
  // channels are printed.
  for (size_t j = 0; j < 32; ++j) per_channel[j] = best[j];
  res |= print_param(ctx, spec.labels[4], per_channel, rx_lines());
  return res;
}

int set_best_row(Row r) {
  static const char* const names[3] = {"self_coarse_fine_dac_set_best", "self_coarse_fine_dac_ra_set_best",
                                       "self_coarse_fine_dac_rb_set_best"};
  const int r1 = tuning_op(chip->op_pt.set_sc_coarse_dacs, best_coarse(r));
  if (r1 != 0) TOUCH_LOG(3, kSpec[r].coarse_fail, names[r], r1);
  // Sent even if the coarse DAC failed, so both failures can be logged. The return is the OR of
  // the two codes.
  const int r2 = tuning_op(chip->op_pt.set_sc_fine_dacs, best_fine(r));
  if (r2 != 0) TOUCH_LOG(3, kSpec[r].fine_fail, names[r], r2);
  return r1 | r2;
}

// The item's callbacks have no parameter for the row, so each instance of these templates fixes it
// at compile time and yields a plain function pointer.
template <Row R>
int init_best(tsc_op_mode_s* m) {
  // Tested before a group is chosen from the mode; on null the present best values stay.
  if (m == nullptr) return 0;
  return init_best_row(R, R == COLUMN ? m->sc.rx : R == ROW_A ? m->sc.tx_a : m->sc.tx_b);
}
// Works from g_sensor_tuning alone, so it can send the values left by init_best or by a summary
// without a prior init.
template <Row R>
int set_best() {
  return set_best_row(R);
}
template <Row R>
int init(sensor_tuning_t* ws) {
  return init_row(R, ws);
}
template <Row R>
int set(int16_t v) {
  return set_row(R, v);
}
template <Row R>
int process(zor_inspection_context* ctx, int16_t* image, int16_t v) {
  return process_row(R, ctx, image, v);
}
template <Row R>
int summarize(zor_inspection_context* ctx) {
  return summarize_row(R, ctx);
}

}  // namespace

// Values 0 to 127 cover 8 coarse by 16 fine steps and match ST_SELF_STEPS; the range, kCoarseSteps
// and kFineSteps must change together in all three items.
sensor_tuning_item self_coarse_fine_dac = {ST_SELF_DAC,
                                           "LNA Self Coarse Fine DAC",
                                           0,
                                           0,
                                           127,
                                           false,
                                           false,
                                           false,
                                           init_best<COLUMN>,
                                           set_best<COLUMN>,
                                           init<COLUMN>,
                                           set<COLUMN>,
                                           process<COLUMN>,
                                           summarize<COLUMN>};
sensor_tuning_item self_coarse_fine_dac_ra = {ST_SELF_DAC_RA,
                                              "LNA Self Coarse Fine DAC for Row A",
                                              0,
                                              0,
                                              127,
                                              false,
                                              false,
                                              false,
                                              init_best<ROW_A>,
                                              set_best<ROW_A>,
                                              init<ROW_A>,
                                              set<ROW_A>,
                                              process<ROW_A>,
                                              summarize<ROW_A>};
sensor_tuning_item self_coarse_fine_dac_rb = {ST_SELF_DAC_RB,
                                              "LNA Self Coarse Fine DAC for Row B",
                                              0,
                                              0,
                                              127,
                                              false,
                                              false,
                                              false,
                                              init_best<ROW_B>,
                                              set_best<ROW_B>,
                                              init<ROW_B>,
                                              set<ROW_B>,
                                              process<ROW_B>,
                                              summarize<ROW_B>};
