// A controller behind the host touch driver, the platform and SPI open as the
// driver leaves them, the transfer buffer handed to the chip layer and the
// platform record naming the interrupt and reset pins.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "nixo.h"
#include "scripted_device.h"
#include "sim_controller.h"
#include "touch_driver_host.h"
#include "touch_platform.h"
#include "zor_chip.h"

class ChipRig : public ::testing::Test {
 public:
  static constexpr uint32_t kIrqPin = 11;
  static constexpr uint32_t kResetPin = 12;

 protected:
  void SetUp() override {
    ASSERT_EQ(host_touch_driver_install(), 0);
    (void)touch_platform_close();
    ASSERT_EQ(host_touch_driver_install(), 0);
    configure_platform();
    if (HasFatalFailure()) return;
    ASSERT_EQ(touch_platform_open(touch_platform.VersionMajor, touch_platform.VersionMinor, &touch_platform,
                                  sizeof touch_platform),
              RET_TS_PLATFORM_OK);
    ASSERT_EQ(touch_spi_open(&touch_platform.sTouchSpiCfg), RET_TS_PLATFORM_OK);
    zor_set_xfer_buffer(xfer_, sizeof xfer_);
  }

  void TearDown() override {
    zor_set_xfer_buffer(nullptr, 0);
    zor_chip_release();
    (void)touch_spi_close(&touch_platform.sTouchSpiCfg);
    (void)touch_platform_close();
    sim_.reset();
    scripted_.reset();
    host_clock_use_virtual(false);
  }

  // The wiring record the chip layer reads its pins from.
  virtual void configure_platform() {
    touch_platform = TouchHwCfg{};
    touch_platform.VersionMajor = 2;
    touch_platform.VersionMinor = 4;
    touch_platform.sIrqCfg.GpioNum = kIrqPin;
    touch_platform.sResetCfg.GpioNum = kResetPin;
  }

  SimController& plug_sim(SimModel model, SimPins pins = {.irq_gpio = kIrqPin, .reset_gpio = kResetPin}) {
    scripted_.reset();
    sim_ = std::make_unique<SimController>(model, pins);
    return *sim_;
  }

  ScriptedDevice& plug_scripted() {
    sim_.reset();
    scripted_ = std::make_unique<ScriptedDevice>();
    return *scripted_;
  }

  uint16_t xfer_[ZOR_XFER_BUF_BYTES / 2] = {};
  std::unique_ptr<SimController> sim_;
  std::unique_ptr<ScriptedDevice> scripted_;
};
