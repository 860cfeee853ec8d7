// The sensor tuning job (test id 2): at one scan frequency it sweeps the
// selected tuning items one after another, one frame (or the average of
// `iteration` frames) per value, picks each group's best value, and leaves
// the controller with every item at its best value.
//
//   config --ok--> init --> run (item starts: items put in place, banner)
//        run --> process (one frame) --> run ... --> last value of the item
//        --> summarize, next item (ascending bit) ... --> state 0xFFFF --> complete
//
// A failure after init puts the scan back (AFE test pause off, saved scan
// type, the operating mode in force with free-running scans) before its
// code goes back to the driver.
#include <cstring>

#include "afe_config.h"
#include "inspection_jobs.h"
#include "sensor_tuning.h"
#include "vsl.h"
#include "zor_common.h"

sensor_tuning_t g_sensor_tuning;

sensor_tuning_item* const tuning_items[ST_ITEM_COUNT] = {
    &mutual_offset_cap,       &mutual_tx_phase,           &mutual_corr_phase,    &mutual_corr_phase_b,
    &mutual_offset_phase,     &mutual_offset_split_phase, &self_coarse_fine_dac, &mutual_tx_phase_0D,
    &self_coarse_fine_dac_ra, &self_coarse_fine_dac_rb,
};

namespace {

constexpr uint16_t kMaxIteration = 100;
constexpr uint16_t kSelfItems = ST_SELF_DAC | ST_SELF_DAC_RA | ST_SELF_DAC_RB;
constexpr size_t kScratchSamples = sizeof afe_test_scratch_img / sizeof afe_test_scratch_img[0];

bool pause_mode(e_self_cap_scan_mode m) {
  return m == E_SELF_CAP_2D_ROWAB_DRIVE_ONLY || m == E_SELF_CAP_2D_COL_DRIVE_ROWAB_DRIVE;
}

// Refusal text at the start of the caller's buffer.
template <class... A>
int refuse(zor_inspection_context* ctx, const char* fmt, A... args) {
  if (ctx->output_size == 0) return AFE_HAL_ENOMEM;
    // Every caller passes one of the refusal texts as a literal.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  const int r = zor_inspection_print(ctx, fmt, args...);
#pragma GCC diagnostic pop
  if (r != AFE_HAL_OK) return r;
  TOUCH_LOG(3, "%s: Invalid sensor tuning arguments", "sensor_tuning_config");
  tuning_trace(97);
  return AFE_HAL_EINVAL;
}

uint16_t adjust_mask(uint16_t mask) {
  static const char* const fn = "sensor_tuning_config";
  sensor_tuning_t& ws = g_sensor_tuning;
  mask &= ST_ALL_ITEMS;
  if (split_route) {
    if (mask & ST_CORR_PHASE) mask |= ST_CORR_PHASE_B;
    if (mask & ST_OFFSET_PHASE) mask |= ST_OFFSET_SPLIT_PHASE;
  } else {
    mask &= static_cast<uint16_t>(~(ST_CORR_PHASE_B | ST_OFFSET_SPLIT_PHASE));
  }
  ws.self_cap_scan_mode =
      chip->scan.get_self_cap_scan_mode != nullptr ? chip->scan.get_self_cap_scan_mode() : E_SELF_CAP_UNSUPPORTED;
  ws.self_cap_pause_cnts = ws.self_cap_curr_pause_cnt = 0;
  switch (ws.self_cap_scan_mode) {
    case E_SELF_CAP_UNSUPPORTED: mask &= static_cast<uint16_t>(~kSelfItems); break;
    case E_SELF_CAP_1D_COL_NODRIVE:
    case E_SELF_CAP_2D_COL_DRIVE_ONLY: mask &= static_cast<uint16_t>(~(ST_SELF_DAC_RA | ST_SELF_DAC_RB)); break;
    case E_SELF_CAP_2D_ROWAB_DRIVE_ONLY:
      mask &= static_cast<uint16_t>(~ST_SELF_DAC);
      ws.self_cap_pause_cnts = 1;
      break;
    case E_SELF_CAP_2D_COL_DRIVE_ROWAB_DRIVE: ws.self_cap_pause_cnts = 2; break;
    default:
      TOUCH_LOG(3, "%s: Unrecognized self cap mode received (%d). Defaulting to self cap unsupported", fn,
                static_cast<int>(ws.self_cap_scan_mode));
      ws.self_cap_scan_mode = E_SELF_CAP_UNSUPPORTED;
      mask &= static_cast<uint16_t>(~kSelfItems);
      break;
  }
  // The button row gets a TX phase group of its own only on a chip with a
  // fifth group, and only when the panel leaves one free.
  if (sensor_config.button.count != 0 && chip->limits.tx_phase_delay_count >= 5 &&
      find_free_phase_group(nullptr, nullptr, 5, false)) {
    mask |= ST_TX_PHASE_0D;
    TOUCH_LOG(2, "%s: Tx phase 0D tuning added to the mask (%d)", fn, mask);
  } else {
    mask &= static_cast<uint16_t>(~ST_TX_PHASE_0D);
  }
  return mask;
}

// One direction's map with dedicated button lines: from the combined map,
// the buttons' frame positions and the first panel and button positions;
// each button line gets its button's position, each panel line its panel
// index after the first panel position.
void map_with_buttons(uint8_t* map, size_t map_size, size_t lines, void (*combined_map)(uint16_t*),
                      void (*button_index)(uint16_t*, uint8_t*), const uint8_t* button_lines, size_t buttons,
                      const uint8_t* panel_map, uint8_t* button_map, uint8_t* index_2d, uint8_t* index_0d) {
  uint16_t combined[64];
  for (uint16_t& c : combined) c = 0xFFFF;
  combined_map(combined);
  button_index(combined, button_map);
  *index_2d = zor_com_get_2D_start_index(combined, static_cast<uint8_t>(lines));
  *index_0d = zor_com_get_0D_start_index(combined, static_cast<uint8_t>(lines));
  std::memset(map, 0xFF, map_size);
  for (size_t b = 0; b < buttons; ++b) {
    if (button_lines[b] < lines) map[button_lines[b]] = button_map[b];
  }
  for (size_t i = 0; i < lines; ++i) {
    if (panel_map[i] != AFE_CFG_UNMAPPED) map[i] = static_cast<uint8_t>(panel_map[i] + *index_2d);
  }
}

void build_channel_maps(void) {
  sensor_tuning_t& ws = g_sensor_tuning;
  const size_t tx_lines = chip->limits.tx_max_count < 64 ? chip->limits.tx_max_count : 64;
  const size_t rx_lines = chip->limits.rx_max_count < 32 ? chip->limits.rx_max_count : 32;
  const sensor_button_s& button = sensor_config.button;
  const size_t buttons = button.count < AFE_CFG_BUTTONS ? button.count : AFE_CFG_BUTTONS;
  std::memset(ws.rx_mapping, 0xFF, sizeof ws.rx_mapping);
  std::memset(ws.rx_mapping_only_button, 0xFF, sizeof ws.rx_mapping_only_button);
  std::memset(ws.rx_mapping_with_2Dmute, 0xFF, sizeof ws.rx_mapping_with_2Dmute);
  std::memset(ws.button_rx_mapping, 0xFF, sizeof ws.button_rx_mapping);
  std::memset(ws.tx_mapping, 0xFF, sizeof ws.tx_mapping);
  std::memset(ws.button_tx_mapping, 0xFF, sizeof ws.button_tx_mapping);
  for (int8_t& g : ws.button_rx_grp_indx) g = -1;
  for (size_t i = 0; i < tx_lines; ++i) ws.tx_mapping[i] = sensor_config.info.tx_mapping[i];
  ws.tx_index_2d = 0;
  ws.tx_index_0d = 0xFF;
  ws.rx_index_2d = 0;
  ws.rx_index_0d = 0xFF;
  if (button.dedicated_rx == 1 && button.count != 0) {
    if (button.dedicated_tx == 1) {
      map_with_buttons(ws.tx_mapping, sizeof ws.tx_mapping, tx_lines, zor_com_get_combined_tx_mapping,
                       zor_com_get_button_tx_index, button.tx_mapping, buttons, sensor_config.info.tx_mapping,
                       ws.button_tx_mapping, &ws.tx_index_2d, &ws.tx_index_0d);
    }
    map_with_buttons(ws.rx_mapping, sizeof ws.rx_mapping, rx_lines, zor_com_get_combined_rx_mapping,
                     zor_com_get_button_rx_index, button.rx_mapping, buttons, sensor_config.info.rx_mapping,
                     ws.button_rx_mapping, &ws.rx_index_2d, &ws.rx_index_0d);
    std::memcpy(ws.rx_mapping_only_2D, ws.rx_mapping, sizeof ws.rx_mapping_only_2D);
    for (size_t b = 0; b < buttons; ++b) {
      const uint8_t r = button.rx_mapping[b];
      if (r >= rx_lines) continue;
      ws.rx_mapping_only_button[r] = ws.button_rx_mapping[b];
      ws.rx_mapping_only_2D[r] = 0xFF;
      const size_t groups =
          chip->limits.correlation_phase_delay_count < 4 ? chip->limits.correlation_phase_delay_count : 4;
      for (size_t k = 0; k < groups; ++k) {
        if (chip->limits.group_boundary.correlator[k] >= r) {
          ws.button_rx_grp_indx[b] = static_cast<int8_t>(k);
          break;
        }
      }
    }
  } else {
    for (size_t i = 0; i < rx_lines; ++i) ws.rx_mapping[i] = sensor_config.info.rx_mapping[i];
    std::memcpy(ws.rx_mapping_only_2D, ws.rx_mapping, sizeof ws.rx_mapping_only_2D);
  }
}

sensor_tuning_item* current_item(uint16_t state) {
  for (sensor_tuning_item* item : tuning_items) {
    if (item->id == state) return item;
  }
  return nullptr;
}

// Every failure after init leaves through here: the AFE test pause off,
// the saved scan type and the operating mode in force with free-running
// scans, so no later scan halts at a pause or runs half-swept.
int fail(int code) {
  sensor_tuning_t& ws = g_sensor_tuning;
  if (pause_mode(ws.self_cap_scan_mode) && chip->test.disable_afe_test_mode != nullptr) {
    (void)chip->test.disable_afe_test_mode(&ws, E_AFE_TEST_SELF_CAP_2D_PAUSE);
  }
  (void)zor_inspection_restore_setup(ws.prev_scan_mode);
  return code;
}

int sensor_tuning_config(zor_inspection_context* ctx, const int32_t* args, int arg_count, char* out, int out_size) {
  static const char* const fn = "sensor_tuning_config";
  if (ctx == nullptr || out == nullptr) {
    TOUCH_LOG(3, "%s: null context or output\n", fn);
    tuning_trace(81);
    return AFE_HAL_EDATA;
  }
  ctx->output = out;
  ctx->output_size = out_size > 0 ? static_cast<uint32_t>(out_size) : 0;
  ctx->output_offset = 0;
  if (chip == nullptr) return AFE_HAL_EDATA;
  if (args == nullptr || (arg_count != 2 && arg_count != 3)) {
    tuning_trace(82);
    return refuse(ctx, "Invalid argument size\n");
  }
  ctx->frequency = static_cast<uint16_t>(args[0]);
  ctx->mask = static_cast<uint16_t>(args[1]);
  ctx->iteration = arg_count == 3 ? static_cast<uint16_t>(args[2]) : 0;
  if (static_cast<uint16_t>(ctx->frequency - 250u) >= 3751u) return refuse(ctx, "Frequency out of range\n");
  if (ctx->iteration > kMaxIteration) return refuse(ctx, "Iteration above %u\n", static_cast<unsigned>(kMaxIteration));
  ctx->mask = adjust_mask(ctx->mask);
  if (ctx->mask == 0) return refuse(ctx, "No tuning items selected\n");
  build_channel_maps();
  return AFE_HAL_OK;
}

int sensor_tuning_init(zor_inspection_context* ctx) {
  static const char* const fn = "sensor_tuning_init";
  if (ctx == nullptr || chip == nullptr) return AFE_HAL_EDATA;
  sensor_tuning_t& ws = g_sensor_tuning;
  zor_chip& c = *chip;
  // Without these the job could neither sweep nor restore the scan.
  if (c.config.get_inuse_scan_mode == nullptr || c.config.update_inuse_param == nullptr ||
      c.frame_process.deconvolve == nullptr) {
    TOUCH_LOG(3, "%s: failed to initialize sensor tuning (%d)", fn, AFE_HAL_EOTHER);
    tuning_trace(17);
    return AFE_HAL_EOTHER;
  }
  ws.prev_scan_mode = c.config.get_inuse_scan_mode();
  c.config.update_inuse_param(ZOR_TUNING_SCAN);
  // Every average reads the decoded frame out of the scratch frame.
  if (frame_data_size > kScratchSamples) {
    TOUCH_LOG(3, "%s: failed to initialize sensor tuning (%d)", fn, AFE_HAL_ENOMEM);
    tuning_trace(17);
    return fail(AFE_HAL_ENOMEM);
  }
  int r = tuning_op(c.op_pt.set_mc_frequency, ctx->frequency, tsc_config.mc.f1f2 != 0 ? tsc_config.mc.f1f2 : 2);
  const uint16_t intg = sensor_config.info.noise_scan_intg_time;
  if (intg != 0 && c.test.set_mc_optimal_cycle != nullptr) {
    TOUCH_LOG(2, "%s: Setting optimal (Mut) integration cycle for freq (%d)", fn, ctx->frequency);
    r |= c.test.set_mc_optimal_cycle(intg);
  } else {
    r |= tuning_op(c.op_pt.set_mc_cycle, 7);
  }
  r |= tuning_op(c.op_pt.set_mc_gain_selection, 1);
  if (ws.self_cap_scan_mode != E_SELF_CAP_UNSUPPORTED) {
    if (c.access.chip.delay != nullptr) c.access.chip.delay(1700000);
    const sensor_op_mode_sc_s& sc = sensor_config.op_mode.sc;
    r |= tuning_op(c.op_pt.set_sc_frequency, ctx->frequency);
    r |= tuning_op(c.op_pt.set_sc_cycle, static_cast<uint8_t>(sc.cycle & 0xFF));
    r |= tuning_op(c.op_pt.set_sc_gain_selection, sc.gsel);
    if (op_mode != nullptr)
      r |= tuning_op(c.op_pt.set_sc_offset_waveform, op_mode->sc.rx.offset_phase_delays,
                     op_mode->sc.rx.offset_amplitude);
    uint16_t gain[32], offset[32];
    std::memcpy(gain, sc.rx.gain, sizeof gain);
    std::memcpy(offset, sc.rx.offset, sizeof offset);
    r |= tuning_op(c.op_pt.set_sc_gain_offset, gain, offset, 1, c.limits.rx_max_count);
  }
  r |= tuning_op(c.scan.set_scan_mode, ZOR400X_MUTUAL_SINGLE_SHOT, true);
  for (sensor_tuning_item* item : tuning_items) {
    item->tuned = false;
    item->supported_in_chip = true;
    item->val = item->init_val;
    item->enabled = (item->id & ctx->mask) != 0;
    (void)item->init(&ws);
    (void)item->init_best(op_mode);
  }
  // The column and the rows share the controller's coarse and fine DACs: an
  // item whose scan the mode does not run would put its configured DACs
  // over the tuned ones.
  const e_self_cap_scan_mode m = ws.self_cap_scan_mode;
  if (m == E_SELF_CAP_UNSUPPORTED || m == E_SELF_CAP_2D_ROWAB_DRIVE_ONLY)
    self_coarse_fine_dac.supported_in_chip = false;
  if (m == E_SELF_CAP_UNSUPPORTED || m == E_SELF_CAP_1D_COL_NODRIVE || m == E_SELF_CAP_2D_COL_DRIVE_ONLY) {
    self_coarse_fine_dac_ra.supported_in_chip = false;
    self_coarse_fine_dac_rb.supported_in_chip = false;
  }
  ctx->sub_state = 0;
  ctx->state = static_cast<uint16_t>(ctx->mask & (~ctx->mask + 1u));
  if (pause_mode(ws.self_cap_scan_mode) && c.test.enable_afe_test_mode != nullptr) {
    r |= c.test.enable_afe_test_mode(&ws, E_AFE_TEST_SELF_CAP_2D_PAUSE);
  }
  if (r != 0) {
    TOUCH_LOG(3, "%s: failed to initialize sensor tuning (%d)", fn, r);
    tuning_trace(17);
    return fail(r);
  }
  return AFE_HAL_OK;
}

// Puts every supported item in place: tuned and unselected items at their
// best value, the items still to tune at their first value. The first
// failing code, or 0.
int put_items_in_place(const char* fn, uint16_t trace_code, bool all_best) {
  int first = 0;
  for (size_t k = 0; k < ST_ITEM_COUNT; ++k) {
    sensor_tuning_item* item = tuning_items[k];
    if (!item->supported_in_chip) continue;
    const int r = (all_best || item->tuned || !item->enabled) ? item->set_best() : item->set(item->init_val);
    if (r != 0) {
      TOUCH_LOG(3, "%s: problem setting up mode %u", fn, static_cast<unsigned>(k));
      tuning_trace(trace_code);
      if (first == 0) first = r;
    }
  }
  return first;
}

int sensor_tuning_run(zor_inspection_context* ctx) {
  static const char* const fn = "sensor_tuning_run";
  if (ctx == nullptr || chip == nullptr) return AFE_HAL_EDATA;
  sensor_tuning_t& ws = g_sensor_tuning;
  sensor_tuning_item* item = current_item(ctx->state);
  if (item == nullptr) {
    TOUCH_LOG(3, "%s: couldn't select sensor tuning module", fn);
    tuning_trace(33);
    return fail(AFE_HAL_EOTHER);
  }
  if (ctx->sub_state == 0) {
    TOUCH_LOG(2, "%s: tuning %s", fn, item->name);
    // A sweep with a setting missing measures nothing useful.
    int r = put_items_in_place(fn, 34, false);
    if (r != 0) return fail(r);
    if (item->init != nullptr) {
      r = item->init(&ws);
      if (r != 0) {
        TOUCH_LOG(3, "%s: failed to initialize sensor tuning run (%d)", fn, r);
        tuning_trace(35);
        return fail(r);
      }
    }
    r = print_tuning_title(ctx, item->name);
    if (r != 0) {
      TOUCH_LOG(3, "%s: failed to print sensor tuning title (%d)", fn, r);
      tuning_trace(36);
      return fail(r);
    }
  }
  ctx->sub_state = static_cast<uint16_t>(ctx->sub_state + 1);
  int r = item->set(item->val);
  if (ws.self_cap_pause_cnts != 0 && ws.self_cap_curr_pause_cnt % ws.self_cap_pause_cnts == 0) {
    ws.self_cap_curr_pause_cnt = 0;
  }
  r |= tuning_op(chip->scan.start_scan, true);
  if (r != 0) {
    TOUCH_LOG(3, "%s: failed to start sensor tuning run (%d)", fn, r);
    tuning_trace(37);
    return fail(r);
  }
  return AFE_HAL_OK;
}

int sensor_tuning_process(zor_inspection_context* ctx, int16_t* image) {
  static const char* const fn = "sensor_tuning_process";
  if (ctx == nullptr || image == nullptr || chip == nullptr) return AFE_HAL_EDATA;
  const size_t n = frame_data_size < kScratchSamples ? frame_data_size : kScratchSamples;
  chip->frame_process.deconvolve(afe_test_scratch_img, image);
  if (ctx->iteration >= 2) {
    // The self-capacitance rows after the mutual image are averaged too.
    const size_t averaged = tuning_frame_samples();
    const uint16_t phase = static_cast<uint16_t>(ctx->sub_state % ctx->iteration);
    if (phase == 1) std::memset(afe_test_avg_img, 0, sizeof afe_test_avg_img);
    for (size_t i = 0; i < averaged; ++i) afe_test_avg_img[i] += afe_test_scratch_img[i];
    if (phase != 0) return AFE_HAL_OK;
    for (size_t i = 0; i < averaged; ++i)
      afe_test_scratch_img[i] = static_cast<int16_t>(afe_test_avg_img[i] / ctx->iteration);
  }
  sensor_tuning_item* item = current_item(ctx->state);
  if (item == nullptr) {
    TOUCH_LOG(3, "%s: couldn't select sensor tuning module", fn);
    tuning_trace(65);
    return fail(AFE_HAL_EOTHER);
  }
  int r = item->process(ctx, afe_test_scratch_img, item->val);
  if (r != 0) {
    TOUCH_LOG(3, "%s: couldn't process sensor tuning data (%d)", fn, r);
    tuning_trace(66);
    return fail(r);
  }
  item->val = static_cast<int16_t>(item->val + 1);
  if (item->val > item->max_val) {
    r = item->summarize(ctx);
    if (r != 0) {
      TOUCH_LOG(3, "%s: couldn't summarize sensor tuning results (%d)", fn, r);
      tuning_trace(67);
      return fail(r);
    }
    item->tuned = true;
    ctx->state = find_next_bit(ctx->mask, ctx->state);
    ctx->sub_state = 0;
  }
  std::memcpy(image, afe_test_scratch_img, n * sizeof(int16_t));
  ctx->frame_complete = true;
  return AFE_HAL_OK;
}

int sensor_tuning_complete(zor_inspection_context* ctx) {
  if (ctx == nullptr || chip == nullptr) return AFE_HAL_EDATA;
  sensor_tuning_t& ws = g_sensor_tuning;
  // Success only with every best value applied.
  int r = put_items_in_place("sensor_tuning_complete", 49, true);
  if (r != 0) return fail(r);
  if (pause_mode(ws.self_cap_scan_mode) && chip->test.disable_afe_test_mode != nullptr) {
    r = chip->test.disable_afe_test_mode(&ws, E_AFE_TEST_SELF_CAP_2D_PAUSE);
  }
  chip->config.update_inuse_param(ws.prev_scan_mode);
  return r | tuning_op(chip->scan.set_scan_mode, ZOR400X_MUTUAL_FREE_RUN, true);
}

int sensor_tuning_process_afe_testint(zor_inspection_context* ctx) {
  (void)ctx;
  sensor_tuning_t& ws = g_sensor_tuning;
  if (!pause_mode(ws.self_cap_scan_mode)) {
    TOUCH_LOG(3, "%s: Incorrectly received afe test interrupt in self cap mode %d", "sensor_tuning_process_afe_testint",
              static_cast<int>(ws.self_cap_scan_mode));
    tuning_trace(114);
    return 1;
  }
  if (chip != nullptr && chip->test.update_afe_test_mode != nullptr) {
    (void)chip->test.update_afe_test_mode(&ws, E_AFE_TEST_SELF_CAP_2D_PAUSE);
  }
  ws.self_cap_curr_pause_cnt = static_cast<uint8_t>(ws.self_cap_curr_pause_cnt + 1);
  return 0;
}

}  // namespace

zor_inspection_item sensor_tuning = {sensor_tuning_config,  sensor_tuning_init,     sensor_tuning_run,
                                     sensor_tuning_process, sensor_tuning_complete, sensor_tuning_process_afe_testint};
