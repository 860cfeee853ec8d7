// The production test from the console on the simulated ZOR400A: the
// reference configuration, the virtual panel with its faults, the frames the
// controller scans for each mode, and the report the console returns. After
// every run the controller is set up as before and a finger is reported.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "sim_core.h"
#include "sim_rig.h"
#include "zeb_cmd.h"
#include "zor_chip.h"
#include "zor_driver.h"

namespace {

struct Reply {
  zebStatus status;
  int32_t result;
  uint32_t used;
  std::string text;
};

// The console's production test into a buffer of `out_size` bytes, marked
// beyond it.
Reply production_test(SimRig& rig, std::vector<int32_t> args, int out_size = 256 * 1024,
                      std::vector<char>* keep = nullptr) {
  std::vector<char> local;
  std::vector<char>& out = keep != nullptr ? *keep : local;
  out.assign(static_cast<size_t>(out_size) + 256, '\x5A');
  Reply c{};
  const char name[] = "productionTest";
  c.status = Zeb_HandleCommand(rig.h, &c.result, name, sizeof name, args.data(), static_cast<int>(args.size()),
                               out.data(), out_size, &c.used, 0);
  if (c.used > 0 && c.used <= static_cast<uint32_t>(out_size)) c.text.assign(out.data(), strnlen(out.data(), c.used));
  return c;
}

// What a production test must leave as it found it: the polarity image,
// scan mode (free run), mutual control, enable words, frequency words, gain
// selection, cycles, the receivers' gains and offsets, and the scan type.
struct ScanSetup {
  std::vector<uint16_t> words;
  uint16_t scan_type = 0;
};

ScanSetup scan_setup(SimRig& rig) {
  ScanSetup s;
  for (uint16_t a = 0x2000; a < 0x2000 + 4 * 30; ++a) s.words.push_back(rig.sim.peek(a));
  for (uint16_t a : {0x6015, 0x601A, 0x601F, 0x6020, 0x6021, 0x6022, 0x6023, 0x6024, 0x6027, 0x6036}) {
    s.words.push_back(rig.sim.peek(a));
  }
  // 0x100 writes every RX line's word at once; the lines' own words count.
  for (uint16_t r = 0x101; r < 0x400; ++r) s.words.push_back(rig.sim.core().analog(r));
  if (pAfeCtx != nullptr) {
    MM_CriticalSection_Enter(pAfeCtx->mutex_command);
    if (chip != nullptr) s.scan_type = chip->config.get_inuse_scan_mode();
    MM_CriticalSection_Leave(pAfeCtx->mutex_command);
  }
  return s;
}

std::string setup_changes(const ScanSetup& a, const ScanSetup& b) {
  std::string out;
  for (size_t i = 0; i < a.words.size() && i < b.words.size(); ++i) {
    if (a.words[i] != b.words[i]) {
      out +=
          "word " + std::to_string(i) + ": " + std::to_string(a.words[i]) + " -> " + std::to_string(b.words[i]) + "\n";
    }
  }
  if (a.scan_type != b.scan_type)
    out += "scan type " + std::to_string(a.scan_type) + " -> " + std::to_string(b.scan_type);
  return out;
}

bool finger_reported(SimRig& rig) {
  const size_t before = rig.touches().size();
  const uint64_t t = rig.panel.elapsed_us();
  rig.panel.add_contact(
      {.t0_us = t, .t1_us = t + 600000, .x0 = 6, .y0 = 8, .x1 = 6, .y1 = 8, .peak0 = 900, .peak1 = 900});
  for (int i = 0; i < 600 && rig.touches().size() == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  rig.panel.clear_contacts();
  return rig.touches().size() > before;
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
  return std::string(TOUCH_SOURCE_DIR) + "/tests/frames/golden/" + name;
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

class ProductionTestRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.up());
    ASSERT_TRUE(rig.wait_frames(20));
    // The AFE runs jobs once its inspection driver is in: a mask of 0 is then
    // the job's own refusal.
    const Reply probe = production_test(rig, {0});
    if (probe.text.find("No test selected, skipping production test\n") == std::string::npos) {
      GTEST_SKIP() << "the AFE runs no inspection job";
    }
    before = scan_setup(rig);
  }
  void TearDown() override {
    if (HasFatalFailure() || IsSkipped()) return;
    rig.panel.set_defects({});
    rig.panel.clear_node_noise();
    rig.panel.set_offset(0);
    rig.panel.set_pattern({});
    EXPECT_EQ(setup_changes(before, scan_setup(rig)), "") << "controller set-up after the test";
    EXPECT_TRUE(finger_reported(rig)) << "a finger after the test";
  }
  SimRig rig;
  ScanSetup before;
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
  characterise(rig.panel);
  const Reply c = production_test(rig, {0xFF, 1700000000});
  ASSERT_EQ(c.status, ZEB_S_SUCCESS) << c.text;
  EXPECT_EQ(c.result, 0);
  const std::vector<std::string> cols = summary_columns(c.text);
  ASSERT_EQ(cols.size(), 16u) << c.text.substr(0, 600);
  EXPECT_EQ(cols[1], "400A");
  EXPECT_EQ(cols[4], "2023-11-14 22:13:20 (UTC)");
  EXPECT_EQ(cols[6], "PASSED");
  EXPECT_EQ(c.used, c.text.size() + 1) << "the reply counts its terminating zero";
  expect_golden(c.text, "production_test_good_panel.txt");

  const Reply again = production_test(rig, {0xFF, 1700000000});
  ASSERT_EQ(again.status, ZEB_S_SUCCESS);
  EXPECT_EQ(std::stoi(summary_columns(again.text)[3]), std::stoi(cols[3]) + 1) << "the sequence counts runs";
}

TEST_F(ProductionTestRoad, AnOpenTxLineFailsDriveSenseAndPixelWithTheFullReport) {
  characterise(rig.panel);
  SimDefects d;
  d.open_tx = 6;
  rig.panel.set_defects(d);
  const Reply c = production_test(rig, {0xFF, 1700000000});
  ASSERT_EQ(c.status, ZEB_S_SUCCESS) << c.text;
  EXPECT_EQ(c.result, 0x4A);
  expect_golden(c.text, "production_test_open_tx.txt");
}

struct Defect {
  const char* name;
  SimDefects defects;
  int noisy_tx, noisy_rx;  // -1: none
  int32_t status;
  const char* comment;
  int bad_drive, bad_sense, bad_pixel;  // -1: not checked
  const char* result_line;              // must stand in the report, or null
};

SimDefects with(void (*f)(SimDefects&)) {
  SimDefects d;
  f(d);
  return d;
}

class DefectRoad : public ProductionTestRoad, public ::testing::WithParamInterface<Defect> {};

TEST_P(DefectRoad, TheReportNamesTheFailedModes) {
  const Defect& p = GetParam();
  rig.panel.set_defects(p.defects);
  if (p.noisy_tx >= 0) rig.panel.set_node_noise(p.noisy_tx, p.noisy_rx, 60);
  const Reply c = production_test(rig, {0xFF});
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
      EXPECT_EQ(cols[k.col], std::to_string(k.want)) << k.what;
    }
  }
  if (p.result_line != nullptr) {
    EXPECT_NE(c.text.find(p.result_line), std::string::npos) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DefectRoad,
    ::testing::Values(Defect{"OpenTx", with([](SimDefects& d) { d.open_tx = 3; }), -1, -1, 0x4A,
                             "Fail: DRIVE SENSE PIXEL", 12, 12, 12, nullptr},
                      Defect{"OpenRx", with([](SimDefects& d) { d.open_rx = 5; }), -1, -1, 0x4A,
                             "Fail: DRIVE SENSE PIXEL", 16, 16, 16, nullptr},
                      Defect{"TxTxShort", with([](SimDefects& d) { d.short_tx[0] = 4, d.short_tx[1] = 5; }), -1, -1,
                             0x02, "Fail: DRIVE", 24, 0, 0, nullptr},
                      Defect{"RxRxShort", with([](SimDefects& d) { d.short_rx[0] = 6, d.short_rx[1] = 7; }), -1, -1,
                             0x08, "Fail: SENSE", 0, 32, 0, nullptr},
                      Defect{"DeadPixel", with([](SimDefects& d) { d.dead_tx = 7, d.dead_rx = 4; }), -1, -1, 0x4A,
                             "Fail: DRIVE SENSE PIXEL", 1, 1, 5, nullptr},
                      Defect{"NoisyPixel", {}, 9, 2, 0x90, "Fail: OPENSHORT_NOISE PIXEL_NOISE", 0, 0, 0, "at [9 2]\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProductionTestRoad, PixelAlonePrintsTheOtherSectionsWithoutData) {
  const Reply c = production_test(rig, {0x40});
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
  const Reply c = production_test(rig, {0xFF}, 1024, &out);
  EXPECT_NE(c.status, ZEB_S_SUCCESS);
  for (size_t i = 1024; i < out.size(); ++i) ASSERT_EQ(out[i], '\x5A') << "written at " << i;
}

TEST_F(ProductionTestRoad, ATransferFailingInTheDriveTestEndsTheJobAndRestores) {
  // The fifth write of the drive enable word is the third step's (after the
  // job's and the mode's set-up): the transfer right after it, the enable
  // word's copy for the controller's MCU, fails.
  int writes = 0;
  rig.sim.on_write(0x601F, [&](uint16_t, uint16_t) {
    if (++writes == 5) rig.sim.fail_transfer(1);
    return true;
  });
  const Reply c = production_test(rig, {0x02});
  rig.sim.on_write(0x601F, {});
  EXPECT_EQ(c.status, ZEB_S_EFAIL);
  EXPECT_EQ(c.used, 0u) << "a failed job hands back no text";
  EXPECT_GE(writes, 5);
}

}  // namespace
