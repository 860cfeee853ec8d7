// The self-capacitance DAC items of the sensor tuning job on the simulated
// ZOR401A, from the console command "sensorTuning frequency mask
// [iteration]" to the report and the DACs the job leaves behind. The
// simulator's self-capacitance sample of a line is C - Kc x coarse + Kf x
// fine, so the expected choice is worked out here from C, Kc and Kf.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_core.h"
#include "sensor_tuning_console.h"
#include "sim_rig.h"
#include "sim_tuning.h"
#include "zeb.h"
#include "zeb_cmd.h"
#include "zor_common.h"

namespace {

constexpr int kChipRx = 22, kChipTx = 30, kPanelRx = 12, kPanelTx = 16;
constexpr uint16_t kScanMode = 0x6015;  // bit 0 free run, bit 11 pause
constexpr uint16_t kPause = 0x0800;
// The RX channel sensing each TX line of rows A and B (255: none).
constexpr uint8_t kRowA[kChipTx] = {0,  1,  2,  3,  6,  7,  8,  255, 255, 255, 255, 255, 255, 255, 255,
                                    11, 12, 13, 14, 16, 17, 18, 19,  255, 255, 255, 255, 255, 255, 255};
constexpr uint8_t kRowB[kChipTx] = {255, 255, 255, 255, 255, 255, 255, 0,   1,  2,  3,  6,  7,  8,  9,
                                    255, 255, 255, 255, 255, 255, 255, 255, 11, 12, 13, 14, 16, 17, 18};

std::vector<int> numbers(const std::string& text) {
  std::vector<int> v;
  std::string clean = text;
  for (char& ch : clean)
    if (ch == ',' || ch == '[' || ch == ']') ch = ' ';
  std::istringstream in(clean);
  for (int x; in >> x;) v.push_back(x);
  return v;
}

std::vector<int> result_line(const std::string& report) {
  const size_t at = report.find("Result :: ");
  if (at == std::string::npos) return {};
  return numbers(report.substr(at + 10, report.find('\n', at) - at - 10));
}

// The values of a settings line "label [ v, ... ]"; empty when absent.
std::vector<int> settings(const std::string& report, const std::string& label) {
  const size_t at = report.find("\n" + label + " [");
  if (at == std::string::npos) return {};
  const size_t from = at + label.size() + 2;
  return numbers(report.substr(from, report.find('\n', from) - from));
}

// The simulated panel's self-capacitance model.
struct Panel {
  SimTuningKnobs knobs;
  Panel() {
    knobs.self_cap = true;
    for (int j = 0; j < 32; ++j) knobs.self_rx[j] = 1000 + 37 * j;      // coarse 3 for the columns
    for (int t = 0; t < kChipTx; ++t) knobs.self_tx[t] = 700 + 45 * t;  // 2 for row A, 3 for row B
  }
  int32_t sample(int32_t c, int coarse, int fine) const {
    return c - knobs.coarse_counts * coarse + knobs.fine_counts * fine;
  }
  // The first coarse value at which a line's fine-0 sample changes sign.
  int coarse(const std::vector<int32_t>& lines) const {
    for (int c = 1; c < 8; ++c)
      for (int32_t v : lines)
        if ((sample(v, c - 1, 0) < 0) != (sample(v, c, 0) < 0)) return c;
    return 0;
  }
  // The fine value whose sample is closest to zero (the lowest on a tie).
  int fine(int32_t c, int coarse) const {
    int best = 0;
    for (int f = 1; f < 16; ++f)
      if (std::abs(sample(c, coarse, f)) < std::abs(sample(c, coarse, best))) best = f;
    return best;
  }
};

enum class Item { Column = 64, RowA = 256, RowB = 512 };

struct Expected {
  int coarse;
  std::vector<int> result;   // per chip line of the item
  std::vector<int> channel;  // best fine DAC per chip RX channel
};

Expected expected(const Panel& p, Item item) {
  Expected e;
  std::vector<int32_t> lines;
  if (item == Item::Column) {
    for (int j = 0; j < kPanelRx; ++j) lines.push_back(p.knobs.self_rx[j]);
    e.coarse = p.coarse(lines);
    e.result.assign(kChipRx, 0);
    for (int j = 0; j < kPanelRx; ++j) e.result[j] = p.fine(p.knobs.self_rx[j], e.coarse);
    e.channel = e.result;
    return e;
  }
  const uint8_t* sense = item == Item::RowA ? kRowA : kRowB;
  for (int t = 0; t < kPanelTx; ++t)
    if (sense[t] != 255) lines.push_back(p.knobs.self_tx[t]);
  e.coarse = p.coarse(lines);
  e.result.assign(kChipTx, 0);
  e.channel.assign(kChipRx, 0);
  for (int t = 0; t < kPanelTx; ++t) {
    if (sense[t] == 255) continue;
    e.result[t] = p.fine(p.knobs.self_tx[t], e.coarse);
    e.channel[sense[t]] = e.result[t];
  }
  return e;
}

// A self-capacitance mode of ZOR401A comes from the pulse counts of the
// configuration; the simulated scan carries the same rows.
SimRig* make_rig(int mode) {
  SimRigOptions o;
  o.model = SimModel::ZOR401A;
  o.config_file = "touchsim_zor401a.toml";
  if (mode == 2) o.config = {{"info.selfcap_tx_pulses", "0"}};
  if (mode == 3) o.config = {{"info.selfcap_rx_pulses", "0"}};
  auto* rig = new SimRig(o);
  rig->panel.set_extra_rows(
      {.background = 3, .self_rx = uint16_t(mode == 3 ? 0 : 1), .self_tx = uint16_t(mode == 2 ? 0 : 1)}, 5, 900, 700);
  return rig;
}

struct DacCase {
  const char* name;
  int mode;
  Item item;
  const char* prefix;  // of the settings labels
  bool phases;         // the derived phase lines are printed
};

class SelfDacItem : public ::testing::TestWithParam<DacCase> {};

TEST_P(SelfDacItem, TheResultIsTheKnobsCoarseAndFineAndTheDacsKeepThem) {
  const DacCase& c = GetParam();
  std::unique_ptr<SimRig> rig(make_rig(c.mode));
  const Panel panel;
  rig->panel.set_tuning(panel.knobs);
  ASSERT_TRUE(rig->up());
  ASSERT_TRUE(rig->wait_frames(3));
  const uint16_t free_run = rig->sim.peek(kScanMode);
  const Tuning t = sensor_tuning(*rig, {1000, static_cast<int32_t>(c.item)});
  ASSERT_EQ(t.status, ZEB_S_SUCCESS) << t.report;
  ASSERT_EQ(t.result, 0) << t.report;
  const Expected e = expected(panel, c.item);
  EXPECT_EQ(result_line(t.report), e.result) << t.report;
  const std::string p = c.prefix;
  EXPECT_EQ(settings(t.report, p + " Coarse DAC"), std::vector<int>{e.coarse}) << t.report;
  EXPECT_EQ(settings(t.report, p + " Fine DAC"), e.channel) << t.report;
  // The phases the sweep ran with are the ones its report lists.
  const SimTuning::SelfPhases held = rig->panel.tuning().self_phases();
  if (c.phases) {
    EXPECT_EQ(settings(t.report, p + " Corr Phase"), std::vector<int>(held.cor.begin(), held.cor.end()));
    EXPECT_EQ(settings(t.report, p + " Tx phase"), std::vector<int>(held.tx.begin(), held.tx.end()));
    EXPECT_EQ(settings(t.report, p + " Off phase").size(), 2u) << t.report;
  } else {
    EXPECT_TRUE(settings(t.report, p + " Corr Phase").empty()) << t.report;
  }
  // One set of DACs serves the column and both rows: complete applies every
  // supported item's best in table order, so the last one (the column in
  // mode 2, row B in modes 3 and 4) is in force, an untuned one with its
  // configured DACs (coarse 3, fine 8 on the
  // 16 channels the configuration lists).
  const bool last = c.mode == 2 || c.item == Item::RowB;
  EXPECT_EQ(rig->panel.tuning().coarse_dac(), last ? e.coarse : 3);
  for (int ch = 0; ch < kChipRx; ++ch)
    EXPECT_EQ(rig->panel.tuning().fine_dac(ch), last ? e.channel[ch] : (ch < 16 ? 8 : 0)) << "channel " << ch;
  EXPECT_EQ(rig->sim.peek(kScanMode), free_run) << "the scan runs free again";
  EXPECT_TRUE(rig->wait_frames(5)) << "frames flow after the job";
  EXPECT_TRUE(rig->down());
}

INSTANTIATE_TEST_SUITE_P(Zor401a, SelfDacItem,
                         ::testing::Values(DacCase{"Mode2Column", 2, Item::Column, "Self-cap Coln", true},
                                           DacCase{"Mode3RowA", 3, Item::RowA, "Self-cap RowA", true},
                                           DacCase{"Mode3RowB", 3, Item::RowB, "Self-cap rowB", true},
                                           DacCase{"Mode4Column", 4, Item::Column, "Self-cap Coln", true},
                                           DacCase{"Mode4RowA", 4, Item::RowA, "Self-cap RowA", true},
                                           DacCase{"Mode4RowB", 4, Item::RowB, "Self-cap rowB", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// All three items in one mode-4 job: each reports its own choice.
TEST(SelfDacJob, ModeFourTunesTheColumnAndBothRowsInOneJob) {
  std::unique_ptr<SimRig> rig(make_rig(4));
  const Panel panel;
  rig->panel.set_tuning(panel.knobs);
  ASSERT_TRUE(rig->up());
  ASSERT_TRUE(rig->wait_frames(3));
  const Tuning t = sensor_tuning(*rig, {1000, 64 | 256 | 512});
  ASSERT_EQ(t.status, ZEB_S_SUCCESS) << t.report;
  ASSERT_EQ(t.result, 0) << t.report;
  EXPECT_EQ(settings(t.report, "Self-cap Coln Coarse DAC"), std::vector<int>{expected(panel, Item::Column).coarse});
  EXPECT_EQ(settings(t.report, "Self-cap RowA Coarse DAC"), std::vector<int>{expected(panel, Item::RowA).coarse});
  EXPECT_EQ(settings(t.report, "Self-cap rowB Coarse DAC"), std::vector<int>{expected(panel, Item::RowB).coarse});
  EXPECT_EQ(settings(t.report, "Self-cap RowA Fine DAC"), expected(panel, Item::RowA).channel);
  EXPECT_EQ(settings(t.report, "Self-cap rowB Fine DAC"), expected(panel, Item::RowB).channel);
  EXPECT_TRUE(rig->wait_frames(5)) << "frames flow after the job";
  EXPECT_TRUE(rig->down());
}

// A transfer failing mid-sweep in mode 4 fails the job; the pause is off,
// the scan type and free run are back and frames flow.
TEST(SelfDacJob, AFailureMidSweepInModeFourRestoresTheScan) {
  std::unique_ptr<SimRig> rig(make_rig(4));
  const Panel panel;
  rig->panel.set_tuning(panel.knobs);
  ASSERT_TRUE(rig->up());
  ASSERT_TRUE(rig->wait_frames(3));
  const uint16_t free_run = rig->sim.peek(kScanMode);
  const uint16_t analog = sim_core_registers(SimModel::ZOR401A).analog_write;
  std::atomic<bool> armed{false}, done{false};
  const uint64_t shots = rig->panel.single_shots();
  // Forty scans into the column sweep the DAC writes start failing; the
  // operating mode's restore (its frequency write first) finds them working.
  std::thread arm([&] {
    while (!done.load() && rig->panel.single_shots() < shots + 40)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (!done.load()) {
      rig->sim.fail_address(analog);
      armed.store(true);
    }
  });
  rig->sim.on_write(0x6023, [&](uint16_t, uint16_t) {
    if (armed.load()) rig->sim.clear_faults();
    return true;
  });
  const Tuning t = sensor_tuning(*rig, {1000, 64 | 256 | 512});
  done.store(true);
  arm.join();
  rig->sim.on_write(0x6023, {});
  rig->sim.clear_faults();
  EXPECT_TRUE(armed.load());
  EXPECT_FALSE(t.status == ZEB_S_SUCCESS && t.result == 0) << t.report;
  EXPECT_EQ(t.report.find("Result :: "), std::string::npos) << "no item finished: " << t.report;
  EXPECT_EQ(rig->sim.peek(kScanMode) & kPause, 0) << "the pause is off";
  EXPECT_EQ(rig->sim.peek(kScanMode), free_run) << "free run is back";
  EXPECT_NE(zor_com_get_inuse_scan_mode(), ZOR_TUNING_SCAN) << "the scan type is back";
  const uint64_t before = rig->panel.single_shots();
  EXPECT_TRUE(rig->wait_frames(5)) << "frames flow after the failed job";
  EXPECT_EQ(rig->panel.single_shots(), before) << "no single shots after the job";
  EXPECT_TRUE(rig->down());
}

}  // namespace
