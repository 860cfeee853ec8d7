// Touch debounce and identity assignment: carries identifiers from the
// previous frame through the matcher, moves every touch through the debounce
// state machine, hands out identifiers 0..19 and leaves the map compacted
// (reported touches first, then pending ones, then free slots).
#pragma once

#include <cstdint>

#include "env_gov_types.h"
#include "kora_config.h"
#include "kora_hungarian.h"
#include "kora_touch_map.h"
#include "kora_velocity.h"

struct mlev_t;
struct kora_hover_rejection_type;

inline constexpr uint16_t KORA_DEBOUNCE_RR_SET_MAGIC = 0xABCD;
// Up-debounce time for single touches at low noise, ms Q4 (8.375 ms).
inline constexpr uint32_t KORA_DEBOUNCE_UP_SINGLE_TOUCH_MSQ = 134;

struct TOUCH_DEBOUNCE_TYPE {
  uint32_t downHyst_msQ;
  uint32_t upHyst_msQ;
  uint32_t upHystSingleTouch_msQ;
  uint32_t idHyst_msQ;    // from lift-off, includes the up-debounce time
  uint16_t rr_set_magic;  // KORA_DEBOUNCE_RR_SET_MAGIC once the frame period is set
  uint32_t rr;
  uint32_t msec_per_frame_Q;
  velocity_estimate_type velocity[KORA_MAX_TOUCH_IDS];
  EucBipart_Type eb;
  Bool bSingleDebounce_Largest;
  int strongTouchEnergyThreshold;
  int fastMovingSpeed;
  int fastMovingVol;
};

// Microseconds to ms Q4 (us * 16 / 1000, truncated; negative times count as 0).
uint32_t kora_debounce_us_to_msQ(int32_t us);

// The record is expected to be zeroed by its owner. 0, or the failure of an
// estimator (those already made are destroyed).
int kora_debounce_create(TOUCH_DEBOUNCE_TYPE* deb);
int kora_debounce_reset(TOUCH_DEBOUNCE_TYPE* deb, const kora_config_debounce_type* cfg,
                        const kora_config_lcd_type* lcd);
void kora_debounce_preproc(TOUCH_DEBOUNCE_TYPE* deb, const kora_config_debounce_type* cfg,
                           kora_charger_noise_level_type noise, Bool bWaterDetected);
void kora_debounce_destroy(TOUCH_DEBOUNCE_TYPE* deb);

// One hypothesis: newTouch holds its blobs, oldTouch the previous frame.
// 0, or a negative sum of errors.
int kora_debounce_process(TOUCH_DEBOUNCE_TYPE* deb, kora_config_type* config,
                          kora_charger_noise_level_type chargerNoiseLevel, Bool bWaterDetected,
                          KORA_TOUCH_IDMAP* newTouch, KORA_TOUCH_IDMAP* oldTouch, int maxTouch, const mlev_t* pML,
                          int level, kora_hover_rejection_type* pHovRej);

// Gives identifier id to slot idx of t. 0, or -1 (logged) for an index or
// identifier outside 0..19 or an identifier already in use.
int assignIDs(KORA_TOUCH_IDMAP* t, int idx, int id);

// When every identifier is in use: the preserved (TOUCH_STATE_C) touch lifted
// longest, and for more than one period, gives its identifier up; returns it,
// or -1 when there is none.
int kora_debounce_recycle_preserved_id(KORA_TOUCH_IDMAP* map, uint32_t msec_per_frame_Q);

// Runs the estimators on the winning map of the frame.
int kora_debounce_process_velocity(TOUCH_DEBOUNCE_TYPE* deb, KORA_TOUCH_IDMAP* map);

int kora_debounce_msec_per_frame_update(TOUCH_DEBOUNCE_TYPE* deb, unsigned int msec_per_frame_Q);
