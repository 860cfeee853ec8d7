// A panel configuration on a simulated controller: the sensor and scan
// blocks set up for a given line map, the model's configuration load run,
// the in-use images written to the controller the way the operating-point
// setters write them, and frames scanned, read back over SPI and converted.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../chip_rig.h"
#include "sim_scan.h"
#include "zor_common.h"
#include "zor_driver.h"

class PanelRig : public ChipRig {
 protected:
  static constexpr uint16_t kProductId[3] = {0xB1, 0xC1, 0xB3};  // SimModel order

  void SetUp() override {
    ChipRig::SetUp();
    zor_com_reset();
    zor_chip_layer_reset();
    ctx_ = sAfeContext{};
    ctx_.image_mask = 3;
    pAfeCtx = &ctx_;
    fresh_blocks();
  }

  // Sensor and scan blocks with nothing mapped, one operating point and one
  // operating class.
  static void fresh_blocks() {
    sensor_config = sensor_t{};
    tsc_config = tsc_t{};
    std::memset(sensor_config.info.tx_mapping, 0xFF, sizeof sensor_config.info.tx_mapping);
    std::memset(sensor_config.info.rx_mapping, 0xFF, sizeof sensor_config.info.rx_mapping);
    std::memset(sensor_config.button.tx_mapping, 0xFF, sizeof sensor_config.button.tx_mapping);
    std::memset(sensor_config.button.rx_mapping, 0xFF, sizeof sensor_config.button.rx_mapping);
    tsc_config.op_modes[0].mc.frequency = 250;
    tsc_config.scan.active.integration_mode[0].class_cnt = 1;
    tsc_config.scan.active.integration_mode[0].class_[0].frame_rate = 120;
  }

  void TearDown() override {
    pAfeCtx = nullptr;
    scan_.reset();
    ChipRig::TearDown();
  }

  // Plugs the model in and selects its record.
  void use_model(SimModel model) {
    plug_sim(model);
    scan_ = std::make_unique<SimScanEngine>(*sim_);
    ASSERT_TRUE(zor_chip_select(kProductId[static_cast<int>(model)]));
  }

  // Chip TX line -> panel row and chip RX line -> panel column; unlisted
  // lines stay unmapped.
  void map_lines(const std::vector<uint8_t>& tx_rows, const std::vector<uint8_t>& rx_columns) {
    sensor_info_s& info = sensor_config.info;
    std::memset(info.tx_mapping, 0xFF, sizeof info.tx_mapping);
    std::memset(info.rx_mapping, 0xFF, sizeof info.rx_mapping);
    uint16_t tx = 0, rx = 0;
    for (size_t i = 0; i < tx_rows.size(); ++i) {
      info.tx_mapping[i] = tx_rows[i];
      tx = static_cast<uint16_t>(tx + (tx_rows[i] != 0xFF));
    }
    for (size_t i = 0; i < rx_columns.size(); ++i) {
      info.rx_mapping[i] = rx_columns[i];
      rx = static_cast<uint16_t>(rx + (rx_columns[i] != 0xFF));
    }
    info.tx_count = tx;
    info.rx_count = rx;
  }

  // One-to-one maps of tx x rx lines.
  void map_one_to_one(uint16_t tx, uint16_t rx) {
    std::vector<uint8_t> t(tx), r(rx);
    for (uint16_t i = 0; i < tx; ++i) t[i] = static_cast<uint8_t>(i);
    for (uint16_t i = 0; i < rx; ++i) r[i] = static_cast<uint8_t>(i);
    map_lines(t, r);
  }

  // One key on a TX and an RX line of its own, one TX row of data.
  static void map_dedicated_key(uint8_t tx, uint8_t rx) {
    sensor_config.button.count = 1;
    sensor_config.button.dedicated_tx = 1;
    sensor_config.button.dedicated_rx = 1;
    sensor_config.button.tx_count_of_data = 1;
    sensor_config.button.tx_mapping[0] = tx;
    sensor_config.button.rx_mapping[0] = rx;
  }

  int configure() { return chip->init.configure_runtime(); }

  // What the operating-point setters put into the controller for the scan
  // in use: polarity RAM, mutual control word, split scan, drive and sense
  // words (ZOR400B: its TX count register and sense words).
  void program_controller() {
    const zor_chip& c = *chip;
    const auto write = [&](uint16_t address, uint16_t* words, uint16_t n) {
      ASSERT_EQ(c.access.chip.write(address, words, n), 0) << std::hex << address;
    };
    if (sim_->model() == SimModel::ZOR400B) {
      uint16_t count = static_cast<uint16_t>((c.config.inusecfg.tx_count & 0x3F) |
                                             ((sensor_config.info.selfcap_rx_pulses & 0xF) << 6) |
                                             ((sensor_config.info.bscan_pulses & 0x3F) << 10));
      write(0x6010, &count, 1);
      write(0x6017, YCFG, 2);
      return;
    }
    write(0x2000, reinterpret_cast<uint16_t*>(MUT_POL_RAM), 400);
    const bool split = common_param.split_count != 0;
    uint16_t mopctl = static_cast<uint16_t>((c.config.inusecfg.tx_count & 0x3F) |
                                            ((c.config.inusecfg.rx_count & 0x3F) << 6) | (split ? 0xF000 : 0xB000));
    write(0x601A, &mopctl, 1);
    if (split) {
      ASSERT_EQ(c.op_pt.set_split_scan(common_param.split_route, common_param.split_count), 0);
    }
    const bool z401 = sim_->model() == SimModel::ZOR401A;
    write(z401 ? 0x6022 : 0x601F, XCFG, 2);
    write(z401 ? 0x6024 : 0x6021, YCFG, 2);
  }

  // One scan read back over SPI from buffer A and converted by the model.
  std::vector<int16_t> scan_and_convert() {
    const std::vector<int16_t> raw_sim = scan_->scan();
    const uint16_t words = chip->config.inuserawframe.frame_data;
    EXPECT_EQ(raw_sim.size(), words) << "the controller's frame and the driver's raw size differ";
    std::vector<int16_t> raw(ZOR_FRAME_BUFFER_SAMPLES, 0);
    const uint16_t base = sim_->model() == SimModel::ZOR400B ? 0x0400 : 0x0000;
    EXPECT_EQ(chip->access.chip.read(base, reinterpret_cast<uint16_t*>(raw.data()), words), 0);
    std::vector<int16_t> parsed(ZOR_FRAME_BUFFER_SAMPLES, 0);
    chip->frame_process.pre_process(parsed.data(), raw.data());
    return parsed;
  }

  SimPanelImage& panel() { return scan_->panel(); }

  sAfeContext ctx_{};
  std::unique_ptr<SimScanEngine> scan_;
};
