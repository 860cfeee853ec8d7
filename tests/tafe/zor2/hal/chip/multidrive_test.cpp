// Multi-drive scanning end to end: the driver's polarity image and decoding
// matrix for the panel's lines, the simulated controller encoding a random
// capacitance image with the polarity RAM the driver wrote, and the decode
// giving the image back (twice the node signal, the decode's gain), exactly
// for images of finger size; then the polarity image, matrix and dot product in detail.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <ostream>
#include <random>
#include <string>

#include "log_capture.h"
#include "panel_rig.h"

namespace {

enum class Lines { OneToOne, Scattered };

struct Case {
  SimModel model;
  uint16_t tx;
  Lines lines;
  uint8_t split = 0;  // the last lines scanned one per cycle after the code
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << (c.model == SimModel::ZOR400A ? "ZOR400A " : "ZOR401A ") << c.tx << " TX lines, "
      << (c.lines == Lines::OneToOne ? "one to one" : "scattered with unmapped lines") << ", " << int(c.split)
      << " split lines";
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  const char* m = c.model == SimModel::ZOR400A ? "ZOR400A" : "ZOR401A";
  return std::string(m) + "_" + std::to_string(c.tx) + "tx_" + (c.lines == Lines::OneToOne ? "OneToOne" : "Scattered") +
         (c.split != 0 ? "_Split" + std::to_string(c.split) : "");
}

std::vector<Case> cases() {
  std::vector<Case> out;
  for (SimModel m : {SimModel::ZOR400A, SimModel::ZOR401A}) {
    for (uint16_t tx = 10; tx <= 30; ++tx) {
      for (Lines l : {Lines::OneToOne, Lines::Scattered}) out.push_back({m, tx, l});
    }
    for (const auto& [tx, split] : {std::pair<uint16_t, uint8_t>{11, 1}, {16, 2}, {20, 5}, {30, 10}, {30, 20}}) {
      out.push_back({m, tx, Lines::OneToOne, split});
    }
  }
  return out;
}

class MultiDriveRoad : public PanelRig, public ::testing::WithParamInterface<Case> {};

TEST_P(MultiDriveRoad, DecodeGivesTheImageBackExactly) {
  const Case& k = GetParam();
  use_model(k.model);
  std::mt19937 rng(k.tx * 7u + static_cast<unsigned>(k.lines) + (k.model == SimModel::ZOR401A ? 1000u : 0u));

  // Chip TX line of each panel row, and the used chip RX lines.
  std::vector<uint8_t> row_chip(k.tx);
  std::vector<uint8_t> rx_chips;
  std::vector<uint8_t> tx_map(30, 0xFF), rx_map(22, 0xFF);
  if (k.lines == Lines::OneToOne) {
    std::iota(row_chip.begin(), row_chip.end(), 0);
    for (uint8_t c = 0; c < 16; ++c) rx_chips.push_back(c);
  } else {
    std::vector<uint8_t> chips(30);
    std::iota(chips.begin(), chips.end(), 0);
    std::shuffle(chips.begin(), chips.end(), rng);
    std::copy_n(chips.begin(), k.tx, row_chip.begin());
    for (uint8_t c = 0; c < 22; ++c) {
      if (rng() % 3 != 0) rx_chips.push_back(c);
    }
  }
  for (uint8_t p = 0; p < k.tx; ++p) tx_map[row_chip[p]] = p;
  std::vector<uint8_t> rx_panel(rx_chips.size());
  std::iota(rx_panel.begin(), rx_panel.end(), 0);
  if (k.lines == Lines::Scattered) std::shuffle(rx_panel.begin(), rx_panel.end(), rng);
  for (size_t j = 0; j < rx_chips.size(); ++j) rx_map[rx_chips[j]] = rx_panel[j];
  map_lines(tx_map, rx_map);
  sensor_config.info.routing = k.split;
  if (k.model == SimModel::ZOR401A) {
    sensor_config.info.bscan_pulses = 1;
    sensor_config.info.selfcap_rx_pulses = 1;
    sensor_config.info.selfcap_tx_pulses = 1;
    scan_->set_extra_rows({1, 1, 1});
  }
  ASSERT_EQ(configure(), 0);
  program_controller();

  // Random images on every chip line (the unmapped ones must not leak into
  // the frame): node values of finger size decode exactly; values so large
  // that the cycle sums come near the sample range decode within one count,
  // the floored 16-bit decoding rows' own precision (their error of up to
  // 2^-15 per entry, times cycle sums of ten thousand and more, passes half
  // a count).
  struct Image {
    int amp;
    int tolerance;
  };
  for (const Image im : {Image{300, 0}, Image{32767 / 30, 1}}) {
    SCOPED_TRACE(im.amp);
    std::uniform_int_distribution<int> value(-im.amp, im.amp);
    for (auto& row : panel().mutual) {
      for (int32_t& v : row) v = value(rng);
    }
    for (int c = 0; c < SimPanelImage::kRx; ++c) {
      panel().background[c] = value(rng);
      panel().self_rx[c] = value(rng);
    }
    for (int i = 0; i < SimPanelImage::kTx; ++i) panel().self_tx[i] = value(rng);

    const std::vector<int16_t> parsed = scan_and_convert();
    size_t at = 0;
    int off = 0;
    for (uint16_t p = 0; p < k.tx; ++p) {
      for (uint8_t c : rx_chips) {
        const int want = 2 * panel().mutual[row_chip[p]][c];
        off += parsed[at] != want;
        ASSERT_NEAR(parsed[at], want, im.tolerance) << "row " << int(p) << " chip rx " << int(c);
        ++at;
      }
    }
    if (im.tolerance == 0) {
      EXPECT_EQ(off, 0) << "nodes off by one count";
    }
    if (k.model == SimModel::ZOR401A) {
      for (uint8_t c : rx_chips) EXPECT_EQ(parsed[at++], panel().background[c]);
      for (uint8_t c : rx_chips) EXPECT_EQ(parsed[at++], panel().self_rx[c]);
      for (uint16_t p = 0; p < k.tx; ++p) EXPECT_EQ(parsed[at++], panel().self_tx[row_chip[p]]) << "panel row " << p;
    }
    EXPECT_EQ(at, zor_com_parsed_samples());
  }
}

INSTANTIATE_TEST_SUITE_P(TxLinesAndMaps, MultiDriveRoad, ::testing::ValuesIn(cases()), case_name);

class MultiDrive : public PanelRig {
 protected:
  // The 2-bit value of chip line `line` in cycle `cycle` of the image.
  static int pol(int cycle, int line) {
    const int slot = line + 2;
    const uint16_t w = static_cast<uint16_t>(MUT_POL_RAM[cycle * 4 + 3 - slot / 8]);
    return (w >> (2 * (slot % 8))) & 3;
  }
  static int code_bit(const uint16_t* code, int k) { return (code[k / 16] >> (k % 16)) & 1; }
};

TEST_F(MultiDrive, ThirtyLinesDriveTheRotatedCodeInThirtyRows) {
  use_model(SimModel::ZOR400A);
  map_one_to_one(30, 12);
  ASSERT_EQ(configure(), 0);
  const uint16_t code[2] = {0xD8ED, 0x0458};
  for (int r = 0; r < 30; ++r) {
    for (int p = 0; p < 30; ++p) ASSERT_EQ(pol(r, p), code_bit(code, (p + r) % 30) ? 2 : 1) << r << "," << p;
    EXPECT_EQ(MUT_POL_RAM[r * 4 + 3] & 0xF, 0) << "the two padding slots stay clear";
  }
  for (int w = 120; w < 132; ++w) EXPECT_EQ(MUT_POL_RAM[w], 0) << w;
}

TEST_F(MultiDrive, UnmappedLinesAndPanelIndicesBeyondTheCountCarryThree) {
  use_model(SimModel::ZOR400A);
  std::vector<uint8_t> tx(30, 0xFF);
  for (int i = 0; i < 12; ++i) tx[2 * i] = static_cast<uint8_t>(i);  // chip lines 0, 2, ..., 22
  std::vector<uint8_t> rx(10);
  std::iota(rx.begin(), rx.end(), 0);
  map_lines(tx, rx);
  ASSERT_EQ(configure(), 0);
  for (int r = 0; r < 12; ++r) {
    for (int i = 0; i < 30; ++i) {
      if (i % 2 == 1 || i >= 24) {
        EXPECT_EQ(pol(r, i), 3) << r << "," << i;
      }
    }
  }
  // A line naming panel index 40 of a 12-line code is not driven either.
  uint8_t map[128];
  std::memset(map, 0xFF, sizeof map);
  for (int i = 0; i < 12; ++i) map[i] = static_cast<uint8_t>(i);
  map[20] = 40;
  map[21] = 12;  // the first index past the code
  std::memset(MUT_POL_RAM, 0, sizeof MUT_POL_RAM);
  zor_com_generate_polarity_ram(drive_table, 12, map);
  for (int r = 0; r < 12; ++r) {
    EXPECT_EQ(pol(r, 20), 3);
    EXPECT_EQ(pol(r, 21), 3);
  }
}

TEST_F(MultiDrive, CountsOutsideTheCodesWriteNothingAndSayWhy) {
  use_model(SimModel::ZOR400A);
  map_one_to_one(16, 12);
  ASSERT_EQ(configure(), 0);
  uint8_t map[128];
  std::iota(map, map + 128, 0);
  struct Row {
    uint8_t tx;
    const char* text;
  };
  for (const Row& r :
       {Row{9, "[ZOR400X] minimum TX >= 10, maximum TX <= 40"}, Row{31, "[ZOR400X] maximum TX for this chip is 30"}}) {
    LogCapture log;
    std::memset(MUT_POL_RAM, 0, sizeof MUT_POL_RAM);
    zor_com_generate_polarity_ram(drive_table, r.tx, map);
    EXPECT_TRUE(std::all_of(MUT_POL_RAM, MUT_POL_RAM + 400, [](int16_t w) { return w == 0; })) << int(r.tx);
    EXPECT_EQ(log.count(r.text, 3), 1) << log.dump();
  }
}

TEST_F(MultiDrive, SingleDriveDrivesOneLinePerCycleAndTheMatrixPicksIt) {
  use_model(SimModel::ZOR401A);
  sensor_config.semi_incell.enabled = 1;
  sensor_config.semi_incell.scan_type = E_SEMI_INCELL_V_H_SYNC;
  map_one_to_one(16, 12);
  ASSERT_EQ(configure(), 0);
  for (int r = 0; r < 16; ++r) {
    for (int p = 0; p < 16; ++p) EXPECT_EQ(pol(r, p), p == (15 - r + 16) % 16 ? 2 : 3) << r << "," << p;
  }
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) EXPECT_EQ(inverse_matrix[r * 16 + c], c == (15 - r + 16) % 16 ? 32766 : 0);
  }
}

TEST_F(MultiDrive, ElevenLineMatrixHoldsOnlyZeroAndTheDoubledEntry) {
  use_model(SimModel::ZOR400A);
  map_one_to_one(11, 12);
  ASSERT_EQ(configure(), 0);
  for (int e = 0; e < 121; ++e) EXPECT_TRUE(inverse_matrix[e] == 0 || inverse_matrix[e] == -21846) << e;
  EXPECT_EQ(common_param.inverse_matrix_shift, 16);
}

TEST_F(MultiDrive, TenLineMatrixKeepsItsLargeEntryWithoutOverflow) {
  use_model(SimModel::ZOR400A);
  map_one_to_one(10, 12);
  ASSERT_EQ(configure(), 0);
  // -18619 doubled does not fit 16 bits: the matrix holds the table row and
  // the decode shifts one bit less.
  EXPECT_EQ(common_param.inverse_matrix_shift, 15);
  EXPECT_EQ(inverse_matrix[8], -18619);
  EXPECT_EQ(inverse_matrix[10 + 7], -18619) << "row 1 is row 0 rotated left";
  // A node of 1000 alone on panel line 8 decodes to 2000 on that line and
  // close to 0 elsewhere.
  program_controller();
  panel().mutual[8][3] = 1000;
  const std::vector<int16_t> parsed = scan_and_convert();
  for (int p = 0; p < 10; ++p) EXPECT_NEAR(parsed[p * 12 + 3], p == 8 ? 2000 : 0, 1) << p;
}

// The gain selection the model's setter writes is the one the receivers
// run at: a node decodes with the gain of that code and no other.
class GainSelection : public PanelRig, public ::testing::WithParamInterface<SimModel> {};

TEST_P(GainSelection, TheReceiversRunAtTheGainSelectionTheSetterWrites) {
  use_model(GetParam());
  map_one_to_one(16, 12);
  ASSERT_EQ(configure(), 0);
  program_controller();
  scan_->set_receiver_gain({1, 2, 3, 4, 5, 6, 7, 8});
  panel().mutual[5][3] = 100;
  for (uint16_t gsel : {1, 5, 7}) {
    SCOPED_TRACE(gsel);
    ASSERT_EQ(chip->op_pt.set_mc_gain_selection(gsel), 0);
    const std::vector<int16_t> parsed = scan_and_convert();
    EXPECT_EQ(parsed[5 * 12 + 3], 2 * 100 * (gsel + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Models, GainSelection, ::testing::Values(SimModel::ZOR400A, SimModel::ZOR401A),
                         [](const auto& i) {
                           return std::string(i.param == SimModel::ZOR400A ? "Zor400a" : "Zor401a");
                         });

TEST_F(MultiDrive, DotProductSaturatesItsLanesAndWrapsItsTail) {
  zor_com_reset();
  struct Row {
    const char* what;
    std::vector<int16_t> c, m;
    int16_t want;
  };
  std::vector<int16_t> lanes_c(12, 0), lanes_m(12, 0);
  for (int k : {0, 1, 4, 5, 8, 9}) {
    lanes_c[k] = 32767;
    lanes_m[k] = k < 8 ? 32767 : -32767;
  }
  // The same in lane a1 (samples 2, 3, 6, 7, 10, 11).
  std::vector<int16_t> lane1_c(12, 0), lane1_m(12, 0);
  for (int k : {2, 3, 6, 7, 10, 11}) {
    lane1_c[k] = 32767;
    lane1_m[k] = k < 8 ? 32767 : -32767;
  }
  std::vector<int16_t> tail_c(30, 0), tail_m(30, 0);
  for (int k : {0, 1, 4, 5}) tail_c[k] = tail_m[k] = 32767;
  tail_c[28] = tail_c[29] = 256;
  tail_m[28] = tail_m[29] = 128;
  std::vector<int16_t> only_tail_c(30, 0), only_tail_m(30, 0);
  only_tail_c[28] = only_tail_c[29] = 256;
  only_tail_m[28] = only_tail_m[29] = 128;
  for (const Row& r : {
           Row{"sum -1", {1}, {-1}, -1},
           Row{"sum 65535", {255}, {257}, 0},
           Row{"sum 65536", {256}, {256}, 1},
           // lane a0: 2147352578, then held at 2147483647, then brought down
           Row{"saturated lane comes down", lanes_c, lanes_m, static_cast<int16_t>(131069 >> 16)},
           Row{"saturated lane a1 comes down", lane1_c, lane1_m, static_cast<int16_t>(131069 >> 16)},
           Row{"samples 28 and 29 are the plain tail", only_tail_c, only_tail_m, 1},
           // a saturated lane plus 65536 from the tail wraps
           Row{"tail wraps after a saturated lane", tail_c, tail_m, -32768},
       }) {
    EXPECT_EQ(zor_com_dot(r.c.data(), r.m.data(), static_cast<uint16_t>(r.c.size())), r.want) << r.what;
  }
}

// The whole frame's decode against the dot product it stands for, line by
// line: each code line is the rounded dot product of its column's samples
// with its matrix row (the half count before the shift is a pair of its own
// in front, in lane a0), saturated lanes included; each split line is its
// own cycle doubled. Frames of finger size, of half the sample range, of
// the whole range and of samples that follow the signs of matrix row 0 (so
// that its lanes saturate where the row's weight lets them: not on ten
// lines) on wide, split, short and scattered panels.
struct DecodePanel {
  uint16_t tx;
  uint8_t split;
  bool scattered;
};

class FrameDecode : public MultiDrive, public ::testing::WithParamInterface<DecodePanel> {};

TEST_P(FrameDecode, EveryLineIsTheRoundedDotProductOfItsColumn) {
  const DecodePanel& k = GetParam();
  use_model(SimModel::ZOR400A);
  std::vector<uint8_t> tx_map(30, 0xFF), rx_map(22, 0xFF);
  for (uint8_t p = 0; p < k.tx; ++p) tx_map[p] = p;
  for (uint8_t c = 0; c < 22; ++c) rx_map[c] = k.scattered ? static_cast<uint8_t>((c * 7) % 22) : c;
  if (k.scattered) rx_map[5] = rx_map[17] = 0xFF;
  map_lines(tx_map, rx_map);
  sensor_config.info.routing = k.split;
  ASSERT_EQ(configure(), 0);

  const zor_chip& c = *chip;
  const uint16_t t = c.config.inusecfg.tx_count, r = c.config.inusecfg.rx_count;
  const uint16_t n = static_cast<uint16_t>(t - common_param.split_count);
  const uint8_t shift = common_param.inverse_matrix_shift;
  ASSERT_EQ(common_param.split_count, k.split);
  std::vector<uint16_t> columns;
  for (uint16_t j = 0; j < r; ++j) {
    if (c.config.rx_mapping[j] < r) columns.push_back(c.config.rx_mapping[j]);
  }
  const auto want = [&](const std::vector<int16_t>& raw, uint16_t i, uint16_t col, bool* saturated) -> int16_t {
    if (i >= n) return static_cast<int16_t>(std::clamp(2 * raw[i * r + col], INT16_MIN, INT16_MAX));
    std::vector<int16_t> cv(4 + n, 0), mv(4 + n, 0);
    cv[0] = shift == 16 ? 2 : 1;
    mv[0] = 16384;
    int64_t sum = int64_t{1} << (shift - 1);
    for (uint16_t q = 0; q < n; ++q) {
      cv[4 + q] = raw[q * r + col];
      mv[4 + q] = inverse_matrix[i * n + q];
      sum += cv[4 + q] * mv[4 + q];
    }
    const int16_t v = zor_com_dot(cv.data(), mv.data(), static_cast<uint16_t>(4 + n));
    *saturated = *saturated || v != static_cast<int16_t>(static_cast<int32_t>(static_cast<uint32_t>(sum)) >> shift);
    return v;
  };

  std::mt19937 rng(k.tx * 31u + k.split);
  for (const int amp : {300, 16000, 32767, 0}) {
    SCOPED_TRACE(amp);
    std::vector<int16_t> raw(ZOR_FRAME_BUFFER_SAMPLES, 0), out(ZOR_FRAME_BUFFER_SAMPLES, 0);
    std::uniform_int_distribution<int> value(-amp, amp);
    for (uint32_t q = 0; q < static_cast<uint32_t>(t) * r; ++q) {
      // amp 0: each code cycle at the full range with the sign of row 0's entry.
      raw[q] = static_cast<int16_t>(amp != 0 ? value(rng) : (q / r < n && inverse_matrix[q / r] < 0 ? -32767 : 32767));
    }
    zor_com_deconvolve_with_0D(out.data(), raw.data());
    bool saturated = false;
    size_t at = 0;
    for (uint16_t i = 0; i < c.config.display2d.tx_count; ++i) {
      for (uint16_t col : columns)
        ASSERT_EQ(out[at++], want(raw, i, col, &saturated)) << "line " << i << " column " << col;
    }
    int64_t reach = (int64_t{1} << (shift - 1));
    for (uint16_t q = 0; q < n; ++q) reach += 32767 * std::abs(inverse_matrix[q]);
    if (amp == 0 && reach > INT32_MAX) {
      EXPECT_TRUE(saturated) << "row 0's lanes saturate";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Panels, FrameDecode,
                         ::testing::Values(DecodePanel{30, 0, false}, DecodePanel{30, 10, true},
                                           DecodePanel{10, 0, false}, DecodePanel{17, 0, true},
                                           DecodePanel{11, 1, false}),
                         [](const auto& i) {
                           return std::to_string(i.param.tx) + "tx_split" + std::to_string(i.param.split) +
                                  (i.param.scattered ? "_Scattered" : "");
                         });

}  // namespace
