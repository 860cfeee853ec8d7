// Touch identity map: up to 20 touch elements of one candidate segmentation or
// of one output frame, and the table from identifiers to elements. The maps of
// a group share one element block allocated at creation; stages move elements
// between the maps of a group by exchanging slot pointers.
#pragma once

#include <cstdint>

// Element slots of one map, and touch identifiers 0..19.
inline constexpr int32_t KORA_TOUCH_MAP_SIZE = 20;
inline constexpr int32_t KORA_MAX_TOUCH_IDS = 20;

enum KORA_TOOLTYPE : uint8_t {
  KORA_TOOLTYPE_NOTOUCH = 0,
  KORA_TOOLTYPE_HOVER = 1,
  KORA_TOOLTYPE_STYLUS = 2,
  KORA_TOOLTYPE_LIGHTFINGER = 3,
  KORA_TOOLTYPE_FINGER = 4,
  KORA_TOOLTYPE_UNKNOWN = 5,
};

// Debounce state of a touch; the values are bit flags.
enum kora_debounce_state_type : uint8_t {
  TOUCH_STATE_NONE = 0,
  TOUCH_STATE_A = 1,
  TOUCH_STATE_B = 2,
  TOUCH_STATE_C = 4,
  TOUCH_STATE_D = 8,
  TOUCH_STATE_D_C = 16,
};

inline constexpr int32_t KORA_NUM_TOOLTYPES = 6;

struct KORA_TOUCH_ELEM {
  int32_t x, y;  // screen pixels
  int32_t unfiltered_x, unfiltered_y;
  int32_t id;  // 0..19, -1 when none
  uint32_t major, minor;
  int32_t orientation;
  int32_t hasOrientation;
  KORA_TOOLTYPE tool;
  uint8_t doIgnore;   // Bool: not reported
  int32_t area;       // volume >> 4
  int32_t M_00;       // volume in counts
  int32_t z_feature;  // peak and its two strongest neighbours, counts
  int32_t peakVal;    // counts
  int32_t pixelCountAtMax8Lvl;
  int32_t volAtMax8Lvl;
  union {
    int32_t ulxy[2];
    struct {
      int32_t ulx, uly;
    };
  } xy;  // screen pixels, Q4
  kora_debounce_state_type state;
  bool changed;
  uint32_t upTime_msQ, downTime_msQ;
  int32_t toolprobs[KORA_NUM_TOOLTYPES];
  int32_t lumpID;
  int32_t telem_lev;     // segmentation level of the blob
  int32_t c;             // class index at that level (label - 1)
  int32_t telem_thresh;  // threshold of that level, Q4
  int32_t lEucDist;
};

struct KORA_TOUCH_IDMAP {
  uint8_t idx;                                  // index of the map in its group
  KORA_TOUCH_ELEM* touch[KORA_TOUCH_MAP_SIZE];  // slots 0..nIDs-1 hold the touches
  int32_t nIDs;
  int32_t nA, nB, nC, nD;
  int32_t idMap[KORA_MAX_TOUCH_IDS];  // identifier -> slot, -1 when free
  uint32_t eucDist;
  int32_t nEucDist;
  float fEstimatedGMMProb;
  uint8_t isDropped;
  uint32_t T;  // 120 Hz ticks
};

// Group of two maps sharing one element block.
struct TOUCH_MAP {
  KORA_TOUCH_IDMAP* buffer;
  int32_t idx;
  int32_t T;
  void* mlc_cache;
};

enum kora_water_result_type : uint8_t {
  KORA_WATER_RESULT_DETECTED = 0,
  KORA_WATER_RESULT_UNDETECTED = 1,
};

// Allocates the element block for size maps into *p_cache and resets them.
int32_t kora_touch_idmap_init(KORA_TOUCH_IDMAP* maps, int32_t size, void** p_cache);
// Clears the block and rebuilds the maps: slot j of map i -> element i*20 + j.
int32_t kora_touch_idmap_reset(KORA_TOUCH_IDMAP* maps, int32_t size, void* cache);
// Copies the map's counters and the elements in use; the target's slot
// pointers, idx, nEucDist and fEstimatedGMMProb stay.
int32_t kora_touch_idmap_copy(KORA_TOUCH_IDMAP* target, const KORA_TOUCH_IDMAP* source);
// Frees an element block obtained from kora_touch_idmap_init (null is allowed).
void kora_touch_idmap_free(void* cache);
int32_t kora_touch_map_init(TOUCH_MAP* map);
// Releases what kora_touch_map_init allocated.
void kora_touch_map_destroy(TOUCH_MAP* map);
void kora_touch_map_print(const KORA_TOUCH_IDMAP* map);
