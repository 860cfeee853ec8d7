// The pixel test: a normal full-panel scan judged by each pixel's baseline
// window, the spread of the baselines and the 2 x 2 differences of
// neighbouring pixels; the offset variant scans with the polarity image off.
#include <cstdlib>
#include <cstring>

#include "afe_config.h"
#include "kora_image_ops.h"
#include "pt_shared.h"

namespace {

// Scans the panel twice under two modes and judges the difference. PIXEL_OFFSET stores its scan on
// the offset side of the report, and PIXEL later subtracts that from its own scan to get the
// baselines, so the offset mode has to run first and its matrix has to survive until then. Process
// checks the baseline window and spread, then reuses delta_2D for the neighbour differences and
// checks those against the golden and tolerance tables. Clear for PIXEL must precede process,
// since it resets the counters and sets the two table pointers.
pt_channel_maps pixel_maps;

int pixel_test_init(zor_inspection_context* ctx, production_test_mode* mode) {
  if (chip == nullptr || ctx == nullptr || mode == nullptr) return AFE_HAL_EDATA;
  int r = 0;
  // The offset scan needs zero offsets as well as no polarity. PIXEL leaves gains and offsets as
  // they stand, relying on an earlier complete having restored them.
  if (mode->id == PRODUCTION_TEST_PIXEL_OFFSET) {
    r |= pt_call(chip->op_pt.set_polarity_ram, POLARITY_NONE);
    r |= pt_set_gains_zero_offsets();
  } else {
    r |= pt_call(chip->op_pt.set_polarity_ram, POLARITY_MULTIDRIVE);
  }
  r |= pt_channel_setup(&pixel_maps);
  mode->steps = 1;
  ctx->iteration = sensor_config.production_test.iteration;
  return r;
}

int pixel_test_next(zor_inspection_context*, uint16_t) { return 0; }

int pixel_test_construct(zor_inspection_context*, production_test_mode* mode, production_test_report* report,
                         int16_t* image, uint16_t) {
  if (chip == nullptr || report == nullptr || image == nullptr) return AFE_HAL_EDATA;
  // Each frame overwrites the target, so nothing accumulates here; process takes its result from
  // the image it is given, not from what the last frame left in raw.
  int16_t* target = mode->id == PRODUCTION_TEST_PIXEL ? report->raw : report->offset;
  if (chip->frame_process.deconvolve != nullptr) chip->frame_process.deconvolve(target, image);
  std::memcpy(image, target, pt_chip_counts().n * sizeof *image);
  return 0;
}

int pixel_test_offset_process(zor_inspection_context*, production_test_mode*, production_test_report* report,
                              int16_t* image) {
  return pt_offset_process(report, image, false);
}

int pixel_test_process(zor_inspection_context*, production_test_mode* mode, production_test_report* report,
                       int16_t* image) {
  if (report == nullptr || image == nullptr) return AFE_HAL_EDATA;
  const pt_counts k = pt_chip_counts();
  const sensor_production_test_s& lim = sensor_config.production_test;
  auto& px = report->summary.pixel;
  // Replaces the last single frame stored by construct with the image handed to process. The split
  // below reads raw, so this copy comes first.
  std::memcpy(report->raw, image, k.n * sizeof *image);
  report->availability.raw = true;
  separate_0D_2D_Matrix(report, 0);
  // offset_2D comes from the offset mode; pixel_test_clear leaves it alone for this reason.
  image_subtract(report->delta_2D, report->raw_2D, report->offset_2D, k.n);

  // Window and extremes; ties keep the first pixel.
  const uint32_t pixels = static_cast<uint32_t>(k.d) * k.e;
  int16_t* p = report->delta_2D;
  uint32_t min_i = 0, max_i = 0;
  for (uint32_t i = 0; i < pixels; ++i) {
    // Both limits are inside the window: a baseline equal to either one passes.
    if (p[i] > lim.pixel_max_baseline_thd || p[i] < lim.pixel_min_baseline_thd) ++px.bad_pixel_count;
    if (p[i] < p[min_i]) min_i = i;
    if (p[i] > p[max_i]) max_i = i;
  }
  // With no pixels there is no p[0] to report and k.e may be 0, which would make the divisions
  // below undefined; the cleared summary then stays as it is.
  if (pixels != 0) {
    px.min_baseline = p[min_i];
    px.max_baseline = p[max_i];
    px.min_row = static_cast<uint16_t>(min_i / k.e);
    px.min_col = static_cast<uint16_t>(min_i % k.e);
    px.max_row = static_cast<uint16_t>(max_i / k.e);
    px.max_col = static_cast<uint16_t>(max_i % k.e);
    // Extremes of -20000 and 20000 are 40000 apart, which is stored as 32767.
    px.baseline_delta = pt_sat16(static_cast<int32_t>(p[max_i]) - p[min_i]);
  }

  // 2 x 2 differences, written in place over entries already read.
  const uint32_t dr = k.d >= 2 ? k.d - 1u : 0u;
  // A difference needs two columns, so the result is one column narrower than the panel. Fewer
  // than two rows or columns give an empty matrix.
  const uint32_t dc = k.e >= 2 ? k.e - 1u : 0u;
  for (uint32_t r = 0; r < dr; ++r) {
    for (uint32_t c = 0; c < dc; ++c) {
      // Right step of the lower row minus right step of the upper row, so an even tilt across the
      // panel cancels. Rows 100, 101 and 103, 104 give 104 - 103 + 100 - 101 = 0; with 110 in the
      // last corner the result is 6.
      const int32_t d =
          static_cast<int32_t>(p[(r + 1) * k.e + c + 1]) - p[(r + 1) * k.e + c] + p[r * k.e + c] - p[r * k.e + c + 1];
      // The result is packed with stride dc, not k.e. Index r * dc + c equals r * k.e + c - r,
      // never past the upper left pixel just read, and later steps read only beyond that pixel.
      // With 4 columns, r = 1 and c = 0 writes entry 3 while the next step reads from entry 5 on.
      // From here on delta_2D no longer holds baselines.
      p[r * dc + c] = pt_sat16(std::abs(d));
    }
  }
  report->availability.delta = true;
  for (uint32_t i = 0; i < dr * dc; ++i) {
    // Golden and tolerance use the same packed index as the differences. A missing table counts as
    // 0, so without a tolerance any deviation from golden is bad.
    const double g = report->golden != nullptr ? report->golden[i] : 0.0;
    const double t = report->diff_tolerance != nullptr ? report->diff_tolerance[i] : 0.0;
    // Adds to the same counter as the window check, so one pixel can be counted more than once and
    // the total can exceed the number of pixels.
    if (pt_out_of_tolerance(p[i], g, t)) ++px.bad_pixel_count;
  }
  // A spread equal to its limit passes, while a single bad entry fails the mode.
  if (px.bad_pixel_count != 0 || px.baseline_delta > lim.pixel_baseline_delta_thd) {
    report->summary.status = static_cast<uint16_t>(report->summary.status | (1u << mode->id));
  }
  return 0;
}

int pixel_test_complete(zor_inspection_context*, production_test_mode*) {
  if (chip == nullptr) return AFE_HAL_EDATA;
  const int r = pt_restore_gains_offsets();
  return r | pt_call(chip->op_pt.set_polarity_ram, POLARITY_MULTIDRIVE);
}

// Succeeds whatever the report is; the work is left to the shared offset routine.
int pixel_test_offset_clear(zor_inspection_context*, production_test_mode*, production_test_report* report) {
  pt_offset_clear(report);
  return 0;
}

int pixel_test_clear(zor_inspection_context*, production_test_mode* mode, production_test_report* report) {
  if (report == nullptr) return AFE_HAL_EDATA;
  const pt_counts k = pt_chip_counts();
  std::memset(report->raw, 0, k.n * sizeof report->raw[0]);
  std::memset(report->delta, 0, k.n * sizeof report->delta[0]);
  std::memset(report->raw_2D, 0, k.n * sizeof report->raw_2D[0]);
  std::memset(report->delta_2D, 0, k.n * sizeof report->delta_2D[0]);
  report->availability.raw = report->availability.delta = false;
  // Process increments bad_pixel_count without resetting it, so a second run without this would
  // add to the first.
  report->summary.pixel = {};
  // The tables are referenced in the sensor configuration, not copied; process and print both
  // follow these pointers.
  report->diff_tolerance = sensor_config.production_test.pixel_variation;
  report->golden = sensor_config.production_test.pixel_avg_image;
  report->summary.status = static_cast<uint16_t>(report->summary.status & ~(1u << mode->id));
  return 0;
}

int pixel_test_print(zor_inspection_context* ctx, production_test_report* report) {
  if (report == nullptr) return AFE_HAL_EDATA;
  const pt_counts k = pt_chip_counts();
  const sensor_production_test_s& lim = sensor_config.production_test;
  const auto& av = report->availability;
  const auto& px = report->summary.pixel;
  const unsigned d = k.d, e = k.e;
  // Must match the packed size used in process, or the rows of delta_2D would be printed shifted.
  const unsigned dr = k.d >= 1 ? k.d - 1u : 0u, dc = k.e >= 1 ? k.e - 1u : 0u;
  // One-entry stand-by tables keep the pointers valid when a table is absent. The row count is
  // then 0, so they are never indexed and the block shows just its column header and footer.
  static const float kNoGolden[1] = {0};
  static const int16_t kNoTolerance[1] = {0};
  const float* golden = report->golden != nullptr ? report->golden : kNoGolden;
  const int16_t* tol = report->diff_tolerance != nullptr ? report->diff_tolerance : kNoTolerance;
  const unsigned gr = report->golden != nullptr ? dr : 0u;
  const unsigned tr = report->diff_tolerance != nullptr ? dr : 0u;

  int r = pt_print(ctx, "\nPixel Test:\n");
  if (r == 0) r = pt_print(ctx, "Golden pixel difference matrix [%u %u]\n", dr, dc);
  if (r == 0) r = pt_print_fraction_block(ctx, golden, gr, dc);
  if (r == 0) r = pt_print(ctx, "\n");
  if (r == 0) r = pt_print(ctx, "Pixel tolerance matrix [%u %u]\n", dr, dc);
  if (r == 0) r = pt_print_sample_block(ctx, tol, tr, dc);
  if (r == 0) r = pt_print(ctx, "\n");
  if (r == 0) {
    r = pt_print(ctx,
                 "Average pixel matrix [%u %u]: Min baseline threshold = %d; Max baseline threshold =%d; Delta "
                 "baseline threshold=%d\n",
                 d, e, lim.pixel_min_baseline_thd, lim.pixel_max_baseline_thd, lim.pixel_baseline_delta_thd);
  }
  if (r == 0) {
    if (av.raw) {
      // Baselines are worked out again from raw_2D and offset_2D, because process has overwritten
      // them in delta_2D with the neighbour differences.
      r = pt_print_difference_block(ctx, report->raw_2D, report->offset_2D, d, e);
      if (r == 0) {
        r = pt_print(ctx,
                     "Result: Out of range occurrences = %u; Min Baseline = %d at [%u %u]; Max Baseline = %d at [%u "
                     "%u]\n",
                     static_cast<unsigned>(px.bad_pixel_count), px.min_baseline, px.min_row, px.min_col,
                     px.max_baseline, px.max_row, px.max_col);
      }
    } else {
      r = pt_no_data(ctx, true);
    }
  }
  if (r == 0) r = pt_print(ctx, "\n");
  if (r == 0) r = pt_print(ctx, "Pixel difference matrix [%u %u]\n", dr, dc);
  if (r == 0) r = av.delta ? pt_print_sample_block(ctx, report->delta_2D, dr, dc) : pt_no_data(ctx, false);
  if (r == 0) r = pt_print(ctx, "\n");
  if (r == 0) r = pt_print(ctx, "Pixel uniformity variation matrix [%u %u]\n", dr, dc);
  if (r == 0) {
    // Needs the golden table too, since it prints difference minus golden.
    r = av.delta && report->golden != nullptr
            ? pt_print_sample_variation_block(ctx, report->delta_2D, report->golden, dr, dc)
            : pt_no_data(ctx, false);
  }
  if (r == 0) r = pt_print(ctx, "\n");
  if (r == 0) r = pt_print(ctx, "Pixel raw matrix [%u %u]\n", d, e);
  if (r == 0) r = av.raw ? pt_print_sample_block(ctx, report->raw_2D, d, e) : pt_no_data(ctx, false);
  if (r == 0) r = pt_print(ctx, "\n");
  if (r == 0 && k.buttons) {
    const int16_t* v = report->raw_0D;
    r = pt_print(ctx, "Pixel Raw 0D : %d %d %d %d \n", v[0], v[1], v[2], v[3]);
  }
  if (r == 0) r = pt_print(ctx, "\n");
  if (r == 0) r = pt_print(ctx, "Pixel offset matrix [%u %u]\n", d, e);
  if (r == 0) r = av.offset ? pt_print_sample_block(ctx, report->offset_2D, d, e) : pt_no_data(ctx, false);
  if (r == 0) r = pt_print(ctx, "\n");
  if (r == 0 && k.buttons) {
    const int16_t* v = report->offset_0D;
    r = pt_print(ctx, "Pixel Offset 0D : %d %d %d %d \n\n", v[0], v[1], v[2], v[3]);
  }
  // Ends without a newline, so the next piece appended continues on this line.
  if (r == 0) r = pt_print(ctx, "Pixel test ");
  return r;
}

}  // namespace

// The print slot is null, so callers have to test it before the call; the offset matrix appears in
// the text of PIXEL instead.
production_test_mode pixel_test_offset = {"PIXEL_OFFSET",
                                          PRODUCTION_TEST_PIXEL_OFFSET,
                                          0,
                                          pixel_test_init,
                                          pixel_test_next,
                                          pixel_test_construct,
                                          pixel_test_offset_process,
                                          pixel_test_complete,
                                          pixel_test_offset_clear,
                                          nullptr};

production_test_mode pixel_test = {"PIXEL",
                                   PRODUCTION_TEST_PIXEL,
                                   0,
                                   pixel_test_init,
                                   pixel_test_next,
                                   pixel_test_construct,
                                   pixel_test_process,
                                   pixel_test_complete,
                                   pixel_test_clear,
                                   pixel_test_print};
