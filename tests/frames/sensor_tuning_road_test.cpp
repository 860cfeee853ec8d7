// The sensor tuning job on the simulated ZOR400A, from the console command
// "sensorTuning frequency mask [iteration]" through the AFE's test entry,
// the controller's single-shot scans and the decoded frames to the report
// and the registers the job leaves behind. The simulator's tuning knobs set
// each group's optimum.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sensor_tuning_console.h"
#include "sim_rig.h"
#include "sim_tuning.h"
#include "zeb.h"
#include "zeb_cmd.h"
#include "zor_chip.h"

namespace {

// The values of every "Result ::" line, in order.
std::vector<std::vector<int>> results(const std::string& report) {
  std::vector<std::vector<int>> all;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Result :: ", 0) != 0) continue;
    std::istringstream values(line.substr(10));
    std::vector<int> v;
    for (int x; values >> x;) v.push_back(x);
    all.push_back(v);
  }
  return all;
}

size_t step_lines(const std::string& report) {
  size_t n = 0;
  for (size_t at = report.find("\n[ "); at != std::string::npos; at = report.find("\n[ ", at + 1)) ++n;
  return n + (report.rfind("[ ", 0) == 0 ? 1 : 0);
}

uint16_t reg(SimRig& rig, uint16_t address) { return rig.sim.peek(address); }

// ZOR400A registers the job leaves tuned.
constexpr uint16_t kTxPhase = 0x6031;
constexpr uint16_t kCorPhase = 0x6039;
constexpr uint16_t kScanMode = 0x6015;  // 1: free run

struct ItemCase {
  const char* name;
  int32_t mask;
  SimTuningKnobs knobs;
  const char* title;
  std::vector<int> want;  // the result line
  int32_t baseline;
};

SimTuningKnobs tx_knobs() {
  SimTuningKnobs k;
  k.tx_phase = {5, 9, 12, -1, -1};
  return k;
}
SimTuningKnobs corr_knobs() {
  SimTuningKnobs k;
  k.corr_phase = {20, 40, 100, -1};
  return k;
}
SimTuningKnobs offset_knobs() {
  SimTuningKnobs k;
  k.offset_phase = {4, -7};
  return k;
}
SimTuningKnobs lna_knobs() {
  SimTuningKnobs k;
  for (int c = 0; c < kSimRx; ++c) k.lna_offset[c] = static_cast<int16_t>(3 + c);
  return k;
}

class TuningItem : public ::testing::TestWithParam<ItemCase> {};

TEST_P(TuningItem, TheResultIsTheKnobsOptimumAndTheRegistersKeepIt) {
  const ItemCase& c = GetParam();
  SimRig rig;
  rig.panel.set_baseline(c.baseline);
  rig.panel.set_tuning(c.knobs);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  const Tuning t = sensor_tuning(rig, {1000, c.mask});
  ASSERT_EQ(t.status, ZEB_S_SUCCESS) << t.report;
  EXPECT_EQ(t.result, 0);
  EXPECT_NE(t.report.find(std::string("\t") + c.title + "\n"), std::string::npos) << t.report;
  const auto r = results(t.report);
  ASSERT_EQ(r.size(), 1u) << t.report;
  EXPECT_EQ(r[0], c.want) << t.report;
  // The best values are in force and the scan runs free again.
  const std::string name = c.name;
  if (name == "TxPhase") {
    for (int g = 0; g < 4; ++g) EXPECT_EQ(reg(rig, kTxPhase + g), c.want[g]) << "group " << g;
  } else if (name == "CorrelationPhase") {
    for (int g = 0; g < 4; ++g) EXPECT_EQ(reg(rig, kCorPhase + g) & 0x7F, c.want[g]) << "group " << g;
  } else if (name == "OffsetPhase") {
    EXPECT_EQ(rig.panel.tuning().offset_phase(0), c.want[0]);
    EXPECT_EQ(rig.panel.tuning().offset_phase(1), c.want[1]);
  } else if (name == "LnaOffset") {
    for (int l = 0; l < kSimRx; ++l) EXPECT_EQ(rig.panel.tuning().lna_offset(l), c.want[l]) << "line " << l;
  }
  EXPECT_EQ(reg(rig, kScanMode), 1);
  EXPECT_TRUE(rig.wait_frames(5)) << "frames flow after the job";
  EXPECT_TRUE(rig.down());
}

std::vector<int> lna_want() {
  std::vector<int> w(22, 0);  // lines without a panel column keep step 0
  for (int c = 0; c < kSimRx; ++c) w[c] = 3 + c;
  return w;
}

INSTANTIATE_TEST_SUITE_P(
    Zor400a, TuningItem,
    ::testing::Values(
        // The configuration's groups are the controller's (ending at lines
        // 6, 14 and 22): each finds its own optimum; the fourth group has no
        // line on this 16-line panel and stays at step 0.
        ItemCase{"TxPhase", 1, tx_knobs(), "TX phase delay", {5, 9, 12, 0}, 2000},
        // The fourth correlator group (RX 16..21) has no panel line.
        ItemCase{"CorrelationPhase", 2, corr_knobs(), "Correlation phase delay", {20, 40, 100, 0}, 2000},
        ItemCase{"OffsetPhase", 8, offset_knobs(), "Offset phase delay", {4, -7}, 2000},
        ItemCase{"LnaOffset", 32, lna_knobs(), "LNA Offset", lna_want(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TuningJob, ThreeIterationsAverageThreeScansPerValue) {
  SimRig rig;
  rig.panel.set_tuning(offset_knobs());
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  const uint64_t shots = rig.panel.single_shots();
  const Tuning t = sensor_tuning(rig, {1000, 8, 3});
  ASSERT_EQ(t.status, ZEB_S_SUCCESS) << t.report;
  EXPECT_EQ(step_lines(t.report), 32u) << "one averaged frame per value";
  EXPECT_EQ(rig.panel.single_shots() - shots, 96u);
  EXPECT_EQ(results(t.report), (std::vector<std::vector<int>>{{4, -7}}));
  EXPECT_TRUE(rig.down());
}

TEST(TuningJob, RefusalsComeBackAsTextAndTheScanIsNotTouched) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  struct {
    std::vector<int32_t> args;
    const char* text;
  } cases[] = {
      {{1000}, "Invalid argument size\n"},
      {{1000, 1, 1, 1}, "Invalid argument size\n"},
      {{249, 1}, "Frequency out of range\n"},
      {{4001, 1}, "Frequency out of range\n"},
      {{1000, 1, 101}, "Iteration above 100\n"},
      // No buttons, no split routing, no self-capacitance: nothing is left.
      {{1000, 0x80 | 0x10 | 0x40}, "No tuning items selected\n"},
  };
  for (const auto& c : cases) {
    const Tuning t = sensor_tuning(rig, c.args);
    // The console answers with the job's reason and its usage text.
    EXPECT_EQ(t.status, ZEB_S_SUCCESS);
    EXPECT_EQ(t.result, -1);
    EXPECT_EQ(t.report.rfind(c.text, 0), 0u) << t.report;
    EXPECT_NE(t.report.find("sensorTuning frequency mask [iteration]"), std::string::npos) << t.report;
  }
  EXPECT_EQ(reg(rig, kScanMode), 1);
  EXPECT_TRUE(rig.wait_frames(5));
  EXPECT_TRUE(rig.down());
}

// A transfer that fails while complete applies the best values fails the
// job; the scan set-up comes back and frames flow.
TEST(TuningJob, AFailedBestValueAtTheEndFailsTheJobAndRestoresTheScan) {
  SimRig rig;
  rig.panel.set_tuning(tx_knobs());
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  std::atomic<bool> armed{false}, failed{false};
  // The last value of the sweep arms a failure of the correlation phase,
  // which only complete writes next; the operating mode's restore (its
  // frequency write first) finds the fault gone.
  rig.sim.on_write(kTxPhase, [&](uint16_t, uint16_t v) {
    if (v == 31 && !armed.exchange(true)) rig.sim.fail_address(kCorPhase);
    return true;
  });
  rig.sim.on_write(0x6023, [&](uint16_t, uint16_t) {
    if (armed.load() && !failed.exchange(true)) rig.sim.clear_faults();
    return true;
  });
  const Tuning t = sensor_tuning(rig, {1000, 1});
  rig.sim.on_write(kTxPhase, {});
  rig.sim.on_write(0x6023, {});
  rig.sim.clear_faults();
  EXPECT_NE(t.status, ZEB_S_SUCCESS) << t.report;
  EXPECT_TRUE(armed.load());
  EXPECT_EQ(reg(rig, kScanMode), 1) << "free run is back";
  EXPECT_EQ(reg(rig, kCorPhase) & 0x7F, 8) << "the configured correlation phase is back";
  EXPECT_TRUE(rig.wait_frames(5)) << "frames flow after the failed job";
  EXPECT_TRUE(rig.down());
}

// ZOR400B sizes its TX phase groups from the configuration (4 lines each
// here) and has a fifth; with no line left for it, its average is 0 at
// every step.
TEST(TuningJobZor400b, TxPhaseTunesFiveGroups) {
  SimRig rig(SimModel::ZOR400B, "touchsim_zor400b.toml");
  SimTuningKnobs k;
  k.tx_phase = {5, 9, 12, 20, 30};
  rig.panel.set_tuning(k);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  const Tuning t = sensor_tuning(rig, {1000, 1});
  ASSERT_EQ(t.status, ZEB_S_SUCCESS) << t.report;
  EXPECT_EQ(results(t.report), (std::vector<std::vector<int>>{{5, 9, 12, 20, 0}})) << t.report;
  for (int g = 0; g < 4; ++g) EXPECT_EQ(reg(rig, 0x6028 + g) & 0x1F, k.tx_phase[g]) << "group " << g;
  // No buttons on this panel: the button row's phase is not tuned.
  const Tuning zero_d = sensor_tuning(rig, {1000, 0x80});
  EXPECT_EQ(zero_d.result, -1);
  EXPECT_EQ(zero_d.report.rfind("No tuning items selected\n", 0), 0u) << zero_d.report;
  EXPECT_TRUE(rig.wait_frames(5)) << "frames flow after the job";
  EXPECT_TRUE(rig.down());
}

// The whole report of a TX phase and LNA offset run on the small panel.
TEST(TuningJob, TheReportOfTxPhaseAndLnaOffsetMatchesItsGolden) {
  SimRig rig;
  SimTuningKnobs k = tx_knobs();
  for (int c = 0; c < kSimRx; ++c) k.lna_offset[c] = static_cast<int16_t>(10 + (c % 3));
  rig.panel.set_baseline(0);
  rig.panel.set_tuning(k);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  const Tuning t = sensor_tuning(rig, {1000, 0x21});
  ASSERT_EQ(t.status, ZEB_S_SUCCESS) << t.report;
  const std::string path = std::string(TOUCH_SOURCE_DIR) + "/tests/frames/golden/sensor_tuning_tx_lna.txt";
  if (std::getenv("TOUCH_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << t.report;
  std::ifstream f(path, std::ios::binary);
  ASSERT_TRUE(f.good()) << path;
  const std::string golden((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(t.report, golden);
  EXPECT_TRUE(rig.down());
}

}  // namespace
