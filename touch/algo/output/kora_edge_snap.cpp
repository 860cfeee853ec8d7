/*
 * Reports a fast swipe off the screen as one last sample on the border. Each frame, active samples
 * enter a four-slot ring per identifier; when the touch lifts, its last position, its velocity and
 * the border distances decide whether a line fitted through the ring is intersected with a side.
 * One static record holds all state, so every caller shares it. The pixel distances must be
 * derived by a reset first, and the frame call does that itself if needed.
 */
#include "kora_edge_snap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vsl.h"

namespace {

// Ring indices are wrapped with a literal mask of 3, so the size must stay 4 unless those masks
// change too.
constexpr int kRing = 4;
constexpr int64_t kQ15 = 1 << 15;
// Slopes are Q15, 32768 meaning one pixel per pixel. The limit rejects lines almost parallel to
// the side.
constexpr int64_t kMaxSlope = 3840 * kQ15;
// Positions farther than this from the fit's reference are not fitted.
constexpr int64_t kMaxFitOffset = 1 << 20;

struct EdgeSnapState {
  Bool enabled = 1;
  float edgeSnapMinInsideEdgeUM = KORA_EDGE_SNAP_INSIDE_UM_AT_LOAD;
  float edgeSnapMinOutsideEdgeUM = KORA_EDGE_SNAP_OUTSIDE_UM_AT_LOAD;
  int edgeSnapMinInsideEdgenPix = 0;
  int edgeSnapMinOutsideEdgenPix = 0;
  CoordType maxPixDimXY = {};
  Bool bHeadSnapInitialized = 0;
  CoordType circBuffer[KORA_BEF_MAX_IDS][kRing] = {};
  uint8_t headPosition[KORA_BEF_MAX_IDS] = {};
  int8_t nBuffered[KORA_BEF_MAX_IDS] = {};  // -1 after a snap
};

EdgeSnapState s_es;

int to_pixels(float um, float pitch) {
  const float v = um / pitch + 0.5f;
  // The negated comparison also catches NaN. 2147483520 is the largest float below 2^31, so the
  // final cast cannot overflow. Example: 200 um at a 60 um pitch gives 3.83, hence 3 pixels.
  if (!(v > -2147483520.0f)) return INT32_MIN;
  if (v >= 2147483520.0f) return INT32_MAX;
  return static_cast<int>(v);
}

enum Side { kLeft, kTop, kRight, kBottom };

struct Fit {
  int64_t n, su, sv, suu, svv, suv;
};

// Crossing of the fitted line with one side; false when there is none.
bool crossing(const Fit& f, Side side, CoordType R, CoordType size, CoordType* out) {
  // For left and right, y is solved as a function of x; for top and bottom the roles swap, so a
  // vertical swipe still has a finite slope.
  const bool xAxis = side == kLeft || side == kRight;
  const int64_t sa = xAxis ? f.su : f.sv;
  const int64_t sb = xAxis ? f.sv : f.su;
  const int64_t saa = xAxis ? f.suu : f.svv;
  const int64_t var = f.n * saa - sa * sa;
  // No spread along this axis: the samples run parallel to the side or coincide.
  if (var == 0) return false;
  const int64_t cov = f.n * f.suv - f.su * f.sv;
  const int64_t slope = (cov * kQ15) / var;
  if (slope > kMaxSlope || slope < -kMaxSlope) return false;
  // c is n times the intercept; the switch divides by n, with 85/256 standing for a third.
  // Example: samples (20,100) then (10,105), taken relative to the first, give slope -16384 and c
  // 0, so the left side is met at y = 110.
  int64_t c = sb * kQ15 - slope * sa;
  switch (f.n) {
    case 2: c = (c + 1) >> 1; break;
    case 3: c = (c * 85 + 128) >> 8; break;
    case 4: c = (c + 2) >> 2; break;
    default: c /= f.n; break;
  }
  const int64_t sizeA = xAxis ? size.x : size.y;
  const int64_t sizeB = xAxis ? size.y : size.x;
  const int64_t ra = xAxis ? R.x : R.y;
  const int64_t rb = xAxis ? R.y : R.x;
  const int64_t edge = (side == kLeft || side == kTop) ? 0 : sizeA - 1;
  const int64_t b = rb + ((c + slope * (edge - ra) + (kQ15 >> 1)) >> 15);
  if (!(b > -3 && b < sizeB + 3)) return false;
  if (xAxis) {
    out->x = static_cast<int32_t>(edge);
    out->y = static_cast<int32_t>(b);
  } else {
    out->x = static_cast<int32_t>(b);
    out->y = static_cast<int32_t>(edge);
  }
  return true;
}

// Lift-off test of identifier id; snaps its first sample when it passes.
void lift_off(KORA_BEFilters* bef, int32_t id, const velocity_estimate_type* pVel, Bool bFastMoving) {
  const int n = s_es.nBuffered[id];
  const int head = s_es.headPosition[id];
  const CoordType* ring = s_es.circBuffer[id];
  // headPosition is the next slot to write, so head + 3 is the newest sample and head + 2 the one
  // before.
  const CoordType L = ring[(head + 3) & 3];
  const int64_t W = s_es.maxPixDimXY.x;
  const int64_t H = s_es.maxPixDimXY.y;
  const int64_t I = s_es.edgeSnapMinInsideEdgenPix;
  const int64_t O = s_es.edgeSnapMinOutsideEdgenPix;
  // Cleared before the tests, so a lift is judged once; a successful snap replaces it with -1.
  s_es.nBuffered[id] = 0;

  const int64_t dx = (L.x > 0 && L.x < W) ? std::min<int64_t>(L.x, W - L.x) : -1;
  const int64_t dy = (L.y > 0 && L.y < H) ? std::min<int64_t>(L.y, H - L.y) : -1;
  if (I == 0 || dx < 0 || dy < 0 || (dx > I && dy > I)) return;

  int64_t vx = 0, vy = 0;
  if (pVel != nullptr && pVel[id].velocity_t_minus_one != nullptr) {
    vx = pVel[id].velocity_t_minus_one[0] >> 4;
    vy = pVel[id].velocity_t_minus_one[1] >> 4;
  }
  if (!bFastMoving && !(std::llabs(vx) > 250 || std::llabs(vy) > 250)) return;

  // Last position advanced by one velocity step; with no estimator it stays inside and nothing
  // snaps. Example: width 1080, O 4, x 1070: a step of 20 lands 10 beyond and passes, a step of 12
  // lands 2 beyond and fails.
  const int64_t px = L.x + vx;
  const int64_t py = L.y + vy;
  const bool flag[4] = {px < 0, py < 0, px >= W, py >= H};  // left, top, right, bottom
  const bool beyond = (flag[kLeft] && -px > O) || (flag[kRight] && px - W > O) || (flag[kTop] && -py > O) ||
                      (flag[kBottom] && py - H > O);
  if (!beyond) return;

  const CoordType R = ring[(head + 2) & 3];
  Fit f{n, 0, 0, 0, 0, 0};
  for (int i = 1; i <= n; ++i) {
    const CoordType q = ring[(head - i + 2 * kRing) & 3];
    const int64_t u = static_cast<int64_t>(q.x) - R.x;
    const int64_t v = static_cast<int64_t>(q.y) - R.y;
    // Bounded offsets keep the Q15 product of the covariance within 64 bits.
    if (std::llabs(u) > kMaxFitOffset || std::llabs(v) > kMaxFitOffset) return;
    f.su += u;
    f.sv += v;
    f.suu += u * u;
    f.svv += v * v;
    f.suv += u * v;
  }
  int attempts = 0;
  // A corner exit flags two sides; the first in enum order with an acceptable crossing wins.
  for (int side = kLeft; side <= kBottom && attempts < 2; ++side) {
    if (!flag[side]) continue;
    ++attempts;
    CoordType pt;
    if (crossing(f, static_cast<Side>(side), R, s_es.maxPixDimXY, &pt)) {
      bef->ppXY[id][0] = pt;
      bef->nTouches[id] = 1;
      // Back to the active state, so the lifted touch is reported for one more frame; the -1 below
      // then suppresses it.
      bef->state[id] = TOUCH_STATE_A;
      s_es.nBuffered[id] = -1;
      return;
    }
  }
}

}  // namespace

int kora_edgeSnap_reset_internal(float insideEdgeum, float outsideEdgeum, const kora_config_lcd_type* lcd) {
  if (lcd == nullptr || !(lcd->pixelPitchRxUm > 0.0f) || !std::isfinite(lcd->pixelPitchRxUm)) {
    TOUCH_LOG(3, "invalid LCD config");
    return -1;
  }
  if (insideEdgeum > 0.0f) s_es.edgeSnapMinInsideEdgeUM = insideEdgeum;
  if (outsideEdgeum > 0.0f) s_es.edgeSnapMinOutsideEdgeUM = outsideEdgeum;
  s_es.edgeSnapMinInsideEdgenPix = to_pixels(s_es.edgeSnapMinInsideEdgeUM, lcd->pixelPitchRxUm);
  s_es.edgeSnapMinOutsideEdgenPix = to_pixels(s_es.edgeSnapMinOutsideEdgeUM, lcd->pixelPitchRxUm);
  s_es.maxPixDimXY.x = lcd->numRxPixel;
  s_es.maxPixDimXY.y = lcd->numTxPixel;
  s_es.bHeadSnapInitialized = 1;
  return 0;
}

int kora_edgeSnap_reset(const kora_config_edgeSnap* pCfg, const kora_config_lcd_type* pCfgLCD) {
  if (pCfg == nullptr) return -1;
  s_es.enabled = pCfg->enabled ? 1 : 0;
  if (!s_es.enabled) return 0;
  for (int id = 0; id < KORA_BEF_MAX_IDS; ++id) {
    s_es.nBuffered[id] = 0;
    s_es.headPosition[id] = 0;
  }
  return kora_edgeSnap_reset_internal(pCfg->minInsideEdgeUM, pCfg->minOutsideEdgeUM, pCfgLCD);
}

int kora_edgeSnap_process(KORA_BEFilters* b, velocity_estimate_type* pVel, Bool bFastMoving,
                          const kora_config_lcd_type* pCfgLCD) {
  if (!s_es.enabled) return 0;
  if (!s_es.bHeadSnapInitialized && kora_edgeSnap_reset_internal(0.0f, 0.0f, pCfgLCD) != 0) return -1;
  if (b == nullptr) return -1;
  bool processed[KORA_BEF_MAX_IDS] = {};
  const int32_t nIds = std::min<int32_t>(b->nFilterableTouches, KORA_BEF_MAX_IDS);
  for (int32_t k = 0; k < nIds; ++k) {
    const int32_t id = b->IDs[k];
    if (id < 0 || id >= KORA_BEF_MAX_IDS) continue;
    if (b->isDroppedStatus[id] != ISDROPPED_STATUS_NONE || b->nTouches[id] < 1) continue;
    const kora_debounce_state_type st = b->state[id];
    if (st == TOUCH_STATE_A) {
      const int32_t n = std::min<int32_t>(b->nTouches[id], KORA_BEF_MAX_SAMPLES);
      for (int32_t i = 0; i < n; ++i) {
        s_es.circBuffer[id][s_es.headPosition[id]] = b->ppXY[id][i];
        s_es.headPosition[id] = static_cast<uint8_t>((s_es.headPosition[id] + 1) & 3);
        if (s_es.nBuffered[id] <= 3) s_es.nBuffered[id] = static_cast<int8_t>(s_es.nBuffered[id] + 1);
      }
      processed[id] = true;
    } else if (st == TOUCH_STATE_B || st == TOUCH_STATE_C) {
      // Marking the identifier processed preserves the -1, so suppression continues for as long as
      // the touch stays lifted.
      if (s_es.nBuffered[id] == -1) {
        b->isDroppedStatus[id] = ISDROPPED_STATUS_KILLED;
        processed[id] = true;
      } else if (s_es.nBuffered[id] >= 2) {
        lift_off(b, id, pVel, bFastMoving);
        processed[id] = true;
      }
    }
  }
  // An identifier that was absent, dropped or without samples this frame loses its history, so a
  // fit cannot join two separate touches.
  for (int id = 0; id < KORA_BEF_MAX_IDS; ++id)
    if (!processed[id]) s_es.nBuffered[id] = 0;
  return 0;
}

float kora_edge_Snap_getEdgeSnapMinInsideEdgeUm(void) { return s_es.edgeSnapMinInsideEdgeUM; }
float kora_edge_Snap_getEdgeSnapMinOutsideEdgeUm(void) { return s_es.edgeSnapMinOutsideEdgeUM; }
// Changes micrometres only; the pixel distance in use follows at the next successful derivation.
void kora_edge_Snap_setDefaultEdgeSnapMinInsideEdgeUm(float um) { s_es.edgeSnapMinInsideEdgeUM = um; }
void kora_edge_Snap_setDefaultEdgeSnapMinOutsideEdgeUm(float um) { s_es.edgeSnapMinOutsideEdgeUM = um; }
