// Big-image half of the touch-driver access: platform open, version and
// close, GPIO, interrupt line, power rails, trace, timers, time and the
// messaging client, each one invocation of "TOUCH_DRIVER".
#include <cstdio>

#include "touch_platform_internal.h"

namespace {

// Wraps the touch driver in plain functions that share one atomic handle, hTouchDriver.
// touch_platform_version and touch_platform_open obtain it on demand, touch_platform_close drops
// it, and the other driver wrappers forward their arguments under a method number. Messaging calls
// go through touch_vcx_call, which folds failures into one error code. Microsecond time is worked
// out here from the hardware counter, without a driver call, on a base that restarts with a
// successful platform open. The island votes at the end reach no driver at all.
constexpr char kTouchDriverName[] = "TOUCH_DRIVER";

// Time base: microseconds since the platform open. 96 ticks of the 19.2 MHz
// counter are 5 microseconds; the part of a tick gap that does not make a
// whole microsecond is carried to the next update, so the base never drifts.
uint64_t gullTimeUsSinceInit = 0;
uint64_t gullPrevTimeTicks = 0;
uint64_t gullTickRemainder5 = 0;  // (ticks x 5) not yet converted, below 96

// Clears the carry along with the sum, since a remainder left from the previous base would leak
// into the first update of the new one.
void time_base_restart() {
  gullTimeUsSinceInit = 0;
  gullTickRemainder5 = 0;
  gullPrevTimeTicks = nixo_sysclock_get_hw_ticks();
}

// ticks x 5 / 96 without overflow: whole blocks of 96 ticks, then the rest.
uint64_t ticks_to_us(uint64_t ticks, uint64_t* remainder5) {
  // With a carry below 96, part is at most 95 x 5 + 95 = 570. For 100 ticks and no carry, part is
  // 4 x 5 = 20, so 5 us are returned and 20 is kept.
  const uint64_t part = (ticks % 96) * 5 + (remainder5 != nullptr ? *remainder5 : 0);
  if (remainder5 != nullptr) *remainder5 = part % 96;
  return (ticks / 96) * 5 + part / 96;
}

// Opens the device when it is not open yet; false (logged) on failure.
bool touch_driver_open(const char* caller) {
  if (hTouchDriver.load(std::memory_order_acquire) != TOUCH_NDI_NOT_OPEN) return true;
  // The open is itself an invoke on the generic handle; a positive result is the handle for later
  // calls, anything else a failure.
  const int h = touch_ndi_invoke(TOUCH_NDI_GENERIC_HANDLE, TOUCH_NDI_OPEN_METHOD, kTouchDriverName);
  if (h <= 0) {
    TOUCH_LOG(3, "%s() : Cannot obtain touch driver's NDI handle!", caller);
    return false;
  }
  // Two threads may open at once (a version query beside the platform open):
  // the first handle stored wins and the other one is given back.
  int expected = TOUCH_NDI_NOT_OPEN;
  // After a lost exchange the handle in use is the other thread's, which is why callers load
  // hTouchDriver again after this function returns true.
  if (!hTouchDriver.compare_exchange_strong(expected, h, std::memory_order_acq_rel)) {
    (void)nixo_ndi_close(h);
  }
  return true;
}

// Messaging-client operations log the driver's result on failure.
template <typename... A>
eTouchAfeErr touch_vcx_call(const char* caller, int method, A... args) {
  // Does not open the device: a messaging call made before a handle is stored ends in
  // RET_TS_PLATFORM_EOTHER.
  const int h = hTouchDriver.load(std::memory_order_acquire);
  if (h == TOUCH_NDI_NOT_OPEN) {
    TOUCH_LOG(3, "NDI invoke %d failed!", method);
    return RET_TS_PLATFORM_EOTHER;
  }
  // The driver's number survives only in the log. The arguments are forwarded by value, so outputs
  // come back through the pointers among them.
  const int r = touch_ndi_invoke(h, method, args...);
  if (r != 0) {
    TOUCH_LOG(3, "%s() : NDI invoke failed! %d", caller, r);
    return RET_TS_PLATFORM_EOTHER;
  }
  return RET_TS_PLATFORM_OK;
}

}  // namespace

// ---- platform ----

eTouchAfeErr touch_platform_version(uint32_t* major, uint32_t* minor) {
  // A version query may come before touch_platform_open; the handle it obtains stays stored, and
  // the open reuses it.
  if (!touch_driver_open(__func__)) return RET_TS_PLATFORM_EOTHER;
  if (touch_ndi_invoke(hTouchDriver.load(), TOUCH_M_PLATFORM_GET_VERSION, major, minor) != 0) {
    TOUCH_LOG(3, "%s() : NDI invoke of PLATFORM_GET_VERSION method failed!", __func__);
    return RET_TS_PLATFORM_EOTHER;
  }
  return RET_TS_PLATFORM_OK;
}

eTouchAfeErr touch_platform_open(uint32_t major, uint32_t minor, TouchHwCfg* cfg, size_t cfg_size) {
  if (!touch_driver_open(__func__)) return RET_TS_PLATFORM_EOTHER;
  // If the driver refuses, the handle stays stored and the time base is left alone, so a retry
  // goes straight to this invoke.
  if (touch_ndi_invoke(hTouchDriver.load(), TOUCH_M_PLATFORM_OPEN, major, minor, cfg, cfg_size) != 0) {
    TOUCH_LOG(3, "%s() : NDI invoke of PLATFORM_OPEN method failed!", __func__);
    return RET_TS_PLATFORM_EOTHER;
  }
  time_base_restart();
  return RET_TS_PLATFORM_OK;
}

eTouchAfeErr touch_platform_close(void) {
  const int h = hTouchDriver.load(std::memory_order_acquire);
  // Closing a platform that is not open counts as success, so a repeated close returns OK and only
  // adds a log line.
  if (h == TOUCH_NDI_NOT_OPEN) {
    TOUCH_LOG(3, "%s() : NDI invoke method failed! %d", __func__, 0);
    return RET_TS_PLATFORM_OK;
  }
  const int r = nixo_ndi_close(h);
  if (r != 0) {
    TOUCH_LOG(3, "%s() : NDI invoke method failed! %d", __func__, r);
    return RET_TS_PLATFORM_EOTHER;
  }
  // Cleared only once the close has succeeded; after a failed one the handle is kept, and a later
  // call can try again.
  hTouchDriver.store(TOUCH_NDI_NOT_OPEN, std::memory_order_release);
  return RET_TS_PLATFORM_OK;
}

// ---- GPIO: the driver reads a copy of the caller's pin setting ----

eTouchAfeErr touch_gpio_config(uint32_t gpio_num, TouchPinCtrl ctrl) {
  // The driver gets the address of this local, which is valid only until the call returns.
  TouchPinCtrl copy = ctrl;
  return touch_ndi_call(TOUCH_M_GPIO_CONFIG, gpio_num, &copy);
}

eTouchAfeErr touch_gpio_set(uint32_t gpio_num, TouchPinCtrl ctrl, uint8_t state) {
  TouchPinCtrl copy = ctrl;
  return touch_ndi_call(TOUCH_M_GPIO_SET, gpio_num, &copy, state);
}

eTouchAfeErr touch_gpio_get(uint32_t gpio_num, TouchPinCtrl ctrl, uint8_t* state) {
  TouchPinCtrl copy = ctrl;
  return touch_ndi_call(TOUCH_M_GPIO_GET, gpio_num, &copy, state);
}

// ---- interrupt line ----

eTouchAfeErr touch_irq_open(uint32_t gpio_num, uint32_t trigger) {
  return touch_ndi_call(TOUCH_M_IRQ_OPEN, gpio_num, trigger);
}

// Sends the same method and arguments as touch_irq_open.
eTouchAfeErr touch_irq_open_timg(uint32_t gpio_num, uint32_t trigger) {
  return touch_ndi_call(TOUCH_M_IRQ_OPEN, gpio_num, trigger);
}

eTouchAfeErr touch_irq_close(uint32_t gpio_num) { return touch_ndi_call(TOUCH_M_IRQ_CLOSE, gpio_num); }

eTouchAfeErr touch_irq_enable(uint32_t gpio_num) { return touch_ndi_call(TOUCH_M_IRQ_ENABLE, gpio_num); }

eTouchAfeErr touch_irq_disable(uint32_t gpio_num) { return touch_ndi_call(TOUCH_M_IRQ_DISABLE, gpio_num); }

// Returns the plain int from touch_ndi_pass, not an eTouchAfeErr as the neighbouring wrappers do.
int touch_irq_wait(void) { return touch_ndi_pass(TOUCH_M_IRQ_WAIT); }

eTouchAfeErr touch_irq_stop(void) {
  const int r = touch_ndi_pass(TOUCH_M_IRQ_STOP);
  // Keeps only the low byte of the result: 0 stays 0, and -1 turns into 255.
  return static_cast<eTouchAfeErr>(static_cast<uint32_t>(r) & 0xFFu);
}

// ---- power resources ----

eTouchAfeErr touch_kwv_open(unsigned int power_rail, const char* name) {
  return touch_ndi_call(TOUCH_M_KWV_OPEN, power_rail, name);
}

eTouchAfeErr touch_kwv_close(unsigned int power_rail) { return touch_ndi_call(TOUCH_M_KWV_CLOSE, power_rail); }

eTouchAfeErr touch_kwv_set(unsigned int power_rail, int power_mode) {
  return touch_ndi_call(TOUCH_M_KWV_SET, power_rail, power_mode);
}

// ---- on-chip trace ----

eTouchAfeErr touch_trax_tracer_register(void) { return touch_ndi_call(TOUCH_M_TRAX_REGISTER); }

eTouchAfeErr touch_trax_tracer_unregister(void) { return touch_ndi_call(TOUCH_M_TRAX_UNREGISTER); }

eTouchAfeErr touch_trax_send_data(const char* pData, uint32_t arg1) {
  return touch_ndi_call(TOUCH_M_TRAX_SEND_DATA, pData, arg1);
}

// ---- time-out timers ----

eTouchAfeErr touch_timer_open(void) { return touch_ndi_call(TOUCH_M_TIMER_OPEN); }

eTouchAfeErr touch_timer_close(void) { return touch_ndi_call(TOUCH_M_TIMER_CLOSE); }

eTouchAfeErr touch_timer_start(uint8_t type) { return touch_ndi_call(TOUCH_M_TIMER_START, type); }

eTouchAfeErr touch_timer_stop(int type) { return touch_ndi_call(TOUCH_M_TIMER_STOP, type); }

// The type is 8 bits wide here and in touch_timer_start but an int in touch_timer_stop, so the
// three agree only for values from 0 to 255.
eTouchAfeErr touch_set_timeout(uint8_t type, uint32_t timeout_ms, uint8_t timeout_enb_flag) {
  return touch_ndi_call(TOUCH_M_SET_TIMEOUT, type, timeout_ms, timeout_enb_flag);
}

// ---- time ----

eTouchAfeErr touch_get_time(uint32_t* tick) { return touch_ndi_call(TOUCH_M_GET_TIME, tick); }

eTouchAfeErr touch_get_timediff(uint32_t* diff, uint32_t start, uint32_t end, int unit_type) {
  return touch_ndi_call(TOUCH_M_GET_TIMEDIFF, diff, start, end, unit_type);
}

// Reads the 64-bit counter directly, so unlike touch_get_time it needs no open driver. Two such
// readings are the inputs for touch_get_timediff_us.
uint64_t touch_get_timetick(void) { return nixo_sysclock_get_hw_ticks(); }

uint64_t touch_get_time_since_init_us(void) {
  const uint64_t now = nixo_sysclock_get_hw_ticks();
  // The gap must be taken before gullPrevTimeTicks is overwritten. Two gaps of 50 ticks give 250 /
  // 96 = 2 us with 58 kept, then (250 + 58) / 96 = 3 us with 20 kept, 5 us in all; without the
  // carry the sum would be 4.
  const uint64_t d = now - gullPrevTimeTicks;
  gullTimeUsSinceInit += ticks_to_us(d, &gullTickRemainder5);
  gullPrevTimeTicks = now;
  return gullTimeUsSinceInit;
}

uint64_t touch_get_timediff_us(uint64_t start_ticks, uint64_t end_ticks) {
  // Each difference stands alone, so the fraction is dropped: 19 ticks give 0 us and 20 give 1.
  // end_ticks must not lie before start_ticks, or the unsigned difference wraps to a huge value.
  return ticks_to_us(end_ticks - start_ticks, nullptr);
}

eTouchAfeErr touch_convert_epoch_time(char* time_string, size_t string_size, size_t* written, time_t epoch_time) {
  if (time_string == nullptr || written == nullptr) {
    TOUCH_LOG(3, "[TouchAFE] NULL pointer received");
    return RET_TS_PLATFORM_EOTHER;
  }
  struct tm utc;
  // Fails when the year does not fit the struct's int field. The caller's written count is still
  // untouched on this path.
  if (gmtime_r(&epoch_time, &utc) == nullptr) {
    TOUCH_LOG(3, "[TouchAFE] gmtime() failed");
    return RET_TS_PLATFORM_EOTHER;
  }
  // Epoch time 0 gives "1970-01-01 00:00:00 (UTC)", 25 characters, so a four-digit year needs a
  // buffer of 26 bytes. The returned count leaves out the terminator.
  const size_t n = strftime(time_string, string_size, "%F %T (UTC)", &utc);
  *written = n;
  if (n == 0) {
    // Too small a buffer: the text would be cut, so nothing is reported.
    if (string_size > 0) time_string[0] = '\0';
    TOUCH_LOG(3, "[TouchAFE] Time text does not fit in %zu bytes", string_size);
    return RET_TS_PLATFORM_EOTHER;
  }
  TOUCH_LOG(2, "[TouchAFE] Time = %s", time_string);
  return RET_TS_PLATFORM_OK;
}

// ---- sensor manager and sensor copy ----

int touch_pmux_wait(int* samples, int* numValues) { return touch_ndi_pass(TOUCH_M_PMUX_WAIT, samples, numValues); }

int touch_sensor_copy_to_user(void* dest, void* src, unsigned int len) {
  return touch_ndi_pass(TOUCH_M_SENSOR_COPY_TO_USER, dest, src, len);
}

int touch_sensor_set_src_length(int length) { return touch_ndi_pass(TOUCH_M_SENSOR_SET_SRC_LENGTH, length); }

// ---- messaging client ----

eTouchAfeErr touch_vcx_client_get_service_list(void* service_obj, void* service_info, unsigned int* num_entries,
                                               unsigned int* num_services) {
  return touch_vcx_call(__func__, TOUCH_M_VCX_GET_SERVICE_LIST, service_obj, service_info, num_entries, num_services);
}

eTouchAfeErr touch_vcx_client_notifier_init(void* service_obj, void* os_params, void* client_out) {
  return touch_vcx_call(__func__, TOUCH_M_VCX_NOTIFIER_INIT, service_obj, os_params, client_out);
}

eTouchAfeErr touch_vcx_client_init(void* service_info, void* service_obj, TouchVcxCallback ind_cb, void* ind_cb_data,
                                   void* os_params, void* client_out) {
  return touch_vcx_call(__func__, TOUCH_M_VCX_CLIENT_INIT, service_info, service_obj, ind_cb, ind_cb_data, os_params,
                        client_out);
}

eTouchAfeErr touch_vcx_client_send_msg_async(void* client, unsigned int msg_id, void* req, unsigned int req_len,
                                             void* resp, unsigned int resp_len, TouchVcxCallback resp_cb,
                                             void* resp_cb_data, void* txn_out) {
  // The status speaks only for the invoke; nothing in this wrapper waits for the reply or looks at
  // it.
  return touch_vcx_call(__func__, TOUCH_M_VCX_SEND_MSG_ASYNC, client, msg_id, req, req_len, resp, resp_len, resp_cb,
                        resp_cb_data, txn_out);
}

eTouchAfeErr touch_vcx_csi_send_ind(void* client, unsigned int msg_id, void* ind, unsigned int ind_len) {
  return touch_vcx_call(__func__, TOUCH_M_VCX_SEND_IND, client, msg_id, ind, ind_len);
}

eTouchAfeErr touch_vcx_client_message_decode(void* client, int msg_kind, unsigned int msg_id, const void* src,
                                             unsigned int src_len, void* dst, unsigned int dst_len) {
  return touch_vcx_call(__func__, TOUCH_M_VCX_MESSAGE_DECODE, client, msg_kind, msg_id, src, src_len, dst, dst_len);
}

eTouchAfeErr touch_vcx_client_get_instance_id(void* service_info, unsigned int* instance_id) {
  return touch_vcx_call(__func__, TOUCH_M_VCX_GET_INSTANCE_ID, service_info, instance_id);
}

eTouchAfeErr touch_vcx_cci_os_signal_wait(void* signal, unsigned int timeout_ms) {
  // Nonzero results all become the same error, so the return value cannot tell an expired wait
  // from another failure.
  return touch_vcx_call(__func__, TOUCH_M_VCX_SIGNAL_WAIT, signal, timeout_ms);
}

eTouchAfeErr touch_vcx_cci_os_signal_clear(void* signal) {
  return touch_vcx_call(__func__, TOUCH_M_VCX_SIGNAL_CLEAR, signal);
}

// Unlike touch_vcx_client_init, this takes an instance id and a timeout and has no callback
// parameter.
eTouchAfeErr touch_vcx_client_init_instance(void* service_obj, unsigned int instance_id, void* ind_data,
                                            void* os_params, uint32_t timeout, void* client_out) {
  return touch_vcx_call(__func__, TOUCH_M_VCX_CLIENT_INIT_INSTANCE, service_obj, instance_id, ind_data, os_params,
                        timeout, client_out);
}

// ---- island votes: this system keeps the island state itself ----

eTouchAfeErr touch_kwv_open_timage(void) { return RET_TS_PLATFORM_OK; }

// Makes no driver call and keeps no state, so it returns OK even before the platform is open.
eTouchAfeErr touch_vote_timage_enter(void) { return RET_TS_PLATFORM_OK; }

eTouchAfeErr touch_vote_timage_exit(void) { return RET_TS_PLATFORM_OK; }
