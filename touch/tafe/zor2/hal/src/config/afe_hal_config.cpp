// afe_hal_set_config: routes one AFE configuration sub-packet to its block.
#include "afe_config_tables.h"
#include "afe_hal.h"
#include "mmOSAL.h"
#include "zor_chip.h"
#include "zor_driver.h"
#include "vsl.h"

afe_hal_err afe_hal_set_config(unsigned int id, void* pconfig, size_t size) {
  // A payload beyond 32 bits of size cannot be a sub-packet of this system.
  const uint32_t n = size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
  const void* data = size > UINT32_MAX ? nullptr : pconfig;
  // A bring-up reads the blocks under the driver command lock.
  const bool driver_open = pAfeCtx != nullptr && pAfeCtx->mutex_command != nullptr;
  if (driver_open) (void)MM_CriticalSection_Enter(pAfeCtx->mutex_command);
  int result;
  switch (id) {
    case AFE_CFG_ID_PRECLASSIFIER: result = preClassifier_set_config(data, n); break;
    case AFE_CFG_ID_TSC: result = tsc_set_config(data, n); break;
    case AFE_CFG_ID_SENSOR: result = sensor_set_config(data, n); break;
    case AFE_CFG_ID_PLATFORM: result = platform_set_config(data, n); break;
    default:
      TOUCH_LOG(3, "[TouchAFE] afe_hal_set_config() un-recognized type");
      result = -1;
      break;
  }
  if (driver_open) (void)MM_CriticalSection_Leave(pAfeCtx->mutex_command);
  if (result == 0) return AFE_HAL_OK;
  TOUCH_LOG(3, "[TouchAFE] afe_hal_set_config() failed!");
  return AFE_HAL_EINVAL;
}
