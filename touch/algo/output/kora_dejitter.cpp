/*
 * Smooths touch coordinates in place, sample by sample: a resting touch is held at its last
 * output, while a touch that starts or stops moving is eased by averaging. Create or reset derives
 * squared pixel radii from the configuration and marks the next processed frame as a seeding
 * frame. Process then runs motion tracking, the per-touch state machine and the hold or blend rule
 * on each sample, in that order. The stored previous sample is the filtered output, so each result
 * feeds the next. A final sweep closes touches that were not seen in the frame.
 */
#include "kora_dejitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mmOSAL.h"
#include "vsl.h"

// Shared by every instance. Clearing it turns off the averaging only; motion tracking and the hold
// of resting touches go on.
Bool bFilter = 1;

namespace {

constexpr uint32_t kMotionWindowLength = 10;
constexpr uint32_t kMotionDecideHysteresis = 16;
// Squared pixels, compared with a strict greater-than: a shift of (1, 2) gives 5 and stays at
// rest, (2, 2) gives 8 and starts motion.
constexpr uint32_t kMinMotionThreshold = 6;
// Radii are capped so that their squares fit 32 bits.
constexpr float kMaxRadius = 65535.0f;

// Converts micrometres to whole pixels, truncating toward zero, so a range below one pitch becomes
// radius 0.
int32_t radius(float um, float pitch) {
  const float r = std::clamp(um / pitch, -kMaxRadius, kMaxRadius);
  return static_cast<int32_t>(r);
}

// A negative radius still squares correctly because unsigned multiplication wraps. The largest,
// 65535, gives 4294836225, just inside 32 bits.
uint32_t squared(int32_t r) { return static_cast<uint32_t>(r) * static_cast<uint32_t>(r); }

bool set_thresholds(kora_dejitter_info_type* d, const kora_config_dejitter_type* cfg, const kora_config_lcd_type* lcd) {
  // Written as a negated comparison so that NaN is refused too. Nothing is stored before this
  // check, so a refusal keeps the earlier thresholds.
  if (!(lcd->pixelPitchRxUm > 0.0f) || !(lcd->pixelPitchTxUm > 0.0f) || !std::isfinite(lcd->pixelPitchRxUm) ||
      !std::isfinite(lcd->pixelPitchTxUm)) {
    TOUCH_LOG(3, "%s: invalid pixel pitch (%f, %f)", "kora_dejitter", static_cast<double>(lcd->pixelPitchRxUm),
              static_cast<double>(lcd->pixelPitchTxUm));
    return false;
  }
  const float p = (lcd->pixelPitchRxUm + lcd->pixelPitchTxUm) / 2.0f;
  // With a pitch of 60 and a range of 300 the radius is 5 and the threshold 25. A range of 100
  // gives radius 1 and threshold 1, which the motion threshold below raises to 6.
  const uint32_t r1 = squared(radius(static_cast<float>(cfg->searchRangeUm), p));
  const uint32_t r2 = squared(radius(static_cast<float>(cfg->searchRangeUmAfterStoppedMotion), p));
  d->sqPixThreshold = r1;
  d->sqPixMotionThreshold = std::max(r1, kMinMotionThreshold);
  d->sqPixStoppedThreshold = r2;
  d->sqPixStoppedMotionThreshold = std::max(r2, kMinMotionThreshold);
  // The upper bound is the largest float below 2^32; a greater value would make the conversion to
  // uint32_t undefined.
  d->sqPixStopThreshold =
      static_cast<uint32_t>(std::clamp(static_cast<float>(cfg->movementConsiderStaticUm) / p, 0.0f, 4294967040.0f));
  return true;
}

void set_parameters(kora_dejitter_info_type* d, const kora_config_dejitter_type* cfg) {
  d->enabled = cfg->enabled ? 1 : 0;
  d->motionWindowLength = kMotionWindowLength;
  d->motionDecideHysteresis = kMotionDecideHysteresis;
  d->frameNumber = KORA_DEJ_FRAME_NONE;
}

// Each axis difference is capped at 2^31, so the sum of squares is at most 2^63. Uncapped
// differences could reach almost 2^32 and overflow 64 bits.
uint64_t sqdist(CoordType a, CoordType b) {
  const uint64_t dx =
      std::min<uint64_t>(static_cast<uint64_t>(std::llabs(static_cast<int64_t>(a.x) - b.x)), 1ull << 31);
  const uint64_t dy =
      std::min<uint64_t>(static_cast<uint64_t>(std::llabs(static_cast<int64_t>(a.y) - b.y)), 1ull << 31);
  return dx * dx + dy * dy;
}

// Rounded 3:1 average in 64-bit arithmetic: prev 100 and s 110 give 412 >> 2 = 103. The 1:1
// version below gives 211 >> 1 = 105.
int32_t blend31(int32_t prev, int32_t s) { return static_cast<int32_t>((3 * static_cast<int64_t>(prev) + s + 2) >> 2); }
int32_t blend11(int32_t prev, int32_t s) { return static_cast<int32_t>((static_cast<int64_t>(prev) + s + 1) >> 1); }

CoordType blend31(CoordType prev, CoordType s) {
  CoordType r;
  r.x = blend31(prev.x, s.x);
  r.y = blend31(prev.y, s.y);
  return r;
}
CoordType blend11(CoordType prev, CoordType s) {
  CoordType r;
  r.x = blend11(prev.x, s.x);
  r.y = blend11(prev.y, s.y);
  return r;
}

// Unsigned arithmetic gives the running sums defined wraparound, and subtracting the same sample
// later undoes it exactly.
int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

uint32_t window_length(const kora_dejitter_info_type* d) {
  return std::clamp<uint32_t>(d->motionWindowLength, 1, KORA_DEJ_QUEUE_SIZE);
}

// The reset must come first because it overwrites refPoint with the no-reference marker. The entry
// sample then becomes the point from which motion is measured.
void enter_regular(dej_point_storage* p, CoordType sample, uint32_t t) {
  reset_dejitter_state(DEJITTER_REGULAR, p, t);
  p->hasEverMoved = 0;
  p->refPoint = sample;
}

void to_invalid(dej_point_storage* p, uint32_t t) {
  reset_dejitter_state(DEJITTER_INVALID, p, t);
  p->hasEverMoved = 0;
}

// Saturates instead of overflowing; the callers only distinguish the values 0, 1, 2 and above.
void count_move(dej_point_storage* p) {
  if (p->moveCount < INT32_MAX) p->moveCount += 1;
}

// Motion tracking of one sample of a touch in DEJITTER_REGULAR.
void track_motion(kora_dejitter_info_type* d, dej_point_storage* p, CoordType prev, CoordType* sample) {
  const uint32_t L = window_length(d);
  if (!p->isMoving) {
    // The distance is taken from the fixed refPoint, not from the previous sample, so a slow drift
    // adds up until it counts as motion. A touch that has moved before uses the separate
    // stopped-motion threshold.
    const uint32_t thr = p->hasEverMoved ? d->sqPixStoppedMotionThreshold : d->sqPixMotionThreshold;
    if (sqdist(*sample, p->refPoint) > thr) {
      p->isMoving = 1;
      // Only the first motion of a touch restarts moveCount. The starting sample is blended 3:1,
      // the next one 3:1 again if it counts as moving, the following two 1:1, and later ones pass
      // unchanged. A restart after a stop keeps its old count.
      if (!p->hasEverMoved) {
        p->hasEverMoved = 1;
        p->moveCount = 0;
        if (bFilter) *sample = blend31(prev, *sample);
      }
      CircularEnqueue(p, *sample, L);
    }
    return;
  }
  const CircularQueue& q = p->adaptationQueue;
  uint64_t dev2 = 0;
  uint64_t span2 = 0;
  // Measured before the new sample is queued, so the mean covers earlier samples only. The span
  // runs from newest to oldest entry; with a single entry it is 0, which counts as static.
  if (q.size > 0 && q.tail >= 0) {
    CoordType avg;
    avg.x = p->runningSum.x / static_cast<int32_t>(q.size);
    avg.y = p->runningSum.y / static_cast<int32_t>(q.size);
    dev2 = sqdist(*sample, avg);
    span2 = sqdist(q.buffer[q.tail], q.buffer[q.head]);
  }
  CircularEnqueue(p, *sample, L);
  const int oldMove = p->moveCount;
  if (dev2 <= d->sqPixStopThreshold || span2 <= d->sqPixStopThreshold) {
    p->staticCount += 1;
    // Motion ends after 16 static samples with no moving one between them. The queue is emptied so
    // that a later motion starts with a fresh mean, and refPoint takes the sample before the blend
    // below changes it.
    if (p->staticCount >= d->motionDecideHysteresis) {
      p->staticCount = 0;
      p->isMoving = 0;
      initCircularQueue(p);
      p->refPoint = *sample;
    }
    if (bFilter) {
      count_move(p);
      if (oldMove <= 2) *sample = blend11(prev, *sample);
    }
  } else {
    p->staticCount = 0;
    if (bFilter) {
      count_move(p);
      if (oldMove == 0)
        *sample = blend31(prev, *sample);
      else if (oldMove == 1 || oldMove == 2)
        *sample = blend11(prev, *sample);
    }
  }
}

}  // namespace

void initCircularQueue(dej_point_storage* point) {
  if (point == nullptr) return;
  std::memset(&point->adaptationQueue, 0, sizeof(point->adaptationQueue));
  // With tail at -1 the first enqueue advances it to slot 0, in step with size.
  point->adaptationQueue.tail = -1;
  point->runningSum.w64 = 0;
}

// Leaves hasEverMoved, moveCount and staticCount alone; callers that begin or end a touch clear
// hasEverMoved themselves.
void reset_dejitter_state(DEJITTER_STATE_TYPE state, dej_point_storage* point, uint32_t time) {
  if (point == nullptr) return;
  point->dejState = state;
  point->isMoving = 0;
  point->lastEventTime = time;
  point->refPoint.x = KORA_DEJ_NO_REF;
  point->refPoint.y = KORA_DEJ_NO_REF;
  initCircularQueue(point);
}

void CircularEnqueue(dej_point_storage* point, CoordType sample, uint32_t maxSize) {
  if (point == nullptr) return;
  CircularQueue& q = point->adaptationQueue;
  const uint32_t L = std::clamp<uint32_t>(maxSize, 1, KORA_DEJ_QUEUE_SIZE);
  q.lastRequest = 255;
  point->runningSum.x = wrap_add(point->runningSum.x, sample.x);
  point->runningSum.y = wrap_add(point->runningSum.y, sample.y);
  // While filling, head stays at 0 and tail follows the newest entry. Once full, head is the
  // oldest entry: with L = 10 the eleventh sample replaces slot 0, head becomes 1 and tail wraps
  // from 9 to 0.
  if (q.size < L) {
    q.buffer[q.size] = sample;
    q.size = static_cast<uint8_t>(q.size + 1);
    q.tail = static_cast<int8_t>(q.tail + 1);
  } else {
    if (q.head >= L) q.head = 0;
    // The oldest sample must leave the sums before its slot is overwritten, or the sums would no
    // longer match the queue.
    point->runningSum.x = wrap_sub(point->runningSum.x, q.buffer[q.head].x);
    point->runningSum.y = wrap_sub(point->runningSum.y, q.buffer[q.head].y);
    q.buffer[q.head] = sample;
    q.head = static_cast<uint8_t>((q.head + 1) % L);
    q.tail = static_cast<int8_t>((static_cast<uint32_t>(q.tail + 1)) % L);
  }
}

int32_t kora_dejitter_create(kora_dejitter_info_type* d, const kora_config_dejitter_type* cfg,
                             const kora_config_lcd_type* lcd) {
  if (d == nullptr) return -1;
  // Clears the cache pointer without freeing it, so an instance that is already set up must be
  // destroyed before it is created again.
  std::memset(d, 0, sizeof(*d));
  for (dej_point_storage& p : d->historyOfPoints) reset_dejitter_state(DEJITTER_INVALID, &p, 0);
  d->frameNumber = KORA_DEJ_FRAME_NONE;
  int32_t status = kora_touch_idmap_init(&d->prevFrameMap, 1, &d->mlcCache);
  // The id map is already initialised here, so destroy is still needed after this failure to
  // release a cache that was set.
  if (cfg == nullptr || lcd == nullptr) return -1;
  set_parameters(d, cfg);
  // A refused geometry leaves the stage off: samples pass unchanged.
  if (!set_thresholds(d, cfg, lcd)) {
    d->enabled = 0;
    status = -1;
  }
  return status == 0 ? 0 : -1;
}

int32_t kora_dejitter_reset(kora_dejitter_info_type* d, const kora_config_dejitter_type* cfg,
                            const kora_config_lcd_type* lcd) {
  if (d == nullptr || cfg == nullptr || lcd == nullptr) return -1;
  // Thresholds go first, so a refused geometry leaves the running configuration untouched. Touch
  // states survive a reset; the cleared frame number makes the next frame seed its previous
  // samples anew.
  if (!set_thresholds(d, cfg, lcd)) return -1;
  set_parameters(d, cfg);
  return kora_touch_idmap_reset(&d->prevFrameMap, 1, d->mlcCache);
}

int32_t kora_dejitter_destroy(kora_dejitter_info_type* d) {
  if (d == nullptr) return -1;
  if (d->mlcCache != nullptr) MM_FREE(d->mlcCache);
  // Clearing the pointer means that a repeated destroy frees nothing.
  d->mlcCache = nullptr;
  for (KORA_TOUCH_ELEM*& e : d->prevFrameMap.touch) e = nullptr;
  return 0;
}

int32_t kora_dejitter_setFilterParams(Bool inp_bFilter, uint8_t /*inp_nSampFilt*/) {
  bFilter = inp_bFilter ? 1 : 0;
  return 0;
}

int32_t kora_dejitter_process(kora_dejitter_info_type* d, const KORA_TOUCH_IDMAP* /*idMapCur*/, unsigned int T,
                              KORA_BEFilters* b) {
  if (d == nullptr || b == nullptr) return -1;
  if (!d->enabled) return 0;
  // Latched before the loop because frameNumber is overwritten by the first usable touch, while
  // every touch in this frame must be seeded.
  const bool seeding = d->frameNumber == KORA_DEJ_FRAME_NONE;
  if (seeding) std::memset(d->bPrevFrame, 0, sizeof(d->bPrevFrame));

  const int32_t nIds = std::min<int32_t>(b->nFilterableTouches, KORA_BEF_MAX_IDS);
  for (int32_t k = 0; k < nIds; ++k) {
    const int32_t id = b->IDs[k];
    if (id < 0 || id >= KORA_DEJ_NUM_IDS) continue;
    if (b->isDroppedStatus[id] == ISDROPPED_STATUS_DROPPED) {
      // Marks a dropped touch as seen, so the final sweep keeps its state and history. A killed
      // touch gets no mark and is closed there.
      d->bPrevFrame[id] |= DEJ_PENDING;
      continue;
    }
    if (b->isDroppedStatus[id] == ISDROPPED_STATUS_KILLED) continue;
    d->frameNumber = T;
    const int32_t n = std::min<int32_t>(b->nTouches[id], KORA_BEF_MAX_SAMPLES);
    if (n <= 0) continue;
    dej_point_storage* p = &d->historyOfPoints[id];
    const kora_debounce_state_type st = b->state[id];
    for (int32_t j = 0; j < n; ++j) {
      const uint32_t t = b->ppT[id][j];
      // Skips a sample whose time is not later than its predecessor's in the same batch; it is
      // neither filtered nor stored.
      if (j > 0 && t <= b->ppT[id][j - 1]) continue;
      CoordType* sample = &b->ppXY[id][j];
      ShapeType* shape = &b->ppShapes[id][j];
      // The first sample becomes its own predecessor, so a hold or blend against it returns it
      // unchanged.
      if (seeding && j == 0) {
        d->bPrevFrame[id] = DEJ_TRUE | DEJ_PENDING;
        d->prevFrameCoord[id] = *sample;
        d->prevFrameShapes[id] = *shape;
        d->prevFrameStates[id] = st;
      }
      if (st == TOUCH_STATE_NONE) continue;
      const CoordType prev = d->prevFrameCoord[id];

      // Runs before the state switch, so a sample that only now enters DEJITTER_REGULAR is not
      // tracked against itself. It also settles isMoving first, so a sample that starts motion
      // escapes the hold below.
      if (p->dejState == DEJITTER_REGULAR) track_motion(d, p, prev, sample);

      bool outputRule = true;
      switch (p->dejState) {
        case DEJITTER_INVALID:
          if (st == TOUCH_STATE_A)
            enter_regular(p, *sample, t);
          else if (st == TOUCH_STATE_D || st == TOUCH_STATE_D_C)
            reset_dejitter_state(DEJITTER_DHYST_IGNORE, p, t);
          p->lastEventTime = t;
          // Samples that arrive in DEJITTER_INVALID go out unchanged, even when they start a
          // touch.
          outputRule = false;
          break;
        case DEJITTER_DHYST_IGNORE:
          if (st == TOUCH_STATE_A)
            enter_regular(p, *sample, t);
          else
            reset_dejitter_state(DEJITTER_INVALID, p, t);
          break;
        default: break;
      }
      if (outputRule) {
        if (st == TOUCH_STATE_D || st == TOUCH_STATE_D_C || st == TOUCH_STATE_C) {
          to_invalid(p, t);
        } else if (st == TOUCH_STATE_A || st == TOUCH_STATE_B) {
          // Resting samples only; moving ones were already treated by track_motion. After a
          // TOUCH_STATE_D sample the output goes halfway to the new position instead of being
          // held.
          if (!p->isMoving && (d->bPrevFrame[id] & DEJ_TRUE)) {
            if (d->prevFrameStates[id] == TOUCH_STATE_D) {
              if (bFilter) *sample = blend11(prev, *sample);
            } else {
              const uint32_t r = p->hasEverMoved ? d->sqPixStoppedThreshold : d->sqPixThreshold;
              // With a threshold of 25, a sample (3, 4) from the last output is held there
              // together with its old shape; one at (4, 4) gives 32 and is blended halfway.
              if (sqdist(*sample, prev) <= r) {
                *sample = prev;
                *shape = d->prevFrameShapes[id];
              } else if (bFilter) {
                *sample = blend11(prev, *sample);
              }
            }
          }
          p->lastEventTime = t;
        }
      }
      d->bPrevFrame[id] |= DEJ_TRUE | DEJ_PENDING;
      // Stores the filtered output, so the next sample, even in this same batch, is held or
      // blended against what was reported.
      d->prevFrameCoord[id] = *sample;
      d->prevFrameShapes[id] = *shape;
      d->prevFrameStates[id] = st;
    }
  }
  // Covers every id, including those absent from this frame. Seen ones drop the pending mark for
  // the next frame; the others lose their history, and an open state returns to DEJITTER_INVALID.
  for (int32_t id = 0; id < KORA_DEJ_NUM_IDS; ++id) {
    if (d->bPrevFrame[id] & DEJ_PENDING) {
      d->bPrevFrame[id] = DEJ_TRUE;
    } else {
      d->bPrevFrame[id] = DEJ_FALSE;
      dej_point_storage* p = &d->historyOfPoints[id];
      if (p->dejState == DEJITTER_DHYST_IGNORE || p->dejState == DEJITTER_REGULAR) to_invalid(p, T);
    }
  }
  return 0;
}
