/*
 * Smooths touch coordinates in place with a recursive low-pass whose strength is chosen again for
 * each sample. The process routine averages the noise ratio, turns it into a minimum latency, and
 * sends each sample through its identifier's window, latency choice and filter step, in that
 * order, because the choice reads the sample just stored. Windows, latencies and filter states
 * live in one module-wide array, while restart flags, motion scales and noise history live in the
 * caller's record. Create must run before reset, and reset before processing. Speed estimation is
 * a separate path that shares only the record.
 */
#include "kora_iir_filter3.h"
#include "kora_sat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mmOSAL.h"
#include "vsl.h"

namespace {

// Shared by all filter records: two records that process the same identifier work on the same
// window and filter state.
STRUCT_PP struFit[KORA_IIR_NUM_IDS];

constexpr float kNsrWeight = 0.18181819f;  // 2 / 11
// Bounds must stay in descending order, since the lookup stops at the first one reached. A ratio
// of 0.12 misses 0.20 and 0.15, reaches 0.11 and gives level 5; one of 0.01 falls through to the
// first 0.0 bound and gives level 0.
constexpr float kBucketBound[KORA_IIR_NSR_BUCKETS] = {0.20f, 0.15f, 0.11f, 0.07f, 0.02f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr int kBucketLevel[KORA_IIR_NSR_BUCKETS] = {11, 7, 5, 3, 1, 0, 0, 0, 0, 0};
// The sample counter only matters modulo 8 and as "more than 7"; it is
// folded back before it could overflow.
constexpr int kCounterFold = 1 << 29;

bool valid_id(int id) { return id >= 0 && id < KORA_IIR_NUM_IDS; }

uint64_t dist2(ComplexShort a, ComplexShort b) {
  // Widened because a difference of two 16-bit values can reach 65535, whose square no longer fits
  // 32 bits.
  const int64_t dx = static_cast<int64_t>(a.x) - b.x;
  const int64_t dy = static_cast<int64_t>(a.y) - b.y;
  return static_cast<uint64_t>(dx * dx + dy * dy);
}

// New state and output of one axis.
void iir_axis(int64_t p, int64_t s, int L, int64_t* ns, int64_t* out) {
  // The new state is (p + L * s) / (L + 1), rounded, in sixteenths. The listed cases take the
  // output from the same sum with four more bits of shift, so it is rounded once, not twice. With
  // L = 3, s = 1600 and p = 1760, the state becomes 6562 >> 2 = 1640 and the output 6592 >> 6 =
  // 103.
  switch (L) {
    case 1:
      *ns = (p + s + 1) >> 1;
      *out = (p + s + 16) >> 5;
      return;
    case 3:
      *ns = (p + 3 * s + 2) >> 2;
      *out = (p + 3 * s + 32) >> 6;
      return;
    // 1365 / 8192 stands in for 1/6; the cases 11 and 23 use the same factor with one and two more
    // bits of shift for 1/12 and 1/24.
    case 5:
      *ns = ((p + 5 * s) * 1365 + 4096) >> 13;
      *out = ((p + 5 * s) * 1365 + 65536) >> 17;
      return;
    case 7:
      *ns = (p + 7 * s + 4) >> 3;
      *out = (p + 7 * s + 64) >> 7;
      return;
    case 11:
      *ns = ((p + 11 * s) * 1365 + 8192) >> 14;
      *out = ((p + 11 * s) * 1365 + 131072) >> 18;
      return;
    case 15:
      *ns = (p + 15 * s + 8) >> 4;
      *out = (p + 15 * s + 128) >> 8;
      return;
    case 23:
      *ns = ((p + 23 * s) * 1365 + 16384) >> 15;
      *out = ((p + 23 * s) * 1365 + 262144) >> 19;
      return;
    case 31:
      *ns = (p + 31 * s + 16) >> 5;
      *out = (p + 31 * s + 256) >> 9;
      return;
    // Other latencies need a real division. The built-in tables and motion thresholds never ask
    // for one, so only a direct caller gets here.
    default: {
      const int64_t l = L;
      *ns = (s * l + (l + 1) / 2 + p) / (l + 1);
      *out = *ns >> 4;
      return;
    }
  }
}

int32_t narrow32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

int kora_iir_filter3_create(kora_iir_filter3* f, KORA_SCREEN* screen) {
  // Runs before the null check and clears the state of every record, so creating a second record
  // restarts the windows of the first.
  std::memset(struFit, 0, sizeof(struFit));
  if (f == nullptr) return -1;
  f->screen = screen;
  f->nsrNumBucket = KORA_IIR_NSR_BUCKETS;
  f->nsrBucketNSRValue = static_cast<float*>(MM_MALLOC(sizeof(float) * KORA_IIR_NSR_BUCKETS));
  f->nsrBucketIIRLevel = static_cast<int*>(MM_MALLOC(sizeof(int) * KORA_IIR_NSR_BUCKETS));
  // Both allocations are tried before the test; destroy copes with either pointer being null.
  if (f->nsrBucketNSRValue == nullptr || f->nsrBucketIIRLevel == nullptr) {
    kora_iir_filter3_destroy(f);
    return -1;
  }
  for (int b = 0; b < KORA_IIR_NSR_BUCKETS; ++b) {
    f->nsrBucketNSRValue[b] = kBucketBound[b];
    f->nsrBucketIIRLevel[b] = kBucketLevel[b];
  }
  return 0;
}

void ResetTouchVelocityEstimator(TouchVelocityEstimator* e) {
  if (e == nullptr) return;
  e->hasVelEstimation = 0;
  e->lastEstVelSquare = 0;
  e->lastTouchTime = 0;
  // A negative X marks that there is no earlier position, so the next update only stores its
  // sample and makes no estimate.
  e->lastTouchX = -100;
  e->lastTouchY = -100;
}

int kora_iir_filter3_reset(kora_iir_filter3* f, const kora_config_output_linearity_iir_type* cfg) {
  if (f == nullptr || cfg == nullptr) return -1;
  f->enabled = cfg->enabled ? 1 : 0;
  for (int i = 0; i < KORA_IIR_NUM_IDS; ++i) {
    // The shared window is not cleared here; this flag makes the identifier's next filtered sample
    // do that.
    f->iir_output[i].firstTimeFlag = 1;
    ResetTouchVelocityEstimator(&f->touchVelEstimator[i]);
    f->groupDelayThreshMultiplierQ4[i] = cfg->groupDelayMultiplierQ4_short;
  }
  f->hasTouchVelEstimation = 0;
  f->groupDelayShrt = cfg->groupDelayMultiplierQ4_short;
  f->groupDelayMedi = cfg->groupDelayMultiplierQ4_medium;
  f->groupDelayLong = cfg->groupDelayMultiplierQ4_long;
  f->pastNSR = 0.0f;
  f->nsrEwmaFilterWeight = kNsrWeight;
  f->nsrNumBucket = KORA_IIR_NSR_BUCKETS;
  if (f->nsrBucketNSRValue != nullptr && f->nsrBucketIIRLevel != nullptr) {
    for (int b = 0; b < KORA_IIR_NSR_BUCKETS; ++b) {
      f->nsrBucketNSRValue[b] = kBucketBound[b];
      f->nsrBucketIIRLevel[b] = kBucketLevel[b];
    }
  }
  return 0;
}

int kora_iir_filter3_reset_id(kora_iir_filter3* f, int id) {
  if (f == nullptr || !valid_id(id)) return -1;
  // Only the speed history is dropped. Position filtering continues from its old state unless the
  // process routine raises the restart flag.
  if (f->enabled) ResetTouchVelocityEstimator(&f->touchVelEstimator[id]);
  return 0;
}

void kora_iir_filter3_destroy(kora_iir_filter3* f) {
  if (f == nullptr) return;
  if (f->nsrBucketNSRValue != nullptr) MM_FREE(f->nsrBucketNSRValue);
  if (f->nsrBucketIIRLevel != nullptr) MM_FREE(f->nsrBucketIIRLevel);
  f->nsrBucketNSRValue = nullptr;
  f->nsrBucketIIRLevel = nullptr;
}

float nsrEwmaFiltering(kora_iir_filter3* f, float ratio) {
  if (f == nullptr) return 0.0f;
  // A single NaN would otherwise stay in the running average for good.
  if (!std::isfinite(ratio)) ratio = 0.0f;
  // Moves the average by 2/11 of the difference. Starting from 0, a ratio of 0.22 gives 0.04,
  // which maps to level 1; a second one gives about 0.073, which maps to level 3.
  f->pastNSR = std::fmaf(f->nsrEwmaFilterWeight, ratio - f->pastNSR, f->pastNSR);
  return f->pastNSR;
}

int nsrValueBucketing(const kora_iir_filter3* f, float nsr) {
  if (f == nullptr || f->nsrBucketNSRValue == nullptr || f->nsrBucketIIRLevel == nullptr) return 1;
  const int n = std::clamp(f->nsrNumBucket, 0, KORA_IIR_NSR_BUCKETS);
  for (int b = 0; b < n; ++b)
    if (nsr >= f->nsrBucketNSRValue[b]) return f->nsrBucketIIRLevel[b];
  return 1;
}

ComplexShort IIR_Filtering(ComplexShort pointIn, ComplexInt* s, int L) {
  if (s == nullptr) return pointIn;
  const int64_t px = static_cast<int64_t>(pointIn.x) * 16;
  const int64_t py = static_cast<int64_t>(pointIn.y) * 16;
  // Latency zero means no smoothing, but the state must still follow the input so that later
  // smoothing starts from the current position.
  if (L <= 0) {
    s->x = narrow32(px);
    s->y = narrow32(py);
    return pointIn;
  }
  int64_t nsx = 0, nsy = 0, ox = 0, oy = 0;
  iir_axis(px, s->x, L, &nsx, &ox);
  iir_axis(py, s->y, L, &nsy, &oy);
  s->x = narrow32(nsx);
  s->y = narrow32(nsy);
  return ComplexShort{sat16(narrow32(ox)), sat16(narrow32(oy))};
}

static void store_in_window(ComplexShort pointIn, int ID, char newIDFlag) {
  STRUCT_PP& w = struFit[ID];
  if (newIDFlag) {
    // This also wipes the latency and filter state, so the window must be stored before
    // AdptiveIIR_Filtering primes them.
    std::memset(&w, 0, sizeof(w));
    w.win_pointer = 0;
  } else {
    w.win_pointer += 1;
    // The amount subtracted is a multiple of 8, so the ring slot stays the same, and the count
    // stays far above 7.
    if (w.win_pointer >= 2 * kCounterFold) w.win_pointer -= kCounterFold;
  }
  w.winBuffer[w.win_pointer & 7] = pointIn;
}

ComplexShort AdaptiveWindow(ComplexShort pointIn, int ID, char newIDFlag) {
  if (!valid_id(ID)) return pointIn;
  store_in_window(pointIn, ID, newIDFlag);
  return pointIn;
}

ComplexShort AdptiveIIR_Filtering(ComplexShort pointIn, int ID, char newIDFlag, unsigned int g,
                                  int chargerNoiseRequestedIIRLevel) {
  if (!valid_id(ID)) return pointIn;
  STRUCT_PP& w = struFit[ID];
  // The first sample passes unchanged and primes the state, whatever latency the noise level
  // requests.
  if (newIDFlag) {
    w.IIR_latency = 1;
    w.lastIIROutput.x = static_cast<int32_t>(pointIn.x) * 16;
    w.lastIIROutput.y = static_cast<int32_t>(pointIn.y) * 16;
    return pointIn;
  }
  const uint32_t c = static_cast<uint32_t>(w.win_pointer);
  const ComplexShort cur = w.winBuffer[c & 7];
  const uint64_t gp = (g != 0) ? g : 16u;
  const uint64_t gm = gp & 0x0FFFFFFFu;
  int latency = w.IIR_latency;
  // A smoothed touch is judged by its movement since four samples ago, which exists once c is
  // above 3. With g = 16 the limits are 64, 256 and 1392, so a move of 10 units (d2 = 100) gives
  // latency 7. Without enough history the previous latency is kept.
  if (latency > 1 && c > 3) {
    const uint64_t d2 = dist2(cur, w.winBuffer[(c + 4) & 7]);
    if (d2 < 4 * gp)
      latency = 15;
    else if (d2 < 16 * gp)
      latency = 7;
    else if (d2 < 87 * gm)
      latency = 3;
    else
      latency = 1;
  } else if (latency <= 1 && c > 7) {
    // Slot c + 1 holds the sample from seven steps back, so a lightly filtered touch must stay
    // slow for longer before smoothing rises. With g = 16, a move of 30 units gives 900, below
    // 1024, and latency 7. Latency 15 can only follow from the other branch on a later sample.
    const uint64_t d2 = dist2(cur, w.winBuffer[(c + 1) & 7]);
    if (d2 < 64 * gp)
      latency = 7;
    else if (d2 < 348 * gm)
      latency = 3;
    else if (d2 < 31250 * gm)
      latency = 1;
    else
      latency = 0;
  }
  // Noise can raise the latency but not lower it. The raised value is stored, so it also decides
  // which motion test the next sample takes.
  if (chargerNoiseRequestedIIRLevel > latency) latency = std::min(chargerNoiseRequestedIIRLevel, INT16_MAX);
  w.IIR_latency = static_cast<short>(latency);
  return IIR_Filtering(pointIn, &w.lastIIROutput, latency);
}

ComplexShort PostProcessing(ComplexShort pointIn, int ID, char newIDFlag, unsigned int g,
                            int chargerNoiseRequestedIIRLevel) {
  if (!valid_id(ID)) return pointIn;
  store_in_window(pointIn, ID, newIDFlag);
  return AdptiveIIR_Filtering(pointIn, ID, newIDFlag, g, chargerNoiseRequestedIIRLevel);
}

int kora_iir_filter3_process(kora_iir_filter3* f, const KORA_TOUCH_IDMAP* touch,
                             kora_charger_noise_level_type /*noiseLevel*/, float noiseToSignalRatio,
                             KORA_BEFilters* b) {
  if (f == nullptr || touch == nullptr || b == nullptr) return -1;
  if (!f->enabled) return 0;
  for (int i = 0; i < KORA_IIR_NUM_IDS; ++i) {
    if (touch->idMap[i] == -1 || b->isDroppedStatus[i] == ISDROPPED_STATUS_KILLED) {
      f->iir_output[i].firstTimeFlag = 1;
      // Zero selects the default scale of 16 in AdptiveIIR_Filtering, and this holds until the
      // next reset.
      f->groupDelayThreshMultiplierQ4[i] = 0;
      continue;
    }
    // A dropped touch keeps its flag and state, so filtering resumes where it stopped.
    if (b->isDroppedStatus[i] == ISDROPPED_STATUS_DROPPED) continue;
    const kora_debounce_state_type st = b->state[i];
    if (st == TOUCH_STATE_B || st == TOUCH_STATE_C || st == TOUCH_STATE_D) {
      f->iir_output[i].firstTimeFlag = 1;
      continue;
    }
    // The average advances once per filtered identifier, not once per frame.
    const int L0 = nsrValueBucketing(f, nsrEwmaFiltering(f, noiseToSignalRatio));
    const int n = std::clamp<int32_t>(b->nTouches[i], 0, KORA_BEF_MAX_SAMPLES);
    for (int k = 0; k < n; ++k) {
      CoordType& s = b->ppXY[i][k];
      const ComplexShort in{sat16(s.x), sat16(s.y)};
      const ComplexShort out = PostProcessing(in, i, static_cast<char>(f->iir_output[i].firstTimeFlag != 0),
                                              f->groupDelayThreshMultiplierQ4[i], L0);
      // Cleared inside the loop so that the remaining samples of the batch build on the first.
      f->iir_output[i].firstTimeFlag = 0;
      s.x = out.x;
      s.y = out.y;
    }
  }
  return 0;
}

void UpdateTouchVelocityEstimator(TouchVelocityEstimator* e, int x, int y, uint32_t t, uint32_t* pMaxVelSquare,
                                  char* pHasEstimate) {
  if (e == nullptr) return;
  // The sum is widened so that it cannot wrap near the top of the clock. After a wrap from
  // UINT32_MAX to 0 the test passes, and the unsigned subtraction below still gives 1.
  if (e->lastTouchX >= 0 && static_cast<uint64_t>(t) <= static_cast<uint64_t>(e->lastTouchTime) + 2) {
    // |d| is capped at 2^31 so the squares and their sum fit 64 bits.
    const uint64_t dx =
        std::min<uint64_t>(static_cast<uint64_t>(std::llabs(static_cast<int64_t>(x) - e->lastTouchX)), 1ull << 31);
    const uint64_t dy =
        std::min<uint64_t>(static_cast<uint64_t>(std::llabs(static_cast<int64_t>(y) - e->lastTouchY)), 1ull << 31);
    uint64_t v = dx * dx + dy * dy;
    const uint32_t dt = t - e->lastTouchTime;
    if (dt != 0) v /= dt;
    const uint32_t v32 = static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX));
    e->hasVelEstimation = 1;
    e->lastEstVelSquare = v32;
    // The maximum is only ever raised, so the caller must start it at zero.
    if (pMaxVelSquare != nullptr && v32 > *pMaxVelSquare) *pMaxVelSquare = v32;
    if (pHasEstimate != nullptr) *pHasEstimate = 1;
  } else {
    e->hasVelEstimation = 0;
  }
  e->lastTouchX = x;
  e->lastTouchY = y;
  e->lastTouchTime = t;
}

int kora_iir_filter3_touch_velocity_estimate_process(kora_iir_filter3* f, const KORA_TOUCH_IDMAP* touch,
                                                     unsigned int t) {
  if (f == nullptr || touch == nullptr) return -1;
  if (!f->enabled) return 0;
  // Reads the global record, so positions are as filtered as earlier stages have left them.
  const KORA_BEFilters& b = kora_filtered_touches;
  uint32_t maxV = 0;
  char any = 0;
  for (int i = 0; i < KORA_IIR_NUM_IDS; ++i) {
    const int32_t slot = touch->idMap[i];
    if (slot < 0 || slot >= KORA_TOUCH_MAP_SIZE || touch->touch[slot] == nullptr) continue;
    if (touch->touch[slot]->state == TOUCH_STATE_C) continue;
    const int n = std::clamp<int32_t>(b.nTouches[i], 0, KORA_BEF_MAX_SAMPLES);
    for (int k = 0; k < n; ++k)
      UpdateTouchVelocityEstimator(&f->touchVelEstimator[i], b.ppXY[i][k].x, b.ppXY[i][k].y, b.ppT[i][k], &maxV, &any);
  }
  // Without a new estimate the previous maximum and its time stay in place; the time tells how old
  // the value is.
  if (any) {
    f->lastMaxEstTouchVelSquare = maxV;
    f->lastMaxEstTouchVelTime = t;
    f->hasTouchVelEstimation = 1;
  }
  return 0;
}
