// The platform touch driver stand-in: the device "TOUCH_DRIVER" behind the
// RTOS driver invocation (nixo_ndi_*), with numbered methods for the platform
// open and version, SPI, GPIO, the controller's interrupt line, power rails,
// time-out timers, time, on-chip trace markers and the sensor copy. SPI, GPIO
// and the interrupt line are served by a plugged HostTouchDevice (a simulated
// controller or a scripted test device).
//
// Host-side only: the engine reaches this driver through nixo_ndi_* and
// never includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char kHostTouchDriverName[] = "TOUCH_DRIVER";

// Method numbers of the device.
enum HostTouchMethod : int {
  HOST_TD_CLOSE = 0,                   // not a method: selects the close hook in host_touch_driver_force_result
  HOST_TD_PLATFORM_GET_VERSION = 257,  // (uint32* major, uint32* minor)
  HOST_TD_PLATFORM_OPEN = 258,         // (major, minor, hw cfg*, cfg size)
  HOST_TD_SPI_OPEN = 260,              // (spi cfg*)
  HOST_TD_SPI_CLOSE = 261,             // (spi cfg*)
  HOST_TD_SPI_XFER = 262,              // (tx*, tx len, rx*, rx len)
  HOST_TD_SPI_SUSPEND = 263,           // ()
  HOST_TD_GPIO_CONFIG = 264,           // (gpio, pin ctrl*)
  HOST_TD_GPIO_SET = 265,              // (gpio, pin ctrl*, level)
  HOST_TD_GPIO_GET = 266,              // (gpio, pin ctrl*, uint8* level)
  HOST_TD_IRQ_OPEN = 267,              // (gpio, trigger)
  HOST_TD_IRQ_CLOSE = 268,             // (gpio)
  HOST_TD_IRQ_ENABLE = 269,            // (gpio)
  HOST_TD_IRQ_DISABLE = 270,           // (gpio)
  HOST_TD_IRQ_WAIT = 271,              // () -> HOST_TD_IRQ_* or an error
  HOST_TD_KWV_OPEN = 272,              // (rail, const char* name)
  HOST_TD_KWV_CLOSE = 273,             // (rail)
  HOST_TD_KWV_SET = 274,               // (rail, mode)
  HOST_TD_TRAX_REGISTER = 275,         // ()
  HOST_TD_TRAX_UNREGISTER = 276,       // ()
  HOST_TD_TRAX_SEND = 277,             // (const char* format, uint32 value)
  HOST_TD_TIMER_OPEN = 278,            // ()
  HOST_TD_TIMER_CLOSE = 279,           // ()
  HOST_TD_TIMER_START = 280,           // (type)
  HOST_TD_TIMER_STOP = 281,            // (type)
  HOST_TD_SET_TIMEOUT = 282,           // (type, milliseconds, arm flag)
  HOST_TD_GET_TIME = 283,              // (uint32* tick)
  HOST_TD_GET_TIMEDIFF = 284,          // (uint32* diff, start, end, unit)
  HOST_TD_VCX_FIRST = 289,             // messaging client 289 .. 298: unsupported
  HOST_TD_VCX_LAST = 298,
  HOST_TD_PMUX_WAIT = 299,              // (int* samples, int* count): unsupported
  HOST_TD_SENSOR_COPY = 300,            // (dest*, src*, len)
  HOST_TD_SENSOR_SET_SRC_LENGTH = 301,  // (length)
  HOST_TD_IRQ_STOP = 302,               // ()
};

// Results. The interrupt wait answers 0 .. 3; failures are 16 and above so
// that no failure reads as a wait result.
enum HostTouchResult : int {
  HOST_TD_OK = 0,
  HOST_TD_IRQ_INTERRUPT = 0,  // the device raised its interrupt
  HOST_TD_IRQ_CLOSING = 1,    // the driver or the interrupt line is closing
  HOST_TD_IRQ_TIMEOUT = 2,    // an armed time-out timer expired
  HOST_TD_IRQ_STOPPED = 3,    // released by the stop method
  HOST_TD_EINVAL = 16,        // bad argument or argument count
  HOST_TD_ESTATE = 17,        // not open, already open, or no such line/rail
  HOST_TD_EIO = 18,           // no device plugged, or the device failed
  HOST_TD_EUNSUPPORTED = 19,  // unknown method, messaging client, sensor-manager wait
};

enum : uint32_t {
  HOST_TD_HWCFG_SIZE = 556,    // the platform wiring record handed to the open
  HOST_TD_SPICFG_SIZE = 116,   // the SPI configuration record
  HOST_TD_RAIL_COUNT = 6,      // power rails 0 .. 5
  HOST_TD_RAIL_NAME_LEN = 64,  // a rail name is read up to 64 characters
  HOST_TD_MODE_COUNT = 3,      // rail modes: 0 off, 1 low power, 2 on
  HOST_TD_TIMER_COUNT = 8,     // time-out timer types 0 .. 7 (0: interrupt watchdog)
  HOST_TD_UNIT_US = 1,         // time-difference units
  HOST_TD_UNIT_MS = 2,
  HOST_TD_DEFAULT_MAJOR = 2,  // version answered until host_touch_driver_set_version
  HOST_TD_DEFAULT_MINOR = 4,
  HOST_TD_LOG_CAP = 4096,  // calls and trace markers kept (oldest dropped)
};

// Pin setting as the driver reads it (4 bytes).
struct HostPinCtrl {
  uint8_t function;
  uint8_t direction;
  uint8_t pull;
  uint8_t drive_strength;
};
static_assert(sizeof(HostPinCtrl) == 4);

// What stands behind SPI, GPIO and the interrupt line. The driver calls
// these without holding its own lock, so a device may call raise_interrupt()
// from inside them or from its own threads.
class HostTouchDevice {
 public:
  virtual ~HostTouchDevice() = default;
  // One SPI transaction: tx_len bytes out, then rx_len bytes in. 0 on success.
  virtual int spi_transfer(const uint8_t* tx, size_t tx_len, uint8_t* rx, size_t rx_len) = 0;
  // Drives an output pin (reset). 0 on success.
  virtual int gpio_set(uint32_t gpio, uint8_t level) = 0;
  // Reads a pin level (the interrupt line). 0 on success.
  virtual int gpio_get(uint32_t gpio, uint8_t* level) = 0;
  // A power rail changed mode (0 off, 1 low power, 2 on).
  virtual void power_changed(uint32_t rail, int mode) {
    (void)rail;
    (void)mode;
  }
  // The SPI port was suspended; the next transfer resumes it.
  virtual void spi_suspended() {}

 protected:
  // One edge on the interrupt line (see host_touch_driver_raise_irq).
  static void raise_interrupt();
};

// One recorded invocation.
struct HostTouchCall {
  int method;
  std::vector<uintptr_t> args;
  int result;
};

struct HostTouchTimerState {
  bool armed;
  uint32_t period_ms;
  uint64_t deadline_ticks;  // valid while armed
};

struct HostTouchRailState {
  bool open;
  std::string name;
  int mode;
};

struct HostTouchGpioConfig {
  uint32_t gpio;
  HostPinCtrl ctrl;
};

// A copy of the driver's state.
struct HostTouchDriverState {
  bool installed;
  int open_handles;
  uint32_t version_major, version_minor;
  bool platform_open;
  uint32_t opened_major, opened_minor;
  std::vector<uint8_t> hw_cfg;  // the record of the last platform open
  bool spi_open;
  bool spi_suspended;
  std::vector<uint8_t> spi_cfg;  // the record of the last SPI open
  unsigned spi_transfers;
  std::vector<HostTouchGpioConfig> gpio_configs;  // last setting per pin, in pin order
  bool irq_open;
  bool irq_enabled;
  uint32_t irq_gpio;
  uint32_t irq_trigger;
  bool irq_pending;   // an edge waits for delivery
  bool stop_pending;  // a stop waits for the next wait
  int irq_waiters;    // threads blocked in the wait
  unsigned irq_raised, irq_delivered, irq_dropped;
  bool timer_open;
  HostTouchTimerState timers[HOST_TD_TIMER_COUNT];
  HostTouchRailState rails[HOST_TD_RAIL_COUNT];
  bool tracer_registered;
  int sensor_src_length;
};

// Registers "TOUCH_DRIVER" with the driver invocation (once) and resets the
// whole driver: state, recorded calls and markers, forced results, version;
// the device is unplugged. 0 on success.
int host_touch_driver_install(void);
// Unregisters the device; open handles become invalid.
void host_touch_driver_uninstall(void);
// Plugs a device behind SPI, GPIO and the interrupt line (null unplugs). The
// device must outlive its use by the driver.
void host_touch_driver_attach(HostTouchDevice* device);

// One edge on the interrupt line. It is latched while the line is open
// (disabled or not) and delivered to one wait while the line is enabled;
// edges before the line is opened are dropped. Several edges before a
// delivery count as one.
void host_touch_driver_raise_irq(void);

void host_touch_driver_set_version(uint32_t major, uint32_t minor);
// Every later invocation of the method (or the close, HOST_TD_CLOSE) returns
// `result` and does nothing else; the call is still recorded.
void host_touch_driver_force_result(int method, int result);
void host_touch_driver_clear_forced(void);

std::vector<HostTouchCall> host_touch_driver_calls(void);
void host_touch_driver_clear_calls(void);
// The trace markers sent, formatted (the first integer conversion takes the
// value; "%%" is a percent sign; other conversions stay as written).
std::vector<std::string> host_touch_driver_trace_markers(void);
void host_touch_driver_clear_trace_markers(void);

HostTouchDriverState host_touch_driver_state(void);
// Blocks until at least n threads are blocked in the interrupt wait, or until
// timeout_ms of real time have passed; true when they are.
bool host_touch_driver_wait_for_waiters(int n, int timeout_ms);
