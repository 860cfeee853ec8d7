// The controller driver brought up on a simulated ZOR400A: open, init and
// close through the driver's own entries, with the firmware the project's
// image generator builds, and what the controller holds afterwards; then a
// table of bring-ups that must fail, each at its own step.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "failing_alloc.h"
#include "log_capture.h"
#include "nixo.h"
#include "sim_controller.h"
#include "sim_core.h"
#include "sim_firmware.h"
#include "sim_scan.h"
#include "touch_driver_host.h"
#include "touch_platform.h"
#include "zeb_debug_trace.h"
#include "zor_bringup.h"
#include "zor_chip.h"
#include "zor_common.h"
#include "zor_controller_def.h"
#include "zor_driver.h"
#include "zor_driver_rig.h"

namespace {

// Opens and initialises the driver against a simulated controller, then reads back registers,
// analog words, instruction RAM, driver globals and log lines to see what the bring-up left
// behind. The fixture supplies the panel configuration and the rig a plain firmware image; a test
// that needs another identity, image or bus fault sets it before zor_init, which is where the
// identity is read, the clocks are calibrated and the image is loaded. zor_open has to come first.
// The state runs through globals such as pAfeCtx, chip, firmware and common_param, so the calls
// within a test depend on their order. The table at the end feeds a series of arrangements through
// one shared check.
constexpr uint16_t kImageWords = 10240;
// Shift binds tighter than OR, so this is 0xC001: the register address sits above bit 0 and bit 0
// marks a read.
constexpr uint16_t kProductIdRead = 0x6000 << 1 | 1;

// The shared 16 x 12 panel with one operating point at 250.
class DriverBringUp : public ZorDriverRig {
 protected:
  DriverBringUp() : ZorDriverRig(SimModel::ZOR400A, kImageWords) {}

  void configure_blocks() override { configure_panel_at_250(); }

  // Counts the recorded transfers whose first two bytes, low byte first, form the read word, that
  // is 0x01 then 0xC0. The record holds everything since it was last cleared, so callers clear it
  // right before zor_init.
  unsigned product_id_reads() const {
    unsigned n = 0;
    for (const auto& t : sim_->transfers()) {
      // The length test comes first because a transfer may be too short to hold a whole command
      // word.
      if (t.tx.size() >= 2 && (t.tx[0] | (t.tx[1] << 8)) == kProductIdRead) ++n;
    }
    return n;
  }
};

TEST_F(DriverBringUp, InitOnZor400aLeavesTheControllerScanningAtTheOperatingPoint) {
  ASSERT_EQ(zor_open(), 0);
  LogCapture log;
  ASSERT_EQ(zor_init(), 0) << log.dump();
  ASSERT_NO_FATAL_FAILURE(expect_model("ZOR400A", 0xB1));

  // Scanning: free run, started, 120 Hz frame period.
  EXPECT_EQ(sim_->peek(0x6003), 0x0020);
  EXPECT_EQ(sim_->peek(0x6015), 1);
  EXPECT_EQ(sim_->peek(0x6016), 0x009F);
  // Integer division gives 266, a period counted in 32 kHz ticks.
  EXPECT_EQ(sim_->peek(0x600B), 32000 / 120);
  // The two frame buffers and the baseline lie 954 words apart: 0, 954 (0x03BA) and 1908 (0x0774).
  EXPECT_EQ(words(0x602C, 3), (std::vector<uint16_t>{0x0000, 0x03BA, 0x0774}));
  EXPECT_EQ(sim_->peek(0x6019), 0xC3BA);
  EXPECT_EQ(sim_->peek(0x602F), 10);
  // The TX count fills the low bits, the RX count starts at bit 6, and 0xB000 is fixed on top.
  EXPECT_EQ(sim_->peek(0x601A), kTx | (kRx << 6) | 0xB000);
  // Cycle count 8 and gain select 2.
  EXPECT_EQ(sim_->peek(0x6036), 256);
  EXPECT_EQ(sim_->peek(0x603D), 7936);
  // The mask keeps bits 3 to 5 only, where a gain select of 2 reads as 2 << 3 = 0x10; the other
  // bits of the register are not judged here.
  EXPECT_EQ(sim_->peek(0x6027) & 0x38, 0x10);

  // The polarity rows the driver generated are the controller's.
  const std::vector<uint16_t> rows = words(0x2000, 400);
  // The comparison runs over the byte size of MUT_POL_RAM, so the 400 words read back (800 bytes)
  // must be at least as long as that table.
  EXPECT_EQ(std::memcmp(rows.data(), MUT_POL_RAM, sizeof MUT_POL_RAM), 0);
  // Without this line two all-zero tables would compare equal and the check above would prove
  // nothing.
  EXPECT_NE(rows[0], 0) << "the multi-drive rows are not empty";
  EXPECT_EQ(words(0x601F, 2), (std::vector<uint16_t>{XCFG[0], XCFG[1]}));
  EXPECT_EQ(words(0x6021, 2), (std::vector<uint16_t>{YCFG[0], YCFG[1]}));

  // Calibration: counts doubled; voltages coded.
  EXPECT_EQ(common_param.dco_nmin, 2 * 5000);
  // The upper count is 5000 + 18 x 511 = 14198, doubled to 28396. With the lower count of 10000
  // this leaves the span of 18396 that the frequency divider is computed from.
  EXPECT_EQ(common_param.dco_nmax, 2 * (5000 + 18 * 511));
  EXPECT_EQ(sim_->core().analog(0x30), 1 | (1 << 2));
  EXPECT_EQ(sim_->core().analog(0x38), 3 << 14);
  EXPECT_EQ(sim_->core().analog(0x2C), 0);
  EXPECT_EQ(sim_->core().dco_measurements(), 2u);
  EXPECT_EQ(sim_->boots(), 4u) << "power-on, the bring-up's reset pulse and one pin reset per DCO measurement";
  EXPECT_EQ(sim_->status() & sim_reg::kStatusReset, 0) << "each reset's status bit was cleared";
  EXPECT_EQ(sim_->core().rx_calibrations(), 1u);

  // The instruction RAM is the image; the MCU is left halted with the
  // handshake in place.
  EXPECT_EQ(sim_->core().instruction_ram(), image_);
  EXPECT_FALSE(sim_->core().mcu_running());
  EXPECT_EQ(sim_->peek(0x0B2E), zor_def::kMcuHandshake);
  EXPECT_EQ(sim_->peek(0x0B48), common_param.dco_nmin);

  // The driver context.
  ASSERT_NE(pAfeCtx, nullptr);
  EXPECT_EQ(pAfeCtx->notify, 1u);
  EXPECT_EQ(pAfeCtx->timeout_enb_flag, 1);
  EXPECT_EQ(pAfeCtx->irq_param.status.error_mask, 0x7D80);
  EXPECT_EQ(pAfeCtx->irq_param.data.buffer_size, chip->config.inuserawframe.frame_data);
  EXPECT_EQ(pAfeCtx->irq_param.mcu_init.init_flag.value, zor_def::kMcuHandshake);
  EXPECT_EQ(pAfeCtx->burst_freq, 250);
  // The interval is in microseconds and truncated: 1000000 / 120 = 8333.
  EXPECT_EQ(pAfeCtx->scan_interval, 1000000 / 120);
  EXPECT_EQ(pAfeCtx->Talo_state, 0);
  EXPECT_TRUE(host_touch_driver_state().timers[0].armed);
  EXPECT_EQ(log.count_at_level(3), 0) << log.dump();

  // Kept for last because it starts the MCU, which would upset the halted state expected above.
  expect_start_command_runs_the_loaded_image();
}

TEST_F(DriverBringUp, AfterInitAScanOfTheControllerDecodesToThePanelImage) {
  ASSERT_EQ(zor_open(), 0);
  ASSERT_EQ(zor_init(), 0);
  expect_scan_decodes_to_the_panel_image();
  EXPECT_TRUE(sim_->status() & sim_reg::kStatusReadyA);
}

TEST_F(DriverBringUp, AMultiImageContainerLoadsItsActiveImageOnceAndAFailedLoadMarksNothing) {
  const std::vector<uint16_t> idle = sim_firmware_image(kImageWords, 2, kSimFirmwareProtocol, 0x0201);
  // The idle image goes first in the container, so a loader that simply took the start of the blob
  // would put the wrong words into the instruction RAM.
  download(sim_firmware_container({idle, image_}), 1);
  ASSERT_EQ(zor_open(), 0);
  // The 10240 words go out in 8 chunks of 1280, so the fault sits at 0x3F00 and three chunks have
  // already been written when the load fails.
  sim_->fail_address(0x3000 + 3 * 1280);  // the fourth chunk
  EXPECT_EQ(zor_init(), -1);
  EXPECT_EQ(firmware.current_supported_firmware, 0) << "a half-written image is not the one in the MCU";

  // The second init runs on the context of the first open, which shows that a failed init can be
  // repeated without closing the driver.
  sim_->clear_faults();
  ASSERT_EQ(zor_init(), 0);
  EXPECT_EQ(sim_->core().instruction_ram(), image_);
  EXPECT_EQ(firmware.current_supported_firmware, 1);
  // The active image is found through the start offset in its descriptor, as it is not at the
  // start of the container.
  EXPECT_EQ(zor400a_check_and_load_firmware(fw_image + firmware.firmware[ACTIVE_FW].start_offset, true, 1), 0);
}

TEST_F(DriverBringUp, ProductIdReadsWaitBetweenAttemptsAndStopAfterTwenty) {
  sim_->wrong_identity(0x1234);
  ASSERT_EQ(zor_open(), 0);
  LogCapture log;
  sim_->clear_transfers();
  const uint64_t start = sim_->now_us();
  EXPECT_EQ(zor_init(), -1);
  // Twenty reads have nineteen waits between them. The bound is a lower limit, so other delays in
  // the init may add to it.
  EXPECT_GE(sim_->now_us() - start, 19u * ZOR_ID_RETRY_WAIT_US);
  EXPECT_EQ(product_id_reads(), 20u);
  EXPECT_EQ(chip, nullptr);
  EXPECT_EQ(log.count("Touch id invalid! Waiting for AFE to power up"), 20);
  EXPECT_TRUE(log.contains("zor_init: AFE not detected!"));
}

TEST_F(DriverBringUp, AnIdOnTheThirdReadIsAcceptedAfterTwoWaits) {
  // Two reads come back unready and the third yields 0xB2, an identity that is reported as ZOR400A
  // just like the 0xB1 of the plain bring-up.
  sim_->identity_not_ready(2);
  sim_->wrong_identity(0xB2);
  ASSERT_EQ(zor_open(), 0);
  LogCapture log;
  sim_->clear_transfers();
  const uint64_t start = sim_->now_us();
  ASSERT_EQ(zor_init(), 0) << log.dump();
  EXPECT_EQ(product_id_reads(), 3u);
  EXPECT_EQ(log.count("Touch id invalid! Waiting for AFE to power up"), 2);
  EXPECT_GE(sim_->now_us() - start, 2u * ZOR_ID_RETRY_WAIT_US);
  EXPECT_EQ(chip->hal_info.afe_id, 0xB2);
  EXPECT_STREQ(chip->hal_info.product_name, "ZOR400A");
}

TEST_F(DriverBringUp, ASecondOpenKeepsTheFirstOpensBuffers) {
  // Taken after the fixture has loaded its image. The image is therefore part of the starting
  // balance, and releasing it brings the count to -1.
  HeapSnapshot before;
  ASSERT_EQ(zor_open(), 0);
  const uint16_t* xfer = pAfeCtx->xfer_buf;
  ASSERT_EQ(zor_open(), 0);
  EXPECT_EQ(pAfeCtx->xfer_buf, xfer);
  zor_release_firmware();
  EXPECT_EQ(zor_close(), 0);
  EXPECT_EQ(pAfeCtx, nullptr);
  EXPECT_EQ(before.leaked_blocks(), -1) << "only the firmware image, released here, was there before";
  EXPECT_EQ(zor_close(), 1) << "no context";
}

TEST_F(DriverBringUp, OpenFailuresReturnMinusOneAndCloseReleasesWhatWasTaken) {
  ZebDebugTrace(ZEB_TRACE_AREA_AFE, 3, 0);  // the trace rings set themselves up at their first word
  HeapSnapshot before;
  // Each pass lets the k-th allocation fail. Once k exceeds the number of allocations zor_open
  // makes, the fault no longer fires, the open succeeds and the loop ends.
  for (int k = 1;; ++k) {
    FailNthAlloc fail(k);
    const int r = zor_open();
    if (!fail.fired()) {
      EXPECT_EQ(r, 0);
      EXPECT_GE(k, 9) << "context, two locks, four buffers and two feeds each failed once";
      break;
    }
    EXPECT_EQ(r, -1) << "allocation " << k;
    (void)zor_close();
    zor_release_firmware();
    // The image is released and loaded again so that every pass starts from the same heap balance.
    // Only the final release after the loop is left over, hence -1.
    download(sim_firmware_bytes(image_), 0);
  }
  (void)zor_close();
  zor_release_firmware();
  EXPECT_EQ(before.leaked_blocks(), -1);
}

TEST_F(DriverBringUp, HardwareCapabilityCountsClassesOfBothNoiseModes) {
  for (int i = 0; i < 6; ++i) {
    tsc_config.op_modes[i].mc.frequency = static_cast<uint16_t>(200 + 10 * i);
    // Operating modes 0 to 3 belong to noise mode 0 and modes 4 and 5 to noise mode 1, which gives
    // the 4 and 2 points per class expected below.
    tsc_config.op_modes[i].integration_mode = i < 4 ? 0 : 1;
  }
  tsc_config.scan.active.integration_mode[1].class_cnt = 1;
  sensor_config.button.count = 0x0102;
  sensor_config.info.bscan_pulses = 2;
  ASSERT_EQ(zor_open(), 0);
  afe_hal_hw_cap cap{};
  // An arbitrary marker that shows the call leaves this field alone.
  cap.pitch_size_um = 4321;
  ASSERT_EQ(zor_get_hw_cap(&cap), 0);
  EXPECT_EQ(cap.tx_lines, kTx);
  EXPECT_EQ(cap.rx_lines, kRx);
  EXPECT_EQ(cap.num_buttons, 2) << "the low byte";
  EXPECT_EQ(cap.num_noise_unit, 2);
  EXPECT_EQ(cap.num_noise_unit_freq_shift, kTx);
  EXPECT_EQ(cap.pitch_size_um, 4321) << "not named: the caller's value";
  const afe_hal_power_mode_capability& active = cap.power_mode[AFE_HAL_POWER_MODE_ACTIVE];
  EXPECT_TRUE(active.enabled);
  EXPECT_EQ(active.noise_mode[0].num_of_classes, 1);
  EXPECT_EQ(active.noise_mode[0].num_of_op_pts_per_class, 4);
  EXPECT_EQ(active.noise_mode[1].num_of_classes, 1);
  EXPECT_EQ(active.noise_mode[1].num_of_op_pts_per_class, 2);
  // This adds up the classes of both noise modes, 1 + 1, not the six operating modes.
  EXPECT_EQ(cap.num_op_pts, 2);
  // A class without an enabled operating mode counts nothing.
  for (int i = 4; i < 6; ++i) tsc_config.op_modes[i].mc.frequency = 0;
  ASSERT_EQ(zor_get_hw_cap(&cap), 0);
  EXPECT_EQ(cap.power_mode[AFE_HAL_POWER_MODE_ACTIVE].noise_mode[1].num_of_classes, 0);
  EXPECT_EQ(cap.num_op_pts, 1);
}

TEST_F(DriverBringUp, DeinitWaitsAndWithdrawsTheChip) {
  ASSERT_EQ(zor_open(), 0);
  ASSERT_EQ(zor_init(), 0);
  EXPECT_EQ(zor_deinit(), 0);
  EXPECT_EQ(chip, nullptr);
  // With the chip withdrawn there is no configuration to ask, so the size must come from a
  // fallback; starting at 0 proves that the call wrote it.
  uint16_t size = 0;
  zor_get_frame_size(&size);
  EXPECT_EQ(size, 9344);
}

// ---- bring-ups that fail ---------------------------------------------------------

struct Failure {
  const char* name;
  // Runs before the init and receives both the fixture and the simulator, so a row can change the
  // firmware as well as the controller.
  std::function<void(DriverBringUp&, SimController&)> arrange;
  // Expected result handed to the shared check: 0 for the first row, which recovers on its third
  // identity read, and -1 for the others.
  int result;
  std::vector<std::string> logs;
};

class DriverBringUpFails : public DriverBringUp, public ::testing::WithParamInterface<Failure> {
 public:
  // Public and static so that the table's lambdas, which are not members of the fixture, can load
  // an image through it.
  static void fresh_image(DriverBringUp&, const std::vector<uint16_t>& image) {
    download(sim_firmware_bytes(image), 0);
  }
};

TEST_P(DriverBringUpFails, AtItsStep) {
  const Failure& f = GetParam();
  f.arrange(*this, *sim_);
  ASSERT_NO_FATAL_FAILURE(expect_init_fails_at_its_step(f.result, f.logs));
  EXPECT_EQ(host_touch_driver_state().rails[1].mode, TS_POWER_MODE_ON) << "the rails stay on";
}

// The lambdas are only stored here and run inside the test, once a simulator exists. In the
// NminAboveNmax row the slope is negative: 20000 - 18 x 511 = 10802 lies below 20000, so the
// calibrated range is upside down.
const Failure kFailures[] = {
    {"IdentityOnTheThirdRead",
     [](DriverBringUp&, SimController& sim) {
       sim.identity_not_ready(2);
       sim.wrong_identity(0xB2);
     },
     0,
     {"Product ID = 178 / 0x00b2", "HW properly detected"}},
    {"TwentyBadReads",
     [](DriverBringUp&, SimController& sim) { sim.wrong_identity(0x00B7); },
     -1,
     {"AFE not detected!"}},
    {"NminAboveNmax",
     [](DriverBringUp&, SimController& sim) { sim.core().set_dco(20000, -18); },
     -1,
     {"Calibration Failed! Forcing reset!", "[ZOR400A] DCO calibration failed!",
      "Failed to initialize AFE scan! (-2)"}},
    {"WrongProtocolWord",
     [](DriverBringUp& rig, SimController&) {
       DriverBringUpFails::fresh_image(rig, sim_firmware_image(kImageWords, 1, 5));
     },
     -1,
     {"supported firmware protocol version is 0x0006, loaded firmware uses protocol 0x0005",
      "Talo firmware download failed", "[ZOR400A] Microcontroller initialization failed!",
      "Failed to initialize AFE scan! (-5)"}},
    {"StuckCalibration",
     [](DriverBringUp&, SimController& sim) { sim.core().stick_calibration(true); },
     -1,
     {"[ZOR400A] failed calibration", "[ZOR400A] Receiver calibration failed!", "(-4)"}},
    {"NoFirmware",
     [](DriverBringUp&, SimController&) { zor_release_firmware(); },
     -1,
     {"no firmware was downloaded", "Talo firmware download failed", "(-5)"}},
    {"NoActiveImageInTheContainer",
     [](DriverBringUp& rig, SimController&) {
       (void)rig;
       const auto idle = sim_firmware_image(kImageWords, 2);
       const auto blob = sim_firmware_container({idle});
       // An ASSERT is allowed here because the lambda returns void; it leaves the lambda, not the
       // test that called it.
       ASSERT_EQ(prepareToLoadfirmwareIn_init6(1, blob.data(), blob.size()), 0);
     },
     -1,
     {"ACTIVE FW doesn't exist", "(-5)"}},
    {"ActiveDescriptorCheckingFewerWordsThanTheDownload",
     [](DriverBringUp&, SimController&) {
       // The descriptor covers 4 words while the download would send 10240, so the load is refused
       // rather than sending words that were not checked.
       const auto blob = sim_firmware_container({sim_firmware_image(kImageWords, 1)}, 4);
       ASSERT_EQ(prepareToLoadfirmwareIn_init6(1, blob.data(), blob.size()), 0);
     },
     -1,
     {"checks 4 words, the download takes 10240", "Talo firmware download failed", "(-5)"}},
    {"PlatformFailureFinishingTheReceiverCalibration",
     [](DriverBringUp&, SimController& sim) { sim.fail_address(0x6080); },
     -1,
     {"[ZOR400A] failed to finish calibration", "(-4)"}},
};

// The row name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, DriverBringUpFails, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

}  // namespace
