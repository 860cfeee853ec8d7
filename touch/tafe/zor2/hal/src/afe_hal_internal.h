// What the AFE abstraction's own files share: the HAL lock and state, the
// capability and operating-point records, and the parameter defaults.
// Nothing outside hal/src includes it.
#pragma once

#include <cstdint>

#include "afe_hal.h"
#include "zor_lock.h"

// The HAL lock (recursive) around a scope.
class AfeHalLock : public ZorLock {
 public:
  AfeHalLock();
};

afe_hal_state afe_hal_state_now(void);
// The state touch-to-wake runs in, set when the AFE mode enters it; the
// island flag of the driver context.
void afe_hal_enter_ttw_state(void);
void afe_hal_set_island(bool on);

extern afe_hal_hw_cap g_hw_cap;
extern afe_hal_op_pt g_op_pt[AFE_HAL_MAX_OP_PTS];

// Sets the three parameter records to the defaults of the driver context
// (operating point, image mask), scan mode normal and AFE mode normal;
// called under the HAL lock by open and init.
void afe_hal_default_params(void);
// Stages an AFE mode for the next update (touch-to-wake entry and exit of
// the lifecycle); sets staged and applied AFE mode to normal (a stop to
// standby).
void afe_hal_stage_afe_mode(uint16_t mode);
void afe_hal_reset_afe_mode(void);
