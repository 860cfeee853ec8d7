#include "kora_mhype.h"
#include "kora_sat.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "kora_gmm.h"
#include "vsl.h"

namespace {

inline constexpr int32_t kCacheSize = 8;
inline constexpr int32_t kMaxTot = 20;
inline constexpr int32_t kNoWinner = -1;

// Selection history (one instance).
int32_t s_frameCount = 0;
kora_mhype_mlccinfo_type s_prev;
int32_t s_prevNoiseLev = 0;
int32_t s_twofingerNum = 1;
int32_t s_twofingerDen = 1;
int32_t s_nTotCache[kCacheSize];
uint32_t s_nTotCacheIdx = 0;
Bool s_nTotCacheInit = 0;

void clear_history() {
  s_frameCount = 0;
  std::memset(&s_prev, 0, sizeof(s_prev));
  for (int32_t i = 0; i < KORA_MAX_TOUCH_IDS; ++i) {
    s_prev.volAtL8[i] = MHYPE_ABSENT;
    s_prev.sensorsAtL8[i] = MHYPE_ABSENT;
    s_prev.peakVals[i] = MHYPE_ABSENT;
  }
  s_prevNoiseLev = 0;
  s_twofingerNum = 1;
  s_twofingerDen = 1;
  std::memset(s_nTotCache, 0, sizeof(s_nTotCache));
  s_nTotCacheIdx = 0;
  s_nTotCacheInit = 0;
}

bool exists(const kora_mhype_struct* mh) { return mh != nullptr && mh->magic == MHYPE_MAGIC; }

int64_t iabs64(int64_t v) { return v < 0 ? -v : v; }

// Everything the selection derives per hypothesis.
struct Evidence {
  int32_t nTot;
  int32_t volDiff;
  int32_t maxPix;
  int32_t score;
  double prob;  // e^(map's classifier log probability)
};

struct Ranking {
  int32_t best = -1, second = -1, third = -1;
  int32_t sB = -100, sS = -100, sT = -100;
  // Score gaps; a saturated score must not wrap the difference.
  int64_t bestMinusSecond() const { return static_cast<int64_t>(sB) - sS; }
  int64_t bestMinusThird() const { return static_cast<int64_t>(sB) - sT; }
};

const KORA_TOUCH_IDMAP* map_of(const kora_mhype_struct* mh, int32_t h) {
  const uint8_t idx = mh->hypothesis[h];
  return idx < MHYPE_NUM_MAPS ? &mh->idMaps[idx] : nullptr;
}

const KORA_TOUCH_ELEM* elem_of(const KORA_TOUCH_IDMAP* map, int32_t id) {
  if (map == nullptr) return nullptr;
  const int32_t slot = map->idMap[id];
  if (slot < 0 || slot >= KORA_TOUCH_MAP_SIZE) return nullptr;
  return map->touch[slot];
}

uint64_t euc(const KORA_TOUCH_IDMAP* map) { return map != nullptr ? map->eucDist : 0; }
int32_t neuc(const KORA_TOUCH_IDMAP* map) { return map != nullptr ? map->nEucDist : 0; }

// Winner among the hypotheses: the touch count closest to the mode; on equal
// distance a smaller matching distance or a longer run replaces the current one.
int32_t search(const kora_mhype_struct* mh, const Evidence* ev, int32_t H, int32_t modeTot, bool sticky) {
  int32_t w = kNoWinner;
  int64_t wd = 0;
  for (int32_t h = 0; h < H; ++h) {
    if (sticky && iabs64(static_cast<int64_t>(mh->mlcc[h].noiseLev) - s_prevNoiseLev) > 7000) continue;
    const int64_t d = iabs64(static_cast<int64_t>(ev[h].nTot) - modeTot);
    if (w < 0 || d < wd) {
      w = h;
      wd = d;
    } else if (d == wd) {
      if (euc(map_of(mh, h)) < euc(map_of(mh, w)) || mh->mlcc[h].runlen > mh->mlcc[w].runlen) w = h;
    }
  }
  return w;
}

// The class of a touch element in the labelling state (-1 when the element
// names none).
int32_t class_of(const mlev_t* ml, const KORA_TOUCH_ELEM& e) {
  if (e.telem_lev < 0 || e.telem_lev >= ml->L || e.c < 0 || e.c >= ml->halfsize) return -1;
  return kora_mlev_idx(ml, e.telem_lev, e.c);
}

bool counted(const KORA_TOUCH_ELEM* e) {
  return e != nullptr && (e->state == TOUCH_STATE_A || e->state == TOUCH_STATE_D);
}

// Whether map h splits map w at dips: every touch of w has its peak sample
// labelled at h's level l (a class of l holds it), and every touch of h is a
// summit of its own.
bool splits_at_dips(const KORA_TOUCH_IDMAP* w, const KORA_TOUCH_IDMAP* h, const mlev_t* ml, int32_t l) {
  if (ml == nullptr || ml->initialized_flag != MLEV_INITIALIZED_FLAG || l < 0 || l >= ml->L) return false;
  for (int32_t i = 0; i < KORA_MAX_TOUCH_IDS; ++i) {
    const KORA_TOUCH_ELEM* e = elem_of(w, i);
    if (!counted(e)) continue;
    const int32_t k = class_of(ml, *e);
    if (k < 0) return false;
    const int32_t x = ml->peakX[k], y = ml->peakY[k];
    if (x < 0 || y < 0 || x >= ml->W || y >= ml->H || kora_mlev_label(ml, x + y * ml->W, l) == 0) return false;
  }
  for (int32_t i = 0; i < KORA_MAX_TOUCH_IDS; ++i) {
    const KORA_TOUCH_ELEM* e = elem_of(h, i);
    if (!counted(e) || e->tool == KORA_TOOLTYPE_STYLUS) continue;
    const int32_t k = class_of(ml, *e);
    if (k < 0 || (ml->status[k] & MLEV_STATUS_SUMMIT) == 0 || (ml->status[k] & MLEV_STATUS_LONE_PEAK) != 0)
      return false;
  }
  return true;
}

// Whether an element's class is a pressing finger's and not a hovering
// one's: its peak falls off steeply. Without a labelling state to judge by,
// every contact counts as one.
bool steep(const mlev_t* ml, const KORA_TOUCH_ELEM& e) {
  if (ml == nullptr || ml->initialized_flag != MLEV_INITIALIZED_FLAG) return true;
  const int32_t k = class_of(ml, e);
  return k >= 0 && (ml->status[k] & MLEV_STATUS_STEEP) != 0;
}

// Whether every touch of a map falls off as steeply as a pressing finger.
bool all_steep(const KORA_TOUCH_IDMAP* map, const mlev_t* ml) {
  for (int32_t i = 0; i < KORA_MAX_TOUCH_IDS; ++i) {
    const KORA_TOUCH_ELEM* e = elem_of(map, i);
    if (counted(e) && !steep(ml, *e)) return false;
  }
  return true;
}

// A lighter contact beside a firm one shows only at the levels below its own
// peak, or only at the levels above the dip between them, and the
// touch-count history would keep the firm one alone (or both as one) for as
// long as it stays. A hypothesis that holds the winner's touches and more
// wins instead: at a lower level when the others' peaks lie below the
// winner's level (contacts that level cannot see) and each falls off as
// steeply as a pressing finger (a hovering finger's broad top would be
// reported beside the firm one for as long as it hovers), at a higher level when it
// holds every touch of the winner and splits one of them at a dip (every
// valid class of a level is a summit of its own, not a bump of noise) into
// touches that each fall off as steeply (a hover's broad top split from the
// firm finger it joined below is none).
int32_t keep_lighter_contacts(const kora_mhype_struct* mh, const Evidence* ev, int32_t H, int32_t w, const mlev_t* ml) {
  int32_t best = w;
  for (int32_t h = 0; h < H; ++h) {
    if (h == w || ev[h].nTot <= ev[best].nTot) continue;
    const KORA_TOUCH_IDMAP* map = map_of(mh, h);
    if (mh->mlcc[h].level > mh->mlcc[w].level) {
      if (splits_at_dips(map_of(mh, w), map, ml, mh->mlcc[h].level) && all_steep(map, ml)) best = h;
      continue;
    }
    if (mh->mlcc[h].level == mh->mlcc[w].level) continue;
    int32_t below = 0;
    bool hover = false;
    for (int32_t i = 0; i < KORA_MAX_TOUCH_IDS; ++i) {
      const KORA_TOUCH_ELEM* e = elem_of(map, i);
      if (!counted(e) || 16LL * e->peakVal >= mh->mlcc[w].noiseLev) continue;
      ++below;
      hover = hover || !steep(ml, *e);
    }
    if (below > 0 && !hover && ev[h].nTot == ev[w].nTot + below) best = h;
  }
  return best;
}

}  // namespace

int32_t kora_multhype_create(kora_mhype_struct* mh, const kora_config_multi_hyp_select_type* cfg) {
  if (mh == nullptr || cfg == nullptr) {
    TOUCH_LOG(3, "%s: invalid arguments", "kora_multhype_create");
    return -1;
  }
  if (mh->magic == MHYPE_MAGIC) {
    mh->config.noiseLevDiffScoreThre = cfg->noiseLevDiffScoreThre;
    mh->config.lowNoiseLevScoreThre = cfg->lowNoiseLevScoreThre;
    kora_multhype_destroy(mh);
    return -1;
  }
  std::memset(mh, 0, sizeof(*mh));
  clear_history();
  mh->magic = MHYPE_MAGIC;
  mh->config.noiseLevDiffScoreThre = cfg->noiseLevDiffScoreThre;
  mh->config.lowNoiseLevScoreThre = cfg->lowNoiseLevScoreThre;
  const int32_t r = kora_touch_idmap_init(mh->idMaps, MHYPE_NUM_MAPS, &mh->idMaps_cache);
  if (r != 0) {
    mh->magic = 0;
    kora_touch_idmap_free(mh->idMaps_cache);
    mh->idMaps_cache = nullptr;
    return r;
  }
  for (int32_t h = 0; h < MHYPE_MAX_HYPOTHESES; ++h) mh->hypothesis[h] = static_cast<uint8_t>(h);
  mh->prevFrame = 10;
  mh->stylus = 11;
  mh->prevFrameCache = 12;
  return 0;
}

int32_t kora_multhype_destroy(kora_mhype_struct* mh) {
  if (mh == nullptr) return -1;
  mh->magic = 0;
  kora_touch_idmap_free(mh->idMaps_cache);
  mh->idMaps_cache = nullptr;
  return 0;
}

int32_t kora_mhype_reset(kora_mhype_struct* mh, const kora_config_multi_hyp_select_type* cfg) {
  if (!exists(mh) || cfg == nullptr) return -1;
  mh->config.noiseLevDiffScoreThre = cfg->noiseLevDiffScoreThre;
  mh->config.lowNoiseLevScoreThre = cfg->lowNoiseLevScoreThre;
  return kora_touch_idmap_reset(mh->idMaps, MHYPE_NUM_MAPS, mh->idMaps_cache);
}

int32_t kora_multhype_init(kora_mhype_struct* mh) {
  if (!exists(mh)) return -1;
  mh->n = 0;
  return 0;
}

int32_t kora_multhype_add(kora_mhype_struct* mh, int32_t level, int32_t nID, int32_t noiseLev, int32_t runlen,
                          int32_t realrunlen, MHYPE_REASONS reason, int32_t lPeakVal) {
  if (!exists(mh)) return -1;
  if (mh->n < 0 || mh->n > MHYPE_MAX_HYPOTHESES) mh->n = 0;
  for (int32_t h = 0; h < mh->n; ++h) {
    if (mh->mlcc[h].level == level) {
      mh->mlcc[h].reasons = static_cast<MHYPE_REASONS>(mh->mlcc[h].reasons | reason);
      return 0;
    }
  }
  if (mh->n >= MHYPE_MAX_HYPOTHESES) return 0;
  kora_mhype_mlccinfo_type* e = &mh->mlcc[mh->n];
  std::memset(e, 0, sizeof(*e));
  e->level = level;
  e->noiseLev = noiseLev;
  e->runlen = runlen;
  e->realrunlen = realrunlen;
  e->nIDs = nID;
  e->reasons = reason;
  e->peakVal = lPeakVal;
  mh->n += 1;
  return 0;
}

int32_t kora_multhype_remove(kora_mhype_struct* mh, int32_t hyp) {
  if (!exists(mh) || hyp < 0 || hyp >= mh->n || mh->n > MHYPE_MAX_HYPOTHESES) return -1;
  for (int32_t h = hyp; h + 1 < mh->n; ++h) mh->mlcc[h] = mh->mlcc[h + 1];
  mh->n -= 1;
  return 0;
}

Bool checkOverlappingBlobs(const mlev_t* /*ml*/, const KORA_TOUCH_ELEM* /*elem*/, int32_t /*hyp*/) { return 0; }

int32_t kora_multhype_frameCount(void) { return s_frameCount; }
int32_t kora_multhype_level(void) { return s_prev.level; }
int32_t kora_multhype_noiseLev(void) { return s_prev.noiseLev; }

void kora_multhype_getnumden(int32_t* num, int32_t* den) {
  if (num != nullptr) *num = s_twofingerNum;
  if (den != nullptr) *den = s_twofingerDen;
}

void kora_multhype_putnumden(int32_t num, int32_t den) {
  s_twofingerNum = num;
  s_twofingerDen = den;
}

int32_t kora_multhype_select(kora_mhype_struct* mh, int32_t* pSelectedHyp, int32_t lMaxVal, const float* pGMMLikelihood,
                             const mlev_t* ml, Bool bLargeNeg, Bool bFastMoving,
                             const kora_config_neural_network_type* nnConfig,
                             const kora_config_neural_network_type* nnConfig_lgt) {
  // 1. Touch counts of the recent winners.
  if (s_frameCount <= 1 || !s_nTotCacheInit) {
    std::memset(s_nTotCache, 0, sizeof(s_nTotCache));
    s_nTotCacheInit = 1;
  }
  int32_t occ[kMaxTot + 1] = {};
  for (int32_t v : s_nTotCache)
    if (v >= 0 && v <= kMaxTot) occ[v] += 1;
  int32_t modeTot = 1;
  for (int32_t v = 2; v <= kMaxTot; ++v)
    if (occ[v] > occ[modeTot]) modeTot = v;
  if (occ[modeTot] == 0) modeTot = 0;

  // 2. Refusals.
  if (!exists(mh)) return -1;
  if (mh->nHypothesis <= 0) {
    if (pSelectedHyp != nullptr) *pSelectedHyp = -1;
    return -1;
  }
  const int32_t H = mh->nHypothesis < MHYPE_MAX_HYPOTHESES ? mh->nHypothesis : MHYPE_MAX_HYPOTHESES;
  // A map filled without a stored hypothesis (a frame without candidates)
  // carries no segmentation facts.
  for (int32_t h = mh->n < 0 ? 0 : mh->n; h < H; ++h) std::memset(&mh->mlcc[h], 0, sizeof(mh->mlcc[h]));

  const kora_mhype_mlccinfo_type& P = s_prev;
  Evidence ev[MHYPE_MAX_HYPOTHESES] = {};

  // 3. Evidence.
  int32_t maxRunlen = INT32_MIN, maxRunHolder = 0;
  int64_t minPrev = INT32_MAX;
  for (int32_t h = 0; h < H; ++h) {
    const KORA_TOUCH_IDMAP* map = map_of(mh, h);
    ev[h].nTot = map != nullptr ? sat32(static_cast<int64_t>(map->nA) + map->nD) : 0;
    ev[h].prob = map != nullptr ? std::exp(static_cast<double>(map->fEstimatedGMMProb)) : 0.0;
    if (mh->mlcc[h].runlen > maxRunlen) {
      maxRunlen = mh->mlcc[h].runlen;
      maxRunHolder = h;
    }
    if (s_frameCount > 3) {
      const int64_t d = iabs64(static_cast<int64_t>(P.noiseLev) - mh->mlcc[h].noiseLev);
      if (d < minPrev) minPrev = d;
    }
    bool any = false;
    int64_t volDiff = 0;
    int32_t maxPix = -1;
    for (int32_t i = 0; i < KORA_MAX_TOUCH_IDS; ++i) {
      if (P.volAtL8[i] <= MHYPE_ABSENT) continue;
      const KORA_TOUCH_ELEM* e = elem_of(map, i);
      if (e == nullptr || !(e->state == TOUCH_STATE_A || e->state == TOUCH_STATE_D || e->state == TOUCH_STATE_D_C))
        continue;
      const int64_t v = (static_cast<int64_t>(e->volAtMax8Lvl) + 8) >> 4;
      const int64_t d = iabs64(v - P.volAtL8[i]);
      if (!any || d > volDiff) volDiff = d;
      if (!any || e->pixelCountAtMax8Lvl > maxPix) maxPix = e->pixelCountAtMax8Lvl;
      any = true;
    }
    ev[h].volDiff = any ? sat32(volDiff) : 150;
    ev[h].maxPix = any ? maxPix : -1;
  }
  const int32_t nTotMaxRun = ev[maxRunHolder].nTot;
  int32_t maxVolDiff = 150;
  for (int32_t h = 0; h < H; ++h)
    if (ev[h].volDiff > maxVolDiff) maxVolDiff = ev[h].volDiff;
  const int64_t volLimit = static_cast<int64_t>(maxVolDiff) - 150;

  // 4. Sticky mode.
  const bool sticky =
      s_frameCount > 0 && ((P.realrunlen > 5 && static_cast<int64_t>(P.peakVal) - P.noiseLev > P.noiseLev) ||
                           (lMaxVal > 6400 && (P.reasons & MHYPE_REASON_CLOSEST_NOISE) != 0));

  // 5. Scores.
  const float* combined = kora_Get_NeuralNet_Combined_Log_Probabilities();
  int32_t best1 = -1, best2 = -1, bestMany = -1;
  int64_t m1 = 0, m2 = 0, mMany = 0;
  Ranking rk;
  for (int32_t h = 0; h < H; ++h) {
    const kora_mhype_mlccinfo_type& hy = mh->mlcc[h];
    const KORA_TOUCH_IDMAP* map = map_of(mh, h);
    const int64_t margin = static_cast<int64_t>(hy.peakVal) - hy.noiseLev;
    mh->mlcc[h].nTot = ev[h].nTot;
    if (ev[h].nTot == 1 && (best1 < 0 || margin > m1)) {
      best1 = h;
      m1 = margin;
    } else if (ev[h].nTot == 2 && (best2 < 0 || margin > m2)) {
      best2 = h;
      m2 = margin;
    } else if (ev[h].nTot > 2 && hy.level > 8 && (bestMany < 0 || margin > mMany)) {
      bestMany = h;
      mMany = margin;
    }
    int32_t changed = 0;
    for (int32_t i = 0; i < KORA_MAX_TOUCH_IDS; ++i) {
      const KORA_TOUCH_ELEM* e = elem_of(map, i);
      if (e != nullptr && e->id >= 0 && e->changed) ++changed;
    }
    int64_t score = changed == 0 ? 20 : (changed == 1 ? 10 : 0);
    if (maxRunlen > 5 && hy.runlen == maxRunlen) score += 30;
    if (s_frameCount > 1) {
      const int64_t d = iabs64(static_cast<int64_t>(hy.noiseLev) - s_prevNoiseLev);
      if (d < mh->config.noiseLevDiffScoreThre) score += 20;
      if (hy.noiseLev < mh->config.lowNoiseLevScoreThre) score += 20;
      if (s_frameCount > 3 && d == minPrev) score += 20;
    }
    const double p = map != nullptr ? static_cast<double>(map->fEstimatedGMMProb) : -1.0e30;
    if (nnConfig_lgt != nullptr && nnConfig_lgt->NeuralNet_Enable && combined != nullptr && combined[0] > -0.0005f) {
      score += sat_trunc(ev[h].prob * 4000.0);
    } else if (nnConfig != nullptr && nnConfig->NeuralNet_Enable && p > -0.5) {
      score += sat_trunc(ev[h].prob * 60.0);
    } else if (ev[h].prob > 0.5) {
      score += sat_trunc(ev[h].prob * 50.0);
    }
    if (hy.runlen > 5 && ev[h].volDiff < volLimit) score += 50;
    ev[h].score = sat32(score);
    const int32_t s = ev[h].score;
    if (s > rk.sB) {
      rk.third = rk.second;
      rk.sT = rk.sS;
      rk.second = rk.best;
      rk.sS = rk.sB;
      rk.best = h;
      rk.sB = s;
    } else if (s > rk.sS) {
      rk.third = rk.second;
      rk.sT = rk.sS;
      rk.second = h;
      rk.sS = s;
    } else if (s > rk.sT) {
      rk.third = h;
      rk.sT = s;
    }
  }

  // 6. Two-candidate overrides.
  bool overridden = false;
  if (best1 >= 0 && best2 >= 0 && (rk.best == best1 || rk.best == best2)) {
    // The pair qualifies from the upper half of the 16 levels on: two fingers
    // 12 mm apart split from level 8, where their run ties with the single
    // blob's and nothing else would pick them. A many-blob level vetoes it
    // only when it stands out at least as far as the pair: a brief third blob
    // (one finger sampled as two diagonal sensors) does not.
    if (!bLargeNeg && m1 > m2 && mh->mlcc[best1].level <= 3 && mh->mlcc[best2].level >= 8 &&
        (bestMany < 0 || mMany < m2) &&
        static_cast<int64_t>(s_twofingerNum) * m2 > static_cast<int64_t>(s_twofingerDen) * m1) {
      overridden = true;
    } else if (!bFastMoving && modeTot == 1 && mh->mlcc[best2].runlen + 3LL > mh->mlcc[best1].runlen &&
               euc(map_of(mh, best2)) != 0 && euc(map_of(mh, best1)) > 3 * euc(map_of(mh, best2))) {
      overridden = true;
    }
    if (overridden) {
      rk.best = best2;
      rk.second = best1;
      rk.sB = 10;
      rk.sS = 9;
    }
  }

  // 7. Does the ranking need checking?
  bool check;
  if (overridden || s_frameCount <= 7) {
    check = false;
  } else if (rk.second >= 0 &&
             (rk.bestMinusSecond() >= 30 ||
              (rk.bestMinusThird() >= 30 && rk.third >= 0 && ev[rk.second].nTot == ev[rk.best].nTot)) &&
             euc(map_of(mh, rk.best)) <= 3 * euc(map_of(mh, rk.second))) {
    check = false;
  } else if (!P.b2FS && !bLargeNeg && P.nTot != modeTot) {
    check = false;
  } else {
    check = true;
  }

  // 8.-10. Decision and classifier veto; repeated without sticky mode when the
  // noise window leaves no candidate.
  const Bool results = kora_gmm_procStatus();
  int32_t winner = kNoWinner;
  bool veto = false;
  for (int pass = 0; pass < 2 && winner < 0; ++pass) {
    const bool useSticky = sticky && pass == 0;
    bool searched = false;
    if (rk.bestMinusSecond() > 40 && rk.second >= 0 && !bLargeNeg && check && results && ev[rk.best].nTot != modeTot &&
        ev[rk.best].prob > 0.8) {
      winner = rk.best;
    } else if (check && rk.best >= 0 && rk.second >= 0 && ev[rk.best].maxPix <= 19 && ev[rk.second].maxPix <= 19 &&
               occ[modeTot] >= 5 && ev[rk.best].nTot != modeTot) {
      if (ev[rk.best].volDiff < volLimit)
        winner = rk.best;
      else
        searched = true;
    } else if (!check) {
      winner = rk.best;
    } else {
      searched = true;
    }
    if (searched) {
      winner = search(mh, ev, H, modeTot, useSticky);
      if (winner >= 0 && euc(map_of(mh, winner)) == 0 && neuc(map_of(mh, winner)) == 0 && rk.best >= 0 &&
          euc(map_of(mh, rk.best)) != 0)
        winner = rk.best;
    }
    if (winner < 0) continue;
    const bool examine = (searched && ev[winner].nTot != modeTot && rk.bestMinusSecond() <= 14 && H > 3) ||
                         (s_frameCount > 10 && neuc(map_of(mh, winner)) <= 3 && ev[winner].nTot != modeTot && H > 2);
    if (examine && results && modeTot >= 1 && modeTot <= 4 && pGMMLikelihood != nullptr && ml != nullptr &&
        ml->initialized_flag == MLEV_INITIALIZED_FLAG && ml->maxVal_8_lev < ml->nLevs &&
        ml->pNClass[ml->maxVal_8_lev] == 1) {
      bool someoneAtMode = false;
      for (int32_t h = 0; h < H; ++h) someoneAtMode = someoneAtMode || ev[h].nTot == modeTot;
      if (!someoneAtMode) veto = (modeTot == 1 && pGMMLikelihood[0] > 0.6f) || pGMMLikelihood[modeTot - 1] > 0.9f;
    }
  }
  if (winner < 0) winner = 0;
  if (!veto) winner = keep_lighter_contacts(mh, ev, H, winner, ml);

  // 11. History.
  const int32_t s = winner;
  const int32_t t = ev[s].nTot;
  const KORA_TOUCH_IDMAP* wmap = map_of(mh, s);
  const int32_t slot = static_cast<int32_t>(s_nTotCacheIdx % kCacheSize);
  if (s_frameCount > 7 && mh->mlcc[s].level == 0 && mh->mlcc[s].runlen == 1 && nTotMaxRun > t && maxRunlen > 4 &&
      (H == 2 || H == 3)) {
    s_nTotCache[slot] = t + 1;
  } else {
    s_nTotCache[slot] = t;
    if (t > modeTot && s_frameCount <= 7) s_nTotCache[(slot + 1) % kCacheSize] = t;
  }
  s_nTotCacheIdx = static_cast<uint32_t>((slot + 1) % kCacheSize);

  const Bool oldB2FS = s_prev.b2FS;
  const int32_t wnB = wmap != nullptr ? wmap->nB : 0;
  if (H == 1 && t == 0 && wnB == 0) {
    s_prev.noiseLev = 0;
    s_frameCount = 0;
  } else {
    s_prev = mh->mlcc[s];
    s_prevNoiseLev = s_frameCount == 0
                         ? s_prev.noiseLev
                         : static_cast<int32_t>((static_cast<int64_t>(s_prev.noiseLev) + s_prevNoiseLev) >> 1);
    for (int32_t i = 0; i < KORA_MAX_TOUCH_IDS; ++i) {
      const KORA_TOUCH_ELEM* e = elem_of(wmap, i);
      if (e != nullptr) {
        s_prev.volAtL8[i] = sat32((static_cast<int64_t>(e->volAtMax8Lvl) + 8) >> 4);
        s_prev.sensorsAtL8[i] = e->pixelCountAtMax8Lvl;
        s_prev.peakVals[i] = e->peakVal;
      } else {
        s_prev.volAtL8[i] = MHYPE_ABSENT;
        s_prev.sensorsAtL8[i] = MHYPE_ABSENT;
        s_prev.peakVals[i] = MHYPE_ABSENT;
      }
    }
    if (s_frameCount < INT32_MAX) s_frameCount += 1;
  }
  s_prev.b2FS = (overridden || (oldB2FS && static_cast<int64_t>(wnB) + t == 2)) ? 1 : 0;

  if (pSelectedHyp != nullptr) *pSelectedHyp = s;
  return veto ? MHYPE_CLASSIFIER_VETO : 0;
}
