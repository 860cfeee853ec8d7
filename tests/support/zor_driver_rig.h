// The controller driver on a simulated controller of one model: the host
// platform, the virtual clock, the simulator wired to the panel's pins, the
// firmware the project's image generator builds, and helpers to read what the
// controller holds. A model's fixture names the model and its image size and
// fills the configuration blocks, mostly from the shared panel below.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "nixo.h"
#include "sim_controller.h"
#include "sim_core.h"
#include "sim_firmware.h"
#include "sim_scan.h"
#include "touch_driver_host.h"
#include "touch_platform.h"
#include "zor_chip.h"
#include "zor_common.h"
#include "zor_driver.h"

class ZorDriverRig : public ::testing::Test {
 public:
  static constexpr uint32_t kIrqPin = 11;
  static constexpr uint32_t kResetPin = 12;
  static constexpr uint16_t kTx = 16;
  static constexpr uint16_t kRx = 12;

 protected:
  ZorDriverRig(SimModel model, uint16_t image_words) : model_(model), image_words_(image_words) {}

  void SetUp() override {
    ASSERT_EQ(host_touch_driver_install(), 0);
    clock_ = std::make_unique<SimVirtualClock>();
    configure_blocks();
    sim_ = std::make_unique<SimController>(model_, SimPins{.irq_gpio = kIrqPin, .reset_gpio = kResetPin});
    image_ = sim_firmware_image(image_words_, 1);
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

  // The model's configuration blocks, filled before the simulator starts.
  virtual void configure_blocks() = 0;

  // A 16 x 12 panel on the rig's pins, mapped one to one, with the shared
  // voltages and one class of 120 Hz; no operating point yet.
  static void configure_panel() {
    touch_platform = TouchHwCfg{};
    touch_platform.VersionMajor = 2;
    touch_platform.sIrqCfg.GpioNum = kIrqPin;
    touch_platform.sResetCfg.GpioNum = kResetPin;
    touch_platform.sTouchPowerCfg[0].id = 1;
    std::strcpy(touch_platform.sTouchPowerCfg[0].name, "vdd");
    sensor_config = sensor_t{};
    tsc_config = tsc_t{};
    sensor_info_s& info = sensor_config.info;
    std::memset(info.tx_mapping, 0xFF, sizeof info.tx_mapping);
    std::memset(info.rx_mapping, 0xFF, sizeof info.rx_mapping);
    std::memset(sensor_config.button.tx_mapping, 0xFF, sizeof sensor_config.button.tx_mapping);
    std::memset(sensor_config.button.rx_mapping, 0xFF, sizeof sensor_config.button.rx_mapping);
    for (uint8_t i = 0; i < kTx; ++i) info.tx_mapping[i] = i;
    for (uint8_t i = 0; i < kRx; ++i) info.rx_mapping[i] = i;
    info.tx_count = kTx;
    info.rx_count = kRx;
    tsc_config.mc.vcm = 1500;
    tsc_config.mc.swing = 2500;
    tsc_config.sc.swing = 3000;
    tsc_config.scan.active.integration_mode[0].class_cnt = 1;
    tsc_config.scan.active.integration_mode[0].class_[0].frame_rate = 120;
  }

  // The shared panel at version 2.4 with one mutual operating point at 250.
  static void configure_panel_at_250() {
    configure_panel();
    touch_platform.VersionMinor = 4;
    preClassifier_cfg = preClassifer{};
    tsc_config.sc.vcm = 1800;
    tsc_config.mc.cdc = 10;
    tsc_op_mode_s& op = tsc_config.op_modes[0];
    op.mc.frequency = 250;
    op.mc.cycle = 8;
    op.mc.gsel = 2;
    for (int i = 0; i < 32; ++i) op.mc.gain[i] = 3, op.mc.offset[i] = 4;
    op.mc.offset_amplitude[0] = op.mc.offset_amplitude[1] = 256;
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

  // The model the init found: its name and id, with the rig's firmware 1.2.
  // Call through ASSERT_NO_FATAL_FAILURE: without a chip nothing else holds.
  static void expect_model(const char* product_name, uint16_t afe_id) {
    ASSERT_NE(chip, nullptr);
    EXPECT_STREQ(chip->hal_info.product_name, product_name);
    EXPECT_EQ(chip->hal_info.afe_id, afe_id);
    EXPECT_EQ(chip->hal_info.fw_version, 0x0102);
  }

  // A start command with the set-up words runs the image the driver loaded.
  void expect_start_command_runs_the_loaded_image() {
    ASSERT_EQ(chip->mcu.send_command(1, true), 0);
    EXPECT_TRUE(sim_->core().mcu_running());
    EXPECT_EQ(sim_->core().mcu_image_kind(), 1);
  }

  // A scan of two nodes read from frame buffer A and decoded: each node
  // doubled by the multi-drive gain, every other node zero.
  void expect_scan_decodes_to_the_panel_image() {
    SimScanEngine scan(*sim_);
    scan.panel().mutual_at(5, 7) = 300;
    scan.panel().mutual_at(15, 0) = -120;
    const std::vector<int16_t> frame = scan.scan();
    const irq_param& map = pAfeCtx->irq_param;
    ASSERT_EQ(frame.size(), map.data.buffer_size) << "the controller's frame is the size the driver reads";
    std::vector<int16_t> raw(ZOR_FRAME_BUFFER_SAMPLES, 0), parsed(ZOR_FRAME_BUFFER_SAMPLES, 0);
    ASSERT_EQ(chip->access.chip.read(map.data.buffer_a, reinterpret_cast<uint16_t*>(raw.data()), map.data.buffer_size),
              0);
    chip->frame_process.pre_process(parsed.data(), raw.data());
    for (int t = 0; t < kTx; ++t) {
      for (int r = 0; r < kRx; ++r) {
        const int want = t == 5 && r == 7 ? 600 : (t == 15 && r == 0 ? -240 : 0);
        EXPECT_NEAR(parsed[t * kRx + r], want, 1) << "row " << t << " column " << r;
      }
    }
  }

  // Opens the driver and runs an init that must return `result` with each of
  // `logs` in its log; `also` checks more of that log.
  static void expect_init_fails_at_its_step(int result, const std::vector<std::string>& logs,
                                            const std::function<void(const LogCapture&)>& also = nullptr) {
    ASSERT_EQ(zor_open(), 0);
    LogCapture log;
    EXPECT_EQ(zor_init(), result);
    for (const std::string& text : logs) EXPECT_TRUE(log.contains(text)) << text << "\n" << log.dump();
    if (also) also(log);
  }

  std::unique_ptr<SimVirtualClock> clock_;
  std::unique_ptr<SimController> sim_;
  std::vector<uint16_t> image_;

 private:
  SimModel model_;
  uint16_t image_words_;
};
