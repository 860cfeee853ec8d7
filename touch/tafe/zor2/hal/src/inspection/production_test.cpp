// The production test job. The modes run in table order, each for
// `iteration` passes of `steps` frames:
//
//   config -> init (tuning scan, panel operating mode, first selected mode)
//   run:     [mode init on its first frame] next_step, one single-shot scan
//   process: construct; a full pass is averaged over the passes; after the
//            last pass process, print, complete, then the next selected mode
//            (unselected ones are cleared and printed on the way)
//   complete: saved scan type and best-frequency operating mode restored,
//            summary written in front of the detail text
//
// A failure after init restores the mode's and the job's set-up before the
// code goes back to the driver, so the controller never stays in the test
// scan.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "afe_config.h"
#include "inspection_jobs.h"
#include "production_test.h"
#include "pt_shared.h"
#include "touch_platform.h"
#include "vsl.h"
#include "zeb_debug_trace.h"

production_test_mode* const production_test_modes[PRODUCTION_TEST_END] = {
    &drive_test_offset, &drive_test,        &sense_test_offset, &sense_test,
    &open_short_noise,  &pixel_test_offset, &pixel_test,        &pixel_noise,
};

namespace {

constexpr uint8_t kTraceFile = 14;
constexpr uint16_t kDone = ZOR_INSPECTION_DONE;

uint16_t config_scan_mode;
// Summaries written since the program was loaded (kept across runs).
size_t production_test_sequence_number;

void trace(uint16_t code) { ZebDebugTrace(ZEB_TRACE_AREA_AFE, kTraceFile, code); }

// A refusal at the start of the buffer: EINVAL when its text fits.
int refuse(zor_inspection_context* ctx, const char* text) {
  const int r = zor_inspection_print(ctx, "%s", text);
  return r == AFE_HAL_OK ? AFE_HAL_EINVAL : r;
}

// The saved scan type and the best-frequency operating mode (polarity,
// channels, gains, phases, free run and raw-buffer size with it).
int restore_job(void) { return zor_inspection_restore_setup(config_scan_mode); }

// After a failure: the running mode's own restore, then the job's.
int fail(zor_inspection_context* ctx, int code) {
  if (ctx->state < PRODUCTION_TEST_END) {
    production_test_mode* m = production_test_modes[ctx->state];
    (void)m->complete(ctx, m);
  }
  (void)restore_job();
  ctx->state = kDone;
  return code;
}

// Clears (and prints, when it has a print) every unselected mode from i on,
// stopping at the next selected one.
int select_mode(zor_inspection_context* ctx, uint16_t i) {
  int r = 0;
  for (; i < PRODUCTION_TEST_END; ++i) {
    production_test_mode* m = production_test_modes[i];
    r |= m->clear(ctx, m, &test_report);
    if ((ctx->mask >> m->id) & 1u) break;
    if (m->print != nullptr) r |= m->print(ctx, &test_report);
  }
  ctx->sub_state = 0;
  ctx->state = i < PRODUCTION_TEST_END ? i : kDone;
  return r;
}

// The frame sizes the report's matrices hold.
bool frames_fit(void) {
  const zor_sensor_data_size& parsed = chip->config.inuseparsedframe;
  const uint32_t pixels = static_cast<uint32_t>(chip->config.display2d.tx_count) * chip->config.display2d.rx_count;
  if (frame_data_size <= PT_MATRIX_ENTRIES && parsed.primarycap_data <= PT_MATRIX_ENTRIES &&
      pixels <= PT_MATRIX_ENTRIES && chip->config.inuserawframe.frame_data <= 2240) {
    return true;
  }
  TOUCH_LOG(3, "%s: frame of %u samples (%u panel pixels) exceeds the %u the report holds", "production_test_init",
            static_cast<unsigned>(frame_data_size), static_cast<unsigned>(pixels),
            static_cast<unsigned>(PT_MATRIX_ENTRIES));
  return false;
}

int apply_panel_mode(void) {
  const sensor_op_mode_mc_s& mc = sensor_config.op_mode.mc;
  const auto& lim = chip->limits;
  int r = 0;
  r |= pt_call(chip->op_pt.set_mc_frequency, mc.frequency, sensor_config.scan.mc.f1f2);
  r |= pt_call(chip->op_pt.set_mc_cycle, static_cast<uint8_t>(mc.cycle & 0xFF));
  r |= pt_call(chip->op_pt.set_mc_gain_selection, mc.gsel);
  r |= pt_call(chip->op_pt.set_mc_drive_phase, const_cast<int16_t*>(mc.tx_phase_delays),
               const_cast<uint16_t*>(mc.tx_group_size), static_cast<size_t>(lim.tx_phase_delay_count));
  r |= pt_call(chip->op_pt.set_mc_offset_waveform, const_cast<int16_t*>(mc.offset_phase_delays),
               const_cast<int16_t*>(mc.offset_amplitude), static_cast<size_t>(lim.offset_block_count),
               mc.offset_split_phase_delay);
  r |= pt_call(chip->op_pt.set_mc_correlation_phase, const_cast<int16_t*>(mc.cor_phase_delays),
               const_cast<int16_t*>(mc.cor_phase_b_delays), static_cast<size_t>(lim.correlation_phase_delay_count));
  r |= pt_restore_gains_offsets();
  return r;
}

// One summary piece into the first 1024 bytes: counted only when it fits.
int summary_piece(zor_inspection_context* ctx, uint32_t* len, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int summary_piece(zor_inspection_context* ctx, uint32_t* len, const char* fmt, ...) {
  const uint32_t cap = ctx->output_size < PT_SUMMARY_BYTES ? ctx->output_size : PT_SUMMARY_BYTES;
  const int64_t room = static_cast<int64_t>(cap) - *len;
  if (room <= 0) return AFE_HAL_ENOMEM;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(ctx->output + *len, static_cast<size_t>(room), fmt, ap);
  va_end(ap);
  if (n < 0) return AFE_HAL_EOTHER;
  if (n >= room) return AFE_HAL_ENOMEM;
  *len += static_cast<uint32_t>(n);
  return 0;
}

int write_summary(zor_inspection_context* ctx, uint32_t* len) {
  const auto& s = test_report.summary;
  const char* vendor = chip != nullptr ? chip->hal_info.vendor : "";
  const char* version = chip != nullptr ? chip->hal_info.hal_version : "";
  int r = summary_piece(ctx, len,
                        "Chip Serial Number, Panel ID, Fab Name, Sequence,  Processed On,  Firmware, Status,  Comment, "
                        "OpenShorts.SensePattern, OpenShorts.BadDrivePixel, OpenShorts.BadSensePixel,PixelTest."
                        "BadPixCount,PixelTest.MinBaseline,PixelTest.MaxBaseline, PixelTest.BaselineDelta,Total "
                        "Time(sec)\n");
  if (r == 0) r = summary_piece(ctx, len, "0000 0000 0000 0000 0000 0000,");
  if (r == 0) r = summary_piece(ctx, len, "%04X,", static_cast<unsigned>(sensor_config.info.panel_id));
  if (r == 0) r = summary_piece(ctx, len, "%.32s,", vendor);
  if (r == 0) {
    ++production_test_sequence_number;
    r = summary_piece(ctx, len, "%u,", static_cast<unsigned>(production_test_sequence_number));
  }
  if (r == 0) {
    char when[64];
    size_t written = 0;
    r = touch_convert_epoch_time(when, sizeof when, &written, static_cast<time_t>(ctx->time)) == RET_TS_PLATFORM_OK
            ? summary_piece(ctx, len, "%s,", when)
            : AFE_HAL_EOTHER;
  }
  if (r == 0) r = summary_piece(ctx, len, "%.32s,", version);
  if (r == 0) r = summary_piece(ctx, len, "%s,", s.status == 0 ? "PASSED" : "FAILED");
  if (r == 0) {
    if (s.status == 0) {
      r = summary_piece(ctx, len, "N/A,");
    } else {
      r = summary_piece(ctx, len, "Fail:");
      for (uint32_t i = 0; i < PRODUCTION_TEST_END && r == 0; ++i) {
        if ((s.status >> i) & 1u) r = summary_piece(ctx, len, " %s", production_test_modes[i]->name);
      }
      if (r == 0) r = summary_piece(ctx, len, ",");
    }
  }
  if (r == 0) r = summary_piece(ctx, len, "0aaa0aaa,");
  if (r == 0) r = summary_piece(ctx, len, "%u,", static_cast<unsigned>(s.openshorts.bad_drive_pixel));
  if (r == 0) r = summary_piece(ctx, len, "%u,", static_cast<unsigned>(s.openshorts.bad_sense_pixel));
  if (r == 0) r = summary_piece(ctx, len, "%u,", static_cast<unsigned>(s.pixel.bad_pixel_count));
  if (r == 0) r = summary_piece(ctx, len, "%d,", s.pixel.min_baseline);
  if (r == 0) r = summary_piece(ctx, len, "%d,", s.pixel.max_baseline);
  if (r == 0) r = summary_piece(ctx, len, "%d,", s.pixel.baseline_delta);
  if (r == 0) {
    uint32_t now = 0, ms = 0;
    (void)touch_get_time(&now);
    (void)touch_get_timediff(&ms, s.start_time, now, T_MSEC);
    r = summary_piece(ctx, len, "%.3f", static_cast<double>(static_cast<float>(ms) / 1000.0f));
  }
  if (r == 0) r = summary_piece(ctx, len, "\n\n");
  return r;
}

}  // namespace

int production_test_config(zor_inspection_context* ctx, const int32_t args[], int arg_count, char* out, int out_size) {
  if (ctx == nullptr || out == nullptr) {
    TOUCH_LOG(3, "%s: null context or output\n", "production_test_config");
    trace(17);
    return AFE_HAL_EDATA;
  }
  ctx->output = out;
  ctx->output_size = out_size > 0 ? static_cast<uint32_t>(out_size) : 0;
  ctx->output_offset = 0;
  // No argument is read at or beyond arg_count (the console may pass none).
  if (arg_count < 1 || args == nullptr) return refuse(ctx, "Invalid argument size\n");
  ctx->mask = static_cast<uint16_t>(args[0] & 0xFF);
  if (ctx->mask == 0) return refuse(ctx, "No test selected, skipping production test\n");
  ctx->time = arg_count >= 2 ? args[1] : 0;
  return 0;
}

int production_test_init(zor_inspection_context* ctx) {
  if (ctx == nullptr || ctx->output == nullptr || chip == nullptr) return AFE_HAL_EDATA;
  std::memset(&test_report, 0, sizeof test_report);
  (void)touch_get_time(&test_report.summary.start_time);
  config_scan_mode = chip->config.get_inuse_scan_mode != nullptr ? chip->config.get_inuse_scan_mode() : 0;
  if (chip->config.update_inuse_param != nullptr) chip->config.update_inuse_param(ZOR_TUNING_SCAN);
  ctx->state = kDone;
  if (!frames_fit()) return fail(ctx, AFE_HAL_EINVAL);
  int r = apply_panel_mode();
  r |= pt_channel_setup(&production_test_job_maps);
  r |= pt_call(chip->scan.set_scan_mode, ZOR400X_MUTUAL_SINGLE_SHOT, false);
  ctx->state = 0;
  r |= select_mode(ctx, 0);
  if (r != 0) {
    ctx->state = kDone;  // no mode has run its init yet
    return fail(ctx, r);
  }
  return 0;
}

int production_test_run(zor_inspection_context* ctx) {
  if (ctx == nullptr || chip == nullptr) return AFE_HAL_EDATA;
  if (ctx->state >= PRODUCTION_TEST_END) return AFE_HAL_ESTATE;
  production_test_mode* m = production_test_modes[ctx->state];
  int r = 0;
  if (ctx->sub_state == 0) r = m->init(ctx, m);
  if (m->steps == 0) {
    TOUCH_LOG(3, "%s: mode %s has no step", "production_test_run", m->name);
    return fail(ctx, r | AFE_HAL_EINVAL);
  }
  r |= m->next_step(ctx, static_cast<uint16_t>(ctx->sub_state % m->steps));
  r |= pt_call(chip->scan.start_scan, false);
  return r != 0 ? fail(ctx, r) : 0;
}

int production_test_process(zor_inspection_context* ctx, int16_t image[]) {
  if (ctx == nullptr || image == nullptr) return AFE_HAL_EDATA;
  if (ctx->state >= PRODUCTION_TEST_END) return AFE_HAL_ESTATE;
  production_test_mode* m = production_test_modes[ctx->state];
  if (m->steps == 0) return fail(ctx, AFE_HAL_EINVAL);
  const int c = m->construct(ctx, m, &test_report, image, static_cast<uint16_t>(ctx->sub_state % m->steps));
  ++ctx->sub_state;
  if (c != 0) return 0;

  const uint32_t passes = ctx->sub_state / m->steps;
  const pt_counts k = pt_chip_counts();
  const uint16_t it = ctx->iteration;
  if (it >= 2) {
    if (passes % it == 1) std::memset(afe_test_avg_img, 0, k.n * sizeof afe_test_avg_img[0]);
    for (uint16_t i = 0; i < k.n; ++i) afe_test_avg_img[i] += image[i];
    if (passes % it != 0) return 0;
    for (uint16_t i = 0; i < k.n; ++i) image[i] = static_cast<int16_t>(afe_test_avg_img[i] / it);
  }
  TOUCH_LOG(2, "%s: processing %s", "production_test_process", m->name);
  int r = m->process(ctx, m, &test_report, image);
  if (m->print != nullptr) r |= m->print(ctx, &test_report);
  r |= m->complete(ctx, m);
  if (r != 0) {
    (void)restore_job();
    ctx->state = kDone;
    return r;
  }
  ++ctx->state;
  if (ctx->state >= PRODUCTION_TEST_END) {
    ctx->sub_state = 0;
    ctx->state = kDone;
    return 0;
  }
  r = select_mode(ctx, ctx->state);
  if (r != 0) {
    (void)restore_job();
    ctx->state = kDone;
  }
  return r;
}

int production_test_complete(zor_inspection_context* ctx) {
  if (ctx == nullptr || ctx->output == nullptr) return AFE_HAL_EDATA;
  const int r = restore_job();
  uint32_t s = 0;
  int code = write_summary(ctx, &s);
  if (code == 0) {
    const uint32_t detail = ctx->output_offset;
    std::memmove(ctx->output + s, ctx->output + PT_SUMMARY_BYTES, detail);
    ctx->output_offset = s + detail;
    code = zor_inspection_print(ctx, "Dummy:\n");
  }
  ctx->result = test_report.summary.status;
  if ((r | code) != 0) {
    TOUCH_LOG(3, "%s: failed to finish production test (%d)", "production_test_complete", r | code);
    trace(1);
    return r | code;
  }
  return 0;
}

zor_inspection_item production_test = {production_test_config,  production_test_init,     production_test_run,
                                       production_test_process, production_test_complete, nullptr};
