// The fake's configuration intake, apart from the rest: the real one comes
// with the AFE configuration blocks.
#include "fake_afe.h"

afe_hal_err afe_hal_set_config(unsigned int id, void* pconfig, size_t size) {
  if (pconfig == nullptr || size == 0) return AFE_HAL_EINVAL;
  if (id != AFE_HAL_CONFIG_ID_PLATFORM && id != AFE_HAL_CONFIG_ID_PRECLASSIFIER && id != AFE_HAL_CONFIG_ID_SENSOR &&
      id != AFE_HAL_CONFIG_ID_CONTROLLER) {
    return AFE_HAL_EINVAL;
  }
  return fake_afe::take_config_result(id);
}
