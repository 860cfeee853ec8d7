// The noise scan (test id 1): sweeps the mutual scan frequency from start to
// end in steps of interval with the controller in its noise-sensing set-up
// (no drive), takes `iteration` frames at each frequency and reports the
// mean and variance of the row means per frequency as CSV.
//
//   config: state = start, sub_state = 0
//   run:    program state, start one single-shot scan
//   process (per frame): row means into the scratch; after `iteration`
//           frames the frequency's statistics, state += interval; past end
//           the CSV, state = done
//   complete: the saved scan type and the best-frequency operating mode
//
// A job that fails after init puts the scan set-up back itself before it
// returns its code, so a refused cycle count or a CSV too large never leaves
// the controller in the noise-sensing set-up.
#include <algorithm>
#include <cstring>

#include "afe_config.h"
#include "inspection_jobs.h"
#include "kora_image_ops.h"
#include "vsl.h"

namespace {

constexpr uint16_t kMinFrequency = 250;
constexpr uint16_t kMaxFrequency = 4000;
constexpr uint32_t kMaxSteps = 375;
constexpr uint32_t kScratchEntries = sizeof afe_test_scratch_img / sizeof afe_test_scratch_img[0];
static_assert(kScratchEntries == 2240);

int16_t noise_scan_avg[kMaxSteps + 1];
int32_t noise_scan_var[kMaxSteps + 1];
uint16_t config_scan_mode;

// Row means the scratch holds for one frequency: 2240 / TX count frames of
// every row; none without rows.
uint32_t max_iteration(void) {
  const uint16_t tx = sensor_config.info.tx_count;
  return tx != 0 ? kScratchEntries / tx : 0;
}

// The refusal text at the start of out: AFE_HAL_EINVAL when it fitted.
int refuse(int code) {
  TOUCH_LOG(3, "%s: Invalid noise scan configuration", "noise_scan_config");
  if (code == AFE_HAL_OK) return AFE_HAL_EINVAL;
  return code;
}

// Undo after a failure past init: the scan set-up of before the job.
int fail(int code) {
  (void)zor_inspection_restore_setup(config_scan_mode);
  return code;
}

int write_csv(zor_inspection_context* ctx) {
  int r = zor_inspection_print(ctx, "frequency,average,variance\n");
  const uint32_t steps = (static_cast<uint32_t>(ctx->end) - ctx->start) / ctx->interval;
  for (uint32_t k = 0; k <= steps && r == AFE_HAL_OK; ++k) {
    const uint32_t f = ctx->start + k * ctx->interval;
    r = zor_inspection_print(ctx, "%d,%d,%ld\n", static_cast<int>(f), static_cast<int>(noise_scan_avg[k]),
                             static_cast<long>(noise_scan_var[k]));
  }
  return r;
}

int noise_scan_config(zor_inspection_context* ctx, const int32_t* args, int arg_count, char* out, int out_size) {
  if (ctx == nullptr || out == nullptr || out_size < 0) {
    TOUCH_LOG(3, "%s: null context or output\n", "noise_scan_config");
    return refuse(AFE_HAL_EDATA);
  }
  ctx->output = out;
  ctx->output_size = static_cast<uint32_t>(out_size);
  ctx->output_offset = 0;
  // No argument is read beyond arg_count.
  if (arg_count != 4 || args == nullptr) return refuse(zor_inspection_print(ctx, "Invalid argument size\n"));
  ctx->start = static_cast<uint16_t>(args[0]);
  ctx->end = static_cast<uint16_t>(args[1]);
  ctx->interval = static_cast<uint16_t>(args[2]);
  ctx->iteration = static_cast<uint16_t>(args[3]);
  const uint32_t start = ctx->start, end = ctx->end, interval = ctx->interval, iteration = ctx->iteration;
  if (start < kMinFrequency) return refuse(zor_inspection_print(ctx, "Start frequency too low\n"));
  if (start > kMaxFrequency) return refuse(zor_inspection_print(ctx, "Start frequency too high\n"));
  if (end < kMinFrequency) return refuse(zor_inspection_print(ctx, "End frequency too low\n"));
  if (end > kMaxFrequency) return refuse(zor_inspection_print(ctx, "End frequency too high\n"));
  if (start > end) return refuse(zor_inspection_print(ctx, "Start frequency > End frequency\n"));
  if (interval == 0) {
    return refuse(zor_inspection_print(ctx, "Frequency interval is 0, test will not terminate\n"));
  }
  if ((end - start) / interval > kMaxSteps) {
    const unsigned least = static_cast<unsigned>((end - start + kMaxSteps - 1) / kMaxSteps);
    return refuse(zor_inspection_print(ctx,
                                       "Frequency interval will cause buffer overflow, suggest interval >= %u, "
                                       "or adjust start/end\n",
                                       least));
  }
  if (iteration == 0) return refuse(zor_inspection_print(ctx, "Iteration is 0\n"));
  if (iteration > max_iteration()) {
    return refuse(zor_inspection_print(ctx, "Iteration above %u\n", static_cast<unsigned>(max_iteration())));
  }
  std::memset(noise_scan_avg, 0, sizeof noise_scan_avg);
  std::memset(noise_scan_var, 0, sizeof noise_scan_var);
  ctx->sub_state = 0;
  ctx->state = ctx->start;
  return AFE_HAL_OK;
}

int noise_scan_init(zor_inspection_context* ctx) {
  (void)ctx;
  config_scan_mode = chip->config.get_inuse_scan_mode != nullptr ? chip->config.get_inuse_scan_mode() : 0;
  if (chip->config.update_inuse_param != nullptr) chip->config.update_inuse_param(ZOR_TUNING_NOISE_SCAN);
  int r = chip->op_pt.set_sense_channel != nullptr ? chip->op_pt.set_sense_channel(nullptr, 0) : -1;
  r |= chip->test.set_noise_sense_mode != nullptr ? chip->test.set_noise_sense_mode(true) : -1;
  if (r != 0) {
    TOUCH_LOG(3, "%s: failed to initialize noise scan (%d)", "noise_scan_init", r);
    return fail(r);
  }
  return AFE_HAL_OK;
}

int noise_scan_run(zor_inspection_context* ctx) {
  if (ctx->sub_state == 0) TOUCH_LOG(2, "%s: frequency: %u", "noise_scan_run", static_cast<unsigned>(ctx->state));
  int r = chip->op_pt.set_mc_frequency != nullptr ? chip->op_pt.set_mc_frequency(ctx->state, 0) : -1;
  const uint16_t intg = sensor_config.info.noise_scan_intg_time;
  if (chip->test.set_mc_optimal_cycle != nullptr && intg != 0) r |= chip->test.set_mc_optimal_cycle(intg);
  r |= chip->scan.start_scan(false);
  if (r != 0) {
    TOUCH_LOG(3, "%s: failed to run noise scan @ %u, iteration %u/%u (%d)", "noise_scan_run",
              static_cast<unsigned>(ctx->state), static_cast<unsigned>(ctx->sub_state),
              static_cast<unsigned>(ctx->iteration), r);
    return fail(r);
  }
  return AFE_HAL_OK;
}

int noise_scan_process(zor_inspection_context* ctx, int16_t* image) {
  const uint16_t tx = sensor_config.info.tx_count, rx = sensor_config.info.rx_count;
  const uint32_t first = static_cast<uint32_t>(tx) * ctx->sub_state;
  if (image == nullptr || ctx->interval == 0 || first + tx > kScratchEntries) {
    TOUCH_LOG(3, "%s: unable to process noise scan data (%d)", "noise_scan_process", AFE_HAL_EDATA);
    return fail(AFE_HAL_EDATA);
  }
  if (ctx->sub_state == 0) std::fill_n(afe_test_scratch_img, kScratchEntries, int16_t{0});
  for (uint16_t r = 0; r < tx; ++r) {
    afe_test_scratch_img[first + r] = image_avg(image + static_cast<size_t>(r) * rx, rx);
  }
  ctx->sub_state = static_cast<uint16_t>(ctx->sub_state + 1);
  uint32_t next = ctx->state;
  if (ctx->sub_state >= ctx->iteration) {
    const uint16_t n = static_cast<uint16_t>(static_cast<uint32_t>(tx) * ctx->iteration);
    const uint32_t i = (static_cast<uint32_t>(ctx->state) - ctx->start) / ctx->interval;
    noise_scan_avg[i] = image_avg(afe_test_scratch_img, n);
    // A single row mean has no spread: STDCalculation gives 0 for it.
    const uint32_t var = STDCalculation(afe_test_scratch_img, n);
    noise_scan_var[i] = static_cast<int32_t>(std::min<uint32_t>(var, INT32_MAX));
    ctx->sub_state = 0;
    next += ctx->interval;
  }
  if (next <= ctx->end) {
    ctx->state = static_cast<uint16_t>(next);
    ctx->frame_complete = true;
    return AFE_HAL_OK;
  }
  const int r = write_csv(ctx);
  if (r != AFE_HAL_OK) {
    TOUCH_LOG(3, "%s: unable to process noise scan data (%d)", "noise_scan_process", r);
    return fail(r);
  }
  ctx->state = ZOR_INSPECTION_DONE;
  ctx->frame_complete = true;
  return AFE_HAL_OK;
}

int noise_scan_complete(zor_inspection_context* ctx) {
  (void)ctx;
  const int r = zor_inspection_restore_setup(config_scan_mode);
  if (r != 0) TOUCH_LOG(3, "%s: failed to finish noise scan (%d)", "noise_scan_complete", r);
  return r;
}

int noise_scan_process_afe_testint(zor_inspection_context* ctx) {
  (void)ctx;
  TOUCH_LOG(3, "%s: noise scan incorrectly received afe test interrupt", "noise_scan_process_afe_testint");
  return 1;
}

}  // namespace

zor_inspection_item noise_scan = {noise_scan_config,  noise_scan_init,     noise_scan_run,
                                  noise_scan_process, noise_scan_complete, noise_scan_process_afe_testint};
