// The controller driver brought up on a simulated ZOR401A through its own
// entries: what the controller holds afterwards, a scan decoded back to the
// panel, the bring-ups that must fail at their step, and CRC-protected
// frames that the controller or the driver refuses.
#include <functional>
#include <string>

#include "log_capture.h"
#include "sim_scan.h"
#include "zor401a_rig.h"
#include "zor401a_access.h"
#include "zor_common.h"
#include "zor_controller_def.h"

namespace {

using Zor401aBringUp = Zor401aRig;

TEST_F(Zor401aBringUp, InitLeavesTheControllerScanningAtTheOperatingPoint) {
  // Opening comes before zor_init, and the log capture is created in between so that the check for
  // messages at level 3 further down covers the whole initialization.
  ASSERT_EQ(zor_open(), 0);
  LogCapture log;
  ASSERT_EQ(zor_init(), 0) << log.dump();
  ASSERT_NO_FATAL_FAILURE(expect_model("ZOR401A", 0xB3));

  // Scanning: host-started free run, 120 Hz frame period.
  EXPECT_EQ(sim_->peek(0x6003), 0x00A0);
  EXPECT_EQ(sim_->peek(0x6015), 1);
  EXPECT_EQ(sim_->peek(0x6016), 0x009F);
  EXPECT_EQ(sim_->peek(0x0CB1), 1) << "the MCU's copy of the scan mode word";
  // The period is in counts of a 32 kHz clock: 32000 / 120 gives 266 after the integer division.
  EXPECT_EQ(sim_->peek(0x600B), 32000 / 120);
  // The three frame buffers start 998 words (0x03E6) apart. The same distance comes back in the
  // low bits of 0x6019, in the MCU word at 0x0BB8 and in the interrupt map's buffer_b, so these
  // must change together.
  EXPECT_EQ(words(0x6031, 3), (std::vector<uint16_t>{0x0000, 0x03E6, 0x07CC}));
  EXPECT_EQ(sim_->peek(0x6019), 0xC3E6);
  EXPECT_EQ(sim_->peek(0x6034), 10 | (3 << 8)) << "CDC and scan delay";
  EXPECT_EQ(sim_->peek(0x601A), kTx | (kRx << 6) | 0xB000);
  EXPECT_EQ(words(0x603C, 1)[0], 256);
  // This word is derived from the one checked just above: 0x1F0000 / 256 = 0x1F00. A change of the
  // value at 0x603C has to change it as well.
  EXPECT_EQ(sim_->peek(0x6047), 0x1F0000 / 256);
  EXPECT_EQ(sim_->peek(0x602C), 2 << 3);
  EXPECT_EQ(sim_->core().analog(68), 0x200 | (3 << 5) | 4) << "RX 0 gain and offset";
  EXPECT_EQ(sim_->core().analog(132), 0x200 | (3 << 5) | 4) << "RX 11";

  // Self-capacitance set-up of the operating point.
  EXPECT_EQ(sim_->peek(0x6035), (1 << 10) | 20);
  EXPECT_EQ(sim_->peek(0x603D), 128);
  EXPECT_EQ(sim_->peek(0x602D), 1 << 3);
  // The self-capacitance words lie inside the same block of the line: gain at 132 + 1 and fine DAC
  // at 132 + 3.
  EXPECT_EQ(sim_->core().analog(133), 0x4200 | (2 << 10) | (6 << 5) | 7) << "RX 11 self-capacitance gain";
  EXPECT_EQ(sim_->core().analog(135), 9 << 8) << "RX 11 fine DAC";
  EXPECT_EQ(sim_->core().analog(57), 5);
  EXPECT_EQ(sim_->peek(0x0CB3), 5) << "the MCU's copy of the RX coarse DAC";
  EXPECT_EQ(sim_->peek(0x0CB6 + 21), 9);

  // The polarity rows and enable words the driver generated are the
  // controller's, with the MCU's copies.
  const std::vector<uint16_t> rows = words(0x2000, 400);
  EXPECT_EQ(std::memcmp(rows.data(), MUT_POL_RAM, sizeof MUT_POL_RAM), 0);
  // The comparison above would also hold if both tables were still zero, so the first row must
  // show that something was generated.
  EXPECT_NE(rows[0], 0);
  EXPECT_EQ(words(0x6022, 2), (std::vector<uint16_t>{XCFG[0], XCFG[1]}));
  EXPECT_EQ(words(0x0BB4, 2), (std::vector<uint16_t>{XCFG[0], XCFG[1]}));
  EXPECT_EQ(words(0x6024, 2), (std::vector<uint16_t>{YCFG[0], YCFG[1]}));
  EXPECT_EQ(words(0x0BB6, 2), (std::vector<uint16_t>{YCFG[0], YCFG[1]}));

  // Calibration: counts doubled; voltages coded; one soft reset per DCO
  // measurement.
  EXPECT_EQ(common_param.dco_nmin, 2 * 5000);
  EXPECT_EQ(common_param.dco_nmax, 2 * (5000 + 18 * 511));
  EXPECT_EQ(sim_->core().analog(0x30), 1 | (1 << 2));
  EXPECT_EQ(sim_->core().analog(0x34), 1 | (1 << 2) | (3 << 11));
  EXPECT_EQ(sim_->core().analog(0x38), 3 << 14);
  EXPECT_EQ(sim_->core().analog(44), 0);
  EXPECT_EQ(sim_->core().dco_measurements(), 2u);
  EXPECT_EQ(sim_->core().rx_calibrations(), 1u);
  EXPECT_EQ(sim_->status() & sim_reg::kStatusReset, 0);

  // The MCU: RAM opened, the image in place, parameters written, halted.
  EXPECT_TRUE(sim_->core().mcu_ram_open());
  EXPECT_EQ(sim_->core().instruction_ram(), image_);
  EXPECT_FALSE(sim_->core().mcu_running());
  EXPECT_EQ(sim_->peek(0x0BB2), zor_def::kMcuHandshake);
  EXPECT_EQ(sim_->peek(0x0BCC), common_param.dco_nmin);
  EXPECT_EQ(sim_->peek(0x0BCD), common_param.dco_nmax);
  EXPECT_EQ(sim_->peek(0x0BC0), 0x1E01) << "the run-time block follows the touch-to-wake block";
  EXPECT_EQ(sim_->peek(0x0BB8), 998);
  EXPECT_EQ(sim_->peek(0x0D8A), 1);

  // The driver context.
  ASSERT_NE(pAfeCtx, nullptr);
  const irq_param& map = pAfeCtx->irq_param;
  EXPECT_EQ(map.status.error_mask, 0x6D80);
  EXPECT_EQ(map.status.slfcap_pause, 0x1000);
  EXPECT_EQ(map.data.buffer_b, 0x03E6);
  EXPECT_EQ(map.data.buffer_size, kTx * kRx);
  EXPECT_EQ(map.mcu_command.ttw, 52);
  EXPECT_EQ(map.mcu_control.address, 0x6051);
  EXPECT_EQ(map.mcu_init.init_flag.address, 0x0BB2);
  EXPECT_EQ(map.stop_scan_workaround.address, 0x604B);
  EXPECT_EQ(pAfeCtx->burst_freq, 250);
  // The interval is in microseconds: 1000000 / 120 gives 8333.
  EXPECT_EQ(pAfeCtx->scan_interval, 1000000 / 120);
  EXPECT_EQ(pAfeCtx->Talo_state, 0);
  EXPECT_EQ(pAfeCtx->Talo_active, 0);
  EXPECT_EQ(chip->init.num_of_frames_to_drop_on_por, 0) << "no self-capacitance scanning";
  EXPECT_TRUE(host_touch_driver_state().timers[0].armed);
  EXPECT_EQ(log.count_at_level(3), 0) << log.dump();

  // This comes last because it starts the MCU, while the checks above expect it to be halted.
  expect_start_command_runs_the_loaded_image();
}

TEST_F(Zor401aBringUp, WithSelfCapacitanceTheMcuStartsTheScanAndFramesCarryTheSelfRows) {
  // These settings must be made before bring_up, which derives the scan mode, the frame layout and
  // the MCU's start word from them. The square wave is asked for as well, to see that it is
  // refused with self-capacitance in use.
  sensor_config.info.selfcap_tx_pulses = 1;
  sensor_config.info.selfcap_rx_pulses = 1;
  sensor_config.info.bscan_pulses = 3;
  sensor_config.info.square_wave_en = 1;
  LogCapture log;
  bring_up();
  EXPECT_TRUE(log.contains("zor401a_initialize_mutual_scan Selfcap in use, can't enable square wave"));
  EXPECT_EQ(sim_->core().analog(0x32) & 0x80, 0);
  EXPECT_EQ(sim_->peek(0x6015), 0x85) << "free run, self-capacitance RX and TX";
  EXPECT_EQ(sim_->peek(0x0CB2), 0x00DF) << "three background pulses";
  EXPECT_TRUE(sim_->core().mcu_running()) << "the MCU starts the scan";
  EXPECT_EQ(sim_->peek(0x6016), 0x00DF) << "the MCU started it with the driver's start word";
  EXPECT_EQ(pAfeCtx->Talo_state, 1);
  EXPECT_EQ(pAfeCtx->Talo_active, 1);
  EXPECT_EQ(chip->init.num_of_frames_to_drop_on_por, 19);
  EXPECT_EQ(words(0x2000 + 300, 4), (std::vector<uint16_t>{0xAAAA, 0xAAAA, 0xAAAA, 0xAAA0}));
  EXPECT_EQ(sim_->peek(0x2000 + 125), 0x9AA8);
  EXPECT_EQ(sim_->peek(0x6028), sim_->peek(0x6026)) << "oscillators 2 and 3 follow oscillator 0";

  // Raw frame: mutual rows, three background rows, the self-capacitance RX
  // row at 726 and the TX row at 748.
  const zor_sensor_data_size& raw = chip->config.inuserawframe;
  // The raw frame has 30 mutual and 3 background rows of 22 samples, which is 33 x 22 = 726. The
  // RX row adds 22 to reach 748, and the TX row adds 30 for a total of 778, still below the 998
  // words between two buffers.
  EXPECT_EQ(raw.frame_data, 748 + 30);
  EXPECT_EQ(pAfeCtx->irq_param.data.buffer_size, raw.frame_data);
  SimScanEngine scan(*sim_);
  scan.set_extra_rows({.background = 3, .self_rx = 1, .self_tx = 1});
  scan.panel().mutual_at(4, 6) = 200;
  // The values differ along each row, so a row that starts at a wrong offset shows up as a wrong
  // number and not just as a missing one.
  for (int c = 0; c < kRx; ++c) scan.panel().background[c] = 10 + c, scan.panel().self_rx[c] = 100 + c;
  for (int t = 0; t < kTx; ++t) scan.panel().self_tx[t] = 300 + t;
  const std::vector<int16_t> frame = scan.scan();
  ASSERT_EQ(frame.size(), raw.frame_data);
  std::vector<int16_t> buf(ZOR_FRAME_BUFFER_SAMPLES, 0), parsed(ZOR_FRAME_BUFFER_SAMPLES, 0);
  ASSERT_EQ(chip->access.chip.read(0, reinterpret_cast<uint16_t*>(buf.data()), raw.frame_data), 0);
  chip->frame_process.pre_process(parsed.data(), buf.data());
  const zor_sensor_data_size& out = chip->config.inuseparsedframe;
  // Preprocessing doubles the mutual samples, so 200 comes back as about 400. The background and
  // self-capacitance rows below keep their scale: 10 + 5 = 15, 100 + 7 = 107 and 300 + 9 = 309.
  EXPECT_NEAR(parsed[4 * kRx + 6], 400, 1);
  // The extra rows follow the mutual part of the parsed frame: background rows 0 to 2, then the RX
  // row, then the TX row. The start of each is a multiple of kRx, also for the TX row, which is
  // longer than kRx.
  const int16_t* bg = parsed.data() + out.primarycap_data;
  for (int p = 0; p < 3; ++p) EXPECT_EQ(bg[p * kRx + 5], 15) << "background row " << p;
  EXPECT_EQ(bg[3 * kRx + 7], 107) << "self-capacitance RX row";
  EXPECT_EQ(bg[4 * kRx + 9], 309) << "self-capacitance TX row";
}

TEST_F(Zor401aBringUp, AScanOfTheControllerDecodesToThePanelImage) {
  bring_up();
  expect_scan_decodes_to_the_panel_image();
}

TEST_F(Zor401aBringUp, TheMcuRamStaysClosedToWritesUntilTheDriverOpensIt) {
  // Without the gate opened every parameter and image word is lost, so a
  // bring-up whose gate write fails must stop before loading.
  sim_->fail_address(0x6052);
  ASSERT_EQ(zor_open(), 0);
  LogCapture log;
  // zor_init returns a plain -1 here; which step failed can be told just from the number in the
  // log, -5 for the set-up of the MCU.
  EXPECT_EQ(zor_init(), -1);
  EXPECT_TRUE(log.contains("zor401a_initialize_mcu: Failed to unblock RAM access")) << log.dump();
  EXPECT_TRUE(log.contains("Failed to initialize AFE scan! (-5)"));
  EXPECT_FALSE(sim_->core().mcu_ram_open());
  EXPECT_NE(sim_->core().instruction_ram(), image_);
}

TEST_F(Zor401aBringUp, AMultiImageContainerLoadsItsActiveImageOnce) {
  // The idle image is of type 2 and stands first in the container, so the driver has to find the
  // active image by its type and not by its position.
  const std::vector<uint16_t> idle = sim_firmware_image(kImageWords, 2, kSimFirmwareProtocol, 0x0201);
  download(sim_firmware_container({idle, image_}), 1);
  bring_up();
  EXPECT_EQ(sim_->core().instruction_ram(), image_);
  EXPECT_EQ(firmware.current_supported_firmware, 1);
  LogCapture log;
  // Clearing the transfer list after the bring-up makes the empty list below prove that the second
  // request caused no bus traffic. The request names type 1, which current_supported_firmware
  // already holds.
  sim_->clear_transfers();
  EXPECT_EQ(zor401a_check_and_load_firmware(fw_image + firmware.firmware[ACTIVE_FW].start_offset, false, 1), 0);
  EXPECT_TRUE(log.contains("zor401a_check_and_load_firmware The right FW has already been loaded"));
  EXPECT_TRUE(sim_->transfers().empty()) << "nothing is written";
}

TEST_F(Zor401aBringUp, VoltagesOutsideTheControllersRangeAreLoggedAndClampedToTheNearestCode) {
  tsc_config.mc.vcm = 2000;
  tsc_config.sc.swing = 1800;
  ASSERT_EQ(zor_open(), 0);
  LogCapture log;
  ASSERT_EQ(zor_init(), 0) << log.dump();
  EXPECT_TRUE(log.contains("zor401a_get_vcm: invalid voltage settings (2000)! forcing default")) << log.dump();
  EXPECT_TRUE(log.contains("zor401a_get_swing: invalid voltage settings (1800)! forcing default")) << log.dump();
  EXPECT_EQ(log.count("zor401a_get_vcm: invalid voltage settings"), 1) << "the self VCM of 1800 is in range";
  // 2000 lies above the range and gives code 3, while the swing of 1800 lies below its range and
  // gives code 0. The normal bring-up has code 1 and code 3 in these places, so both clamps are
  // visible.
  EXPECT_EQ(sim_->core().analog(0x30), 1 | (3 << 2)) << "mutual VCM at its top code";
  EXPECT_EQ(sim_->core().analog(0x34), 1 | (3 << 2) | (0 << 11)) << "self swing at its bottom code";
}

// ---- bring-ups that fail ---------------------------------------------------------

struct Failure {
  const char* name;
  // Runs on the simulated controller before the driver is initialized, so the fault is in place
  // from the first access on.
  std::function<void(SimController&)> arrange;
  int result;
  // Fragments expected in the log. They tell the steps apart, since the result is -1 in each row
  // of the table.
  std::vector<std::string> logs;
};

// The rig is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class Zor401aBringUpFails : public Zor401aRig, public ::testing::WithParamInterface<Failure> {};

TEST_P(Zor401aBringUpFails, AtItsStep) {
  const Failure& f = GetParam();
  f.arrange(*sim_);
  expect_init_fails_at_its_step(f.result, f.logs);
}

// The number in brackets names the failed step: -1 the DCO minimum, -2 the DCO check, -4 the
// receiver calibration, -5 the MCU and -6 the mutual scan. In the first row the counts fall with
// the code, 20000 - 18 x 511 = 10802, so the minimum ends up above the maximum.
const Failure kFailures[] = {
    {"NminAboveNmax",
     [](SimController& sim) { sim.core().set_dco(20000, -18); },
     -1,
     {"zor401a_check_dco_calibration: Calibration Failed! Forcing reset!", "[ZOR401A] DCO calibration failed!",
      "Failed to initialize AFE scan! (-2)"}},
    {"OscillatorNeverEnds",
     [](SimController& sim) { sim.core().stick_calibration(true); },
     -1,
     {"Number of retries (0)", "Calibration Failed!", "[ZOR401A] DCO NMIN calibration failed!", "(-1)"}},
    {"AnalogWritesFail",
     [](SimController& sim) { sim.fail_address(0x602F); },
     -1,
     {"[ZOR401A] DCO calibration failed", "[ZOR401A] DCO NMIN calibration failed!", "(-1)"}},
    {"CorruptedReplyInTheFirstCalibration",
     [](SimController& sim) { sim.corrupt_crc(1); },
     -1,
     {"chip_read_crc(): CRC failed", "[ZOR401A] DCO calibration failed (-1)", "[ZOR401A] DCO NMIN calibration failed!",
      "(-1)"}},
    {"ReceiverDataReadFails",
     [](SimController& sim) { sim.fail_address(0x6080); },
     -1,
     {"[ZOR401A] failed to finish calibration", "[ZOR401A] Receiver calibration failed!", "(-4)"}},
    {"WrongProtocolWord",
     [](SimController&) {
       const auto bad = sim_firmware_image(Zor401aRig::kImageWords, 1, 5);
       const auto blob = sim_firmware_bytes(bad);
       // A failed ASSERT inside the lambda leaves just the lambda; the test body then still goes
       // on to the initialization.
       ASSERT_EQ(prepareToLoadfirmwareIn_init6(0, blob.data(), blob.size()), 0);
     },
     -1,
     {"loaded firmware uses protocol 0x0005", "zor401a_initialize_mcu Talo firmware download failed",
      "[ZOR401A] Microcontroller initialization failed!", "(-5)"}},
    {"NoActiveImageInTheContainer",
     [](SimController&) {
       // The only image is of type 2, so the container itself is accepted and the lack of a type 1
       // image shows up later, when the MCU is initialized.
       const auto blob = sim_firmware_container({sim_firmware_image(Zor401aRig::kImageWords, 2)});
       ASSERT_EQ(prepareToLoadfirmwareIn_init6(1, blob.data(), blob.size()), 0);
     },
     -1,
     {"zor401a_initialize_mcu ACTIVE FW doesn't exist", "zor401a_initialize_mcu Talo firmware download failed",
      "(-5)"}},
    {"ActiveDescriptorCheckingFewerWordsThanTheDownload",
     [](SimController&) {
       // The descriptor claims a check over 4 words while the image has kImageWords. Accepting it
       // would leave most of the downloaded words unchecked.
       const auto blob = sim_firmware_container({sim_firmware_image(Zor401aRig::kImageWords, 1)}, 4);
       ASSERT_EQ(prepareToLoadfirmwareIn_init6(1, blob.data(), blob.size()), 0);
     },
     -1,
     {"checks 4 words, the download takes", "zor401a_initialize_mcu Talo firmware download failed", "(-5)"}},
    {"ParameterBlockWriteFails",
     [](SimController& sim) { sim.fail_address(0x0C87); },
     -1,
     {"zor401a_initialize_mcu TALO config params failed", "(-5)"}},
    {"ScanStartFails",
     [](SimController& sim) { sim.fail_address(0x6031); },
     -1,
     {"[ZOR401A] failed to initialize mutual scan", "[ZOR401A] Mutual scan initialization failed!", "(-6)"}},
};

INSTANTIATE_TEST_SUITE_P(Table, Zor401aBringUpFails, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

}  // namespace
