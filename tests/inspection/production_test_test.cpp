// The production test from the console on the simulated ZOR400A: the
// reference configuration, the virtual panel with its faults, the frames the
// controller scans for each mode, and the report the console returns. After
// every run the controller is set up as before and a finger is reported.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <fstream>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "inspection_rig.h"
#include "zor_chip.h"

namespace {

// The console's production test into a buffer of `out_size` bytes, marked
// beyond it.
Reply production_test(SimRig& rig, std::vector<int32_t> args, int out_size = 256 * 1024,
                      std::vector<char>* keep = nullptr) {
  std::vector<char> local;
  std::vector<char>& out = keep != nullptr ? *keep : local;
  out.assign(static_cast<size_t>(out_size) + 256, '\x5A');
  return console_into(rig.h, "productionTest", args, 0, out.data(), out_size);
}

// The columns of the summary's data line.
std::vector<std::string> summary_columns(const std::string& report) {
  const size_t a = report.find('\n') + 1;
  const std::string line = report.substr(a, report.find('\n', a) - a);
  std::vector<std::string> cols;
  std::stringstream s(line);
  for (std::string c; std::getline(s, c, ',');) cols.push_back(c);
  return cols;
}

// The report with its two varying columns (Sequence, Total Time) fixed.
std::string normalised(const std::string& report) {
  const size_t a = report.find('\n') + 1;
  const size_t b = report.find('\n', a);
  std::string line = report.substr(a, b - a);
  std::vector<std::string> cols;
  std::stringstream s(line);
  for (std::string c; std::getline(s, c, ',');) cols.push_back(c);
  if (cols.size() < 16) return report;
  cols[3] = "N";
  cols[15] = "T";
  std::string joined;
  for (size_t i = 0; i < cols.size(); ++i) joined += (i ? "," : "") + cols[i];
  return report.substr(0, a) + joined + report.substr(b);
}

std::string golden_path(const std::string& name) {
  return std::string(TOUCH_SOURCE_DIR) + "/tests/inspection/golden/" + name;
}

void expect_golden(const std::string& report, const std::string& name) {
  const std::string want_path = golden_path(name);
  std::ifstream f(want_path, std::ios::binary);
  if (!f || std::getenv("TOUCH_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(want_path, std::ios::binary) << normalised(report);
    if (!f) ADD_FAILURE() << "golden file written: " << want_path;
    return;
  }
  const std::string want((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(normalised(report), want) << "golden " << name;
}

// The engine on one simulated model; after every test the scan set-up is as
// before and a finger is reported.
class Road {
 protected:
  // The virtual panel stops scanning before the engine closes, so that no
  // frame is in flight while the framework takes the AFE down.
  ~Road() {
    if (rig != nullptr) rig->panel.stop();
  }
  void start(SimModel model, const char* config) {
    rig = std::make_unique<InspectionRig>(model, config);
    ASSERT_TRUE(rig->up());
    ASSERT_TRUE(rig->wait_frames(20));
    before = rig->setup();
  }
  void finish() {
    if (rig == nullptr) return;
    rig->panel.set_defects({});
    rig->panel.clear_node_noise();
    rig->panel.set_noise_bands({});
    rig->panel.set_offset(0);
    rig->panel.set_pattern({});
    EXPECT_EQ(setup_changes(before, rig->setup()), "") << "controller set-up after the test";
    EXPECT_TRUE(rig->finger_reported()) << "a finger after the test";
  }
  std::unique_ptr<InspectionRig> rig;
  ScanSetup before;
};

class ProductionTestRoad : public ::testing::Test, public Road {
 protected:
  void SetUp() override { start(SimModel::ZOR400A, "touchsim.toml"); }
  void TearDown() override {
    if (!HasFatalFailure()) finish();
  }
};

// A panel of its own character: a receiver offset and a coupling that falls
// along the TX lines and rises along the RX lines (2.6 % from corner to
// corner), which the window, the spread and the 2 x 2 differences allow.
void characterise(SimPanel& panel) {
  panel.set_offset(-150);
  std::vector<double> pattern(kSimTx * kSimRx);
  for (int t = 0; t < kSimTx; ++t) {
    for (int c = 0; c < kSimRx; ++c) pattern[t * kSimRx + c] = 0.001 * c - 0.001 * t;
  }
  panel.set_pattern(pattern);
}

TEST_F(ProductionTestRoad, AGoodPanelPassesWithTheFullReport) {
  characterise(rig->panel);
  const Reply c = production_test(*rig, {0xFF, 1700000000});
  ASSERT_EQ(c.status, ZEB_S_SUCCESS) << c.text;
  EXPECT_EQ(c.result, 0);
  const std::vector<std::string> cols = summary_columns(c.text);
  ASSERT_EQ(cols.size(), 16u) << c.text.substr(0, 600);
  EXPECT_EQ(cols[1], "400A");
  EXPECT_EQ(cols[4], "2023-11-14 22:13:20 (UTC)");
  EXPECT_EQ(cols[6], "PASSED");
  EXPECT_EQ(c.used, c.text.size() + 1) << "the reply counts its terminating zero";
  expect_golden(c.text, "production_test_good_panel.txt");

  const Reply again = production_test(*rig, {0xFF, 1700000000});
  ASSERT_EQ(again.status, ZEB_S_SUCCESS);
  EXPECT_EQ(std::stoi(summary_columns(again.text)[3]), std::stoi(cols[3]) + 1) << "the sequence counts runs";
}

TEST_F(ProductionTestRoad, AnOpenTxLineFailsDriveSenseAndPixelWithTheFullReport) {
  characterise(rig->panel);
  SimDefects d;
  d.open_tx = 6;
  rig->panel.set_defects(d);
  const Reply c = production_test(*rig, {0xFF, 1700000000});
  ASSERT_EQ(c.status, ZEB_S_SUCCESS) << c.text;
  EXPECT_EQ(c.result, 0x4A);
  expect_golden(c.text, "production_test_open_tx.txt");
}

// What the report says of a defect.
struct Outcome {
  int32_t status;
  const char* comment;
  int bad_drive, bad_sense, bad_pixel;  // -1: not checked
};

// ZOR400B drives one line a cycle and its reference configuration allows no
// uniformity spread, so a defect shows differently there; its drive test
// reads the first TX row for every step (the model selects no drive line).
struct Defect {
  const char* name;
  SimDefects defects;
  int noisy_tx, noisy_rx;   // -1: none
  Outcome multi_drive;      // ZOR400A, ZOR401A
  Outcome single_drive;     // ZOR400B
  const char* result_line;  // must stand in the report, or null
};

SimDefects with(void (*f)(SimDefects&)) {
  SimDefects d;
  f(d);
  return d;
}

struct Model {
  const char* name;
  SimModel model;
  const char* config;
};

// Both models; ZOR401A's frames carry background and self-capacitance rows.
class DefectRoad : public ::testing::TestWithParam<std::tuple<Model, Defect>>, public Road {
 protected:
  void SetUp() override { start(std::get<0>(GetParam()).model, std::get<0>(GetParam()).config); }
  void TearDown() override {
    if (!HasFatalFailure()) finish();
  }
};

TEST_P(DefectRoad, TheReportNamesTheFailedModes) {
  const Defect& d = std::get<1>(GetParam());
  const Outcome& p = std::get<0>(GetParam()).model == SimModel::ZOR400B ? d.single_drive : d.multi_drive;
  rig->panel.set_defects(d.defects);
  if (d.noisy_tx >= 0) rig->panel.set_node_noise(d.noisy_tx, d.noisy_rx, 60);
  const Reply c = production_test(*rig, {0xFF});
  ASSERT_EQ(c.status, ZEB_S_SUCCESS) << c.text;
  EXPECT_EQ(c.result, p.status);
  const std::vector<std::string> cols = summary_columns(c.text);
  ASSERT_EQ(cols.size(), 16u);
  EXPECT_EQ(cols[7], p.comment);
  const struct {
    int want;
    size_t col;
    const char* what;
  } counts[] = {
      {p.bad_drive, 9, "bad drive pixels"}, {p.bad_sense, 10, "bad sense pixels"}, {p.bad_pixel, 11, "bad pixels"}};
  for (const auto& k : counts) {
    if (k.want >= 0) {
      EXPECT_EQ(cols[k.col], std::to_string(k.want)) << k.what << "\n" << c.text;
    }
  }
  if (d.result_line != nullptr) {
    EXPECT_NE(c.text.find(d.result_line), std::string::npos) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DefectRoad,
    ::testing::Combine(::testing::Values(Model{"ZOR400A", SimModel::ZOR400A, "touchsim.toml"},
                                         Model{"ZOR401A", SimModel::ZOR401A, "touchsim_zor401a.toml"},
                                         Model{"ZOR400B", SimModel::ZOR400B, "touchsim_zor400b.toml"}),
                       ::testing::Values(Defect{"OpenTx",
                                                with([](SimDefects& d) { d.open_tx = 3; }),
                                                -1,
                                                -1,
                                                {0x4A, "Fail: DRIVE SENSE PIXEL", 12, 12, 12},
                                                {0x48, "Fail: SENSE PIXEL", 0, 192, 12},
                                                nullptr},
                                         Defect{"OpenRx",
                                                with([](SimDefects& d) { d.open_rx = 5; }),
                                                -1,
                                                -1,
                                                {0x4A, "Fail: DRIVE SENSE PIXEL", 16, 16, 16},
                                                {0x4A, "Fail: DRIVE SENSE PIXEL", 192, 192, 16},
                                                nullptr},
                                         Defect{"TxTxShort",
                                                with([](SimDefects& d) { d.short_tx[0] = 4, d.short_tx[1] = 5; }),
                                                -1,
                                                -1,
                                                {0x02, "Fail: DRIVE", 24, 0, 0},
                                                {0x48, "Fail: SENSE PIXEL", 0, 192, 24},
                                                nullptr},
                                         Defect{"RxRxShort",
                                                with([](SimDefects& d) { d.short_rx[0] = 6, d.short_rx[1] = 7; }),
                                                -1,
                                                -1,
                                                {0x08, "Fail: SENSE", 0, 32, 0},
                                                {0x08, "Fail: SENSE", 0, 192, 0},
                                                nullptr},
                                         Defect{"DeadPixel",
                                                with([](SimDefects& d) { d.dead_tx = 7, d.dead_rx = 4; }),
                                                -1,
                                                -1,
                                                {0x4A, "Fail: DRIVE SENSE PIXEL", 1, 1, 5},
                                                {0x48, "Fail: SENSE PIXEL", 0, 192, 5},
                                                nullptr},
                                         Defect{"NoisyPixel",
                                                {},
                                                9,
                                                2,
                                                {0x90, "Fail: OPENSHORT_NOISE PIXEL_NOISE", 0, 0, 0},
                                                {0xD8, "Fail: SENSE OPENSHORT_NOISE PIXEL PIXEL_NOISE", 0, 1, 4},
                                                "at [9 2]\n"})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

// Interference by frequency: the test scans at the panel's 1000 kHz, its
// noise modes without drive (so they see the interference alone, and weak
// interference already fails them), the other modes with it on their signal
// (strong interference fails the pixel test too).
struct Interference {
  const char* name;
  SimNoiseBand band;
  int32_t status;
  const char* comment;
};

class InterferenceRoad : public ::testing::TestWithParam<Interference>, public Road {
 protected:
  void SetUp() override { start(SimModel::ZOR400A, "touchsim.toml"); }
  void TearDown() override {
    if (!HasFatalFailure()) finish();
  }
};

TEST_P(InterferenceRoad, FailsModesOnlyWhereItMeetsTheScannedFrequency) {
  const Interference& p = GetParam();
  ASSERT_NEAR(rig->panel.programmed_khz(), 1000, 15);
  rig->panel.set_noise_bands({p.band});
  const Reply c = production_test(*rig, {0xFF});
  rig->panel.set_noise_bands({});
  ASSERT_EQ(c.status, ZEB_S_SUCCESS) << c.text;
  EXPECT_EQ(c.result, p.status) << c.text;
  const std::vector<std::string> cols = summary_columns(c.text);
  ASSERT_EQ(cols.size(), 16u);
  EXPECT_EQ(cols[7], p.comment);
}

INSTANTIATE_TEST_SUITE_P(
    Bands, InterferenceRoad,
    ::testing::Values(
        Interference{"WeakAtTheScannedFrequency", {950, 1050, 60}, 0x90, "Fail: OPENSHORT_NOISE PIXEL_NOISE"},
        Interference{"StrongAtTheScannedFrequency", {950, 1050, 300}, 0xD0, "Fail: OPENSHORT_NOISE PIXEL PIXEL_NOISE"},
        Interference{"BelowIt", {700, 900, 300}, 0, "N/A"}, Interference{"AboveIt", {1100, 4000, 300}, 0, "N/A"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProductionTestRoad, PixelAlonePrintsTheOtherSectionsWithoutData) {
  const Reply c = production_test(*rig, {0x40});
  ASSERT_EQ(c.status, ZEB_S_SUCCESS);
  EXPECT_EQ(c.result, 0);
  EXPECT_NE(c.text.find("Drive uniformity matrix [16 12]\nNo Matrix Data\nNo Results\n"), std::string::npos);
  EXPECT_NE(c.text.find("Openshorts noise matrix [16 12]; Absolute threshold = 40\nNo Matrix Data\nNo Results\n"),
            std::string::npos);
  EXPECT_NE(c.text.find("Result: Out of range occurrences = 0;"), std::string::npos);
  EXPECT_EQ(c.text.substr(c.text.size() - 7), "Dummy:\n");
}

TEST_F(ProductionTestRoad, A1024ByteBufferFailsAndNothingIsWrittenPastIt) {
  std::vector<char> out;
  const Reply c = production_test(*rig, {0xFF}, 1024, &out);
  EXPECT_NE(c.status, ZEB_S_SUCCESS);
  for (size_t i = 1024; i < out.size(); ++i) ASSERT_EQ(out[i], '\x5A') << "written at " << i;
}

TEST_F(ProductionTestRoad, ATransferFailingInTheDriveTestEndsTheJobAndRestores) {
  // The fifth write of the drive enable word is the third step's (after the
  // job's and the mode's set-up): the transfer right after it, the enable
  // word's copy for the controller's MCU, fails.
  int writes = 0;
  rig->sim.on_write(0x601F, [&](uint16_t, uint16_t) {
    if (++writes == 5) rig->sim.fail_transfer(1);
    return true;
  });
  const Reply c = production_test(*rig, {0x02});
  rig->sim.on_write(0x601F, {});
  EXPECT_EQ(c.status, ZEB_S_EFAIL);
  EXPECT_EQ(c.used, 0u) << "a failed job hands back no text";
  EXPECT_GE(writes, 5);
}

}  // namespace
