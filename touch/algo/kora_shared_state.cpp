// Module state shared by the algorithm front end's modules: one instance.
#include <cstring>

#include "kora_types.h"

Bool baselineReset = 0;

int16_t* image = nullptr;
int16_t* raw_image = nullptr;
int16_t* baseline = nullptr;
int16_t* scratch = nullptr;
int16_t* scratch2 = nullptr;
int16_t* sc_working_buffer = nullptr;
int16_t* selfcap_Tx_array = nullptr;
int16_t* selfcap_Tx_baseline = nullptr;
int16_t* selfcap_Tx_raw_array = nullptr;
int16_t* selfcap_Rx_array = nullptr;
int16_t* selfcap_Rx_baseline = nullptr;
int16_t* selfcap_Rx_raw_array = nullptr;

tf_mode_t tf_mode = TF_MODE_FINGER;
Bool water_threshold_exceeded = 0;
Bool water_state_reset = 0;
uint32_t water_counter = 0;
int32_t reset_counter = -1;
uint8_t water_debounce_cnt = 0;
uint8_t prev_row_loc = 0;
uint8_t prev_col_loc = 0;
uint8_t water_status = 0;
uint16_t curr_score_region[KORA_NUM_SCORE_REGIONS] = {};
uint16_t baseline_score_region[KORA_NUM_SCORE_REGIONS] = {};

uint32_t debug_mask = KORA_DEBUG_MASK_DEFAULT;

// Repeats the initialisers above for the mode, water and score state. A variable added to that
// group needs its start value in both places, or it keeps its old value across a reset.
void kora_shared_state_reset(void) {
  tf_mode = TF_MODE_FINGER;
  water_threshold_exceeded = 0;
  water_state_reset = 0;
  water_counter = 0;
  // Idle is -1, not 0, so this group cannot simply be zeroed as a block.
  reset_counter = -1;
  water_debounce_cnt = 0;
  prev_row_loc = 0;
  prev_col_loc = 0;
  water_status = 0;
  // sizeof covers all 154 entries (14 x 11, 308 bytes) only while these are arrays; for a pointer
  // it would give just the pointer's size.
  std::memset(curr_score_region, 0, sizeof(curr_score_region));
  std::memset(baseline_score_region, 0, sizeof(baseline_score_region));
}
