// Back-end filter record and output history.
//
// After selection and debounce the output stages work on per-identifier
// sample lists instead of touch elements: kora_filtered_touches holds, for
// each identifier 0..19, the samples (position, shape, time) that the output
// frames of this call report, oldest first. Normally an identifier has one
// sample, the current one. The output history stores the samples of a touch
// that is still being debounced (state D or D_C) and, when the touch is
// confirmed, puts them in front of the current one, so the host receives the
// path the touch took while it was being confirmed.
#pragma once

#include <cstdint>

#include "kora_config.h"
#include "kora_touch_map.h"

struct kora_touch_output_point_type;

inline constexpr int32_t KORA_BEF_MAX_IDS = 20;      // identifiers 0..19
inline constexpr int32_t KORA_BEF_MAX_SAMPLES = 20;  // samples per identifier and buffer
inline constexpr int32_t KORA_HIST_RING = 4;         // stored samples per identifier

// Screen position in pixels.
union CoordType {
  struct {
    int32_t x, y;
  };
  int64_t w64;
  int32_t v[2];
};
static_assert(sizeof(CoordType) == 8);

struct ShapeType {
  int32_t area;
  int32_t orientation;     // degrees
  int32_t hasOrientation;  // 0 or 1
  uint32_t major;
  uint32_t minor;
};
static_assert(sizeof(ShapeType) == 20);

enum BEFilt_DropKilled_status : uint8_t {
  ISDROPPED_STATUS_NONE = 0,     // reported
  ISDROPPED_STATUS_DROPPED = 1,  // reported from the previous output
  ISDROPPED_STATUS_KILLED = 2,   // not reported
};

struct KORA_BEFilters {
  CoordType* ppXY[KORA_BEF_MAX_IDS];  // first position sample of each identifier
  ShapeType* ppShapes[KORA_BEF_MAX_IDS];
  uint32_t* ppT[KORA_BEF_MAX_IDS];     // sample times (frame time T)
  int32_t nTouches[KORA_BEF_MAX_IDS];  // samples this frame, 0: absent
  BEFilt_DropKilled_status isDroppedStatus[KORA_BEF_MAX_IDS];
  kora_debounce_state_type state[KORA_BEF_MAX_IDS];
  CoordType xy_buffers[2][KORA_BEF_MAX_IDS][KORA_BEF_MAX_SAMPLES];
  ShapeType shapes_buffers[2][KORA_BEF_MAX_IDS][KORA_BEF_MAX_SAMPLES];
  uint32_t T_buffers[2][KORA_BEF_MAX_IDS][KORA_BEF_MAX_SAMPLES];
  uint8_t nFilterableTouches;                                 // entries of IDs
  int32_t IDs[KORA_BEF_MAX_IDS];                              // identifiers present, increasing
  kora_touch_output_point_type* prevOutPt[KORA_BEF_MAX_IDS];  // point of the previous output to repeat
};

// The single instance the output stages share (one pipeline per process).
extern KORA_BEFilters kora_filtered_touches;

// Refills kora_filtered_touches from the frame's selected map: one sample per
// identifier present. 0, or -1 for a null map or an element whose identifier
// or slot lies outside 0..19 (the record is then left with no touch listed).
int32_t kora_BEFilters_init(const KORA_TOUCH_IDMAP* map);

// ---- output history ----

// Full reset from the configuration group. 0, or -1 for a depth other than
// -1 (keep), 0, 1, 2 or 4 (enabled is copied, the depth kept).
int32_t kora_histReport_reset(const kora_config_historyReport* cfg);
// One frame on the refilled record (frames that are not dropped). 0, or -1
// for an invalid stored depth.
int32_t kora_historyReport_process(KORA_BEFilters* pBEf);
// Set the depth as the reset does, clear and mark initialised. 0 or -1.
int32_t kora_historyReport_init(int32_t depth);
int32_t kora_historyReport_reset(int32_t depth);
// Current depth.
int32_t kora_historyReport_getStorageSize(void);
