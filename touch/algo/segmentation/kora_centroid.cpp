#include "kora_centroid.h"

#include <algorithm>
#include "kora_sat.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "mmOSAL.h"
#include "vsl.h"

namespace {

inline constexpr int32_t kMaxPositionTableLines = 52;
// Distances (lines) between a finger's blob centroid and its summit's: up to
// the first the blob's holds, from the second the summit's.
inline constexpr double kSummitAgree = 0.15;
inline constexpr double kSummitPart = 0.4;
// A summit whose lowest neighbour is below 1 / kSummitSupport of it is a
// spike's, not a finger's.
inline constexpr int32_t kSummitSupport = 6;

uint32_t sat_trunc_u(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

uint16_t sat_trunc_u16(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 65535.0) return UINT16_MAX;
  return static_cast<uint16_t>(v);
}

double safe_div(double a, double b) { return b > 0.0 ? a / b : 0.0; }

// Q4 screen position to whole pixels, rounding half away from zero.
[[gnu::always_inline]] inline int32_t q4_to_pixels(int32_t v, uint32_t half) {
  const int64_t h = half;
  if (v >= 0) return sat32((h + v) >> 4);
  return sat32(-((h - static_cast<int64_t>(v)) >> 4));
}

// Half-pixel position of a sensor line, rounded half away from zero.
int32_t table_entry(float posUm, float pitchUm) {
  const double s = posUm >= 0.0f ? 1.0 : -1.0;
  return sat_trunc((2.0 * posUm + s * pitchUm / 2.0) / pitchUm);
}

}  // namespace

int32_t kora_centroid_conncomp_create(kora_centroid_conncomp* cc, const kora_config_lcd_type* lcd,
                                      int32_t maxDist_finger, int32_t maxDist_stylus, int32_t logAvgType,
                                      KORA_SCREEN* screen) {
  if (cc == nullptr || lcd == nullptr || screen == nullptr) {
    TOUCH_LOG(3, "%s: invalid arguments", "kora_centroid_conncomp_create");
    return -1;
  }
  if (lcd->numTxLine <= 0 || lcd->numRxLine <= 0 || !(lcd->pixelPitchTxUm > 0.0f) || !(lcd->pixelPitchRxUm > 0.0f) ||
      !(lcd->sensorPitchTxUm > 0.0f) || !(lcd->sensorPitchRxUm > 0.0f)) {
    TOUCH_LOG(3, "%s: invalid panel geometry", "kora_centroid_conncomp_create");
    return -1;
  }
  std::memset(cc, 0, sizeof(*cc));
  screen->ulXscale = sat_trunc_u(lcd->sensorPitchRxUm * 16.0 / lcd->pixelPitchRxUm);
  screen->ulYscale = sat_trunc_u(lcd->sensorPitchTxUm * 16.0 / lcd->pixelPitchTxUm);
  screen->screenPixelWidth_Q = sat32(static_cast<int64_t>(lcd->numRxPixel) * 16);
  screen->screenPixelHeight_Q = sat32(static_cast<int64_t>(lcd->numTxPixel) * 16);
  screen->sensorToPixelSpaceOffsetX = lcd->sensorToPixelSpaceOffsetRxUm / lcd->sensorPitchRxUm;
  screen->sensorToPixelSpaceOffsetY = lcd->sensorToPixelSpaceOffsetTxUm / lcd->sensorPitchTxUm;
  screen->sensorPositionTablesEnabled = lcd->sensorPositionTablesEnabled;
  screen->sensorPositionTableTx_PixQ1 = nullptr;
  screen->sensorPositionTableRx_PixQ1 = nullptr;
  if (lcd->sensorPositionTablesEnabled) {
    if (lcd->numTxLine > kMaxPositionTableLines || lcd->numRxLine > kMaxPositionTableLines) {
      TOUCH_LOG(3, "%s: Unexpected number of Tx/Rx lines", "kora_centroid_conncomp_create");
      return -1;
    }
    int32_t* t = static_cast<int32_t*>(MM_MALLOC(sizeof(int32_t) * (lcd->numTxLine + lcd->numRxLine)));
    if (t == nullptr) {
      TOUCH_LOG(3, "%s: Memory allocation for sensor position tables failed", "kora_centroid_conncomp_create");
      return -1;
    }
    for (int32_t i = 0; i < lcd->numTxLine; ++i)
      t[i] = table_entry(lcd->sensorPositionTableTxUm[i], lcd->pixelPitchTxUm);
    int32_t* rx = t + lcd->numTxLine;
    for (int32_t i = 0; i < lcd->numRxLine; ++i)
      rx[i] = table_entry(lcd->sensorPositionTableRxUm[i], lcd->pixelPitchRxUm);
    screen->sensorPositionTableTx_PixQ1 = t;
    screen->sensorPositionTableRx_PixQ1 = rx;
  }
  cc->height = lcd->numTxLine;
  cc->width = lcd->numRxLine;
  cc->sensorPitchEst = lcd->numTxPixel * lcd->pixelPitchTxUm / lcd->numTxLine;
  cc->pixelPitchTxUm = lcd->pixelPitchTxUm;
  cc->pixelPitchRxUm = lcd->pixelPitchRxUm;
  cc->screen = screen;
  cc->maxDist_finger = maxDist_finger > 0 ? maxDist_finger : 0;
  cc->maxDist_stylus = maxDist_stylus > 0 ? maxDist_stylus : 0;
  cc->logAvgType = logAvgType;
  cc->sensorFlipX = lcd->sensorFlipX;
  cc->sensorFlipY = lcd->sensorFlipY;
  cc->coordSwapXY = lcd->coordSwapXY;
  cc->currentIDMap = nullptr;
  return 0;
}

int32_t kora_centroid_conncomp_reset(kora_centroid_conncomp* cc, const kora_config_deshadow_type* deshadow,
                                     kora_config_edge_accuracy_type* edge, const kora_config_touch_detection_type* td) {
  if (cc == nullptr || cc->screen == nullptr || deshadow == nullptr || edge == nullptr || td == nullptr) {
    TOUCH_LOG(3, "%s: invalid arguments", "kora_centroid_conncomp_reset");
    return -1;
  }
  KORA_SCREEN* s = cc->screen;
  constexpr float kSixteenth = 0.0625f;
  edge->stylusCutoffFactor_L = 0.46f;
  edge->stylusCutoffFactor_R = 0.46f;
  edge->stylusCutoffFactor_T = 2.9f;
  edge->stylusCutoffFactor_B = 2.9f;
  const bool swap = cc->coordSwapXY != 0;
  s->edgeBiasStartSlopeTx_L = swap ? edge->fingerBiasStartSlope_T : edge->fingerBiasStartSlope_L;
  s->edgeBiasStartSlopeTx_H = swap ? edge->fingerBiasStartSlope_B : edge->fingerBiasStartSlope_R;
  s->edgeBiasStartSlopeRx_L = swap ? edge->fingerBiasStartSlope_L : edge->fingerBiasStartSlope_T;
  s->edgeBiasStartSlopeRx_H = swap ? edge->fingerBiasStartSlope_R : edge->fingerBiasStartSlope_B;

  s->edgeAdjThreLowX = sat_trunc(safe_div(td->fingerDiameterUm * 16.0, cc->pixelPitchRxUm)) / 2;
  s->edgeAdjThreHighX = sat32(static_cast<int64_t>(s->screenPixelWidth_Q) - s->edgeAdjThreLowX);
  s->edgeAdjustFactorTx_L = (swap ? edge->fingerCutoffFactor_T : edge->fingerCutoffFactor_L) * kSixteenth;
  s->edgeAdjustFactorTx_H = (swap ? edge->fingerCutoffFactor_B : edge->fingerCutoffFactor_R) * kSixteenth;

  s->edgeAdjThreLowY = sat_trunc(safe_div(td->fingerDiameterUm * 16.0, cc->pixelPitchTxUm)) / 2;
  s->edgeAdjThreHighY = sat32(static_cast<int64_t>(s->screenPixelHeight_Q) - s->edgeAdjThreLowY);
  s->edgeAdjustFactorRx_L = (swap ? edge->fingerCutoffFactor_L : edge->fingerCutoffFactor_T) * kSixteenth;
  s->edgeAdjustFactorRx_H = (swap ? edge->fingerCutoffFactor_R : edge->fingerCutoffFactor_B) * kSixteenth;

  const int32_t stylusLow = sat_trunc(safe_div(td->stylusDiameterUm * 16.0, cc->pixelPitchTxUm)) / 2;
  s->edgeAdjThreLowX_1mmStylus = stylusLow;
  s->edgeAdjThreLowY_1mmStylus = stylusLow;
  s->edgeAdjThreHighX_1mmStylus = sat32(static_cast<int64_t>(s->screenPixelWidth_Q) - stylusLow);
  s->edgeAdjThreHighY_1mmStylus = sat32(static_cast<int64_t>(s->screenPixelHeight_Q) - stylusLow);
  s->edgeAdjustFactorX_1mmStylus_L = edge->stylusCutoffFactor_L * kSixteenth;
  s->edgeAdjustFactorX_1mmStylus_R = edge->stylusCutoffFactor_R * kSixteenth;
  s->edgeAdjustFactorY_1mmStylus_T = edge->stylusCutoffFactor_T * kSixteenth;
  s->edgeAdjustFactorY_1mmStylus_B = edge->stylusCutoffFactor_B * kSixteenth;

  cc->asymmetryDebiasFactor = deshadow->asymmetryDebiasFactor;
  s->pullInOutOfBoundPtEnable = edge->pullInOutOfBoundPtEnable;
  s->outOfBoundPtLimitTopPixel = sat_trunc_u16(safe_div(edge->outOfBoundPtLimitTopUm, cc->pixelPitchTxUm));
  s->outOfBoundPtLimitBottomPixel = sat_trunc_u16(safe_div(edge->outOfBoundPtLimitBottomUm, cc->pixelPitchTxUm));
  s->outOfBoundPtLimitLeftPixel = sat_trunc_u16(safe_div(edge->outOfBoundPtLimitLeftUm, cc->pixelPitchRxUm));
  s->outOfBoundPtLimitRightPixel = sat_trunc_u16(safe_div(edge->outOfBoundPtLimitRightUm, cc->pixelPitchRxUm));
  return 0;
}

int32_t kora_centroid_conncomp_destroy(kora_centroid_conncomp* cc) {
  if (cc == nullptr) return -1;
  if (cc->screen != nullptr) {
    if (cc->screen->sensorPositionTableTx_PixQ1 != nullptr) MM_FREE(cc->screen->sensorPositionTableTx_PixQ1);
    cc->screen->sensorPositionTableTx_PixQ1 = nullptr;
    cc->screen->sensorPositionTableRx_PixQ1 = nullptr;
  }
  cc->currentIDMap = nullptr;
  return 0;
}

void kora_centroid_conncomp_compute_nshifts(kora_centroid_conncomp* cc, int32_t maxVal) {
  if (cc == nullptr) return;
  int32_t n = 0;
  int32_t v = maxVal;
  while (v > 128) {
    v >>= 1;
    ++n;
  }
  cc->nshifts = n;
}

void kora_centroid_conncomp_share_summits(kora_centroid_conncomp* cc, Bool on) {
  if (cc == nullptr) return;
  if (!on) {
    cc->sharingFrame = 0;
    return;
  }
  // A new number for each frame, so that no ring of an earlier one is taken.
  cc->lastFrame = cc->lastFrame == UINT32_MAX ? 1 : cc->lastFrame + 1;
  if (cc->lastFrame == 1)
    for (kora_centroid_summit_ring& r : cc->summits) r.frame = 0;
  cc->sharingFrame = cc->lastFrame;
}

int32_t kora_centroid_conncomp_process_init(kora_centroid_conncomp* cc, KORA_TOUCH_IDMAP* map) {
  if (cc == nullptr || map == nullptr) {
    TOUCH_LOG(3, "%s: invalid arguments", "kora_centroid_conncomp_process_init");
    return -1;
  }
  if (cc->currentIDMap != nullptr) {
    TOUCH_LOG(3, "%s: IDmap already open", "kora_centroid_conncomp_process_init");
    return -1;
  }
  cc->currentIDMap = map;
  map->nIDs = 0;
  return 0;
}

int32_t kora_centroid_conncomp_process_final(kora_centroid_conncomp* cc, int32_t* nIDs) {
  if (cc == nullptr || cc->currentIDMap == nullptr) {
    TOUCH_LOG(3, "%s: final called when IDmap is not initialized", "kora_centroid_conncomp_process_final");
    return -1;
  }
  if (nIDs != nullptr) *nIDs = cc->currentIDMap->nIDs;
  cc->currentIDMap = nullptr;
  return 0;
}

namespace {

// The mapping itself, in the blob's centroid without a call.
[[gnu::always_inline]] inline int32_t pixmap(const kora_centroid_conncomp* cc, int64_t accum_x_from_table,
                                             int64_t accum_y_from_table, int64_t accum_x, int64_t accum_y,
                                             int64_t totweight, int64_t sumX, int64_t sumY, int32_t numPts,
                                             int32_t ulxy[2], KORA_TOOLTYPE tool) {
  if (cc == nullptr || cc->screen == nullptr || ulxy == nullptr || totweight <= 0) return -1;
  const KORA_SCREEN* s = cc->screen;
  int32_t X, Y;
  if (s->sensorPositionTablesEnabled && s->sensorPositionTableTx_PixQ1 != nullptr) {
    X = sat32((accum_x_from_table + totweight / 2) / totweight * 8);
    Y = sat32((accum_y_from_table + totweight / 2) / totweight * 8);
  } else {
    X = sat_trunc((static_cast<double>(accum_x) / static_cast<double>(totweight) + s->sensorToPixelSpaceOffsetX) *
                  s->ulXscale);
    Y = sat_trunc((static_cast<double>(accum_y) / static_cast<double>(totweight) + s->sensorToPixelSpaceOffsetY) *
                  s->ulYscale);
  }

  const bool stylus = tool == KORA_TOOLTYPE_STYLUS;
  // De-shadowing compares the weighted centroid with the plain mean of the
  // blob's sensors; both are taken in sensor orientation, before any flip.
  if (stylus && numPts > 4) {
    const int64_t h = s->ulXscale >> 1;
    const int64_t mx = static_cast<int64_t>(s->ulXscale) * sumX / numPts;
    const int64_t my = static_cast<int64_t>(s->ulYscale) * sumY / numPts;
    const int32_t mX = sat32(h - X + mx);
    const int32_t mY = sat32(h - Y + my);
    TOUCH_LOG(3, "DESHADOW Metric: %ld", static_cast<long>(mX));
    X = sat32(static_cast<int64_t>(X) - sat_trunc(mX * static_cast<double>(cc->asymmetryDebiasFactor)));
    Y = sat32(static_cast<int64_t>(Y) - sat_trunc(mY * static_cast<double>(cc->asymmetryDebiasFactor)));
  }

  if (cc->sensorFlipX) X = sat32(static_cast<int64_t>(s->screenPixelWidth_Q) - 16 - X);
  if (cc->sensorFlipY) Y = sat32(static_cast<int64_t>(s->screenPixelHeight_Q) - 16 - Y);

  if (!stylus) {
    if (X <= s->edgeAdjThreLowX) {
      const double d = static_cast<double>(s->edgeAdjThreLowX) - X;
      X = sat32(static_cast<int64_t>(X) - sat_trunc(d * (s->edgeBiasStartSlopeTx_L + d * s->edgeAdjustFactorTx_L)));
    } else if (X >= s->edgeAdjThreHighX) {
      const double d = static_cast<double>(X) - s->edgeAdjThreHighX;
      X = sat32(static_cast<int64_t>(X) + sat_trunc(d * (s->edgeBiasStartSlopeTx_H + d * s->edgeAdjustFactorTx_H)));
    }
    if (Y <= s->edgeAdjThreLowY) {
      const double d = static_cast<double>(s->edgeAdjThreLowY) - Y;
      Y = sat32(static_cast<int64_t>(Y) - sat_trunc(d * (s->edgeBiasStartSlopeRx_L + d * s->edgeAdjustFactorRx_L)));
    } else if (Y >= s->edgeAdjThreHighY) {
      const double d = static_cast<double>(Y) - s->edgeAdjThreHighY;
      Y = sat32(static_cast<int64_t>(Y) + sat_trunc(d * (s->edgeBiasStartSlopeRx_H + d * s->edgeAdjustFactorRx_H)));
    }
  } else {
    if (X <= s->edgeAdjThreLowX_1mmStylus) {
      const double d = static_cast<double>(X) - s->edgeAdjThreLowX_1mmStylus;
      X = sat32(static_cast<int64_t>(X) - sat_trunc(d * d * s->edgeAdjustFactorX_1mmStylus_L));
    } else if (X >= s->edgeAdjThreHighX_1mmStylus) {
      const double d = static_cast<double>(X) - s->edgeAdjThreHighX_1mmStylus;
      X = sat32(static_cast<int64_t>(X) + sat_trunc(d * d * s->edgeAdjustFactorX_1mmStylus_R));
    }
    if (Y <= s->edgeAdjThreLowY_1mmStylus) {
      const double d = static_cast<double>(Y) - s->edgeAdjThreLowY_1mmStylus;
      Y = sat32(static_cast<int64_t>(Y) - sat_trunc(d * d * s->edgeAdjustFactorY_1mmStylus_T));
    } else if (Y >= s->edgeAdjThreHighY_1mmStylus) {
      const double d = static_cast<double>(Y) - s->edgeAdjThreHighY_1mmStylus;
      Y = sat32(static_cast<int64_t>(Y) + sat_trunc(d * d * s->edgeAdjustFactorY_1mmStylus_B));
    }
  }

  if (cc->coordSwapXY) {
    ulxy[0] = Y;
    ulxy[1] = X;
  } else {
    ulxy[0] = X;
    ulxy[1] = Y;
  }
  return 0;
}

}  // namespace

int32_t kora_centroid_pixmap(const kora_centroid_conncomp* cc, int64_t accum_x_from_table, int64_t accum_y_from_table,
                             int64_t accum_x, int64_t accum_y, int64_t totweight, int64_t sumX, int64_t sumY,
                             int32_t numPts, int32_t ulxy[2], KORA_TOOLTYPE tool) {
  return pixmap(cc, accum_x_from_table, accum_y_from_table, accum_x, accum_y, totweight, sumX, sumY, numPts, ulxy,
                tool);
}

int32_t kora_centroid_conncomp_process_single_blob(kora_centroid_conncomp* cc, const mlev_t* ml, int32_t level,
                                                   int32_t classIdx, const int32_t* image, const int32_t* tvec,
                                                   KORA_TOOLTYPE tool) {
  static const char* const fn = "kora_centroid_conncomp_process_single_blob";
  if (cc == nullptr || cc->currentIDMap == nullptr) {
    TOUCH_LOG(3, "%s: called without initialization", fn);
    return -1;
  }
  if (ml == nullptr || ml->initialized_flag != MLEV_INITIALIZED_FLAG || image == nullptr || tvec == nullptr ||
      ml->W != cc->width || ml->H != cc->height || level < 0 || level >= ml->L || classIdx < 0 ||
      classIdx >= ml->pNClass[level] || !ml->bShapeComputed[level]) {
    TOUCH_LOG(3, "%s: invalid blob (level %d, class %d)", fn, level, classIdx);
    return -1;
  }
  KORA_TOUCH_IDMAP* map = cc->currentIDMap;
  if (map->nIDs < 0 || map->nIDs >= KORA_TOUCH_MAP_SIZE || map->touch[map->nIDs] == nullptr) {
    TOUCH_LOG(3, "%s: touch map full (%d)", fn, map->nIDs);
    return -1;
  }
  const int32_t W = ml->W, H = ml->H;
  const int32_t i = kora_mlev_idx(ml, level, classIdx);
  const int32_t px = ml->peakX[i], py = ml->peakY[i];
  const int32_t r = tool == KORA_TOOLTYPE_STYLUS ? cc->maxDist_stylus : cc->maxDist_finger;
  // The class's pixels count, and its features (computed, as checked above)
  // hold its bounding box. A finger also counts the samples below the level
  // in a ring of one around that box: noise takes the samples near the level
  // in and out of the blob from frame to frame, and each of them moved the
  // centroid by a step; counted either way, they move it only by their
  // noise. Where the ring would leave the panel, or another blob of the
  // level lies in it or beside it, the blob's pixels alone count: a finger
  // at the edge weighs as the edge correction expects, and two close fingers
  // are neither drawn together nor pushed apart. Where the ring would move
  // the centroid by more than its flank does, something beside the finger
  // lifts it, and the blob's pixels alone count too.
  const int32_t bx0 = ml->minX[i], bx1 = ml->maxX[i], by0 = ml->minY[i], by1 = ml->maxY[i];
  const uint8_t lbl = static_cast<uint8_t>(classIdx + 1);
  const bool mayRing = tool != KORA_TOOLTYPE_STYLUS && bx0 >= 1 && bx1 <= W - 2 && by0 >= 1 && by1 <= H - 2;
  const int32_t grow = mayRing ? 1 : 0;
  // The window: around the peak, within the panel and the (grown) box.
  const int32_t x0 = std::max({px - r, 0, bx0 - grow});
  const int32_t x1 = std::min({px + r, W - 1, bx1 + grow});
  const int32_t y0 = std::max({py - r, 0, by0 - grow});
  const int32_t y1 = std::min({py + r, H - 1, by1 + grow});
  // The labels are looked at two beyond the box (clipped), for another blob
  // in the ring or beside it.
  const int32_t lx0 = mayRing ? std::max(bx0 - 2, 0) : x0, lx1 = mayRing ? std::min(bx1 + 2, W - 1) : x1;
  const int32_t ly0 = mayRing ? std::max(by0 - 2, 0) : y0, ly1 = mayRing ? std::min(by1 + 2, H - 1) : y1;
  const int32_t* rxTable = cc->screen->sensorPositionTableRx_PixQ1;
  const int32_t* txTable = cc->screen->sensorPositionTableTx_PixQ1;
  const bool tables = cc->screen->sensorPositionTablesEnabled && rxTable != nullptr && txTable != nullptr;
  const int32_t shift = cc->nshifts;
  // The labelling keeps each pixel's labels (one per level) in one block,
  // pixel after pixel: a row's labels at a level are nl apart.
  const int32_t nl = ml->nLevs;
  const auto labels = [&](int32_t y) { return ml->ppucMap[y * W] + level; };
  bool ring = mayRing;
  // Another blob's label lies in its own box: only where a box meets the
  // area are the labels looked at.
  for (int32_t c = 0; ring && c < ml->pNClass[level]; ++c) {
    const int32_t k = kora_mlev_idx(ml, level, c);
    if (c == classIdx || ml->minX[k] > lx1 || ml->maxX[k] < lx0 || ml->minY[k] > ly1 || ml->maxY[k] < ly0) continue;
    const int32_t ax = std::max<int32_t>(lx0, ml->minX[k]), bx = std::min<int32_t>(lx1, ml->maxX[k]);
    const int32_t ay = std::max<int32_t>(ly0, ml->minY[k]), by = std::min<int32_t>(ly1, ml->maxY[k]);
    for (int32_t y = ay; ring && y <= by; ++y) {
      const uint8_t* lp = labels(y) + ax * nl;
      for (int32_t x = ax; x <= bx; ++x, lp += nl) {
        if (*lp != 0 && *lp != lbl) {
          ring = false;
          break;
        }
      }
    }
  }
  // No other blob's label lies within two of the box: the summit's samples
  // need no look at theirs.
  const bool clear = ring;
  // One pass over the window gathers the blob's sums and the ring's apart:
  // the weights and the positions the centroid takes (the tables' or the
  // lines'), and the unshifted weights on the lines that judge the ring's
  // balance.
  int64_t bw = 0, bwx = 0, bwy = 0, bv = 0, bvx = 0, bvy = 0, bsx = 0, bsy = 0;
  int64_t rw = 0, rwx = 0, rwy = 0, rv = 0, rvx = 0, rvy = 0;
  int32_t bn = 0;
  // The labels of a level lie one pixel's block (nl) apart.
  const uint8_t* lab = ml->ppucMap[0] + level;
  const auto pass = [&](auto useTables, auto withRing, auto withCount) {
    // Without the ring only the blob's own samples count, and none lies
    // outside its box.
    const int32_t xa = withRing ? x0 : std::max(x0, bx0), xb = withRing ? x1 : std::min(x1, bx1);
    const int32_t ya = withRing ? y0 : std::max(y0, by0), yb = withRing ? y1 : std::min(y1, by1);
    // On the lines, a sum weighed by the row is the last row's times the
    // sum less the sums of the rows before the last, each as it stood
    // after its row (t*): no product per row.
    int64_t tbw = 0, tbv = 0, trw = 0, trv = 0, tbn = 0;
    for (int32_t y = ya; y <= yb; ++y) {
      const uint8_t* lp = lab + (static_cast<ptrdiff_t>(y) * W + xa) * nl;
      const int32_t* img = image + static_cast<ptrdiff_t>(y) * W;
      // With tables a row's sums take the row's position once.
      int64_t w0 = 0, w1 = 0;
      int32_t n0 = 0;
      if (useTables) {
        w0 = bw;
        w1 = rw;
      }
      // Rows are short: unrolled, the loop costs less per sample.
#pragma GCC unroll 4
      for (int32_t x = xa; x <= xb; ++x, lp += nl) {
        const uint8_t l = *lp;
        const bool own = l == lbl;
        if (!withRing && !own) continue;
        const int32_t v = img[x];
        if (v <= 0) continue;
        const int64_t w = v >> shift;
        const int64_t px_ = useTables ? rxTable[x] : x;
        if (own) {
          bw += w;
          bwx += w * px_;
          if (withRing) {
            bv += v;
            bvx += static_cast<int64_t>(v) * x;
          }
          if (withCount) {
            n0 += 1;
            bsx += x;
          }
        } else if (withRing) {
          // With the ring no other blob's label lies in the window.
          rw += w;
          rwx += w * px_;
          rv += v;
          rvx += static_cast<int64_t>(v) * x;
        }
      }
      if (useTables) {
        const int64_t py_ = txTable[y];
        bwy += (bw - w0) * py_;
        if (withRing) rwy += (rw - w1) * py_;
      }
      if (withCount) bn += n0;
      if (y < yb) {
        if (!useTables) {
          tbw += bw;
          if (withRing) trw += rw;
        }
        if (withRing) {
          tbv += bv;
          trv += rv;
        }
        if (withCount) tbn += bn;
      }
    }
    if (!useTables) {
      bwy = yb * bw - tbw;
      if (withRing) rwy = yb * rw - trw;
    }
    if (withRing) {
      bvy = yb * bv - tbv;
      rvy = yb * rv - trv;
    }
    if (withCount) bsy = static_cast<int64_t>(yb) * bn - tbn;
  };
  // The sample count and plain position sums serve the stylus's
  // de-shadowing alone.
  using T = std::true_type;
  using F = std::false_type;
  const bool stylus = tool == KORA_TOOLTYPE_STYLUS;
  if (tables)
    stylus ? pass(T{}, F{}, T{}) : ring ? pass(T{}, T{}, F{}) : pass(T{}, F{}, F{});
  else
    stylus ? pass(F{}, F{}, T{}) : ring ? pass(F{}, T{}, F{}) : pass(F{}, F{}, F{});
  // The ring counts when it moves the centroid of the blob's own by at most
  // 0.15 line on each axis: it moves it by (sr - wr sb / wb) / (wb + wr).
  if (ring && bv > 0 && rv > 0) {
    const double wb = static_cast<double>(bv), wr = static_cast<double>(rv);
    const auto close = [&](int64_t sr, int64_t sb) {
      const double d = static_cast<double>(sr) * wb - static_cast<double>(sb) * wr;
      return std::fabs(d) <= 0.15 * wb * (wb + wr);
    };
    ring = close(rvx, bvx) && close(rvy, bvy);
  }
  if (!ring) rw = rwx = rwy = 0;
  int64_t totweight = bw + rw;
  int64_t ax = 0, ay = 0, axt = 0, ayt = 0;
  (tables ? axt : ax) = bwx + rwx;
  (tables ? ayt : ay) = bwy + rwy;
  const int64_t sumX = bsx, sumY = bsy;
  const int32_t numPts = bn;
  const int32_t pc = px + py * W;
  if (tool != KORA_TOOLTYPE_STYLUS && totweight > 0 && px >= 2 && px <= W - 3 && py >= 2 && py <= H - 3 &&
      std::min({image[pc - 1], image[pc + 1], image[pc - W], image[pc + W]}) * kSummitSupport >= image[pc]) {
    // The finger's summit: the 3 x 3 samples around its peak, each weighed
    // by how far it stands above the third highest sample two lines out (a
    // spike or two there lift no base). A broad pedestal under the finger
    // (a hover beside it) lifts the blob's far side and draws the blob's
    // centroid to it; the summit stands out of it. Where the two agree the
    // blob's centroid stays (it is the steadier and has no bias to the
    // sample centres); as they part it gives way. A summit without flanks
    // (a spike) is none.
    int32_t t0 = INT32_MIN, t1 = INT32_MIN, t2 = INT32_MIN;
    // The three highest are the same in any order they are offered.
    const auto take = [&](int32_t p, auto skipLabels) {
      const int32_t v = image[p];
      if (v <= t2) return;
      if (!skipLabels) {
        const uint8_t l = lab[p * nl];
        if (l != lbl && l != 0) return;
      }
      if (v <= t1) {
        t2 = v;
      } else if (v <= t0) {
        t2 = t1;
        t1 = v;
      } else {
        t2 = t1;
        t1 = t0;
        t0 = v;
      }
    };
    const auto around = [&](auto skipLabels) {
#pragma GCC unroll 5
      for (int32_t o = -2; o <= 2; ++o) {
        take(pc - 2 * W + o, skipLabels);
        take(pc + 2 * W + o, skipLabels);
      }
#pragma GCC unroll 3
      for (int32_t o = -W; o <= W; o += W) {
        take(pc + o - 2, skipLabels);
        take(pc + o + 2, skipLabels);
      }
    };
    if (clear) {
      // Without another blob's labels near, the ring is the image's alone:
      // the frame's other hypotheses with this peak take it as it is.
      kora_centroid_summit_ring& sr = cc->summits[static_cast<uint32_t>(pc) % KORA_CENTROID_SUMMIT_SLOTS];
      if (cc->sharingFrame != 0 && sr.frame == cc->sharingFrame && sr.pc == pc && sr.image == image) {
        t0 = sr.top;
        t2 = sr.third;
      } else {
        around(std::true_type{});
        if (cc->sharingFrame != 0) sr = {cc->sharingFrame, image, pc, t0, t2};
      }
    } else {
      around(std::false_type{});
    }
    const int32_t base = t2;
    // A second finger in the same blob, or the flat top of a palm, stands
    // in the ring as high as the summit nearly: no summit of its own.
    const bool summit = 4 * static_cast<int64_t>(t0) <= 3 * static_cast<int64_t>(image[pc]);
    int64_t sw = 0, sx = 0, sy = 0, stx = 0, sty = 0;
    const auto gather = [&](auto useTables) {
#pragma GCC unroll 3
      for (int32_t dy = -1; dy <= 1; ++dy) {
#pragma GCC unroll 3
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t x = px + dx, y = py + dy, p = pc + dx + dy * W;
          if (lab[p * nl] != lbl) continue;
          const int64_t w = static_cast<int64_t>(image[p]) - base;
          if (w <= 0) continue;
          sw += w;
          sx += w * dx;
          sy += w * dy;
          if (useTables) {
            stx += w * rxTable[x];
            sty += w * txTable[y];
          }
        }
      }
    };
    if (summit) tables ? gather(std::true_type{}) : gather(std::false_type{});
    if (sw > 0) {
      const double tw = static_cast<double>(totweight);
      double cx, cy, qx, qy, ux = 1.0, uy = 1.0;
      if (tables) {
        cx = axt / tw;
        cy = ayt / tw;
        qx = static_cast<double>(stx) / sw;
        qy = static_cast<double>(sty) / sw;
        ux = cc->screen->ulXscale / 8.0;
        uy = cc->screen->ulYscale / 8.0;
      } else {
        cx = ax / tw;
        cy = ay / tw;
        qx = px + static_cast<double>(sx) / sw;
        qy = py + static_cast<double>(sy) / sw;
      }
      const double ex = (qx - cx) / ux, ey = (qy - cy) / uy, d2 = ex * ex + ey * ey;
      const double a = d2 <= kSummitAgree * kSummitAgree
                           ? 0.0
                           : std::min((std::sqrt(d2) - kSummitAgree) / (kSummitPart - kSummitAgree), 1.0);
      if (a > 0.0) {
        const double nx = (cx + a * (qx - cx)) * tw, ny = (cy + a * (qy - cy)) * tw;
        if (tables) {
          axt = static_cast<int64_t>(std::llround(nx));
          ayt = static_cast<int64_t>(std::llround(ny));
        } else {
          ax = static_cast<int64_t>(std::llround(nx));
          ay = static_cast<int64_t>(std::llround(ny));
        }
      }
    }
  }
  if (totweight == 0) {
    // A blob too weak to weigh is left out; the frame goes on.
    TOUCH_LOG(3, "%sTouch Warning: totweight for id=%d is 0\n", fn, classIdx);
    return 0;
  }
  KORA_TOUCH_ELEM* e = map->touch[map->nIDs];
  std::memset(e, 0, sizeof(*e));
  e->id = -1;
  e->state = TOUCH_STATE_NONE;
  pixmap(cc, axt, ayt, ax, ay, totweight, sumX, sumY, numPts, e->xy.ulxy, tool);
  const uint32_t half = cc->screen->ulHalf;
  e->x = q4_to_pixels(e->xy.ulxy[0], half);
  e->y = q4_to_pixels(e->xy.ulxy[1], half);
  e->tool = tool;
  e->area = ml->area[i];
  e->z_feature = ml->z_feature[i];
  e->orientation = ml->orientation[i];
  e->hasOrientation = ml->hasOrientation[i];
  e->major = static_cast<uint32_t>(ml->major[i]);
  e->minor = static_cast<uint32_t>(ml->minor[i]);
  e->lumpID = ml->meta_lumpsID[i];
  e->M_00 = ml->M_00[i];
  e->peakVal = ml->peakVals[i] >> 4;
  e->pixelCountAtMax8Lvl = ml->mm2area_at_maxVal_8_lev[i];
  e->volAtMax8Lvl = ml->area_at_maxVal_8_lev[i];
  e->telem_lev = level;
  e->c = classIdx;
  e->telem_thresh = tvec[level];
  map->nIDs += 1;
  return 0;
}
