/*
 * Decides whether one labelled blob is water by counting the strongly negative samples in its
 * bounding box, widened on each side and cut at the sensor's edges. The count only matters for a
 * blob that is not large in both directions and in area.
 */
#include "kora_water_blob.h"

#include <algorithm>

#include "vsl.h"

int32_t kora_water_process_single_blob(const kora_config_water_detection_type* cfg, int32_t noiseFloorThresh,
                                       const kora_centroid_conncomp* cc, const mlev_t* ml, int32_t level,
                                       int32_t classIdx, const int32_t* image, int32_t sensorPitch_mmQ4,
                                       Bool chargerNoiseSignificant, kora_water_result_type* result) {
  // With a place for it, the result is UNDETECTED before any other check, so every early return
  // leaves it defined.
  if (result == nullptr) return -1;
  *result = KORA_WATER_RESULT_UNDETECTED;
  if (cfg == nullptr) return -1;
  if (chargerNoiseSignificant || !cfg->enabled) return 0;
  // The level is checked before it indexes pNClass.
  if (cc == nullptr || ml == nullptr || image == nullptr || ml->initialized_flag != MLEV_INITIALIZED_FLAG ||
      level < 0 || level >= ml->L || classIdx < 0 || classIdx >= ml->pNClass[level] || cc->width != ml->W ||
      cc->height != ml->H) {
    TOUCH_LOG(3, "%s: invalid blob (level %d, class %d)", "kora_water_process_single_blob", level, classIdx);
    return -1;
  }
  const int32_t i = kora_mlev_idx(ml, level, classIdx);
  // The widened box never needs to reach beyond the sensor.
  const int32_t d = std::clamp(cfg->distanceFromEdge, 0, std::max(cc->width, cc->height));
  const int32_t x0 = std::max(ml->minX[i] - d, 0), x1 = std::min(ml->maxX[i] + d, cc->width - 1);
  const int32_t y0 = std::max(ml->minY[i] - d, 0), y1 = std::min(ml->maxY[i] + d, cc->height - 1);
  // The threshold is scaled by 16 to match the image: 20 gives -320, and a sample at exactly -320
  // is not counted.
  const int64_t negLimit = -16 * static_cast<int64_t>(noiseFloorThresh);
  int32_t negatives = 0;
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x)
      if (image[x + y * cc->width] < negLimit) ++negatives;

  int32_t trackingLimit = cfg->wetFingerTrackingThresh;
  // A pitch above 40 halves the area limit, say from 90 to 45.
  if (sensorPitch_mmQ4 > 40) trackingLimit /= 2;
  // The extents are last minus first line, so a lower size of 3 needs four lines each way.
  const bool large = ml->maxX[i] - ml->minX[i] >= cfg->fingerPeakSizeLower &&
                     ml->maxY[i] - ml->minY[i] >= cfg->fingerPeakSizeLower && ml->area[i] > trackingLimit;
  if (!large && negatives > cfg->searchRange) *result = KORA_WATER_RESULT_DETECTED;
  return 0;
}
