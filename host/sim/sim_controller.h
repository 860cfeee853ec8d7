// The simulated touch controller, first layer: the register interface as the
// driver sees it over SPI and its two pins, written from the controller's
// behaviour and not from the driver's code.
//
//   host_touch_driver_install();
//   SimController sim(SimModel::ZOR401A, {.irq_gpio = 11, .reset_gpio = 12});  // plugged in
//   ... the engine opens the platform and SPI and talks to it ...
//   sim.raise_status(0x0010);        // a frame is ready: the interrupt line goes low
//   sim.corrupt_crc();               // the next CRC read reply carries a wrong CRC
//
// Wire format (16-bit fields, low byte first): a transfer starts with the
// command word address << 1 | direction (1 read) and the word count n.
// A write carries n data words, a read receives the reply counted from the
// start of the transfer: 4 bytes while the command goes out, then n words.
// ZOR401A frames end with a CRC-16/CCITT-FALSE word over command, count and
// data (received writes are checked, read replies carry one; a read that
// asks for no CRC word gets the words alone).
//
// Life of the controller:
//
//   unpowered --rails on--> booting --boot time--> running
//   running --reset pin low--> held --reset pin high--> booting
//   running --0x0080 to the soft-reset register--> booting
//   any --rails off--> unpowered (registers lost)
//
// While not running the controller does not answer: reads return zeros and
// writes are lost. Every boot clears the registers, loads the product id and
// ends with the reset bit (0x8000) set in the interrupt status register.
// The status register is write-1-to-clear; the interrupt line (active low)
// is low while any reportable status bit is set, and each change from none
// to some pending gives one interrupt edge.
//
// Time is the host clock (19.2 ticks per µs): with the virtual clock
// (SimVirtualClock) boots and the driver's busy waits pass instantly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "touch_driver_host.h"

enum class SimModel { ZOR400A, ZOR400B, ZOR401A };

// What the simulator knows of each model, written on this side on purpose.
namespace sim_reg {
inline constexpr uint16_t kProductId = 0x6000;
inline constexpr uint16_t kIrqStatus = 0x6001;
inline constexpr uint16_t kSoftResetValue = 0x0080;
inline constexpr uint16_t kStatusReset = 0x8000;
inline constexpr uint16_t kStatusReadyA = 0x0010;
inline constexpr uint16_t kStatusReadyB = 0x0020;
inline constexpr uint16_t kStatusThreshold = 0x0040;
inline constexpr uint16_t kStatusLnaSaturation = 0x0004;
inline constexpr uint16_t kStatusMcu = 0x0200;
inline constexpr uint16_t kStatusSelfcapPause = 0x1000;  // ZOR401A
inline constexpr uint32_t kWords = 0x8000;               // 15-bit word addresses
}  // namespace sim_reg

struct SimModelInfo {
  uint16_t product_id;
  uint16_t soft_reset_register;
  uint16_t error_mask;  // status bits that report a scan error
  bool crc_frames;
};
SimModelInfo sim_model_info(SimModel model);

struct SimPins {
  uint32_t irq_gpio = 0;
  uint32_t reset_gpio = 1;
};

// Turns the host clock virtual for its lifetime, advancing `us_per_read`
// microseconds at every clock read so busy waits end after few reads.
class SimVirtualClock {
 public:
  explicit SimVirtualClock(uint32_t us_per_read = 10);
  ~SimVirtualClock();
  SimVirtualClock(const SimVirtualClock&) = delete;
  SimVirtualClock& operator=(const SimVirtualClock&) = delete;
  void advance_us(uint64_t us);
};

class SimController;
class SimCore;

// A function block of the controller behind some of its registers (the
// analog block, calibration, the MCU). Blocks see every word a transfer
// reads or writes, after the hooks, and hear of every boot.
class SimBlock {
 public:
  virtual ~SimBlock() = default;
  // A word written: true when the block took it (the controller stores
  // nothing itself).
  virtual bool write(uint16_t address, uint16_t value) = 0;
  // A word read: true when the block answers it in *value.
  virtual bool read(uint16_t address, uint16_t* value) = 0;
  // The controller booted: its registers were cleared.
  virtual void booted() = 0;
};

class SimController : public HostTouchDevice {
 public:
  // Plugs itself behind the host touch driver; unplugs when destroyed. The
  // controller starts powered and running (the reset bit set) unless rails
  // are required.
  explicit SimController(SimModel model, SimPins pins = {});
  ~SimController() override;
  SimController(const SimController&) = delete;
  SimController& operator=(const SimController&) = delete;

  SimModel model() const { return model_; }
  // The analog block, calibration and MCU of this controller.
  SimCore& core() { return *core_; }
  // Microseconds on the host clock.
  uint64_t now_us() const;
  const SimModelInfo& info() const { return info_; }

  // ---- word store (no hooks, no faults) ----
  uint16_t peek(uint16_t address) const;
  void poke(uint16_t address, uint16_t value);
  // `n` words from `address` on, as that many peeks or pokes in one step.
  void peek_words(uint16_t address, uint16_t* out, size_t n) const;
  void poke_words(uint16_t address, const uint16_t* words, size_t n);

  // ---- register hooks: run for every word a transfer reads or writes ----
  // A read hook returns the word to send (given the stored one); a write hook
  // returns whether the word is stored. One hook per address and direction;
  // an empty function removes it. Hooks may call the controller.
  using ReadHook = std::function<uint16_t(uint16_t address, uint16_t stored)>;
  using WriteHook = std::function<bool(uint16_t address, uint16_t value)>;
  void on_read(uint16_t address, ReadHook hook);
  void on_write(uint16_t address, WriteHook hook);

  // Runs f with the controller held: no transfer lands while it runs (f may
  // call the controller), so a block can check and act on the registers as
  // one step.
  void exclusive(const std::function<void()>& f);

  // ---- interrupt status ----
  void raise_status(uint16_t bits);
  uint16_t status() const;
  // Bits that hold the interrupt line low (default: reset, ready A and B,
  // threshold, LNA saturation, MCU, the self-capacitance pause of ZOR401A and
  // the model's error bits).
  void set_reportable_mask(uint16_t mask);
  bool irq_asserted() const;

  // ---- reset, rails, boot ----
  bool running() const;
  bool in_reset() const;
  bool powered() const;
  unsigned boots() const;  // boots completed since construction
  void set_boot_time_us(uint32_t us);
  // Rails (bit per rail number) that must all be on (low power or on) for
  // the controller to be powered; 0 (the default) needs none.
  void require_rails(uint32_t mask);
  // Settles pending boots against the clock (every transfer and pin read
  // does this too).
  void poll();

  // ---- fault knobs ----
  void fail_transfer(unsigned nth);                     // the nth transfer from now fails (1 = the next)
  void fail_address(uint16_t address, bool on = true);  // transfers touching it fail
  void corrupt_crc(unsigned replies = 1);               // next CRC read replies carry a wrong CRC
  void identity_not_ready(unsigned reads);              // next product id reads answer 0
  void wrong_identity(uint16_t product_id);             // product id reads answer this (0: the model's)
  void clear_faults();

  // ---- traffic ----
  struct Transfer {
    std::vector<uint8_t> tx;
    size_t rx_len;
    std::vector<uint8_t> rx;
    bool failed;  // a fault knob failed it
  };
  std::vector<Transfer> transfers() const;
  void clear_transfers();
  unsigned crc_errors() const;    // write frames dropped for a wrong CRC
  unsigned frame_errors() const;  // transfers that were no valid frame

  // HostTouchDevice
  int spi_transfer(const uint8_t* tx, size_t tx_len, uint8_t* rx, size_t rx_len) override;
  int gpio_set(uint32_t gpio, uint8_t level) override;
  int gpio_get(uint32_t gpio, uint8_t* level) override;
  void power_changed(uint32_t rail, int mode) override;

 private:
  void settle();  // caller holds m_
  void start_boot();
  void lose_power();
  void clear_store();
  bool answering() const;
  bool pending() const;
  void update_line(bool was_pending);
  uint16_t read_word(uint16_t address);
  void write_word(uint16_t address, uint16_t value);
  bool faulted(uint16_t first, uint16_t count);
  void do_write(const uint8_t* tx, size_t tx_len);
  void do_read(const uint8_t* tx, size_t tx_len, uint8_t* rx, size_t rx_len);

  mutable std::recursive_mutex m_;
  const SimModel model_;
  const SimModelInfo info_;
  const SimPins pins_;
  std::vector<uint16_t> store_;
  std::map<uint16_t, ReadHook> read_hooks_;
  std::map<uint16_t, WriteHook> write_hooks_;
  uint16_t reportable_;
  uint8_t reset_level_ = 1;
  std::map<uint32_t, uint8_t> pins_out_;
  uint32_t required_rails_ = 0;
  int rail_mode_[HOST_TD_RAIL_COUNT] = {};
  bool powered_ = true;
  bool booting_ = false;
  uint64_t boot_done_us_ = 0;
  uint32_t boot_time_us_ = 1000;
  unsigned boots_ = 0;
  // faults
  unsigned fail_nth_ = 0;
  std::map<uint16_t, bool> fail_addresses_;
  unsigned corrupt_crc_ = 0;
  unsigned id_not_ready_ = 0;
  uint16_t wrong_id_ = 0;
  // traffic: the newest 4096 transfers. Every transfer drops the oldest
  // once the log is full, so that must not move the others.
  std::deque<Transfer> log_;
  unsigned crc_errors_ = 0;
  unsigned frame_errors_ = 0;
  std::unique_ptr<SimCore> core_;
};

// CRC-16/CCITT-FALSE over 16-bit words, high byte first.
uint16_t sim_crc16(const uint16_t* words, size_t n);
