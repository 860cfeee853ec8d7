// Frame conversion by model: ZOR400B's reordering of a one-line-per-cycle
// frame (column map, key channels, averaged and dedicated keys), a key on
// its own lines decoded after the display, the single-drive reorder, and the
// conversion choice by image mask.
#include <gtest/gtest.h>

#include <numeric>

#include "log_capture.h"

#include "panel_rig.h"

namespace {

// Fixture for the conversion tests. ramp() writes a sample's source position into its value, so
// 302 in an output can only be element 2 of row 3, and the checks need no lookup table. That holds
// while a row has at most 100 elements and 100 r + e stays within 16 bits.
class FrameConvert : public PanelRig {
 protected:
  // An input frame whose element e of row r is 100 r + e.
  static std::vector<int16_t> ramp(size_t rows, size_t rx) {
    std::vector<int16_t> in(rows * rx);
    for (size_t r = 0; r < rows; ++r) {
      for (size_t e = 0; e < rx; ++e) in[r * rx + e] = static_cast<int16_t>(100 * r + e);
    }
    return in;
  }
  // Runs the ZOR400B converter under the configuration last loaded, so configure() has to come
  // first. Eight spare samples follow the expected length, all -1, a value ramp() never produces;
  // a -1 still at out[out_samples] shows that the converter stopped in time.
  std::vector<int16_t> deinterleave(const std::vector<int16_t>& in, size_t out_samples) {
    std::vector<int16_t> out(out_samples + 8, -1);
    zor400b_deinterleave(out.data(), const_cast<int16_t*>(in.data()));
    return out;
  }
};

TEST_F(FrameConvert, ZOR400BReordersColumnsByTheirPanelIndex) {
  use_model(SimModel::ZOR400B);
  // The RX map is indexed by chip channel and gives the panel column: channel 0 serves column 2,
  // channel 1 column 0, channel 2 column 1. Each output row therefore reads elements 1, 2, 0.
  map_lines({0, 1, 2, 3}, {2, 0, 1});
  ASSERT_EQ(configure(), 0);
  const std::vector<int16_t> out = deinterleave(ramp(4, 3), 12);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(out[r * 3 + 0], 100 * r + 1);
    EXPECT_EQ(out[r * 3 + 1], 100 * r + 2);
    EXPECT_EQ(out[r * 3 + 2], 100 * r + 0);
  }
  EXPECT_EQ(out[12], -1) << "nothing after the rows";
}

TEST_F(FrameConvert, ZOR400BKeyChannelBeforeThePanelFollowsTheImageOnePerRow) {
  use_model(SimModel::ZOR400B);
  // 0xFF takes channel 0 out of the panel columns, yet the channel is still scanned for the key,
  // hence an rx_count of 4 with three panel columns.
  map_lines({0, 1, 2}, {0xFF, 0, 1, 2});
  sensor_config.info.bscan_pulses = 1;  // gives the key a background size
  sensor_config.button.count = 1;
  sensor_config.button.rx_mapping[0] = 0;
  sensor_config.button.dedicated_rx = 1;
  ASSERT_EQ(configure(), 0);
  ASSERT_EQ(chip->config.inusecfg.rx_count, 4);
  // Rows 0 .. 2 and the background row 3 hold the three panel columns; the
  // key column 0 follows, one value per panel row, then its background.
  const std::vector<int16_t> out = deinterleave(ramp(4, 4), 16);
  for (int r = 0; r < 4; ++r) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(out[r * 3 + j], 100 * r + 1 + j) << r << "," << j;
  }
  for (int r = 0; r < 3; ++r) EXPECT_EQ(out[12 + r], 100 * r) << "key value of row " << r;
  // Sample 15 follows 4 x 3 panel samples and 3 key values; 300 is element 0 of the background row
  // 3.
  EXPECT_EQ(out[15], 300);
  EXPECT_EQ(out[16], -1);
}

TEST_F(FrameConvert, ZOR400BOneValuePerKeyIsTheMeanOverThePanelRows) {
  use_model(SimModel::ZOR400B);
  std::vector<uint8_t> tx(16);
  std::iota(tx.begin(), tx.end(), 0);
  map_lines(tx, {0, 1, 0xFF});
  sensor_config.button.count = 1;
  sensor_config.button.rx_mapping[0] = 2;
  sensor_config.button.dedicated_rx = 1;
  // Asks for one value per key instead of one per panel row, so the output is 16 x 2 panel samples
  // plus a single mean at index 32.
  sensor_config.button.tx_count_of_data = 1;
  ASSERT_EQ(configure(), 0);
  const std::vector<int16_t> out = deinterleave(ramp(16, 3), 33);
  // (2 + 102 + ... + 1502) / 16 = 752
  EXPECT_EQ(out[32], 752);
  EXPECT_EQ(out[33], -1);
}

TEST_F(FrameConvert, ZOR400BDedicatedKeyRowIsSkippedAndReadForTheKeys) {
  use_model(SimModel::ZOR400B);
  map_lines({0, 1, 2}, {0, 1, 0xFF});
  map_dedicated_key(3, 2);
  ASSERT_EQ(configure(), 0);
  ASSERT_EQ(chip->config.inusecfg.tx_count, 4);
  const std::vector<int16_t> out = deinterleave(ramp(4, 3), 7);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(out[r * 2], 100 * r);
    EXPECT_EQ(out[r * 2 + 1], 100 * r + 1);
  }
  EXPECT_EQ(out[6], 302) << "the key value from the keys' own TX row";
  EXPECT_EQ(out[7], -1);
}

TEST_F(FrameConvert, ZOR400BSelfCapacitanceKeysWithoutTheirOwnTxAppendNothing) {
  use_model(SimModel::ZOR400B);
  map_lines({0, 1, 2}, {0, 1, 0xFF});
  sensor_config.button.count = 1;
  // A self-capacitance key with no TX line of its own has no value to take from this frame, so the
  // output ends after 3 x 2 panel samples even though one value per key is requested.
  sensor_config.button.self_cap_based = 1;
  sensor_config.button.rx_mapping[0] = 2;
  sensor_config.button.tx_count_of_data = 1;
  ASSERT_EQ(configure(), 0);
  const std::vector<int16_t> out = deinterleave(ramp(3, 3), 6);
  EXPECT_EQ(out[6], -1);
}

TEST_F(FrameConvert, ZOR400BKeyChannelsBeyondTheTablesAreIgnored) {
  use_model(SimModel::ZOR400B);
  map_lines({0, 1, 2}, {0, 1, 2});
  ASSERT_EQ(configure(), 0);
  // Written after the load (the load refuses it): a key channel of 254.
  sensor_config.button.count = 1;
  sensor_config.button.rx_mapping[0] = 254;
  // Set by hand because configure() ran while no key was present. The panel samples must still
  // come out in place, the last being element 2 of row 2.
  chip->config.inuseparsedframe.button_primarycap_data = 1;
  const std::vector<int16_t> out = deinterleave(ramp(3, 3), 9);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[8], 202);
}

TEST_F(FrameConvert, ZOR400BRoadFromTheSimulatedScan) {
  use_model(SimModel::ZOR400B);
  std::vector<uint8_t> tx(12);
  std::iota(tx.begin(), tx.end(), 0);
  // Channels 1 and 5 serve no column, which leaves five columns from seven channels. Output row t
  // starts at 5 t, and the two background rows start at 12 x 5 = 60.
  map_lines(tx, {3, 0xFF, 1, 0, 2, 0xFF, 4});
  sensor_config.info.bscan_pulses = 2;
  ASSERT_EQ(configure(), 0);
  program_controller();
  for (int t = 0; t < 12; ++t) {
    for (int c = 0; c < 7; ++c) panel().mutual[t][c] = 1000 + 10 * t + c;
  }
  // Negative background values cannot be confused with the mutual values, which are all 1000 or
  // more.
  for (int c = 0; c < 7; ++c) panel().background[c] = -c;
  const std::vector<int16_t> out = scan_and_convert();
  // Panel column p is served by chip channel {3, 2, 4, 0, 6}[p].
  const int chip_of_column[5] = {3, 2, 4, 0, 6};
  // The simulated values come back unscaled on this model. For t = 2 and p = 1 the channel is 2,
  // so out[11] is 1000 + 20 + 2 = 1022.
  for (int t = 0; t < 12; ++t) {
    for (int p = 0; p < 5; ++p) EXPECT_EQ(out[t * 5 + p], 1000 + 10 * t + chip_of_column[p]) << t << "," << p;
  }
  for (int b = 0; b < 2; ++b) {
    for (int p = 0; p < 5; ++p) EXPECT_EQ(out[60 + b * 5 + p], -chip_of_column[p]);
  }
}

TEST_F(FrameConvert, KeyOnItsOwnLinesDecodesAfterTheDisplay) {
  use_model(SimModel::ZOR400A);
  map_one_to_one(20, 12);
  map_dedicated_key(20, 15);
  ASSERT_EQ(configure(), 0);
  ASSERT_EQ(chip->config.inusecfg.tx_count, 21);
  // Twelve display channels plus the key's channel 15; channels 12 to 14 are not scanned.
  ASSERT_EQ(chip->config.inusecfg.rx_count, 13);
  program_controller();
  for (int t = 0; t < 21; ++t) {
    for (int c = 0; c < 16; ++c) panel().mutual[t][c] = 50 + 3 * t - 2 * c;
  }
  // Overrides the pattern, which would put 50 + 60 - 30 = 80 on this node, so that the key's value
  // stands out from its neighbours.
  panel().mutual[20][15] = 700;
  const std::vector<int16_t> out = scan_and_convert();
  // The multi-drive decode returns twice the node signal, hence the factor 2 here and 1400 for the
  // key's 700.
  for (int t = 0; t < 20; ++t) {
    for (int c = 0; c < 12; ++c) ASSERT_EQ(out[t * 12 + c], 2 * (50 + 3 * t - 2 * c)) << t << "," << c;
  }
  EXPECT_EQ(out[240], 1400) << "the key node, decoded from its own TX line";
  EXPECT_EQ(zor_com_parsed_samples(), 241u);
}

TEST_F(FrameConvert, SingleDriveImagesAreReorderedNotDecoded) {
  use_model(SimModel::ZOR400A);
  map_lines({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0xFF, 1, 0});
  ASSERT_EQ(configure(), 0);
  ctx_.image_mask = 2;  // no multi-drive image requested
  std::vector<int16_t> raw = ramp(10, 2);
  std::vector<int16_t> out(32, -1);
  // Called through the chip's pre_process entry, not a converter by name, so that the choice made
  // from image_mask is itself under test. A decode would combine cycles; here each row must come
  // back from its own cycle, undoubled.
  chip->frame_process.pre_process(out.data(), raw.data());
  for (int r = 0; r < 10; ++r) {
    EXPECT_EQ(out[r * 2], 100 * r);
    EXPECT_EQ(out[r * 2 + 1], 100 * r + 1);
  }
  EXPECT_EQ(out[20], -1);
}

}  // namespace

namespace {

TEST_F(FrameConvert, ZOR400BRegisterDumpListsTwelveFilesOfRegistersAnalogWordsAndMemory) {
  use_model(SimModel::ZOR400B);
  uint16_t index = 0;
  // Models an indexed port: the write to 0x601F latches an index, and a read of 0x6021 returns
  // that index tagged with 0xA000. Each analog word in the dump thus tells which index it was read
  // from.
  sim_->on_write(0x601F, [&](uint16_t, uint16_t v) {
    index = v;
    return true;
  });
  sim_->on_read(0x6021, [&](uint16_t, uint16_t) { return static_cast<uint16_t>(0xA000 | (index & 0x7FFF)); });
  for (uint16_t a = 0x6080; a < 0x60C0; ++a) sim_->poke(a, a);
  for (uint16_t a = 0x2000; a < 0x2080; ++a) sim_->poke(a, static_cast<uint16_t>(a ^ 0x5555));
  std::vector<uint16_t> dump(ZOR400B_REG_DUMP_WORDS + 1, 0xDEAD);
  LogCapture log;
  ASSERT_EQ(chip->test.reg_dump(dump.data()), 0);
  EXPECT_EQ(log.count("ZOR register dump!", 2), 1);
  // The dump starts with the file count; each file is then a length, a start address or index, and
  // its words. The first file takes 2 + 64 words, which puts the second header at 1 + 66 = 67.
  EXPECT_EQ(dump[0], 12);
  EXPECT_EQ(dump[1], 64);
  EXPECT_EQ(dump[2], 0x6000);
  EXPECT_EQ(dump[3], 0xC1) << "the product id register";
  EXPECT_EQ(dump[67], 64);
  EXPECT_EQ(dump[68], 0x6080);
  EXPECT_EQ(dump[69 + 5], 0x6085);
  // Files 4 .. 8 hold 32 + 32 + 32 + 32 + 2 analog words; file 9 follows.
  size_t at = 1 + 66 + 66 + 10;
  // Steps over each file by its own length word plus the two header words, from 143 to 283.
  for (int file = 4; file <= 8; ++file) at += 2 + dump[at];
  EXPECT_EQ(dump[at], 4);
  EXPECT_EQ(dump[at + 1], 52);
  for (uint16_t k = 0; k < 4; ++k) EXPECT_EQ(dump[at + 2 + k], 0xA000 | (52 + k)) << k;
  // The last file is 128 memory words, so its header sits 130 words before the end, at 297.
  EXPECT_EQ(dump[ZOR400B_REG_DUMP_WORDS - 128 - 2], 128);
  EXPECT_EQ(dump[ZOR400B_REG_DUMP_WORDS - 128 - 1], 0x2000);
  EXPECT_EQ(dump[ZOR400B_REG_DUMP_WORDS - 1], 0x207F ^ 0x5555);
  EXPECT_EQ(dump[ZOR400B_REG_DUMP_WORDS], 0xDEAD) << "427 words, no more";
}

}  // namespace

namespace {

// Keys on their own TX and RX lines, scanned together with the display: 16 + 2 rows by 12 + 2
// channels. With tx_count_of_data at 1, each key is reduced to one mean over both key rows.
class KeyDecode : public PanelRig {
 protected:
  // 16 x 12 display, two keys on TX lines 16, 17 and RX lines 12, 13.
  void SetUp() override {
    PanelRig::SetUp();
    use_model(SimModel::ZOR400A);
    map_one_to_one(16, 12);
    sensor_button_s& b = sensor_config.button;
    b.count = 2;
    b.dedicated_tx = 1;
    b.dedicated_rx = 1;
    b.tx_count_of_data = 1;
    b.tx_mapping[0] = 16;
    b.tx_mapping[1] = 17;
    b.rx_mapping[0] = 12;
    b.rx_mapping[1] = 13;
    ASSERT_EQ(configure(), 0);
    ASSERT_EQ(chip->config.inusecfg.tx_count, 18);
    ASSERT_EQ(chip->config.inusecfg.rx_count, 14);
  }
};

TEST_F(KeyDecode, OneValuePerKeyIsTheMeanOfItsRowsTruncatedTowardZero) {
  // Matrix rows of the key lines that pick one cycle at a quarter: the key
  // values of TX lines 16 and 17 decode to 5 and -8.
  std::fill_n(inverse_matrix + 16 * 18, 2 * 18, int16_t{0});
  // Matrix rows are 18 entries long, one per cycle. Key row 16 now sees cycle 0 alone, 20 x 16384
  // / 65536 = 5, and row 17 sees cycle 1 alone, -32 x 16384 / 65536 = -8.
  inverse_matrix[16 * 18 + 0] = 16384;
  inverse_matrix[17 * 18 + 1] = 16384;
  std::vector<int16_t> raw(18 * 14, 0), out(512, -1);
  raw[0 * 14 + 12] = 20;
  raw[1 * 14 + 12] = -32;
  zor_com_deconvolve_with_0D(out.data(), raw.data());
  // The sum -3 halves to -1.5, which truncates to -1; rounding down would give -2. The second
  // key's column holds only zeros, so its mean is 0.
  EXPECT_EQ(out[16 * 12], -1) << "(5 - 8) / 2";
  EXPECT_EQ(out[16 * 12 + 1], 0);
  EXPECT_EQ(out[16 * 12 + 2], -1) << "nothing after the two key values";
}

TEST_F(KeyDecode, TuningScanDecodesEveryRowAndNoSeparateKeyBlock) {
  // A tuning scan treats the key lines as ordinary rows and columns, so the frame is the full 18 x
  // 14 grid instead of the 16 x 12 display followed by two key values.
  chip->config.update_inuse_param(ZOR_TUNING_SCAN);
  EXPECT_EQ(zor_com_parsed_samples(), 18u * 14u);
  program_controller();
  for (int t = 0; t < 18; ++t) {
    for (int c = 0; c < 14; ++c) panel().mutual[t][c] = 10 * t + c;
  }
  const std::vector<int16_t> out = scan_and_convert();
  for (int t = 0; t < 18; ++t) {
    // One count of tolerance allows for the limited precision of the 16-bit matrix entries.
    for (int c = 0; c < 14; ++c) ASSERT_NEAR(out[t * 14 + c], 2 * (10 * t + c), 1) << t << "," << c;
  }
  EXPECT_EQ(out[18 * 14], 0) << "the frame ends after the rows";
}

}  // namespace
