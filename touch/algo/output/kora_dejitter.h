// Dejitter: the last coordinate filter of a frame. While a touch stays within
// a search radius of its reference point every output sample is snapped back
// onto the previously reported position and shape; once it moves beyond, a
// short window of recent samples decides when it has stopped again, and the
// first samples of its first movement are blended with the previous output.
#pragma once

#include <cstdint>

#include "kora_befilters.h"
#include "kora_config.h"
#include "kora_touch_map.h"

inline constexpr int32_t KORA_DEJ_NUM_IDS = 20;
inline constexpr int32_t KORA_DEJ_QUEUE_SIZE = 25;
inline constexpr uint32_t KORA_DEJ_FRAME_NONE = 0xFFFFFFFFu;
inline constexpr int32_t KORA_DEJ_NO_REF = -9999;

enum dej_prevFrame_status : uint8_t {
  DEJ_FALSE = 0,  // no previous output
  DEJ_TRUE = 1,
  DEJ_PENDING = 2,  // set while a frame is processed
};

enum DEJITTER_STATE_TYPE : uint8_t {
  DEJITTER_INVALID = 0,
  DEJITTER_DHYST_IGNORE = 1,
  DEJITTER_REGULAR = 2,
};

struct CircularQueue {
  uint8_t head;  // oldest slot
  int8_t tail;   // newest slot, -1 when empty
  uint8_t size;
  uint8_t lastRequest;  // 255 after each insertion
  uint32_t lastEventTime;
  CoordType buffer[KORA_DEJ_QUEUE_SIZE];
};

struct dej_point_storage {
  Bool isMoving;
  Bool hasEverMoved;
  int moveCount;  // samples since the movement started
  DEJITTER_STATE_TYPE dejState;
  uint32_t lastEventTime;
  CoordType runningSum;  // sum of the window
  uint32_t staticCount;
  CoordType refPoint;  // KORA_DEJ_NO_REF when none
  CircularQueue adaptationQueue;
};

struct kora_dejitter_info_type {
  Bool enabled;
  uint32_t frameNumber;  // time of the last processed frame; all ones after create/reset
  uint32_t sqPixThreshold;
  uint32_t sqPixMotionThreshold;
  uint32_t sqPixStoppedThreshold;
  uint32_t sqPixStoppedMotionThreshold;
  uint32_t sqPixStopThreshold;  // compared with squared distances as it stands
  uint32_t motionDecideHysteresis;
  uint32_t motionWindowLength;
  KORA_TOUCH_IDMAP prevFrameMap;
  uint8_t bPrevFrame[KORA_DEJ_NUM_IDS];  // dej_prevFrame_status bits
  CoordType prevFrameCoord[KORA_DEJ_NUM_IDS];
  ShapeType prevFrameShapes[KORA_DEJ_NUM_IDS];
  uint8_t prevFrameStates[KORA_DEJ_NUM_IDS];
  void* mlcCache;  // element block of prevFrameMap (owned)
  dej_point_storage historyOfPoints[KORA_DEJ_NUM_IDS];
};

// Blending of first movement samples and of the snap fallback (true at load).
extern Bool bFilter;

// Zeroes the record, creates prevFrameMap and sets the thresholds. 0, or -1
// when the element block cannot be allocated or the geometry is refused (the
// record is then safe to reset, process and destroy; a refused geometry
// leaves the stage disabled).
int32_t kora_dejitter_create(kora_dejitter_info_type* d, const kora_config_dejitter_type* cfg,
                             const kora_config_lcd_type* lcd);
// Thresholds, enabled, window length 10, hysteresis 16, frameNumber all ones.
// Returns the result of resetting prevFrameMap; -1 with nothing changed for a
// pixel pitch that is not a positive finite number or null arguments.
int32_t kora_dejitter_reset(kora_dejitter_info_type* d, const kora_config_dejitter_type* cfg,
                            const kora_config_lcd_type* lcd);
int32_t kora_dejitter_destroy(kora_dejitter_info_type* d);
// One frame on the back-end record (idMapCur is not used). 0, or -1 for null
// arguments.
int32_t kora_dejitter_process(kora_dejitter_info_type* d, const KORA_TOUCH_IDMAP* idMapCur, unsigned int T,
                              KORA_BEFilters* pBEf);
int32_t kora_dejitter_setFilterParams(Bool inp_bFilter, uint8_t inp_nSampFilt);

void reset_dejitter_state(DEJITTER_STATE_TYPE state, dej_point_storage* point, uint32_t time);
void initCircularQueue(dej_point_storage* point);
void CircularEnqueue(dej_point_storage* point, CoordType sample, uint32_t maxSize);
