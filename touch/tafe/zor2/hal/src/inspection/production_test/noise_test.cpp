// The noise tests: frames without drive signal; each pixel's peak-to-peak
// movement over the frames against an absolute threshold. One unit serves
// OPENSHORT_NOISE and PIXEL_NOISE.
#include <cstring>

#include "afe_config.h"
#include "pt_shared.h"

namespace {

// Measures how far each pixel moves from frame to frame while the polarity RAM is set to
// POLARITY_NONE. Clear seeds raw with the lowest and offset with the highest sample value,
// construct widens that pair with one deconvolved frame per call, and process turns the pair into
// peak-to-peak delta, splits it and compares the panel pixels with the threshold. Clear therefore
// has to run before the first frame, and complete after the last one to put gains, offsets and
// polarity back. Print works from what process left in the report.
pt_channel_maps noise_maps;

int noise_test_init(zor_inspection_context* ctx, production_test_mode* mode) {
  if (chip == nullptr || ctx == nullptr || mode == nullptr) return AFE_HAL_EDATA;
  int r = pt_call(chip->op_pt.set_polarity_ram, POLARITY_NONE);
  r |= pt_set_gains_zero_offsets();
  // These maps serve the channel set-up alone; the split in process reads production_test_job_maps
  // instead.
  r |= pt_channel_setup(&noise_maps);
  mode->steps = 1;
  ctx->iteration = sensor_config.production_test.noise_test_iteration;
  return r;
}

int noise_test_next(zor_inspection_context*, uint16_t) { return 0; }

int noise_test_construct(zor_inspection_context*, production_test_mode*, production_test_report* report, int16_t* image,
                         uint16_t) {
  if (chip == nullptr || report == nullptr || image == nullptr) return AFE_HAL_EDATA;
  if (chip->frame_process.deconvolve != nullptr) chip->frame_process.deconvolve(report->delta, image);
  const pt_counts k = pt_chip_counts();
  for (uint16_t i = 0; i < k.n; ++i) {
    // Two independent tests, because the first frame after clear has to set both ends. A pixel
    // that reads 5, -3 and 9 ends with raw 9 and offset -3, so process gives 12.
    if (report->delta[i] > report->raw[i]) report->raw[i] = report->delta[i];
    if (report->delta[i] < report->offset[i]) report->offset[i] = report->delta[i];
  }
  // The caller's image is replaced by the deconvolved frame.
  std::memcpy(image, report->delta, k.n * sizeof *image);
  return 0;
}

int noise_test_process(zor_inspection_context*, production_test_mode* mode, production_test_report* report, int16_t*) {
  if (report == nullptr) return AFE_HAL_EDATA;
  const pt_counts k = pt_chip_counts();
  report->availability.raw = report->availability.offset = true;
  // Peak to peak reaches 65535: kept at the largest sample instead of
  // wrapping back into range.
  for (uint16_t i = 0; i < k.n; ++i) {
    report->delta[i] = pt_sat16(static_cast<int32_t>(report->raw[i]) - report->offset[i]);
  }
  report->availability.delta = true;
  // Delta must be complete before the split. On a chip with buttons their samples go to delta_0D,
  // so the loop below does not judge them.
  separate_0D_2D_Matrix(report, 2);
  const uint32_t pixels = static_cast<uint32_t>(k.d) * k.e;
  const int32_t threshold = sensor_config.production_test.noise_abs_threshold;
  uint32_t max_i = 0;
  for (uint32_t i = 0; i < pixels; ++i) {
    // A pixel exactly at the threshold passes. The failure bit is the mode id: 0x10 for
    // OPENSHORT_NOISE (4), 0x80 for PIXEL_NOISE (7).
    if (report->delta_2D[i] > threshold) {
      report->summary.status = static_cast<uint16_t>(report->summary.status | (1u << mode->id));
    }
    if (report->delta_2D[i] > report->delta_2D[max_i]) max_i = i;
  }
  auto& noise = report->summary.noise;
  noise.max = pixels != 0 ? report->delta_2D[max_i] : 0;
  // The 2D matrix is row-major with k.e columns: index 35 with 16 columns is row 2, column 3. The
  // counts can be zero, hence the guard on the division.
  noise.max_row = k.e != 0 ? static_cast<uint16_t>(max_i / k.e) : 0;
  noise.max_col = k.e != 0 ? static_cast<uint16_t>(max_i % k.e) : 0;
  return 0;
}

int noise_test_complete(zor_inspection_context*, production_test_mode*) {
  if (chip == nullptr) return AFE_HAL_EDATA;
  const int r = pt_restore_gains_offsets();
  // The bitwise OR evaluates both sides, so polarity is restored even when restoring the gains
  // failed.
  return r | pt_call(chip->op_pt.set_polarity_ram, POLARITY_MULTIDRIVE);
}

int noise_test_clear(zor_inspection_context*, production_test_mode* mode, production_test_report* report) {
  if (report == nullptr) return AFE_HAL_EDATA;
  const pt_counts k = pt_chip_counts();
  for (uint16_t i = 0; i < k.n; ++i) {
    // Inverted extremes, so that the first sample replaces both; zeros would hide a pixel whose
    // readings stay on one side of zero.
    report->raw[i] = INT16_MIN;
    report->offset[i] = INT16_MAX;
  }
  report->availability.raw = report->availability.offset = false;
  std::memset(report->delta, 0, k.n * sizeof report->delta[0]);
  std::memset(report->delta_2D, 0, k.n * sizeof report->delta_2D[0]);
  report->availability.delta = false;
  // Drops this mode's bit and leaves the results of other modes in place.
  report->summary.status = static_cast<uint16_t>(report->summary.status & ~(1u << mode->id));
  return 0;
}

int noise_test_print(zor_inspection_context* ctx, production_test_report* report) {
  if (report == nullptr) return AFE_HAL_EDATA;
  const pt_counts k = pt_chip_counts();
  int r =
      pt_print(ctx, "noise matrix [%u %u]; Absolute threshold = %u\n", static_cast<unsigned>(k.d),
               static_cast<unsigned>(k.e), static_cast<unsigned>(sensor_config.production_test.noise_abs_threshold));
  // Each later piece is printed only while r is 0, so the first failure ends the text and is
  // returned.
  if (r == 0) {
    if (report->availability.delta) {
      const auto& noise = report->summary.noise;
      r = pt_print_sample_block(ctx, report->delta_2D, k.d, k.e);
      if (r == 0) r = pt_print(ctx, "Result: Max = %d at [%u %u]\n", noise.max, noise.max_row, noise.max_col);
      if (r == 0 && k.buttons) {
        const int16_t* v = report->delta_0D;
        r = pt_print(ctx, "Noise Matrix 0D : %d %d %d %d \n\n", v[0], v[1], v[2], v[3]);
      }
    } else {
      r = pt_no_data(ctx, true);
    }
  }
  if (r == 0) r = pt_print(ctx, "\n");
  return r;
}

}  // namespace

// Differs from pixel_noise in name and id alone; the id picks the status bit. The step count stays
// 0 until init sets it.
production_test_mode open_short_noise = {"OPENSHORT_NOISE",
                                         PRODUCTION_TEST_OPENSHORT_NOISE,
                                         0,
                                         noise_test_init,
                                         noise_test_next,
                                         noise_test_construct,
                                         noise_test_process,
                                         noise_test_complete,
                                         noise_test_clear,
                                         noise_test_print};

production_test_mode pixel_noise = {"PIXEL_NOISE",
                                    PRODUCTION_TEST_PIXEL_NOISE,
                                    0,
                                    noise_test_init,
                                    noise_test_next,
                                    noise_test_construct,
                                    noise_test_process,
                                    noise_test_complete,
                                    noise_test_clear,
                                    noise_test_print};
