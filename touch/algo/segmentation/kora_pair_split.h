// Two fingers side by side: closer than about two lines they make one blob
// at every level, the dip between them a few counts deep. The blob's shape
// still tells them from one finger: it is long along the line joining them
// and flat on top, its profile along that line thinner in the tails than a
// single contact's, however elongated that contact is. Such a blob becomes
// two touch elements, each placed at the centroid of its half.
#pragma once

#include <cstdint>

#include "kora_centroid.h"
#include "kora_mlev.h"
#include "kora_touch_map.h"

#include "kora_top_blob.h"

// The blob is looked at within this many lines of its summit.
inline constexpr int32_t KORA_PAIR_REACH = KORA_TOP_BLOB_REACH;
inline constexpr int32_t KORA_PAIR_SIDE = KORA_TOP_BLOB_SIDE;

// What one summit's blob was found to be, kept for the frame: every
// hypothesis that holds the summit asks the same question of one image.
struct kora_pair_fit {
  int32_t peak;           // sample index of the summit
  bool two;               // the blob is two fingers
  double ax, ay, bx, by;  // their centroids (lines), when two
  double longer;          // its variance along less that across (lines squared)
  // The blob's samples in the window around the summit, row by row.
  bool inBlob[KORA_PAIR_SIDE * KORA_PAIR_SIDE];
};

// Slots of the summits' table (a power of two, more than the fits).
inline constexpr int32_t KORA_PAIR_SLOTS = 64;

struct kora_pair_cache {
  int32_t n;
  kora_pair_fit fit[KORA_TOUCH_MAP_SIZE];
  // Per slot the fit (index) of a summit hashed there, -1 when free; a taken
  // slot passes the search on to the next.
  int8_t slot[KORA_PAIR_SLOTS];
};

// Forgets the fits of the last frame.
inline void kora_pair_cache_reset(kora_pair_cache* cache) {
  if (cache == nullptr) return;
  cache->n = 0;
  for (int8_t& s : cache->slot) s = -1;
}

// Splits, in map, every finger element from slot first on whose blob (its
// class at its level in ml, over the Q4 image) is two fingers side by side:
// the element moves to one finger and a copy of it, in the next free slot,
// takes the other; each keeps half of the blob's volumes. Where the level
// already gave the two fingers an element each, on summits at most two lines
// apart (caps of a sample or two, placed on the samples), both move to the
// fingers' centroids, so that either way the touches lie where they did;
// more elements on such caps are fragments of the two and leave the map.
// minPeak (Q4) is the least summit looked at, noise the frame's noise
// deviation (Q4).
// Returns the elements added less those dropped, or -1 on invalid arguments.
int32_t kora_pair_split(const kora_centroid_conncomp* cc, KORA_TOUCH_IDMAP* map, int32_t first, const mlev_t* ml,
                        const int32_t* image, int32_t minPeak, int32_t noise, kora_pair_cache* cache);
