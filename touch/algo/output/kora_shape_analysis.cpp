/*
 * Derives an ellipse and an area for each touch from the moments of its blob and writes them
 * beside the touch's samples. The process routine goes from identifier to touch element to blob,
 * blends the blob's six raw moments into a per-identifier history, and computes the shape from
 * that history. When no shape can be derived, the default shape is written instead. A
 * per-identifier flag tells whether the history is usable or must be seeded afresh. Init must run
 * before processing, because it clears the history and sets the blend weight.
 */
#include "kora_shape_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kora_mlev.h"
#include "mmOSAL.h"
#include "vsl.h"

namespace {

ShapeType noShapeDefault;
Bool noTouchShapeInititialized = 0;

// The delay is a weight out of 8: below 1 the history would not count, and at 8 new moments would
// be ignored.
constexpr int32_t kMinGroupDelay = 1;
constexpr int32_t kMaxGroupDelay = 7;
// Largest axis whose tenths still fit 32 bits.
constexpr float kMaxAxis = 429496729.0f;

void copy_settings(kora_shape_iir_filter_info_type* s, const kora_config_shape_analysis_type* cfg) {
  s->enabled = cfg->enabled ? 1 : 0;
  s->areaFactor = cfg->areaFactor;
  s->iirGroupDelay = std::clamp(cfg->iirGroupDelay, kMinGroupDelay, kMaxGroupDelay);
  if (s->iirGroupDelay != cfg->iirGroupDelay)
    TOUCH_LOG(3, "%s: iirGroupDelay(=%d) outside %d..%d, using %d", "kora_shapeAnalysis", cfg->iirGroupDelay,
              kMinGroupDelay, kMaxGroupDelay, s->iirGroupDelay);
}

// The result is a whole multiple of ten: an axis of 12.7 gives 120, not 127.
uint32_t tenths(float axis) {
  // axis is finite and non-negative here; truncate, then scale.
  return 10u * static_cast<uint32_t>(std::min(axis, kMaxAxis));
}

// Ellipse of the smoothed moments of identifier id; false when the moments
// give none (no mass, or a negative or non-finite radicand).
bool ellipse(const kora_shape_iir_filter_info_type* s, int32_t id, Bool swap_axes, ShapeType* out) {
  if (s->M00Prev[id] <= 0) return false;
  const float m00 = static_cast<float>(s->M00Prev[id]);
  const float xm = static_cast<float>(s->M10Prev[id]) / m00;
  const float ym = static_cast<float>(s->M01Prev[id]) / m00;
  // Subtracting the squared mean turns raw moments into variances about the blob's centre, so the
  // shape does not depend on where the touch lies.
  const float a = static_cast<float>(s->M20Prev[id]) / m00 - xm * xm;
  const float c = static_cast<float>(s->M02Prev[id]) / m00 - ym * ym;
  const float b = static_cast<float>(s->M11Prev[id]) / m00 - xm * ym;
  const float d = (a - c) * (a - c) + 4.0f * b * b;
  if (!std::isfinite(d) || d < 0.0f) return false;
  const float sq = static_cast<float>(std::sqrt(static_cast<double>(d)));
  // These are twice the eigenvalues of the covariance matrix. With a = 9, c = 4 and b = 0, sq is 5
  // and they are 18 and 8. The factor 2.828427 then gives four standard deviations, the full axes
  // of a uniform ellipse, here about 12 and 8.
  const float rMajor = a + c + sq;
  const float rMinor = a + c - sq;
  if (!std::isfinite(rMajor) || !std::isfinite(rMinor) || rMajor < 0.0f || rMinor < 0.0f) return false;
  const float major = 2.828427f * static_cast<float>(std::sqrt(static_cast<double>(rMajor)));
  const float minor = 2.828427f * static_cast<float>(std::sqrt(static_cast<double>(rMinor)));
  if (!std::isfinite(major) || !std::isfinite(minor)) return false;
  const double th = std::atan2(2.0 * static_cast<double>(b), static_cast<double>(a - c)) * 0.5 * 180.0 / 3.1415927;
  const int32_t theta = static_cast<int32_t>(th);  // within -90..90
  int32_t orientation = -theta;
  // An angle of 30 degrees is reported as -30, or as 60 when the axes are swapped.
  if (swap_axes) orientation = (theta > -91) ? 90 - theta : -90 - theta;
  out->orientation = orientation;
  out->major = tenths(major);
  out->minor = tenths(minor);
  out->hasOrientation = 1;
  // areaFactor counts in 256ths: a factor of 256 returns the mass itself, and 128 half of it.
  const uint32_t area = static_cast<uint32_t>(s->areaFactor) * static_cast<uint32_t>(s->M00Prev[id]);
  out->area = static_cast<int32_t>(area) >> 8;
  return true;
}

void filter_moments(kora_shape_iir_filter_info_type* s, int32_t id, const mlev_t* ml, int32_t i) {
  const int64_t m[6] = {ml->M_00[i], ml->M_10[i], ml->M_01[i], ml->M_11[i], ml->M_20[i], ml->M_02[i]};
  int64_t* prev[6] = {&s->M00Prev[id], &s->M10Prev[id], &s->M01Prev[id],
                      &s->M11Prev[id], &s->M20Prev[id], &s->M02Prev[id]};
  const int64_t g = s->iirGroupDelay;
  // All six moments get the same weights, so together they still describe one mass distribution.
  // With g = 6, a stored 800 and a new 1600 give (4800 + 3200) >> 3 = 1000.
  for (int k = 0; k < 6; ++k) {
    if (!s->idInitialized[id])
      *prev[k] = m[k];
    else
      *prev[k] = (*prev[k] * g + m[k] * (8 - g)) >> 3;
  }
}

// Index of the element's blob in the labelling tables, or -1.
int32_t blob_index(const mlev_t* ml, const KORA_TOUCH_ELEM* e) {
  if (ml == nullptr || ml->M_00 == nullptr) return -1;
  // The level and class must be range-checked before they are turned into a table index.
  if (e->telem_lev < 0 || e->telem_lev >= ml->nLevs || e->c < 0 || e->c >= ml->halfsize) return -1;
  return kora_mlev_idx(ml, e->telem_lev, e->c);
}

}  // namespace

int32_t kora_shapeAnalysis_init(kora_shape_iir_filter_info_type* s, const kora_config_shape_analysis_type* cfg) {
  noTouchShapeInititialized = 0;
  if (s == nullptr || cfg == nullptr) return -1;
  std::memset(s, 0, sizeof(*s));
  copy_settings(s, cfg);
  return 0;
}

int32_t kora_shapeAnalysis_reset(kora_shape_iir_filter_info_type* s, const kora_config_shape_analysis_type* cfg) {
  if (s == nullptr || cfg == nullptr) return -1;
  // The old moments stay in memory, but with the flags cleared the next blob overwrites them
  // instead of blending.
  std::memset(s->idInitialized, 0, sizeof(s->idInitialized));
  copy_settings(s, cfg);
  return 0;
}

int32_t kora_shapeAnalysis_process(kora_shape_iir_filter_info_type* s, const KORA_TOUCH_IDMAP* touchMap,
                                   KORA_BEFilters* b, const mlev_t* ml, kora_charger_noise_level_type noise,
                                   Bool swap_axes) {
  if (!noTouchShapeInititialized) {
    noShapeDefault = ShapeType{KORA_SHAPE_DEFAULT_AREA, 0, 0, 0, 0};
    noTouchShapeInititialized = 1;
  }
  if (s == nullptr || touchMap == nullptr || b == nullptr) return -1;
  if (b->nFilterableTouches == 0) return 0;
  const bool quiet = noise == KORA_CHARGER_NOISE_LEVEL_CLEAN || noise == KORA_CHARGER_NOISE_LEVEL_LOW;
  const int32_t nIds = std::min<int32_t>(b->nFilterableTouches, KORA_BEF_MAX_IDS);
  for (int32_t k = 0; k < nIds; ++k) {
    const int32_t id = b->IDs[k];
    if (id < 0 || id >= KORA_SHAPE_NUM_IDS) continue;
    // Skipped identifiers keep both their shapes and their history.
    if (b->isDroppedStatus[id] != ISDROPPED_STATUS_NONE || b->nTouches[id] <= 0) continue;
    const int32_t slot = touchMap->idMap[id];
    const KORA_TOUCH_ELEM* e = (slot >= 0 && slot < KORA_TOUCH_MAP_SIZE) ? touchMap->touch[slot] : nullptr;
    const int32_t nRec = std::min<int32_t>(b->nTouches[id], KORA_BEF_MAX_SAMPLES);
    // Every record of an identifier uses the same blob, so several samples in one frame blend the
    // same moments repeatedly: the 800 above becomes 1000, then 1150.
    for (int32_t r = 0; r < nRec; ++r) {
      ShapeType* out = &b->ppShapes[id][r];
      if (e == nullptr) {
        *out = noShapeDefault;
        s->idInitialized[id] = 0;
        continue;
      }
      // Unlike the other fallbacks, this one leaves the history flag alone, so smoothing continues
      // from the old moments once conditions allow.
      if (!s->enabled || !quiet || e->tool == KORA_TOOLTYPE_STYLUS) {
        *out = noShapeDefault;
        continue;
      }
      if (b->state[id] != TOUCH_STATE_A && b->state[id] != TOUCH_STATE_B) {
        *out = noShapeDefault;
        s->idInitialized[id] = 0;
        continue;
      }
      const int32_t i = blob_index(ml, e);
      if (i < 0) {
        TOUCH_LOG(3, "%s: no blob for identifier %d (level %d, class %d)", "kora_shapeAnalysis_process", id,
                  e->telem_lev, e->c);
        *out = noShapeDefault;
        s->idInitialized[id] = 0;
        continue;
      }
      filter_moments(s, id, ml, i);
      // The blended moments are kept even when they give no ellipse, and the next record builds on
      // them.
      if (!ellipse(s, id, swap_axes, out)) *out = noShapeDefault;
      s->idInitialized[id] = 1;
    }
  }
  return 0;
}

int32_t kora_shapeAnalysis_destroy(kora_shape_iir_filter_info_type* s) {
  if (s == nullptr) {
    TOUCH_LOG(3, "%s(%d): Asserted %s", "kora_shapeAnalysis_destroy", __LINE__, "Attempted to free a NULL pointer!");
    return -1;
  }
  // Frees the record itself, so it must come from the matching allocator and the caller must not
  // use its pointer again.
  MM_FREE(s);
  return 0;
}
