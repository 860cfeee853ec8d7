// The controller driver on a simulated ZOR401A: a 16 x 12 panel with one
// operating point at 250 in one class of 120 Hz, the firmware the project's
// image generator builds, the virtual clock, and helpers to read what the
// controller holds.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "nixo.h"
#include "sim_controller.h"
#include "sim_core.h"
#include "sim_firmware.h"
#include "touch_driver_host.h"
#include "touch_platform.h"
#include "zor_chip.h"
#include "zor_driver.h"

class Zor401aRig : public ::testing::Test {
 public:
  static constexpr uint32_t kIrqPin = 11;
  static constexpr uint32_t kResetPin = 12;
  static constexpr uint16_t kTx = 16;
  static constexpr uint16_t kRx = 12;
  static constexpr uint16_t kImageWords = 10240;

 protected:
  void SetUp() override {
    ASSERT_EQ(host_touch_driver_install(), 0);
    clock_ = std::make_unique<SimVirtualClock>();
    configure_blocks();
    sim_ = std::make_unique<SimController>(SimModel::ZOR401A, SimPins{.irq_gpio = kIrqPin, .reset_gpio = kResetPin});
    image_ = sim_firmware_image(kImageWords, 1);
    download(sim_firmware_bytes(image_), 0);
  }

  void TearDown() override {
    (void)zor_close();
    zor_release_firmware();
    firmware = afe_hal_fw_info{};
    sim_.reset();
    clock_.reset();
    (void)host_touch_driver_install();
  }

  static void configure_blocks() {
    touch_platform = TouchHwCfg{};
    touch_platform.VersionMajor = 2;
    touch_platform.VersionMinor = 4;
    touch_platform.sIrqCfg.GpioNum = kIrqPin;
    touch_platform.sResetCfg.GpioNum = kResetPin;
    touch_platform.sTouchPowerCfg[0].id = 1;
    std::strcpy(touch_platform.sTouchPowerCfg[0].name, "vdd");
    sensor_config = sensor_t{};
    tsc_config = tsc_t{};
    preClassifier_cfg = preClassifer{};
    sensor_info_s& info = sensor_config.info;
    std::memset(info.tx_mapping, 0xFF, sizeof info.tx_mapping);
    std::memset(info.rx_mapping, 0xFF, sizeof info.rx_mapping);
    std::memset(sensor_config.button.tx_mapping, 0xFF, sizeof sensor_config.button.tx_mapping);
    std::memset(sensor_config.button.rx_mapping, 0xFF, sizeof sensor_config.button.rx_mapping);
    for (uint8_t i = 0; i < kTx; ++i) info.tx_mapping[i] = i;
    for (uint8_t i = 0; i < kRx; ++i) info.rx_mapping[i] = i;
    info.tx_count = kTx;
    info.rx_count = kRx;
    info.scan_delay = 3;
    tsc_config.mc.vcm = 1500;
    tsc_config.mc.swing = 2500;
    tsc_config.sc.vcm = 1800;
    tsc_config.sc.swing = 3000;
    tsc_config.mc.cdc = 10;
    tsc_config.sc.cdc = 20;
    tsc_op_mode_s& op = tsc_config.op_modes[0];
    op.mc.frequency = 250;
    op.mc.cycle = 8;
    op.mc.gsel = 2;
    for (int i = 0; i < 32; ++i) op.mc.gain[i] = 3, op.mc.offset[i] = 4;
    op.mc.offset_amplitude[0] = op.mc.offset_amplitude[1] = 256;
    op.sc.frequency = 500;
    op.sc.cycle = 4;
    op.sc.gsel = 1;
    op.sc.rx.coarse = 5;
    op.sc.rx.fb_res_cfg = 2;
    op.sc.rx.lna_clk_sel = 1;
    for (int i = 0; i < 32; ++i) op.sc.rx.gain[i] = 6, op.sc.rx.offset[i] = 7, op.sc.rx.fine[i] = 9;
    tsc_config.scan.active.integration_mode[0].class_cnt = 1;
    tsc_config.scan.active.integration_mode[0].class_[0].frame_rate = 120;
  }

  static void download(const std::vector<uint8_t>& blob, uint32_t mul_fw) {
    ASSERT_EQ(prepareToLoadfirmwareIn_init6(mul_fw, blob.data(), blob.size()), 0);
  }

  std::vector<uint16_t> words(uint16_t address, size_t n) const {
    std::vector<uint16_t> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = sim_->peek(static_cast<uint16_t>(address + i));
    return w;
  }

  // Opens and brings the driver up; fails the test when it does not.
  void bring_up() {
    ASSERT_EQ(zor_open(), 0);
    ASSERT_EQ(zor_init(), 0);
  }

  std::unique_ptr<SimVirtualClock> clock_;
  std::unique_ptr<SimController> sim_;
  std::vector<uint16_t> image_;
};
