// The simulated controller's tuning terms: each tuned register moves the
// image by its distance from the knob's optimum, the offset phase is read
// back from the waveform image, and ZOR401A's self-capacitance samples
// follow its coarse and fine DACs.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim_controller.h"
#include "sim_scan.h"
#include "sim_tuning.h"
#include "touch_driver_host.h"
#include "zor_controller_def.h"

namespace {

// One register written over SPI, as the driver writes it (with its CRC on
// ZOR401A), so that the controller's hooks see it.
void spi_write(SimController& sim, uint16_t address, uint16_t value) {
  std::vector<uint16_t> w = {static_cast<uint16_t>(address << 1), 1, value};
  if (sim.info().crc_frames) w.push_back(sim_crc16(w.data(), w.size()));
  std::vector<uint8_t> b;
  for (uint16_t x : w) {
    b.push_back(static_cast<uint8_t>(x & 0xFF));
    b.push_back(static_cast<uint8_t>(x >> 8));
  }
  ASSERT_EQ(sim.spi_transfer(b.data(), b.size(), nullptr, 0), 0);
}

// An analog register through the model's index and data registers.
void spi_analog(SimController& sim, uint16_t reg, uint16_t value) {
  const bool zor401a = sim.model() == SimModel::ZOR401A;
  spi_write(sim, zor401a ? 0x602E : 0x6029, reg);
  spi_write(sim, zor401a ? 0x602F : 0x602A, value);
}

class SimTuningTest : public ::testing::TestWithParam<SimModel> {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_touch_driver_install(), 0);
    sim_ = std::make_unique<SimController>(GetParam());
    tuning_ = std::make_unique<SimTuning>(*sim_);
  }
  void TearDown() override {
    tuning_.reset();
    sim_.reset();
  }
  void write(uint16_t address, uint16_t value) { spi_write(*sim_, address, value); }
  void analog(uint16_t reg, uint16_t value) { spi_analog(*sim_, reg, value); }
  uint16_t tx_phase() const { return GetParam() == SimModel::ZOR401A ? 0x6037 : 0x6031; }
  uint16_t cor_phase() const { return GetParam() == SimModel::ZOR401A ? 0x603F : 0x6039; }
  std::unique_ptr<SimController> sim_;
  std::unique_ptr<SimTuning> tuning_;
};

TEST_P(SimTuningTest, EachPhaseAddsItsDistanceFromTheOptimumToItsGroup) {
  SimTuningKnobs k;
  k.counts_per_step = 8;
  k.tx_phase = {5, -1, -1, -1, -1};
  k.corr_phase = {-1, 40, -1, -1};
  tuning_->set_knobs(k);
  write(tx_phase(), 7);                 // group 0 (TX 0..6) two steps off
  write(cor_phase() + 1, 30 | 0x5500);  // group 1 (RX 6..10) ten steps off; the second half is not read
  SimPanelImage img{};
  tuning_->apply(img, 16, 12);
  EXPECT_EQ(img.mutual[0][0], 16);
  EXPECT_EQ(img.mutual[6][5], 16);
  EXPECT_EQ(img.mutual[7][0], 0) << "TX 7 is in the next group";
  EXPECT_EQ(img.mutual[7][6], 80);
  EXPECT_EQ(img.mutual[6][10], 16 + 80);
  EXPECT_EQ(img.mutual[6][11], 16) << "RX 11 is in the third correlator group";
}

TEST_P(SimTuningTest, LnaOffsetsAndTheOffsetPhaseAreReadAsTheDriverWritesThem) {
  SimTuningKnobs k;
  k.lna_offset.fill(-1);
  k.lna_offset[0] = 10;
  k.lna_offset[11] = 10;
  k.lna_counts_per_step = 40;
  tuning_->set_knobs(k);
  analog(0x100, 0x0A00 | 12);  // every line: offset 12
  analog(132, 0x0A00 | 9);     // RX 11's own block: offset 9
  EXPECT_EQ(tuning_->lna_offset(0), 12);
  EXPECT_EQ(tuning_->lna_offset(11), 9);
  SimPanelImage img{};
  tuning_->apply(img, 16, 12);
  EXPECT_EQ(img.mutual[3][0], 80);
  EXPECT_EQ(img.mutual[3][11], -40);
  // The offset image: the waveform period rotated by the phase, block 0 in
  // the low bytes.
  for (int phase : {4, -7, -16, 15}) {
    for (int i = 0; i < 32; ++i) {
      const uint8_t b = zor_def::kOffsetWave[i];
      sim_->poke(static_cast<uint16_t>(0x2200 + ((i + phase + 32) % 32)), static_cast<uint16_t>(0x8000 | b));
    }
    EXPECT_EQ(tuning_->offset_phase(0), phase);
    EXPECT_EQ(tuning_->offset_phase(1), -100) << "a flat block has no phase";
  }
}

INSTANTIATE_TEST_SUITE_P(Models, SimTuningTest, ::testing::Values(SimModel::ZOR400A, SimModel::ZOR401A),
                         [](const auto& info) { return info.param == SimModel::ZOR400A ? "ZOR400A" : "ZOR401A"; });

TEST(SimTuningZor401a, SelfSamplesFollowTheCoarseAndFineDacs) {
  ASSERT_EQ(host_touch_driver_install(), 0);
  SimController sim(SimModel::ZOR401A);
  SimTuning tuning(sim);
  SimTuningKnobs k;
  k.self_cap = true;
  k.coarse_counts = 400;
  k.fine_counts = 30;
  for (int j = 0; j < 32; ++j) k.self_rx[j] = 900 + j;
  for (int t = 0; t < 30; ++t) k.self_tx[t] = 1300 + t;
  tuning.set_knobs(k);
  const auto analog = [&](uint16_t reg, uint16_t value) { spi_analog(sim, reg, value); };
  analog(57, 3);                  // coarse 3
  analog(68 + 4 * 2 + 3, 0x500);  // RX 2's fine DAC 5
  analog(68 + 4 * 7 + 3, 0x900);  // RX 7's fine DAC 9
  EXPECT_EQ(tuning.coarse_dac(), 3);
  EXPECT_EQ(tuning.fine_dac(2), 5);
  SimPanelImage img{};
  tuning.apply(img, 30, 22);
  EXPECT_EQ(img.self_rx[2], 902 - 1200 + 150);
  EXPECT_EQ(img.self_rx[3], 903 - 1200);
  EXPECT_EQ(img.self_tx[2], 1302 - 1200 + 150) << "row A's TX 2 is sensed by RX 2";
  EXPECT_EQ(img.self_tx[12], 1312 - 1200 + 270) << "row B's TX 12 is sensed by RX 7";
}

}  // namespace
