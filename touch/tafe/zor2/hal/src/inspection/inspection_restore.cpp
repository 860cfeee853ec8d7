// The scan set-up a job leaves behind: back to the saved scan type and the
// best-frequency operating mode.
#include "afe_config.h"
#include "inspection_jobs.h"

int zor_inspection_restore_setup(uint16_t scan_type) {
  if (chip == nullptr) return -1;
  if (chip->config.update_inuse_param != nullptr) chip->config.update_inuse_param(scan_type);
  const int best = Best_freq_Index >= 0 && Best_freq_Index < static_cast<int>(AFE_CFG_OP_MODES) ? Best_freq_Index : 0;
  op_mode = &tsc_config.op_modes[best];
  if (chip->op_pt.set == nullptr) return 0;
  return chip->op_pt.set(op_mode, true);
}
