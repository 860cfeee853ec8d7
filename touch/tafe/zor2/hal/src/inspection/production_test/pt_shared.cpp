// Uniformity judgement and detail text of the open/short tests.
#include "pt_shared.h"

#include <cstring>

#include "afe_config.h"
#include "kora_image_ops.h"

// Turns decoded images into the matrices of one shared report, judges them and prints them. The
// offset pass has to come before the uniformity pass, which subtracts the stored panel offset from
// the raw image and compares each pixel's deviation from the panel average with the tables set by
// the uniformity clear. Each pass raises availability flags and the matching clear drops them; the
// printer reads them to choose between a matrix and "No Matrix Data".
int pt_offset_process(production_test_report* report, const int16_t* image, bool negate) {
  if (report == nullptr || image == nullptr) return AFE_HAL_EDATA;
  const pt_counts k = pt_chip_counts();
  for (uint16_t i = 0; i < k.n; ++i) report->offset[i] = negate ? pt_negate(image[i]) : image[i];
  separate_0D_2D_Matrix(report, 1);
  report->availability.offset = true;
  return 0;
}

// Zeroing offset_2D matters beyond the flag: pt_uniformity_process subtracts it without looking at
// availability.offset, so after this call the delta equals the raw image until a new offset is
// taken.
void pt_offset_clear(production_test_report* report) {
  if (report == nullptr) return;
  const pt_counts k = pt_chip_counts();
  std::memset(report->offset, 0, k.n * sizeof report->offset[0]);
  std::memset(report->offset_2D, 0, k.n * sizeof report->offset_2D[0]);
  report->availability.offset = false;
}

int pt_uniformity_process(production_test_report* report, const int16_t* image, uint32_t id, size_t* bad) {
  if (report == nullptr || image == nullptr || bad == nullptr) return AFE_HAL_EDATA;
  const pt_counts k = pt_chip_counts();
  for (uint16_t i = 0; i < k.n; ++i) report->raw[i] = pt_negate(image[i]);
  report->availability.raw = true;
  // Selector 0 splits raw, 1 splits offset. The split must follow the loop above and precede the
  // subtraction, which reads raw_2D.
  separate_0D_2D_Matrix(report, 0);
  const uint16_t pixels = static_cast<uint16_t>(k.d * k.e);
  image_subtract(report->delta_2D, report->raw_2D, report->offset_2D, pixels);
  report->availability.delta = true;
  // The average covers the d * e panel pixels only, so button samples do not shift the reference.
  const float a = static_cast<float>(image_avg(report->delta_2D, pixels));
  size_t count = 0;
  for (uint16_t i = 0; i < pixels; ++i) {
    // With no signal (a = 0) the uniformity is not finite and the pixel
    // counts as out of tolerance.
    const float u = (static_cast<float>(report->delta_2D[i]) - a) / a;
    // Deviation relative to the average: with a = 100, a delta of 110 gives 0.1 and one of 90
    // gives -0.1.
    report->uniformity[i] = u;
    // The tables are optional; a missing one counts as 0 for each pixel.
    const double g = report->golden != nullptr ? report->golden[i] : 0.0;
    const double t = report->tolerance != nullptr ? report->tolerance[i] : 0.0;
    if (pt_out_of_tolerance(u, g, t)) ++count;
  }
  *bad = count;
  report->availability.uniformity = true;
  // The bit is only ever set here, so a pass without bad pixels leaves an earlier failure standing
  // until pt_uniformity_clear. The id must be below 16 to survive the cast; id 3 sets 0x0008.
  if (count != 0) report->summary.status = static_cast<uint16_t>(report->summary.status | (1u << id));
  return 0;
}

// Also binds the golden and tolerance tables that the next uniformity pass and the printer use, so
// it has to run before them. The offset matrices stay untouched, which keeps an offset measured
// earlier usable.
void pt_uniformity_clear(production_test_report* report, uint32_t id, size_t* bad, float* golden, float* tolerance) {
  if (report == nullptr) return;
  const pt_counts k = pt_chip_counts();
  std::memset(report->raw, 0, k.n * sizeof report->raw[0]);
  std::memset(report->delta, 0, k.n * sizeof report->delta[0]);
  std::memset(report->raw_2D, 0, k.n * sizeof report->raw_2D[0]);
  std::memset(report->delta_2D, 0, k.n * sizeof report->delta_2D[0]);
  std::memset(report->uniformity, 0, k.n * sizeof report->uniformity[0]);
  report->availability.raw = report->availability.delta = report->availability.uniformity = false;
  if (bad != nullptr) *bad = 0;
  report->golden = golden;
  report->tolerance = tolerance;
  // Drops this mode's bit alone: with id 3, 0x000C becomes 0x0004.
  report->summary.status = static_cast<uint16_t>(report->summary.status & ~(1u << id));
}

int pt_restore_after_open_short(void) {
  if (chip == nullptr) return AFE_HAL_EDATA;
  // Codes are OR-ed so that a failed step does not keep the later ones from running; a nonzero
  // result says that something failed, not which step.
  int r = pt_call(chip->op_pt.set_mc_gain_selection, sensor_config.op_mode.mc.gsel);
  r |= pt_restore_gains_offsets();
  r |= pt_call(chip->op_pt.set_polarity_ram, POLARITY_MULTIDRIVE);
  return r;
}

int pt_no_data(zor_inspection_context* ctx, bool results) {
  return pt_print(ctx, results ? "No Matrix Data\nNo Results\n" : "No Matrix Data\n");
}

namespace {

// A title naming D and E, one block or "No Matrix Data", then "\n".
template <typename Block>
int section(zor_inspection_context* ctx, const char* title, uint16_t d, uint16_t e, bool available, Block blk) {
  int r = pt_print(ctx, title, static_cast<unsigned>(d), static_cast<unsigned>(e));
  // The title is already out, so an unavailable matrix still appears under its name.
  if (r == 0) r = available ? blk() : pt_no_data(ctx, false);
  if (r == 0) r = pt_print(ctx, "\n");
  return r;
}

// Prints four values whatever the number of buttons, so fmt needs four conversions and v four
// entries.
int zero_d(zor_inspection_context* ctx, const char* fmt, const int16_t* v) {
  return pt_print(ctx, fmt, v[0], v[1], v[2], v[3]);
}

}  // namespace

int pt_open_short_print(zor_inspection_context* ctx, production_test_report* report, const pt_open_short_texts& t,
                        size_t bad) {
  if (report == nullptr) return AFE_HAL_EDATA;
  const pt_counts k = pt_chip_counts();
  const auto& av = report->availability;
  // From here on r carries the first nonzero code, and each later print is skipped once it is set.
  int r = t.opening != nullptr ? pt_print(ctx, "%s", t.opening) : 0;
  static const float kZeros[1] = {0};
  const float* golden = report->golden != nullptr ? report->golden : kZeros;
  const float* tolerance = report->tolerance != nullptr ? report->tolerance : kZeros;
  // Without a golden table the sizes drop to 0, so the blocks that use them ask for no entries,
  // while their titles still show the panel size.
  const uint16_t d = report->golden != nullptr ? k.d : 0;
  const uint16_t e = report->golden != nullptr ? k.e : 0;
  if (r == 0) r = section(ctx, t.golden, k.d, k.e, true, [&] { return pt_print_fraction_block(ctx, golden, d, e); });
  if (r == 0) {
    r = section(ctx, t.tolerance, k.d, k.e, true, [&] { return pt_print_fraction_block(ctx, tolerance, d, e); });
  }
  if (r == 0) r = pt_print(ctx, t.uniformity, static_cast<unsigned>(k.d), static_cast<unsigned>(k.e));
  if (r == 0) {
    // Not done through section(), because the count line belongs to the matrix and its absence
    // also prints "No Results".
    if (av.uniformity) {
      r = pt_print_fraction_block(ctx, report->uniformity, k.d, k.e);
      if (r == 0) r = pt_print(ctx, "Result: %u pixels are out of uniformity tolerance\n", static_cast<unsigned>(bad));
    } else {
      r = pt_no_data(ctx, true);
    }
  }
  if (r == 0) r = pt_print(ctx, "\n");
  if (r == 0) {
    // Depends on the uniformity flag, as the variation is worked out from uniformity and golden
    // while printing.
    r = section(ctx, t.variation, k.d, k.e, av.uniformity,
                [&] { return pt_print_variation_block(ctx, report->uniformity, golden, d, e); });
  }
  if (r == 0) {
    r = section(ctx, t.average, k.d, k.e, av.delta,
                [&] { return pt_print_sample_block(ctx, report->delta_2D, k.d, k.e); });
  }
  if (r == 0) {
    r = section(ctx, t.raw, k.d, k.e, av.raw, [&] { return pt_print_sample_block(ctx, report->raw_2D, k.d, k.e); });
  }
  if (r == 0 && k.buttons) r = zero_d(ctx, t.raw_0d, report->raw_0D);
  // Ends the button line when its text has no line break of its own, as in the sense texts.
  if (r == 0) r = pt_print(ctx, "\n");
  if (r == 0) r = pt_print(ctx, t.offset, static_cast<unsigned>(k.d), static_cast<unsigned>(k.e));
  if (r == 0) r = av.offset ? pt_print_sample_block(ctx, report->offset_2D, k.d, k.e) : pt_no_data(ctx, false);
  if (t.sense) {
    // The sense section ends its offset block with a blank line; the button
    // line follows it with its own.
    if (r == 0) r = pt_print(ctx, "\n");
    if (r == 0 && k.buttons) r = zero_d(ctx, t.offset_0d, report->offset_0D);
    if (r == 0 && k.buttons) r = pt_print(ctx, "\n");
  } else {
    if (r == 0 && k.buttons) r = zero_d(ctx, t.offset_0d, report->offset_0D);
    if (r == 0) r = pt_print(ctx, "\n");
  }
  // Passed through "%s" so that a percent sign in the text is not read as a conversion.
  if (r == 0 && t.closing != nullptr) r = pt_print(ctx, "%s", t.closing);
  return r;
}
