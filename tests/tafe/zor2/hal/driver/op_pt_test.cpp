// ZOR400A's operating-point setters and the operations ZOR400A and ZOR401A
// share, register by register on the simulated controller: the divider
// table, the guarded divisions, the analog word layout, the waveform image,
// the cycle count for a time, the firmware download and the MCU protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../chip_rig.h"
#include "log_capture.h"
#include "sim_core.h"
#include "sim_firmware.h"
#include "inspection_jobs.h"
#include "zor_bringup.h"
#include "zor_common.h"
#include "zor_driver.h"

namespace {

// Calls the chip's setters and shared operations one at a time, without open or init, and checks
// the words that reach the simulated controller. The set-up stands in for the bring-up: it selects
// the chip, points pAfeCtx at a context inside the fixture and fills in the calibration counts and
// download parameters that the setters read from common_param. Many tests clear the transfer
// record before a refused call, so that an empty record proves the arguments were checked before
// anything was written. The setters also read globals such as sensor_config, tsc_config and
// op_mode, which a test fills in before the call that uses them.
class Zor400aSetters : public ChipRig {
 protected:
  // The two resets come before the assignments so that the values set here are the ones the tests
  // see. The counts 10000 and 28396 are those a full bring-up calibrates on the same simulated
  // chip.
  void SetUp() override {
    ChipRig::SetUp();
    clock_ = std::make_unique<SimVirtualClock>();
    plug_sim(SimModel::ZOR400A);
    ASSERT_TRUE(zor_chip_select(0xB1));
    zor_com_reset();
    zor_chip_layer_reset();
    ctx_ = sAfeContext{};
    pAfeCtx = &ctx_;
    common_param.dco_nmin = 10000;
    common_param.dco_nmax = 28396;
    common_param.tsc_offset_ram_size = 32;
    common_param.offset_ram = OFFSET_RAM;
    common_param.tsc_firmware_chunks = 8;
    common_param.tsc_mcu_instruction_ram_addr = 0x3000;
    sensor_config = sensor_t{};
    tsc_config = tsc_t{};
    firmware = afe_hal_fw_info{};
  }

  // The global pointer refers to a member of this fixture, so it is cleared before the fixture
  // goes away.
  void TearDown() override {
    pAfeCtx = nullptr;
    clock_.reset();
    ChipRig::TearDown();
  }

  uint16_t analog(uint16_t reg) { return sim_->core().analog(reg); }

  std::unique_ptr<SimVirtualClock> clock_;
  sAfeContext ctx_{};
};

// No simulator is needed: the factors follow from the frequency and the two calibration counts
// alone.
TEST(FreqFactors, RangesMultipliersAndRefusals) {
  zor_com_reset();
  common_param.dco_nmin = 10000;
  common_param.dco_nmax = 28396;
  struct Case {
    uint16_t freq;
    int result;
    uint16_t range, mdiv;
  };
  // The multiplier is a power of two that keeps the product within 4000: 250 x 16 = 4000 takes
  // exponent 4, while 251 x 16 = 4016 is too much and drops to 3. The refused rows expect 9, the
  // value put in beforehand, so a refusal must leave the outputs untouched.
  const Case cases[] = {{250, 0, 0, 4},  {251, 0, 0, 3},  {1000, 0, 0, 2}, {1001, 0, 1, 1},
                        {3000, 0, 2, 0}, {4000, 0, 3, 0}, {124, -1, 9, 9}, {4001, -1, 9, 9}};
  for (const Case& c : cases) {
    uint16_t range = 9, ndiv = 9, mdiv = 9;
    EXPECT_EQ(zor_com_get_freq_factors(c.freq, &range, &ndiv, &mdiv), c.result) << c.freq;
    EXPECT_EQ(range, c.range) << c.freq;
    EXPECT_EQ(mdiv, c.mdiv) << c.freq;
  }
  // 250 x 16 = 4000: count 25600 -> (25600 - 10000) x 512 / 18396.
  uint16_t ndiv = 0;
  // Outputs that are not wanted may be null.
  ASSERT_EQ(zor_com_get_freq_factors(250, nullptr, &ndiv, nullptr), 0);
  // 15600 x 512 / 18396 truncates to 434.
  EXPECT_EQ(ndiv, (25600 - 10000) * 512 / 18396);
  common_param.dco_nmax = 12000;  // far below the count: clamped
  ASSERT_EQ(zor_com_get_freq_factors(4000, nullptr, &ndiv, nullptr), 0);
  // Unclamped, the result would be 15600 x 512 / 2000 = 3993; 511 is the largest value the divider
  // takes.
  EXPECT_EQ(ndiv, 511);
  LogCapture log;
  // Equal counts would make the divisor zero, so the call refuses them and logs both.
  common_param.dco_nmax = common_param.dco_nmin;
  EXPECT_EQ(zor_com_get_freq_factors(2000, nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(log.contains("[ZOR] DCO calibration failed! (10000, 10000)"));
}

TEST_F(Zor400aSetters, FrequencyWordsAndTheF1F2RatioWithItsDivisionGuarded) {
  ASSERT_EQ(zor400a_set_frequency(200, 5), 0);
  // The ratio of 5 appears in both nibbles of the word.
  EXPECT_EQ(sim_->peek(0x60F6), 0x0055);
  EXPECT_EQ(sim_->peek(0x6024) & 0x1000, 0);
  EXPECT_EQ(ctx_.burst_freq, 200);
  ASSERT_EQ(zor400a_set_frequency(200, 0), 0);
  EXPECT_EQ(sim_->peek(0x60F6), 0);
  // Bit 12 is set when the ratio is 0. Both frequency registers then carry the same divider word
  // in their low 12 bits, as the next line checks.
  EXPECT_EQ(sim_->peek(0x6024) & 0x1000, 0x1000);
  EXPECT_EQ(sim_->peek(0x6023), sim_->peek(0x6024) & 0x0FFF);
  // A ratio that leaves no second frequency is refused before any write.
  sim_->clear_transfers();
  EXPECT_EQ(zor400a_set_frequency(200, 20), -1);
  EXPECT_EQ(zor400a_set_frequency(200, 0xFFFF), -1);
  EXPECT_TRUE(sim_->transfers().empty());
}

TEST_F(Zor400aSetters, SecondHalfCorrelationPhasesReplaceTheOnesInTheRegister) {
  int16_t cor[4] = {10, 20, 30, 127}, b1[4] = {0x7F, 0x55, 0x2A, 1}, b2[4] = {1, 2, 3, 4};
  // A global rather than part of the context, which is why the test sets it back to false at the
  // end.
  split_route = true;
  ASSERT_EQ(zor400a_set_cor_phase(cor, b1, 4), 0);
  // The first half is the low byte and the second half the high byte, here 0x7F0A.
  EXPECT_EQ(sim_->peek(0x6039), 10 | 0x7F << 8);
  // Without first halves the words are read back; the new second halves
  // replace the old ones rather than being ORed onto them.
  ASSERT_EQ(zor400a_set_cor_phase(nullptr, b2, 4), 0);
  // The old high byte 0x7F already contains bit 0, so ORing in the new 1 would leave 0x7F; only a
  // true replacement yields 0x010A.
  EXPECT_EQ(sim_->peek(0x6039), 10 | 1 << 8);
  EXPECT_EQ(sim_->peek(0x603A), 20 | 2 << 8);
  EXPECT_EQ(sim_->peek(0x603B), 30 | 3 << 8);
  EXPECT_EQ(sim_->peek(0x603C), 127 | 4 << 8);
  split_route = false;
}

TEST_F(Zor400aSetters, CyclesWriteCountAndPeriodAndACountOfZeroIsRefused) {
  ASSERT_EQ(zor400a_set_cycle_count(8), 0);
  // The register counts 32 steps per cycle: 8 x 32 = 256.
  EXPECT_EQ(sim_->peek(0x6036), 256);
  EXPECT_EQ(sim_->peek(0x603D), 7936);
  sim_->clear_transfers();
  EXPECT_EQ(zor400a_set_cycle_count(0), -1);
  EXPECT_TRUE(sim_->transfers().empty());
}

TEST_F(Zor400aSetters, GainAndOffsetGoToTheAnalogWordOfEachRxLine) {
  uint16_t gain[32], offset[32];
  // Gains wrap at 16 to fit their four bits, while offsets run to 31 and fill five.
  for (int i = 0; i < 32; ++i) gain[i] = static_cast<uint16_t>(i & 0xF), offset[i] = static_cast<uint16_t>(i);
  ASSERT_EQ(zor400a_set_gain_offset(gain, offset, 22), 0);
  // Offset in bits 0 to 4, gain from bit 5, and bit 11 set: 11 + 352 + 2048 = 0x096B.
  EXPECT_EQ(analog(0x84), (11 & 0x1F) | ((11 & 0xF) << 5) | 0x0800) << "RX 11";
  EXPECT_EQ(analog(0x44), 0x0800) << "RX 0";
  // With a count of 0 there is no walk over the lines; the first gain and offset go to the single
  // word at 0x0100, here 0x08A7.
  ASSERT_EQ(zor400a_set_gain_offset(gain + 5, offset + 7, 0), 0);
  EXPECT_EQ(analog(0x0100), 7 | (5 << 5) | 0x0800);
  EXPECT_EQ(zor400a_set_gain_offset(nullptr, offset, 1), -1);
}

TEST_F(Zor400aSetters, GainSelectionTakesBitsThreeToFive) {
  struct Row {
    uint16_t gsel, word;
  };
  // Only three bits of the selection are used, so 9 wraps to 1 and gives the same word as the
  // second row.
  for (const Row& r : {Row{0, 0x00}, Row{1, 0x08}, Row{5, 0x28}, Row{7, 0x38}, Row{9, 0x08}}) {
    ASSERT_EQ(zor400a_set_gsel(r.gsel), 0);
    EXPECT_EQ(sim_->peek(0x6027), r.word) << "gain select " << r.gsel;
  }
}

TEST_F(Zor400aSetters, PolarityModesFramePeriodAndSplitScan) {
  MUT_POL_RAM[0] = 0x1234;
  ASSERT_EQ(zor400a_setup_polarity(POLARITY_MULTIDRIVE), 0);
  EXPECT_EQ(sim_->peek(0x2000), 0x1234);
  ASSERT_EQ(zor400a_setup_polarity(POLARITY_DRIVETEST), 0);
  EXPECT_EQ(sim_->peek(0x2003), 0xAAAA);
  ASSERT_EQ(zor400a_setup_polarity(POLARITY_NONE), 0);
  EXPECT_EQ(sim_->peek(0x2000), 0);
  LogCapture log;
  sim_->clear_transfers();
  // An unknown mode is logged and skipped but still returns 0, so the result alone does not tell
  // the caller that no rows were written.
  EXPECT_EQ(zor400a_setup_polarity(static_cast<polarity_ram_mode>(7)), 0);
  EXPECT_TRUE(sim_->transfers().empty());
  EXPECT_TRUE(log.contains("Invalid polarity mode 7 selected"));

  // A rate of 0 writes a period of 0 instead of dividing by it.
  ASSERT_EQ(zor400a_set_frame_rate(0), 0);
  EXPECT_EQ(sim_->peek(0x600B), 0);
  ASSERT_EQ(zor400a_set_frame_rate(90), 0);
  EXPECT_EQ(sim_->peek(0x600B), 355);

  sensor_config.info.tx_count = 20;
  common_param.partial_count = 5;
  ASSERT_EQ(zor400a_set_split_scan(true, 8), 0);
  // The low part is the 20 TX lines less the 8 passed in, 12; bit 8 turns the split on and the
  // partial count of 5 starts at bit 9. Together this is 0x0B0C, and the same word is copied to
  // the MCU's RAM at 0x0B2F.
  EXPECT_EQ(sim_->peek(0x6038), (12 | 0x100 | (5 << 9)));
  EXPECT_EQ(sim_->peek(0x0B2F), sim_->peek(0x6038));
}

TEST_F(Zor400aSetters, OffsetWaveformAtUnityGainReproducesTheTable) {
  int16_t phases[2] = {0, 32};
  // An amplitude of 256 stands for a gain of one, so the table must come back unchanged.
  int16_t amps[2] = {256, 256};
  ASSERT_EQ(zor400a_set_offset_waveform(phases, amps, 2, 0), 0);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(sim_->peek(static_cast<uint16_t>(0x2200 + i)), Config_RAMOW[i]) << i;
  ASSERT_EQ(zor_com_init_off_wav_mem(Config_RAMOW, -32, 0, 0, 0), 0);
  // At the lowest accepted value of the second argument, -32, both bytes of every entry settle on
  // 0x80.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(static_cast<uint16_t>(OFFSET_RAM[i]), 0x8080) << i;
  EXPECT_EQ(zor_com_init_off_wav_mem(Config_RAMOW, -33, 0, 0, 0), -1);
  EXPECT_EQ(zor_com_init_off_wav_mem(Config_RAMOW, 0, 0, 33, 0), -2);
  EXPECT_EQ(Config_Self_RAMOW[0], Config_RAMOW[3]);
  EXPECT_EQ(Config_401A_Self_RAMOW[0], Config_RAMOW[16]);
}

// The conversion takes 1200 ns per RX line, so 22 lines need 26400 ns and 26 us falls just short.
// At 30 us the remaining 3600 ns give 2 after truncation; less the fixed 2 this leaves 0 cycles.
TEST_F(Zor400aSetters, OptimalCycleRefusesATimeShorterThanTheConversion) {
  sensor_config.info.rx_count = 22;
  common_param.Curr_ScanFreq = 250;
  LogCapture log;
  EXPECT_EQ(zor_com_set_mc_optimal_cycle(26), -1);
  EXPECT_TRUE(log.contains("received invalid input 26 < 26400"));
  // 100 us: (100000 - 26400) x 250 x 3200 / 1e9 = 58; (58 - 2 - 0) >> 5 = 1.
  ASSERT_EQ(zor_com_set_mc_optimal_cycle(100), 0);
  EXPECT_EQ(sim_->peek(0x6036), 32);
  // A time too short for any cycle gives count 0, which the setter refuses.
  EXPECT_EQ(zor_com_set_mc_optimal_cycle(30), -1);
  // 12 RX lines at 250 kHz: 15 us leaves 0.6 us, no whole count, and is
  // refused with its reason; 65535 us asks for more cycles than the register
  // holds and gets the most (32 x 255).
  sensor_config.info.rx_count = 12;
  // Emptied so that the message looked for next can only come from the following call.
  log.clear();
  EXPECT_EQ(zor_com_set_mc_optimal_cycle(15), -1);
  EXPECT_TRUE(log.contains("no cycle fits after the conversion time 14400")) << log.dump();
  EXPECT_EQ(sim_->peek(0x6036), 32) << "the cycle register is left alone";
  ASSERT_EQ(zor_com_set_mc_optimal_cycle(65535), 0);
  // Computed freely, the count would be (52416 - 2) >> 5 = 1637, which is cut to 255.
  EXPECT_EQ(sim_->peek(0x6036), 32 * 255);
}

TEST_F(Zor400aSetters, FirmwareDownloadChecksTheProtocolWordFirst) {
  std::vector<uint16_t> image = sim_firmware_image(10240, 1, 7, 0x0333);
  LogCapture log;
  // The image carries protocol 7, which the driver does not support. The check comes before the
  // first chunk, so the instruction RAM keeps its old contents.
  EXPECT_EQ(zor_com_load_firmware(image.data(), 10240), -2);
  EXPECT_EQ(chip->hal_info.fw_version, 0x0333) << "the version is recorded first";
  EXPECT_EQ(sim_->peek(0x3000), 0) << "nothing written";
  image = sim_firmware_image(10240, 1);
  ASSERT_EQ(zor_com_load_firmware(image.data(), 10240), 0);
  EXPECT_EQ(sim_->core().instruction_ram(), image);
  // An image that is no multiple of the chunk count still goes in whole.
  std::vector<uint16_t> odd = sim_firmware_image(803, 2);
  sim_->clear_transfers();
  ASSERT_EQ(zor_com_load_firmware(odd.data(), 803), 0);
  // 803 words are 8 x 100 + 3, so equal chunks of 100 would lose the last three. The count stays
  // at eight transfers and the final word, index 802, must still arrive.
  EXPECT_EQ(sim_->transfers().size(), 8u);
  EXPECT_EQ(sim_->peek(0x3000 + 802), odd[802]);
}

TEST_F(Zor400aSetters, McuProtocolStatusWordsDeactivationAndCheckAndLoad) {
  uint16_t type = 7;
  EXPECT_EQ(zor400a_parse_talostat(&type, 0x1234), -1);
  // A refused status word leaves the caller's type as it was.
  EXPECT_EQ(type, 7);
  EXPECT_EQ(zor400a_parse_talostat(&type, 0xDEED), 0);
  EXPECT_EQ(type, 512);
  EXPECT_EQ(zor400a_parse_talostat(nullptr, 0xCAFE), -1);

  // Deactivation returns at the first read of 0.
  sim_->clear_transfers();
  EXPECT_EQ(zor400a_check_talo_deactivated(), 0);
  EXPECT_EQ(sim_->transfers().size(), 1u);
  // A CPU that never halts: 60 reads, then 5 ORed in.
  sim_->on_read(0x6047, [](uint16_t, uint16_t) -> uint16_t { return 1; });
  sim_->clear_transfers();
  // The mask looks only at the ORed-in bits, since the rest of the result is not fixed here.
  EXPECT_EQ(zor400a_check_talo_deactivated() & 5, 5);
  EXPECT_EQ(sim_->transfers().size(), 60u);
  // Removing the read hook restores the real register, which the start and halt checks below
  // depend on.
  sim_->on_read(0x6047, {});

  // A second check-and-load of the image already in the MCU writes nothing.
  std::vector<uint16_t> image = sim_firmware_image(10240, 1);
  ASSERT_EQ(zor400a_check_and_load_firmware(image.data(), true, 1), 0);
  EXPECT_EQ(firmware.current_supported_firmware, 1);
  sim_->clear_transfers();
  EXPECT_EQ(zor400a_check_and_load_firmware(image.data(), false, 1), 0);
  // The image number passed equals the one recorded as loaded, so the call returns before touching
  // the bus.
  EXPECT_TRUE(sim_->transfers().empty());

  // The simulated MCU starts only with the handshake in place.
  EXPECT_EQ(chip->access.write_word(0x6047, 1), 0);
  EXPECT_FALSE(sim_->core().mcu_running());
  EXPECT_EQ(sim_->core().mcu_start_refusals(), 1u);
  ASSERT_EQ(zor400a_mcu_send_command(1, true), 0);
  EXPECT_TRUE(sim_->core().mcu_running());
  ASSERT_EQ(zor400a_mcu_send_command(0xF00F, false), 0);
  EXPECT_FALSE(sim_->core().mcu_running());
}

TEST_F(Zor400aSetters, TheStopWorkaroundRegisterTakesWritesOnlyAfterTheAccessSequence) {
  ASSERT_EQ(chip->access.write_word(0x6041, 0x0400), 0);
  // The refused write still returned 0, so it can only be noticed by reading the register back.
  EXPECT_EQ(sim_->peek(0x6041), 0);
  EXPECT_EQ(sim_->core().protected_writes_refused(), 1u);
  ASSERT_EQ(zor400a_access_sequence(), 0);
  ASSERT_EQ(chip->access.write_word(0x6041, 0x0400), 0);
  EXPECT_EQ(sim_->peek(0x6041), 0x0400);
  ASSERT_EQ(chip->access.write_word(0x6041, 0), 0);
  EXPECT_EQ(sim_->peek(0x6041), 0x0400) << "one write per unlock";
}

TEST_F(Zor400aSetters, IdleSetUpProgramsThresholdsPeriodAndRateAndWritesABaselineOnlyWhenGiven) {
  tsc_config.op_modes[0].mc.idle.pthd = 40;
  tsc_config.op_modes[0].sc.idle.nthd = -7;
  // The thresholds are taken through this global pointer, so it must point at the configured mode
  // before the set-up runs.
  op_mode = &tsc_config.op_modes[0];
  tsc_config.scan.idle.frame_rate = 60;
  tsc_config.mc.pts.cfg.bpriod = 20;
  tsc_config.mc.idle.bshift = 2;
  // A marker in the baseline area: it survives the call below, even though that call names 100
  // words, because the baseline pointer is null.
  sim_->poke(0x0774, 0x5555);
  ASSERT_EQ(zor400a_idle_setup(nullptr, 100, 0x0003), 0);
  EXPECT_EQ(sim_->peek(0x0774), 0x5555) << "no baseline, no RAM written";
  EXPECT_EQ(sim_->peek(0x600C), 40);
  // The threshold is written in two's complement, so -7 becomes 0xFFF9.
  EXPECT_EQ(sim_->peek(0x6011), 0xFFF9);
  EXPECT_EQ(sim_->peek(0x6005), 2 << 6);
  EXPECT_EQ(sim_->peek(0x6014), 1) << "60 x 20 / 1000";
  EXPECT_EQ(sim_->peek(0x6004), 0x0403);
  EXPECT_EQ(sim_->peek(0x600B), 32000 / 60);
  std::vector<int16_t> baseline(10, 77);
  ASSERT_EQ(zor400a_idle_setup(baseline.data(), baseline.size(), 0), 0);
  EXPECT_EQ(sim_->peek(0x0774 + 9), 77);
  tsc_config.mc.pts.cfg.bpriod = 60000;
  ASSERT_EQ(zor400a_idle_setup(nullptr, 0, 0), 0);
  // 60 x 60000 / 1000 = 3600 does not fit and is held at 1023.
  EXPECT_EQ(sim_->peek(0x6014), 1023);
}

TEST_F(Zor400aSetters, ScanModeAndStateFlags) {
  LogCapture log;
  sim_->clear_transfers();
  EXPECT_EQ(zor400a_set_scan_mode(static_cast<zor400x_scan_mode>(2), true), -1);
  EXPECT_TRUE(sim_->transfers().empty());
  ASSERT_EQ(zor400a_set_scan_mode(ZOR400X_MUTUAL_SINGLE_SHOT, true), 0);
  EXPECT_EQ(sim_->peek(0x6015), 0);
  zor_com_update_chip_state(ZOR400X_TTW, 1);
  zor_com_update_chip_state(ZOR400X_ACTIVE, 1);
  EXPECT_EQ(ctx_.Talo_TTW, 1);
  // Updating ZOR400X_ACTIVE with 1 leaves nothing to read back; a query for it still answers 0.
  EXPECT_EQ(zor_com_get_chip_state(ZOR400X_ACTIVE), 0);
  EXPECT_EQ(zor_com_inspection_select(0), nullptr);
  EXPECT_EQ(zor_com_configure_mutual_op_mode(nullptr, true), -1);
}

}  // namespace
