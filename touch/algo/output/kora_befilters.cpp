/*
 * Builds one sample list per touch identifier for each frame and delays the samples of touches
 * still being debounced. kora_BEFilters_init refills the shared record first;
 * kora_historyReport_process then works on that record. Samples in state D or D_C go into a small
 * ring per identifier and the touch is marked killed for the frame. On state A or B the ring is
 * written out ahead of the current sample. The ring and its depth live in s_hist, which the reset
 * calls clear.
 */
#include "kora_befilters.h"

#include <algorithm>
#include <cstring>

#include "vsl.h"

KORA_BEFilters kora_filtered_touches;

namespace {

// Output history. It persists across frames and pipeline lifetimes; a full
// reset re-validates and clears it.
struct HistoryState {
  Bool enabled = 1;
  int32_t maxDataStored = 4;
  Bool bNeedInitialization = 0;  // 1 once validated and cleared
  // Counts the samples since the last emission or clear, so it can exceed the ring size; readers
  // cap it.
  uint32_t nHistoryStored[KORA_BEF_MAX_IDS] = {};
  // Next slot to write, which is also the oldest sample once the ring is full.
  uint8_t head[KORA_BEF_MAX_IDS] = {};
  CoordType historyBufs[KORA_BEF_MAX_IDS][KORA_HIST_RING] = {};
  ShapeType shapeBufs[KORA_BEF_MAX_IDS][KORA_HIST_RING] = {};
  uint32_t TBufs[KORA_BEF_MAX_IDS][KORA_HIST_RING] = {};
};

HistoryState s_hist;

// Depth rules of the reset: 0, 1, 2, 4, or -1 for the depth in force.
bool depth_from(int32_t value, int32_t current, int32_t* out) {
  switch (value) {
    case -1: *out = current; return true;
    case 0:
    case 1:
    case 2:
    case 4: *out = value; return true;
    default: return false;
  }
}

void clear_history() {
  // The samples themselves can stay, because a count of zero keeps them from being read.
  std::memset(s_hist.nHistoryStored, 0, sizeof(s_hist.nHistoryStored));
  std::memset(s_hist.head, 0, sizeof(s_hist.head));
}

void empty_record(KORA_BEFilters* b) {
  b->nFilterableTouches = 0;
  for (int32_t j = 0; j < KORA_BEF_MAX_IDS; ++j) {
    b->ppXY[j] = b->xy_buffers[0][j];
    b->ppShapes[j] = b->shapes_buffers[0][j];
    b->ppT[j] = b->T_buffers[0][j];
    b->nTouches[j] = 0;
  }
}

bool is_listed_id(int32_t id) { return id >= 0 && id < KORA_BEF_MAX_IDS; }

// Puts the m most recent stored samples of id, oldest first, and then its
// current samples into the identifier's other buffer.
void emit_history(KORA_BEFilters* b, int32_t id) {
  // Writing into the buffer not in use keeps the current samples intact until they are appended
  // below.
  const int other = (b->ppXY[id] == b->xy_buffers[0][id]) ? 1 : 0;
  CoordType* xy = b->xy_buffers[other][id];
  ShapeType* sh = b->shapes_buffers[other][id];
  uint32_t* t = b->T_buffers[other][id];
  const uint32_t m = std::min<uint32_t>(s_hist.nHistoryStored[id], static_cast<uint32_t>(s_hist.maxDataStored));
  const uint32_t h = s_hist.head[id];
  uint32_t w = 0;
  // The wanted samples wrap past the ring's end when m exceeds the head. With 6 stored, depth 4
  // and head 2, slots 2 and 3 are copied first, then slots 0 and 1.
  if (m > h) {
    w = m - h;
    for (uint32_t i = 0; i < w; ++i) {
      const uint32_t slot = KORA_HIST_RING - w + i;
      xy[i] = s_hist.historyBufs[id][slot];
      sh[i] = s_hist.shapeBufs[id][slot];
      t[i] = s_hist.TBufs[id][slot];
    }
  }
  if (m > w) {
    const uint32_t c = std::min(h, m);
    for (uint32_t i = 0; i < c; ++i) {
      const uint32_t slot = h - c + i;
      xy[w + i] = s_hist.historyBufs[id][slot];
      sh[w + i] = s_hist.shapeBufs[id][slot];
      t[w + i] = s_hist.TBufs[id][slot];
    }
    w += c;
  }
  // Emptying the count makes the path go out once; later frames in state A or B report just their
  // own sample.
  s_hist.nHistoryStored[id] = 0;
  const int32_t cur = std::clamp<int32_t>(b->nTouches[id], 0, KORA_BEF_MAX_SAMPLES);
  for (int32_t i = 0; i < cur && w < static_cast<uint32_t>(KORA_BEF_MAX_SAMPLES); ++i, ++w) {
    xy[w] = b->ppXY[id][i];
    sh[w] = b->ppShapes[id][i];
    t[w] = b->ppT[id][i];
  }
  b->ppXY[id] = xy;
  b->ppShapes[id] = sh;
  b->ppT[id] = t;
  b->nTouches[id] = static_cast<int32_t>(w);
}

void store_history(KORA_BEFilters* b, int32_t id) {
  const int32_t n = std::min<int32_t>(b->nTouches[id], KORA_BEF_MAX_SAMPLES);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t slot = s_hist.head[id];
    s_hist.historyBufs[id][slot] = b->ppXY[id][i];
    s_hist.shapeBufs[id][slot] = b->ppShapes[id][i];
    s_hist.TBufs[id][slot] = b->ppT[id][i];
    s_hist.head[id] = static_cast<uint8_t>((slot + 1) % KORA_HIST_RING);
    // Saturating avoids a wrap to zero, which would read as an empty history.
    if (s_hist.nHistoryStored[id] != UINT32_MAX) s_hist.nHistoryStored[id] += 1;
  }
  // Withholds the sample from this frame's report, as it is now in the ring.
  b->isDroppedStatus[id] = ISDROPPED_STATUS_KILLED;
}

}  // namespace

int32_t kora_BEFilters_init(const KORA_TOUCH_IDMAP* map) {
  KORA_BEFilters* b = &kora_filtered_touches;
  // Runs before the checks so that a failed call leaves no touch listed, and returns the pointers
  // to buffer 0 after emit_history has switched them.
  empty_record(b);
  if (map == nullptr) {
    TOUCH_LOG(3, "%s: null touch map", "kora_BEFilters_init");
    return -1;
  }
  // Checks the whole map before filling, so an invalid slot cannot leave a half-filled record.
  for (int32_t j = 0; j < KORA_BEF_MAX_IDS; ++j) {
    const int32_t slot = map->idMap[j];
    if (slot < 0) continue;
    if (slot >= KORA_TOUCH_MAP_SIZE || map->touch[slot] == nullptr) {
      TOUCH_LOG(3, "%s: identifier %d maps to invalid slot %d", "kora_BEFilters_init", j, slot);
      return -1;
    }
  }
  for (int32_t j = 0; j < KORA_BEF_MAX_IDS; ++j) {
    const int32_t slot = map->idMap[j];
    if (slot < 0) continue;
    const KORA_TOUCH_ELEM* e = map->touch[slot];
    b->ppXY[j][0].x = e->x;
    b->ppXY[j][0].y = e->y;
    b->ppShapes[j][0] = ShapeType{e->area, e->orientation, e->hasOrientation, e->major, e->minor};
    b->ppT[j][0] = map->T;
    b->state[j] = e->state;
    b->nTouches[j] = 1;
    b->isDroppedStatus[j] = e->doIgnore ? ISDROPPED_STATUS_DROPPED : ISDROPPED_STATUS_NONE;
    b->IDs[b->nFilterableTouches++] = j;
  }
  return 0;
}

int32_t kora_histReport_reset(const kora_config_historyReport* cfg) {
  if (cfg == nullptr) return -1;
  // Takes effect even if the depth is then refused. Switching off returns early and leaves depth
  // and stored samples as they were.
  s_hist.enabled = cfg->enabled ? 1 : 0;
  if (!s_hist.enabled) return 0;
  int32_t depth = 0;
  if (!depth_from(cfg->maxTouchStored, s_hist.maxDataStored, &depth)) {
    TOUCH_LOG(3, "%s: maxTouchStored(=%d) invalid", "kora_histReport_reset", cfg->maxTouchStored);
    return -1;
  }
  clear_history();
  s_hist.maxDataStored = depth;
  s_hist.bNeedInitialization = 1;
  return 0;
}

int32_t kora_historyReport_init(int32_t depth) {
  int32_t d = 0;
  if (!depth_from(depth, s_hist.maxDataStored, &d)) return -1;
  clear_history();
  s_hist.maxDataStored = d;
  s_hist.bNeedInitialization = 1;
  return 0;
}

int32_t kora_historyReport_reset(int32_t depth) { return kora_historyReport_init(depth); }

int32_t kora_historyReport_getStorageSize(void) { return s_hist.maxDataStored; }

int32_t kora_historyReport_process(KORA_BEFilters* b) {
  if (b == nullptr) return -1;
  if (!s_hist.enabled) return 0;
  if (!s_hist.bNeedInitialization) {
    int32_t d = 0;
    // A stored depth of -1 would pass depth_from as "keep", hence the extra test for a negative
    // result.
    if (!depth_from(s_hist.maxDataStored, s_hist.maxDataStored, &d) || d < 0) return -1;
    clear_history();
    s_hist.bNeedInitialization = 1;
  }
  // With depth 0 nothing is stored or killed, so debouncing touches stay in the record.
  if (s_hist.maxDataStored == 0) return 0;

  bool seen[KORA_BEF_MAX_IDS] = {};
  const int32_t n = std::min<int32_t>(b->nFilterableTouches, KORA_BEF_MAX_IDS);
  for (int32_t k = 0; k < n; ++k) {
    const int32_t id = b->IDs[k];
    if (!is_listed_id(id)) continue;
    // Set before the dropped test, so a dropped touch keeps its history.
    seen[id] = true;
    if (b->isDroppedStatus[id] != ISDROPPED_STATUS_NONE || b->nTouches[id] <= 0) continue;
    switch (b->state[id]) {
      case TOUCH_STATE_D:
      case TOUCH_STATE_D_C: store_history(b, id); break;
      case TOUCH_STATE_A:
      case TOUCH_STATE_B:
        if (s_hist.nHistoryStored[id] != 0) emit_history(b, id);
        break;
      default: s_hist.nHistoryStored[id] = 0; break;
    }
  }
  // An identifier missing from this frame loses its history; otherwise a new touch reusing it
  // would start with the old path.
  for (int32_t id = 0; id < KORA_BEF_MAX_IDS; ++id)
    if (!seen[id]) s_hist.nHistoryStored[id] = 0;
  return 0;
}
