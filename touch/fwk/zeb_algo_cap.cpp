// The algorithm's configuration as the AFE's capability shapes it.
#include "zeb_algo_cap.h"

// Replaces the configuration's panel lines and governor layout with the AFE's; with either pointer
// null nothing changes. It only copies from the capability, so applying it again gives the same
// record.
void ZebAlgo_AdaptConfigToAfe(kora_config_type* cfg, const afe_hal_hw_cap* cap) {
  if (cfg == nullptr || cap == nullptr) return;
  kora_config_lcd_type& lcd = cfg->lcd;
  lcd.numTxLine = cap->tx_lines;
  lcd.numRxLine = cap->rx_lines;
  lcd.numTxLineNoiseSensing = cap->num_noise_unit_freq_shift;
  lcd.numRxLineNoiseSensing = cap->rx_lines;
  lcd.numBackgroundScanLine = cap->num_noise_unit;
  env_config_type& e = cfg->envGov;
  for (int k = 0; k < AFE_HAL_NUM_POWER_MODES; ++k) e.power_mode[k] = cap->power_mode[k];
  const afe_hal_power_mode_capability& active = cap->power_mode[AFE_HAL_POWER_MODE_ACTIVE];
  // Operating-point classes come from the active power mode's first noise mode.
  e.numAfeOpPtClasses = active.noise_mode[0].num_of_classes;
  e.numAfeOpPtPerClass = active.noise_mode[0].num_of_op_pts_per_class;
  e.defaultAfeOpPtClass = active.default_afe_op_pt_class;
}
