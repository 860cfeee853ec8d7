// Common set-up of the touch-driver access tests: a freshly reset stand-in
// driver with a scripted device, the engine's device handle closed before
// and after each test, and the real clock restored.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "nixo.h"
#include "scripted_device.h"
#include "touch_driver_host.h"
#include "touch_platform.h"

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_touch_driver_install(), 0);
    // A handle left open by an earlier test is closed while it is still valid.
    (void)touch_platform_close();
    ASSERT_EQ(host_touch_driver_install(), 0);
    host_ndi_reset_stats();
    device_ = std::make_unique<ScriptedDevice>();
  }

  void TearDown() override {
    host_touch_driver_clear_forced();
    (void)touch_platform_close();
    device_.reset();
    host_clock_use_virtual(false);
  }

  // Opens the device and the platform with a wiring record.
  void open_platform() {
    hw_ = TouchHwCfg{};
    hw_.VersionMajor = 2;
    hw_.VersionMinor = 4;
    ASSERT_EQ(touch_platform_open(2, 4, &hw_, sizeof hw_), RET_TS_PLATFORM_OK);
  }

  // Platform, interrupt line 11 and the timers, as the controller driver
  // leaves them after its open.
  void open_session() {
    open_platform();
    ASSERT_EQ(touch_irq_open(kIrqPin, 1), RET_TS_PLATFORM_OK);
    ASSERT_EQ(touch_timer_open(), RET_TS_PLATFORM_OK);
  }

  // Public, so the row lambdas of table tests can reach them.
 public:
  static constexpr uint32_t kIrqPin = 11;
  static constexpr uint64_t kTicksPerMs = 19200;

  TouchHwCfg hw_{};
  std::unique_ptr<ScriptedDevice> device_;
};
