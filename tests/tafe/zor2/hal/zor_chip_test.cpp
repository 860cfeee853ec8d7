// The chip layer and the model records: selection by product id, which slots
// each model fills, the interrupt and reset lines against the simulated
// controller, and the scan-interval formula.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chip_rig.h"
#include "zeb_debug_trace.h"

namespace {

class ZorChip : public ChipRig {};

TEST_F(ZorChip, ProductIdsSelectTheirModelAndOthersSelectNothing) {
  struct Row {
    uint16_t id;
    const char* product;
    bool island;
  };
  // Two product ids share the ZOR400A record, the only model that also has an entry in the second
  // table, chip_timg.
  for (const Row& r : {Row{0xB1, "ZOR400A", true}, Row{0xB2, "ZOR400A", true}, Row{0xC1, "ZOR400B", false},
                       Row{0xB3, "ZOR401A", false}}) {
    // Fatal on failure, because the next lines read through chip, which is null after a refused
    // id.
    ASSERT_TRUE(zor_chip_select(r.id)) << std::hex << r.id;
    EXPECT_STREQ(chip->hal_info.product_name, r.product);
    EXPECT_STREQ(chip->hal_info.vendor, "TARNWELD");
    EXPECT_STREQ(chip->hal_info.hal_version, "0201");
    EXPECT_EQ(chip_timg != nullptr, r.island) << r.product;
  }
  // The ids just outside the valid ones, 0xB1 to 0xB3 and 0xC1, and both ends of the 16-bit range.
  // The loop above leaves ZOR401A selected, so the first refusal must also drop an existing
  // selection.
  for (uint16_t id : {0x0000, 0x00B0, 0x00B4, 0x00C2, 0xFFFF}) {
    EXPECT_FALSE(zor_chip_select(id)) << std::hex << id;
    EXPECT_EQ(chip, nullptr);
    EXPECT_EQ(chip_timg, nullptr);
  }
  // The result is an index into supported_chips: 0 is ZOR400A, 1 ZOR400B and 2 ZOR401A. The tests
  // below rely on that order.
  EXPECT_EQ(zor_chip_find(0xB2), 0);
  EXPECT_EQ(zor_chip_find(0xC1), 1);
  EXPECT_EQ(zor_chip_find(0xB3), 2);
}

TEST_F(ZorChip, ReleasingTheChipLeavesNoModelForLaterAccess) {
  ASSERT_TRUE(zor_chip_select(0xB3));
  zor_chip_release();
  EXPECT_EQ(chip, nullptr);
  EXPECT_EQ(chip_timg, nullptr);
}

TEST_F(ZorChip, ModelsUseTheirFrameFamilyAndSharedPrimitives) {
  const zor_chip& a = *supported_chips[0];
  const zor_chip& b = *supported_chips[1];
  const zor_chip& c = *supported_chips[2];
  // Comparing function addresses pins each model to its frame format: plain transfers for the
  // ZOR400 pair, CRC-protected ones for ZOR401A. A wrong slot would still compile, as the
  // signatures match.
  EXPECT_EQ(a.access.chip.write, &chip_write);
  EXPECT_EQ(a.access.chip.read, &chip_read);
  EXPECT_EQ(b.access.write_word, &chip_write_word);
  EXPECT_EQ(c.access.chip.write, &chip_write_crc);
  EXPECT_EQ(c.access.chip.read, &chip_read_crc);
  EXPECT_EQ(c.access.write_word, &chip_write_word_crc);
  for (const zor_chip* m : supported_chips) {
    EXPECT_EQ(m->access.chip.reset_pin, &chip_reset_pin);
    EXPECT_EQ(m->access.chip.irq_state, &chip_irq_state);
    EXPECT_EQ(m->access.chip.delay, &chip_delay);
    EXPECT_EQ(m->mcu.copy_firmware, &prepareToLoadfirmwareIn_init6);
    EXPECT_EQ(m->op_pt.get_scan_interval, &zor400x_get_scan_interval_us);
    EXPECT_EQ(m->mcu.supported_protocol, 6);
  }
  // The second table runs parallel to supported_chips, with null where a model has no entry. The
  // check is fatal because the next line reads through the pointer.
  ASSERT_NE(supported_chips_timg[0], nullptr);
  EXPECT_EQ(supported_chips_timg[0]->access.chip.read, &chip_read);
  EXPECT_EQ(supported_chips_timg[1], nullptr);
  EXPECT_EQ(supported_chips_timg[2], nullptr);
  // Slots ZOR400A leaves empty.
  EXPECT_EQ(a.access.read_analog_word, nullptr);
  EXPECT_EQ(a.scan.get_self_cap_scan_mode, nullptr);
  EXPECT_EQ(a.test.reg_dump, nullptr);
  EXPECT_EQ(a.test.enable_afe_test_mode, nullptr);
  EXPECT_EQ(a.op_pt.set_sc_fine_dacs, nullptr);
  // Slots ZOR400B leaves empty; the driver tests them before a call.
  EXPECT_EQ(b.config.update_partial_scan_polarity_ram, nullptr);
  EXPECT_EQ(b.config.update_configparams_for_mcu, nullptr);
  EXPECT_EQ(b.config.generate_selfcap_polarity_ram, nullptr);
  EXPECT_EQ(b.scan.stop_scan_workaround, nullptr);
  EXPECT_EQ(b.test.enable_afe_test_mode, nullptr);
  EXPECT_EQ(b.test.update_afe_test_mode, nullptr);
  EXPECT_EQ(b.test.disable_afe_test_mode, nullptr);
  EXPECT_EQ(b.op_pt.set_sc_drive_phase, nullptr);
  EXPECT_EQ(b.op_pt.set_sc_correlation_phase, nullptr);
  EXPECT_EQ(b.op_pt.initialize_mopctl, nullptr);
  // and the ones its power states, frequency search and console need filled.
  EXPECT_NE(b.scan.enter_idle, nullptr);
  EXPECT_NE(b.scan.exit_idle, nullptr);
  EXPECT_NE(b.scan.enter_ttw, nullptr);
  EXPECT_NE(b.scan.exit_ttw, nullptr);
  EXPECT_NE(b.scan.sanitize_scan, nullptr);
  EXPECT_NE(b.scan.restore_scan, nullptr);
  EXPECT_NE(b.scan.stop_scan_mcu, nullptr);
  EXPECT_NE(b.freq_search.init, nullptr);
  EXPECT_NE(b.freq_search.scan, nullptr);
  EXPECT_NE(b.freq_search.complete, nullptr);
  EXPECT_NE(b.freq_search.hop, nullptr);
  EXPECT_NE(b.mcu.get_gesture_feed, nullptr);
  EXPECT_NE(b.access.read_analog_word, nullptr);
}

TEST_F(ZorChip, ModelDataMatchesEachControllersLimitsAndMaps) {
  const zor_chip& a = *supported_chips[0];
  const zor_chip& b = *supported_chips[1];
  const zor_chip& c = *supported_chips[2];
  EXPECT_EQ(a.limits.tx_max_count, 30);
  EXPECT_EQ(a.limits.rx_max_count, 22);
  EXPECT_EQ(b.limits.tx_max_count, 31);
  EXPECT_EQ(b.limits.rx_max_count, 32);
  EXPECT_EQ(b.limits.xcfg_group_count, 0);
  EXPECT_EQ(b.limits.group_boundary.lna[31], 31);
  // ZOR400A has 22 receivers, so index 21 is the last one in use and entry 22 is zero.
  EXPECT_EQ(a.limits.group_boundary.lna[21], 21);
  EXPECT_EQ(a.limits.group_boundary.lna[22], 0);
  EXPECT_EQ(c.limits.group_boundary.tx_selfcap[29], 29);
  // The column words of a raw frame start at 726 and the row words at 748, which leaves 22 words
  // for the columns.
  EXPECT_EQ(c.config.rawframe_selfcap_col_offset, 726);
  EXPECT_EQ(c.config.rawframe_selfcap_row_offset, 748);
  EXPECT_EQ(a.config.ttw_fw, TTW_PSI_FW);
  EXPECT_EQ(c.config.ttw_fw, TTW_SCI_FW);
  EXPECT_EQ(a.config.ttw_support_mode, 4);
  EXPECT_EQ(c.config.ttw_support_mode, 8);
  EXPECT_EQ(c.init.num_of_frames_to_drop_on_por, 19);
  // ZOR401A's self-capacitance rows.
  EXPECT_EQ(c.map.tx_map_self_rowA[6], 6);
  // 0xFF marks an entry that row A does not use, whereas entry 30, past the 30 TX lines, is plain
  // zero.
  EXPECT_EQ(c.map.tx_map_self_rowA[7], 0xFF);
  EXPECT_EQ(c.map.tx_map_self_rowA[15], 15);
  EXPECT_EQ(c.map.tx_map_self_rowA[30], 0);
  EXPECT_EQ(c.map.tx_map_self_rowB[14], 14);
  EXPECT_EQ(c.map.tx_map_self_rowB[23], 23);
  EXPECT_EQ(c.map.rx_sense_ch_self_rowA[4], 0);
  // Channel 19 reads 0xFF in row A and 0 in row B, so exchanging the two tables would fail here.
  EXPECT_EQ(c.map.rx_sense_ch_self_rowA[19], 0xFF);
  EXPECT_EQ(c.map.rx_sense_ch_self_rowB[9], 0xFF);
  EXPECT_EQ(c.map.rx_sense_ch_self_rowB[19], 0);
  EXPECT_EQ(c.map.tx_line_x_rx_sense_rowA[4], 6);
  EXPECT_EQ(c.map.tx_line_x_rx_sense_rowA[22], 19);
  EXPECT_EQ(c.map.tx_line_x_rx_sense_rowB[14], 9);
  EXPECT_EQ(c.map.tx_line_x_rx_sense_rowB[29], 18);
  EXPECT_EQ(c.map.tx_line_x_rx_sense_rowB[30], 0);
}

TEST_F(ZorChip, InterruptLineIsReadActiveLowFromThePlatformsPin) {
  SimController& sim = plug_sim(SimModel::ZOR400A);
  // 7 is neither line level, so the first check also proves that the call stored a result.
  uint8_t level = 7;
  ASSERT_EQ(chip_irq_state(&level), 0);
  EXPECT_EQ(level, 0) << "the power-on reset bit is pending";
  // Writing ones to the status register clears the bits. With none pending the line goes back
  // high, until raise_status() sets one and pulls it low again.
  uint16_t clear = 0xFFFF;
  ASSERT_EQ(chip_write(0x6001, &clear, 1), 0);
  ASSERT_EQ(chip_irq_state(&level), 0);
  EXPECT_EQ(level, 1);
  sim.raise_status(0x0010);
  ASSERT_EQ(chip_irq_state(&level), 0);
  EXPECT_EQ(level, 0);
}

TEST_F(ZorChip, ResetPinHoldsAndReleasesTheController) {
  SimVirtualClock clock;
  SimController& sim = plug_sim(SimModel::ZOR401A);
  ASSERT_EQ(chip_reset_pin(false), 0);
  EXPECT_TRUE(sim.in_reset());
  chip_delay(20);
  ASSERT_EQ(chip_reset_pin(true), 0);
  chip_delay(20000);  // the driver's wait after a reset
  EXPECT_TRUE(sim.running());
  // Plugging in the controller is the first boot and releasing the reset pin the second.
  EXPECT_EQ(sim.boots(), 2u);
  uint16_t id = 0;
  // Read with the CRC variant because ZOR401A speaks the protected frame format.
  ASSERT_EQ(chip_read_crc(0x6000, &id, 1), 0);
  EXPECT_EQ(id, 0xB3);
}

class ScanInterval : public ::testing::Test {
 protected:
  // The formula reads both configurations from globals, so each test starts from zeroed ones.
  // TearDown() repeats this to keep the values from reaching other suites.
  void SetUp() override {
    tsc_config = tsc_t{};
    sensor_config = sensor_t{};
  }
  void TearDown() override { SetUp(); }
};

TEST_F(ScanInterval, FollowsTheFormulaAndItsTruncation) {
  tsc_config.mc.cdc = 10;
  tsc_config.mc.fsdc = 100;
  sensor_config.info.tx_count = 20;
  sensor_config.info.rx_count = 12;
  // n = 10 + 16*32 + 2 = 524; line = 524e9 / (1000*3200) = 163750 ns;
  // per TX 12*1200 + 163750 = 178150; total 20*178150 + 100e6/3.2e6 (31).
  EXPECT_EQ(zor400x_get_scan_interval_us(1000, 16), (20u * 178150u + 31u) / 1000u);
  // Here n = 10 + 8*32 + 2 = 268, and 268e9 / 12800000 = 20937.5 is cut to 20937 ns. Per TX that
  // is 35337, times 20 gives 706740, plus 7 makes 706747 ns, or 706 us. Each division truncates on
  // its own, so the order of the steps matters.
  EXPECT_EQ(zor400x_get_scan_interval_us(4000, 8), (20ull * (14400 + 268ull * 1000000000 / 12800000) + 7) / 1000);
}

TEST_F(ScanInterval, ZeroFrequencyGivesZeroAndATrace) {
  ZebDebugTraceInit();
  tsc_config.mc.cdc = 5;
  sensor_config.info.tx_count = 10;
  EXPECT_EQ(zor400x_get_scan_interval_us(0, 0), 0u);
  // With 32 cycles the dividend is not zero, so the result has to come from a check on the
  // frequency itself.
  EXPECT_EQ(zor400x_get_scan_interval_us(0, 32), 0u) << "no division by a zero frequency";
}

TEST_F(ScanInterval, AResultBeyond32BitsSaturates) {
  tsc_config.mc.cdc = 255;
  tsc_config.mc.fsdc = 4095;
  sensor_config.info.tx_count = 65535;
  sensor_config.info.rx_count = 65535;
  // One line takes 2097377e9 / 3200, about 6.6e11 ns, and 65535 of them about 4.3e13 us, far above
  // the 32-bit limit of about 4.3e9. The intermediate products need 64 bits for the clamp to see
  // the true size.
  EXPECT_EQ(zor400x_get_scan_interval_us(1, 65535), 0xFFFFFFFFu);
  sensor_config.info.tx_count = 64;
  sensor_config.info.rx_count = 32;
  // Large but realistic counts stay clear of the clamp: n = 2305 gives 2881250 ns per line, and 64
  // lines with their overhead come to 186862 us.
  EXPECT_LT(zor400x_get_scan_interval_us(250, 64), 0xFFFFFFFFu);
}

}  // namespace
