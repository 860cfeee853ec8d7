// The sensor tuning job against a scripted controller model: the mask the
// arguments and the panel leave, the self-capacitance DAC items on a model
// whose self-capacitance samples follow C - Kc x coarse + Kf x fine, the
// AFE test pauses, and the scan put back when a sweep fails.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "afe_config.h"
#include "inspection_jobs.h"
#include "log_capture.h"
#include "sensor_tuning.h"
#include "zor_models.h"

namespace {

// ---- the scripted model ----------------------------------------------------------------

constexpr int kTx = 16, kRx = 12;
// Offsets into the decoded frame: 16 x 12 = 192 mutual samples come first, so the RX row starts at
// 192, the TX row at 204, and the frame ends at 220. SetUp gives the job the same sizes through
// the chip configuration and frame_data_size; the two must change together, or the job looks for
// the model's rows in the wrong place.
constexpr size_t kMutual = kTx * kRx;
constexpr size_t kSelfRx = kMutual;        // one self-capacitance RX row
constexpr size_t kSelfTx = kSelfRx + kRx;  // one self-capacitance TX row

// The chip's hooks are plain functions, so everything they record or replay lives in the one
// global M. SetUp replaces it with a fresh Model, which also clears what an earlier test scripted.
struct Model {
  e_self_cap_scan_mode mode = E_SELF_CAP_UNSUPPORTED;
  uint8_t coarse = 0;
  uint8_t fine[32] = {};
  // Fifteen fine steps move a sample by 450, more than the 400 of one coarse step, so a line that
  // has just dropped below zero can be brought back to within half a fine step of it.
  int32_t kc = 400, kf = 30;
  int32_t c_rx[32] = {};  // self-capacitance of each RX channel
  int32_t c_tx[64] = {};  // of each TX line
  uint16_t scan_type = ZOR_NORMAL_SCAN;
  bool pause_on = false;
  bool free_run = true;
  int op_mode_sets = 0;
  int fine_writes = 0;
  // Compared with the number of writes made before the current one: 0 fails the first write, 40
  // the forty-first, and -1 matches none.
  int fail_fine_write = -1;  // the n-th fine DAC write fails
  int starts = 0;
  std::vector<int> updates;  // update_afe_test_mode codes
};
Model M;

void update_inuse(uint16_t t) { M.scan_type = t; }
uint16_t inuse() { return M.scan_type; }
e_self_cap_scan_mode self_mode() { return M.mode; }
int ok_u16(uint16_t) { return 0; }
int ok_u16_u16(uint16_t, uint16_t) { return 0; }
int ok_u8(uint8_t) { return 0; }
int ok_gain(uint16_t*, uint16_t*, size_t) { return 0; }
int ok_sc_gain(uint16_t*, uint16_t*, uint8_t, int) { return 0; }
int ok_phase(int16_t*, uint16_t*, size_t) { return 0; }
int ok_phase2(int16_t*, int16_t*, size_t) { return 0; }
int ok_wave(int16_t*, int16_t*, size_t, int16_t) { return 0; }
int ok_sc_wave(int16_t*, int16_t*) { return 0; }
int set_coarse(uint8_t c) {
  M.coarse = c;
  return 0;
}
// A refused write is counted too, so exactly one write fails and the later ones succeed again.
// M.fine then still holds the last accepted values.
int set_fine(uint8_t* f) {
  if (M.fine_writes++ == M.fail_fine_write) return -5;
  std::memcpy(M.fine, f, 32);
  return 0;
}
int start(bool) {
  ++M.starts;
  return 0;
}
// A request for another scan mode clears the flag, so a final check of free_run fails if the job
// ends on such a request with no operating mode set after it.
int scan_mode(zor400x_scan_mode m, bool) {
  M.free_run = m == ZOR400X_MUTUAL_FREE_RUN;
  return 0;
}
// Setting the operating mode turns free run back on in the model. free_run alone therefore can't
// tell which call restored the scan; op_mode_sets counts the calls made here.
int op_set(tsc_op_mode_s*, bool) {
  ++M.op_mode_sets;
  M.free_run = true;
  return 0;
}
void no_delay(uint32_t) {}
int enable_pause(void*, e_afe_test_update_param) {
  M.pause_on = true;
  return 0;
}
int disable_pause(void*, e_afe_test_update_param) {
  M.pause_on = false;
  return 0;
}
int update(void*, e_afe_test_update_param p) {
  M.updates.push_back(p);
  return 0;
}
// The decoded frame: mutual samples 0, then the self-capacitance RX row and
// the self-capacitance TX row (TX line t senses through its row's channel).
void deconvolve(int16_t* out, int16_t*) {
  // The raw image is ignored: a frame depends only on the DACs written last, which makes every
  // sweep repeatable. Clearing all 2240 entries leaves the mutual samples at 0. For an RX line of
  // 900, coarse 3 and fine 10 give 900 - 1200 + 300 = 0.
  std::memset(out, 0, 2240 * sizeof(int16_t));
  for (int j = 0; j < kRx; ++j) out[kSelfRx + j] = static_cast<int16_t>(M.c_rx[j] - M.kc * M.coarse + M.kf * M.fine[j]);
  for (int t = 0; t < kTx; ++t) {
    uint8_t ch = zor401a.map.tx_line_x_rx_sense_rowA[t];
    // A TX line that row A does not sense is looked up in row B. One in neither row keeps 0xFF,
    // and the ch < 32 test below turns that into a fine share of 0 instead of a read past M.fine.
    if (ch == 0xFF) ch = zor401a.map.tx_line_x_rx_sense_rowB[t];
    const int f = ch < 32 ? M.fine[ch] : 0;
    out[kSelfTx + t] = static_cast<int16_t>(M.c_tx[t] - M.kc * M.coarse + M.kf * f);
  }
}

// The job finds its chip and panel through globals, so the fixture fills them before each test and
// puts neutral values back afterwards. Tests either call the job's steps one by one or let run_job
// drive the whole sequence.
class TuningJob : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_chip_ = chip;
    M = Model{};
    // Zeroing leaves each hook that is not assigned below null, so a job that starts to call
    // another one crashes here until a fake is installed for it.
    std::memset(&model_, 0, sizeof model_);
    // Limits and map are copies of the zor401a tables, so a test can change a limit, as TuningMask
    // does with the phase group count, without touching the chip's own table.
    model_.limits = zor401a.limits;
    model_.map = zor401a.map;
    model_.config.inusecfg.tx_count = kTx;
    model_.config.inusecfg.rx_count = kRx;
    model_.config.inuserawframe.primarycap_data = kMutual;
    model_.config.inuserawframe.scap_rx_data = kRx;
    model_.config.inuserawframe.scap_tx_data = kTx;
    model_.config.update_inuse_param = update_inuse;
    model_.config.get_inuse_scan_mode = inuse;
    model_.access.chip.delay = no_delay;
    model_.frame_process.deconvolve = deconvolve;
    model_.scan.start_scan = start;
    model_.scan.set_scan_mode = scan_mode;
    model_.scan.get_self_cap_scan_mode = self_mode;
    model_.test.enable_afe_test_mode = enable_pause;
    model_.test.update_afe_test_mode = update;
    model_.test.disable_afe_test_mode = disable_pause;
    auto& o = model_.op_pt;
    o.set = op_set;
    o.set_mc_frequency = ok_u16_u16;
    o.set_sc_frequency = ok_u16;
    o.set_mc_cycle = ok_u8;
    o.set_sc_cycle = ok_u8;
    o.set_mc_gain_offset = ok_gain;
    o.set_sc_gain_offset = ok_sc_gain;
    o.set_mc_gain_selection = ok_u16;
    o.set_sc_gain_selection = ok_u16;
    o.set_mc_drive_phase = ok_phase;
    o.set_mc_correlation_phase = ok_phase2;
    o.set_mc_offset_waveform = ok_wave;
    o.set_sc_drive_phase = ok_phase;
    o.set_sc_correlation_phase = ok_phase2;
    o.set_sc_offset_waveform = ok_sc_wave;
    o.set_sc_coarse_dacs = set_coarse;
    o.set_sc_fine_dacs = set_fine;
    chip = &model_;
    sensor_config = sensor_t{};
    tsc_config = tsc_t{};
    // 0xFF marks an unused line. The zeroed sensor_t would map every line to index 0 instead, so
    // this fill has to come before the panel's 16 TX and 12 RX lines get their own numbers.
    std::memset(sensor_config.info.tx_mapping, 0xFF, sizeof sensor_config.info.tx_mapping);
    std::memset(sensor_config.info.rx_mapping, 0xFF, sizeof sensor_config.info.rx_mapping);
    for (int i = 0; i < kTx; ++i) sensor_config.info.tx_mapping[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < kRx; ++i) sensor_config.info.rx_mapping[i] = static_cast<uint8_t>(i);
    sensor_config.info.selfcap_rx_pulses = 1;
    sensor_config.info.selfcap_tx_pulses = 1;
    // Four groups of four lines cover the 16 TX lines exactly and leave the fifth group empty.
    const uint16_t sizes[5] = {4, 4, 4, 4, 0};
    std::memcpy(sensor_config.op_mode.mc.tx_group_size, sizes, sizeof sizes);
    op_mode = &tsc_config.op_modes[0];
    split_route = false;
    split_count = 0;
    frame_data_size = static_cast<uint16_t>(kSelfTx + kTx);
    std::memset(&ctx_, 0, sizeof ctx_);
  }
  void TearDown() override {
    // model_ ends with the fixture, so chip must stop pointing at it before the next test or any
    // later code uses the global.
    chip = saved_chip_;
    sensor_config = sensor_t{};
    tsc_config = tsc_t{};
    op_mode = nullptr;
    split_route = false;
    split_count = 0;
    frame_data_size = 0;
  }

  // Each call starts from a zeroed context and an empty report, so one test can configure several
  // times. The argument array is freed on return: a job that kept the pointer would read freed
  // memory in its later steps.
  int config(std::vector<int32_t> args) {
    out_.assign(64 * 1024, '\0');
    std::memset(&ctx_, 0, sizeof ctx_);
    // Exactly the arguments: a read past them is caught by ASan.
    std::unique_ptr<int32_t[]> a(new int32_t[args.size() + (args.empty() ? 1 : 0)]);
    std::copy(args.begin(), args.end(), a.get());
    return sensor_tuning.config(&ctx_, a.get(), static_cast<int>(args.size()), out_.data(),
                                static_cast<int>(out_.size()));
  }

  // The job as the driver runs it; the first failing code, or 0.
  int run_job(std::vector<int32_t> args) {
    // The first failing step returns at once and complete is not called, so whatever a failure
    // test finds restored was put back by the steps that ran. scans_ goes up before process, so it
    // includes a scan whose processing fails, and it adds up over repeated calls.
    int r = config(args);
    if (r != 0) return r;
    if ((r = sensor_tuning.init(&ctx_)) != 0) return r;
    if ((r = sensor_tuning.run(&ctx_)) != 0) return r;
    for (int frames = 0; frames < 20000; ++frames) {
      ++scans_;
      if ((r = sensor_tuning.process(&ctx_, image_)) != 0) return r;
      if (ctx_.state == ZOR_INSPECTION_DONE) return sensor_tuning.complete(&ctx_);
      if ((r = sensor_tuning.run(&ctx_)) != 0) return r;
    }
    // Only a job that never reports done gets here; the longest sweep checked in these tests takes
    // 384 frames.
    return -1;
  }

  // Cut at output_offset rather than at a terminating zero, so the tests compare exactly the
  // characters the job has accounted for.
  std::string report() const { return std::string(out_.data(), ctx_.output_offset); }

  zor_chip model_{};
  zor_chip* saved_chip_ = nullptr;
  zor_inspection_context ctx_{};
  std::vector<char> out_;
  int16_t image_[2240] = {};
  int scans_ = 0;
};

// ---- mask adjustments -----------------------------------------------------------------------

struct MaskCase {
  const char* name;
  // Passed as the second job argument. The fields after it describe the panel, which can take item
  // bits away from this mask or add some to it.
  uint16_t mask_in;
  e_self_cap_scan_mode mode;
  bool split;
  uint16_t buttons;
  uint16_t tx_groups;
  uint16_t want;  // 0: refused, "No tuning items selected"
  uint8_t pauses;
};

// TuningJob derives from Test and not from TestWithParam, so the parameter support has to come in
// as a second base.
class TuningMask : public TuningJob, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(TuningMask, ThePanelDecidesWhichItemsRun) {
  const MaskCase& c = GetParam();
  M.mode = c.mode;
  split_route = c.split;
  split_count = c.split ? 4 : 0;
  sensor_config.button.count = c.buttons;
  model_.limits.tx_phase_delay_count = c.tx_groups;
  const uint16_t sizes[5] = {4, 4, 4, 4, 4};  // 20 lines: room behind the 16 panel rows
  std::memcpy(sensor_config.op_mode.mc.tx_group_size, sizes, sizeof sizes);
  const int r = config({1000, c.mask_in});
  if (c.want == 0) {
    EXPECT_EQ(r, AFE_HAL_EINVAL);
    EXPECT_EQ(report(), "No tuning items selected\n");
    return;
  }
  ASSERT_EQ(r, AFE_HAL_OK) << report();
  EXPECT_EQ(ctx_.mask, c.want) << std::hex << ctx_.mask;
  EXPECT_EQ(g_sensor_tuning.self_cap_pause_cnts, c.pauses);
  // A mode value above 4 has to be stored as unsupported rather than carried on as a raw number;
  // the case with mode 7 covers this.
  EXPECT_EQ(g_sensor_tuning.self_cap_scan_mode, c.mode > 4 ? E_SELF_CAP_UNSUPPORTED : c.mode);
}

constexpr auto kMode0 = E_SELF_CAP_UNSUPPORTED;
// The masks are easiest to read by bit. A plain panel cuts 0x3FF to 0x2B = 0x01 + 0x02 + 0x08 +
// 0x20. Split routing adds 0x04 and 0x10, modes 1, 2 and 4 add 0x40, modes 3 and 4 add 0x300, and
// a button with a fifth phase group adds 0x80. Mode 4 thus ends at 0x2B + 0x40 + 0x300 = 0x36B.
INSTANTIATE_TEST_SUITE_P(
    Table, TuningMask,
    ::testing::Values(
        MaskCase{"PlainPanel", 0x3FF, kMode0, false, 0, 4, 0x2B, 0},
        MaskCase{"SplitRoutingAddsTheSecondHalves", 0x3FF, kMode0, true, 0, 4, 0x3F, 0},
        MaskCase{"SecondHalvesFollowTheirFirstHalf", 0x08, kMode0, true, 0, 4, 0x18, 0},
        MaskCase{"TheSecondCorrelationHalfFollowsTheFirst", 0x02, kMode0, true, 0, 4, 0x06, 0},
        MaskCase{"SecondHalvesAloneWithoutSplitRouting", 0x14, kMode0, false, 0, 4, 0, 0},
        MaskCase{"ButtonPhaseWithoutButtons", 0x80, kMode0, false, 0, 5, 0, 0},
        MaskCase{"ButtonPhaseOnAFiveGroupChip", 0x80, kMode0, false, 1, 5, 0x80, 0},
        MaskCase{"ButtonPhaseAddedWhateverTheCaller", 0x01, kMode0, false, 1, 5, 0x81, 0},
        // Four TX phase groups have no fifth for the button row.
        MaskCase{"ButtonPhaseOnAFourGroupChip", 0x80, kMode0, false, 1, 4, 0, 0},
        MaskCase{"Mode1ColumnOnly", 0x3FF, E_SELF_CAP_1D_COL_NODRIVE, false, 0, 4, 0x6B, 0},
        MaskCase{"Mode2ColumnOnly", 0x3FF, E_SELF_CAP_2D_COL_DRIVE_ONLY, false, 0, 4, 0x6B, 0},
        MaskCase{"Mode3RowsWithOnePause", 0x3FF, E_SELF_CAP_2D_ROWAB_DRIVE_ONLY, false, 0, 4, 0x32B, 1},
        MaskCase{"Mode4AllWithTwoPauses", 0x3FF, E_SELF_CAP_2D_COL_DRIVE_ROWAB_DRIVE, false, 0, 4, 0x36B, 2},
        MaskCase{"UnknownModeIsUnsupported", 0x3FF, static_cast<e_self_cap_scan_mode>(7), false, 0, 4, 0x2B, 0},
        MaskCase{"HighBitsAreDropped", 0xFC01, kMode0, false, 0, 4, 0x01, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The limits are tested on both sides: 249 and 4001 fail, 250 and 4000 pass. The last row has a
// bad frequency, an empty mask and too many iterations at once, and must report the frequency,
// which fixes the order of the checks.
TEST_F(TuningJob, ArgumentsAreCheckedInOrderAndNoneIsReadPastTheCount) {
  struct {
    std::vector<int32_t> args;
    int want;
    const char* text;
  } cases[] = {
      {{}, AFE_HAL_EINVAL, "Invalid argument size\n"},
      {{1000}, AFE_HAL_EINVAL, "Invalid argument size\n"},
      {{1000, 1, 0, 0}, AFE_HAL_EINVAL, "Invalid argument size\n"},
      {{249, 1}, AFE_HAL_EINVAL, "Frequency out of range\n"},
      {{4001, 1}, AFE_HAL_EINVAL, "Frequency out of range\n"},
      {{250, 1}, AFE_HAL_OK, ""},
      {{4000, 1, 100}, AFE_HAL_OK, ""},
      {{65536 + 300, 1}, AFE_HAL_OK, ""},
      {{1000, 1, 101}, AFE_HAL_EINVAL, "Iteration above 100\n"},
      {{249, 0, 101}, AFE_HAL_EINVAL, "Frequency out of range\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config(c.args), c.want) << c.args.size() << " arguments";
    EXPECT_EQ(report(), c.text);
  }
  // Only the low 16 bits of the frequency count: 65836 - 65536 = 300, which is in range. Without a
  // third argument the iteration stays 0.
  EXPECT_EQ(config({65536 + 300, 1}), AFE_HAL_OK);
  EXPECT_EQ(ctx_.frequency, 300);
  EXPECT_EQ(ctx_.iteration, 0);
  // No room: code 2 and no text; no output at all: code 6.
  std::memset(&ctx_, 0, sizeof ctx_);
  // A frequency of 100 is out of range, so both calls would have an error text to print. The code
  // for the missing room or buffer has to win over the one for the bad argument.
  const int32_t args[2] = {100, 1};
  char none[1] = {'#'};
  EXPECT_EQ(sensor_tuning.config(&ctx_, args, 2, none, 0), AFE_HAL_ENOMEM);
  EXPECT_EQ(none[0], '#');
  EXPECT_EQ(sensor_tuning.config(&ctx_, args, 2, nullptr, 10), AFE_HAL_EDATA);
}

TEST_F(TuningJob, ButtonsOnDedicatedRxLinesStayOutOfThePanelAverages) {
  model_.config.button.rx_count = 2;
  model_.config.inusescanmode = ZOR_TUNING_SCAN;
  sensor_config.button.count = 2;
  sensor_config.button.dedicated_rx = 1;
  sensor_config.button.rx_mapping[0] = 20;
  sensor_config.button.rx_mapping[1] = 21;
  ASSERT_EQ(config({1000, ST_CORR_PHASE | ST_OFFSET_PHASE}), 0) << report();
  // A reference to the job's global workspace, not a copy, so the checks after init see what init
  // stored.
  const sensor_tuning_t& ws = g_sensor_tuning;
  // Panel lines are numbered upwards from rx_index_2d. Each one keeps its index in the panel-only
  // map and is 0xFF in the button-only map, which keeps its samples out of the button averages;
  // the dedicated button lines below are the mirror image.
  for (int i = 0; i < kRx; ++i) {
    EXPECT_EQ(ws.rx_mapping[i], i + ws.rx_index_2d) << "panel line " << i;
    EXPECT_EQ(ws.rx_mapping_only_2D[i], ws.rx_mapping[i]) << "panel line " << i;
    EXPECT_EQ(ws.rx_mapping_only_button[i], 0xFF) << "panel line " << i;
  }
  for (int b = 0; b < 2; ++b) {
    const int line = 20 + b;
    EXPECT_NE(ws.button_rx_mapping[b], 0xFF) << "button " << b;
    EXPECT_EQ(ws.rx_mapping[line], ws.button_rx_mapping[b]) << "button " << b;
    EXPECT_EQ(ws.rx_mapping_only_2D[line], 0xFF) << "button " << b;
    EXPECT_EQ(ws.rx_mapping_only_button[line], ws.button_rx_mapping[b]) << "button " << b;
    EXPECT_EQ(ws.button_rx_grp_indx[b], 3) << "lines 16..21 are the fourth correlator group";
  }
  EXPECT_EQ(ws.button_rx_grp_indx[2], -1);
  EXPECT_EQ(ws.rx_index_0d, ws.button_rx_mapping[0]);
  // Two buttons leave two slots without a group: no free group, so the
  // phase items average through the panel-only map.
  ASSERT_EQ(sensor_tuning.init(&ctx_), 0);
  EXPECT_EQ(ws.mut_corr_ph_param.outer_channel_map_ptr, ws.rx_mapping_only_2D);
  EXPECT_EQ(ws.mut_offset_ph_param.outer_channel_map_ptr, ws.rx_mapping_only_2D);
}

// ---- self-capacitance DAC items -----------------------------------------------------------------

// The coarse DAC where some line's sample first changes sign, and each
// line's fine DAC closest to zero at that coarse value.
int expected_coarse(const int32_t* c, int lines, int32_t kc) {
  // Steps are the outer loop, so the lowest step at which any line changes sign wins, whichever
  // line it is. Zero counts as non-negative. With kc 400 a line of 900 goes 900, 500, 100, -300
  // and crosses at 3.
  for (int s = 1; s < 8; ++s)
    for (int j = 0; j < lines; ++j)
      if ((c[j] - kc * (s - 1) < 0) != (c[j] - kc * s < 0)) return s;
  // No crossing gives 0, the same value the job is expected to fall back to.
  return 0;
}
// The strict comparison keeps the lower fine value on a tie. With kc 400 and kf 30, a line of 1555
// at coarse 4 starts at -45; fine 1 gives -15 and fine 2 gives 15, so the answer is 1. A line of
// 900 at coarse 3 starts at -300 and gets 10.
int expected_fine(int32_t c, int coarse, int32_t kc, int32_t kf) {
  int best = 0;
  for (int f = 1; f < 16; ++f)
    if (std::abs(c - kc * coarse + kf * f) < std::abs(c - kc * coarse + kf * best)) best = f;
  return best;
}

// Returns the numbers of the nth result line, counted from 0, or an empty vector if the report has
// fewer. An empty answer makes the comparison in the caller fail instead of passing unnoticed.
std::vector<int> result_line(const std::string& report, size_t nth = 0) {
  std::istringstream in(report);
  size_t seen = 0;
  for (std::string line; std::getline(in, line);) {
    // The prefix test comes first, so seen counts result lines only. The prefix is 10 characters
    // long, which is where the numbers are cut out below.
    if (line.rfind("Result :: ", 0) != 0 || seen++ != nth) continue;
    std::istringstream v(line.substr(10));
    std::vector<int> out;
    for (int x; v >> x;) out.push_back(x);
    return out;
  }
  return {};
}

TEST_F(TuningJob, ColumnDacsAreTheCoarseCrossingAndTheFineClosestToZero) {
  M.mode = E_SELF_CAP_1D_COL_NODRIVE;
  for (int j = 0; j < kRx; ++j) M.c_rx[j] = 900 + 23 * j;  // 900, 520, 140, -230 ... for line 0
  ASSERT_EQ(run_job({1000, ST_SELF_DAC}), 0) << report();
  // 8 coarse times 16 fine values, with one scan for each.
  EXPECT_EQ(scans_, 128);
  const int coarse = expected_coarse(M.c_rx, kRx, M.kc);
  ASSERT_EQ(coarse, 3);
  const self_coarse_fine_sensor_param_t& p = g_sensor_tuning.self_coarse_fine_param;
  EXPECT_EQ(p.best_coarse_dac_cap, coarse);
  // The report covers 22 RX lines, of which this panel uses the first 12.
  std::vector<int> want(22, 0);
  for (int j = 0; j < kRx; ++j) want[j] = expected_fine(M.c_rx[j], coarse, M.kc, M.kf);
  // Lines without a panel column average 0 at every step: fine 0.
  EXPECT_EQ(result_line(report()), want) << report();
  for (int j = 0; j < kRx; ++j) EXPECT_EQ(p.best_fine_dac_cap[j], want[j]) << "line " << j;
  // Applied at the end, and no phase settings printed in mode 1.
  EXPECT_EQ(M.coarse, coarse);
  for (int j = 0; j < kRx; ++j) EXPECT_EQ(M.fine[j], want[j]) << "line " << j;
  EXPECT_EQ(report().find("Self-cap Coln Corr Phase"), std::string::npos);
  EXPECT_NE(report().find("Self-cap Coln Coarse DAC [    3 ]\n"), std::string::npos) << report();
  EXPECT_EQ(M.scan_type, ZOR_NORMAL_SCAN);
  EXPECT_TRUE(M.free_run);
}

TEST_F(TuningJob, IterationsZeroAndOneTakeOneScanPerValueAndMoreAverage) {
  M.mode = E_SELF_CAP_1D_COL_NODRIVE;
  for (int j = 0; j < kRx; ++j) M.c_rx[j] = 900 + 23 * j;
  std::vector<int> first;
  for (int32_t iteration : {0, 1, 2, 3}) {
    // run_job adds to scans_, so the count has to start again for every iteration value.
    scans_ = 0;
    ASSERT_EQ(run_job({1000, ST_SELF_DAC, iteration}), 0) << report();
    EXPECT_EQ(scans_, 128 * std::max(iteration, 1)) << "iteration " << iteration;
    // The model's samples repeat, so the averages and the result do too.
    if (first.empty()) first = result_line(report());
    EXPECT_EQ(result_line(report()), first) << "iteration " << iteration;
  }
}

TEST_F(TuningJob, ColumnLinesThatNeverChangeSignGiveCoarseZero) {
  M.mode = E_SELF_CAP_2D_COL_DRIVE_ONLY;
  // Coarse 7 still leaves 5000 - 2800 = 2200. Fine steps only add to a sample, so fine 0 stays the
  // closest to zero.
  for (int j = 0; j < kRx; ++j) M.c_rx[j] = 5000;  // positive at every coarse value
  ASSERT_EQ(run_job({1000, ST_SELF_DAC}), 0) << report();
  EXPECT_EQ(g_sensor_tuning.self_coarse_fine_param.best_coarse_dac_cap, 0);
  // Chosen among the samples at coarse 0: the smallest, fine 0.
  EXPECT_EQ(result_line(report()), std::vector<int>(22, 0));
  for (const char* label : {"Self-cap Coln Corr Phase [", "Self-cap Coln Off phase [", "Self-cap Coln Tx phase ["}) {
    EXPECT_NE(report().find(label), std::string::npos) << label << " in mode 2";
  }
}

TEST_F(TuningJob, RowDacsGoToTheChannelsThatSenseTheRow) {
  M.mode = E_SELF_CAP_2D_COL_DRIVE_ROWAB_DRIVE;
  for (int t = 0; t < kTx; ++t) M.c_tx[t] = 1300 + 17 * t;
  ASSERT_EQ(run_job({1000, ST_SELF_DAC_RA}), 0) << report();
  EXPECT_TRUE(M.pause_on == false) << "the pause is off after the job";
  const int32_t* c = M.c_tx;
  // Row A holds TX lines 0..6 and 15 of the panel; the other lines average
  // 0 at every step and never cross.
  std::vector<int32_t> row;
  for (int t = 0; t < kTx; ++t)
    if (zor401a.map.tx_map_self_rowA[t] != 0xFF) row.push_back(c[t]);
  // A line of 1300 gives 100 at coarse 3 and -300 at coarse 4, so the row crosses at 4.
  const int coarse = expected_coarse(row.data(), static_cast<int>(row.size()), M.kc);
  EXPECT_EQ(coarse, 4);
  EXPECT_EQ(g_sensor_tuning.self_coarse_fine_param.best_coarse_dac_ra_cap, coarse);
  const std::vector<int> per_tx = result_line(report());
  ASSERT_EQ(per_tx.size(), 30u);
  // The report lists fine values by TX line, but the DACs belong to RX channels, so the expected
  // values are carried over through the row A sense map. Channels that sense no line of the row
  // keep 0.
  uint8_t want_channel[32] = {};
  for (int t = 0; t < kTx; ++t) {
    if (zor401a.map.tx_map_self_rowA[t] == 0xFF) {
      EXPECT_EQ(per_tx[t], 0) << "TX line " << t << " is not in row A";
      continue;
    }
    const int f = expected_fine(c[t], coarse, M.kc, M.kf);
    EXPECT_EQ(per_tx[t], f) << "TX line " << t;
    want_channel[zor401a.map.tx_line_x_rx_sense_rowA[t]] = static_cast<uint8_t>(f);
  }
  for (int ch = 0; ch < 22; ++ch) {
    EXPECT_EQ(g_sensor_tuning.self_coarse_fine_param.best_fine_dac_ra_cap[ch], want_channel[ch]) << "channel " << ch;
  }
  EXPECT_NE(report().find("Self-cap RowA Corr Phase ["), std::string::npos) << report();
}

TEST_F(TuningJob, ARowSweepNeverDrivesTheChannelsOutsideTheRow) {
  M.mode = E_SELF_CAP_2D_ROWAB_DRIVE_ONLY;
  ASSERT_EQ(config({1000, ST_SELF_DAC_RA}), 0);
  ASSERT_EQ(sensor_tuning.init(&ctx_), 0);
  // One sweep value packs both DACs, coarse in v / 16 and fine in v % 16: 37 means coarse 2 and
  // fine 5, and 127 the top pair 7 and 15. The coarse DAC is shared, so only the fine DACs can
  // leave out channels outside the row.
  for (int16_t v : {37, 127}) {
    ASSERT_EQ(self_coarse_fine_dac_ra.set(v), 0);
    EXPECT_EQ(M.coarse, v / 16);
    for (int ch = 0; ch < 22; ++ch) {
      EXPECT_EQ(M.fine[ch], zor401a.map.rx_sense_ch_self_rowA[ch] != 0 ? v % 16 : 0) << "channel " << ch;
    }
  }
}

// ---- AFE test pauses and failures -----------------------------------------------------------------

TEST_F(TuningJob, PausesAreCountedPerScanInModeFourAndRefusedInModeTwo) {
  M.mode = E_SELF_CAP_2D_COL_DRIVE_ROWAB_DRIVE;
  ASSERT_EQ(config({1000, ST_SELF_DAC}), 0);
  ASSERT_EQ(sensor_tuning.init(&ctx_), 0);
  EXPECT_TRUE(M.pause_on);
  // The pause counter belongs to one scan. Mode 4 takes two pauses before the frame is processed,
  // and the next run must start again from 0, or the counts of successive scans would add up.
  ASSERT_EQ(sensor_tuning.run(&ctx_), 0);
  EXPECT_EQ(sensor_tuning.process_afe_testint(&ctx_), 0);
  EXPECT_EQ(sensor_tuning.process_afe_testint(&ctx_), 0);
  EXPECT_EQ(g_sensor_tuning.self_cap_curr_pause_cnt, 2);
  EXPECT_EQ(M.updates.back(), E_AFE_TEST_SELF_CAP_2D_PAUSE) << "each pause lets the scan go on";
  ASSERT_EQ(sensor_tuning.process(&ctx_, image_), 0);
  ASSERT_EQ(sensor_tuning.run(&ctx_), 0);
  EXPECT_EQ(g_sensor_tuning.self_cap_curr_pause_cnt, 0);

  // The mode is read again by config, so the change takes effect without another init. Mode 2
  // scans without pauses, and a pause interrupt is answered with 1.
  M.mode = E_SELF_CAP_2D_COL_DRIVE_ONLY;
  ASSERT_EQ(config({1000, ST_SELF_DAC}), 0);
  EXPECT_EQ(sensor_tuning.process_afe_testint(&ctx_), 1);
}

// A fine DAC write that fails mid-sweep fails the job, which leaves the
// pause off, the saved scan type and the operating mode with free run.
TEST_F(TuningJob, AFailedWriteMidSweepPutsTheScanBack) {
  M.mode = E_SELF_CAP_2D_COL_DRIVE_ROWAB_DRIVE;
  // Counted from 0 over the whole job. A DAC sweep has 128 values, so the failure comes well
  // before the first sweep can finish, with the row A item still waiting.
  M.fail_fine_write = 40;
  EXPECT_NE(run_job({1000, ST_SELF_DAC | ST_SELF_DAC_RA}), 0);
  EXPECT_FALSE(M.pause_on);
  EXPECT_EQ(M.scan_type, ZOR_NORMAL_SCAN);
  // The model starts with free_run true, so this count is what shows that the operating mode was
  // really written again.
  EXPECT_GE(M.op_mode_sets, 1);
  EXPECT_TRUE(M.free_run);
}

TEST_F(TuningJob, AFailedSetWhileItemsArePutInPlaceFailsTheJob) {
  M.mode = E_SELF_CAP_2D_COL_DRIVE_ROWAB_DRIVE;
  M.fail_fine_write = 0;  // the column's first value, put in place before its sweep
  LogCapture log;
  EXPECT_NE(run_job({1000, ST_SELF_DAC}), 0);
  EXPECT_EQ(scans_, 0) << "no sweep with a setting missing";
  EXPECT_EQ(log.count("sensor_tuning_run: problem setting up mode 6", 3), 1) << log.dump();
  EXPECT_FALSE(M.pause_on);
  EXPECT_TRUE(M.free_run);
}

TEST_F(TuningJob, AFrameLargerThanTheScratchFrameIsRefusedAtInit) {
  ASSERT_EQ(config({1000, 1}), 0);
  // Set after config has succeeded, so it is init that has to refuse it. 2241 is one sample more
  // than the 2240 the frame buffers hold.
  frame_data_size = 2241;
  EXPECT_EQ(sensor_tuning.init(&ctx_), AFE_HAL_ENOMEM);
  EXPECT_EQ(M.scan_type, ZOR_NORMAL_SCAN);
  EXPECT_TRUE(M.free_run);
}

}  // namespace
