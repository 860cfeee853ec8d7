// A small scripted device behind the host touch driver, for tests that need
// SPI, GPIO and the interrupt line without the simulated controller.
//
//   ScriptedDevice dev;                       // plugged on construction
//   dev.queue_reply({0x12, 0x34});            // rx bytes of the next transfer
//   dev.set_pin(7, 0);                        // interrupt line asserted (low)
//   dev.raise();                              // one interrupt edge
//   ... dev.transfers()[0].tx ...             // what the engine sent
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "touch_driver_host.h"

struct ScriptedTransfer {
  std::vector<uint8_t> tx;
  size_t rx_len;
};

class ScriptedDevice : public HostTouchDevice {
 public:
  ScriptedDevice();            // attaches itself to the driver
  ~ScriptedDevice() override;  // detaches
  ScriptedDevice(const ScriptedDevice&) = delete;
  ScriptedDevice& operator=(const ScriptedDevice&) = delete;

  // SPI: each transfer takes the next queued reply (cut or zero-padded to
  // rx_len); with none queued the rx bytes are zero.
  void queue_reply(std::vector<uint8_t> rx);
  void fail_spi(bool on);
  std::vector<ScriptedTransfer> transfers() const;
  int spi_suspends() const;

  // GPIO: pin levels (1 until set); gpio_set of the engine writes them too.
  void set_pin(uint32_t gpio, uint8_t level);
  uint8_t pin(uint32_t gpio) const;
  void fail_gpio(bool on);

  // Power: every change the driver reported, in order.
  std::vector<std::pair<uint32_t, int>> power_changes() const;

  // One interrupt edge.
  void raise();

  int spi_transfer(const uint8_t* tx, size_t tx_len, uint8_t* rx, size_t rx_len) override;
  int gpio_set(uint32_t gpio, uint8_t level) override;
  int gpio_get(uint32_t gpio, uint8_t* level) override;
  void power_changed(uint32_t rail, int mode) override;
  void spi_suspended() override;

 private:
  mutable std::mutex m_;
  std::deque<std::vector<uint8_t>> replies_;
  std::vector<ScriptedTransfer> transfers_;
  std::map<uint32_t, uint8_t> pins_;
  std::vector<std::pair<uint32_t, int>> power_;
  bool fail_spi_ = false;
  bool fail_gpio_ = false;
  int suspends_ = 0;
};
