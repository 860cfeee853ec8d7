// The sense test (open/short by RX line): all TX lines driven, the even and
// then the odd RX lines sensed; the two scans are merged into one raw frame
// and decoded. The offset variant scans without drive.
#include <cstring>

#include "afe_config.h"
#include "pt_shared.h"
#include "vsl.h"

namespace {

// Scans the panel in two steps, even RX lines and then odd ones, and joins both halves before
// decoding. Init fills this map and sets the step count, next selects the lines of one parity, and
// construct files that scan's samples by line, returning 0 only after the second step, when image
// holds the decoded frame. Process then hands that frame to the shared offset or uniformity code,
// and complete restores the sensor setup. Both modes run the same init, next and construct, which
// tell them apart by mode->id.
pt_channel_maps sense_maps;
// First used RX line, set by next and reset by construct. It only shortens the loop: starting at 0
// gives the same result, as unused lines are skipped anyway.
uint8_t index_start_rx;
// The merged raw frame handed to the decoder: as large as a raw frame, so
// that the background and self-capacitance rows the decoder also reads are
// zeros inside it.
int16_t sense_raw_frame[2240];

int sense_test_init(zor_inspection_context* ctx, production_test_mode* mode) {
  if (chip == nullptr || ctx == nullptr || mode == nullptr) return AFE_HAL_EDATA;
  int r = pt_call(chip->op_pt.set_polarity_ram,
                  mode->id == PRODUCTION_TEST_SENSE_OFFSET ? POLARITY_NONE : POLARITY_MULTIDRIVE);
  // Like the gain selection below, this is undone by sense_test_complete. The OR lets each setup
  // step run even if an earlier one failed.
  r |= pt_set_gains_zero_offsets();
  r |= pt_call(chip->op_pt.set_mc_gain_selection, uint16_t{3});
  r |= pt_channel_setup(&sense_maps);
  mode->steps = 2;
  ctx->iteration = sensor_config.production_test.iteration;
  index_start_rx = 0;
  return r;
}

// Valid only after sense_test_init has had pt_channel_setup fill the map.
bool used(uint16_t r) { return sense_maps.combined_rx_mapping[r] != AFE_CFG_UNMAPPED; }

int sense_test_next(zor_inspection_context*, uint16_t step) {
  if (chip == nullptr) return -1;
  const pt_counts k = pt_chip_counts();
  index_start_rx = 0;
  while (index_start_rx < 32 && !used(index_start_rx)) ++index_start_rx;
  uint8_t map[32];
  std::memset(map, AFE_CFG_UNMAPPED, sizeof map);
  for (uint16_t r = 0; r < k.rx_max; ++r) {
    if (used(r) && (r & 1u) == (step & 1u)) map[r] = static_cast<uint8_t>(r);
  }
  uint16_t words[2] = {0, 0};
  if (chip->init.init_sense_channel != nullptr)
    chip->init.init_sense_channel(map, words, &production_test_channel_config);
  return pt_call(chip->op_pt.set_sense_channel, words, static_cast<size_t>(chip->limits.ycfg_group_count));
}

int sense_test_construct(zor_inspection_context*, production_test_mode* mode, production_test_report* report,
                         int16_t* image, uint16_t step) {
  if (chip == nullptr || report == nullptr || image == nullptr) return AFE_HAL_EDATA;
  // Serves as the merge buffer between the two steps, so it must not be cleared in between. The
  // process function later overwrites it with the negated decoded image.
  int16_t* target = mode->id == PRODUCTION_TEST_SENSE ? report->raw : report->offset;
  const pt_counts k = pt_chip_counts();
  const uint32_t samples = chip->config.inuserawframe.frame_data;
  uint32_t next = 0;
  for (uint32_t t = 0; t < k.inuse_tx; ++t) {
    for (uint32_t r = index_start_rx; r < k.rx_max; ++r) {
      if ((r & 1u) != (step & 1u) || !used(static_cast<uint16_t>(r))) continue;
      const uint32_t at = r + t * k.rx_max;
      if (at < PT_MATRIX_ENTRIES && next < samples) target[at] = image[next];
      // Advances even when the sample was not stored, which keeps the following ones aligned.
      ++next;
    }
  }
  index_start_rx = 0;
  // The odd lines are still missing, so image is left undecoded.
  if (step == 0) return -1;
  // The two halves, packed by position: the used RX lines of each TX row in
  // chip order, as a scan of all of them delivers them.
  std::memset(sense_raw_frame, 0, sizeof sense_raw_frame);
  uint32_t at = 0;
  for (uint32_t t = 0; t < k.inuse_tx; ++t) {
    for (uint32_t r = 0; r < k.rx_max; ++r) {
      const uint32_t from = r + t * k.rx_max;
      if (!used(static_cast<uint16_t>(r)) || from >= PT_MATRIX_ENTRIES || at >= 2240) continue;
      sense_raw_frame[at++] = target[from];
    }
  }
  // Overwrites image, whose samples are already in target.
  if (chip->frame_process.deconvolve != nullptr) chip->frame_process.deconvolve(image, sense_raw_frame);
  return 0;
}

int sense_test_offset_process(zor_inspection_context*, production_test_mode*, production_test_report* report,
                              int16_t* image) {
  // Negated because pt_uniformity_process negates the raw image too; both need the same sign for
  // the subtraction.
  return pt_offset_process(report, image, true);
}

int sense_test_process(zor_inspection_context*, production_test_mode* mode, production_test_report* report,
                       int16_t* image) {
  // Checked here because the call below already forms the address of a report member.
  if (report == nullptr) return AFE_HAL_EDATA;
  return pt_uniformity_process(report, image, mode->id, &report->summary.openshorts.bad_sense_pixel);
}

int sense_test_complete(zor_inspection_context*, production_test_mode*) { return pt_restore_after_open_short(); }

int sense_test_offset_clear(zor_inspection_context*, production_test_mode*, production_test_report* report) {
  pt_offset_clear(report);
  return 0;
}

int sense_test_clear(zor_inspection_context*, production_test_mode* mode, production_test_report* report) {
  if (report == nullptr) return AFE_HAL_EDATA;
  // Binds the sense tables to the report, so this must run before sense_test_process for the
  // pixels to be judged against them.
  pt_uniformity_clear(report, mode->id, &report->summary.openshorts.bad_sense_pixel,
                      sensor_config.production_test.sense_uniformity_avg,
                      sensor_config.production_test.sense_uniformity);
  return 0;
}

// Entries follow the field order of pt_open_short_texts. Matrix titles take D and E as two %u,
// button lines take four %d.
constexpr pt_open_short_texts kSenseTexts = {
    nullptr,
    "Golden sense uniformity matrix [%u %u]\n",
    "Sense tolerance matrix [%u %u]\n",
    "Sense uniformity matrix [%u %u]\n",
    "Sense uniformity variation matrix [%u %u]\n",
    "Average sense matrix [%u %u]\n",
    "Sense raw matrix 2D [%u %u]\n",
    "Sense Raw 0D : %d %d %d %d",
    "Sense offset matrix [%u %u]\n",
    "Sense offset 0D : %d %d %d %d \n",
    "Openshorts ",
    true,
};

int sense_test_print(zor_inspection_context* ctx, production_test_report* report) {
  if (report == nullptr) return AFE_HAL_EDATA;
  return pt_open_short_print(ctx, report, kSenseTexts, report->summary.openshorts.bad_sense_pixel);
}

}  // namespace

// Has no print function; its matrix appears in the offset section of the sense test's text.
production_test_mode sense_test_offset = {"SENSE_OFFSET",
                                          PRODUCTION_TEST_SENSE_OFFSET,
                                          0,
                                          sense_test_init,
                                          sense_test_next,
                                          sense_test_construct,
                                          sense_test_offset_process,
                                          sense_test_complete,
                                          sense_test_offset_clear,
                                          nullptr};

// Expects the offset mode to have run before, as its process subtracts the offset left in the
// report.
production_test_mode sense_test = {"SENSE",
                                   PRODUCTION_TEST_SENSE,
                                   0,
                                   sense_test_init,
                                   sense_test_next,
                                   sense_test_construct,
                                   sense_test_process,
                                   sense_test_complete,
                                   sense_test_clear,
                                   sense_test_print};
