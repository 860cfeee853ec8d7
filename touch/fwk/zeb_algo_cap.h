// The one adaptation of the algorithm's configuration to the AFE's hardware
// capability: panel lines, the governor's power modes and operating-point
// classes. The framework applies it at init and at every reconfiguration;
// host tools that run the algorithm without an AFE apply it with a capability
// that describes the configuration's own panel.
#pragma once

#include "afe_hal.h"
#include "kora_config.h"

void ZebAlgo_AdaptConfigToAfe(kora_config_type* cfg, const afe_hal_hw_cap* cap);
