// Access to the platform touch driver: every operation is one invocation of
// the device "TOUCH_DRIVER" (handle, method number, arguments in order), plus
// the engine's microsecond time base and the wall-clock text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Results of this layer. It returns only OK and EOTHER itself; the
// pass-through operations hand the driver's own result on.
enum eTouchAfeErr : uint8_t {
  RET_TS_PLATFORM_OK = 0,
  RET_TS_PLATFORM_ENOMEM = 1,
  RET_TS_PLATFORM_EIO = 2,
  RET_TS_PLATFORM_ESTATE = 3,
  RET_TS_PLATFORM_EOTHER = 4,
};

enum TouchPowerRail : uint8_t {
  TS_POWER_RAIL_ALL = 0,
  TS_POWER_RAIL_ANALOG = 1,
  TS_POWER_RAIL_DIGITAL = 2,
  TS_POWER_RAIL_USLEEP = 3,
  TS_POWER_RAIL_SLEEP_MAX_DUR = 4,
  TS_POWER_RAIL_SLEEP_LATENCY = 5,
  TS_POWER_RAIL_COUNT = 6,
};

enum TouchPowerMode : uint8_t {
  TS_POWER_MODE_OFF = 0,
  TS_POWER_MODE_LPM = 1,
  TS_POWER_MODE_ON = 2,
};

// Results of touch_irq_wait.
enum : int {
  TOUCH_IRQ_WAIT_INTERRUPT = 0,  // the controller raised its interrupt
  TOUCH_IRQ_WAIT_CLOSING = 1,    // the driver is closing
  TOUCH_IRQ_WAIT_TIMEOUT = 2,    // the time-out timer fired
  TOUCH_IRQ_WAIT_STOPPED = 3,    // released by touch_irq_stop
};

// Time-out timer type of the controller interrupt watchdog.
enum : uint8_t { TOUCH_TIMER_IRQ_WATCHDOG = 0 };

// Units of touch_get_timediff.
enum : int { T_USEC = 1, T_MSEC = 2 };

// Records handed to the driver, which reads them in exactly this layout.
struct TouchPinCtrl {
  uint8_t Function;
  uint8_t Direction;
  uint8_t Pull;
  uint8_t DriveStrength;
};

struct TouchGpioCfg {
  uint32_t GpioNum;
  TouchPinCtrl Active;
  TouchPinCtrl Suspend;
};

struct TouchSpiCfg {
  uint32_t SpiDevice;
  TouchGpioCfg sSpiMosiCfg;
  TouchGpioCfg sSpiMisoCfg;
  TouchGpioCfg sSpiCsCfg;
  TouchGpioCfg sSpiClkCfg;
  uint32_t eClockMode;
  uint32_t eClockPolarity;
  uint32_t eShiftMode;
  uint32_t u32DeassertionTime;
  uint32_t u32MinSlaveFrequencyHz;
  uint32_t u32MaxSlaveFrequencyHz;
  uint32_t eCSPolarity;
  uint32_t eCSMode;
  uint32_t nSlaveNumber;
  uint32_t eCoreMode;
  uint32_t nNumBits;
  uint32_t eTransferMode;
  uint32_t eLoopbackMode;
  uint32_t eInputPacking;
  uint32_t eOutputUnpacking;
  uint32_t slaveTimeoutUs;
};

// Byte-aligned: only byte fields.
struct TouchPowerCfg {
  uint8_t id;
  char name[64];
};

struct BitBangCfg {
  uint8_t enable;
  uint8_t value;
};

struct SpiBitBang {
  BitBangCfg SpiMosiBitBang;
  BitBangCfg SpiMisoBitBang;
  BitBangCfg SpiCsBitBang;
  BitBangCfg SpiClkBitBang;
};

// The platform wiring block, handed whole to touch_platform_open.
struct TouchHwCfg {
  uint32_t VersionMajor;
  uint32_t VersionMinor;
  TouchGpioCfg sIrqCfg;
  TouchGpioCfg sResetCfg;
  uint32_t IrqTrigger;
  TouchSpiCfg sTouchSpiCfg;
  TouchPowerCfg sTouchPowerCfg[TS_POWER_RAIL_COUNT];
  uint8_t reserved[2];
  uint32_t bUseSpiGpioConfig;
  SpiBitBang sSpiSuspendBitBang;
};

static_assert(sizeof(TouchPinCtrl) == 4);
static_assert(sizeof(TouchGpioCfg) == 12);
static_assert(offsetof(TouchGpioCfg, Active) == 4 && offsetof(TouchGpioCfg, Suspend) == 8);
static_assert(sizeof(TouchSpiCfg) == 116);
static_assert(offsetof(TouchSpiCfg, sSpiMosiCfg) == 4 && offsetof(TouchSpiCfg, sSpiMisoCfg) == 16);
static_assert(offsetof(TouchSpiCfg, sSpiCsCfg) == 28 && offsetof(TouchSpiCfg, sSpiClkCfg) == 40);
static_assert(offsetof(TouchSpiCfg, eClockMode) == 52 && offsetof(TouchSpiCfg, eCSPolarity) == 76);
static_assert(offsetof(TouchSpiCfg, eCoreMode) == 88 && offsetof(TouchSpiCfg, slaveTimeoutUs) == 112);
static_assert(sizeof(TouchPowerCfg) == 65 && alignof(TouchPowerCfg) == 1);
static_assert(sizeof(BitBangCfg) == 2 && sizeof(SpiBitBang) == 8);
static_assert(offsetof(SpiBitBang, SpiCsBitBang) == 4 && offsetof(SpiBitBang, SpiClkBitBang) == 6);
static_assert(sizeof(TouchHwCfg) == 556);
static_assert(offsetof(TouchHwCfg, sIrqCfg) == 8 && offsetof(TouchHwCfg, sResetCfg) == 20);
static_assert(offsetof(TouchHwCfg, IrqTrigger) == 32 && offsetof(TouchHwCfg, sTouchSpiCfg) == 36);
static_assert(offsetof(TouchHwCfg, sTouchPowerCfg) == 152 && offsetof(TouchHwCfg, reserved) == 542);
static_assert(offsetof(TouchHwCfg, bUseSpiGpioConfig) == 544);
static_assert(offsetof(TouchHwCfg, sSpiSuspendBitBang) == 548);

// Messaging-client callbacks; their signatures are the driver's business.
typedef void (*TouchVcxCallback)(void);

// ---- platform ----
// Both open the device first when it is not open yet.
eTouchAfeErr touch_platform_version(uint32_t* major, uint32_t* minor);
eTouchAfeErr touch_platform_open(uint32_t major, uint32_t minor, TouchHwCfg* cfg, size_t cfg_size);
eTouchAfeErr touch_platform_close(void);

// ---- SPI (island image) ----
eTouchAfeErr touch_spi_open(TouchSpiCfg* cfg);
eTouchAfeErr touch_spi_close(TouchSpiCfg* cfg);
eTouchAfeErr touch_spi_xfer(uint8_t* tx_buf, size_t tx_buf_len, uint8_t* rx_buf, size_t rx_buf_len);
eTouchAfeErr touch_spi_suspend(void);

// ---- GPIO ----
eTouchAfeErr touch_gpio_config(uint32_t gpio_num, TouchPinCtrl ctrl);
eTouchAfeErr touch_gpio_set(uint32_t gpio_num, TouchPinCtrl ctrl, uint8_t state);
eTouchAfeErr touch_gpio_get(uint32_t gpio_num, TouchPinCtrl ctrl, uint8_t* state);

// ---- interrupt line ----
eTouchAfeErr touch_irq_open(uint32_t gpio_num, uint32_t trigger);
eTouchAfeErr touch_irq_open_timg(uint32_t gpio_num, uint32_t trigger);
eTouchAfeErr touch_irq_close(uint32_t gpio_num);
eTouchAfeErr touch_irq_enable(uint32_t gpio_num);
eTouchAfeErr touch_irq_disable(uint32_t gpio_num);
// Blocks; one of TOUCH_IRQ_WAIT_* or another value for an error. No log.
int touch_irq_wait(void);
// Releases a blocked touch_irq_wait; the driver's result cut to 8 bits. No log.
eTouchAfeErr touch_irq_stop(void);

// ---- power resources ----
eTouchAfeErr touch_kwv_open(unsigned int power_rail, const char* name);
eTouchAfeErr touch_kwv_close(unsigned int power_rail);
eTouchAfeErr touch_kwv_set(unsigned int power_rail, int power_mode);

// ---- on-chip trace ----
eTouchAfeErr touch_trax_tracer_register(void);
eTouchAfeErr touch_trax_tracer_unregister(void);
// pData is a marker with one integer conversion, e.g. "X: ENTER; ID : %d".
eTouchAfeErr touch_trax_send_data(const char* pData, uint32_t arg1);

// ---- time-out timers ----
eTouchAfeErr touch_timer_open(void);
eTouchAfeErr touch_timer_close(void);
eTouchAfeErr touch_timer_start(uint8_t type);
eTouchAfeErr touch_timer_stop(int type);
eTouchAfeErr touch_set_timeout(uint8_t type, uint32_t timeout_ms, uint8_t timeout_enb_flag);

// ---- time ----
eTouchAfeErr touch_get_time(uint32_t* tick);
eTouchAfeErr touch_get_timediff(uint32_t* diff, uint32_t start, uint32_t end, int unit_type);
uint64_t touch_get_timetick(void);
// Microseconds since the last successful touch_platform_open.
uint64_t touch_get_time_since_init_us(void);
uint64_t touch_get_timediff_us(uint64_t start_ticks, uint64_t end_ticks);
// "%F %T (UTC)" of epoch_time into time_string (string_size bytes with the
// terminator); *written is the text length, 0 when it did not fit.
eTouchAfeErr touch_convert_epoch_time(char* time_string, size_t string_size, size_t* written, time_t epoch_time);

// ---- sensor manager and sensor copy (driver results passed on, no log) ----
int touch_pmux_wait(int* samples, int* numValues);
int touch_sensor_copy_to_user(void* dest, void* src, unsigned int len);
int touch_sensor_set_src_length(int length);

// ---- messaging client ----
eTouchAfeErr touch_vcx_client_get_service_list(void* service_obj, void* service_info, unsigned int* num_entries,
                                               unsigned int* num_services);
eTouchAfeErr touch_vcx_client_notifier_init(void* service_obj, void* os_params, void* client_out);
eTouchAfeErr touch_vcx_client_init(void* service_info, void* service_obj, TouchVcxCallback ind_cb, void* ind_cb_data,
                                   void* os_params, void* client_out);
eTouchAfeErr touch_vcx_client_send_msg_async(void* client, unsigned int msg_id, void* req, unsigned int req_len,
                                             void* resp, unsigned int resp_len, TouchVcxCallback resp_cb,
                                             void* resp_cb_data, void* txn_out);
eTouchAfeErr touch_vcx_csi_send_ind(void* client, unsigned int msg_id, void* ind, unsigned int ind_len);
eTouchAfeErr touch_vcx_client_message_decode(void* client, int msg_kind, unsigned int msg_id, const void* src,
                                             unsigned int src_len, void* dst, unsigned int dst_len);
eTouchAfeErr touch_vcx_client_get_instance_id(void* service_info, unsigned int* instance_id);
eTouchAfeErr touch_vcx_cci_os_signal_wait(void* signal, unsigned int timeout_ms);
eTouchAfeErr touch_vcx_cci_os_signal_clear(void* signal);
eTouchAfeErr touch_vcx_client_init_instance(void* service_obj, unsigned int instance_id, void* ind_data,
                                            void* os_params, uint32_t timeout, void* client_out);

// ---- island votes and hooks: accept everything, return OK ----
eTouchAfeErr touch_kwv_open_timage(void);
eTouchAfeErr touch_vote_timage_enter(void);
eTouchAfeErr touch_vote_timage_exit(void);
eTouchAfeErr touch_timage_exit(void);
eTouchAfeErr touch_platform_init_timg(void);
