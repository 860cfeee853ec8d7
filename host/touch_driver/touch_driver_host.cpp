// The "TOUCH_DRIVER" device of the host: decodes each numbered method,
// keeps the driver's state and hands SPI, GPIO and power to the plugged
// device. The interrupt wait blocks on a condition variable and wakes for an
// interrupt edge, a close, a stop or an expired time-out timer.
#include "touch_driver_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "nixo.h"

namespace {

// One power rail as its client left it. Mode 0 is the state of a closed rail, so closing a rail
// whose mode is not 0 counts as a power change.
struct Rail {
  bool open = false;
  char name[HOST_TD_RAIL_NAME_LEN + 1] = {};
  int mode = 0;
};

// The period outlives expiry and stop, so a later start can re-arm the timer with it. The deadline
// is an absolute tick count and means something just while armed is set.
struct Timer {
  bool armed = false;
  uint32_t period_ms = 0;
  uint64_t deadline = 0;
};

// The whole state of the driver, guarded by g_m. Installing replaces it with a fresh object, so a
// new field is reset there by its default initialiser unless host_touch_driver_install carries it
// over.
struct Driver {
  bool registered = false;  // with the driver invocation; survives resets
  int open_handles = 0;
  uint32_t version_major = HOST_TD_DEFAULT_MAJOR;
  uint32_t version_minor = HOST_TD_DEFAULT_MINOR;

  bool platform_open = false;
  uint32_t opened_major = 0, opened_minor = 0;
  std::vector<uint8_t> hw_cfg;

  bool spi_open = false;
  bool spi_suspended = false;
  std::vector<uint8_t> spi_cfg;
  unsigned spi_transfers = 0;

  std::map<uint32_t, HostPinCtrl> gpio_cfg;

  bool irq_open = false;
  bool irq_enabled = false;
  uint32_t irq_gpio = 0;
  uint32_t irq_trigger = 0;
  // A latch, not a counter: edges that arrive before the next wait merge into one delivery, so
  // irq_raised can run ahead of irq_delivered.
  bool irq_pending = false;
  bool stop_pending = false;
  uint64_t close_generation = 0;  // bumped when waits must end as "closing"
  int irq_waiters = 0;
  unsigned irq_raised = 0, irq_delivered = 0, irq_dropped = 0;

  bool timer_open = false;
  Timer timers[HOST_TD_TIMER_COUNT];

  Rail rails[HOST_TD_RAIL_COUNT];
  bool tracer_registered = false;
  int sensor_src_length = 0;

  // Not owned. Methods copy this pointer under g_m and call the device after releasing it, so the
  // device must stay alive until such calls have returned.
  HostTouchDevice* device = nullptr;
  // Results keyed by method number that replace the real handling, see td_invoke().
  std::map<int, int> forced;
  std::deque<HostTouchCall> calls;
  // Trace markers as sent (format and value), formatted only when read.
  struct RawMarker {
    char fmt[256];
    uint32_t value;
  };
  // Allocated in full at the start, so recording a marker just overwrites a slot.
  std::vector<RawMarker> markers = std::vector<RawMarker>(HOST_TD_LOG_CAP);
  size_t marker_next = 0;   // ring slot the next marker takes
  size_t marker_count = 0;  // markers kept, at most HOST_TD_LOG_CAP
};

std::mutex g_m;
// Shared by interrupt waits and by tests waiting for waiters. Their conditions differ, so signals
// use notify_all; waking a single thread could pick one that has nothing to do.
std::condition_variable g_cv;
Driver g_d;

// Time-out timers follow the tick counter without advancing a virtual clock.
uint64_t timer_now() { return host_clock_peek_ticks(); }

uint64_t ms_to_ticks(uint32_t ms) { return static_cast<uint64_t>(ms) * (NIXO_SYSCLOCK_HZ / 1000); }

// 19.2 ticks per microsecond: 96 ticks are 5 microseconds.
uint64_t ticks_to_us(uint64_t ticks) { return ticks / 96 * 5 + ticks % 96 * 5 / 96; }

uint32_t u32(nixo_ndi_arg_t a) { return static_cast<uint32_t>(a); }
// Narrows to 32 bits before taking the sign, so an argument of 0xFFFFFFFF reads as -1 whatever the
// upper half of the slot holds.
int32_t i32(nixo_ndi_arg_t a) { return static_cast<int32_t>(static_cast<uint32_t>(a)); }
template <typename T>
T* ptr(nixo_ndi_arg_t a) {
  return reinterpret_cast<T*>(a);
}

// Releases every wait as "closing" and forgets the line. Caller holds g_m.
void close_irq_line() {
  g_d.irq_open = false;
  g_d.irq_enabled = false;
  g_d.irq_pending = false;
  g_d.stop_pending = false;
  // Waits compare this counter, not irq_open. A close followed at once by a new open would
  // otherwise go unnoticed by a wait that had not yet woken.
  ++g_d.close_generation;
  g_cv.notify_all();
}

// The caller must hold g_m. The notification makes a sleeping wait drop a deadline that no longer
// exists.
void close_timers() {
  g_d.timer_open = false;
  for (Timer& t : g_d.timers) t = Timer{};
  g_cv.notify_all();
}

// What a device close leaves behind: nothing open. Caller holds g_m.
void close_everything() {
  // The version, the recorded configurations, the counters, the logs and the attached device are
  // kept, so a test can still inspect them after a close.
  g_d.platform_open = false;
  g_d.spi_open = false;
  g_d.spi_suspended = false;
  g_d.tracer_registered = false;
  for (Rail& r : g_d.rails) r = Rail{};
  close_timers();
  close_irq_line();
}

// Gives the argument count dispatch() demands before a method may index its array, or -1 for an
// unknown number. A new method needs an entry here as well as in dispatch(). The messaging methods
// are listed although unsupported, so a wrong count for them gives EINVAL, not EUNSUPPORTED.
int expected_args(int method) {
  switch (method) {
    case HOST_TD_SPI_SUSPEND:
    case HOST_TD_IRQ_WAIT:
    case HOST_TD_IRQ_STOP:
    case HOST_TD_TRAX_REGISTER:
    case HOST_TD_TRAX_UNREGISTER:
    case HOST_TD_TIMER_OPEN:
    case HOST_TD_TIMER_CLOSE: return 0;
    case HOST_TD_SPI_OPEN:
    case HOST_TD_SPI_CLOSE:
    case HOST_TD_IRQ_CLOSE:
    case HOST_TD_IRQ_ENABLE:
    case HOST_TD_IRQ_DISABLE:
    case HOST_TD_KWV_CLOSE:
    case HOST_TD_TIMER_START:
    case HOST_TD_TIMER_STOP:
    case HOST_TD_GET_TIME:
    case HOST_TD_SENSOR_SET_SRC_LENGTH:
    case 297:  // signal clear
      return 1;
    case HOST_TD_PLATFORM_GET_VERSION:
    case HOST_TD_GPIO_CONFIG:
    case HOST_TD_IRQ_OPEN:
    case HOST_TD_KWV_OPEN:
    case HOST_TD_KWV_SET:
    case HOST_TD_TRAX_SEND:
    case HOST_TD_PMUX_WAIT:
    case 295:  // instance id
    case 296:  // signal wait
      return 2;
    case HOST_TD_GPIO_SET:
    case HOST_TD_GPIO_GET:
    case HOST_TD_SET_TIMEOUT:
    case HOST_TD_SENSOR_COPY:
    case 290:  // notifier init
      return 3;
    case HOST_TD_PLATFORM_OPEN:
    case HOST_TD_SPI_XFER:
    case HOST_TD_GET_TIMEDIFF:
    case 289:  // service list
    case 293:  // send indication
      return 4;
    case 291:  // client init
    case 298:  // client init instance
      return 6;
    case 294:  // message decode
      return 7;
    case 292:  // send message
      return 9;
    default: return -1;
  }
}

// Formats a trace marker: the first integer conversion takes the value.
std::string format_marker(const char* fmt, uint32_t value) {
  constexpr size_t kMaxFormat = 512;
  // Bounds the scan even when the text has no terminator within the first 512 characters.
  const size_t n = strnlen(fmt, kMaxFormat);
  std::string out;
  // There is one value per marker, so later conversions stay as text: "t=%lu n=%d" with 7 becomes
  // "t=7 n=%d".
  bool used = false;
  for (size_t i = 0; i < n; ++i) {
    if (fmt[i] != '%') {
      out.push_back(fmt[i]);
      continue;
    }
    if (i + 1 < n && fmt[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < n && fmt[j] == 'l') ++j;
    const char c = j < n ? fmt[j] : '\0';
    // The marker's text is never itself used as a printf format; the conversion letter just
    // selects one of four fixed ones. Length prefixes are skipped because the value has 32 bits.
    // Widths are not recognised, so "%08x" is copied literally and leaves the value for a later
    // conversion.
    if (!used && (c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X')) {
      char buf[16];
      const char* f = (c == 'd' || c == 'i') ? "%d" : (c == 'u') ? "%u" : (c == 'x') ? "%x" : "%X";
      if (c == 'd' || c == 'i') {
        std::snprintf(buf, sizeof buf, f, static_cast<int32_t>(value));
      } else {
        std::snprintf(buf, sizeof buf, f, value);
      }
      out += buf;
      used = true;
      i = j;
      continue;
    }
    out.push_back('%');
  }
  return out;
}

template <typename T>
void push_capped(std::deque<T>& q, T v) {
  // The oldest entry makes room, so the log keeps the most recent calls.
  if (q.size() >= HOST_TD_LOG_CAP) q.pop_front();
  q.push_back(std::move(v));
}

bool rail_ok(uint32_t rail) { return rail < HOST_TD_RAIL_COUNT; }

// ---- methods; each is entered without g_m held ----

int m_version(const nixo_ndi_arg_t* a) {
  uint32_t* major = ptr<uint32_t>(a[0]);
  uint32_t* minor = ptr<uint32_t>(a[1]);
  if (major == nullptr || minor == nullptr) return HOST_TD_EINVAL;
  std::lock_guard<std::mutex> l(g_m);
  *major = g_d.version_major;
  *minor = g_d.version_minor;
  return HOST_TD_OK;
}

int m_platform_open(const nixo_ndi_arg_t* a) {
  const uint32_t major = u32(a[0]);
  const uint32_t minor = u32(a[1]);
  const uint8_t* cfg = ptr<const uint8_t>(a[2]);
  const size_t size = static_cast<size_t>(a[3]);
  // The size has to match exactly; a longer block is refused too.
  if (cfg == nullptr || size != HOST_TD_HWCFG_SIZE) return HOST_TD_EINVAL;
  std::lock_guard<std::mutex> l(g_m);
  // The major version must agree with the driver's, while the minor one is merely recorded.
  // Opening again is allowed and overwrites the earlier values.
  if (major != g_d.version_major) return HOST_TD_EINVAL;
  g_d.platform_open = true;
  g_d.opened_major = major;
  g_d.opened_minor = minor;
  g_d.hw_cfg.assign(cfg, cfg + size);
  return HOST_TD_OK;
}

int m_spi_open(const nixo_ndi_arg_t* a) {
  const uint8_t* cfg = ptr<const uint8_t>(a[0]);
  if (cfg == nullptr) return HOST_TD_EINVAL;
  std::lock_guard<std::mutex> l(g_m);
  // Needs an open platform and a closed port, so a second open without a close fails and leaves
  // the first configuration in place.
  if (!g_d.platform_open || g_d.spi_open) return HOST_TD_ESTATE;
  g_d.spi_open = true;
  g_d.spi_suspended = false;
  // The method receives no length, so the caller's block must hold at least HOST_TD_SPICFG_SIZE
  // bytes. They are copied, and the caller may reuse its memory afterwards.
  g_d.spi_cfg.assign(cfg, cfg + HOST_TD_SPICFG_SIZE);
  return HOST_TD_OK;
}

int m_spi_close(const nixo_ndi_arg_t* a) {
  // The argument has to be non-null, but its contents are not read.
  if (ptr<const uint8_t>(a[0]) == nullptr) return HOST_TD_EINVAL;
  std::lock_guard<std::mutex> l(g_m);
  if (!g_d.spi_open) return HOST_TD_ESTATE;
  g_d.spi_open = false;
  g_d.spi_suspended = false;
  return HOST_TD_OK;
}

int m_spi_xfer(const nixo_ndi_arg_t* a) {
  const uint8_t* tx = ptr<const uint8_t>(a[0]);
  const size_t tx_len = static_cast<size_t>(a[1]);
  uint8_t* rx = ptr<uint8_t>(a[2]);
  const size_t rx_len = static_cast<size_t>(a[3]);
  // Either direction may be empty, with a null pointer if need be, but not both. A null pointer
  // with a non-zero length is refused.
  if ((tx == nullptr && tx_len != 0) || (rx == nullptr && rx_len != 0) || (tx_len == 0 && rx_len == 0)) {
    return HOST_TD_EINVAL;
  }
  HostTouchDevice* dev;
  {
    std::lock_guard<std::mutex> l(g_m);
    if (!g_d.spi_open) return HOST_TD_ESTATE;
    dev = g_d.device;
    if (dev == nullptr) return HOST_TD_EIO;
    g_d.spi_suspended = false;  // a transfer resumes a suspended port
    // Counted before the device runs, so failed transfers are included.
    ++g_d.spi_transfers;
  }
  // Called without g_m: a device may raise an interrupt during the transfer, and that path locks
  // g_m, which is not recursive.
  return dev->spi_transfer(tx, tx_len, rx, rx_len) == 0 ? HOST_TD_OK : HOST_TD_EIO;
}

int m_spi_suspend() {
  HostTouchDevice* dev;
  {
    std::lock_guard<std::mutex> l(g_m);
    if (!g_d.spi_open) return HOST_TD_ESTATE;
    g_d.spi_suspended = true;
    // A missing device is no error here, unlike in a transfer, because the suspended flag is
    // driver state.
    dev = g_d.device;
  }
  if (dev != nullptr) dev->spi_suspended();
  return HOST_TD_OK;
}

int m_gpio(int method, const nixo_ndi_arg_t* a) {
  const uint32_t gpio = u32(a[0]);
  const HostPinCtrl* ctrl = ptr<const HostPinCtrl>(a[1]);
  if (ctrl == nullptr) return HOST_TD_EINVAL;
  HostTouchDevice* dev;
  {
    std::lock_guard<std::mutex> l(g_m);
    if (!g_d.platform_open) return HOST_TD_ESTATE;
    // Configuring a pin is recorded and not passed to the device. It has to return here, as this
    // method has two arguments and the code below reads a third.
    if (method == HOST_TD_GPIO_CONFIG) {
      g_d.gpio_cfg[gpio] = *ctrl;
      return HOST_TD_OK;
    }
    dev = g_d.device;
  }
  if (method == HOST_TD_GPIO_SET) {
    const uint32_t level = u32(a[2]);
    if (level > 1) return HOST_TD_EINVAL;
    if (dev == nullptr) return HOST_TD_EIO;
    return dev->gpio_set(gpio, static_cast<uint8_t>(level)) == 0 ? HOST_TD_OK : HOST_TD_EIO;
  }
  uint8_t* level = ptr<uint8_t>(a[2]);
  if (level == nullptr) return HOST_TD_EINVAL;
  if (dev == nullptr) return HOST_TD_EIO;
  // Read into a local first, so the caller's byte stays unchanged when the device fails.
  uint8_t v = 0;
  if (dev->gpio_get(gpio, &v) != 0) return HOST_TD_EIO;
  *level = v;
  return HOST_TD_OK;
}

int m_irq(int method, const nixo_ndi_arg_t* a) {
  const uint32_t gpio = u32(a[0]);
  std::lock_guard<std::mutex> l(g_m);
  if (!g_d.platform_open) return HOST_TD_ESTATE;
  if (method == HOST_TD_IRQ_OPEN) {
    if (g_d.irq_open) return HOST_TD_ESTATE;
    g_d.irq_open = true;
    // A newly opened line is enabled at once and starts without an edge left over from earlier
    // use.
    g_d.irq_enabled = true;
    g_d.irq_gpio = gpio;
    g_d.irq_trigger = u32(a[1]);
    g_d.irq_pending = false;
    return HOST_TD_OK;
  }
  if (!g_d.irq_open) return HOST_TD_ESTATE;
  // One line can be open at a time, so the pin has to be the one it was opened with.
  if (gpio != g_d.irq_gpio) return HOST_TD_EINVAL;
  switch (method) {
    case HOST_TD_IRQ_CLOSE: close_irq_line(); break;
    case HOST_TD_IRQ_ENABLE:
      g_d.irq_enabled = true;
      // An edge latched while the line was disabled becomes deliverable now, and a blocked wait
      // must look again.
      g_cv.notify_all();
      break;
    default:  // disable: delivery stops, a latched edge stays
      g_d.irq_enabled = false;
      break;
  }
  return HOST_TD_OK;
}

// The earliest armed timer that has expired, or -1. Caller holds g_m.
int expired_timer(uint64_t now) {
  if (!g_d.timer_open) return -1;
  int best = -1;
  for (int i = 0; i < static_cast<int>(HOST_TD_TIMER_COUNT); ++i) {
    const Timer& t = g_d.timers[i];
    // The strict comparison lets the lower index win when two deadlines are equal.
    if (t.armed && t.deadline <= now && (best < 0 || t.deadline < g_d.timers[best].deadline)) best = i;
  }
  return best;
}

// The earliest deadline of an armed timer, or UINT64_MAX. Caller holds g_m.
uint64_t earliest_deadline() {
  uint64_t best = UINT64_MAX;
  // With no timer armed the result is UINT64_MAX, which m_irq_wait() takes as a wait without a
  // time limit.
  if (!g_d.timer_open) return best;
  for (const Timer& t : g_d.timers) {
    if (t.armed) best = std::min(best, t.deadline);
  }
  return best;
}

// A wait for a timer sleeps until the clock reaches this count.
std::atomic<uint64_t> g_wake_at{UINT64_MAX};

// The clock's move hook: wakes the interrupt wait once its deadline has come.
// Taking g_m first means the waiter is either parked in its wait or has not
// yet read the clock, so the wake-up is never lost.
void clock_moved(uint64_t ticks) {
  // Leaves without touching the lock while no deadline is due, which keeps ordinary clock moves
  // cheap.
  if (ticks < g_wake_at.load()) return;
  { std::lock_guard<std::mutex> l(g_m); }
  g_cv.notify_all();
}

int m_irq_wait() {
  // Blocks until one of four events and returns a single one per call. The order of the tests is
  // the priority: closing, stop, interrupt, time-out. An event that loses stays latched for the
  // next call, except that closing the line clears its edge and its stop.
  std::unique_lock<std::mutex> l(g_m);
  if (!g_d.irq_open) return HOST_TD_ESTATE;
  // The wait belongs to the line as it is open now. Any later close or reinstall changes the
  // counter and ends this wait, even if the line has been opened again.
  const uint64_t generation = g_d.close_generation;
  host_clock_set_move_hook(clock_moved);
  ++g_d.irq_waiters;
  g_cv.notify_all();  // host_touch_driver_wait_for_waiters
  int result;
  for (;;) {
    // Tested first, so an old wait cannot consume a stop or an edge meant for a line opened after
    // it.
    if (g_d.close_generation != generation) {
      result = HOST_TD_IRQ_CLOSING;
      break;
    }
    if (g_d.stop_pending) {
      g_d.stop_pending = false;
      result = HOST_TD_IRQ_STOPPED;
      break;
    }
    // An edge on a disabled line is left pending instead of being discarded.
    if (g_d.irq_enabled && g_d.irq_pending) {
      g_d.irq_pending = false;
      ++g_d.irq_delivered;
      result = HOST_TD_IRQ_INTERRUPT;
      break;
    }
    const int t = expired_timer(timer_now());
    if (t >= 0) {
      // If several timers have expired, the others stay armed and are reported by the following
      // waits, earliest deadline first.
      g_d.timers[t].armed = false;  // one-shot: the caller re-arms it
      result = HOST_TD_IRQ_TIMEOUT;
      break;
    }
    const uint64_t deadline = earliest_deadline();
    if (deadline == UINT64_MAX) {
      // Starting a timer notifies this variable, so the loop comes round and picks up the new
      // deadline. Spurious wake-ups are harmless for the same reason: each pass tests the
      // conditions again.
      g_cv.wait(l);
      continue;
    }
    // Published before the clock is read again: a clock that passes the
    // deadline after that read finds it and wakes this wait.
    g_wake_at.store(deadline);
    const uint64_t now = timer_now();
    if (now >= deadline) continue;
    if (host_clock_is_virtual()) {
      // Real time says nothing about a virtual clock, so a timed sleep would not help;
      // clock_moved() provides the wake-up.
      g_cv.wait(l);
    } else {
      // 19.2 ticks per microsecond: 10,000 ns per 192 ticks.
      const uint64_t ns = (deadline - now) * 10000u / 192u + 1;
      // The added nanosecond rounds up, so the sleep does not end just short of the deadline:
      // 19,200 ticks give 1,000,001 ns. Longer waits are cut into sleeps of at most one second,
      // after which the loop calculates the remainder again.
      g_cv.wait_for(l, std::chrono::nanoseconds(std::min<uint64_t>(ns, 1000000000u)));
    }
  }
  --g_d.irq_waiters;
  // With no one waiting, clock_moved() can return early again.
  if (g_d.irq_waiters == 0) g_wake_at.store(UINT64_MAX);
  return result;
}

int m_irq_stop() {
  std::lock_guard<std::mutex> l(g_m);
  // Latched, so that a stop just before the wait still releases it.
  g_d.stop_pending = true;
  // Needs neither an open platform nor an open line. The flag is a single latch that the first
  // wait to see it clears, so one stop releases one wait.
  g_cv.notify_all();
  return HOST_TD_OK;
}

// Decides under g_m whether the mode really changes and tells the device after releasing it.
// Setting mode 2 twice produces one power_changed() call, and a close after that reports mode 0.
int m_kwv(int method, const nixo_ndi_arg_t* a) {
  const uint32_t rail = u32(a[0]);
  HostTouchDevice* dev = nullptr;
  int mode = 0;
  bool notify = false;
  {
    std::lock_guard<std::mutex> l(g_m);
    if (!g_d.platform_open) return HOST_TD_ESTATE;
    if (!rail_ok(rail)) return HOST_TD_EINVAL;
    Rail& r = g_d.rails[rail];
    if (method == HOST_TD_KWV_OPEN) {
      const char* name = ptr<const char>(a[1]);
      if (name == nullptr) return HOST_TD_EINVAL;
      if (r.open) return HOST_TD_ESTATE;
      // Longer names are cut to HOST_TD_RAIL_NAME_LEN characters. The array has one byte more.
      const size_t n = strnlen(name, HOST_TD_RAIL_NAME_LEN);
      if (n == 0) return HOST_TD_EINVAL;
      // Clears the name first, because memcpy() below copies no terminator and relies on the zeros
      // behind it.
      r = Rail{};
      std::memcpy(r.name, name, n);
      r.open = true;
      return HOST_TD_OK;
    }
    if (!r.open) return HOST_TD_ESTATE;
    if (method == HOST_TD_KWV_SET) {
      const int32_t m = i32(a[1]);
      if (m < 0 || m >= static_cast<int32_t>(HOST_TD_MODE_COUNT)) return HOST_TD_EINVAL;
      notify = (r.mode != m);
      r.mode = m;
      mode = m;
    } else {  // close: the rail's vote goes with its client
      notify = (r.mode != 0);
      r = Rail{};
    }
    dev = g_d.device;
  }
  if (notify && dev != nullptr) dev->power_changed(rail, mode);
  return HOST_TD_OK;
}

int m_trax(int method, const nixo_ndi_arg_t* a) {
  std::lock_guard<std::mutex> l(g_m);
  if (method == HOST_TD_TRAX_REGISTER) {
    g_d.tracer_registered = true;
    return HOST_TD_OK;
  }
  if (method == HOST_TD_TRAX_UNREGISTER) {
    g_d.tracer_registered = false;
    return HOST_TD_OK;
  }
  const char* fmt = ptr<const char>(a[0]);
  if (fmt == nullptr) return HOST_TD_EINVAL;
  // Kept whether or not a tracer is registered, so tests see every marker.
  Driver::RawMarker& m = g_d.markers[g_d.marker_next];
  // The text is copied, so the caller's buffer need not outlive the call. Longer formats are cut
  // to 255 characters to leave room for the terminator.
  const size_t n = strnlen(fmt, sizeof m.fmt - 1);
  std::memcpy(m.fmt, fmt, n);
  m.fmt[n] = '\0';
  m.value = u32(a[1]);
  // The slots form a ring: once it is full, the next marker replaces the oldest and the count
  // stays at the capacity.
  g_d.marker_next = (g_d.marker_next + 1) % HOST_TD_LOG_CAP;
  if (g_d.marker_count < HOST_TD_LOG_CAP) ++g_d.marker_count;
  return HOST_TD_OK;
}

int m_timer(int method, const nixo_ndi_arg_t* a) {
  std::lock_guard<std::mutex> l(g_m);
  if (!g_d.platform_open) return HOST_TD_ESTATE;
  if (method == HOST_TD_TIMER_OPEN) {
    if (g_d.timer_open) return HOST_TD_ESTATE;
    g_d.timer_open = true;
    // Opening clears the periods too, so a time-out has to be set before a timer can be started.
    for (Timer& t : g_d.timers) t = Timer{};
    return HOST_TD_OK;
  }
  if (!g_d.timer_open) return HOST_TD_ESTATE;
  if (method == HOST_TD_TIMER_CLOSE) {
    close_timers();
    return HOST_TD_OK;
  }
  const uint32_t type = u32(a[0]);
  if (type >= HOST_TD_TIMER_COUNT) return HOST_TD_EINVAL;
  Timer& t = g_d.timers[type];
  switch (method) {
    case HOST_TD_TIMER_START:
      // A zero period means none has been set since the timers were opened, or that zero was set
      // without arming.
      if (t.period_ms == 0) return HOST_TD_EINVAL;
      t.armed = true;
      // Counted from now, so starting a running timer again pushes its deadline back.
      t.deadline = timer_now() + ms_to_ticks(t.period_ms);
      break;
    case HOST_TD_TIMER_STOP: t.armed = false; break;
    default: {  // set time-out: period, and armed or not
      const uint32_t ms = u32(a[1]);
      const bool arm = u32(a[2]) != 0;
      if (arm && ms == 0) return HOST_TD_EINVAL;
      // Without the arm flag, this stores the period for a later start and stops a running timer.
      // A zero period is accepted in that case alone.
      t.period_ms = ms;
      t.armed = arm;
      if (arm) t.deadline = timer_now() + ms_to_ticks(ms);
      break;
    }
  }
  // A blocked wait may be sleeping towards a deadline that has just moved, so it must choose
  // again.
  g_cv.notify_all();
  return HOST_TD_OK;
}

int m_get_time(const nixo_ndi_arg_t* a) {
  // The value comes from the ordinary tick read below, not from the peek that timer_now() uses for
  // deadlines.
  uint32_t* tick = ptr<uint32_t>(a[0]);
  if (tick == nullptr) return HOST_TD_EINVAL;
  // The driver's tick counts microseconds and wraps at 32 bits.
  *tick = static_cast<uint32_t>(ticks_to_us(nixo_sysclock_get_hw_ticks()));
  return HOST_TD_OK;
}

int m_get_timediff(const nixo_ndi_arg_t* a) {
  uint32_t* diff = ptr<uint32_t>(a[0]);
  const uint32_t start = u32(a[1]);
  const uint32_t end = u32(a[2]);
  const int32_t unit = i32(a[3]);
  if (diff == nullptr) return HOST_TD_EINVAL;
  // Unsigned subtraction carries across the wrap: from 0xFFFFFFF0 to 0x10 is 32 microseconds. In
  // milliseconds the result is rounded down, so 1999 becomes 1.
  const uint32_t us = end - start;  // one wrap of the tick is fine
  if (unit == static_cast<int32_t>(HOST_TD_UNIT_US)) {
    *diff = us;
  } else if (unit == static_cast<int32_t>(HOST_TD_UNIT_MS)) {
    *diff = us / 1000;
  } else {
    return HOST_TD_EINVAL;
  }
  return HOST_TD_OK;
}

int m_sensor(int method, const nixo_ndi_arg_t* a) {
  std::lock_guard<std::mutex> l(g_m);
  if (method == HOST_TD_SENSOR_SET_SRC_LENGTH) {
    const int32_t len = i32(a[0]);
    if (len < 0) return HOST_TD_EINVAL;
    // Starts at 0, so until a length is announced, copies of more than zero bytes are refused.
    g_d.sensor_src_length = len;
    return HOST_TD_OK;
  }
  void* dest = ptr<void>(a[0]);
  const void* src = ptr<const void>(a[1]);
  const uint32_t len = u32(a[2]);
  if (dest == nullptr || src == nullptr) return HOST_TD_EINVAL;
  // The source holds only what set_src_length announced.
  if (len > static_cast<uint32_t>(g_d.sensor_src_length)) return HOST_TD_EINVAL;
  // The two ranges may overlap, which memcpy() would not allow.
  std::memmove(dest, src, len);
  return HOST_TD_OK;
}

// Checks the argument count before the methods index the array, so they do not test it themselves.
// An unknown number is rejected first, whatever its arguments.
int dispatch(int method, const nixo_ndi_arg_t* a, int nargs) {
  const int expected = expected_args(method);
  if (expected < 0) return HOST_TD_EUNSUPPORTED;
  if (nargs != expected) return HOST_TD_EINVAL;
  switch (method) {
    case HOST_TD_PLATFORM_GET_VERSION: return m_version(a);
    case HOST_TD_PLATFORM_OPEN: return m_platform_open(a);
    case HOST_TD_SPI_OPEN: return m_spi_open(a);
    case HOST_TD_SPI_CLOSE: return m_spi_close(a);
    case HOST_TD_SPI_XFER: return m_spi_xfer(a);
    case HOST_TD_SPI_SUSPEND: return m_spi_suspend();
    case HOST_TD_GPIO_CONFIG:
    case HOST_TD_GPIO_SET:
    case HOST_TD_GPIO_GET: return m_gpio(method, a);
    case HOST_TD_IRQ_OPEN:
    case HOST_TD_IRQ_CLOSE:
    case HOST_TD_IRQ_ENABLE:
    case HOST_TD_IRQ_DISABLE: return m_irq(method, a);
    case HOST_TD_IRQ_WAIT: return m_irq_wait();
    case HOST_TD_IRQ_STOP: return m_irq_stop();
    case HOST_TD_KWV_OPEN:
    case HOST_TD_KWV_CLOSE:
    case HOST_TD_KWV_SET: return m_kwv(method, a);
    case HOST_TD_TRAX_REGISTER:
    case HOST_TD_TRAX_UNREGISTER:
    case HOST_TD_TRAX_SEND: return m_trax(method, a);
    case HOST_TD_TIMER_OPEN:
    case HOST_TD_TIMER_CLOSE:
    case HOST_TD_TIMER_START:
    case HOST_TD_TIMER_STOP:
    case HOST_TD_SET_TIMEOUT: return m_timer(method, a);
    case HOST_TD_GET_TIME: return m_get_time(a);
    case HOST_TD_GET_TIMEDIFF: return m_get_timediff(a);
    case HOST_TD_SENSOR_COPY:
    case HOST_TD_SENSOR_SET_SRC_LENGTH: return m_sensor(method, a);
    default:  // messaging client and the sensor-manager wait
      return HOST_TD_EUNSUPPORTED;
  }
}

int td_open(void*) {
  std::lock_guard<std::mutex> l(g_m);
  // Opening a handle just counts it; the platform, the port and the rest have their own open
  // methods.
  ++g_d.open_handles;
  return 0;
}

int td_close(void*) {
  std::lock_guard<std::mutex> l(g_m);
  auto it = g_d.forced.find(HOST_TD_CLOSE);
  // A forced non-zero result makes the close fail with nothing released and the handle still
  // counted. A forced zero has no effect here, and the normal close goes ahead.
  if (it != g_d.forced.end() && it->second != 0) return it->second;
  if (g_d.open_handles > 0) --g_d.open_handles;
  // Any handle's close tears down the shared state, even if other handles are still open.
  close_everything();
  return 0;
}

// Answers a call from the forced results or through dispatch(), then logs it. The lock is not held
// during dispatch, as the methods take it themselves and a wait may block for a long time.
int td_invoke(void*, int method, const nixo_ndi_arg_t* args, int nargs) {
  bool is_forced = false;
  int result = 0;
  {
    std::lock_guard<std::mutex> l(g_m);
    auto it = g_d.forced.find(method);
    // A forced result skips the method altogether: no state changes, no output is written and the
    // arguments are not checked.
    if (it != g_d.forced.end()) {
      is_forced = true;
      result = it->second;
    }
  }
  if (!is_forced) result = dispatch(method, args, nargs);
  // Arguments are logged as raw words, so pointers in the log may no longer be valid when it is
  // read. The entry is added on return, so a blocking wait appears after the calls that finished
  // meanwhile.
  HostTouchCall call{method, std::vector<uintptr_t>(args, args + nargs), result};
  std::lock_guard<std::mutex> l(g_m);
  push_capped(g_d.calls, std::move(call));
  return result;
}

}  // namespace

// Takes g_m, so a device may call it from its own callbacks, which run unlocked, but not from code
// that already holds the lock.
void HostTouchDevice::raise_interrupt() { host_touch_driver_raise_irq(); }

int host_touch_driver_install(void) {
  // The facility calls our hooks under its own lock: never call it with g_m held.
  bool registered;
  {
    std::lock_guard<std::mutex> l(g_m);
    registered = g_d.registered;
  }
  // Registration happens once. Installing again just resets the state, which makes this the way to
  // start a test afresh.
  if (!registered) {
    host_ndi_driver_t ops{nullptr, td_open, td_invoke, td_close};
    if (host_ndi_register(kHostTouchDriverName, &ops) != NIXO_EOK) return -1;
  }
  std::lock_guard<std::mutex> l(g_m);
  // Handles stay valid across a reset; waits still blocked end as "closing".
  const int handles = g_d.open_handles;
  // The counter has to carry on from the old value. Restarting at 0 could match what a blocked
  // wait remembers, and that wait would not end.
  const uint64_t generation = g_d.close_generation + 1;
  // This also detaches the device and clears forced results, the version override and the logs, so
  // they have to be set up after installing.
  g_d = Driver{};
  g_d.registered = true;
  g_d.open_handles = handles;
  g_d.close_generation = generation;
  g_cv.notify_all();
  return 0;
}

void host_touch_driver_uninstall(void) {
  bool registered;
  {
    std::lock_guard<std::mutex> l(g_m);
    registered = g_d.registered;
  }
  // Called before g_m is taken, for the same lock-order reason as registering in
  // host_touch_driver_install().
  if (registered) host_ndi_unregister(kHostTouchDriverName);
  std::lock_guard<std::mutex> l(g_m);
  g_d.registered = false;
  g_d.open_handles = 0;
  g_d.device = nullptr;
  // Releases blocked waits as closing. Logs and forced results remain until cleared or until the
  // next install.
  close_everything();
}

void host_touch_driver_attach(HostTouchDevice* device) {
  std::lock_guard<std::mutex> l(g_m);
  // A null pointer detaches: later transfers and pin accesses then fail with EIO.
  g_d.device = device;
}

void host_touch_driver_raise_irq(void) {
  std::lock_guard<std::mutex> l(g_m);
  // An edge on a closed line is counted and forgotten, whereas one on an open but disabled line is
  // latched below.
  if (!g_d.irq_open) {
    ++g_d.irq_dropped;
    return;
  }
  ++g_d.irq_raised;
  g_d.irq_pending = true;
  g_cv.notify_all();
}

void host_touch_driver_set_version(uint32_t major, uint32_t minor) {
  std::lock_guard<std::mutex> l(g_m);
  // Applies to later version queries and platform opens; a platform already open is not checked
  // again.
  g_d.version_major = major;
  g_d.version_minor = minor;
}

void host_touch_driver_force_result(int method, int result) {
  std::lock_guard<std::mutex> l(g_m);
  // Stays in force for every later call of that method until cleared. Forcing it again replaces
  // the value.
  g_d.forced[method] = result;
}

void host_touch_driver_clear_forced(void) {
  std::lock_guard<std::mutex> l(g_m);
  g_d.forced.clear();
}

std::vector<HostTouchCall> host_touch_driver_calls(void) {
  std::lock_guard<std::mutex> l(g_m);
  // Returns a copy, so the caller can go through it while further calls are being logged.
  return std::vector<HostTouchCall>(g_d.calls.begin(), g_d.calls.end());
}

void host_touch_driver_clear_calls(void) {
  std::lock_guard<std::mutex> l(g_m);
  g_d.calls.clear();
}

std::vector<std::string> host_touch_driver_trace_markers(void) {
  std::lock_guard<std::mutex> l(g_m);
  std::vector<std::string> out;
  out.reserve(g_d.marker_count);
  // Steps back from the next free slot to the oldest marker. The capacity is added first because
  // the subtraction is unsigned. With a capacity of 8, next 1 and count 3, this gives slot 6,
  // followed by 7 and 0.
  size_t at = (g_d.marker_next + HOST_TD_LOG_CAP - g_d.marker_count) % HOST_TD_LOG_CAP;
  for (size_t i = 0; i < g_d.marker_count; ++i, at = (at + 1) % HOST_TD_LOG_CAP) {
    out.push_back(format_marker(g_d.markers[at].fmt, g_d.markers[at].value));
  }
  return out;
}

void host_touch_driver_clear_trace_markers(void) {
  std::lock_guard<std::mutex> l(g_m);
  // Resetting the two indices is enough; the old text stays in the slots but is no longer
  // reachable.
  g_d.marker_next = 0;
  g_d.marker_count = 0;
}

// Copies everything under one lock, so the fields describe the same moment.
HostTouchDriverState host_touch_driver_state(void) {
  std::lock_guard<std::mutex> l(g_m);
  HostTouchDriverState s{};
  s.installed = g_d.registered;
  s.open_handles = g_d.open_handles;
  s.version_major = g_d.version_major;
  s.version_minor = g_d.version_minor;
  s.platform_open = g_d.platform_open;
  s.opened_major = g_d.opened_major;
  s.opened_minor = g_d.opened_minor;
  s.hw_cfg = g_d.hw_cfg;
  s.spi_open = g_d.spi_open;
  s.spi_suspended = g_d.spi_suspended;
  s.spi_cfg = g_d.spi_cfg;
  s.spi_transfers = g_d.spi_transfers;
  // The map is ordered by key, so the entries come out sorted by pin number rather than in the
  // order they were configured.
  for (const auto& [gpio, ctrl] : g_d.gpio_cfg) s.gpio_configs.push_back({gpio, ctrl});
  s.irq_open = g_d.irq_open;
  s.irq_enabled = g_d.irq_enabled;
  s.irq_gpio = g_d.irq_gpio;
  s.irq_trigger = g_d.irq_trigger;
  s.irq_pending = g_d.irq_pending;
  s.stop_pending = g_d.stop_pending;
  s.irq_waiters = g_d.irq_waiters;
  s.irq_raised = g_d.irq_raised;
  s.irq_delivered = g_d.irq_delivered;
  s.irq_dropped = g_d.irq_dropped;
  s.timer_open = g_d.timer_open;
  for (uint32_t i = 0; i < HOST_TD_TIMER_COUNT; ++i) {
    s.timers[i] = {g_d.timers[i].armed, g_d.timers[i].period_ms, g_d.timers[i].deadline};
  }
  for (uint32_t i = 0; i < HOST_TD_RAIL_COUNT; ++i) {
    s.rails[i] = {g_d.rails[i].open, g_d.rails[i].name, g_d.rails[i].mode};
  }
  s.tracer_registered = g_d.tracer_registered;
  s.sensor_src_length = g_d.sensor_src_length;
  return s;
}

bool host_touch_driver_wait_for_waiters(int n, int timeout_ms) {
  std::unique_lock<std::mutex> l(g_m);
  // Returns false if fewer than n waits are in progress when the time runs out. A wait holds g_m
  // from counting itself until it sleeps or finishes, so one counted here has already gone through
  // its tests, and an edge raised next reaches it through the notification.
  return g_cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [n] { return g_d.irq_waiters >= n; });
}
