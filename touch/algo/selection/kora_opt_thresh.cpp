#include "kora_opt_thresh.h"
#include "kora_sat.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "kora_gmm.h"
#include "kora_legacy.h"
#include "kora_spikes.h"
#include "kora_top_blob.h"
#include "vsl.h"

namespace {

// Module settings; nothing in the system changes them, and creation restores them.
Bool s_bUse8DirCC = 0;
int32_t s_threshFastMovingAddition = 50;

int64_t iabs64(int64_t v) { return v < 0 ? -v : v; }

bool strong_charger_noise(kora_charger_noise_level_type l) {
  return l == KORA_CHARGER_NOISE_LEVEL_HIGH || l == KORA_CHARGER_NOISE_LEVEL_ULTRA;
}

int32_t count_at(const mlev_t* ml, int32_t k) { return ml->pNClass[k]; }

// Smallest peak among the classes of a level (INT32_MAX when it has none).
int32_t min_peak(const mlev_t* ml, int32_t k) {
  int32_t mp = INT32_MAX;
  for (int32_t c = 0; c < ml->pNClass[k]; ++c) mp = std::min(mp, ml->peakVals[kora_mlev_idx(ml, k, c)]);
  return mp;
}

int64_t sum_first(const mlev_t* ml, const int32_t* table, int32_t k, int32_t count) {
  int64_t s = 0;
  const int32_t n = std::min(count, ml->pNClass[k]);
  for (int32_t c = 0; c < n; ++c) s += table[kora_mlev_idx(ml, k, c)];
  return s;
}

bool large_contact(const mlev_t* ml) {
  const int32_t m = ml->maxVal_8_lev;
  if (m >= ml->L) return false;
  for (int32_t c = 0; c < ml->pNClass[m]; ++c) {
    const int32_t i = kora_mlev_idx(ml, m, c);
    if (ml->maxY[i] - ml->minY[i] > 6 && ml->maxX[i] - ml->minX[i] > 6 && ml->classNSamples[i] > 37 &&
        ml->center_below[i] > 1)
      return true;
  }
  return false;
}

// A class whose peak lies between two higher diagonal neighbours, on opposite
// corners, is the saddle of two diagonal blobs (4-connected at this level,
// 8-connected to both): a ridge sample, not a contact of its own.
bool is_diagonal_saddle(const mlev_t* ml, const int32_t* image, int32_t i) {
  const int32_t x = ml->peakX[i], y = ml->peakY[i];
  if (x < 1 || y < 1 || x >= ml->W - 1 || y >= ml->H - 1) return false;
  const int32_t W = ml->W;
  const int32_t v = image[x + y * W];
  const auto higher = [&](int32_t dx, int32_t dy) { return image[x + dx + (y + dy) * W] > v; };
  return (higher(-1, -1) && higher(1, 1)) || (higher(1, -1) && higher(-1, 1));
}

// The volume (counts) of the samples at the noise floor or above around a
// class's peak, its 3 x 3 neighbourhood, when that peak is a summit of the
// image (0 when a neighbour is higher: the class is the flank of another
// contact). At a high level a finger's class is only its cap, whose own
// volume can fall short of a finger's although the finger is all there
// around it.
int64_t peak_volume(const mlev_t* ml, const int32_t* image, int32_t i, int32_t floorQ) {
  const int32_t x0 = ml->peakX[i], y0 = ml->peakY[i];
  const int32_t top = image[x0 + y0 * ml->W];
  int64_t v = 0;
  for (int32_t y = std::max(0, y0 - 1); y <= std::min(ml->H - 1, y0 + 1); ++y) {
    for (int32_t x = std::max(0, x0 - 1); x <= std::min(ml->W - 1, x0 + 1); ++x) {
      const int32_t s = image[x + y * ml->W];
      if (s > top) return 0;
      if (s >= floorQ) v += s >> 4;
    }
  }
  return v;
}

// Samples a summit's flood takes at most: a cap that holds more stands
// clear of anything higher.
constexpr int32_t kFloodSamples = 16;
constexpr int32_t kNoSaddle = INT32_MIN;

// The saddle (Q4) that joins the summit at sample p to a higher sample, when
// it lies at floor or above; kNoSaddle when it lies below (or the summit's
// cap above floor holds more than kFloodSamples). The image is flooded from
// the summit, always into the highest 4-neighbour not yet taken (as the
// levels connect samples): once that neighbour stands above the summit, the
// lowest sample taken is the saddle.
int32_t saddle_above(const int32_t* image, int32_t W, int32_t H, int32_t p, int32_t floor) {
  int32_t at[kFloodSamples];
  int32_t n = 1;
  at[0] = p;
  const int32_t top = image[p];
  int32_t saddle = top;
  while (n < kFloodSamples) {
    int32_t next = -1;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t x = at[k] % W, y = at[k] / W;
      const int32_t around[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& [xx, yy] : around) {
        if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
        const int32_t i = xx + yy * W;
        if ((next >= 0 && image[i] <= image[next]) || std::find(at, at + n, i) != at + n) continue;
        next = i;
      }
    }
    if (next < 0 || image[next] < floor) return kNoSaddle;
    if (image[next] > top) return saddle;
    saddle = std::min(saddle, image[next]);
    at[n++] = next;
  }
  return kNoSaddle;
}

// The frame's noise deviation (Q4) that a candidate's shape is judged
// against; half the noise floor when the frame does not show it (an offset
// lifts most samples above 0).
int32_t judged_noise(const OptThresh_Struct* pOT) {
  return pOT->frameNoise > 0 ? pOT->frameNoise : std::max(pOT->minV / 2, 0);
}

// Least dip below a contact's summit: one that the frame's noise cannot
// make between two samples (Q4).
int32_t distinct_dip(const OptThresh_Struct* pOT) { return sat32(std::max<int64_t>(4LL * judged_noise(pOT), 32)); }

// Whether sample i (x, y) is a summit: no 8-neighbour above it, and none
// before it in raster order as high (one summit per plateau).
bool is_summit(const int32_t* image, int32_t W, int32_t H, int32_t x, int32_t y) {
  const int32_t i = x + y * W, v = image[i];
  if (x > 0 && y > 0 && x < W - 1 && y < H - 1) {
    // Off the outer lines all eight neighbours are there: those before it
    // must lie below it, those after it at most level with it.
    const int32_t* up = image + i - W;
    const int32_t* at = image + i;
    const int32_t* down = image + i + W;
    // Most samples tested are no summit and fail within the first few.
    return at[1] <= v && at[-1] < v && up[0] < v && down[0] <= v && up[-1] < v && up[1] < v && down[-1] <= v &&
           down[1] <= v;
  }
  for (int32_t yy = std::max(0, y - 1); yy <= std::min(H - 1, y + 1); ++yy) {
    for (int32_t xx = std::max(0, x - 1); xx <= std::min(W - 1, x + 1); ++xx) {
      const int32_t j = xx + yy * W;
      if (image[j] > v || (j < i && image[j] == v)) return false;
    }
  }
  return true;
}

// Whether a class's peak stands alone: every side neighbour within the
// panel below 0.3 of it, or, off the outer lines, three below 0.3 and one of
// them below a sixteenth. A finger of 0.7 line or more leaves one at 0.36 of
// its peak or more on each axis wherever it lies, a tip of 0.45 line centred
// on a sample more than a sixteenth on every side; a spike's neighbours hold
// the noise, and on one side at most the flank of the finger it stands on or
// its second sample.
bool lone_peak(const mlev_t* ml, const int32_t* image, int32_t i) {
  const int32_t x = ml->peakX[i], y = ml->peakY[i], W = ml->W, H = ml->H;
  if (x < 0 || y < 0 || x >= W || y >= H) return false;
  const int32_t* at = image + x + y * W;
  const int64_t peak = *at;
  if (x > 0 && y > 0 && x < W - 1 && y < H - 1) {
    const int64_t a = at[-1], b = at[1], c = at[-W], d = at[W], p3 = 3 * peak;
    const int32_t low = (10 * a < p3) + (10 * b < p3) + (10 * c < p3) + (10 * d < p3);
    const int32_t bare = (16 * a < peak) + (16 * b < peak) + (16 * c < peak) + (16 * d < peak);
    return low == 4 || (low == 3 && bare > 0);
  }
  int64_t largest = INT64_MIN;
  const int32_t around[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
  for (const auto& [xx, yy] : around) {
    if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
    largest = std::max<int64_t>(largest, image[xx + yy * W]);
  }
  return largest != INT64_MIN && 10 * largest < 3 * peak;
}

// Whether a class's peak falls off as steeply as a finger's: its side
// neighbours average at most 0.72 of it. A finger of up to a line's
// deviation leaves them below that wherever it lies between the lines, a
// hovering finger of 1.5 lines or more at least 0.8.
bool steep_peak(const mlev_t* ml, const int32_t* image, int32_t i) {
  const int32_t x = ml->peakX[i], y = ml->peakY[i], W = ml->W, H = ml->H;
  if (x < 0 || y < 0 || x >= W || y >= H) return false;
  const int64_t peak = image[x + y * W];
  if (x > 0 && y > 0 && x < W - 1 && y < H - 1) {
    const int32_t* at = image + x + y * W;
    const int64_t sides = static_cast<int64_t>(at[-1]) + at[1] + at[-W] + at[W];
    return 100 * sides <= 72 * 4 * peak;
  }
  int64_t sides = 0;
  int32_t n = 0;
  const int32_t around[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
  for (const auto& [xx, yy] : around) {
    if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
    sides += image[xx + yy * W];
    ++n;
  }
  return n > 0 && 100 * sides <= 72 * n * peak;
}

// The shape of a valid class's peak: false when it is the saddle of two
// diagonal blobs, else *bits holds MLEV_STATUS_VALID with its summit,
// steepness and lone-peak bits. Off the outer lines the eight neighbours are
// read once for all four tests.
bool peak_shape(const mlev_t* ml, const int32_t* image, int32_t i, int32_t* bits) {
  const int32_t x = ml->peakX[i], y = ml->peakY[i], W = ml->W, H = ml->H;
  if (x > 0 && y > 0 && x < W - 1 && y < H - 1) {
    const int32_t* at = image + x + y * W;
    const int32_t v = at[0];
    const int32_t ul = at[-W - 1], u = at[-W], ur = at[-W + 1], l = at[-1], r = at[1];
    const int32_t dl = at[W - 1], d = at[W], dr = at[W + 1];
    if ((ul > v && dr > v) || (ur > v && dl > v)) return false;  // is_diagonal_saddle
    int32_t b = MLEV_STATUS_VALID;
    // is_summit
    if (ul < v && u < v && ur < v && l < v && r <= v && dl <= v && d <= v && dr <= v) b |= MLEV_STATUS_SUMMIT;
    // steep_peak
    const int64_t peak = v, sides = static_cast<int64_t>(l) + r + u + d;
    if (100 * sides <= 72 * 4 * peak) b |= MLEV_STATUS_STEEP;
    // lone_peak
    const int64_t p3 = 3 * peak;
    const int32_t low = (10 * static_cast<int64_t>(l) < p3) + (10 * static_cast<int64_t>(r) < p3) +
                        (10 * static_cast<int64_t>(u) < p3) + (10 * static_cast<int64_t>(d) < p3);
    const int32_t bare = (16 * static_cast<int64_t>(l) < peak) + (16 * static_cast<int64_t>(r) < peak) +
                         (16 * static_cast<int64_t>(u) < peak) + (16 * static_cast<int64_t>(d) < peak);
    if (low == 4 || (low == 3 && bare > 0)) b |= MLEV_STATUS_LONE_PEAK;
    *bits = b;
    return true;
  }
  if (is_diagonal_saddle(ml, image, i)) return false;
  int32_t b = MLEV_STATUS_VALID;
  if (is_summit(image, W, H, x, y)) b |= MLEV_STATUS_SUMMIT;
  if (steep_peak(ml, image, i)) b |= MLEV_STATUS_STEEP;
  if (lone_peak(ml, image, i)) b |= MLEV_STATUS_LONE_PEAK;
  *bits = b;
  return true;
}

// A strong class whose peak is the summit of a narrow tip counts without
// the volume: a tip of 0.45 line holds less than a finger's least energy
// although its peak and flanks stand far clear of the noise.
bool narrow_tip(const OptThresh_Struct* pOT, const mlev_t* ml, const int32_t* image, int32_t i) {
  const int32_t x = ml->peakX[i], y = ml->peakY[i];
  return is_summit(image, ml->W, ml->H, x, y) && kora_narrow_tip(image, ml->W, ml->H, x, y, pOT->minV, pOT->frameNoise);
}

// Summits looked at per frame for a level in their dip.
constexpr int32_t kMaxSummits = 8;

// Index of the highest of the L levels at or below v (-1 when none).
int32_t level_below(const int32_t* tvec, int32_t L, int32_t v) {
  int32_t j = -1;
  while (j + 1 < L && tvec[j + 1] <= v) ++j;
  return j;
}

// A lighter contact close beside a firm one shows as a summit of its own
// with a dip towards the firm one, but when no level falls in that dip the
// two are one class at every level. For every such summit whose dip is
// deeper than noise makes, the first level above the dip moves down into
// it, unless that level is the 8-connected one (or lower) or a summit that
// only it separates would lose its own class. tvec holds the L rising levels
// that labelled ml, m the 8-connected one, whose pixels are the ones looked
// at. Returns whether a level moved.
bool level_hidden_dips(const OptThresh_Struct* pOT, const int32_t* image, const mlev_t* ml, int32_t m, int32_t maxV,
                       int32_t* tvec) {
  const int32_t W = ml->W, H = ml->H, L = ml->L;
  const int32_t least = std::max(tvec[m], pOT->peakThresh_plate_adj / 2);
  // The samples of level m in raster order: its runs.
  const mlev_run_t* runs = ml->pRuns + static_cast<ptrdiff_t>(m) * ml->runCap;
  const int32_t nRuns = m < MLEV_MAX_LEVELS ? ml->nRuns[m] : 0;
  int32_t summit[kMaxSummits];
  int32_t n = 0;
  for (int32_t r = 0; r < nRuns && n < kMaxSummits; ++r) {
    const int32_t y = runs[r].y;
    for (int32_t x = runs[r].x0; x <= runs[r].x1 && n < kMaxSummits; ++x) {
      const int32_t p = x + y * W;
      const int32_t v = image[p];
      // The frame's peak is the top of its contact.
      if (v <= least || v >= maxV) continue;
      // A summit stands above the sample before it and no lower than the one
      // after it: most samples of a run fail one of these before the full test.
      if ((x + 1 < W && image[p + 1] > v) || (x > 0 && image[p - 1] >= v) || !is_summit(image, W, H, x, y)) continue;
      summit[n++] = p;
    }
  }
  const int32_t dip = distinct_dip(pOT);
  bool moved = false;
  for (int32_t s = 0; s < n; ++s) {
    const int32_t v = image[summit[s]];
    const int32_t j = level_below(tvec, L, v);
    if (j < 0) continue;
    const int32_t saddle = saddle_above(image, W, H, summit[s], tvec[j]);
    const int32_t k = j + 1;
    if (saddle == kNoSaddle || static_cast<int64_t>(v) - saddle < dip || k <= m || k >= L) continue;
    const int32_t mid = sat32(saddle + (static_cast<int64_t>(v) - saddle + 1) / 2);
    bool harms = false;
    for (int32_t o = 0; o < n && !harms; ++o) {
      const int32_t w = image[summit[o]];
      if (o == s || w < tvec[k] || (k + 1 < L && w >= tvec[k + 1])) continue;
      const int32_t other = saddle_above(image, W, H, summit[o], mid);
      harms = other != kNoSaddle && other < tvec[k];
    }
    if (!harms) {
      tvec[k] = mid;
      moved = true;
    }
  }
  return moved;
}

void no_classes(mlev_t* ml) {
  for (int32_t k = 0; k < ml->L; ++k) ml->pNClass[k] = 0;
}

}  // namespace

int32_t kora_optThresh_ml_create(OptThresh_Struct* ot, uint8_t* pucClassMap, int32_t width, int32_t height,
                                 const kora_config_lcd_type* lcd, const kora_config_neural_network_type* /*neural*/) {
  if (ot == nullptr || pucClassMap == nullptr || lcd == nullptr || width <= 0 || height <= 0 || lcd->numTxLine <= 0 ||
      lcd->numRxLine <= 0) {
    TOUCH_LOG(3, "%s: invalid arguments", "kora_optThresh_ml_create");
    return -1;
  }
  std::memset(ot, 0, sizeof(*ot));
  s_bUse8DirCC = 0;
  s_threshFastMovingAddition = 50;
  ot->pucClassMap = pucClassMap;
  ot->width = width;
  ot->height = height;
  ot->nvec = &ot->_nvec[1];
  ot->_nvec[0] = -100;
  ot->sensorPitchX_mmQ4 =
      sat_trunc(static_cast<double>(lcd->numTxPixel) * lcd->pixelPitchTxUm * 16.0 / lcd->numTxLine / 1000.0 + 0.5);
  ot->sensorPitchY_mmQ4 =
      sat_trunc(static_cast<double>(lcd->numRxPixel) * lcd->pixelPitchRxUm * 16.0 / lcd->numRxLine / 1000.0 + 0.5);
  return 0;
}

int32_t kora_optThresh_ml_destroy(OptThresh_Struct* ot, const kora_config_neural_network_type* /*neural*/) {
  if (ot != nullptr) std::memset(ot, 0, sizeof(*ot));
  return 0;
}

int32_t kora_optThresh_ml_reset(OptThresh_Struct* ot, const kora_config_touch_detection_type* td,
                                const kora_config_area_rejection_type* ar) {
  if (ot == nullptr || td == nullptr || ar == nullptr) return -1;
  const auto q4 = [](int64_t v) { return sat32(v * 16); };
  ot->minV = q4(td->noiseFloorThreshold);
  ot->peakThresh_plate = q4(td->gloveEnabled ? td->gloveDetectionThreshold : td->fingerDetectionThreshold);
  ot->energyThresh_plate = td->gloveEnabled ? td->gloveMinEnergy : td->fingerMinEnergy;
  ot->peakThresh_1mmStylus = q4(td->thinStylusDetectionThreshold);
  ot->energhThresh_1mmStylus = td->stylusMinEnergy;
  ot->peakThresh_1mmStylus_detection_level = q4(td->noiseFloorThreshold);
  ot->stylusEnabled = td->thinStylusEnabled;
  ot->peakThresh_water = q4(td->wetFingerDetectionThreshold);
  ot->energyThresh_water = td->wetFingerMinEnergy;
  ot->peakThresh = (td->thinStylusEnabled && ot->peakThresh_1mmStylus < ot->peakThresh_plate) ? ot->peakThresh_1mmStylus
                                                                                              : ot->peakThresh_plate;
  ot->optThreshWeighing = 15;
  ot->lowChargerNoiseDetectionLevel = q4(td->noiseFloorThreshold);
  if (ar->enabled) {
    const int64_t a = static_cast<int64_t>(ar->thresholdMmsq) * 16;
    const int64_t d = static_cast<int64_t>(ot->sensorPitchX_mmQ4) * ot->sensorPitchY_mmQ4;
    if (d <= 0) {
      TOUCH_LOG(3, "%s: sensor pitch %d x %d leaves no area, area rejection off", "kora_optThresh_ml_reset",
                ot->sensorPitchX_mmQ4, ot->sensorPitchY_mmQ4);
      ot->areaFFRejectionThresh = 0;
    } else {
      ot->areaFFRejectionThresh = sat32(std::max<int64_t>(1, a * 16 / d));
      ot->fatFingerThresh = sat32(38600 / d);
    }
  } else {
    ot->areaFFRejectionThresh = 0;
  }
  return 0;
}

int32_t kora_optThresh_ml(OptThresh_Struct* pOT, const int32_t* image, int32_t maxV, mlev_t* pML,
                          opthresh_ml_additional_info* pAddInfo, int32_t noiseThresh) {
  if (pOT == nullptr || pML == nullptr || pML->initialized_flag != MLEV_INITIALIZED_FLAG || pAddInfo == nullptr ||
      pML->L > OPTTHRESH_MAX_LEVELS || pML->W != pOT->width || pML->H != pOT->height) {
    TOUCH_LOG(3, "%s: invalid arguments", "kora_optThresh_ml");
    return -1;
  }
  for (int32_t k = 0; k < pML->L; ++k) pOT->nvec[k] = 0;
  pOT->ntvec = 0;
  pOT->estimatedNoiseLev = pOT->minV;
  if (maxV <= pOT->minV || (pOT->peakThresh != 0 && pAddInfo->maxValOriginal <= pOT->peakThresh))
    return OPTTHRESH_NOTHING;
  if (s_bUse8DirCC) return kora_mlev8(image, pOT->minV, maxV, noiseThresh, pOT->tvec, pOT->pucClassMap, pML);
  if (image == nullptr) return kora_mlev(image, pOT->minV, maxV, noiseThresh, pOT->tvec, pOT->pucClassMap, pML);
  uint8_t m = 0;
  if (quantize(maxV, pOT->minV, noiseThresh, pML->L, pOT->tvec, &m) != 0) return -1;
  const int32_t r = kora_mlev_at_levels(image, pOT->tvec, m, pOT->pucClassMap, pML);
  // A level moved into a dip labels the frame again.
  if (r != 0 || !level_hidden_dips(pOT, image, pML, m, maxV, pOT->tvec)) return r;
  return kora_mlev_at_levels(image, pOT->tvec, m, pOT->pucClassMap, pML);
}

int32_t kora_optThresh_ml_process(OptThresh_Struct* pOT, kora_mhype_struct* pMH, int32_t* lPing, int32_t maxVal,
                                  float threshAdjFactor, mlev_t* pML, gmm_internal_obj_t* gmmIntObj, int32_t* pnIDs,
                                  int32_t* pnIDs_stylus, int32_t* selectedLevel, Bool* pbArea,
                                  opthresh_ml_additional_info* pAddInfo,
                                  kora_charger_noise_level_type chargerNoiseLevel, int32_t noiseThresh,
                                  Bool bFastMoving, Bool bWaterDetected, const kora_hover_rejection_type* /*hover*/,
                                  const kora_config_neural_network_type* neural,
                                  const kora_config_neural_network_type* neural_lgt) {
  static const char* const fn = "kora_optThresh_ml_process";
  if (pOT == nullptr || pML == nullptr || pML->initialized_flag != MLEV_INITIALIZED_FLAG || lPing == nullptr ||
      pnIDs == nullptr || pnIDs_stylus == nullptr || pAddInfo == nullptr || pML->L > OPTTHRESH_MAX_LEVELS ||
      pML->W != pOT->width || pML->H != pOT->height) {
    TOUCH_LOG(3, "%s: invalid arguments", fn);
    return -1;
  }
  const double f = threshAdjFactor;
  // 1.-4. Thresholds of this frame.
  std::memset(pML->bSophisticatedComputed, 0, sizeof(pML->bSophisticatedComputed));
  std::memset(pML->bShapeComputed, 0, sizeof(pML->bShapeComputed));
  pOT->peakThresh_adj = sat_trunc(pOT->peakThresh * f);
  pOT->peakThresh_plate_adj = sat_trunc(pOT->peakThresh_plate * f);
  if (bFastMoving) {
    const int64_t add = 16 * static_cast<int64_t>(s_threshFastMovingAddition);
    pOT->peakThresh_adj = std::max(pOT->peakThresh_adj, sat32(pOT->peakThresh + add));
    pOT->peakThresh_plate_adj = std::max(pOT->peakThresh_plate_adj, sat32(pOT->peakThresh_plate + add));
  }
  if (bWaterDetected) {
    pOT->peakThresh_adj = pOT->peakThresh_water;
    pOT->peakThresh_plate_adj = pOT->peakThresh_water;
    pOT->energyThresh_adj = pOT->energyThresh_water;
  } else {
    pOT->energyThresh_adj = pOT->energyThresh_plate;
  }
  pOT->peakThresh_1mmStylus_adj = sat_trunc(pOT->peakThresh_1mmStylus * f);

  // 5. Outputs and stores of the frame start empty.
  if (pbArea == nullptr) return -1;
  *pbArea = 0;
  *pnIDs = 0;
  *pnIDs_stylus = 0;
  pOT->stylus_1mm.nStylus = 0;
  pOT->ntvec = 0;
  kora_mlev_resetStatus(pML);
  int32_t status = kora_multhype_init(pMH);
  int32_t noiseLev = 0;
  const int32_t L = pML->L;
  const bool dry = !bWaterDetected;

  // A refusing store ends the frame with its status and empty outputs.
  if (status != 0) goto outputs;
  {
    // 6. Nothing can reach the detection threshold.
    if (pOT->peakThresh != 0 && pOT->peakThresh > pAddInfo->maxValOriginal) {
      pML->maxVal_8_lev = 0;
      no_classes(pML);
      for (int32_t k = 0; k < L; ++k) pOT->nvec[k] = 0;
      goto outputs;
    }
    // 7.-9. Segmentation, classifier, features.
    status = kora_optThresh_ml(pOT, lPing, maxVal, pML, pAddInfo, noiseThresh);
    if (status != 0) no_classes(pML);  // a failed or skipped labelling leaves no classes behind
    const int32_t m = pML->maxVal_8_lev;
    if (dry) {
      // The classifier's pass runs whatever the status; after a failed labelling
      // it finds no classes, so it reports no results for this frame rather
      // than keeping those of the last one.
      if (gmmIntObj != nullptr) kora_gmm_process(pML, gmmIntObj, lPing, pOT->tvec, maxVal, 0, neural, neural_lgt);
      // Every level's counts, volumes and peaks for the level selection and
      // the linkage; the rest only where blobs become touches (below).
      for (int32_t l = 0; l < L && status == 0; ++l) status = kora_mlev_remap_sophisticated(l, lPing, 0, pML);
      // Two peaks on diagonally adjacent crossings lie 1.4 pitches apart, closer
      // than two fingers can: they are one contact at every level.
      if (status == 0) status = kora_optThresh_mergeDiagonalPeaks(pOT, lPing, pML);
    }
    if (status == 0) {
      status = kora_mlev_remap_sophisticated(m, lPing, 1, pML);
      if (status == 0 && dry) status = kora_mlev_build_linkage(pML);
    }
    // 10.
    if (status == OPTTHRESH_NOTHING) {
      pOT->stylus_1mm.nStylus = 0;
      goto error_check;
    }
    if (status != 0) {
      TOUCH_LOG(3, "%s: opThres_ml error (ret=%d)", fn, status);
      pOT->stylus_1mm.nStylus = 0;
      goto error_check;
    }
    // 11. Candidate levels.
    if (dry) {
      noiseLev = kora_oppThresh_FixedNoiseLevel(pOT, pML, pMH, pAddInfo, maxVal);
    } else {
      int32_t k = m;
      while (k < L - 1 && pOT->tvec[k] < pOT->minV) ++k;
      status = kora_mlev_remap_sophisticated(k, lPing, 1, pML);
      // The linkage of this frame's levels m and k serves their counts at the 8-connected level.
      if (status == 0) status = kora_mlev_build_linkage(pML);
      if (status == 0)
        status = kora_multhype_add(pMH, k, pML->pNClass[k], pOT->tvec[k], 2, 2, MHYPE_REASON_MERGED, pOT->tvec[k]);
      noiseLev = pOT->tvec[k];
      if (status != 0) goto error_check;
    }
    // 12. The candidates' blobs.
    if (!strong_charger_noise(chargerNoiseLevel) && pOT->areaFFRejectionThresh > 0 && large_contact(pML)) *pbArea = 1;
    if (dry && !strong_charger_noise(chargerNoiseLevel) && pOT->stylusEnabled)
      kora_optThresh_find1mmStylus(pOT, pML);
    else
      pOT->stylus_1mm.nStylus = 0;
    for (int32_t h = 0; h < pMH->n; ++h) kora_mlev_calculate_mm2Area_on_max8_lev(pML, pMH->mlcc[h].level);
    *pnIDs = 0;
    for (int32_t h = 0; h < pMH->n && status == 0; ++h) {
      kora_mhype_mlccinfo_type* hy = &pMH->mlcc[h];
      hy->nIDs_valid = 0;
      const int32_t lev = hy->level;
      if (lev < 0 || lev >= L) continue;
      int32_t valid = 0;
      for (int32_t c = 0; c < pML->pNClass[lev]; ++c) {
        const int32_t i = kora_mlev_idx(pML, lev, c);
        if (pML->peakVals[i] > pOT->peakThresh_plate_adj &&
            (pML->M_00[i] > pOT->energyThresh_adj || peak_volume(pML, lPing, i, pOT->minV) > pOT->energyThresh_adj ||
             narrow_tip(pOT, pML, lPing, i))) {
          int32_t bits = 0;
          if (!peak_shape(pML, lPing, i, &bits)) continue;
          kora_mlev_mark_status(pML, lev, c, bits);
          ++valid;
        }
      }
      if (valid > OPTTHRESH_MAX_VALID) {
        status = kora_optThresh_ReduceNIDs(pOT, valid, OPTTHRESH_MAX_VALID, lev, pML);
        if (status == 0) valid = OPTTHRESH_MAX_VALID;
      }
      hy->nIDs_valid = valid;
      if (lev == pOT->selectedLevel) *pnIDs = valid;
    }
    if (status == 0) {
      for (int32_t h = pMH->n - 1; h >= 0 && status == 0; --h)
        if (pMH->mlcc[h].nIDs_valid == 0) status = kora_multhype_remove(pMH, h);
    }
  }

error_check:
  // The levels whose blobs the centroids turn into touches, with all their
  // features, on the image the selection saw.
  for (int32_t h = 0; h < pMH->n; ++h) kora_mlev_complete_features(pMH->mlcc[h].level, lPing, pML);
  for (int32_t s = 0; s < pOT->stylus_1mm.nStylus && s < OPTTHRESH_MAX_STYLUS; ++s)
    kora_mlev_complete_features(pOT->stylus_1mm.stylus[s].level, lPing, pML);
  // 13.
  if (status < 0 || noiseLev < 0) {
    if (status != OPTTHRESH_NOTHING && status != -100 && tr.debug_mask != 0)
      TOUCH_LOG(3, "%s: kora_optThresh_ml returned error", fn);
    *pnIDs = 0;
    *pnIDs_stylus = 0;
    pOT->ntvec = 0;
  }

outputs:
  // 14.-15.
  if (status == OPTTHRESH_NOTHING) {
    status = 0;
    *pnIDs = 0;
    *pnIDs_stylus = 0;
  } else if (pOT->ntvec != 0) {
    *pnIDs_stylus = pOT->stylus_1mm.nStylus;
    if (*pnIDs < 0) TOUCH_LOG(3, "%s(%d): pTch->nIDs=%d", fn, __LINE__, *pnIDs);
  } else {
    *pnIDs = 0;
    *pnIDs_stylus = 0;
  }
  if (selectedLevel != nullptr) *selectedLevel = pOT->selectedLevel;
  return status;
}

int32_t kora_oppThresh_FixedNoiseLevel(OptThresh_Struct* pOT, mlev_t* pML, kora_mhype_struct* pMH,
                                       opthresh_ml_additional_info* /*pAddInfo*/, int32_t /*maxVal*/) {
  if (pOT == nullptr || pML == nullptr || pML->initialized_flag != MLEV_INITIALIZED_FLAG ||
      pML->L > OPTTHRESH_MAX_LEVELS || pML->L < 1)
    return pOT != nullptr ? pOT->minV : 0;
  const int32_t L = pML->L;
  const int32_t* tvec = pOT->tvec;
  const int32_t m = pML->maxVal_8_lev < L ? pML->maxVal_8_lev : L - 1;

  // 1.-3. Reference noise level and the lowest level the search may reach.
  const int32_t nl = kora_multhype_noiseLev();
  int32_t kMin = L;
  for (int32_t k = 0; k < L; ++k) {
    if (tvec[k] >= pOT->minV) {
      kMin = k;
      break;
    }
  }
  int32_t kEq = 0;
  if (kora_gmm_procStatus()) {
    kEq = m;
    for (int32_t k = 0; k < m; ++k) {
      if (count_at(pML, k) == count_at(pML, m)) {
        kEq = k;
        break;
      }
    }
  }
  const int32_t lowLev = std::max(kMin, kEq);

  // 4.
  for (int32_t i = 0; i <= OPTTHRESH_MAX_COUNT; ++i) {
    pOT->runlengths[i] = 0;
    pOT->first[i] = -1;
    pOT->last[i] = -1;
  }
  for (int32_t k = 0; k < L; ++k) pOT->nvec[k] = count_at(pML, k);
  pOT->maxrun = 0;
  pOT->realmaxrun = 0;
  pOT->maxrunid = -1;
  int32_t bestLev = -1;

  // 5. The first run starts at the top level.
  int32_t k = L - 1;
  int32_t count = std::min(count_at(pML, k), OPTTHRESH_MAX_COUNT);
  int32_t T = tvec[k];
  int32_t runlen = 1, realrun = 1;
  // The top run's blobs carry their own weakest peak, as every later run's do;
  // the level's threshold would give a pair split only here no margin at all.
  int32_t prevPeak = pML->pNClass[k] > 0 ? min_peak(pML, k) : tvec[k];
  const bool hasClosest = nl > 0;
  int32_t closestLev = k, closestCount = count, closestRun = 1;
  int64_t closestDist = iabs64(static_cast<int64_t>(tvec[k]) - nl);

  if (k >= lowLev) {
    for (;;) {
      // 6. Walk down while the count holds and every blob stays above the run's top.
      bool atBottom = false;
      int32_t j = k - 1;
      bool cont = false;
      if (k == lowLev) {
        atBottom = true;
      } else {
        cont = min_peak(pML, j) > T && count_at(pML, j) <= OPTTHRESH_MAX_COUNT && count_at(pML, j) == count;
        if (cont && j == 0) {
          const int64_t A0 = sum_first(pML, pML->area, 0, count);
          const int64_t A1 = sum_first(pML, pML->area, 1, count);
          cont = 2 * (A1 - A0) <= 3 * A1;
        }
        realrun += cont ? 1 : 0;
        const int64_t dist = iabs64(static_cast<int64_t>(tvec[j]) - nl);
        if (hasClosest && dist < closestDist) {
          closestLev = j;
          closestCount = count_at(pML, j);
          closestDist = dist;
          closestRun = cont ? realrun : 1;
        }
        runlen += cont ? 1 : 0;
        if (cont) {
          prevPeak = min_peak(pML, j);
          k = j;
          continue;
        }
      }
      // 7. End of a run at level r.
      const int32_t r = k;
      int32_t carry = 0;
      if (count < OPTTHRESH_MAX_COUNT) {
        pOT->runlengths[count] = std::max(pOT->runlengths[count], runlen);
        if (atBottom) {
          if (realrun > 1)
            kora_multhype_add(pMH, lowLev, count, tvec[0], runlen, realrun, MHYPE_REASON_LOWEST, prevPeak);
        } else if (count_at(pML, j) == count) {
          kora_multhype_add(pMH, r, count, tvec[r], runlen, realrun, MHYPE_REASON_SAME_COUNT, prevPeak);
        } else if (count_at(pML, j) > count) {
          if (pOT->peakThresh_adj > tvec[j])
            kora_multhype_add(pMH, r, count, tvec[r], runlen, realrun, MHYPE_REASON_SPLIT, prevPeak);
        } else {
          const int64_t Sr = sum_first(pML, pML->mm2Area, r, count);
          const int64_t Sj = sum_first(pML, pML->mm2Area, j, count_at(pML, j));
          int64_t Mj = 0;
          for (int32_t c = 0; c < count_at(pML, j); ++c)
            Mj = std::max<int64_t>(Mj, pML->mm2Area[kora_mlev_idx(pML, j, c)]);
          if (Sr <= Sj) {
            kora_multhype_add(pMH, r, count, tvec[r], runlen, realrun, MHYPE_REASON_MERGED, prevPeak);
            carry = runlen <= 4 ? runlen : 0;
            const int64_t pt = pOT->peakThresh_adj;
            if (16 * Mj <= 299 && prevPeak > pt &&
                3 * (static_cast<int64_t>(prevPeak) - tvec[r]) > 5 * (2 * pt - pOT->minV))
              carry = 0;
          }
        }
        if (runlen > pOT->maxrun) {
          pOT->maxrun = runlen;
          pOT->maxrunid = count;
          pOT->realmaxrun = realrun;
          bestLev = r;
        }
        pOT->first[count] = T;
        pOT->last[count] = tvec[r];
      }
      if (atBottom) break;
      // A new run starts at j.
      count = count_at(pML, j);
      runlen = carry + 1;
      realrun = 1;
      if (carry == 0) T = tvec[j];
      prevPeak = min_peak(pML, j);
      k = j;
    }
  }

  // 8.-12.
  if (runlen == L && pOT->maxrunid < 0)
    pOT->maxrunid = count;
  else if (pOT->maxrunid < 0)
    return pOT->minV;
  pOT->ntvec = L;
  pOT->estimatedNoiseLev = pOT->minV;
  pOT->selectedLevel = 0;
  if (bestLev >= 0) {
    const int32_t top = std::min(bestLev + pOT->maxrun - 1, L - 1);
    kora_multhype_add(pMH, std::max(bestLev, lowLev), pOT->maxrunid, tvec[bestLev], pOT->maxrun, pOT->realmaxrun,
                      MHYPE_REASON_LONGEST_RUN, tvec[top]);
  }
  if (hasClosest) {
    const int32_t top = std::min(closestLev + closestRun - 1, L - 1);
    kora_multhype_add(pMH, std::max(closestLev, lowLev), closestCount, tvec[closestLev], closestRun, closestRun,
                      MHYPE_REASON_CLOSEST_NOISE, tvec[top]);
  }
  std::memcpy(pOT->last_aboveMinThresh, pOT->last, sizeof(pOT->last));
  return tvec[0];
}

int32_t kora_optThresh_ReduceNIDs(OptThresh_Struct* pOT, int32_t nIDs, int32_t targetNids, int32_t level, mlev_t* pML) {
  static const char* const fn = "kora_optThresh_ReduceNIDs";
  if (pOT == nullptr || pML == nullptr || level < 0 || level >= pML->L) {
    TOUCH_LOG(3, "%s: invalid level %d", fn, level);
    return -1;
  }
  if (nIDs <= targetNids) return 0;
  if (pML->pNClass[level] <= 0) {
    TOUCH_LOG(3, "%s: cannot remove", fn);
    return -1;
  }
  for (int32_t n = nIDs - targetNids; n > 0; --n) {
    int32_t weakest = -1;
    for (int32_t c = 0; c < pML->pNClass[level]; ++c) {
      const int32_t i = kora_mlev_idx(pML, level, c);
      if ((pML->status[i] & MLEV_STATUS_VALID) == 0) continue;
      if (weakest < 0 || pML->peakVals[i] < pML->peakVals[kora_mlev_idx(pML, level, weakest)]) weakest = c;
    }
    if (weakest < 0) {
      TOUCH_LOG(3, "%s: cannot remove", fn);
      return -1;
    }
    pML->status[kora_mlev_idx(pML, level, weakest)] &= ~MLEV_STATUS_VALID;
  }
  return 0;
}

int32_t kora_optThresh_find1mmStylus(OptThresh_Struct* pOT, mlev_t* pML) {
  if (pOT == nullptr || pML == nullptr || pOT->ntvec == 0 || pML->L < 2 || pML->L > OPTTHRESH_MAX_LEVELS) return 0;
  pOT->stylus_1mm.nStylus = 0;
  const int32_t L = pML->L;
  const int32_t* tvec = pOT->tvec;
  const int32_t D = pOT->peakThresh_1mmStylus_detection_level;
  if (D > tvec[L - 1]) return 0;
  int32_t lo = L;
  for (int32_t j = 1; j < L; ++j) {
    if (tvec[j] >= D) {
      lo = j - 1;
      break;
    }
  }
  if (lo >= L) return 0;
  int32_t hi = -1;
  if (tvec[L - 1] <= pOT->peakThresh_plate_adj) {
    hi = L - 1;
  } else {
    for (int32_t l = L - 2; l >= 0; --l) {
      if (tvec[l] <= pOT->peakThresh_plate_adj) {
        hi = l;
        break;
      }
    }
  }
  if (hi < lo) return 0;
  stylus_1mm_struct* st = &pOT->stylus_1mm;
  for (int32_t l = hi; l >= lo; --l) {
    if (!pML->bSophisticatedComputed[l]) continue;
    for (int32_t c = 0; c < pML->pNClass[l]; ++c) {
      const int32_t i = kora_mlev_idx(pML, l, c);
      const int32_t pk = pML->peakVals[i];
      if (pk < pOT->peakThresh_1mmStylus_adj || pk > pOT->peakThresh_plate_adj || pML->classNSamples[i] < 1) continue;
      bool known = false;
      for (int32_t s = 0; s < st->nStylus; ++s) {
        stylus_1mm_hypothesis_struct* t = &st->stylus[s];
        if (t->likelihood == pk && t->x == pML->peakX[i] && t->y == pML->peakY[i]) {
          t->blobID = c;
          t->level = l;
          t->area = pML->area[i];
          known = true;
          break;
        }
      }
      if (!known && st->nStylus < OPTTHRESH_MAX_STYLUS) {
        stylus_1mm_hypothesis_struct* t = &st->stylus[st->nStylus++];
        t->blobID = c;
        t->likelihood = pk;
        t->level = l;
        t->area = pML->area[i];
        t->x = pML->peakX[i];
        t->y = pML->peakY[i];
      }
    }
  }
  for (int32_t s = 0; s < st->nStylus; ++s)
    kora_mlev_mark_status(pML, st->stylus[s].level, st->stylus[s].blobID, MLEV_STATUS_STYLUS);
  return 0;
}

int32_t kora_optThresh_AreaFFRejection(const int32_t* /*image*/, OptThresh_Struct* pOT, mlev_t* pML) {
  if (pOT == nullptr || pML == nullptr || pML->initialized_flag != MLEV_INITIALIZED_FLAG) return 0;
  if (pOT->areaFFRejectionThresh > 0 && pML->bSophisticatedComputed[pML->maxVal_8_lev] && large_contact(pML))
    return OPTTHRESH_LARGE_CONTACT;
  return 0;
}

void kora_optThresh_ml_use8DirCC(void) { s_bUse8DirCC = 1; }
int32_t kora_optThres_getFastMovingAddition(void) { return s_threshFastMovingAddition; }
void kora_optThres_setFastMovingAddition(int32_t value) { s_threshFastMovingAddition = value; }

namespace {

// Merges, at level l, every pair of classes whose peaks (xa, ya) and (xb, yb)
// close(xa, ya, xb, yb) calls close, then renumbers, relabels and refreshes the level's count and
// features. Returns 0, or -1 when a refresh fails. close never calls peaks
// more than reach rows apart close, so such pairs are passed over unasked.
template <typename Close>
int32_t merge_close_peaks(OptThresh_Struct* pOT, int32_t* image, mlev_t* pML, int32_t l, int32_t computeflag,
                          int32_t reach, Close close) {
  const int32_t n = pML->pNClass[l];
  if (kora_mlev_remap_sophisticated(l, image, computeflag, pML) != 0) return -1;
  kora_mlev_identity_class_map(l, pML);
  const uint8_t* map = pML->ppucClassMaps[l];
  const int32_t* px = pML->peakX + kora_mlev_idx(pML, l, 0);
  const int32_t* py = pML->peakY + kora_mlev_idx(pML, l, 0);
  bool merged = false;
  for (int32_t a = 0; a < n; ++a) {
    for (int32_t b = a + 1; b < n; ++b) {
      if (py[b] - py[a] > reach || py[a] - py[b] > reach) continue;
      if (close(px[a], py[a], px[b], py[b])) {
        // Join the roots so that chains of close peaks end in one class.
        int32_t ra = a + 1, rb = b + 1;
        while (map[ra] != ra) ra = map[ra];
        while (map[rb] != rb) rb = map[rb];
        if (ra != rb) kora_mlev_mergeClass_manual_step1(l, ra, rb, pML);
        merged = true;
      }
    }
  }
  if (!merged) return 0;
  kora_mlev_mergeClass_manual_step2(l, pML);
  kora_mlev_remap(l, pML);
  // The merged classes' features, as many as the level had.
  const int32_t full = pML->bShapeComputed[l];
  pML->bSophisticatedComputed[l] = 0;
  pML->bShapeComputed[l] = 0;
  if (kora_mlev_remap_sophisticated(l, image, full, pML) != 0) return -1;
  pOT->nvec[l] = pML->pNClass[l];
  return 0;
}

// The highest sample around the 2 x 2 square at (x0, y0), on the panel; the
// first one found at stop or above, when there is one.
int32_t ring_max(const int32_t* image, int32_t W, int32_t H, int32_t x0, int32_t y0, int32_t stop) {
  int32_t m = INT32_MIN;
  for (int32_t y = y0 - 1; y <= y0 + 2; ++y) {
    for (int32_t x = x0 - 1; x <= x0 + 2; ++x) {
      const bool square = x >= x0 && x <= x0 + 1 && y >= y0 && y <= y0 + 1;
      if (square || x < 0 || y < 0 || x >= W || y >= H) continue;
      m = std::max(m, image[x + y * W]);
      if (m >= stop) return m;
    }
  }
  return m;
}

// The higher of the peak's two side neighbours that lie away from the other
// peak (outside their square), INT32_MIN when both are off the panel.
int32_t outer_flank(const int32_t* image, int32_t W, int32_t H, int32_t x, int32_t y, int32_t ox, int32_t oy) {
  const int32_t dx = x - ox, dy = y - oy;
  int32_t m = INT32_MIN;
  if (x + dx >= 0 && x + dx < W) m = std::max(m, image[x + dx + y * W]);
  if (y + dy >= 0 && y + dy < H) m = std::max(m, image[x + (y + dy) * W]);
  return m;
}

// Most outer bend (see outer_bend) of a contact longer than a finger: a
// round finger's flank falls off more steeply.
constexpr double kLongHumpOuterBend = 1.5;
// Least share of the outer bend that one top shows between its two peaks.
constexpr double kLongHumpBendRatio = 0.4;

// The weighted sum of the logs of n samples at pts; false when one lies off
// the panel or at floor or below.
bool log_sum(const int32_t* image, int32_t W, int32_t H, const int32_t (*pts)[2], const double* weight, int32_t n,
             int32_t floor, double* sum) {
  double total = 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t x = pts[k][0], y = pts[k][1];
    if (x < 0 || y < 0 || x >= W || y >= H) return false;
    const int32_t v = image[x + y * W];
    if (v <= floor) return false;
    total += weight[k] * std::log(static_cast<double>(v));
  }
  *sum = total;
  return true;
}

// Curvature along the line from peak a to its diagonal neighbour b of the
// image's logarithm at their square's centre, with the fall-off across that
// line taken out: the logs of the two cross samples, of the peaks and of each
// peak's two neighbours across the line (two pitches apart) combine into 16
// times minus half that curvature, exactly for any one elliptic hump whatever
// its angle, width and place. One hump is concave there (a positive value);
// two fingers side by side have a flat or dipping ridge between their tops (0
// or less). Returns false when a sample lies off the panel or below floor.
bool ridge_bend(const int32_t* image, int32_t W, int32_t H, int32_t xa, int32_t ya, int32_t xb, int32_t yb,
                int32_t floor, double* bend) {
  const int32_t ax = xa - xb, ay = yb - ya;  // c1 -> c2, across the line
  const int32_t pts[8][2] = {{xb, ya},           {xa, yb},           {xa, ya},           {xb, yb},
                             {xa + ax, ya + ay}, {xa - ax, ya - ay}, {xb + ax, yb + ay}, {xb - ax, yb - ay}};
  static const double weight[8] = {8, 8, -6, -6, -1, -1, -1, -1};
  return log_sum(image, W, H, pts, weight, 8, floor, bend);
}

// Eight times minus the curvature of the log image along the line a -> b
// from the peaks to the samples one step beyond each; false when one lies
// off the panel or below floor.
bool outer_bend(const int32_t* image, int32_t W, int32_t H, int32_t xa, int32_t ya, int32_t xb, int32_t yb,
                int32_t floor, double* bend) {
  const int32_t pts[4][2] = {{xa, ya}, {xb, yb}, {2 * xa - xb, 2 * ya - yb}, {2 * xb - xa, 2 * yb - ya}};
  static const double weight[4] = {1, 1, -1, -1};
  return log_sum(image, W, H, pts, weight, 4, floor, bend);
}

// Peaks on diagonally adjacent crossings of one contact longer than a
// finger, lying along their diagonal (a thumb flat, a finger at a slant):
// the image falls off gently beyond both peaks, by less than a round
// finger's flank, and bends between them as it bends beyond them (one
// top). Two fingers have a flat ridge between steep outer flanks.
bool one_long_hump(const OptThresh_Struct* pOT, const int32_t* image, int32_t W, int32_t H, int32_t xa, int32_t ya,
                   int32_t xb, int32_t yb) {
  const int32_t floor = distinct_dip(pOT);
  double inner = 0, outer = 0;
  if (!ridge_bend(image, W, H, xa, ya, xb, yb, floor, &inner) ||
      !outer_bend(image, W, H, xa, ya, xb, yb, floor, &outer))
    return false;
  return outer > 0 && outer < kLongHumpOuterBend && inner >= kLongHumpBendRatio * outer;
}

// The contact's samples 4-connected to its top above this share of it
// (twenty-fifths).
constexpr int64_t kFlatFloorOf25 = 3;

// The weighted fourth moment over the square of the second along the long
// axis of the contact holding the higher of peaks a and b (its samples as
// above, less the floor), the size of the third over the second to the 1.5,
// and the cosine of the angle between that axis and the line a -> b.
// Stretching one contact leaves the first ratio as it is (about 2.45 above
// that floor) and the second near 0; two equal fingers side by side are
// flatter on top and thinner in the tails (2.1 at 8 mm), a firm finger
// beside a light one lopsided (0.5 and more). False when the contact reaches the
// panel's outer lines (which may cut it) or the window's edge, holds a sample
// above its top, or is too small or too round to have a long axis.
bool long_axis_flatness(const int32_t* image, int32_t W, int32_t H, int32_t xa, int32_t ya, int32_t xb, int32_t yb,
                        double* flat, double* skew, double* along_ab) {
  if (xa < 0 || ya < 0 || xb < 0 || yb < 0 || xa >= W || xb >= W || ya >= H || yb >= H || (xa == xb && ya == yb))
    return false;
  const int32_t p = image[xa + ya * W] >= image[xb + yb * W] ? xa + ya * W : xb + yb * W;
  const int64_t floor = static_cast<int64_t>(image[p]) * kFlatFloorOf25 / 25;
  if (floor <= 0) return false;
  kora_top_blob blob;
  kora_top_blob_axes shape;
  if (!kora_top_blob_flood(image, W, H, p, floor, &blob) || blob.n < 8 ||
      !kora_top_blob_measure(image, W, &blob, floor, &shape))
    return false;
  const double along = shape.along;
  if (along <= shape.across || along <= 0) return false;
  const double ux = shape.ux, uy = shape.uy;
  double m3 = 0, m4 = 0;
  for (int32_t k = 0; k < blob.n; ++k) {
    const int32_t q = blob.sample[k];
    const double w = static_cast<double>(image[q] - floor);
    const double s = (q % W - shape.cx) * ux + (q / W - shape.cy) * uy;
    m3 += w * s * s * s;
    m4 += w * s * s * s * s;
  }
  const double sw = shape.sw;
  *flat = m4 / sw / (along * along);
  *skew = std::abs(m3 / sw) / (along * std::sqrt(along));
  *along_ab = std::abs(ux * (xb - xa) + uy * (yb - ya)) / std::hypot(xb - xa, yb - ya);
  return true;
}

// Least long-axis flatness and most lopsidedness (see long_axis_flatness) of
// one contact, and least cosine between its long axis and the line joining
// its two peaks.
constexpr double kOneContactFlatness = 2.27;
constexpr double kOneContactSkew = 0.3;
constexpr double kOneContactAlong = 0.9;

// Peaks a and b are the two tops of one contact: it falls off gently beyond
// both (one_long_hump), or all its samples show one hump along the line
// joining them, where two fingers side by side show a flat top or, pressed
// unequally, a lopsided one.
bool one_long_contact(const OptThresh_Struct* pOT, const int32_t* image, int32_t W, int32_t H, int32_t xa, int32_t ya,
                      int32_t xb, int32_t yb) {
  if (one_long_hump(pOT, image, W, H, xa, ya, xb, yb)) return true;
  double flat = 0, skew = 0, along = 0;
  return long_axis_flatness(image, W, H, xa, ya, xb, yb, &flat, &skew, &along) && flat >= kOneContactFlatness &&
         skew <= kOneContactSkew && along >= kOneContactAlong;
}

// Peaks on diagonally adjacent crossings whose two cross samples both stand
// above every sample around the 2 x 2 square they make are one contact (one
// finger between four crossings, or pressed flat along the diagonal), unless
// the image shows two fingers: both peaks stand a noise-proof dip above both
// cross samples, the ring around the square reaches within that dip of the
// saddle (each finger falls off outward as it does inward), and each peak has
// an outer side neighbour of at least half the higher cross sample (a
// finger's flank; a spike beside a finger has none). Noise flips the plain
// ring test from frame to frame on two fingers 8 mm apart; the dip does not.
// A contact longer than a finger lying along the diagonal is one whatever
// its ring and flanks show.
bool one_diagonal_hump(const OptThresh_Struct* pOT, const int32_t* image, int32_t W, int32_t H, int32_t xa, int32_t ya,
                       int32_t xb, int32_t yb) {
  if (std::abs(xa - xb) != 1 || std::abs(ya - yb) != 1) return false;
  const int32_t x0 = std::min(xa, xb), y0 = std::min(ya, yb);
  const int32_t c1 = image[xb + ya * W], c2 = image[xa + yb * W];
  const int32_t saddle = std::min(c1, c2), ring = ring_max(image, W, H, x0, y0, saddle);
  if (ring >= saddle) return one_long_contact(pOT, image, W, H, xa, ya, xb, yb);
  const int32_t dip = distinct_dip(pOT);
  const int32_t cross = std::max(c1, c2);
  const int32_t low = std::min(image[xa + ya * W], image[xb + yb * W]);
  if (static_cast<int64_t>(low) - cross < dip || static_cast<int64_t>(saddle) - ring >= dip) return true;
  const int32_t half = cross / 2;
  return outer_flank(image, W, H, xa, ya, xb, yb) < half || outer_flank(image, W, H, xb, yb, xa, ya) < half ||
         one_long_contact(pOT, image, W, H, xa, ya, xb, yb);
}

}  // namespace

int32_t kora_optThresh_doublePeaks(OptThresh_Struct* pOT, int32_t* image, int32_t nTop, mlev_t* pML) {
  if (pOT == nullptr || pML == nullptr || image == nullptr || pML->initialized_flag != MLEV_INITIALIZED_FLAG ||
      pML->L > OPTTHRESH_MAX_LEVELS)
    return -1;
  const int32_t L = pML->L;
  if (pOT->tvec[L - 1] < pOT->peakThresh_adj) return 0;
  int32_t done = 0;
  for (int32_t l = L - 1; l >= 0 && done < nTop; --l) {
    if (pML->pNClass[l] <= 1) continue;
    ++done;
    const auto close = [](int32_t xa, int32_t ya, int32_t xb, int32_t yb) {
      return std::abs(xa - xb) + std::abs(ya - yb) < 3;
    };
    if (merge_close_peaks(pOT, image, pML, l, 1, 2, close) != 0) return -1;
  }
  return 0;
}

int32_t kora_optThresh_mergeDiagonalPeaks(OptThresh_Struct* pOT, int32_t* image, mlev_t* pML) {
  if (pOT == nullptr || pML == nullptr || image == nullptr || pML->initialized_flag != MLEV_INITIALIZED_FLAG ||
      pML->L > OPTTHRESH_MAX_LEVELS)
    return -1;
  for (int32_t l = 0; l < pML->L; ++l) {
    if (pML->pNClass[l] <= 1) continue;
    if (merge_close_peaks(pOT, image, pML, l, 0, 1, [&](int32_t xa, int32_t ya, int32_t xb, int32_t yb) {
          return one_diagonal_hump(pOT, image, pML->W, pML->H, xa, ya, xb, yb);
        }) != 0)
      return -1;
  }
  return 0;
}

int32_t kora_optThresh_fatFingerStability(OptThresh_Struct* pOT, int32_t* image, mlev_t* pML) {
  if (pOT == nullptr || pML == nullptr || image == nullptr || pML->initialized_flag != MLEV_INITIALIZED_FLAG ||
      pML->L > OPTTHRESH_MAX_LEVELS)
    return -1;
  const int32_t L = pML->L, sel = pOT->selectedLevel;
  if (pOT->peakThresh_plate_adj > pOT->tvec[L - 1] || sel < 0 || sel >= L - 1) return 0;
  int32_t higher = -1;
  for (int32_t l = sel + 1; l < L; ++l) {
    if (pML->pNClass[l] > pML->pNClass[sel] && (higher < 0 || pML->pNClass[l] > pML->pNClass[higher])) higher = l;
  }
  if (higher < 0) return 0;
  if (kora_mlev_remap_sophisticated(sel, image, 1, pML) != 0 ||
      kora_mlev_remap_sophisticated(higher, image, 1, pML) != 0)
    return -1;
  for (int32_t c = 0; c < pML->pNClass[sel]; ++c) {
    const int32_t i = kora_mlev_idx(pML, sel, c);
    if (pML->classHeight[i] < 4 && pML->classWidth[i] < 4) continue;
    const int32_t peak = pML->peakVals[i];
    for (int32_t s = 0; s < pML->pNClass[higher]; ++s) {
      const int32_t j = kora_mlev_idx(pML, higher, s);
      if (pML->peakX[j] == pML->peakX[i] && pML->peakY[j] == pML->peakY[i]) continue;
      const int32_t p = pML->peakX[j] + pML->peakY[j] * pML->W;
      if (pML->ppucMap[p][sel] != c + 1) continue;
      image[p] = sat32(static_cast<int64_t>(image[p]) + (static_cast<int64_t>(peak) - pML->peakVals[j]));
      kora_mlev_image_changed(pML);
    }
    break;
  }
  return 0;
}

int32_t kora_optThreshInitShapeAnalysis(const int32_t* /*image*/, OptThresh_Struct* /*pOT*/, mlev_t* /*pML*/) {
  return 0;
}
