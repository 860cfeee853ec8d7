/*
 * Decides which touches are held back as grip along the screen edges and where a released one is
 * reported. A frame is normalised to 0..1, the current slots are copied to the previous ones,
 * touches are matched to slots by identifier and their states advanced, and touches leaving a band
 * are extended back to the edge. The verdicts stay in the object until the apply step writes them
 * to the back-end record, so that step must follow the frame's processing. Slot k means the same
 * touch in the current, previous and edge-point tables.
 */
#include "kora_grip_gsr.h"
#include "kora_sat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The identifier -1 and the negative position both mark a free slot, and later tests rely on each
// of them.
void clear_slot(GRIP_GSR_LiveTouches* s) {
  s->touch_id = -1;
  s->touch_active = false_;
  s->touch_state = NO_TOUCH;
  s->edge_side = no_edge;
  s->position.id = -1;
  s->position.x = -1.0f;
  s->position.y = -1.0f;
}

bool in_gsr(const GRIP_GSR_RegionSize& r, float x, float y) {
  return x < r.gsr_left_edge_size || x > 1.0f - r.gsr_right_edge_size || y < r.gsr_top_edge_size ||
         y > 1.0f - r.gsr_bottom_edge_size;
}

// Left and right are tested first, so a corner belongs to a vertical side: with bands of 0.05, the
// point (0.01, 0.01) is left_edge.
GRIP_GSR_Side band_of(const GRIP_GSR_RegionSize& r, float x, float y) {
  if (x < r.gsr_left_edge_size) return left_edge;
  if (x > 1.0f - r.gsr_right_edge_size) return right_edge;
  if (y < r.gsr_top_edge_size) return top_edge;
  if (y > 1.0f - r.gsr_bottom_edge_size) return bottom_edge;
  return no_edge;
}

float clamp_coord(float v, int lo, int hi) {
  // NaN would pass through std::clamp unchanged, so it becomes the lower bound. Raising hi to at
  // least lo keeps the clamp's precondition when the range is inverted.
  if (std::isnan(v)) return static_cast<float>(lo);
  return std::clamp(v, static_cast<float>(lo), static_cast<float>(std::max(lo, hi)));
}

int clamp_count(int n) { return std::clamp(n, 0, GRIP_GSR_MAX_TOUCHES); }

}  // namespace

void kora_grip_gsr_Load_Config(GRIP_GSR_Object* g, const kora_config_type* cfg) {
  if (g == nullptr || cfg == nullptr) return;
  const kora_config_lcd_type& lcd = cfg->lcd;
  // Band sizes are divided by the physical screen size to give fractions. Example: 1000 pixels at
  // 50 um are 50000 um wide, so a band of 2000 becomes 0.04.
  float W = lcd.pixelPitchRxUm * static_cast<float>(lcd.numRxPixel);
  float H = lcd.pixelPitchTxUm * static_cast<float>(lcd.numTxPixel);
  int maxX = lcd.numRxPixel;
  int maxY = lcd.numTxPixel;
  if (lcd.coordSwapXY) {
    std::swap(W, H);
    std::swap(maxX, maxY);
  }
  GRIP_GSR_RegionSize& r = g->grip_region_size;
  if (W > 0.0f && H > 0.0f && std::isfinite(W) && std::isfinite(H)) {
    r.gsr_right_edge_size = static_cast<float>(cfg->grip_gsr.gsr_right_edge_size) / W;
    r.gsr_left_edge_size = static_cast<float>(cfg->grip_gsr.gsr_left_edge_size) / W;
    r.gsr_top_edge_size = static_cast<float>(cfg->grip_gsr.gsr_top_edge_size) / H;
    r.gsr_bottom_edge_size = static_cast<float>(cfg->grip_gsr.gsr_bottom_edge_size) / H;
  } else {
    // Zero-width bands switch the region off: the comparisons are strict, so no coordinate in 0..1
    // lies in a band.
    r.gsr_right_edge_size = r.gsr_left_edge_size = r.gsr_top_edge_size = r.gsr_bottom_edge_size = 0.0f;
  }
  r.lcd_min_X = 0;
  r.lcd_min_Y = 0;
  r.lcd_max_X = maxX;
  r.lcd_max_Y = maxY;
}

int kora_grip_gsr_Create(GRIP_GSR_Object* g, const kora_config_type* cfg) {
  if (g == nullptr || cfg == nullptr) return -1;
  std::memset(g, 0, sizeof(*g));
  kora_grip_gsr_Load_Config(g, cfg);
  // Needed after the memset, which leaves touch_id 0, a valid identifier, in each slot.
  kora_grip_gsr_Reset(g);
  return 0;
}

void kora_grip_gsr_Reset(GRIP_GSR_Object* g) {
  if (g == nullptr) return;
  for (int k = 0; k < GRIP_GSR_MAX_TOUCHES; ++k) {
    clear_slot(&g->current_touches[k]);
    clear_slot(&g->previous_touches[k]);
    g->edge_point_fresh[k] = 0;
  }
}

void kora_grip_gsr_Destroy(GRIP_GSR_Object* /*g*/) {}

int kora_grip_gsr_Convert_To_Grip_Coords(int n, GRIP_GSR_TouchPointCoordinate* in, GRIP_GSR_TouchPointCoordinate* out,
                                         GRIP_GSR_Object* g) {
  if (g == nullptr) return 1;
  n = clamp_count(n);
  if (n > 0 && (in == nullptr || out == nullptr)) return 1;
  const GRIP_GSR_RegionSize& r = g->grip_region_size;
  const int ex = r.lcd_max_X - r.lcd_min_X;
  const int ey = r.lcd_max_Y - r.lcd_min_Y;
  if (ex <= 0 || ey <= 0) {
    if (n > 0) {
      in[0].x = clamp_coord(in[0].x, r.lcd_min_X, r.lcd_max_X);
      in[0].y = clamp_coord(in[0].y, r.lcd_min_Y, r.lcd_max_Y);
    }
    return 1;
  }
  for (int j = 0; j < n; ++j) {
    in[j].x = clamp_coord(in[j].x, r.lcd_min_X, r.lcd_max_X);
    in[j].y = clamp_coord(in[j].y, r.lcd_min_Y, r.lcd_max_Y);
    out[j].id = in[j].id;
    out[j].x = (in[j].x - static_cast<float>(r.lcd_min_X)) / static_cast<float>(ex);
    out[j].y = (in[j].y - static_cast<float>(r.lcd_min_Y)) / static_cast<float>(ey);
  }
  return 0;
}

void kora_grip_gsr_Track_Grip_Touches(int n, const GRIP_GSR_TouchPointCoordinate* pts, GRIP_GSR_Object* g,
                                      uint32_t partial_grip_enabled) {
  if (g == nullptr) return;
  n = clamp_count(n);
  // A frame without touches ends every track, so a touch that returns later is judged as a new
  // landing.
  if (n == 0 || pts == nullptr) {
    kora_grip_gsr_Reset(g);
    return;
  }
  const GRIP_GSR_RegionSize& r = g->grip_region_size;
  bool taken[GRIP_GSR_MAX_TOUCHES] = {};
  for (int k = 0; k < GRIP_GSR_MAX_TOUCHES; ++k) {
    GRIP_GSR_LiveTouches& cur = g->current_touches[k];
    GRIP_GSR_LiveTouches& prev = g->previous_touches[k];
    int found = -1;
    // A non-negative previous position means the slot was in use last frame. The taken flags let
    // each list entry be claimed by one slot only, even if identifiers repeat.
    if (prev.position.x >= 0.0f && prev.position.y >= 0.0f) {
      for (int j = 0; j < n && found < 0; ++j)
        if (!taken[j] && pts[j].id == prev.touch_id) found = j;
    }
    // The touch is gone. Clearing the slot here lets the second pass reuse it within the same
    // frame.
    if (found < 0) {
      clear_slot(&cur);
      clear_slot(&prev);
      continue;
    }
    taken[found] = true;
    cur.position = pts[found];
    cur.touch_id = pts[found].id;
    cur.touch_active = true_;
    // A touch that landed in a band goes IN_GSR, GSR_TO_ITR on its first interior frame, then
    // IN_ITR on the next. Returning to the band straight after GSR_TO_ITR suppresses it again,
    // while entering from IN_ITR gives ITR_TO_GSR, which stays reported. Combinations not listed
    // keep their state.
    if (in_gsr(r, pts[found].x, pts[found].y)) {
      if (cur.touch_state == IN_ITR)
        cur.touch_state = ITR_TO_GSR;
      else if (cur.touch_state == GSR_TO_ITR)
        cur.touch_state = IN_GSR;
    } else {
      if (cur.touch_state == IN_GSR)
        cur.touch_state = GSR_TO_ITR;
      else if (cur.touch_state == ITR_TO_GSR || cur.touch_state == GSR_TO_ITR)
        cur.touch_state = IN_ITR;
    }
  }
  // Remaining entries are new touches. Each slot is by now either matched or cleared, and there
  // are at most as many entries as slots, so a free one exists.
  for (int j = 0; j < n; ++j) {
    if (taken[j]) continue;
    for (int k = 0; k < GRIP_GSR_MAX_TOUCHES; ++k) {
      GRIP_GSR_LiveTouches& cur = g->current_touches[k];
      if (cur.touch_active != false_) continue;
      cur.position = pts[j];
      cur.touch_id = pts[j].id;
      cur.touch_active = true_;
      // The switch matters only at landing: when it is off, new touches start as interior, but
      // those already suppressed keep their state.
      cur.touch_state = (partial_grip_enabled && in_gsr(r, pts[j].x, pts[j].y)) ? IN_GSR : IN_ITR;
      break;
    }
  }
}

void kora_grip_gsr_Extrapolate_Backward(GRIP_GSR_Object* g, GRIP_GSR_TouchPointCoordinate* raw, int n) {
  if (g == nullptr) return;
  n = clamp_count(n);
  const GRIP_GSR_RegionSize& r = g->grip_region_size;
  const float minX = static_cast<float>(r.lcd_min_X);
  const float minY = static_cast<float>(r.lcd_min_Y);
  const float maxX = static_cast<float>(r.lcd_max_X);
  const float maxY = static_cast<float>(r.lcd_max_Y);
  const float ex = static_cast<float>(r.lcd_max_X - r.lcd_min_X);
  const float ey = static_cast<float>(r.lcd_max_Y - r.lcd_min_Y);
  for (int k = 0; k < GRIP_GSR_MAX_TOUCHES; ++k) {
    // Cleared for every slot, so an edge point from an earlier frame is not applied again.
    g->edge_point_fresh[k] = 0;
    const GRIP_GSR_LiveTouches& cur = g->current_touches[k];
    if (cur.touch_state != GSR_TO_ITR) continue;
    const GRIP_GSR_LiveTouches& prev = g->previous_touches[k];
    const float cx = std::fma(cur.position.x, ex, minX);
    const float cy = std::fma(cur.position.y, ey, minY);
    const float px = std::fma(prev.position.x, ex, minX);
    const float py = std::fma(prev.position.y, ey, minY);
    // Direction from the current point back to the previous one. Example for the left edge: from
    // (100,500) back to (20,480) gives dx -80 and dy -20, so y = 500 + (-100)(-20)/(-80) = 475 at
    // x = 0.
    const float dx = px - cx;
    const float dy = py - cy;
    GRIP_GSR_TouchPointCoordinate edge{cur.touch_id, 0.0f, 0.0f};
    bool ok = false;
    switch (cur.edge_side) {
      case left_edge:
        if (dx != 0.0f) {
          edge.x = minX;
          // The literal 0 agrees with minX because the configuration load sets both minimums to 0;
          // a different origin would need both changed.
          edge.y = std::trunc(cy + (0.0f - cx) * dy / dx);
          ok = true;
        }
        break;
      case right_edge:
        if (dx != 0.0f) {
          edge.x = maxX;
          edge.y = std::trunc(cy + (maxX - cx) * dy / dx);
          ok = true;
        }
        break;
      case top_edge:
        if (dy != 0.0f) {
          edge.x = std::trunc(cx + (0.0f - cy) * dx / dy);
          edge.y = minY;
          ok = true;
        }
        break;
      case bottom_edge:
        if (dy != 0.0f) {
          edge.x = std::trunc(cx + (maxY - cy) * dx / dy);
          edge.y = maxY;
          ok = true;
        }
        break;
      default: break;
    }
    // Without a usable crossing the fresh flag stays 0 and the touch keeps its current position.
    if (!ok || !std::isfinite(edge.x) || !std::isfinite(edge.y)) continue;
    GRIP_GSR_ExtrapolatedPoints& e = g->extrapolated_points[k];
    e.edge_point = edge;
    e.mid_point.id = cur.touch_id;
    e.mid_point.x = static_cast<float>(std::trunc((static_cast<double>(px) + edge.x) / 2.0));
    e.mid_point.y = static_cast<float>(std::trunc((static_cast<double>(py) + edge.y) / 2.0));
    g->edge_point_fresh[k] = 1;
    if (raw == nullptr) continue;
    for (int j = 0; j < n; ++j) {
      if (raw[j].id != cur.touch_id) continue;
      raw[j].x = edge.x;
      raw[j].y = edge.y;
      break;
    }
  }
}

int kora_grip_gsr_Process(int num_current_raw_touches, GRIP_GSR_TouchPointCoordinate* list,
                          GRIP_GSR_ExtrapolatedPoints* /*extrapolated_points*/, GRIP_GSR_Object* g,
                          uint32_t partial_grip_enabled) {
  if (g == nullptr) return -1;
  const int n = clamp_count(num_current_raw_touches);
  if (n > 0 && list == nullptr) return -1;
  GRIP_GSR_TouchPointCoordinate converted[GRIP_GSR_MAX_TOUCHES];
  if (kora_grip_gsr_Convert_To_Grip_Coords(n, list, converted, g) != 0) return 1;
  // Must precede tracking, which matches against the previous identifiers and overwrites the
  // current positions that the extrapolation needs as its starting points.
  for (int k = 0; k < GRIP_GSR_MAX_TOUCHES; ++k) {
    GRIP_GSR_LiveTouches& cur = g->current_touches[k];
    GRIP_GSR_LiveTouches& prev = g->previous_touches[k];
    prev.touch_id = cur.touch_id;
    prev.touch_active = cur.touch_active;
    prev.touch_state = cur.touch_state;
    prev.position = cur.position;
    // The position here is still last frame's, so edge_side names the band the touch is leaving
    // when it turns GSR_TO_ITR. In the interior the last side is kept.
    if (cur.position.x >= 0.0f && cur.position.y >= 0.0f) {
      const GRIP_GSR_Side side = band_of(g->grip_region_size, cur.position.x, cur.position.y);
      if (side != no_edge) cur.edge_side = side;
    }
  }
  kora_grip_gsr_Track_Grip_Touches(n, converted, g, partial_grip_enabled);
  kora_grip_gsr_Extrapolate_Backward(g, list, n);
  return 0;
}

int kora_grip_gsr_Apply(const GRIP_GSR_Object* g, KORA_BEFilters* b) {
  if (g == nullptr || b == nullptr) return -1;
  for (int k = 0; k < GRIP_GSR_MAX_TOUCHES; ++k) {
    const GRIP_GSR_LiveTouches& cur = g->current_touches[k];
    const int id = cur.touch_id;
    if (id < 0 || id >= KORA_BEF_MAX_IDS) continue;
    // Repeated each frame while the touch stays suppressed. ITR_TO_GSR is deliberately absent from
    // both branches, so a touch that slides into a band passes through unchanged.
    if (cur.touch_state == IN_GSR) {
      b->isDroppedStatus[id] = ISDROPPED_STATUS_KILLED;
    } else if (cur.touch_state == GSR_TO_ITR && g->edge_point_fresh[k] && b->nTouches[id] > 0) {
      b->ppXY[id][0].x = sat_trunc(g->extrapolated_points[k].edge_point.x);
      b->ppXY[id][0].y = sat_trunc(g->extrapolated_points[k].edge_point.y);
    }
  }
  return 0;
}
