// The drive test (open/short by TX line): each TX line is driven alone and
// every RX line read, one row per scan; the offset variant scans without
// drive. The main variant's uniformity judgement is shared with the sense
// test (pt_uniformity_process).
#include <cstring>

#include "afe_config.h"
#include "pt_shared.h"
#include "vsl.h"
#include "zor_driver.h"

namespace {

// Filled by drive_test_init and read by drive_test_next on each later step, so init has to run
// first. Both variants share it, which works because the modes run one after the other.
pt_channel_maps drive_maps;

// Runs once per mode, on the frame where sub_state is 0, not once per pass. Codes are ORed, so a
// failed setting does not stop the later ones and the result only tells zero from nonzero.
int drive_test_init(zor_inspection_context* ctx, production_test_mode* mode) {
  if (chip == nullptr || ctx == nullptr || mode == nullptr) return AFE_HAL_EDATA;
  const pt_counts k = pt_chip_counts();
  // A scan here yields one row of RX samples, so the raw buffer shrinks to that size until
  // drive_test_complete puts the full frame size back.
  int r = zor_set_irq_param(RAW_DATA_BUFFER_SIZE, k.inuse_rx);
  r |= pt_call(chip->op_pt.set_polarity_ram,
               mode->id == PRODUCTION_TEST_DRIVE_OFFSET ? POLARITY_NONE : POLARITY_DRIVETEST);
  r |= pt_set_gains_zero_offsets();
  r |= pt_call(chip->op_pt.set_mc_gain_selection, uint16_t{3});
  r |= pt_channel_setup(&drive_maps);
  // One scan per TX line in use. The tables below start with 0 steps, which production_test_run
  // refuses, so this must be set before the first step.
  mode->steps = k.inuse_tx;
  ctx->iteration = sensor_config.production_test.iteration;
  return r;
}

// The step is sub_state modulo steps: with 16 TX lines, sub_state 35 is step 3 of the third pass.
int drive_test_next(zor_inspection_context*, uint16_t step) {
  if (chip == nullptr) return -1;
  // The range test comes first, since it guards the index into the mapping as well as the 64-entry
  // map below.
  if (step > 63 || drive_maps.combined_tx_mapping[step] == AFE_CFG_UNMAPPED) {
    TOUCH_LOG(3, "invalid row number (%d)", static_cast<int>(step));
    return -1;
  }
  uint8_t map[64];
  std::memset(map, AFE_CFG_UNMAPPED, sizeof map);
  // Only this entry is mapped: for step 5, map[5] is 5 and the other 63 stay unmapped, so a single
  // line is driven.
  map[step] = static_cast<uint8_t>(step);
  uint16_t words[2] = {0, 0};
  if (chip->init.init_drive_channel != nullptr)
    chip->init.init_drive_channel(map, words, &production_test_channel_config);
  return pt_call(chip->op_pt.set_drive_channel, words, static_cast<size_t>(chip->limits.xcfg_group_count));
}

// Stores one row per scan. The -1 before the last row means "more rows to come":
// production_test_process then returns 0 and waits for the next frame.
int drive_test_construct(zor_inspection_context*, production_test_mode* mode, production_test_report* report,
                         int16_t* image, uint16_t step) {
  if (report == nullptr || image == nullptr) return AFE_HAL_EDATA;
  int16_t* target = mode->id == PRODUCTION_TEST_DRIVE ? report->raw : report->offset;
  const pt_counts k = pt_chip_counts();
  for (uint32_t c = 0; c < k.inuse_rx; ++c) {
    // Row-major position: with 30 RX lines, step 2 and column 4 land at 64.
    const uint32_t at = static_cast<uint32_t>(step) * k.inuse_rx + c;
    if (at < PT_MATRIX_ENTRIES) target[at] = image[c];
  }
  if (step + 1u < k.inuse_tx) return -1;
  // The caller averages and judges through image, so the last row's samples are replaced by the
  // whole matrix collected in this pass.
  std::memcpy(image, target, k.n * sizeof *image);
  return 0;
}

int drive_test_offset_process(zor_inspection_context*, production_test_mode*, production_test_report* report,
                              int16_t* image) {
  return pt_offset_process(report, image, true);
}

int drive_test_process(zor_inspection_context*, production_test_mode* mode, production_test_report* report,
                       int16_t* image) {
  if (report == nullptr) return AFE_HAL_EDATA;
  return pt_uniformity_process(report, image, mode->id, &report->summary.openshorts.bad_drive_pixel);
}

// Also called by the job's fail path, so it may run after an init that only partly succeeded.
int drive_test_complete(zor_inspection_context*, production_test_mode*) {
  if (chip == nullptr) return AFE_HAL_EDATA;
  int r = pt_restore_after_open_short();
  r |= zor_set_irq_param(RAW_DATA_BUFFER_SIZE, chip->config.inuserawframe.frame_data);
  return r;
}

int drive_test_offset_clear(zor_inspection_context*, production_test_mode*, production_test_report* report) {
  pt_offset_clear(report);
  return 0;
}

// select_mode calls this for selected and unselected modes alike, before any init, so an
// unselected mode prints cleared results.
int drive_test_clear(zor_inspection_context*, production_test_mode* mode, production_test_report* report) {
  if (report == nullptr) return AFE_HAL_EDATA;
  pt_uniformity_clear(report, mode->id, &report->summary.openshorts.bad_drive_pixel,
                      sensor_config.production_test.drive_uniformity_avg,
                      sensor_config.production_test.drive_uniformity);
  return 0;
}

constexpr pt_open_short_texts kDriveTexts = {
    "\nOpenShorts Test:\n",
    "Golden drive uniformity matrix [%u %u]\n",
    "Drive tolerance matrix [%u %u]\n",
    "Drive uniformity matrix [%u %u]\n",
    "Drive uniformity variation matrix [%u %u]\n",
    "Average drive matrix [%u %u]\n",
    "Drive raw matrix [%u %u]\n",
    "Drive RAW 0D : %d %d %d %d",
    "Drive offset matrix 2D [%u %u]\n",
    "Drive offset 0D : %d %d %d %d \n",
    nullptr,
    false,
};

int drive_test_print(zor_inspection_context* ctx, production_test_report* report) {
  if (report == nullptr) return AFE_HAL_EDATA;
  return pt_open_short_print(ctx, report, kDriveTexts, report->summary.openshorts.bad_drive_pixel);
}

}  // namespace

// Has no print of its own; the offset headings are among the texts of the drive mode's print.
production_test_mode drive_test_offset = {"DRIVE_OFFSET",
                                          PRODUCTION_TEST_DRIVE_OFFSET,
                                          0,
                                          drive_test_init,
                                          drive_test_next,
                                          drive_test_construct,
                                          drive_test_offset_process,
                                          drive_test_complete,
                                          drive_test_offset_clear,
                                          nullptr};

production_test_mode drive_test = {"DRIVE",
                                   PRODUCTION_TEST_DRIVE,
                                   0,
                                   drive_test_init,
                                   drive_test_next,
                                   drive_test_construct,
                                   drive_test_process,
                                   drive_test_complete,
                                   drive_test_clear,
                                   drive_test_print};
