// The noise scan from the console on the simulated controller: its CSV as
// computed by hand, its frames at the framework, its refusals, and the scan
// set-up it leaves behind whether it passes or fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "afe_config.h"
#include "inspection_jobs.h"
#include "inspection_rig.h"
#include "touch_driver_host.h"
#include "zeb_impl.h"
#include "zor_driver.h"
#include "zor_inspection_drv.h"

namespace {

// Row means alternate +A and -A at 1100 only: each row's samples are all
// the same, so every row mean is exact.
constexpr int32_t kA = 40;
// The job's first line: every frame read after it is the job's until it ends.
constexpr const char* kJobStart = "noise_scan_run: frequency: ";

std::vector<int32_t> alternating_rows(int32_t a) {
  std::vector<int32_t> rows;
  for (int r = 0; r < kSimTx; ++r) rows.push_back(r % 2 == 0 ? a : -a);
  return rows;
}

struct Panel {
  const char* name;
  SimModel model;
  const char* config;
};

void PrintTo(const Panel& p, std::ostream* os) { *os << p.name; }

class NoiseScanOnModel : public ::testing::TestWithParam<Panel> {};

TEST_P(NoiseScanOnModel, ReportsTheMeanAndVarianceOfTheRowMeansAtEachFrequency) {
  InspectionRig rig(GetParam().model, GetParam().config);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  rig.panel.set_interference(1100, alternating_rows(kA));
  const ScanSetup before = rig.setup();
  LogCapture log;

  const Reply r = console(rig.h, "noiseScan", {1000, 1200, 100, 2});

  // 1000 and 1200 see no signal; at 1100 the 32 row means (16 rows, 2
  // frames) are +-40 around a mean of 0: variance 32 x 1600 / 31.
  const std::string csv =
      "frequency,average,variance\n1000,0,0\n1100,0," + std::to_string(32 * kA * kA / 31) + "\n1200,0,0\n";
  EXPECT_EQ(r.status, ZEB_S_SUCCESS) << log.dump();
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.text, csv);
  EXPECT_TRUE(wait_job_frames(log, kJobStart, 6)) << "2 frames at each of 3 frequencies reach the framework";
  EXPECT_EQ(test_frames_seen(log) + job_frames_lost_logged(log, kJobStart, 6), 6)
      << "every frame handed over or its loss logged\n"
      << log.dump();
  EXPECT_EQ(log.count("noise_scan_run: frequency: "), 3);

  rig.panel.set_interference(1100, {});
  EXPECT_EQ(setup_changes(before, rig.setup()), "") << "the scan set-up is the one of before the scan";
  EXPECT_EQ(pAfeCtx->Testing, 0);
  EXPECT_TRUE(rig.finger_reported());
  EXPECT_TRUE(rig.down());
}

// The controller behind the host driver, scanning the moment a single shot
// is started: the next frame is ready while the interrupt handler still
// holds the one before it, as on a host slowed down (a sanitizer, a busy
// DSP). The panel's own schedule is stopped meanwhile.
class ScansAtOnce : public HostTouchDevice {
 public:
  // `before_shot` runs before each single shot the controller takes.
  explicit ScansAtOnce(InspectionRig& rig, std::function<void()> before_shot = {})
      : rig_(rig), before_shot_(std::move(before_shot)) {
    rig_.panel.stop();
    host_touch_driver_attach(this);
  }
  ~ScansAtOnce() override {
    host_touch_driver_attach(&rig_.sim);
    rig_.panel.start();
  }
  ScansAtOnce(const ScansAtOnce&) = delete;
  ScansAtOnce& operator=(const ScansAtOnce&) = delete;

  int spi_transfer(const uint8_t* tx, size_t tx_len, uint8_t* rx, size_t rx_len) override {
    const int r = rig_.sim.spi_transfer(tx, tx_len, rx, rx_len);
    if (rig_.panel.single_shot_mode() && rig_.panel.scanning()) {
      if (before_shot_) before_shot_();
      (void)rig_.panel.single_shot();
    }
    return r;
  }
  int gpio_set(uint32_t gpio, uint8_t level) override { return rig_.sim.gpio_set(gpio, level); }
  int gpio_get(uint32_t gpio, uint8_t* level) override { return rig_.sim.gpio_get(gpio, level); }
  void power_changed(uint32_t rail, int mode) override { rig_.sim.power_changed(rail, mode); }
  void spi_suspended() override { rig_.sim.spi_suspended(); }

 private:
  InspectionRig& rig_;
  std::function<void()> before_shot_;
};

TEST_P(NoiseScanOnModel, HandsOverEveryFrameWhenTheNextIsReadyBeforeTheLastIsHandedOver) {
  InspectionRig rig(GetParam().model, GetParam().config);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  LogCapture log;
  Reply r;
  {
    ScansAtOnce instant(rig);
    r = console(rig.h, "noiseScan", {1000, 1200, 100, 2});
    EXPECT_TRUE(wait_job_frames(log, kJobStart, 6)) << "2 frames at each of 3 frequencies reach the framework";
  }
  EXPECT_EQ(r.status, ZEB_S_SUCCESS) << log.dump();
  EXPECT_EQ(r.text, "frequency,average,variance\n1000,0,0\n1100,0,0\n1200,0,0\n");
  EXPECT_EQ(test_frames_seen(log) + job_frames_lost_logged(log, kJobStart, 6), 6) << log.dump();
  EXPECT_TRUE(rig.finger_reported());
  EXPECT_TRUE(rig.down());
}

// Every record of the framework's pool taken and held by the test, so that
// each frame read meanwhile is lost for want of one; given back on leaving.
class RecordsHeld {
 public:
  explicit RecordsHeld(zebHandle h) : h_(h) {}
  ~RecordsHeld() {
    for (void* r : held_) (void)ZebAFE_ReturnHALFrameDataBufferToQueue(h_, r);
  }
  RecordsHeld(const RecordsHeld&) = delete;
  RecordsHeld& operator=(const RecordsHeld&) = delete;

  // Takes the records as the framework gives them back; true once all are held.
  bool take_all() {
    return sim_eventually([&] {
      void* r = nullptr;
      while (held_.size() < ZEB_HAL_FRAME_RECORD_COUNT && ZebAFE_GetHALFrameDataBufferFromQueue(h_, &r) == 1)
        held_.push_back(r);
      return held_.size() == ZEB_HAL_FRAME_RECORD_COUNT;
    });
  }

 private:
  zebHandle h_;
  std::vector<void*> held_;
};

TEST(NoiseScanConsole, AJobFrameLostForWantOfARecordLeavesTheNextNormalFrameATouchFrame) {
  InspectionRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  Reply r;
  {
    ScansAtOnce instant(rig);
    RecordsHeld records(rig.h);
    ASSERT_TRUE(records.take_all()) << "the panel is stopped: the framework gives every record back";
    LogCapture log;
    r = console(rig.h, "noiseScan", {1000, 1100, 100, 1});
    EXPECT_TRUE(wait_job_frames(log, kJobStart, 2));
    EXPECT_EQ(job_frames_lost_logged(log, kJobStart, 2), 2) << log.dump();
    EXPECT_EQ(test_frames_seen(log), 0);
  }
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  // The records are back and the panel runs: no job is on, so no frame from
  // here on is handed over as the job's.
  LogCapture after;
  EXPECT_TRUE(rig.wait_frames(3));
  EXPECT_TRUE(rig.finger_reported());
  EXPECT_EQ(test_frames_seen(after), 0) << after.dump();
  EXPECT_TRUE(rig.down());
}

TEST(NoiseScanConsole, TheAverageTakesTheRowMeansOfEveryFrame) {
  InspectionRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  LogCapture log;
  Reply r;
  {
    // At 1100 the rows read +A in one frame and +3A in the next.
    int shot = 0;
    ScansAtOnce alternating(rig, [&] {
      const int32_t a = shot++ % 2 == 0 ? kA : 3 * kA;
      rig.panel.set_interference(1100, std::vector<int32_t>(kSimTx, a));
    });
    r = console(rig.h, "noiseScan", {1000, 1200, 100, 2});
    EXPECT_TRUE(wait_test_frames(log, 6));
  }
  rig.panel.set_interference(1100, {});
  EXPECT_EQ(r.status, ZEB_S_SUCCESS) << log.dump();
  // 16 row means of A and 16 of 3A: mean 2A, each A from it.
  EXPECT_EQ(r.text, "frequency,average,variance\n1000,0,0\n1100," + std::to_string(2 * kA) + "," +
                        std::to_string(32 * kA * kA / 31) + "\n1200,0,0\n");
  EXPECT_TRUE(rig.down());
}

INSTANTIATE_TEST_SUITE_P(Models, NoiseScanOnModel,
                         ::testing::Values(Panel{"Zor400a", SimModel::ZOR400A, "touchsim.toml"},
                                           Panel{"Zor401a", SimModel::ZOR401A, "touchsim_zor401a.toml"},
                                           Panel{"Zor400b", SimModel::ZOR400B, "touchsim_zor400b.toml"}),
                         [](const ::testing::TestParamInfo<Panel>& i) { return std::string(i.param.name); });

TEST(NoiseScanConsole, TheSweepEndsAtTheLastGridFrequencyNotAboveEnd) {
  InspectionRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3)) << "the algorithm has its baseline before any finger";
  struct Sweep {
    std::vector<int32_t> args;
    const char* csv;
  };
  const Sweep sweeps[] = {
      // End off the grid: 1150 is never measured.
      {{1000, 1150, 100, 1}, "frequency,average,variance\n1000,0,0\n1100,0,0\n"},
      // One frequency; the next one (4000 + 65535) must not wrap back into range.
      {{4000, 4000, 65535, 1}, "frequency,average,variance\n4000,0,0\n"},
      {{1000, 1200, 60000, 3}, "frequency,average,variance\n1000,0,0\n"},
  };
  for (const Sweep& w : sweeps) {
    const Reply r = console(rig.h, "noiseScan", w.args);
    EXPECT_EQ(r.status, ZEB_S_SUCCESS) << w.args[0];
    EXPECT_EQ(r.text, w.csv);
  }
  EXPECT_TRUE(rig.finger_reported());
  EXPECT_TRUE(rig.down());
}

TEST(NoiseScanConsole, RefusedArgumentsReturnTheReasonAndLeaveTheScanAlone) {
  InspectionRig rig;
  ASSERT_TRUE(rig.up());
  const ScanSetup before = rig.setup();
  LogCapture log;
  // runAFETest 1 hands the job no argument at all. A refusal is answered
  // with result -1, the job's reason and the usage text.
  PrivilegedSession admin;
  const Reply none = console(rig.h, "runAFETest", {1});
  EXPECT_EQ(none.status, ZEB_S_SUCCESS);
  EXPECT_EQ(none.result, -1);
  EXPECT_EQ(none.text.rfind("Invalid argument size\n", 0), 0u) << none.text;
  const Reply order = console(rig.h, "noiseScan", {1200, 1000, 100, 2});
  EXPECT_EQ(order.status, ZEB_S_SUCCESS);
  EXPECT_EQ(order.result, -1);
  EXPECT_EQ(order.text.rfind("Start frequency > End frequency\n", 0), 0u) << order.text;
  EXPECT_EQ(log.count("afe_hal_test arguments invalid"), 2);
  EXPECT_EQ(test_frames_seen(log), 0);
  EXPECT_EQ(setup_changes(before, rig.setup()), "");
  EXPECT_TRUE(rig.wait_frames(3)) << "normal frames go on";
  EXPECT_TRUE(rig.down());
}

// ---- the argument checks, on the job record itself ----

struct Refusal {
  const char* name;
  std::vector<int32_t> args;
  uint16_t tx_count;
  int code;
  const char* text;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class NoiseScanRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(NoiseScanRefusal, WritesItsTextAtTheStartOfTheBuffer) {
  const Refusal& c = GetParam();
  const uint16_t tx = sensor_config.info.tx_count;
  sensor_config.info.tx_count = c.tx_count;
  zor_inspection_context ctx{};
  char out[256];
  std::memset(out, 0x7f, sizeof out);
  const int code = noise_scan.config(&ctx, c.args.data(), static_cast<int>(c.args.size()), out, sizeof out);
  sensor_config.info.tx_count = tx;
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(std::string(out, ctx.output_offset), c.text);
  if (c.code == AFE_HAL_OK) {
    EXPECT_EQ(ctx.state, static_cast<uint16_t>(c.args[0]));
    EXPECT_EQ(ctx.sub_state, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoiseScanRefusal,
    ::testing::Values(
        Refusal{"ThreeArguments", {1000, 1200, 100}, 16, AFE_HAL_EINVAL, "Invalid argument size\n"},
        Refusal{"NoArgument", {}, 16, AFE_HAL_EINVAL, "Invalid argument size\n"},
        Refusal{"StartLow", {249, 1200, 100, 2}, 16, AFE_HAL_EINVAL, "Start frequency too low\n"},
        Refusal{"StartHigh", {4001, 4001, 100, 2}, 16, AFE_HAL_EINVAL, "Start frequency too high\n"},
        Refusal{"EndLow", {250, 249, 100, 2}, 16, AFE_HAL_EINVAL, "End frequency too low\n"},
        Refusal{"EndHigh", {250, 4001, 100, 2}, 16, AFE_HAL_EINVAL, "End frequency too high\n"},
        Refusal{"StartAboveEnd", {1200, 1000, 100, 2}, 16, AFE_HAL_EINVAL, "Start frequency > End frequency\n"},
        Refusal{"IntervalZero",
                {1000, 1200, 0, 2},
                16,
                AFE_HAL_EINVAL,
                "Frequency interval is 0, test will not terminate\n"},
        Refusal{"Interval9",
                {250, 4000, 9, 1},
                16,
                AFE_HAL_EINVAL,
                "Frequency interval will cause buffer overflow, suggest interval >= 10, or adjust start/end\n"},
        Refusal{"Interval10", {250, 4000, 10, 1}, 16, AFE_HAL_OK, ""},
        Refusal{"IterationZero", {1000, 1200, 100, 0}, 16, AFE_HAL_EINVAL, "Iteration is 0\n"},
        Refusal{"Iteration80Of28Rows", {1000, 1200, 100, 80}, 28, AFE_HAL_OK, ""},
        Refusal{"Iteration81Of28Rows", {1000, 1200, 100, 81}, 28, AFE_HAL_EINVAL, "Iteration above 80\n"},
        Refusal{"NoRows", {1000, 1200, 100, 1}, 0, AFE_HAL_EINVAL, "Iteration above 0\n"},
        Refusal{"StartReadAsLow16Bits", {65536 + 250, 300, 50, 1}, 16, AFE_HAL_OK, ""}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST(NoiseScanRefusalText, CountsOnlyWhenTheRoomIsGreaterThanTheText) {
  const std::string text = "Invalid argument size\n";
  const int32_t args[3] = {1000, 1200, 100};
  struct Room {
    int size;
    int code;
    uint32_t offset;
  };
  for (const Room& room :
       {Room{0, AFE_HAL_ENOMEM, 0}, Room{static_cast<int>(text.size()), AFE_HAL_ENOMEM, 0},
        Room{static_cast<int>(text.size()) + 1, AFE_HAL_EINVAL, static_cast<uint32_t>(text.size())}}) {
    zor_inspection_context ctx{};
    std::vector<char> out(text.size() + 8, '\x7f');
    EXPECT_EQ(noise_scan.config(&ctx, args, 3, out.data(), room.size), room.code) << room.size;
    EXPECT_EQ(ctx.output_offset, room.offset) << room.size;
    EXPECT_EQ(out[static_cast<size_t>(room.size)], '\x7f') << "nothing is written past the buffer of " << room.size;
  }
  zor_inspection_context ctx{};
  EXPECT_EQ(noise_scan.config(&ctx, args, 3, nullptr, 64), AFE_HAL_EDATA);
}

// ---- failures after init ----

struct Failure {
  const char* name;
  std::function<void(InspectionRig&)> arrange;
  std::vector<int32_t> args;
  int out_size;
};

void PrintTo(const Failure& c, std::ostream* os) { *os << c.name; }

class NoiseScanFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(NoiseScanFailure, LeavesTheScanSetUpAsBeforeAndFingersAreReportedAgain) {
  const Failure& c = GetParam();
  InspectionRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  const ScanSetup before = rig.setup();
  const uint16_t intg = sensor_config.info.noise_scan_intg_time;
  c.arrange(rig);
  LogCapture log;
  const Reply r = console(rig.h, "noiseScan", c.args, 255, c.out_size);
  sensor_config.info.noise_scan_intg_time = intg;
  zor_inspection_set_frame_timeout(0);
  EXPECT_EQ(r.status, ZEB_S_EFAIL) << log.dump();
  EXPECT_EQ(r.used, 0u) << "a failed job hands back no text";
  EXPECT_TRUE(log.contains("[TouchAFE] test failed"));
  EXPECT_EQ(pAfeCtx->Testing, 0);
  EXPECT_EQ(setup_changes(before, rig.setup()), "");
  EXPECT_TRUE(rig.finger_reported()) << log.dump();
  EXPECT_TRUE(rig.down());
}

INSTANTIATE_TEST_SUITE_P(Table, NoiseScanFailure,
                         ::testing::Values(
                             // The cycle count for 10 us is refused: 12 RX lines take 14.4 us.
                             Failure{"ShortIntegrationTime",
                                     [](InspectionRig&) { sensor_config.info.noise_scan_intg_time = 10; },
                                     {1000, 1200, 100, 2},
                                     kReplyBytes},
                             // 15 us leaves 0.6 us after the conversion: no whole cycle, where
                             // the count once wrapped to 255.
                             Failure{"IntegrationTimeJustAboveTheConversion",
                                     [](InspectionRig&) { sensor_config.info.noise_scan_intg_time = 15; },
                                     {1000, 1200, 100, 2},
                                     kReplyBytes},
                             // Header and one line fit, the second line does not.
                             Failure{"CsvTooLarge", [](InspectionRig&) {}, {1000, 1200, 100, 1}, 40},
                             // The controller falls silent: the job is abandoned after the
                             // frame time-out.
                             Failure{"NoFrames",
                                     [](InspectionRig& rig) {
                                       zor_inspection_set_frame_timeout(200);
                                       rig.panel.fault(SimFault::Silence, 600000);
                                     },
                                     {1000, 1200, 100, 1},
                                     kReplyBytes}),
                         [](const ::testing::TestParamInfo<Failure>& i) { return std::string(i.param.name); });

}  // namespace
