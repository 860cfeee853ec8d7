// Gated greedy matching of the current blobs against a ring of earlier frames.
#include "kora_hungarian.h"
#include "kora_sat.h"

#include <cmath>
#include <cstring>

#include "kora_helpers.h"
#include "kora_mhype.h"

const int32_t long_div_mults[21] = {0, 1, 1, 85, 1, 51, 21, 9, 1, 7, 51, 23, 21, 39, 9, 17, 1, 15, 7, 53, 51};
const int32_t long_div_rshifts[21] = {0, 0, 1, 8, 2, 8, 7, 6, 3, 6, 9, 8, 8, 9, 7, 8, 4, 8, 7, 10, 10};
const int turnOffVelocityHistOnWater = 0;

namespace {

constexpr int kSlots = KORA_TOUCH_MAP_SIZE;

bool validId(int32_t id) { return id >= 0 && id < KORA_MAX_TOUCH_IDS; }

uint32_t satU32(int64_t v) {
  if (v < 0) return 0;
  if (v > static_cast<int64_t>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

uint32_t addSatU32(uint32_t a, uint32_t b) {
  const uint64_t s = static_cast<uint64_t>(a) + b;
  return s > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(s);
}

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// Float to int with truncation; NaN gives 0 and out-of-range values saturate.
int32_t floatToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

uint8_t clampCount(int32_t v) {
  if (v < 0) return 0;
  if (v > kSlots) return static_cast<uint8_t>(kSlots);
  return static_cast<uint8_t>(v);
}

int depthOf(const EucBipart_Type* pE) {
  const int d = pE->splitDebouncingDepth;
  return d < 1 ? 1 : (d > KORA_EB_MAX_DEPTH ? KORA_EB_MAX_DEPTH : d);
}

// Slot of the frame d frames before the most recent one. A modulo rather than
// the mask, so that a depth of 3 cycles through three slots.
int ringSlot(const EucBipart_Type* pE, int d) {
  const int depth = depthOf(pE);
  const int k = (pE->circBufIdx - d) % depth;
  return k < 0 ? k + depth : k;
}

bool isPending(kora_debounce_state_type s) { return s == TOUCH_STATE_D || s == TOUCH_STATE_D_C; }

int32_t average(uint64_t sum, int32_t n) {
  if (n <= 0) return KORA_EB_SENTINEL;
  if (n > 20) return sat32(static_cast<int64_t>(sum / static_cast<uint64_t>(n)));
  const int64_t s = sum > static_cast<uint64_t>(INT64_MAX / 128) ? INT64_MAX / 128 : static_cast<int64_t>(sum);
  return sat32((s * long_div_mults[n]) >> long_div_rshifts[n]);
}

// An earlier element's prediction and gates, the same for every hypothesis
// of a frame.
struct ElementGate {
  bool active;  // an element with an identifier to match
  bool byVolume;
  int64_t predPix[2];
  // |b - pred| > reach exactly when b lies outside [near, far].
  int64_t near[2], far[2];
};

// Everything the gates of a slot's elements are taken from besides the slot
// and the velocities.
struct GateKey {
  int64_t gate, f;
  int32_t volThresh;
  bool fast, water;
  bool operator==(const GateKey&) const = default;
};

GateKey gate_key(const EucBipart_Type* pE, const EucBiPart_circBuf_counts* pCnts, Bool bWaterDetected,
                 const kora_config_type* config) {
  GateKey k{};
  k.fast = pE->bFastMoving != 0;
  k.water = bWaterDetected != 0;
  k.f = (pCnts->nA > 2) ? 1 : pE->fastFlickFactor;
  int64_t g = (kora_multhype_frameCount() <= 3) ? 2 * static_cast<int64_t>(pE->drummingThresh_npixQ4)
                                                : pE->drummingThresh_npixQ4;
  if (k.water || k.fast) g *= 16;
  k.gate = floatToInt(static_cast<double>(static_cast<float>(g) * pE->frameRateFactor));
  k.volThresh = config->debounce.fastMovingVolTrackingThreshold;
  return k;
}

void predict_elements(const EucBiPart_circBuf_type* pCircBuf, int nTot, const velocity_estimate_type* pVel,
                      const GateKey& k, ElementGate* out) {
  for (int p = 0; p < nTot; ++p) {
    ElementGate& eg = out[p];
    eg.active = false;
    if (pCircBuf->state[p] == TOUCH_STATE_NONE) continue;
    const int32_t i = pCircBuf->id[p];
    if (!validId(i)) continue;
    eg.active = true;
    const velocity_estimate_type& ve = pVel[i];
    for (int a = 0; a < 2; ++a) {
      const int64_t vAbs = abs64(ve.velocity ? ve.velocity[a] : 0);
      const int64_t bAbs = (k.water && turnOffVelocityHistOnWater) ? vAbs : abs64(ve.absMax[a]);
      const int64_t pred = static_cast<int64_t>(pCircBuf->ulxy[2 * p + a]) + pCircBuf->velocity[2 * p + a];
      const int64_t reach = k.gate + k.f * (vAbs > bAbs ? vAbs : bAbs);
      eg.predPix[a] = pred >> 4;
      if (eg.predPix[a] < 0) eg.predPix[a] = 0;
      eg.near[a] = pred - reach;
      eg.far[a] = pred + reach;
    }
    const int32_t eLev = pCircBuf->lev[p];
    eg.byVolume = eLev != 14 && eLev != 15 && k.fast && pCircBuf->z_feature[p] >= k.volThresh;
  }
}

// The gates of each slot as the first hypothesis of a frame took them. The
// ring changes only before a frame's first matching (the previous frame in)
// and after its last (the ring advanced), the velocities only after its
// last: each of those forgets them.
struct GateCache {
  const EucBipart_Type* owner;
  const velocity_estimate_type* vel;
  bool armed;  // between the previous frame's entry and the ring's advance
  bool valid[KORA_EB_MAX_DEPTH];
  GateKey key[KORA_EB_MAX_DEPTH];
  ElementGate gates[KORA_EB_MAX_DEPTH][kSlots];
};
GateCache s_gates;

void forget_gates(bool arm, const EucBipart_Type* pE) {
  s_gates.owner = pE;
  s_gates.vel = nullptr;
  s_gates.armed = arm;
  for (bool& v : s_gates.valid) v = false;
}

}  // namespace

int kora_EucBipart_reset(EucBipart_Type* pE, int drummingThresholdUM, const kora_config_lcd_type* pLcd,
                         int fastFlickFactor, int splitDebouncingDepth, int trackingDistVolumeFeature) {
  int depth = splitDebouncingDepth;
  if (depth < 1) depth = 1;
  if (depth > KORA_EB_MAX_DEPTH) depth = KORA_EB_MAX_DEPTH;
  pE->splitDebouncingDepth = depth;
  pE->split_circbuf_mask = depth - 1;
  const double pitch = static_cast<double>(pLcd->pixelPitchRxUm);
  pE->drummingThresh_npixQ4 = floatToInt(static_cast<double>(drummingThresholdUM) * 16.0 / pitch + 0.5);
  const float r = pLcd->sensorPitchRxUm / pLcd->pixelPitchRxUm;
  pE->fFastMovingTouchThreshold_nPixSq = floatToInt(static_cast<double>(r) * (static_cast<double>(r) * 0.3125) + 0.5);
  pE->fastFlickFactor = fastFlickFactor;
  pE->trackingDistVolumeFeature = trackingDistVolumeFeature;
  pE->bFastMoving = 0;
  pE->bFastMovingPrev = 0;
  // The front end writes the rate factor before every frame; until then the
  // gate is the plain one.
  pE->frameRateFactor = 1.0f;
  std::memset(pE->circCounts, 0, sizeof(pE->circCounts));
  pE->circBufIdx = 0;
  forget_gates(false, nullptr);
  return 0;
}

void EucBipart_Hung4_setPrevFrame(EucBipart_Type* pE, KORA_TOUCH_IDMAP* prevIDs, unsigned int msec_per_frame_Q,
                                  unsigned int /*downTime_msQ*/, unsigned int idHyst_msQ,
                                  velocity_estimate_type* pVel) {
  // The ring changes here: the gates the hypotheses share are taken anew.
  forget_gates(true, pE);
  const int depth = depthOf(pE);
  const int cur = ringSlot(pE, 0);

  // 1. Age the other slots.
  for (int s = 0; s < depth; ++s) {
    EucBiPart_circBuf_counts& cn = pE->circCounts[s];
    if (s == cur || cn.bDropped || cn.nTotTouch == 0) continue;
    EucBiPart_circBuf_type& cb = pE->circBuf[s];
    int running = 0;
    for (int e = 0; e < kSlots; ++e) {
      const kora_debounce_state_type st = cb.state[e];
      if (st == TOUCH_STATE_A || st == TOUCH_STATE_D || st == TOUCH_STATE_D_C) {
        cb.downTime_msQ[e] = addSatU32(cb.downTime_msQ[e], msec_per_frame_Q);
        running = e + 1;
      } else if (st == TOUCH_STATE_B || st == TOUCH_STATE_C) {
        cb.upTime_msQ[e] = addSatU32(cb.upTime_msQ[e], msec_per_frame_Q);
        if (cb.upTime_msQ[e] >= idHyst_msQ && st == TOUCH_STATE_C) {
          cb.state[e] = TOUCH_STATE_NONE;
          if (cn.nC > 0) cn.nC--;
          if (validId(cb.id[e]) && cb.idMap[cb.id[e]] == e) cb.idMap[cb.id[e]] = -1;
        }
        running = e + 1;
      }
    }
    cn.nTotTouch = static_cast<uint8_t>(running);
  }

  // 2. Counts of the current slot.
  EucBiPart_circBuf_counts& cc = pE->circCounts[cur];
  EucBiPart_circBuf_type& cb = pE->circBuf[cur];
  const bool fast = pE->bFastMoving != 0;
  cc.nIDs = clampCount(prevIDs->nIDs);
  cc.nA = clampCount(prevIDs->nA);
  cc.nB = clampCount(prevIDs->nB);
  cc.nD = clampCount(prevIDs->nD);
  cc.bDropped = prevIDs->isDropped ? 1 : 0;
  cc.nC = fast ? 0 : clampCount(prevIDs->nC);
  if (cc.bDropped) return;

  // 3. Copy the elements.
  for (int i = 0; i < KORA_MAX_TOUCH_IDS; ++i) {
    const int32_t k = prevIDs->idMap[i];
    cb.idMap[i] = (k >= 0 && k < kSlots) ? k : -1;
  }
  int last = -1;
  for (int e = 0; e < kSlots; ++e) {
    cb.id[e] = -1;
    const KORA_TOUCH_ELEM* t = prevIDs->touch[e];
    if (t == nullptr || t->state == TOUCH_STATE_NONE) {
      cb.state[e] = TOUCH_STATE_NONE;
      continue;
    }
    if (t->state == TOUCH_STATE_C && fast) {
      cb.state[e] = TOUCH_STATE_NONE;
      if (validId(t->id)) cb.idMap[t->id] = -1;
      continue;
    }
    cb.x[e] = t->x;
    cb.y[e] = t->y;
    cb.ulxy[2 * e] = t->xy.ulxy[0];
    cb.ulxy[2 * e + 1] = t->xy.ulxy[1];
    cb.id[e] = t->id;
    cb.z_feature[e] = t->z_feature;
    cb.lev[e] = t->telem_lev;
    cb.thresh[e] = t->telem_thresh;
    cb.upTime_msQ[e] = t->upTime_msQ;
    cb.downTime_msQ[e] = t->downTime_msQ;
    cb.state[e] = t->state;
    cb.tool[e] = t->tool;
    const velocity_estimate_type* v = validId(t->id) ? &pVel[t->id] : nullptr;
    if (v != nullptr && v->velocity != nullptr) {
      cb.velocity[2 * e] = v->velocity[0];
      cb.velocity[2 * e + 1] = v->velocity[1];
    } else {
      cb.velocity[2 * e] = 0;
      cb.velocity[2 * e + 1] = 0;
    }
    last = e;
  }
  cc.nTotTouch = static_cast<uint8_t>(last + 1);

  // 4. Spread pending touches into the other slots that lack them.
  for (int e = 0; e < cc.nTotTouch; ++e) {
    if (!isPending(cb.state[e]) || !validId(cb.id[e])) continue;
    const int32_t id = cb.id[e];
    for (int s = 0; s < depth; ++s) {
      if (s == cur) continue;
      EucBiPart_circBuf_counts& sn = pE->circCounts[s];
      EucBiPart_circBuf_type& sb = pE->circBuf[s];
      if (sn.nTotTouch == 0 || sb.idMap[id] != -1) continue;
      int f = -1;
      for (int q = 0; q < kSlots; ++q) {
        if (sb.state[q] == TOUCH_STATE_NONE) {
          f = q;
          break;
        }
      }
      if (f < 0) continue;
      sb.x[f] = cb.x[e];
      sb.y[f] = cb.y[e];
      sb.ulxy[2 * f] = cb.ulxy[2 * e];
      sb.ulxy[2 * f + 1] = cb.ulxy[2 * e + 1];
      sb.id[f] = id;
      sb.z_feature[f] = cb.z_feature[e];
      sb.lev[f] = cb.lev[e];
      sb.upTime_msQ[f] = cb.upTime_msQ[e];
      sb.downTime_msQ[f] = cb.downTime_msQ[e];
      sb.state[f] = cb.state[e];
      sb.tool[f] = cb.tool[e];
      // The free element still holds the velocity of whatever touch it
      // held before; give it this touch's own.
      sb.velocity[2 * f] = cb.velocity[2 * e];
      sb.velocity[2 * f + 1] = cb.velocity[2 * e + 1];
      if (sn.nD < kSlots) sn.nD++;
      if (sn.nTotTouch < f + 1) sn.nTotTouch = static_cast<uint8_t>(f + 1);
      sb.idMap[id] = f;
    }
  }
}

namespace {

// The entry of blob j in an earlier element's candidate list, -1.
int candidateOf(const prevInfotype& pi, int j) {
  for (int c = 0; c < pi.nMinDists; ++c)
    if (pi.newids[c] == j) return c;
  return -1;
}

// Mends what fixing pairs in order of cost gets wrong for two elements
// close together: the nearest pair taken first can leave the other
// element only a blob beyond its gate, or a dearer pair. Two elements
// trade their blobs when both stay within their gates and the trade costs
// less in all, and an element left without a blob takes the one of a
// matched element that has another free blob within its gate. Returns
// whether anything changed.
bool repairPairs(const prevInfotype* info, const int32_t* ids, const kora_debounce_state_type* states, int nTot,
                 int nBlobs, int32_t slack, int* owner) {
  // A blob changes hands only between reported touches, and only when its
  // first taker was not much nearer to it than the one it goes to: a resting
  // finger keeps its blob from a spike's element beside it.
  const auto reported = [&](int p) { return states[p] == TOUCH_STATE_A || states[p] == TOUCH_STATE_B; };
  const auto yields = [&](int32_t to, int32_t from) {
    return static_cast<int64_t>(to) <= 2 * static_cast<int64_t>(from) + slack;
  };
  int matchOf[kSlots];
  for (int p = 0; p < kSlots; ++p) matchOf[p] = -1;
  for (int j = 0; j < nBlobs; ++j)
    if (owner[j] >= 0) matchOf[owner[j]] = j;
  bool changed = false;
  for (int pass = 0; pass < kSlots; ++pass) {
    bool again = false;
    for (int p1 = 0; p1 < nTot; ++p1) {
      const prevInfotype& a = info[p1];
      const int j1 = matchOf[p1];
      if (!reported(p1) || a.nMinDists == (j1 < 0 ? 0 : 1)) continue;  // nothing to trade
      if (j1 < 0) {
        // An identifier repeated in the slot is matched once only.
        bool taken = a.bAssigned != 0;
        for (int q = 0; q < nTot && !taken; ++q) taken = matchOf[q] >= 0 && ids[q] == ids[p1];
        if (taken) continue;
      }
      for (int c = 0; c < a.nMinDists && !again; ++c) {
        const int j2 = a.newids[c];
        const int p2 = j2 == j1 ? -1 : owner[j2];
        if (p2 < 0 || !reported(p2)) continue;
        const prevInfotype& b = info[p2];
        const int cb2 = candidateOf(b, j2);
        if (cb2 < 0 || !yields(a.scores[c], b.scores[cb2])) continue;
        if (j1 >= 0) {
          const int cb = candidateOf(b, j1), ca = candidateOf(a, j1);
          if (cb < 0 || ca < 0 || !yields(b.scores[cb], a.scores[ca])) continue;
          if (static_cast<int64_t>(a.scores[c]) + b.scores[cb] >= static_cast<int64_t>(a.scores[ca]) + b.scores[cb2])
            continue;
          owner[j2] = p1;
          owner[j1] = p2;
          matchOf[p1] = j2;
          matchOf[p2] = j1;
        } else {
          int j3 = -1, c3 = -1;
          for (int k = 0; k < b.nMinDists; ++k) {
            const int j = b.newids[k];
            if (owner[j] >= 0) continue;
            if (c3 < 0 || b.scores[k] < b.scores[c3]) {
              j3 = j;
              c3 = k;
            }
          }
          if (j3 < 0) continue;
          owner[j2] = p1;
          owner[j3] = p2;
          matchOf[p1] = j2;
          matchOf[p2] = j3;
        }
        again = true;
        changed = true;
      }
    }
    if (!again) break;
  }
  return changed;
}

}  // namespace

namespace {

int32_t match_slot(EucBipart_Type* pE, const EucBiPart_circBuf_type* pCircBuf, const EucBiPart_circBuf_counts* pCnts,
                   const KORA_TOUCH_IDMAP* newIDs, int32_t* newIDsid, int32_t* newIDidMap, KORA_TOOLTYPE* newIDtool,
                   int32_t* pEucDist, int32_t* pAvgEucDist, int32_t* pNEucDists, const kora_config_type* config,
                   const GateKey& key, const ElementGate* gates);

}  // namespace

int32_t EucBipart_Hung4_inner(EucBipart_Type* pE, const EucBiPart_circBuf_type* pCircBuf,
                              const EucBiPart_circBuf_counts* pCnts, const KORA_TOUCH_IDMAP* newIDs, int32_t* newIDsid,
                              int32_t* newIDidMap, KORA_TOOLTYPE* newIDtool, int32_t* pEucDist, int32_t* pAvgEucDist,
                              const velocity_estimate_type* pVel, int32_t* pNEucDists, Bool bWaterDetected,
                              const kora_config_type* config) {
  const GateKey key = gate_key(pE, pCnts, bWaterDetected, config);
  ElementGate gates[kSlots];
  predict_elements(pCircBuf, pCnts->nTotTouch > kSlots ? kSlots : pCnts->nTotTouch, pVel, key, gates);
  return match_slot(pE, pCircBuf, pCnts, newIDs, newIDsid, newIDidMap, newIDtool, pEucDist, pAvgEucDist, pNEucDists,
                    config, key, gates);
}

void EucBipart_Hung4_forgetGates(void) { forget_gates(false, nullptr); }

namespace {

int32_t match_slot(EucBipart_Type* pE, const EucBiPart_circBuf_type* pCircBuf, const EucBiPart_circBuf_counts* pCnts,
                   const KORA_TOUCH_IDMAP* newIDs, int32_t* newIDsid, int32_t* newIDidMap, KORA_TOOLTYPE* newIDtool,
                   int32_t* pEucDist, int32_t* pAvgEucDist, int32_t* pNEucDists, const kora_config_type* config,
                   const GateKey& key, const ElementGate* gates) {
  const int nBlobs = clampCount(newIDs->nIDs);
  for (int j = 0; j < nBlobs; ++j) newIDsid[j] = -1;
  for (int i = 0; i < KORA_MAX_TOUCH_IDS; ++i) newIDidMap[i] = -1;
  *pNEucDists = 0;
  const int nTot = pCnts->nTotTouch > kSlots ? kSlots : pCnts->nTotTouch;
  if (nTot == 0) {
    *pAvgEucDist = 0;
    return KORA_EB_EMPTY_SLOT;
  }
  // Only the slot's first nTot elements are read.
  prevInfotype info[kSlots];
  for (int p = 0; p < nTot; ++p) {
    info[p].nMinDists = 0;
    info[p].minDistVal = KORA_EB_SENTINEL;
    info[p].minDistValEuc = KORA_EB_SENTINEL;
    info[p].minDistIdx = -1;
    info[p].bAssigned = 0;
  }

  const int32_t volThresh = key.volThresh;
  const int64_t maxCost = config->debounce.trackingDistVolumeFeature;

  // Each earlier element's gates, then the blobs in order: an element's
  // candidates are its own list, so they come out as a blob-major walk
  // lists them.
  const KORA_TOUCH_ELEM* const* blobs = newIDs->touch;
  // The blobs' positions at hand for the gate.
  int64_t bx[kSlots], by[kSlots];
  for (int j = 0; j < nBlobs; ++j) {
    bx[j] = blobs[j] != nullptr ? blobs[j]->xy.ulxy[0] : 0;
    by[j] = blobs[j] != nullptr ? blobs[j]->xy.ulxy[1] : 0;
  }
  for (int p = 0; p < nTot; ++p) {
    const ElementGate& eg = gates[p];
    if (!eg.active) continue;
    const int64_t* predPix = eg.predPix;
    const int64_t *near = eg.near, *far = eg.far;
    const bool byVolume = eg.byVolume;
    prevInfotype& pi = info[p];
    for (int j = 0; j < nBlobs; ++j) {
      if (bx[j] < near[0] || bx[j] > far[0] || by[j] < near[1] || by[j] > far[1]) continue;
      const KORA_TOUCH_ELEM* blob = blobs[j];
      if (blob == nullptr) continue;
      uint32_t diff[2];
      for (int a = 0; a < 2; ++a) diff[a] = satU32(abs64((static_cast<int64_t>(blob->xy.ulxy[a]) >> 4) - predPix[a]));
      const uint32_t d = kora_uiEucDist(diff[0], diff[1]);
      int64_t cost = d;
      const int32_t bLev = blob->telem_lev;
      if (byVolume && bLev != 14 && bLev != 15 && blob->z_feature >= volThresh) {
        const int64_t dz =
            abs64(static_cast<int64_t>(blob->z_feature) - static_cast<int64_t>(pCircBuf->z_feature[p])) / 4;
        cost = dz * dz + static_cast<int64_t>(d) * d;
        if (cost > maxCost) continue;
      }
      const int32_t c32 = sat32(cost);
      const int32_t d32 = sat32(d);
      pi.newids[pi.nMinDists] = j;
      pi.qualFlags[pi.nMinDists] = 0;
      pi.scores[pi.nMinDists] = c32;
      pi.scoresEuc[pi.nMinDists] = d32;
      pi.nMinDists++;
      if (c32 < pi.minDistVal) {
        pi.minDistVal = c32;
        pi.minDistValEuc = d32;
        pi.minDistIdx = static_cast<int16_t>(j);
      }
    }
  }

  uint64_t sum = 0;
  int32_t matches = 0;
  // Only an element with a choice of blobs can trade one.
  bool choice = false;
  for (int p = 0; p < nTot && !choice; ++p) choice = info[p].nMinDists >= 2;
  int owner[kSlots];  // per blob the earlier element it took, -1
  if (choice)
    for (int j = 0; j < nBlobs; ++j) owner[j] = -1;
  const auto assign = [&](int p) {
    prevInfotype& pb = info[p];
    const int j = pb.minDistIdx;
    const int32_t id = pCircBuf->id[p];
    newIDsid[j] = id;
    newIDidMap[id] = j;
    if (choice) owner[j] = p;
    pEucDist[j] = pb.minDistValEuc;
    if (pCircBuf->tool[p] != KORA_TOOLTYPE_STYLUS && newIDtool[j] == KORA_TOOLTYPE_STYLUS) {
      newIDtool[j] = pCircBuf->tool[p];
    }
    sum += static_cast<uint64_t>(pb.minDistValEuc < 0 ? 0 : pb.minDistValEuc);
    matches++;
  };
  // An element whose one candidate blob is no other element's candidate
  // takes it whatever the order of the rounds: the greedy rounds only choose
  // between elements that share blobs. Rounds take an identifier once only,
  // so with an identifier repeated in the slot the order decides: no shortcut.
  // Two elements take two rounds at most anyway.
  if (nTot > 2) {
    uint8_t refs[kSlots] = {};
    uint32_t seen = 0;
    bool repeated = false;
    static_assert(KORA_MAX_TOUCH_IDS <= 32);
    for (int p = 0; p < nTot; ++p) {
      const prevInfotype& pi = info[p];
      if (pi.nMinDists == 0) continue;
      const uint32_t bit = 1u << pCircBuf->id[p];
      repeated = repeated || (seen & bit) != 0;
      seen |= bit;
      for (int c = 0; c < pi.nMinDists; ++c) refs[pi.newids[c]]++;
    }
    if (!repeated) {
      for (int p = 0; p < nTot; ++p) {
        prevInfotype& pi = info[p];
        if (pi.nMinDists != 1 || pi.minDistIdx < 0 || refs[pi.minDistIdx] != 1) continue;
        pi.bAssigned = 1;
        assign(p);
      }
    }
  }
  for (int round = 0; round < nTot; ++round) {
    int best = -1;
    for (int p = 0; p < nTot; ++p) {
      const prevInfotype& pi = info[p];
      if (pi.bAssigned || pi.minDistIdx < 0 || newIDsid[pi.minDistIdx] != -1) continue;
      if (best < 0 || pi.minDistVal < info[best].minDistVal) best = p;
    }
    if (best < 0) break;
    prevInfotype& pb = info[best];
    const int j = pb.minDistIdx;
    pb.bAssigned = 1;
    if (newIDidMap[pCircBuf->id[best]] != -1) continue;  // a repeated identifier in the slot: matched once only
    assign(best);
    for (int p = 0; p < nTot; ++p) {
      prevInfotype& pi = info[p];
      if (pi.bAssigned || pi.minDistIdx != j || pi.nMinDists <= 1) continue;
      pi.minDistIdx = -1;
      pi.minDistVal = KORA_EB_SENTINEL;
      pi.minDistValEuc = KORA_EB_SENTINEL;
      for (int c = 0; c < pi.nMinDists; ++c) {
        const int nj = pi.newids[c];
        if (newIDsid[nj] != -1) continue;
        if (pi.minDistIdx < 0 || pi.scores[c] < pi.minDistVal) {
          pi.minDistIdx = static_cast<int16_t>(nj);
          pi.minDistVal = pi.scores[c];
          pi.minDistValEuc = pi.scoresEuc[c];
        }
      }
    }
  }
  if (choice &&
      repairPairs(info, pCircBuf->id, pCircBuf->state, nTot, nBlobs, sat32(pE->drummingThresh_npixQ4 >> 7), owner)) {
    // The repaired matching's identifiers, distances and totals.
    sum = 0;
    matches = 0;
    for (int i = 0; i < KORA_MAX_TOUCH_IDS; ++i) newIDidMap[i] = -1;
    for (int j = 0; j < nBlobs; ++j) {
      newIDsid[j] = -1;
      const int p = owner[j];
      if (p < 0) continue;
      const int c = candidateOf(info[p], j);
      const int32_t id = pCircBuf->id[p];
      newIDsid[j] = id;
      newIDidMap[id] = j;
      pEucDist[j] = info[p].scoresEuc[c];
      sum += static_cast<uint64_t>(info[p].scoresEuc[c] < 0 ? 0 : info[p].scoresEuc[c]);
      matches++;
    }
    for (int j = 0; j < nBlobs; ++j) {
      const KORA_TOUCH_ELEM* blob = blobs[j];
      newIDtool[j] = blob != nullptr ? blob->tool : KORA_TOOLTYPE_NOTOUCH;
      const int p = owner[j];
      if (p >= 0 && pCircBuf->tool[p] != KORA_TOOLTYPE_STYLUS && newIDtool[j] == KORA_TOOLTYPE_STYLUS)
        newIDtool[j] = pCircBuf->tool[p];
    }
  }
  *pAvgEucDist = average(sum, matches);
  *pNEucDists = matches;
  return sat32(static_cast<int64_t>(sum > INT32_MAX ? INT32_MAX : sum));
}

struct FrameResult {
  int32_t sid[kSlots];
  int32_t idMap[KORA_MAX_TOUCH_IDS];
  KORA_TOOLTYPE tool[kSlots];
  int32_t dist[kSlots];
  int32_t avg;
  int32_t count;
};

void rebuildPrevFromSlot(const EucBipart_Type* pE, int slot, KORA_TOUCH_IDMAP* prevIDs, const KORA_TOUCH_IDMAP* newIDs,
                         unsigned int msec_per_frame_Q, unsigned int upHyst) {
  const EucBiPart_circBuf_type& sb = pE->circBuf[slot];
  bool survive[kSlots] = {};
  int32_t nA = 0, nB = 0, nC = 0, nD = 0;
  for (int e = 0; e < kSlots; ++e) {
    int32_t id = sb.id[e];
    if (validId(id) && sb.idMap[id] != e) id = -1;
    if (!validId(id) || sb.state[e] == TOUCH_STATE_NONE) continue;
    bool keep = newIDs->idMap[id] >= 0;
    if (!keep) {
      const int32_t k = prevIDs->idMap[id];
      keep = k >= 0 && k < kSlots && prevIDs->touch[k] != nullptr && prevIDs->touch[k]->state != TOUCH_STATE_C;
    }
    if (!keep) continue;
    survive[e] = true;
    switch (sb.state[e]) {
      case TOUCH_STATE_A: nA++; break;
      case TOUCH_STATE_B: nB++; break;
      case TOUCH_STATE_C: nC++; break;
      default: nD++; break;
    }
  }
  prevIDs->nA = nA;
  prevIDs->nB = nB;
  prevIDs->nC = nC;
  prevIDs->nD = nD;
  prevIDs->nIDs = nA + nB;
  for (int i = 0; i < KORA_MAX_TOUCH_IDS; ++i) prevIDs->idMap[i] = -1;
  for (int e = 0; e < kSlots; ++e) {
    KORA_TOUCH_ELEM* t = prevIDs->touch[e];
    if (!survive[e]) {
      t->state = TOUCH_STATE_NONE;
      t->id = -1;
      continue;
    }
    t->x = sb.x[e];
    t->y = sb.y[e];
    t->xy.ulxy[0] = sb.ulxy[2 * e];
    t->xy.ulxy[1] = sb.ulxy[2 * e + 1];
    t->id = sb.id[e];
    t->z_feature = sb.z_feature[e];
    t->telem_lev = sb.lev[e];
    t->telem_thresh = sb.thresh[e];
    t->upTime_msQ = sb.upTime_msQ[e];
    t->downTime_msQ = sb.downTime_msQ[e];
    t->state = sb.state[e];
    t->tool = sb.tool[e];
    t->changed = (sb.downTime_msQ[e] == msec_per_frame_Q || sb.upTime_msQ[e] == msec_per_frame_Q);
    prevIDs->idMap[t->id] = e;
  }
  // Touches the most recent frame still reported or held pending come back
  // as lifted ones.
  const int recent = ringSlot(pE, 0);
  const EucBiPart_circBuf_type& rb = pE->circBuf[recent];
  const int nRecent = pE->circCounts[recent].nTotTouch > kSlots ? kSlots : pE->circCounts[recent].nTotTouch;
  for (int e = 0; e < nRecent; ++e) {
    const int32_t id = rb.id[e];
    if (!validId(id) || rb.state[e] == TOUCH_STATE_NONE || rb.state[e] == TOUCH_STATE_C) continue;
    if (prevIDs->idMap[id] != -1) continue;
    int f = -1;
    for (int q = 0; q < kSlots; ++q) {
      if (prevIDs->touch[q]->id == -1) {
        f = q;
        break;
      }
    }
    if (f < 0) continue;
    KORA_TOUCH_ELEM* t = prevIDs->touch[f];
    t->x = rb.x[e];
    t->y = rb.y[e];
    t->xy.ulxy[0] = rb.ulxy[2 * e];
    t->xy.ulxy[1] = rb.ulxy[2 * e + 1];
    t->z_feature = rb.z_feature[e];
    t->telem_lev = rb.lev[e];
    t->telem_thresh = rb.thresh[e];
    t->downTime_msQ = rb.downTime_msQ[e];
    t->tool = rb.tool[e];
    t->upTime_msQ = upHyst;
    t->state = TOUCH_STATE_B;
    t->id = id;
    prevIDs->idMap[id] = f;
  }
}

}  // namespace

int EucBipart_Hung4(EucBipart_Type* pE, KORA_TOUCH_IDMAP* prevIDs, KORA_TOUCH_IDMAP* newIDs, int32_t* pEucDist,
                    Bool* pbIgnorePrevDs, const velocity_estimate_type* pVel, unsigned int msec_per_frame_Q,
                    unsigned int upHyst, Bool bWaterDetected, const kora_config_type* config) {
  *pbIgnorePrevDs = 0;
  const int depth = depthOf(pE);
  const int nBlobs = clampCount(newIDs->nIDs);
  KORA_TOOLTYPE blobTool[kSlots];
  for (int j = 0; j < kSlots; ++j)
    blobTool[j] = newIDs->touch[j] != nullptr ? newIDs->touch[j]->tool : KORA_TOOLTYPE_NOTOUCH;
  FrameResult res[KORA_EB_MAX_DEPTH];
  for (int d = 0; d < depth; ++d) {
    FrameResult& r = res[d];
    for (int j = 0; j < kSlots; ++j) {
      r.sid[j] = -1;
      r.tool[j] = blobTool[j];
      r.dist[j] = 0;
    }
    for (int i = 0; i < KORA_MAX_TOUCH_IDS; ++i) r.idMap[i] = -1;
    r.avg = KORA_EB_SENTINEL;
    r.count = 0;
    const int k = ringSlot(pE, d);
    const EucBiPart_circBuf_counts& cn = pE->circCounts[k];
    if (cn.bDropped || cn.nTotTouch == 0 || nBlobs == 0) continue;
    // Every hypothesis of a frame meets the same elements with the same
    // gates: the first one takes them, the others reuse them.
    const GateKey key = gate_key(pE, &cn, bWaterDetected, config);
    const int nTot = cn.nTotTouch > kSlots ? kSlots : cn.nTotTouch;
    ElementGate local[kSlots];
    const ElementGate* gates = local;
    if (s_gates.armed && s_gates.owner == pE) {
      if (s_gates.vel != pVel) {
        for (bool& v : s_gates.valid) v = false;
        s_gates.vel = pVel;
      }
      if (!s_gates.valid[k] || !(s_gates.key[k] == key)) {
        predict_elements(&pE->circBuf[k], nTot, pVel, key, s_gates.gates[k]);
        s_gates.valid[k] = true;
        s_gates.key[k] = key;
      }
      gates = s_gates.gates[k];
    } else {
      predict_elements(&pE->circBuf[k], nTot, pVel, key, local);
    }
    match_slot(pE, &pE->circBuf[k], &cn, newIDs, r.sid, r.idMap, r.tool, r.dist, &r.avg, &r.count, config, key, gates);
  }

  int best = -1;
  int32_t bestAvg = KORA_EB_SENTINEL;
  int32_t bestCount = 0;
  for (int d = 0; d < depth; ++d) {
    if (pE->circCounts[ringSlot(pE, d)].bDropped) continue;
    if (res[d].avg < bestAvg && res[d].count >= 1 && res[d].count >= bestCount) {
      best = d;
      bestAvg = res[d].avg;
      bestCount = res[d].count;
    }
  }

  if (best < 0) {
    if (!pE->circCounts[ringSlot(pE, 0)].bDropped || depth == 1) {
      for (int i = 0; i < KORA_MAX_TOUCH_IDS; ++i) newIDs->idMap[i] = -1;
      for (int j = 0; j < kSlots; ++j) {
        if (newIDs->touch[j] != nullptr) newIDs->touch[j]->id = -1;
      }
      return 0;
    }
    best = depth - 1;
    for (int d = 1; d < depth; ++d) {
      if (!pE->circCounts[ringSlot(pE, d)].bDropped) {
        best = d;
        break;
      }
    }
  }

  const FrameResult& r = res[best];
  for (int i = 0; i < KORA_MAX_TOUCH_IDS; ++i) newIDs->idMap[i] = r.idMap[i];
  for (int j = 0; j < kSlots; ++j) {
    pEucDist[j] = r.dist[j];
    if (newIDs->touch[j] == nullptr) continue;
    newIDs->touch[j]->id = r.sid[j];
    newIDs->touch[j]->tool = r.tool[j];
  }
  if (best == 0) return 0;
  rebuildPrevFromSlot(pE, ringSlot(pE, best), prevIDs, newIDs, msec_per_frame_Q, upHyst);
  return 0;
}

int EucBipart_Hung4_updatePrev(KORA_TOUCH_IDMAP* /*pWinnerHyp*/, EucBipart_Type* pE) {
  const int depth = depthOf(pE);
  for (int s = 0; s < depth; ++s) {
    EucBiPart_circBuf_counts& cn = pE->circCounts[s];
    EucBiPart_circBuf_type& cb = pE->circBuf[s];
    const int n = cn.nTotTouch > kSlots ? kSlots : cn.nTotTouch;
    for (int e = 0; e < n; ++e) {
      if (!isPending(cb.state[e])) continue;
      cb.state[e] = TOUCH_STATE_NONE;
      if (validId(cb.id[e]) && cb.idMap[cb.id[e]] == e) cb.idMap[cb.id[e]] = -1;
      cb.id[e] = -1;
      if (cn.nD > 0) cn.nD--;
    }
  }
  pE->circBufIdx = (pE->circBufIdx + 1) % depth;
  forget_gates(false, nullptr);
  return 0;
}
