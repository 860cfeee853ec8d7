/*
 * Sets up, copies and releases maps whose slots point into one shared block of touch elements. A
 * reset ties every slot to its own element; a copy then moves element contents and leaves the
 * target's pointers alone, so the two maps stay independent. A group of two maps owns both its map
 * array and its element block, and gives them back together.
 */
#include "kora_touch_map.h"

#include <cstring>

#include "mmOSAL.h"
#include "vsl.h"

// A failed allocation is caught by the reset, which refuses a null cache and returns -1.
int32_t kora_touch_idmap_init(KORA_TOUCH_IDMAP* maps, int32_t size, void** p_cache) {
  if (maps == nullptr || size <= 0 || p_cache == nullptr) {
    TOUCH_LOG(3, "%s(%d): calling conditions not met", "kora_touch_idmap_init", __LINE__);
    return -1;
  }
  *p_cache = MM_MALLOC(sizeof(KORA_TOUCH_ELEM) * KORA_TOUCH_MAP_SIZE * static_cast<size_t>(size));
  return kora_touch_idmap_reset(maps, size, *p_cache);
}

// Slot pointers exchanged between maps return to their home order: slot 3 of map 1 is element 23
// again. The cache must hold 20 elements for each of the size maps.
int32_t kora_touch_idmap_reset(KORA_TOUCH_IDMAP* maps, int32_t size, void* cache) {
  if (maps == nullptr || size <= 0 || cache == nullptr) {
    TOUCH_LOG(3, "%s(%d): calling conditions not met", "kora_touch_idmap_reset", __LINE__);
    return -1;
  }
  KORA_TOUCH_ELEM* elems = static_cast<KORA_TOUCH_ELEM*>(cache);
  std::memset(elems, 0, sizeof(KORA_TOUCH_ELEM) * KORA_TOUCH_MAP_SIZE * static_cast<size_t>(size));
  for (int32_t i = 0; i < size; ++i) {
    KORA_TOUCH_IDMAP* m = &maps[i];
    for (int32_t j = 0; j < KORA_TOUCH_MAP_SIZE; ++j) {
      KORA_TOUCH_ELEM* e = &elems[i * KORA_TOUCH_MAP_SIZE + j];
      // Zero is a valid identifier, so the cleared block alone would not mark the element as free.
      e->id = -1;
      e->state = TOUCH_STATE_NONE;
      m->touch[j] = e;
    }
    m->idx = static_cast<uint8_t>(i);
    for (int32_t k = 0; k < KORA_MAX_TOUCH_IDS; ++k) m->idMap[k] = -1;
    m->nIDs = 0;
    m->nA = m->nB = m->nC = m->nD = 0;
    m->eucDist = 0;
  }
  return 0;
}

int32_t kora_touch_idmap_copy(KORA_TOUCH_IDMAP* target, const KORA_TOUCH_IDMAP* source) {
  if (target == nullptr || source == nullptr) {
    TOUCH_LOG(3, "%s(%d): calling conditions not met", "kora_touch_idmap_copy", __LINE__);
    return -1;
  }
  if (target == source) return 0;
  target->eucDist = source->eucDist;
  target->T = source->T;
  target->nIDs = source->nIDs;
  target->nA = source->nA;
  target->nB = source->nB;
  target->nC = source->nC;
  target->nD = source->nD;
  target->isDropped = source->isDropped;
  std::memcpy(target->idMap, source->idMap, sizeof(target->idMap));
  for (int32_t j = 0; j < KORA_TOUCH_MAP_SIZE; ++j) {
    const KORA_TOUCH_ELEM* s = source->touch[j];
    KORA_TOUCH_ELEM* t = target->touch[j];
    if (t == nullptr || s == nullptr || t == s) continue;
    // An unused slot gets only its state cleared; the other fields keep old values, so check the
    // state before reading them.
    if (s->state != TOUCH_STATE_NONE)
      *t = *s;
    else
      t->state = TOUCH_STATE_NONE;
  }
  return 0;
}

void kora_touch_idmap_free(void* cache) {
  if (cache != nullptr) MM_FREE(cache);
}

int32_t kora_touch_map_init(TOUCH_MAP* map) {
  if (map == nullptr) {
    TOUCH_LOG(3, "%s(%d): calling conditions not met", "kora_touch_map_init", __LINE__);
    return -1;
  }
  // Null pointers let the destroy call below release a half-built group. Pointers already held in
  // map are overwritten, so destroy a live group first.
  std::memset(map, 0, sizeof(*map));
  map->buffer = static_cast<KORA_TOUCH_IDMAP*>(MM_MALLOC(sizeof(KORA_TOUCH_IDMAP) * 2));
  if (map->buffer == nullptr) {
    TOUCH_LOG(3, "%s(%d): malloc error", "kora_touch_map_init", __LINE__);
    return -1;
  }
  // The reset leaves T, isDropped, nEucDist and fEstimatedGMMProb alone, so they get their first
  // values here.
  std::memset(map->buffer, 0, sizeof(KORA_TOUCH_IDMAP) * 2);
  if (kora_touch_idmap_init(map->buffer, 2, &map->mlc_cache) != 0) {
    kora_touch_map_destroy(map);
    return -1;
  }
  map->idx = 0;
  return 0;
}

void kora_touch_map_destroy(TOUCH_MAP* map) {
  if (map == nullptr) return;
  if (map->mlc_cache != nullptr) MM_FREE(map->mlc_cache);
  if (map->buffer != nullptr) MM_FREE(map->buffer);
  // Clearing the pointers makes a second destroy harmless.
  std::memset(map, 0, sizeof(*map));
}

void kora_touch_map_print(const KORA_TOUCH_IDMAP* /*map*/) {}
