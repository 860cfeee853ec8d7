// Status codes of the framework and its AFE interface; 0 is success.
#pragma once

#include <cstdint>

enum zebStatus : int32_t {
  ZEB_S_SUCCESS = 0,
  ZEB_S_EFAIL = 1,
  ZEB_S_EBADPARAM = 2,
  ZEB_S_EINVALSTATE = 3,
  ZEB_S_ENOSWRES = 4,
  ZEB_S_EUNSUPPORTED = 5,
  ZEB_S_EDEVUNSUPPORTED = 6,
  ZEB_S_EINCOMPATIBLE = 7,
  ZEB_S_ENORESPONSE = 8,
  ZEB_S_EAGAIN = 9,
};
