// Grip suppression region: four configurable bands along the screen edges
// form the grip region (GSR), the rest is the interior (ITR). Up to 10
// reported touches are tracked in slots with a small state machine: a touch
// that lands in a band is suppressed; a touch that moves from a band into the
// interior is released, and for that frame it is reported at the point where
// its path crosses the screen edge.
#pragma once

#include <cstdint>

#include "kora_befilters.h"
#include "kora_config.h"

inline constexpr int32_t GRIP_GSR_MAX_TOUCHES = 10;

struct GRIP_GSR_TouchPointCoordinate {
  int id;
  float x, y;
};

enum GRIP_GSR_Bool : int32_t { false_ = 0, true_ = 1 };

enum GRIP_GSR_TouchState : int32_t {
  NO_TOUCH = 0,
  IN_GSR = 1,      // landed in a band: suppressed
  GSR_TO_ITR = 2,  // left a band into the interior this frame
  IN_ITR = 3,
  ITR_TO_GSR = 4,  // moved from the interior into a band: still reported
};

enum GRIP_GSR_Side : int32_t { no_edge = 0, left_edge = 1, right_edge = 2, top_edge = 3, bottom_edge = 4 };

struct GRIP_GSR_LiveTouches {
  int touch_id;  // -1 when free
  GRIP_GSR_Bool touch_active;
  GRIP_GSR_TouchState touch_state;
  GRIP_GSR_Side edge_side;
  GRIP_GSR_TouchPointCoordinate position;  // normalised 0..1, -1.0 when free
};

struct GRIP_GSR_RegionSize {
  float gsr_right_edge_size, gsr_left_edge_size, gsr_top_edge_size, gsr_bottom_edge_size;  // fractions
  int lcd_min_X, lcd_max_X, lcd_min_Y, lcd_max_Y;
};

struct GRIP_GSR_ExtrapolatedPoints {
  GRIP_GSR_TouchPointCoordinate edge_point;
  GRIP_GSR_TouchPointCoordinate mid_point;
};

struct GRIP_GSR_Object {
  int num_current_grip_touches;                       // not used
  GRIP_GSR_TouchPointCoordinate last_touch_position;  // not used
  GRIP_GSR_LiveTouches current_touches[GRIP_GSR_MAX_TOUCHES];
  GRIP_GSR_LiveTouches previous_touches[GRIP_GSR_MAX_TOUCHES];
  GRIP_GSR_RegionSize grip_region_size;
  GRIP_GSR_ExtrapolatedPoints extrapolated_points[GRIP_GSR_MAX_TOUCHES];
  // Per slot: an edge point was computed in the latest frame.
  Bool edge_point_fresh[GRIP_GSR_MAX_TOUCHES];
};

// Loads the configuration and clears the slots. 0, or -1 for null arguments.
int kora_grip_gsr_Create(GRIP_GSR_Object* g, const kora_config_type* cfg);
void kora_grip_gsr_Load_Config(GRIP_GSR_Object* g, const kora_config_type* cfg);
// Clears both slot tables; the region and the edge points stay.
void kora_grip_gsr_Reset(GRIP_GSR_Object* g);
void kora_grip_gsr_Destroy(GRIP_GSR_Object* g);

// One frame. The list holds the frame's reported touches (identifier and
// screen position; at most 10 are used) and is clamped to the screen in
// place; an edge point is written into the list entry of the touch it belongs
// to. extrapolated_points is not used (the object's own table is written).
// 0, 1 when the screen extent is empty, -1 for null arguments.
int kora_grip_gsr_Process(int num_current_raw_touches, GRIP_GSR_TouchPointCoordinate* current_raw_touches_coords,
                          GRIP_GSR_ExtrapolatedPoints* extrapolated_points, GRIP_GSR_Object* g,
                          uint32_t partial_grip_enabled);
int kora_grip_gsr_Convert_To_Grip_Coords(int n, GRIP_GSR_TouchPointCoordinate* in, GRIP_GSR_TouchPointCoordinate* out,
                                         GRIP_GSR_Object* g);
void kora_grip_gsr_Track_Grip_Touches(int n, const GRIP_GSR_TouchPointCoordinate* converted, GRIP_GSR_Object* g,
                                      uint32_t partial_grip_enabled);
void kora_grip_gsr_Extrapolate_Backward(GRIP_GSR_Object* g, GRIP_GSR_TouchPointCoordinate* raw, int n);

// Applies the frame's verdicts to the back-end record by each slot's touch
// identifier: a slot IN_GSR kills its identifier; a slot GSR_TO_ITR whose edge
// point was computed this frame replaces the identifier's first sample with
// it (truncated toward zero, saturated). Identifiers outside 0..19, or without
// a sample, are left alone. 0, or -1 for null arguments.
int kora_grip_gsr_Apply(const GRIP_GSR_Object* g, KORA_BEFilters* pBEf);
