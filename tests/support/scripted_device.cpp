/*
 * Plays the touch hardware behind the host driver: a test queues replies, sets pins and switches
 * failures on, and the driver's calls use up that script and record what they were given. Both
 * sides share this state under one mutex, so they may run on different threads, and the queries
 * return copies made under the lock.
 */
#include "scripted_device.h"

#include <algorithm>
#include <cstring>

ScriptedDevice::ScriptedDevice() { host_touch_driver_attach(this); }

ScriptedDevice::~ScriptedDevice() { host_touch_driver_attach(nullptr); }

void ScriptedDevice::queue_reply(std::vector<uint8_t> rx) {
  std::lock_guard<std::mutex> l(m_);
  replies_.push_back(std::move(rx));
}

void ScriptedDevice::fail_spi(bool on) {
  std::lock_guard<std::mutex> l(m_);
  fail_spi_ = on;
}

std::vector<ScriptedTransfer> ScriptedDevice::transfers() const {
  std::lock_guard<std::mutex> l(m_);
  return transfers_;
}

int ScriptedDevice::spi_suspends() const {
  std::lock_guard<std::mutex> l(m_);
  return suspends_;
}

void ScriptedDevice::set_pin(uint32_t gpio, uint8_t level) {
  std::lock_guard<std::mutex> l(m_);
  pins_[gpio] = level;
}

uint8_t ScriptedDevice::pin(uint32_t gpio) const {
  std::lock_guard<std::mutex> l(m_);
  auto it = pins_.find(gpio);
  return it == pins_.end() ? 1 : it->second;
}

void ScriptedDevice::fail_gpio(bool on) {
  std::lock_guard<std::mutex> l(m_);
  fail_gpio_ = on;
}

std::vector<std::pair<uint32_t, int>> ScriptedDevice::power_changes() const {
  std::lock_guard<std::mutex> l(m_);
  return power_;
}

// m_ is not held here, since an interrupt handler may call back into gpio_get, which locks it.
void ScriptedDevice::raise() { raise_interrupt(); }

int ScriptedDevice::spi_transfer(const uint8_t* tx, size_t tx_len, uint8_t* rx, size_t rx_len) {
  std::lock_guard<std::mutex> l(m_);
  // A failed transfer is not recorded and leaves its reply queued for the next one.
  if (fail_spi_) return 1;
  std::vector<uint8_t> sent;
  if (tx_len != 0) sent.assign(tx, tx + tx_len);
  transfers_.push_back({std::move(sent), rx_len});
  // A write-only transfer ends here without using up a reply.
  if (rx_len == 0) return 0;
  std::memset(rx, 0, rx_len);
  if (!replies_.empty()) {
    const std::vector<uint8_t>& r = replies_.front();
    // With rx_len 4 a reply of 12 34 reads as 12 34 00 00; with rx_len 1 only 12 arrives and the
    // rest is dropped.
    if (!r.empty()) std::memcpy(rx, r.data(), std::min(r.size(), rx_len));
    replies_.pop_front();
  }
  return 0;
}

int ScriptedDevice::gpio_set(uint32_t gpio, uint8_t level) {
  std::lock_guard<std::mutex> l(m_);
  if (fail_gpio_) return 1;
  pins_[gpio] = level;
  return 0;
}

int ScriptedDevice::gpio_get(uint32_t gpio, uint8_t* level) {
  std::lock_guard<std::mutex> l(m_);
  if (fail_gpio_) return 1;
  auto it = pins_.find(gpio);
  *level = it == pins_.end() ? 1 : it->second;
  return 0;
}

void ScriptedDevice::power_changed(uint32_t rail, int mode) {
  std::lock_guard<std::mutex> l(m_);
  power_.emplace_back(rail, mode);
}

void ScriptedDevice::spi_suspended() {
  std::lock_guard<std::mutex> l(m_);
  ++suspends_;
}
