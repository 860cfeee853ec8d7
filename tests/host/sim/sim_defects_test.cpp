// The virtual panel's faults and the receiver offset as the scan engine
// renders them: open and dead lines, TX-TX and RX-RX shorts under a single
// drive and a multi-drive, and node noise that follows the panel's code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "sim_scan.h"
#include "touch_driver_host.h"

namespace {

class SimDefectScan : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_touch_driver_install(), 0);
    sim_ = std::make_unique<SimController>(SimModel::ZOR400A);
    scan_ = std::make_unique<SimScanEngine>(*sim_);
    for (int t = 0; t < 4; ++t) {
      for (int c = 0; c < 4; ++c) scan_->panel().mutual[t][c] = 100 * (t + 1) + c;
    }
  }
  // `cycles` rows, TX lines 0..3 and RX lines 0..3 enabled unless given.
  void enable(uint16_t cycles, uint16_t drive = 0x000F, uint16_t sense = 0x000F) {
    sim_->poke(0x601A, static_cast<uint16_t>(cycles | (4 << 6)));
    sim_->poke(0x601F, drive);
    sim_->poke(0x6021, sense);
  }
  void polarity_row(uint16_t cycle, const std::vector<uint8_t>& values) {
    uint64_t row = 0;
    for (size_t i = 0; i < values.size(); ++i) row |= static_cast<uint64_t>(values[i] & 3) << (2 * (i + 2));
    for (int w = 0; w < 4; ++w) {
      sim_->poke(static_cast<uint16_t>(0x2000 + cycle * 4 + w), static_cast<uint16_t>(row >> (16 * (3 - w))));
    }
  }
  void drive_test_row() {
    for (int w = 0; w < 4; ++w) sim_->poke(static_cast<uint16_t>(0x2000 + w), 0xAAAA);
  }
  std::unique_ptr<SimController> sim_;
  std::unique_ptr<SimScanEngine> scan_;
};

TEST_F(SimDefectScan, OpenAndDeadLinesCoupleToNothingAndTheOffsetStaysOnEverySample) {
  enable(1, 0x0002);  // TX line 1 alone, in phase
  drive_test_row();
  scan_->set_offset(-40);
  EXPECT_EQ(scan_->encode(), (std::vector<int16_t>{160, 161, 162, 163}));
  SimDefects d;
  d.open_rx = 2;
  d.dead_tx = 1, d.dead_rx = 0;
  scan_->set_defects(d);
  EXPECT_EQ(scan_->encode(), (std::vector<int16_t>{-40, 161, -40, 163}));
  d = {};
  d.open_tx = 1;
  scan_->set_defects(d);
  EXPECT_EQ(scan_->encode(), (std::vector<int16_t>{-40, -40, -40, -40}));
  polarity_row(0, {});  // nothing driven: the offset alone
  scan_->set_defects({});
  EXPECT_EQ(scan_->encode(), (std::vector<int16_t>{-40, -40, -40, -40}));
}

TEST_F(SimDefectScan, ATxShortDrivesTheIdleLineAndAveragesTwoDrivenOnes) {
  SimDefects d;
  d.short_tx[0] = 1, d.short_tx[1] = 2;
  scan_->set_defects(d);
  enable(1, 0x0002);  // line 1 alone: line 2 follows it
  drive_test_row();
  EXPECT_EQ(scan_->encode()[0], 200 + 300);
  enable(1, 0x000F);  // +1 on line 1, -1 on line 2: both carry 0
  polarity_row(0, {2, 2, 1, 2});
  EXPECT_EQ(scan_->encode()[0], 100 + 400);
  polarity_row(0, {2, 2, 2, 2});  // the same drive: unchanged
  EXPECT_EQ(scan_->encode()[0], 100 + 200 + 300 + 400);
}

TEST_F(SimDefectScan, AnRxShortSensedAloneCollectsBothAndSensedTogetherSharesThem) {
  SimDefects d;
  d.short_rx[0] = 1, d.short_rx[1] = 2;
  scan_->set_defects(d);
  enable(1, 0x0001);  // TX line 0
  drive_test_row();
  EXPECT_EQ(scan_->encode(), (std::vector<int16_t>{100, 102, 102, 103}));  // (101 + 102) / 2 each
  enable(1, 0x0001, 0x0005);                                               // RX lines 0 and 2: line 2 alone of the pair
  EXPECT_EQ(scan_->encode(), (std::vector<int16_t>{100, 101 + 102}));
}

TEST_F(SimDefectScan, NodeNoiseFollowsThePanelsCodeEvenWithoutDrive) {
  // Two cycles of a code: +0 +1 / +0 -1 (lines 0 and 1).
  enable(2, 0x0003, 0x0001);
  polarity_row(0, {2, 2});
  polarity_row(1, {2, 1});
  scan_->set_node_noise(1, 0, 50);
  const std::vector<int16_t> driven = scan_->encode();
  ASSERT_EQ(driven.size(), 2u);
  // Without drive the noise of node (1, 0) still enters with the code's signs:
  // +n in cycle 0, -n in cycle 1, so it decodes onto line 1 alone.
  polarity_row(0, {});
  polarity_row(1, {});
  for (int k = 0; k < 20; ++k) {
    const std::vector<int16_t> f = scan_->encode();
    EXPECT_EQ(f[0], -f[1]);
    EXPECT_LE(std::abs(f[0]), 50);
  }
  scan_->clear_node_noise();
  EXPECT_EQ(scan_->encode(), (std::vector<int16_t>{0, 0}));
}

}  // namespace
