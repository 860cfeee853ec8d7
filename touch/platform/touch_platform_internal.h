// Shared by the big-image and island files of the touch-driver access: the
// device handle, the method numbers and the invocation helpers.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "nixo.h"
#include "touch_platform.h"
#include "vsl.h"

// Handle of the opened "TOUCH_DRIVER" device; -1 while not open. Atomic so
// the receiver thread may read it while another thread closes.
extern std::atomic<int> hTouchDriver;

enum : int {
  TOUCH_NDI_GENERIC_HANDLE = 4,
  TOUCH_NDI_OPEN_METHOD = 2,
  TOUCH_NDI_NOT_OPEN = -1,
};

// Method numbers of "TOUCH_DRIVER".
enum TouchDriverMethod : int {
  TOUCH_M_PLATFORM_GET_VERSION = 257,
  TOUCH_M_PLATFORM_OPEN = 258,
  TOUCH_M_SPI_OPEN = 260,
  TOUCH_M_SPI_CLOSE = 261,
  TOUCH_M_SPI_XFER = 262,
  TOUCH_M_SPI_SUSPEND = 263,
  TOUCH_M_GPIO_CONFIG = 264,
  TOUCH_M_GPIO_SET = 265,
  TOUCH_M_GPIO_GET = 266,
  TOUCH_M_IRQ_OPEN = 267,
  TOUCH_M_IRQ_CLOSE = 268,
  TOUCH_M_IRQ_ENABLE = 269,
  TOUCH_M_IRQ_DISABLE = 270,
  TOUCH_M_IRQ_WAIT = 271,
  TOUCH_M_KWV_OPEN = 272,
  TOUCH_M_KWV_CLOSE = 273,
  TOUCH_M_KWV_SET = 274,
  TOUCH_M_TRAX_REGISTER = 275,
  TOUCH_M_TRAX_UNREGISTER = 276,
  TOUCH_M_TRAX_SEND_DATA = 277,
  TOUCH_M_TIMER_OPEN = 278,
  TOUCH_M_TIMER_CLOSE = 279,
  TOUCH_M_TIMER_START = 280,
  TOUCH_M_TIMER_STOP = 281,
  TOUCH_M_SET_TIMEOUT = 282,
  TOUCH_M_GET_TIME = 283,
  TOUCH_M_GET_TIMEDIFF = 284,
  TOUCH_M_VCX_GET_SERVICE_LIST = 289,
  TOUCH_M_VCX_NOTIFIER_INIT = 290,
  TOUCH_M_VCX_CLIENT_INIT = 291,
  TOUCH_M_VCX_SEND_MSG_ASYNC = 292,
  TOUCH_M_VCX_SEND_IND = 293,
  TOUCH_M_VCX_MESSAGE_DECODE = 294,
  TOUCH_M_VCX_GET_INSTANCE_ID = 295,
  TOUCH_M_VCX_SIGNAL_WAIT = 296,
  TOUCH_M_VCX_SIGNAL_CLEAR = 297,
  TOUCH_M_VCX_CLIENT_INIT_INSTANCE = 298,
  TOUCH_M_PMUX_WAIT = 299,
  TOUCH_M_SENSOR_COPY_TO_USER = 300,
  TOUCH_M_SENSOR_SET_SRC_LENGTH = 301,
  TOUCH_M_IRQ_STOP = 302,
};

// One argument word. Values of 32 bits or less travel as their 32-bit
// pattern (a negative int as its two's complement), wider ones and pointers
// whole.
template <typename T>
inline nixo_ndi_arg_t touch_ndi_arg(T v) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<nixo_ndi_arg_t>(v);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<nixo_ndi_arg_t>(static_cast<uint32_t>(v));
  } else {
    static_assert(std::is_integral_v<T>, "argument words are integers or pointers");
    if constexpr (sizeof(T) <= sizeof(uint32_t)) {
      return static_cast<nixo_ndi_arg_t>(static_cast<uint32_t>(v));
    } else {
      static_assert(sizeof(T) <= sizeof(nixo_ndi_arg_t), "argument wider than a word");
      return static_cast<nixo_ndi_arg_t>(v);
    }
  }
}

// Invokes a method with its arguments in order, through nixo_ndi_nhi<3 + n>.
template <typename... A>
inline int touch_ndi_invoke(int handle, int method, A... args) {
  constexpr size_t n = sizeof...(A);
  static_assert(n <= NIXO_NDI_MAX_ARGS, "at most nine argument words");
  const nixo_ndi_arg_t w[n + 1] = {touch_ndi_arg(args)..., 0};
  if constexpr (n == 0) {
    (void)w;
    return nixo_ndi_nhi3(handle, method);
  } else if constexpr (n == 1) {
    return nixo_ndi_nhi4(handle, method, w[0]);
  } else if constexpr (n == 2) {
    return nixo_ndi_nhi5(handle, method, w[0], w[1]);
  } else if constexpr (n == 3) {
    return nixo_ndi_nhi6(handle, method, w[0], w[1], w[2]);
  } else if constexpr (n == 4) {
    return nixo_ndi_nhi7(handle, method, w[0], w[1], w[2], w[3]);
  } else if constexpr (n == 5) {
    return nixo_ndi_nhi8(handle, method, w[0], w[1], w[2], w[3], w[4]);
  } else if constexpr (n == 6) {
    return nixo_ndi_nhi9(handle, method, w[0], w[1], w[2], w[3], w[4], w[5]);
  } else if constexpr (n == 7) {
    return nixo_ndi_nhi10(handle, method, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
  } else if constexpr (n == 8) {
    return nixo_ndi_nhi11(handle, method, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
  } else {
    return nixo_ndi_nhi12(handle, method, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8]);
  }
}

// An operation with the standard result mapping: 0 gives OK, anything else
// logs "NDI invoke %d failed!" and gives EOTHER. Before the device is open
// nothing is invoked and the result is EOTHER.
template <typename... A>
inline eTouchAfeErr touch_ndi_call(int method, A... args) {
  const int h = hTouchDriver.load(std::memory_order_acquire);
  if (h == TOUCH_NDI_NOT_OPEN || touch_ndi_invoke(h, method, args...) != 0) {
    TOUCH_LOG(3, "NDI invoke %d failed!", method);
    return RET_TS_PLATFORM_EOTHER;
  }
  return RET_TS_PLATFORM_OK;
}

// A pass-through operation: the driver's result unchanged, no log; EOTHER
// before the device is open.
template <typename... A>
inline int touch_ndi_pass(int method, A... args) {
  const int h = hTouchDriver.load(std::memory_order_acquire);
  if (h == TOUCH_NDI_NOT_OPEN) return RET_TS_PLATFORM_EOTHER;
  return touch_ndi_invoke(h, method, args...);
}
