// The production test's arguments, its report text rules (detail room,
// matrix blocks, rounding) and the 0D/2D split of a full matrix.
#include <cmath>
#include <limits>

#include "fake_chip.h"

namespace {

// One row of the config table. out_size is the size told to the call, not that of the real buffer.
// A null text skips the comparison of the buffer's content, as in the rows that fail for lack of
// room. used is the expected output_offset, which stays 0 when no reason was written.
struct Refusal {
  const char* name;
  std::vector<int32_t> args;
  int out_size;
  int code;
  const char* text;  // what stands at the start of the buffer
  uint32_t used;
};

// sizeof counts the terminating null, so the table takes sizeof - 1 as the text length: 22
// characters here, with a sizeof of 23.
const char kInvalid[] = "Invalid argument size\n";
const char kNone[] = "No test selected, skipping production test\n";

class ConfigRefusal : public ::testing::TestWithParam<Refusal> {};

// The real buffer has 256 bytes, more than the largest size in the table, so the byte right behind
// the told size can be read. It is filled with 0x5A, and a character or terminator written one
// byte too far replaces that mark.
TEST_P(ConfigRefusal, WritesTheReasonAndCountsItOnlyWhenItFits) {
  FakeChip fake(4, 3);
  const Refusal& c = GetParam();
  zor_inspection_context ctx{};
  std::vector<char> out(256, '\x5A');
  const int r = production_test.config(&ctx, c.args.empty() ? nullptr : c.args.data(), static_cast<int>(c.args.size()),
                                       out.data(), c.out_size);
  EXPECT_EQ(r, c.code);
  EXPECT_EQ(ctx.output_offset, c.used);
  if (c.text != nullptr) {
    EXPECT_EQ(std::string(out.data(), std::strlen(c.text)), c.text);
  }
  // A negative size would become a huge index in the cast to size_t, so the row with -5 skips this
  // check. With size 0 the byte checked is out[0], which must not be touched either.
  if (c.out_size >= 0) {
    EXPECT_EQ(out[static_cast<size_t>(c.out_size)], '\x5A') << "written past the buffer";
  }
}

// The two rows around the exact fit show that the terminator needs room too. With 22 bytes for 22
// characters the result is AFE_HAL_ENOMEM and the offset stays 0; with 23 bytes the text fits, the
// result is AFE_HAL_EINVAL and the offset is 22, without the terminator. The mask 0x100 has its
// low 8 bits at 0 and so ends like a mask of 0, even with a second argument.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigRefusal,
    ::testing::Values(Refusal{"NoArguments", {}, 200, AFE_HAL_EINVAL, kInvalid, sizeof kInvalid - 1},
                      Refusal{"MaskOfZero", {0}, 200, AFE_HAL_EINVAL, kNone, sizeof kNone - 1},
                      Refusal{"MaskKeepsItsLow8Bits", {0x100, 5}, 200, AFE_HAL_EINVAL, kNone, sizeof kNone - 1},
                      Refusal{"SizeZero", {}, 0, AFE_HAL_ENOMEM, nullptr, 0},
                      Refusal{"NegativeSize", {}, -5, AFE_HAL_ENOMEM, nullptr, 0},
                      Refusal{"ExactFitLeavesNoRoomForTheEnd", {}, sizeof kInvalid - 1, AFE_HAL_ENOMEM, nullptr, 0},
                      Refusal{"OneByteMoreFits", {}, sizeof kInvalid, AFE_HAL_EINVAL, kInvalid, sizeof kInvalid - 1},
                      Refusal{"Accepted", {0x40}, 200, 0, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProductionTestConfig, TakesTheTimeFromTheSecondArgumentAndRefusesNullOutput) {
  FakeChip fake(4, 3);
  zor_inspection_context ctx{};
  char out[64];
  // The mask 0x1FF is cut to 0xFF. With a count of 1 the second value must not be used although it
  // is in the array, so the time of the second context stays 0.
  const int32_t args[] = {0x1FF, 1700000000, 99};
  EXPECT_EQ(production_test.config(&ctx, args, 3, out, sizeof out), 0);
  EXPECT_EQ(ctx.mask, 0xFF);
  EXPECT_EQ(ctx.time, 1700000000);
  zor_inspection_context one{};
  EXPECT_EQ(production_test.config(&one, args, 1, out, sizeof out), 0);
  EXPECT_EQ(one.time, 0);
  EXPECT_EQ(production_test.config(&one, args, 1, nullptr, 64), AFE_HAL_EDATA);
  EXPECT_EQ(production_test.config(nullptr, args, 1, out, 64), AFE_HAL_EDATA);
}

// ---- detail text -------------------------------------------------------------

struct Text {
  std::vector<char> buf;
  zor_inspection_context ctx{};
  // The context is told just size, so the 16 marked bytes behind it are out of bounds for the code
  // under test. ctx.output points into buf: a copied Text would still write into the first one's
  // buffer.
  explicit Text(uint32_t size) : buf(size + 16, '\x5A') {
    ctx.output = buf.data();
    ctx.output_size = size;
  }
  // The detail text starts 1024 bytes into the output and output_offset counts from there, so this
  // may be called only for a size above 1024.
  std::string detail() const { return std::string(buf.data() + 1024, ctx.output_offset); }
};

TEST(DetailText, ARoomOf1024BytesOrLessTakesNothing) {
  // The buffers are exactly `size` bytes (plus a marked tail): ASan and the
  // marks see any write at output + 1024.
  for (uint32_t size : {0u, 100u, 1024u}) {
    // For 0 and 100 an unsigned size - 1024 would wrap to a huge room, and the piece would be
    // accepted and written far outside the buffer.
    Text t(size);
    EXPECT_EQ(pt_print(&t.ctx, "x"), AFE_HAL_ENOMEM) << size;
    EXPECT_EQ(t.ctx.output_offset, 0u);
    for (size_t i = size; i < t.buf.size(); ++i) ASSERT_EQ(t.buf[i], '\x5A') << size << " at " << i;
  }
  // The room is 1025 - 1024 = 1 byte, which the terminator needs. The piece "x" has length 1 and
  // is refused, while an empty piece has length 0 and fits.
  Text one(1025);
  EXPECT_EQ(pt_print(&one.ctx, "x"), AFE_HAL_ENOMEM);  // a piece must be shorter than the room
  EXPECT_EQ(pt_print(&one.ctx, "%s", ""), 0);
}

TEST(DetailText, APieceThatWouldReachTheEndIsRefusedAndTheOffsetStays) {
  Text t(1024 + 10);
  EXPECT_EQ(pt_print(&t.ctx, "abcd"), 0);
  EXPECT_EQ(pt_print(&t.ctx, "efghi"), 0);           // 9 of 10 bytes used
  EXPECT_EQ(pt_print(&t.ctx, "j"), AFE_HAL_ENOMEM);  // no room for its end
  EXPECT_EQ(t.ctx.output_offset, 9u);
  EXPECT_EQ(t.detail(), "abcdefghi");
}

TEST(MatrixBlock, SampleBlockWithRowAndColumnLabels) {
  FakeChip fake(2, 3);
  Text t(4096);
  const int16_t v[] = {5, 7, 9, 4, 6, 8};
  // The samples lie row by row: 5, 7, 9 are row 0 and 4, 6, 8 are row 1. Row and column numbers
  // count from 0, the TX and RX labels from 1.
  ASSERT_EQ(pt_print_sample_block(&t.ctx, v, 2, 3), 0);
  EXPECT_EQ(t.detail(), ",0,1,2,\n0,5,7,9,TX1\n1,4,6,8,TX2\n,RX1,RX2,RX3,\n");
}

TEST(MatrixBlock, LabelsComeFromTheProductionMapsAndAnEmptyBlockKeepsItsFrame) {
  FakeChip fake(2, 3);
  // A label is the mapped line plus one, so 9 prints as TX10 and 4 as RX5. The numbers in front of
  // the rows and above the columns do not go through the maps.
  production_row_map[0] = 9;
  production_col_map[1] = 4;
  Text t(4096);
  const float f[] = {0.0004f, 0.0006f, -0.0006f};
  ASSERT_EQ(pt_print_fraction_block(&t.ctx, f, 1, 3), 0);
  // With zero columns there is no sample to read, so a null pointer is allowed. The rows still
  // print their number and label, and the block is appended behind the fraction block.
  ASSERT_EQ(pt_print_sample_block(&t.ctx, nullptr, 2, 0), 0);
  EXPECT_EQ(t.detail(), ",0,1,2,\n0,0.000,0.001,-0.001,TX10\n,RX1,RX5,RX3,\n,\n0,TX10\n1,TX2\n,\n");
}

struct Rounding {
  double in;
  double out;
};

// The limits are those of an int32 count of thousandths: 2147483647 / 1000 = 2147483.647 at the
// top and -2147483.648 at the bottom. NaN gives 0. For -0.0004 a negative zero would pass too,
// because EXPECT_DOUBLE_EQ treats both zeros as equal.
TEST(FractionRounding, ThreeDecimalsAwayFromZeroAndSaturatedOutsideTheInt32Range) {
  const double inf = std::numeric_limits<double>::infinity();
  const Rounding table[] = {
      {0.0004, 0.0},      {0.0006, 0.001},      {-0.0006, -0.001},   {-0.0004, 0.0},
      {2.5, 2.5},         {1.2344, 1.234},      {0.0, 0.0},          {std::nan(""), 0.0},
      {inf, 2147483.647}, {-inf, -2147483.648}, {1e12, 2147483.647}, {-1e12, -2147483.648},
  };
  for (const Rounding& r : table) EXPECT_DOUBLE_EQ(pt_round3(r.in), r.out) << r.in;
}

TEST(FractionRounding, ToleranceIsStrictAndNonFiniteValuesFail) {
  EXPECT_FALSE(pt_out_of_tolerance(0.150, 0.100, 0.050));  // exactly the tolerance
  EXPECT_TRUE(pt_out_of_tolerance(0.151, 0.100, 0.050));
  EXPECT_FALSE(pt_out_of_tolerance(-0.2, -0.2, 0.0));
  EXPECT_FALSE(pt_out_of_tolerance(0.05, 0.10, -0.05));  // the tolerance counts by its size
  // A comparison with NaN is false, so a bare test for a difference above the tolerance would let
  // these three pass. They must count as failures whichever argument holds the NaN.
  EXPECT_TRUE(pt_out_of_tolerance(std::nan(""), 0.0, 1.0));
  EXPECT_TRUE(pt_out_of_tolerance(0.0, std::nan(""), 1.0));
  EXPECT_TRUE(pt_out_of_tolerance(0.0, 0.0, std::nan("")));
  EXPECT_TRUE(pt_out_of_tolerance(std::numeric_limits<double>::infinity(), 0.0, 1e9));
}

// ---- the 0D/2D split ---------------------------------------------------------

// A 3 x 4 panel on chip lines; `buttons` RX lines beside it, pressed by
// button TX lines.
struct SplitCase {
  const char* name;
  std::vector<uint8_t> panel_rx;   // chip RX lines of the panel columns
  std::vector<uint8_t> button_tx;  // button TX lines (sensor button group)
  std::vector<uint8_t> button_rx;  // button RX lines
  uint16_t inuse_rx;               // samples per row of the full matrix
  std::vector<int16_t> want_2d;    // first 12 entries
  // The first 4 entries of raw_0D. A -1 is the value filled in beforehand and marks an entry that
  // the split left alone.
  std::vector<int16_t> want_0d;
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, TakesPanelColumnsAndTheLastButtonRow) {
  const SplitCase& c = GetParam();
  FakeChip fake(3, 4);
  fake.scan_type = ZOR_TUNING_SCAN;
  // 0xFF marks a line as unmapped. Without this reset, lines mapped earlier could count as panel
  // columns beside those of panel_rx.
  std::memset(sensor_config.info.rx_mapping, 0xFF, sizeof sensor_config.info.rx_mapping);
  for (uint8_t r : c.panel_rx) sensor_config.info.rx_mapping[r] = r;
  for (size_t b = 0; b < c.button_tx.size(); ++b) sensor_config.button.tx_mapping[b] = c.button_tx[b];
  for (size_t b = 0; b < c.button_rx.size(); ++b) sensor_config.button.rx_mapping[b] = c.button_rx[b];
  fake.rec.config.button.tx_count = static_cast<uint16_t>(c.button_tx.size());
  fake.rec.config.button.rx_count = static_cast<uint16_t>(c.button_rx.size());
  fake.rec.config.inusecfg.rx_count = c.inuse_rx;
  fake.rec.config.inuseparsedframe.primarycap_data = static_cast<uint16_t>(4 * c.inuse_rx);
  // The setup builds the combined line maps that the split works from, so the mappings and counts
  // above have to be in place first.
  ASSERT_EQ(pt_channel_setup(&production_test_job_maps), 0);
  production_test_report& rep = test_report;
  std::memset(&rep, 0, sizeof rep);
  // Each raw value gives away its index: 128 in TwoButtonTxLines is raw[28], row 4 of 6 samples
  // plus sample 4.
  for (int i = 0; i < 64; ++i) rep.raw[i] = static_cast<int16_t>(100 + i);
  for (int16_t& v : rep.raw_0D) v = -1;
  separate_0D_2D_Matrix(&rep, 0);
  EXPECT_EQ(std::vector<int16_t>(rep.raw_2D, rep.raw_2D + 12), c.want_2d);
  EXPECT_EQ(std::vector<int16_t>(rep.raw_0D, rep.raw_0D + 4), c.want_0d);
  // No expectation follows, so this call can fail the test just by a crash or a sanitizer report.
  separate_0D_2D_Matrix(&rep, 7);  // no such matrix: nothing happens
}

INSTANTIATE_TEST_SUITE_P(Table, Split,
                         ::testing::Values(
                             // No button line: a plain copy, the 0D values stay.
                             SplitCase{"NoButtons",
                                       {0, 1, 2, 3},
                                       {},
                                       {},
                                       4,
                                       {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111},
                                       {-1, -1, -1, -1}},
                             // RX line 2 unused between panel lines 1 and 3; button RX line 5.
                             SplitCase{"UnusedRxLineMidPanel",
                                       {0, 1, 3, 4},
                                       {3},
                                       {5},
                                       5,
                                       {100, 101, 102, 103, 105, 106, 107, 108, 110, 111, 112, 113},
                                       {119, -1, -1, -1}},
                             // Two button TX lines: the 0D values are the second one's.
                             SplitCase{"TwoButtonTxLines",
                                       {0, 1, 2, 3},
                                       {3, 4},
                                       {4, 5},
                                       6,
                                       {100, 101, 102, 103, 106, 107, 108, 109, 112, 113, 114, 115},
                                       {128, 129, -1, -1}},
                             // A button line beyond the chip's lines is skipped, not written.
                             SplitCase{"ButtonLineBeyondTheChip",
                                       {0, 1, 2, 3},
                                       {200},
                                       {4, 250},
                                       5,
                                       {100, 101, 102, 103, 105, 106, 107, 108, 110, 111, 112, 113},
                                       {-1, -1, -1, -1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Split, AtMostFourButtonValuesAreWritten) {
  FakeChip fake(1, 2);
  fake.scan_type = ZOR_TUNING_SCAN;
  // Six RX lines flagged as button lines by hand (more than the record holds).
  production_test_report& rep = test_report;
  std::memset(&rep, 0, sizeof rep);
  std::memset(&production_test_job_maps, 0xFF, sizeof production_test_job_maps);
  // In these maps 1 stands for a panel line, 2 for a button line and 3 for both, so the single TX
  // row feeds the panel and the buttons. Its samples are 0 to 6: sample 0 goes to the panel, 1 to
  // 4 fill raw_0D, and 5 and 6 must be dropped.
  production_test_job_maps.combined_tx_mapping[0] = 3;
  production_test_job_maps.combined_rx_mapping[0] = 1;
  for (int r = 1; r <= 6; ++r) production_test_job_maps.combined_rx_mapping[r] = 2;
  fake.rec.config.button.rx_count = 6;
  fake.rec.config.inusecfg.rx_count = 7;
  for (int i = 0; i < 7; ++i) rep.raw[i] = static_cast<int16_t>(i);
  rep.raw_2D[1] = 55;  // the next field after raw_0D must stay untouched too
  separate_0D_2D_Matrix(&rep, 0);
  EXPECT_EQ(std::vector<int16_t>(rep.raw_0D, rep.raw_0D + 4), (std::vector<int16_t>{1, 2, 3, 4}));
  EXPECT_EQ(rep.offset_0D[0], 0);
}

}  // namespace
