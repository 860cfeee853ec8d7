// The AFE abstraction's public records and operations (the framework's view
// of the analog front end).
#pragma once

#include <cstddef>
#include <cstdint>

enum afe_hal_err {
  AFE_HAL_OK = 0,
  AFE_HAL_EINVAL = 1,
  AFE_HAL_ENOMEM = 2,
  AFE_HAL_EIO = 3,
  AFE_HAL_ESTATE = 4,
  AFE_HAL_ETIMEOUT = 5,
  AFE_HAL_EDATA = 6,
  AFE_HAL_ESELFDATA = 7,
  AFE_HAL_EOTHER = 8,
  AFE_HAL_EFW = 9,
};

struct afe_hal_info {
  char vendor[32];
  char product_name[32];
  char hal_version[32];
  uint16_t afe_id;
  uint16_t fw_version;
};

// Parses one AFE configuration sub-packet (pre-classifier 0xD100, controller
// 0xE100, sensor 0xF100, platform 0x44313C20) into its block.
afe_hal_err afe_hal_set_config(unsigned int id, void* pconfig, size_t size);
