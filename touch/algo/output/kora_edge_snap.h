// Edge snap: a fast swipe that leaves the screen ends exactly on the edge.
// While a touch is active its last four output positions are kept; when it
// lifts near an edge while moving fast toward it, a straight line fitted
// through those positions is intersected with the edge the motion would
// cross, and that crossing is reported as one more active sample. While the
// touch stays lifted afterwards it is suppressed.
#pragma once

#include <cstdint>

#include "kora_befilters.h"
#include "kora_config.h"
#include "kora_velocity.h"

inline constexpr float KORA_EDGE_SNAP_INSIDE_UM_AT_LOAD = 100000.0f;
inline constexpr float KORA_EDGE_SNAP_OUTSIDE_UM_AT_LOAD = 200.0f;

// enabled from the group; when enabled, clears the rings and derives the
// pixel distances (positive configured distances replace those in force).
// 0, or -1 (logged "invalid LCD config") for missing geometry or a pixel
// pitch that is not a positive finite number.
int kora_edgeSnap_reset(const kora_config_edgeSnap* pCfg, const kora_config_lcd_type* pCfgLCD);
// The derivation with explicit distances (0 keeps the value in force).
int kora_edgeSnap_reset_internal(float insideEdgeum, float outsideEdgeum, const kora_config_lcd_type* pCfgLCD);
// One frame on the back-end record; pVel is the debounce's array of 20
// estimators. 0, or -1 for invalid geometry.
int kora_edgeSnap_process(KORA_BEFilters* pBEf, velocity_estimate_type* pVel, Bool bFastMoving,
                          const kora_config_lcd_type* pCfgLCD);

float kora_edge_Snap_getEdgeSnapMinInsideEdgeUm(void);
float kora_edge_Snap_getEdgeSnapMinOutsideEdgeUm(void);
void kora_edge_Snap_setDefaultEdgeSnapMinInsideEdgeUm(float um);
void kora_edge_Snap_setDefaultEdgeSnapMinOutsideEdgeUm(float um);
