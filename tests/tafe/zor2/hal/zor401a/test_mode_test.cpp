// ZOR401A's calibration, diagnosis and tuning operations on the simulated
// controller after a bring-up: oscillator calibration, register dump,
// noise sensing, the AFE test mode with the simulated pause, scan control
// and CRC-protected frames the driver refuses.
#include <algorithm>
#include <iterator>
#include <string>
#include <thread>

#include "log_capture.h"
#include "sim_panel.h"
#include "sim_scan.h"
#include "zor401a_access.h"
#include "zor401a_afe_test.h"
#include "zor401a_rig.h"
#include "zor_common.h"

namespace {

using Zor401aOps = Zor401aRig;

// ---- oscillator calibration ---------------------------------------------------------------

TEST_F(Zor401aOps, CalibrationDoneAtTheFirstPollDoublesTheCountAndRestoresTheSyncRegisters) {
  bring_up();
  sim_->core().set_dco(1500, 0);
  // Both words have bit 15 set but differ below it, so a restore that swapped the two registers
  // would show.
  sim_->poke(0x601B, 0x8123);
  sim_->poke(0x601C, 0x8456);
  LogCapture log;
  uint16_t count = 0;
  ASSERT_EQ(zor401a_dco_calibration(&count, 7), 0) << log.dump();
  EXPECT_EQ(count, 3000);
  // The retry counter runs down from 100, so a logged 100 means the first poll already found the
  // calibration done. The run that never ends logs 0.
  EXPECT_TRUE(log.contains("Number of retries (100)")) << log.dump();
  // The second argument lands in bits 3 to 11: 7 << 3 is 0x38, and the mask 0xFF8 keeps nine bits.
  EXPECT_EQ(sim_->peek(0x6026), (7 << 3) & 0xFF8);
  EXPECT_EQ(sim_->peek(0x604A), 0x0607);
  EXPECT_EQ(sim_->core().analog(44), 0x0050);
  EXPECT_EQ(sim_->peek(0x601B), 0x8123) << "semi-in-cell scanning back as it was";
  EXPECT_EQ(sim_->peek(0x601C), 0x8456);
}

TEST_F(Zor401aOps, ACalibrationThatNeverEndsFailsAfterAHundredPollsWithSemiInCellLeftOff) {
  bring_up();
  // The soft reset clears the registers: the sync words are set again by a
  // write hook after it, as the panel's display sync would have them.
  sim_->core().stick_calibration(true);
  // The hook fires when the calibration writes its second argument to 0x6026. That write follows
  // the reset, so 0x8001 is still in the register when the polls give up.
  sim_->on_write(0x6026, [&](uint16_t, uint16_t) {
    sim_->poke(0x601B, 0x8001);
    return true;
  });
  LogCapture log;
  const uint64_t start = sim_->now_us();
  // A recognisable preset: if the failing path stored anything through the pointer, even zero, the
  // check on count would notice.
  uint16_t count = 0xABCD;
  // 511 is the largest argument the nine-bit field holds: 511 << 3 is 0xFF8, every bit of the
  // mask.
  EXPECT_EQ(zor401a_dco_calibration(&count, 511), -1);
  // A hundred polls of 1500 us make 150000 us on the simulator's clock. It is a lower bound, since
  // other waits in the calibration may add to it.
  EXPECT_GE(sim_->now_us() - start, 100u * 1500u);
  EXPECT_TRUE(log.contains("Number of retries (0)"));
  EXPECT_TRUE(log.contains("Calibration Failed!"));
  EXPECT_EQ(count, 0xABCD) << "no count read";
  EXPECT_EQ(sim_->peek(0x601B), 0x8001) << "the saved sync words are not written back";
  sim_->on_write(0x6026, {});
}

TEST_F(Zor401aOps, ACorruptedCountReplyFailsTheCalibration) {
  bring_up();
  // Every CRC reply from here on is corrupted: the first read refused is the
  // first sync register's.
  sim_->corrupt_crc(1000);
  LogCapture log;
  uint16_t count = 0;
  EXPECT_EQ(zor401a_dco_calibration(&count, 0), -1);
  EXPECT_TRUE(log.contains("chip_read_crc(): CRC failed"));
  // The calibration gives up at its first refused read, so most of the 1000 corrupted replies are
  // still pending and would hit later reads.
  sim_->clear_faults();
}

// ---- register dump -----------------------------------------------------------------------

TEST_F(Zor401aOps, TheRegisterDumpHoldsNineFilesOfTheControllersWords) {
  bring_up();
  // Four guard words follow the dump, so a write past its end changes a 0xEEEE instead of running
  // off the vector.
  std::vector<uint16_t> dump(ZOR401A_REG_DUMP_WORDS + 4, 0xEEEE);
  LogCapture log;
  ASSERT_EQ(chip->test.reg_dump(dump.data()), 0);
  EXPECT_TRUE(log.contains("ZOR401A register dump!"));
  EXPECT_EQ(dump[0], 9);
  // After the file count in word 0, each file is a word count, a start address and then its words.
  // The first takes words 1 and 2 for its header and 3 to 86 for data.
  EXPECT_EQ(dump[1], 84);
  EXPECT_EQ(dump[2], 0x6000);
  EXPECT_EQ(dump[3], 0xB3) << "the product id";
  // Data word n of the first file is register 0x6000 + n, so 0x6016 is found at 3 + 0x16 = 25.
  EXPECT_EQ(dump[3 + 0x16], sim_->peek(0x6016));
  // Each file starts where the data of the one before ends: 3 + 84 = 87 here, then 87 + 2 + 31 =
  // 120 for the third.
  const size_t file2 = 3 + 84;
  EXPECT_EQ(dump[file2], 31);
  EXPECT_EQ(dump[file2 + 1], 0x6080);
  const size_t file3 = file2 + 2 + 31;
  EXPECT_EQ(dump[file3], 44);
  EXPECT_EQ(dump[file3 + 1], 68);
  for (uint16_t k = 0; k < 44; ++k) EXPECT_EQ(dump[file3 + 2 + k], sim_->core().analog(68 + k)) << "analog " << 68 + k;
  // The last file has its header at 230 and 231 and its 64 words at 232 to 295, which brings the
  // dump to exactly 296 words.
  EXPECT_EQ(dump[230], 64);
  EXPECT_EQ(dump[231], 0x2200);
  for (uint16_t k = 0; k < 64; ++k) EXPECT_EQ(dump[232 + k], sim_->peek(0x2200 + k)) << "offset RAM " << k;
  EXPECT_EQ(dump[ZOR401A_REG_DUMP_WORDS], 0xEEEE) << "nothing past the 296 words";
}

// ---- noise sensing ---------------------------------------------------------------------------

TEST_F(Zor401aOps, NoiseSensingDrivesNoPatternOnTheInUseLinesAtLowerGain) {
  // The line count and mapping must be set before bring_up(), which configures the controller from
  // them. Twenty lines replace the rig's own panel so that the masks below spill into a second
  // word.
  sensor_config.info.tx_count = 20;
  for (uint8_t i = 0; i < 20; ++i) sensor_config.info.tx_mapping[i] = i;
  bring_up();
  ASSERT_EQ(chip->test.set_noise_sense_mode(true), 0);
  EXPECT_EQ(words(0x6022, 2), (std::vector<uint16_t>{0x7FFF, 0x001F}));
  EXPECT_EQ(words(0x0BB4, 2), (std::vector<uint16_t>{0x7FFF, 0x001F}));
  EXPECT_EQ(words(0x2000, 400), std::vector<uint16_t>(400, 0));
  EXPECT_EQ(words(0x2200, 32), std::vector<uint16_t>(32, 0));
  EXPECT_EQ(sim_->peek(0x6015), 0) << "single shot";
  // The cycle count is stored times 32: 8 * 32 = 256.
  EXPECT_EQ(sim_->peek(0x603C), 256) << "8 cycles";
  EXPECT_EQ(sim_->peek(0x602C), 1 << 3);
  EXPECT_EQ(sim_->core().analog(256), 0x200 | (15 << 5));
  EXPECT_EQ(pAfeCtx->irq_param.data.buffer_size, 20 * kRx);
}

TEST_F(Zor401aOps, NoiseSensingScansSeeTheNoiseOfTheirFrequency) {
  bring_up();
  ASSERT_EQ(chip->test.set_noise_sense_mode(false), 0);
  SimScanEngine scan(*sim_);
  scan.panel().mutual_at(3, 3) = 500;  // a finger: no drive, so no signal
  scan.set_noise_bands({{950, 1050, 300}});
  // Tunes to one frequency, takes a frame and returns the gap between its highest and lowest node.
  // The lambda returns a value, so only the non-fatal EXPECT forms compile inside it.
  const auto spread = [&](uint16_t khz) {
    EXPECT_EQ(chip->op_pt.set_mc_frequency(khz, 0), 0);
    EXPECT_NEAR(scan.scan_frequency_khz(), khz, 2) << "the simulator runs at the driver's frequency";
    const std::vector<int16_t> frame = scan.scan();
    EXPECT_EQ(frame.size(), static_cast<size_t>(kTx * kRx));
    const auto [lo, hi] = std::minmax_element(frame.begin(), frame.end());
    return *hi - *lo;
  };
  // A zero spread also shows that the finger is not seen: a signal at node (3, 3) alone would set
  // it apart from the rest.
  EXPECT_EQ(spread(250), 0) << "a quiet frequency";
  EXPECT_GT(spread(1000), 300) << "inside the noisy band";
  EXPECT_EQ(spread(1400), 0);
}

// ---- AFE test mode -----------------------------------------------------------------------------

TEST_F(Zor401aOps, TheTestModePausesEachSelfCapacitanceScanUntilReleased) {
  sensor_config.info.selfcap_rx_pulses = 1;
  bring_up();
  SimPanel panel(*sim_);
  panel.set_extra_rows({.self_rx = 1});
  // Kept from before the mode is enabled, because enabling clears bit 0x1000 in the live mask and
  // disabling sets it.
  const uint16_t mask = pAfeCtx->irq_param.status.error_mask;
  ASSERT_EQ(chip->test.enable_afe_test_mode(nullptr, E_AFE_TEST_SELF_CAP_2D_PAUSE), 0);
  EXPECT_NE(sim_->peek(0x6015) & 0x0800, 0);
  EXPECT_NE(sim_->peek(0x6003) & 0x1000, 0);
  // The pause status is enabled in 0x6003 but taken out of the error mask, so a pause interrupts
  // the host without counting as an error.
  EXPECT_EQ(pAfeCtx->irq_param.status.error_mask, mask & ~0x1000);
  EXPECT_FALSE(pAfeCtx->irq_pause_not_proc);

  // The scan halts at its pause and raises the pause status; nothing is
  // delivered until the driver releases it.
  const uint64_t before = panel.frames();
  // single_shot() does not return while the scan is paused, so it needs a thread of its own; this
  // one has to release it.
  std::thread scanner([&] { (void)panel.single_shot(); });
  // Polls in real time, up to 2000 sleeps of at least 200 us, about 400 ms, and stops as soon as
  // the pause is seen.
  for (int i = 0; i < 2000 && !panel.paused(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(200));
  ASSERT_TRUE(panel.paused());
  EXPECT_NE(sim_->status() & 0x1000, 0);
  EXPECT_EQ(panel.frames(), before);
  // Set by hand, as no interrupt handler runs here to note the pause; the update call has to
  // release the scan and clear the flag again.
  pAfeCtx->irq_pause_not_proc = true;
  ASSERT_EQ(chip->test.update_afe_test_mode(nullptr, E_AFE_TEST_SELF_CAP_2D_PAUSE), 0);
  // Joining first makes sure the released scan has delivered its frame before the counters are
  // read.
  scanner.join();
  EXPECT_EQ(panel.pause_releases(), 1u);
  EXPECT_EQ(panel.frames(), before + 1);
  EXPECT_FALSE(pAfeCtx->irq_pause_not_proc);
  EXPECT_EQ(sim_->peek(0x6016) & 0x0800, 0) << "the release bit is a strobe";

  ASSERT_EQ(chip->test.disable_afe_test_mode(nullptr, E_AFE_TEST_SELF_CAP_2D_PAUSE), 0);
  EXPECT_EQ(sim_->peek(0x6015) & 0x0800, 0);
  EXPECT_EQ(sim_->peek(0x6003) & 0x1000, 0);
  EXPECT_EQ(pAfeCtx->irq_param.status.error_mask, mask | 0x1000);
  (void)panel.single_shot();
  EXPECT_EQ(panel.frames(), before + 2) << "no pause once the mode is off";
}

TEST_F(Zor401aOps, TestModeCodesOtherThanThePauseChangeNoRegister) {
  bring_up();
  LogCapture log;
  // Drops the traffic of the bring-up, so the list holds only what the three calls below send.
  sim_->clear_transfers();
  EXPECT_EQ(chip->test.enable_afe_test_mode(nullptr, E_AFE_TEST_SELF_CAP_2D_BEST_TX_PH), 0);
  EXPECT_EQ(chip->test.disable_afe_test_mode(nullptr, E_AFE_TEST_SELF_CAP_2D_BEST_CORR_PH), 0);
  EXPECT_EQ(chip->test.update_afe_test_mode(nullptr, E_AFE_TEST_MAX), 0);
  EXPECT_TRUE(sim_->transfers().empty());
  EXPECT_EQ(log.count("zor401a_enable_afe_test_mode: Invalid afe test param = 2  received "), 1);
  EXPECT_EQ(log.count_at_level(3), 1) << "only the enable refusal is an error";
  // An unknown code returned 0 without a workspace, while a phase code needs one and fails. This
  // call comes after the log counts so that nothing it logs can enter them.
  EXPECT_EQ(chip->test.update_afe_test_mode(nullptr, E_AFE_TEST_SELF_CAP_2D_BEST_TX_PH), -1) << "no workspace";
}

struct PhaseCase {
  const char* name;
  e_self_cap_scan_mode mode;
  e_afe_test_update_param param;
  // Phases by column, copied into the TX, correlation and offset results alike; param decides
  // which of them the update reads. Columns not listed stay 0.
  std::vector<uint16_t> best;
  std::function<void(const sensor_tuning_t&)> check;
};

class Zor401aPhases : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(Zor401aPhases, DeriveTheSelfCapacitancePhasesFromTheTunedMutualOnes) {
  const PhaseCase& c = GetParam();
  // Zeroed, so a phase the update leaves alone reads 0; the checks that a mode skips the rows or
  // columns depend on it.
  sensor_tuning_t ws{};
  ws.self_cap_scan_mode = c.mode;
  // The TX phases have one more column than the correlation and offset ones.
  for (size_t k = 0; k < c.best.size() && k < std::size(ws.mut_tx_ph_param.best_phase); ++k) {
    ws.mut_tx_ph_param.best_phase[k] = c.best[k];
    // A fifth value, as in the {5, 0, 5, 0, 4} row, therefore goes to the TX phases alone.
    if (k < std::size(ws.mut_corr_ph_param.best_phase)) {
      ws.mut_corr_ph_param.best_phase[k] = ws.mut_offset_ph_param.best_phase[k] = c.best[k];
    }
  }
  ASSERT_EQ(zor401a_update_afe_test_mode(&ws, c.param), 0);
  c.check(ws);
}

const PhaseCase kPhases[] = {
    {"CorrelationRowsFromTheSecondAndFourthGroup",
     E_SELF_CAP_2D_ROWAB_DRIVE_ONLY,
     E_AFE_TEST_SELF_CAP_2D_BEST_CORR_PH,
     {0, 30, 0, 1},
     [](const sensor_tuning_t& ws) {
       // The second entry, 30, gives 24 and the fourth, 1, gives 32, which wraps to 0. Row A takes
       // the two results in slots 0 and 2, row B in slots 1 and 3.
       EXPECT_EQ(ws.selfcap_2d_rowa.tx_phase_delays[0], 24);
       EXPECT_EQ(ws.selfcap_2d_rowa.tx_phase_delays[2], 0) << "f(1) = 32 wraps to 0";
       EXPECT_EQ(ws.selfcap_2d_rowb.tx_phase_delays[1], 24);
       EXPECT_EQ(ws.selfcap_2d_rowb.tx_phase_delays[3], 0);
       EXPECT_EQ(ws.selfcap_2d_coln.cor_phase_delays[1], 0) << "mode 3 leaves the columns";
     }},
    {"CorrelationColumnsTakeTheBestPhases",
     E_SELF_CAP_2D_COL_DRIVE_ONLY,
     E_AFE_TEST_SELF_CAP_2D_BEST_CORR_PH,
     {3, 30, 7, 1},
     [](const sensor_tuning_t& ws) {
       // Columns take the phases unconverted, slot by slot, unlike the rows in the case above.
       EXPECT_EQ(ws.selfcap_2d_coln.cor_phase_delays[0], 3);
       EXPECT_EQ(ws.selfcap_2d_coln.cor_phase_delays[3], 1);
       EXPECT_EQ(ws.selfcap_2d_rowa.tx_phase_delays[0], 0) << "mode 2 leaves the rows";
     }},
    {"TxPhaseZeroGivesZeroCorrelationAndOffsetSixteen",
     E_SELF_CAP_2D_ROWAB_DRIVE_ONLY,
     E_AFE_TEST_SELF_CAP_2D_BEST_TX_PH,
     {0, 2, 6, 9},
     [](const sensor_tuning_t& ws) {
       // A TX phase p gives correlation 128 - 4p, wrapped at 128, and offset 16 - p: 0 gives 0 and
       // 16. Row A derives these from the first and third entries, row B from the second and
       // fourth.
       EXPECT_EQ(ws.selfcap_2d_rowa.cor_phase_delays[0], 0);
       EXPECT_EQ(ws.selfcap_2d_rowa.cor_phase_delays[1], 0);
       EXPECT_EQ(ws.selfcap_2d_rowa.offset_phase_delays[0], 16);
       // The TX phases themselves keep their own index: odd slots go to row A and even slots to
       // row B.
       EXPECT_EQ(ws.selfcap_2d_rowa.tx_phase_delays[1], 2);
       EXPECT_EQ(ws.selfcap_2d_rowa.tx_phase_delays[3], 9);
       EXPECT_EQ(ws.selfcap_2d_rowb.tx_phase_delays[0], 0);
       EXPECT_EQ(ws.selfcap_2d_rowb.tx_phase_delays[2], 6);
       // From the second entry, 2: 128 - 4 * 2 = 120. The offset on the next line comes from the
       // fourth entry, 9: 16 - 9 = 7.
       EXPECT_EQ(ws.selfcap_2d_rowb.cor_phase_delays[0], 128 - 8);
       EXPECT_EQ(ws.selfcap_2d_rowb.offset_phase_delays[1], 16 - 9);
     }},
    {"TxPhaseFiveGives108And11",
     E_SELF_CAP_2D_COL_DRIVE_ROWAB_DRIVE,
     E_AFE_TEST_SELF_CAP_2D_BEST_TX_PH,
     {5, 0, 5, 0, 4},
     [](const sensor_tuning_t& ws) {
       // 128 - 4 * 5 = 108 and 16 - 5 = 11. Slot 3 gets its 108 from the third entry, which is why
       // that one is 5 as well.
       EXPECT_EQ(ws.selfcap_2d_rowa.cor_phase_delays[0], 108);
       EXPECT_EQ(ws.selfcap_2d_rowa.cor_phase_delays[3], 108);
       EXPECT_EQ(ws.selfcap_2d_rowa.offset_phase_delays[0], 11);
       EXPECT_EQ(ws.selfcap_2d_coln.tx_phase_delays[4], 4) << "mode 4 also sets the columns";
     }},
    {"OffsetPhasesGoToTheColumns",
     E_SELF_CAP_2D_ROWAB_DRIVE_ONLY,
     E_AFE_TEST_SELF_CAP_2D_BEST_OFFSET_PH,
     {1, 2, 3, 4},
     [](const sensor_tuning_t& ws) {
       EXPECT_EQ(ws.selfcap_2d_coln.offset_phase_delays[0], 1);
       EXPECT_EQ(ws.selfcap_2d_coln.offset_phase_delays[3], 4);
     }},
    {"NoSelfCapacitanceChangesNothing",
     E_SELF_CAP_UNSUPPORTED,
     E_AFE_TEST_SELF_CAP_2D_BEST_TX_PH,
     {5, 5, 5, 5},
     [](const sensor_tuning_t& ws) {
       // Phases of 5 would give 108 here and 5 in the columns if any mode were applied, so zeros
       // mean nothing was written.
       EXPECT_EQ(ws.selfcap_2d_rowa.cor_phase_delays[0], 0);
       EXPECT_EQ(ws.selfcap_2d_coln.tx_phase_delays[0], 0);
     }},
};

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Zor401aPhases, ::testing::ValuesIn(kPhases),
                         [](const ::testing::TestParamInfo<PhaseCase>& i) { return std::string(i.param.name); });

// ---- scan control ------------------------------------------------------------------------------

TEST_F(Zor401aOps, AStopOfTheMcuScanDrainsTheFrameAtMostNinePassesAndClearsEveryFlag) {
  sensor_config.info.selfcap_tx_pulses = 1;
  bring_up();
  ASSERT_EQ(pAfeCtx->Talo_state, 1);
  // The frame never ends and asks for the drain word.
  unsigned drains = 0;
  // ORing the bits in at every read keeps them set however often the driver clears the status.
  sim_->on_read(0x6001, [](uint16_t, uint16_t stored) { return static_cast<uint16_t>(stored | 0x1001); });
  sim_->on_write(0x6016, [&](uint16_t, uint16_t v) {
    if (v == 0x0800) ++drains;
    return true;
  });
  // Raised by hand so that the stop has all four state flags to clear, not just those the bring-up
  // sets.
  pAfeCtx->Talo_idle = pAfeCtx->Talo_TTW = 1;
  LogCapture log;
  sim_->clear_transfers();
  const uint64_t start = sim_->now_us();
  (void)chip->scan.stop_scan();
  EXPECT_EQ(drains, 9u);
  EXPECT_TRUE(log.contains("Frame is still active"));
  EXPECT_TRUE(log.contains("zor401a_stop_scan Stopping talo"));
  // Ten waits of 1500 us, 15000 us in all: one wait more than the nine drains.
  EXPECT_GE(sim_->now_us() - start, 10u * 1500u);
  EXPECT_FALSE(sim_->core().mcu_running());
  EXPECT_EQ(sim_->peek(0x6004), 0);
  EXPECT_EQ(pAfeCtx->Talo_state + pAfeCtx->Talo_active + pAfeCtx->Talo_idle + pAfeCtx->Talo_TTW, 0);
  sim_->on_read(0x6001, {});
  // This hook counts into the local drains, so it must be removed before the test body returns.
  sim_->on_write(0x6016, {});
}

TEST_F(Zor401aOps, AnUnknownScanModeIsRefusedWithoutAWrite) {
  bring_up();
  sim_->clear_transfers();
  LogCapture log;
  EXPECT_EQ(chip->scan.set_scan_mode(static_cast<zor400x_scan_mode>(2), true), -1);
  EXPECT_TRUE(sim_->transfers().empty());
  EXPECT_TRUE(log.contains("zor401a_set_scan_mode: Unrecognized mode 2"));
}

TEST_F(Zor401aOps, SanitizeStopsTheScanAndRestoreStartsItAgain) {
  bring_up();
  ASSERT_EQ(chip->scan.sanitize_scan(), 0);
  EXPECT_EQ(sim_->peek(0x6016), 0);
  EXPECT_EQ(sim_->peek(0x604B), 0) << "the workaround pulse ends cleared";
  EXPECT_EQ(sim_->core().protected_writes_refused(), 0u) << "each workaround write was unlocked";
  ASSERT_EQ(chip->scan.restore_scan(), 0);
  EXPECT_EQ(sim_->peek(0x6016), 0x009F);
}

TEST_F(Zor401aOps, TheNoiseScanIsStartedByTheHostEvenWithSelfCapacitance) {
  sensor_config.info.selfcap_tx_pulses = 1;
  bring_up();
  // With self-capacitance on, the bring-up leaves the MCU scanning, so that scan is stopped before
  // the parameters in use change to the noise scan.
  ASSERT_EQ(chip->scan.stop_scan(), 0);
  chip->config.update_inuse_param(ZOR_NOISE_SCAN);
  LogCapture log;
  ASSERT_EQ(chip->scan.start_scan(true), 0);
  EXPECT_TRUE(log.contains("zor401a_start_scan: start scan in HAL 0x9f"));
  EXPECT_EQ(sim_->peek(0x6016), 0x009F);
  EXPECT_FALSE(sim_->core().mcu_running());
  EXPECT_EQ(pAfeCtx->Talo_active, 0);
}

}  // namespace
