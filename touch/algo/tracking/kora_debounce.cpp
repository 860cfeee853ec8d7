// Debounce state machine and identity assignment of the tracked touches.
#include "kora_debounce.h"

#include <cmath>
#include <cstring>

#include "kora_gmm.h"
#include "kora_hover.h"
#include "kora_legacy.h"
#include "kora_mlev.h"
#include "vsl.h"

namespace {

constexpr int kSlots = KORA_TOUCH_MAP_SIZE;
constexpr int kMaxCarrySlot = 18;  // carried-over touches use slots up to 18

// Guards each use of an identifier as an index into idMap or the velocity estimators; -1 marks an
// element without one.
bool validId(int32_t id) { return id >= 0 && id < KORA_MAX_TOUCH_IDS; }
// A and B are the two states counted in nIDs when the map is finished; C, D and D_C hold an
// identifier without being reported.
bool isActive(const KORA_TOUCH_ELEM* e) { return e->state == TOUCH_STATE_A || e->state == TOUCH_STATE_B; }
bool isPending(kora_debounce_state_type s) { return s == TOUCH_STATE_D || s == TOUCH_STATE_D_C; }
bool lowNoise(kora_charger_noise_level_type n) {
  return n == KORA_CHARGER_NOISE_LEVEL_CLEAN || n == KORA_CHARGER_NOISE_LEVEL_LOW;
}

// Times stick at the maximum instead of wrapping, since a wrapped lift time would make a long-gone
// touch look freshly lifted.
uint32_t addSatU32(uint32_t a, uint32_t b) {
  const uint64_t s = static_cast<uint64_t>(a) + b;
  return s > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(s);
}

// D and D_C share nD. TOUCH_STATE_NONE has no counter, so a null result is normal for a target but
// an error for a state being left.
int32_t* counterOf(KORA_TOUCH_IDMAP* map, kora_debounce_state_type s) {
  switch (s) {
    case TOUCH_STATE_A: return &map->nA;
    case TOUCH_STATE_B: return &map->nB;
    case TOUCH_STATE_C: return &map->nC;
    case TOUCH_STATE_D:
    case TOUCH_STATE_D_C: return &map->nD;
    default: return nullptr;
  }
}

// Every state change goes through here so that the map's counters follow.
int changeState(KORA_TOUCH_IDMAP* map, KORA_TOUCH_ELEM* e, kora_debounce_state_type target) {
  // The old state's counter goes down before the new one goes up, so the element must already be
  // counted in this map, or be NONE. An unknown old state returns -1, yet the element still takes
  // the target state.
  int ret = 0;
  const kora_debounce_state_type cur = e->state;
  if (cur != TOUCH_STATE_NONE) {
    int32_t* c = counterOf(map, cur);
    if (c == nullptr) {
      TOUCH_LOG(3, "%s(%d): Touch state error", "changeState", __LINE__);
      ret = -1;
    } else {
      (*c)--;
    }
  }
  int32_t* t = counterOf(map, target);
  if (t != nullptr) (*t)++;
  e->state = target;
  return ret;
}

// Exchanges the pointers, not the records, then points idMap at the new slots. Elements without a
// valid identifier have no idMap entry to mend.
int swapToucElemsInAnIDMAP(KORA_TOUCH_IDMAP* map, int idx1, int idx2) {
  if (idx1 < 0 || idx1 >= kSlots || idx2 < 0 || idx2 >= kSlots) {
    TOUCH_LOG(3, "%s(%d): invalid idx1(%d) or idx2(%d)", "swapToucElemsInAnIDMAP", __LINE__, idx1, idx2);
    return -1;
  }
  KORA_TOUCH_ELEM* tmp = map->touch[idx1];
  map->touch[idx1] = map->touch[idx2];
  map->touch[idx2] = tmp;
  if (validId(map->touch[idx1]->id)) map->idMap[map->touch[idx1]->id] = idx1;
  if (validId(map->touch[idx2]->id)) map->idMap[map->touch[idx2]->id] = idx2;
  return 0;
}

// Without a hover record nothing is rejected.
bool hoverRejects(const kora_hover_rejection_type* hr, const KORA_TOUCH_ELEM* e) {
  return hr != nullptr && kora_hover_rejection_touch_down_reject(hr, e->peakVal, e->pixelCountAtMax8Lvl) != 0;
}

// Decides whether one frame is evidence enough. With the largest-peak rule on, the peak must reach
// 7/8 of the frame's largest: for 800 the limit is 700, so 699 fails. The volume must then exceed
// the energy threshold. The product is taken in 64 bits so that large peaks cannot overflow.
bool singleFrameDebounce(const TOUCH_DEBOUNCE_TYPE* deb, const KORA_TOUCH_ELEM* e, int32_t largestPeak) {
  if (deb->bSingleDebounce_Largest &&
      static_cast<int64_t>(e->peakVal) < ((7 * static_cast<int64_t>(largestPeak)) >> 3)) {
    return false;
  }
  return e->volAtMax8Lvl > deb->strongTouchEnergyThreshold;
}

// Whether a new contact's peak is a lone sample (its side neighbours under
// 0.3 of it) while a touch is already held: a one-frame spike beside a finger
// looks so, and it waits a frame to show it persists. A contact landing on
// an empty panel is reported at once.
bool lonePeakBesideATouch(const mlev_t* ml, const KORA_TOUCH_IDMAP* oldTouch, const KORA_TOUCH_ELEM* e) {
  if (ml == nullptr || ml->initialized_flag != MLEV_INITIALIZED_FLAG || ml->status == nullptr) return false;
  if (oldTouch->nA + oldTouch->nB <= 0) return false;
  // Level and cell index the status table below, so an element whose values lie outside it counts
  // as not lone.
  if (e->telem_lev < 0 || e->telem_lev >= ml->L || e->c < 0 || e->c >= ml->halfsize) return false;
  return (ml->status[kora_mlev_idx(ml, e->telem_lev, e->c)] & MLEV_STATUS_LONE_PEAK) != 0;
}

// Whether a pending lone peak beside a held touch lies more than half a
// sensor line from where it first showed: spikes of successive frames land
// apart, a finger or tip that persists stays.
bool jumpedLonePeak(const kora_config_lcd_type& lcd, const mlev_t* ml, const KORA_TOUCH_IDMAP* oldTouch,
                    const KORA_TOUCH_ELEM* old, const KORA_TOUCH_ELEM* n) {
  // Applies to plain D only; a returning touch in D_C is left to the ordinary hysteresis.
  if (old->state != TOUCH_STATE_D || !lonePeakBesideATouch(ml, oldTouch, n)) return false;
  if (!(lcd.sensorPitchRxUm > 0 && lcd.sensorPitchTxUm > 0)) return false;
  // Differences are turned into sensor lines on each axis, so unequal pitches compare fairly. The
  // squared limit 0.25 is half a line: offsets of 0.3 and 0.3 give 0.18 and stay, 0.4 and 0.4 give
  // 0.32 and count as a jump.
  const double dx = (n->x - old->x) * static_cast<double>(lcd.pixelPitchRxUm) / lcd.sensorPitchRxUm;
  const double dy = (n->y - old->y) * static_cast<double>(lcd.pixelPitchTxUm) / lcd.sensorPitchTxUm;
  return dx * dx + dy * dy > 0.25;
}

// Probabilities are floored before the logarithm so that the sum stays finite.
double safeLog(float p) {
  const float v = (p > KORA_GMM_PROB_FLOOR) ? p : KORA_GMM_PROB_FLOOR;  // NaN takes the floor too
  return std::log(static_cast<double>(v));
}

// Joint plausibility of the hypothesis from the classifier's likelihoods. The
// shared likelihood table is only read.
float jointProbability(const mlev_t* pML, int level, float previous) {
  // Sums, over the blobs of level maxVal_8_lev, the log likelihood that each one splits into as
  // many blobs as the hypothesis level shows. If that level cannot be read, the caller's earlier
  // value stands.
  if (pML == nullptr || pML->pNClass == nullptr) return previous;
  const int nLevs = pML->nLevs > 0 ? pML->nLevs : pML->L + MLEV_SPARE_LEVELS;
  const int m = pML->maxVal_8_lev;
  if (m < 0 || m >= nLevs) return previous;
  const int n = pML->pNClass[m];
  // No blobs gives log 0, which the caller's exponential turns into a plausibility of 1.
  if (n <= 0) return 0.0f;
  const int nt = n < KORA_GMM_MAX_BLOBS ? n : KORA_GMM_MAX_BLOBS;
  int counts[KORA_GMM_MAX_BLOBS] = {};
  // When the reference level lies above the hypothesis level no linkage is read, and each blob
  // counts as one contact.
  if (m > level) {
    for (int t = 0; t < nt; ++t) counts[t] = 1;
  } else if (level >= 0 && level < nLevs && pML->L <= nLevs && pML->pLinkage != nullptr) {
    // Otherwise the linkage between the two levels is walked, and each link from a class of the
    // hypothesis level adds one to the blob it points at.
    const mlev_linkage_type& lk = pML->pLinkage[level * pML->L + m];
    int classes = pML->pNClass[level];
    if (classes > MLEV_LINK_CLASSES) classes = MLEV_LINK_CLASSES;
    for (int j = 0; j < classes; ++j) {
      const int nl = lk.nLinkages[j] < MLEV_LINK_TARGETS ? lk.nLinkages[j] : MLEV_LINK_TARGETS;
      for (int q = 0; q < nl; ++q) {
        const int tgt = lk.targBlodID[j][q];
        if (tgt <= 19 && tgt < n) counts[tgt]++;
      }
    }
  }
  const float* shared = kora_gmm_likelihoods();
  double sum = 0.0;
  for (int t = 0; t < nt; ++t) {
    // Works on a copy because rows with too little mass are altered below, while the table serves
    // the other hypotheses too.
    float p[4] = {shared[4 * t], shared[4 * t + 1], shared[4 * t + 2], shared[4 * t + 3]};
    float s = p[0] + p[1] + p[2] + p[3];
    // A row summing to less than 0.1 says next to nothing, so a single contact is assumed at 0.75.
    // A count of 2 still reads its own small p[1].
    if (s < 0.1f) {
      s = 0.75f;
      p[0] = 0.75f;
    }
    float chosen;
    // A blob with no link takes the row's total, or 0.75 when that is under 0.9. Counts 1 to 3
    // read p[0] to p[2], and 4 or more share p[3].
    if (counts[t] == 0) {
      chosen = (s < 0.9f) ? 0.75f : s;
    } else if (counts[t] <= 3) {
      chosen = p[counts[t] - 1];
    } else {
      chosen = p[3];
    }
    sum += safeLog(chosen);
  }
  return static_cast<float>(sum);
}

}  // namespace

// Multiplies in 64 bits before dividing, so long times do not overflow: 8375 us gives 134, that is
// 8.375 ms.
uint32_t kora_debounce_us_to_msQ(int32_t us) {
  if (us <= 0) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(us) * 16 / 1000);
}

int kora_debounce_create(TOUCH_DEBOUNCE_TYPE* deb) {
  EucBipart_Hung4_forgetGates();
  // Without the marker the stored period is not trusted and starts at 16, which is 1 ms in Q4.
  if (deb->rr_set_magic != KORA_DEBOUNCE_RR_SET_MAGIC) {
    deb->msec_per_frame_Q = 16;
  }
  for (int i = 0; i < KORA_MAX_TOUCH_IDS; ++i) {
    const int r = velocity_estimate_init(&deb->velocity[i], velocity_estimate_depth);
    if (r != 0) {
      for (int k = i - 1; k >= 0; --k) velocity_estimate_destroy(&deb->velocity[k]);
      // The failed one holds no block; clear what its init stored.
      deb->velocity[i] = velocity_estimate_type{};
      return r;
    }
  }
  deb->bSingleDebounce_Largest = 1;
  return 0;
}

int kora_debounce_reset(TOUCH_DEBOUNCE_TYPE* deb, const kora_config_debounce_type* cfg,
                        const kora_config_lcd_type* lcd) {
  // A starting value without the up time; kora_debounce_preproc replaces it at the start of each
  // kora_debounce_process.
  deb->idHyst_msQ = kora_debounce_us_to_msQ(cfg->idPreserveHysteresisUs);
  deb->strongTouchEnergyThreshold = cfg->energyThreshold;
  deb->fastMovingSpeed = cfg->fastMovingSpeed;
  deb->fastMovingVol = cfg->fastMovingVol;
  return kora_EucBipart_reset(&deb->eb, cfg->drummingThresholdUm, lcd, cfg->fastFlickFactor, cfg->trackingDepth,
                              cfg->trackingDistVolumeFeature);
}

void kora_debounce_preproc(TOUCH_DEBOUNCE_TYPE* deb, const kora_config_debounce_type* cfg,
                           kora_charger_noise_level_type noise, Bool bWaterDetected) {
  // The extra unit makes up for the truncation: 10000 us gives 160 + 1 = 161, so a single 10 ms
  // frame (160) does not yet complete it.
  auto conv = [](int32_t us) { return addSatU32(kora_debounce_us_to_msQ(us), 1); };
  // Water is tested before noise and so overrides it: contacts appear slowly but are let go
  // quickly.
  if (bWaterDetected) {
    deb->upHystSingleTouch_msQ = conv(cfg->fingerUpHysteresisShortUs);
    deb->upHyst_msQ = conv(cfg->fingerUpHysteresisShortUs);
    deb->downHyst_msQ = conv(cfg->fingerDownHysteresisLongUs);
  } else if (noise == KORA_CHARGER_NOISE_LEVEL_HIGH || noise == KORA_CHARGER_NOISE_LEVEL_ULTRA) {
    deb->upHystSingleTouch_msQ = conv(cfg->fingerUpHysteresisLongUs);
    deb->upHyst_msQ = conv(cfg->fingerUpHysteresisLongUs);
    deb->downHyst_msQ = conv(cfg->fingerDownHysteresisLongUs);
  } else if (noise == KORA_CHARGER_NOISE_LEVEL_MEDIUM) {
    deb->upHystSingleTouch_msQ = conv(cfg->fingerUpHysteresisMediumUs);
    deb->upHyst_msQ = conv(cfg->fingerUpHysteresisMediumUs);
    deb->downHyst_msQ = conv(cfg->fingerDownHysteresisMediumUs);
  } else {
    deb->upHystSingleTouch_msQ = KORA_DEBOUNCE_UP_SINGLE_TOUCH_MSQ;
    deb->upHyst_msQ = conv(cfg->fingerUpHysteresisShortUs);
    deb->downHyst_msQ = conv(cfg->fingerDownHysteresisShortUs);
  }
  // Has to follow the branches, as it builds on the up time just chosen. With 100 ms of
  // preservation and an up time of 161, the identifier is held until 1600 + 161 = 1761.
  deb->idHyst_msQ = addSatU32(kora_debounce_us_to_msQ(cfg->idPreserveHysteresisUs), deb->upHyst_msQ);
}

void kora_debounce_destroy(TOUCH_DEBOUNCE_TYPE* deb) {
  EucBipart_Hung4_forgetGates();
  // The estimators go first, because clearing the record would lose what they hold. Clearing also
  // drops the rate marker, so a later create falls back to the default period.
  for (int i = 0; i < KORA_MAX_TOUCH_IDS; ++i) velocity_estimate_destroy(&deb->velocity[i]);
  std::memset(static_cast<void*>(deb), 0, sizeof(*deb));
}

int assignIDs(KORA_TOUCH_IDMAP* t, int idx, int id) {
  if (idx < 0 || idx >= kSlots || id < 0 || id >= KORA_MAX_TOUCH_IDS) {
    TOUCH_LOG(3, "%s(%d): call error", "assignIDs", __LINE__);
    return -1;
  }
  // An identifier belongs to one slot at a time. The caller must release it before giving it to
  // another.
  if (t->idMap[id] != -1) {
    TOUCH_LOG(3, "%s(%d): ID Re-assignment?", "assignIDs", __LINE__);
    return -1;
  }
  t->touch[idx]->id = id;
  t->idMap[id] = idx;
  return 0;
}

int kora_debounce_recycle_preserved_id(KORA_TOUCH_IDMAP* map, uint32_t msec_per_frame_Q) {
  if (map->nC == 0) return -1;
  int victim = -1;
  for (int q = 0; q < kSlots; ++q) {
    const KORA_TOUCH_ELEM* c = map->touch[q];
    // A touch lifted for just one period was lost in this very frame and is spared. With a period
    // of 160, lift times 160, 320 and 480 give up the one at 480; equal times give up the lower
    // slot.
    if (c->state != TOUCH_STATE_C || c->upTime_msQ <= msec_per_frame_Q || !validId(c->id)) continue;
    if (victim < 0 || c->upTime_msQ > map->touch[victim]->upTime_msQ) victim = q;
  }
  if (victim < 0) return -1;
  KORA_TOUCH_ELEM* v = map->touch[victim];
  const int id = v->id;
  // The state change comes first so that nC follows; clearing both the element and idMap then
  // frees the identifier for assignIDs.
  changeState(map, v, TOUCH_STATE_NONE);
  v->id = -1;
  map->idMap[id] = -1;
  return id;
}

int kora_debounce_process(TOUCH_DEBOUNCE_TYPE* deb, kora_config_type* config,
                          kora_charger_noise_level_type chargerNoiseLevel, Bool bWaterDetected,
                          KORA_TOUCH_IDMAP* newTouch, KORA_TOUCH_IDMAP* oldTouch, int maxTouch, const mlev_t* pML,
                          int level, kora_hover_rejection_type* pHovRej) {
  // 1. Hysteresis times, then identifiers from the matcher.
  kora_debounce_preproc(deb, &config->debounce, chargerNoiseLevel, bWaterDetected);
  int32_t dist[kSlots] = {};
  Bool ignorePrev = 0;
  // Runs after the hysteresis is set, since it takes upHyst_msQ. It may rebuild oldTouch from an
  // older frame of its ring, so oldTouch is only read after this call.
  const int m = EucBipart_Hung4(&deb->eb, oldTouch, newTouch, dist, &ignorePrev, deb->velocity, deb->msec_per_frame_Q,
                                deb->upHyst_msQ, bWaterDetected, config);
  if (m != 0) return m;

  // 2. Joint plausibility of this hypothesis.
  const bool haveResults = kora_gmm_procStatus() != 0;
  if (haveResults) newTouch->fEstimatedGMMProb = jointProbability(pML, level, newTouch->fEstimatedGMMProb);
  // Back from logarithm to probability: two blobs at 0.75 each give 0.5625, enough for a new
  // contact (above 0.5) but not for a pending one (above 0.7).
  const float plausibility = std::exp(newTouch->fEstimatedGMMProb);

  // 3. Start from an empty new map that keeps the matched identifiers.
  int nBlobs = newTouch->nIDs;
  if (nBlobs < 0) nBlobs = 0;
  if (nBlobs > kSlots) nBlobs = kSlots;
  int32_t maxPeak = 0;
  for (int j = 0; j < nBlobs; ++j) {
    if (j == 0 || newTouch->touch[j]->peakVal > maxPeak) maxPeak = newTouch->touch[j]->peakVal;
  }
  // States must be NONE while the counters are zeroed, or the first changeState would count down
  // from zero. Identifiers are left alone, as the matcher has just written them.
  for (int j = 0; j < kSlots; ++j) {
    newTouch->touch[j]->state = TOUCH_STATE_NONE;
    newTouch->touch[j]->doIgnore = 0;
  }
  newTouch->nIDs = nBlobs;
  newTouch->nA = newTouch->nB = newTouch->nC = newTouch->nD = 0;
  newTouch->eucDist = 0;
  newTouch->nEucDist = 0;
  const uint32_t period = deb->msec_per_frame_Q;
  // The single-touch up time holds only if neither frame has more than one touch.
  const uint32_t frameUp = (nBlobs <= 1 && oldTouch->nIDs <= 1) ? deb->upHystSingleTouch_msQ : deb->upHyst_msQ;
  const bool quiet = lowNoise(chargerNoiseLevel) && !bWaterDetected;
  int stylusCount = 0;
  // Lost touches are placed in the slots right behind this frame's blobs.
  int carry = nBlobs;
  int errors = 0;
  uint64_t distSum = 0;

  // 4. Every earlier touch: matched ones advance, lost ones are carried over.
  for (int o = 0; o < kSlots && errors == 0; ++o) {
    KORA_TOUCH_ELEM* old = oldTouch->touch[o];
    if (old->state == TOUCH_STATE_NONE) continue;
    if (ignorePrev && isPending(old->state)) continue;
    const int32_t id = old->id;
    if (!validId(id)) continue;
    const int32_t k = newTouch->idMap[id];
    if (k >= 0 && k < kSlots) {
      KORA_TOUCH_ELEM* n = newTouch->touch[k];
      // Hover is tested only for touches not yet reported, so a held finger is not dropped by it.
      // A rejected blob loses its identifier and meets the same test in step 6.
      const bool pendingOld = old->state == TOUCH_STATE_C || isPending(old->state);
      if (pendingOld && hoverRejects(pHovRej, n)) {
        n->state = TOUCH_STATE_NONE;
        n->id = -1;
        newTouch->idMap[id] = -1;
      } else {
        n->downTime_msQ = addSatU32(old->downTime_msQ, period);
        n->changed = false;
        bool tryPromote;
        // A touch in A or B is already established and needs no new debounce; one back from a
        // short gap in B becomes A at once.
        if (!pendingOld) {
          tryPromote = true;
        } else if (jumpedLonePeak(config->lcd, pML, oldTouch, old, n)) {
          tryPromote = false;
        } else if (n->downTime_msQ >= deb->downHyst_msQ && !hoverRejects(pHovRej, n)) {
          tryPromote = true;
        } else {
          tryPromote = quiet && (!haveResults || plausibility > 0.7f) && singleFrameDebounce(deb, n, maxPeak);
        }
        bool promoted = false;
        // Room is judged by what the new map holds so far, so earlier slots of the old map are
        // served first. A stylus is refused once five have been counted.
        if (tryPromote && newTouch->nA + newTouch->nB < maxTouch &&
            (stylusCount <= 4 || n->tool != KORA_TOOLTYPE_STYLUS)) {
          if (changeState(newTouch, n, TOUCH_STATE_A) != 0) errors--;
          n->upTime_msQ = 0;
          promoted = true;
        }
        if (!promoted) {
          if (old->state == TOUCH_STATE_C || old->state == TOUCH_STATE_D_C) {
            if (changeState(newTouch, n, TOUCH_STATE_D_C) != 0) errors--;
            // The lift time is kept, so a returning touch that vanishes again resumes its
            // preservation instead of starting it over.
            n->upTime_msQ = old->upTime_msQ;
          } else if (old->state == TOUCH_STATE_D) {
            if (changeState(newTouch, n, TOUCH_STATE_D) != 0) errors--;
            n->upTime_msQ = 0;
          }
          // A and B without room stay NONE and keep their identifier.
        }
      }
      newTouch->nEucDist += 1;
      distSum += static_cast<uint64_t>(dist[k] < 0 ? 0 : dist[k]);
      n->lEucDist = dist[k];
      if (n->tool == KORA_TOOLTYPE_STYLUS) stylusCount++;
    } else {
      old->upTime_msQ = addSatU32(old->upTime_msQ, period);
      // A lost pending touch is carried whatever its lift time; the others only while their
      // identifier is still preserved. A touch not carried leaves its identifier free for step 6.
      if ((isPending(old->state) || old->upTime_msQ < deb->idHyst_msQ) && carry <= kMaxCarrySlot) {
        const kora_debounce_state_type was = old->state;
        // The two maps trade element pointers, so the record moves without a copy and the old map
        // receives a blank one. The counters of oldTouch stay those of the previous frame, which
        // lonePeakBesideATouch relies on later.
        oldTouch->touch[o] = newTouch->touch[carry];
        newTouch->touch[carry] = old;
        old->state = TOUCH_STATE_NONE;  // not counted in the new map yet
        if (assignIDs(newTouch, carry, id) != 0) errors--;
        old->downTime_msQ = 0;
        old->lEucDist = -1;
        old->changed = true;
        if (was == TOUCH_STATE_A || was == TOUCH_STATE_B) {
          // With an up time of 134 and a period of 80, the first missed frame (80) keeps the touch
          // reported as B and the second (160) moves it to C.
          if (old->upTime_msQ < frameUp) {
            if (changeState(newTouch, old, TOUCH_STATE_B) != 0) errors--;
            newTouch->nIDs++;
          } else if (changeState(newTouch, old, TOUCH_STATE_C) != 0) {
            errors--;
          }
        } else if (changeState(newTouch, old, TOUCH_STATE_C) != 0) {
          errors--;
        }
        carry++;
      }
    }
  }

  // 5. Average matching distance.
  if (newTouch->nEucDist >= 2) distSum /= static_cast<uint64_t>(newTouch->nEucDist);
  newTouch->eucDist = distSum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(distSum);

  // 6. New contacts get identifiers.
  for (int j = 0; errors == 0 && j < newTouch->nIDs && j < kSlots; ++j) {
    KORA_TOUCH_ELEM* n = newTouch->touch[j];
    if (n->id != -1) continue;
    // A weak peak on a high level gets no identifier: 350 on level 16 is skipped, while 351, or
    // level 15, goes on.
    if ((n->peakVal <= 350 && n->telem_lev > 15) || hoverRejects(pHovRej, n)) continue;
    int id = -1;
    for (int i = 0; i < KORA_MAX_TOUCH_IDS; ++i) {
      if (newTouch->idMap[i] == -1) {
        id = i;
        break;
      }
    }
    if (id < 0) {
      // Only reached when no identifier is free; if none can be recycled either, the blob goes
      // untracked this frame.
      id = kora_debounce_recycle_preserved_id(newTouch, period);
      if (id < 0) continue;
    }
    if (assignIDs(newTouch, j, id) != 0) errors--;
    n->downTime_msQ = period;
    n->changed = true;
    n->upTime_msQ = 0;
    bool promote = n->downTime_msQ > deb->downHyst_msQ;
    if (!promote && quiet) {
      promote = (!haveResults || plausibility > 0.5f) && singleFrameDebounce(deb, n, maxPeak);
    }
    if (promote && lonePeakBesideATouch(pML, oldTouch, n)) promote = false;
    kora_debounce_state_type target;
    // Shortly after a baseline reset, if configured, even a strong contact is only held pending
    // and marked to be ignored.
    if (tr.FrameAfterBaselineReset <= 2 && config->debounce.dropFramesAfterIdle >= 2) {
      target = TOUCH_STATE_D;
      n->doIgnore = 1;
    } else {
      target = (promote && newTouch->nA + newTouch->nB < maxTouch) ? TOUCH_STATE_A : TOUCH_STATE_D;
    }
    if (changeState(newTouch, n, target) != 0) errors--;
    n->lEucDist = -1;
  }
  // Compaction is skipped after an error, so the reported touches need not be at the front then.
  if (errors != 0) {
    newTouch->nIDs = newTouch->nA + newTouch->nB;
    return errors;
  }

  // 7. Compaction: reported touches, then pending ones, then free slots.
  const int r = newTouch->nA + newTouch->nB;
  int search = r;
  for (int i = 0; i < r && i < kSlots; ++i) {
    if (isActive(newTouch->touch[i])) continue;
    while (search < kSlots && !isActive(newTouch->touch[search])) search++;
    if (search >= kSlots) break;
    if (swapToucElemsInAnIDMAP(newTouch, i, search) != 0) errors--;
    search++;
  }
  const int t = r + newTouch->nC + newTouch->nD;
  search = t;
  for (int i = r; i < t && i < kSlots; ++i) {
    if (newTouch->touch[i]->state != TOUCH_STATE_NONE) continue;
    while (search < kSlots && newTouch->touch[search]->state == TOUCH_STATE_NONE) search++;
    if (search >= kSlots) break;
    if (swapToucElemsInAnIDMAP(newTouch, i, search) != 0) errors--;
    search++;
  }
  // From here nIDs counts reported touches only, no longer blobs.
  newTouch->nIDs = r;
  return errors;
}

int kora_debounce_process_velocity(TOUCH_DEBOUNCE_TYPE* deb, KORA_TOUCH_IDMAP* map) {
  // The matching's gates follow the velocities.
  EucBipart_Hung4_forgetGates();
  Bool fast = 0;
  int ret = 0;
  for (int i = 0; i < KORA_MAX_TOUCH_IDS; ++i) {
    velocity_estimate_type* v = &deb->velocity[i];
    if (v->tap == nullptr) continue;  // estimator not created
    const int32_t k = map->idMap[i];
    // An identifier not in use loses its history, so the next touch to get it does not inherit a
    // speed.
    if (k < 0 || k >= kSlots) {
      velocity_estimate_reset(v);
      continue;
    }
    KORA_TOUCH_ELEM* e = map->touch[k];
    // A contact in its first frame starts from a cleared estimator, before its first position is
    // fed in below.
    if (isPending(e->state) && e->downTime_msQ <= deb->msec_per_frame_Q) {
      e->changed = true;
      velocity_estimate_reset(v);
    }
    velocity_estimate(e->xy.ulxy, v, e->z_feature, &fast, deb->fastMovingSpeed, e->state, deb->fastMovingVol);
    ret = velocity_est_commit(v);
    if (ret != 0) break;
  }
  // The previous flag is saved before it is overwritten. The new one widens the matcher's gates in
  // the next frame and keeps lifted touches out of its ring.
  deb->eb.bFastMovingPrev = deb->eb.bFastMoving;
  deb->eb.bFastMoving = fast;
  return ret;
}

int kora_debounce_msec_per_frame_update(TOUCH_DEBOUNCE_TYPE* deb, unsigned int msec_per_frame_Q) {
  // Leaves rr_set_magic alone, so a later create resets this period unless the marker has been
  // set.
  deb->msec_per_frame_Q = msec_per_frame_Q;
  return 0;
}
