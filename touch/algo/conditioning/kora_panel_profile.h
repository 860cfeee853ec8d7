// Panel profiles: the rules by which a panel's baseline is judged and its
// known sensor defects are repaired. Signal conditioning calls six hooks
// through the module function pointers below; kora_panel_profile_select fills
// them from lcd.panel_ID: 0 default, 1 Alder (Tiverel), 2 Birch (Tiverel),
// 3 kpn2085 (ZOR400B). A hook that a profile does not name keeps the default.
//
// Images are row-major, `row` rows of `col` samples; P = row x col. The
// score functions take an image at twice the raw scale and return the sum of
// their per-sample contributions, at most 32767. They leave the row
// difference in scratch_row_diff and the second difference (divided by 8) in
// scratch_2d_diff.
#pragma once

#include <cstdint>

#include "kora_config.h"
#include "kora_types.h"

inline constexpr int KORA_SCORE_ROW_BANDS = 14;
inline constexpr int KORA_SCORE_COL_BANDS = 11;
// Regions the default region decision looks at.
inline constexpr int KORA_SCORE_DECISION_REGIONS = 20;

typedef uint16_t (*ScoreBaseline_fn)(const int16_t* image, int16_t* scratch_row_diff, int16_t* scratch_2d_diff,
                                     uint16_t row, uint16_t col, int16_t pthd, int16_t nthd, kora_handle_type handle,
                                     uint16_t* score_region);
typedef int16_t (*check_stuck_baseline_fn)(int16_t* image, kora_config_type* config);
typedef Bool (*baseline_score_regions_reset_decision_fn)(int16_t* image, kora_config_type* config,
                                                         uint16_t* curr_region, uint16_t* baseline_region, Bool rect,
                                                         int16_t negative_control, uint16_t row, uint16_t col,
                                                         uint16_t baseline_score);
typedef void (*recover_dead_pixel_fn)(int16_t* image);
typedef int16_t (*suppress_edge_noise_fn)(int16_t* image, uint16_t row, uint16_t col);
typedef uint16_t (*baseline_negative_control_fn)(void);

// The installed hooks.
extern ScoreBaseline_fn ScoreBaseline;
extern check_stuck_baseline_fn check_stuck_baseline;
extern baseline_score_regions_reset_decision_fn baseline_score_regions_reset_decision;
extern recover_dead_pixel_fn recover_dead_pixel;
extern suppress_edge_noise_fn suppress_edge_noise;
extern baseline_negative_control_fn baseline_negative_control;

// Installs the defaults, then the hooks of panel_ID. Clears the stuck-check
// state and the default score's region partition. 0, or -1 for an unknown id
// (the defaults stay installed).
int kora_panel_profile_select(uint16_t panel_ID);

// ---- default profile ----
uint16_t ScoreBaselineDefault(const int16_t* image, int16_t* scratch_row_diff, int16_t* scratch_2d_diff, uint16_t row,
                              uint16_t col, int16_t pthd, int16_t nthd, kora_handle_type handle,
                              uint16_t* score_region);
int16_t check_stuck_baseline_default(int16_t* image, kora_config_type* config);
Bool baseline_score_regions_reset_decision_default(int16_t* image, kora_config_type* config, uint16_t* curr_region,
                                                   uint16_t* baseline_region, Bool rect, int16_t negative_control,
                                                   uint16_t row, uint16_t col, uint16_t baseline_score);
void interpolate_notch_area_default(int16_t* image);
int16_t suppress_edge_noise_default(int16_t* image, uint16_t row, uint16_t col);
uint16_t baseline_negative_control_default(void);

// ---- Alder ----
uint16_t scoreBaseline_Alder_Tiverel_v1(const int16_t* image, int16_t* scratch_row_diff, int16_t* scratch_2d_diff,
                                        uint16_t row, uint16_t col, int16_t pthd, int16_t nthd, kora_handle_type handle,
                                        uint16_t* score_region);
int16_t checkStuck_Baseline_Alder_Tiverel_v1(int16_t* image, kora_config_type* config);
void interpolate_notchArea_Alder_Tiverel_v1(int16_t* image);
int16_t suppress_edge_noise_Alder_Tiverel_v1(int16_t* image, uint16_t row, uint16_t col);
uint16_t baseline_negative_control_Alder_Tiverel_v1(void);

// ---- Birch ----
uint16_t scoreBaseline_Birch_Tiverel(const int16_t* image, int16_t* scratch_row_diff, int16_t* scratch_2d_diff,
                                     uint16_t row, uint16_t col, int16_t pthd, int16_t nthd, kora_handle_type handle,
                                     uint16_t* score_region);
int16_t checkStuck_Baseline_Birch_Tiverel(int16_t* image, kora_config_type* config);

// ---- kpn2085 ----
uint16_t ScoreBaseline_KPN2085_ZOR400B_v1(const int16_t* image, int16_t* scratch_row_diff, int16_t* scratch_2d_diff,
                                          uint16_t row, uint16_t col, int16_t pthd, int16_t nthd,
                                          kora_handle_type handle, uint16_t* score_region);
int16_t checkStuck_Baseline_KPN2085_ZOR400B_v1(int16_t* image, kora_config_type* config);
