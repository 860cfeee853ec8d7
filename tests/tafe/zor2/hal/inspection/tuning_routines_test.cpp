// The tuning job's shared routines: group averaging through channel maps,
// the best step per group, the coarse zero crossing, the buttons' free
// phase group, the next item bit, and the report pieces with their room
// rule.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "afe_config.h"
#include "sensor_tuning.h"

namespace {

// ---- averaging ---------------------------------------------------------------------

struct AverageCase {
  const char* name;
  // Map entries are line indices in the frame, each multiplied by its direction's increment to
  // find a sample; 0xFF leaves the line out.
  std::vector<uint8_t> outer_map;
  std::vector<uint8_t> inner_map;
  std::vector<uint16_t> boundary;
  std::vector<int32_t> want;  // per group
};

class AverageGroups : public ::testing::TestWithParam<AverageCase> {};

// A 4 x 3 frame (TX-major): sample (tx, rx) = 10 x tx + rx, negative on row 3.
std::vector<int16_t> frame() {
  // Row 3 holds -30, -31 and -32, so a mean that mixes it with another row can turn out negative
  // and show the rounding direction.
  std::vector<int16_t> f(12);
  for (int t = 0; t < 4; ++t)
    for (int r = 0; r < 3; ++r) f[t * 3 + r] = static_cast<int16_t>((t == 3 ? -1 : 1) * (10 * t + r));
  return f;
}

// Checks both outputs of average_groups: the current mean of each group, and the same value stored
// in the totals at group x 5 + step, with step 2 here. A sample's place in the frame is outer line
// x 1 + inner line x 3.
TEST_P(AverageGroups, EachGroupHoldsTheMeanOfItsMappedSamples) {
  const AverageCase& c = GetParam();
  const std::vector<int16_t> image = frame();
  // Outer lines are RX lines (increment 1), inner lines TX lines (increment 3).
  const sensor_group_param s = {static_cast<uint16_t>(c.boundary.size()),
                                c.boundary.data(),
                                5,
                                static_cast<uint16_t>(c.outer_map.size()),
                                static_cast<uint16_t>(c.inner_map.size()),
                                0,
                                c.outer_map.data(),
                                c.inner_map.data(),
                                1,
                                3};
  // The fill value 12345 is no group's mean, so an entry that was never written, or one written at
  // the wrong step, stands out.
  std::vector<int32_t> totals(5 * c.boundary.size(), 12345), current(c.boundary.size(), 12345);
  average_groups(current.data(), totals.data(), &s, image.data(), 2, image.size(), totals.size());
  for (size_t g = 0; g < c.want.size(); ++g) {
    EXPECT_EQ(current[g], c.want[g]) << "group " << g;
    EXPECT_EQ(totals[2 + 5 * g], c.want[g]) << "group " << g << " in the totals at its step";
    EXPECT_EQ(totals[1 + 5 * g], 12345) << "other steps untouched";
  }
}

// With only RX 0 mapped in its first group, UnmappedOuterLines expects (0 + 10 + 20) / 3 = 10. Its
// second group has no samples at all and must give 0 rather than divide by zero.
INSTANTIATE_TEST_SUITE_P(Table, AverageGroups,
                         ::testing::Values(
                             // RX 0 and 1 over TX 0..2: (0+10+20+1+11+21)/6 = 10; RX 2: (2+12+22)/3 = 12.
                             AverageCase{"TwoGroups", {0, 1, 2}, {0, 1, 2}, {1, 2}, {10, 12}},
                             // An unmapped outer line adds nothing; group 1 is all unmapped: 0.
                             AverageCase{"UnmappedOuterLines", {0, 0xFF, 0xFF}, {0, 1, 2}, {0, 2}, {10, 0}},
                             // Unmapped inner lines are skipped; row 3 negative: (1 - 31) / 2 truncates to -15.
                             AverageCase{"NegativeMeanTruncatesTowardZero", {1}, {0, 0xFF, 0xFF, 3}, {0}, {-15}},
                             // Lines after the last boundary are stored nowhere.
                             AverageCase{"LinesAfterTheLastBoundaryAreDropped", {0, 1, 2}, {0}, {0}, {0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AverageGroupsBounds, SamplesAndStoresOutsideTheBuffersAreSkipped) {
  const std::vector<int16_t> image = frame();
  const uint8_t outer[2] = {0, 200};  // 200 lies beyond the 12-sample frame
  const uint8_t inner[1] = {0};
  const uint16_t boundary[2] = {0, 1};
  const sensor_group_param s = {2, boundary, 4, 2, 1, 0, outer, inner, 1, 3};
  int32_t totals[4] = {7, 7, 7, 7};  // room for group 0 only
  int32_t current[2] = {};
  // At step 3 of 4, group 0 belongs in totals[3], the last entry there is. Group 1 would go to 3 +
  // 4 = 7, beyond the size passed as the last argument, so that store has to be left out.
  average_groups(current, totals, &s, image.data(), 3, image.size(), 4);
  EXPECT_EQ(current[0], 0);
  EXPECT_EQ(totals[3], 0);
  EXPECT_EQ(current[1], 0) << "a line whose samples all lie outside averages to 0";
}

// ---- best step and zero crossing ------------------------------------------------------

struct ExtremumCase {
  const char* name;
  std::vector<int32_t> totals;  // one group
  bool absolute;
  // Step indices, not the values found there.
  uint16_t want_max, want_min;
};

class BestStep : public ::testing::TestWithParam<ExtremumCase> {};

TEST_P(BestStep, StrictComparisonKeepsTheEarliestStep) {
  const ExtremumCase& c = GetParam();
  // Both start at 99, which is no valid step in the table, so a result that was not written shows
  // up.
  uint16_t mx = 99, mn = 99;
  group_find_max_min(&mx, &mn, c.totals.data(), 1, static_cast<uint16_t>(c.totals.size()), c.absolute);
  EXPECT_EQ(mx, c.want_max);
  EXPECT_EQ(mn, c.want_min);
}

// With absolute set, the magnitudes decide: {-5, 0, 7} has its minimum at step 1 instead of step
// 0. In the LNA case -3 at step 5 and 3 at step 9 tie, and the earlier one wins. INT32_MIN can't
// be negated in 32 bits, so its magnitude has to be formed without overflowing.
INSTANTIATE_TEST_SUITE_P(
    Table, BestStep,
    ::testing::Values(ExtremumCase{"Signed", {-5, 0, 7}, false, 2, 0}, ExtremumCase{"Absolute", {-5, 0, 7}, true, 2, 1},
                      ExtremumCase{"TiesKeepTheFirst", {1, 1, 1, 9, 0, 0, 0, 0, 0, 9, 0}, false, 3, 4},
                      ExtremumCase{"LnaOffsetClosestToZero", {-9, -8, -7, -6, -5, -3, 4, 5, 6, 3, 8}, true, 0, 5},
                      ExtremumCase{"Int32MinHasTheLargestMagnitude", {5, INT32_MIN, -7}, true, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BestStepGroups, EveryGroupIsSearchedInItsOwnBlockAndNoStepsGiveZero) {
  // Correlation phase: minimum at steps 40 and 90 of group 1 gives 40.
  std::vector<int32_t> totals(2 * 128, 100);
  // Each group owns a block of 128 entries, so these lie in group 1. The result must be 40,
  // counted from the start of the block, and not 168.
  totals[128 + 40] = -50;
  totals[128 + 90] = -50;
  totals[7] = 200;
  uint16_t mn[2] = {9, 9}, mx[2] = {9, 9};
  group_find_max_min(mx, mn, totals.data(), 2, 128, false);
  EXPECT_EQ(mn[1], 40);
  EXPECT_EQ(mx[0], 7);
  EXPECT_EQ(mn[0], 0);
  // The minimum output may be left out by passing null. mx[0] still holds 7 from the search above,
  // so reading 0 afterwards shows that a step count of 0 does write a result.
  group_find_max_min(mx, nullptr, totals.data(), 2, 0, false);
  EXPECT_EQ(mx[0], 0);
  EXPECT_EQ(mx[1], 0);
}

struct CrossingCase {
  const char* name;
  std::vector<std::vector<int32_t>> coarse;  // per group, the coarse steps
  // Groups from index_2d up to but not including index_0d are searched, and 0xFF as index_0d means
  // that there are no buttons to stop at.
  uint16_t step_count, index_2d, index_0d;
  int16_t want;
};

class ZeroCrossing : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(ZeroCrossing, TheLowestStepPairOverTheSearchedGroupsWins) {
  const CrossingCase& c = GetParam();
  // Four entries per coarse step: q = 4 with 16 entries per group.
  const uint16_t offset_count = static_cast<uint16_t>(4 * c.step_count);
  const size_t groups = c.coarse.size();
  // Exactly the groups' totals: a search past them reads out of bounds.
  std::unique_ptr<int32_t[]> totals(new int32_t[groups * offset_count]);
  // Entries between the coarse steps are filled with 1000 and only every fourth one gets a value
  // from the table. A search that used another stride would read the filler and see crossings at
  // the wrong step, or none.
  for (size_t j = 0; j < groups; ++j)
    for (size_t i = 0; i < offset_count; ++i) totals[j * offset_count + i] = 1000;
  for (size_t j = 0; j < groups; ++j)
    for (size_t i = 0; i < c.coarse[j].size(); ++i) totals[j * offset_count + 4 * i] = c.coarse[j][i];
  EXPECT_EQ(
      detect_zero_xing(totals.get(), static_cast<uint16_t>(groups), c.step_count, offset_count, c.index_2d, c.index_0d),
      c.want);
}

// The answer is the later step of the pair: 10, 4, -2 changes sign between steps 1 and 2 and gives
// 2. Over several groups the lowest such step counts, so one group crossing at 3 and another at 1
// give 1. A result of 0 can only mean no crossing, since the first pair already gives 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ZeroCrossing,
    ::testing::Values(CrossingCase{"FallingThroughZero", {{10, 4, -2}, {10, 4, -2}}, 3, 0, 0xFF, 2},
                      CrossingCase{"ZeroCountsAsNonNegative", {{0, -1, -1}}, 3, 0, 0xFF, 1},
                      CrossingCase{"RisingToZero", {{-4, 0, 1}}, 3, 0, 0xFF, 1},
                      CrossingCase{"NoCrossing", {{5, 4, 3}}, 3, 0, 0xFF, 0},
                      CrossingCase{"OneStepDetectsNothing", {{5}}, 1, 0, 0xFF, 0},
                      CrossingCase{"LowestStepOverAllGroups", {{5, 4, 3, -1}, {5, -2, -3, -4}}, 4, 0, 0xFF, 1},
                      CrossingCase{
                          "GroupsBeforeTheFirstPanelLineAreSkipped", {{5, -2, -3, -4}, {5, 4, 3, -1}}, 4, 1, 0xFF, 3},
                      CrossingCase{"ButtonGroupsAreSkipped", {{5, 4, 3, -1}, {5, -2, -3, -4}}, 4, 0, 1, 3},
                      CrossingCase{"Index2dBeyondTheLastGroup", {{5, -2}}, 2, 3, 0xFF, 0},
                      // Without buttons index_0d is 0xFF: the search stops at the last
                      // group of the exact-size totals (ASan catches a walk past them).
                      CrossingCase{"NoButtonsStaysInsideTheTotals", {{1, 1}, {1, 1}, {1, 1}}, 2, 0, 0xFF, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- next bit ---------------------------------------------------------------------------

TEST(FindNextBit, TheNextSelectedItemAboveASingleBit) {
  struct {
    // current must be exactly one bit. Both 3 and 0 give 0xFFFF although the mask has higher bits,
    // the same value that marks the end of the items. From 2 in 0x0B the answer is 8, because bit
    // 0x04 is not selected.
    uint16_t mask, current, want;
  } cases[] = {{0x0B, 2, 8},       {0x0B, 1, 2},       {0x0B, 8, 0xFFFF},   {0x3FF, 0x200, 0xFFFF},
               {0x3FF, 3, 0xFFFF}, {0x3FF, 0, 0xFFFF}, {0x8001, 1, 0x8000}, {0x8000, 0x8000, 0xFFFF}};
  for (const auto& c : cases) {
    EXPECT_EQ(find_next_bit(c.mask, c.current), c.want) << std::hex << c.mask << " after " << c.current;
  }
}

// ---- report pieces ----------------------------------------------------------------------

struct Report {
  // The buffer is one character longer than the size the context is told, and that extra '#'
  // reveals a write past the end. ctx points into buf, so a copied Report would go on writing to
  // the original's buffer.
  explicit Report(size_t size) : buf(size + 1, '#') {
    ctx.output = buf.data();
    ctx.output_size = static_cast<uint32_t>(size);
  }
  std::string text() const { return std::string(buf.data(), ctx.output_offset); }
  std::vector<char> buf;
  zor_inspection_context ctx{};
};

// Fixes the column widths: a step or result value takes six characters and a space, while a step
// number or parameter value takes five. Log readers, and result_line in the job's tests, depend on
// the fixed prefixes.
TEST(TuningReport, PiecesHaveTheirExactFormats) {
  Report r(4096);
  ASSERT_EQ(print_tuning_title(&r.ctx, "TX phase delay"), AFE_HAL_OK);
  const int32_t data[3] = {-12, 0, 123456};
  ASSERT_EQ(print_tuning_step(&r.ctx, 7, data, 3), AFE_HAL_OK);
  const int16_t best[2] = {3, -16};
  ASSERT_EQ(print_tuning_result(&r.ctx, best, 2), AFE_HAL_OK);
  const int16_t coarse[1] = {3};
  ASSERT_EQ(print_tuning_param(&r.ctx, "Self-cap Coln Coarse DAC", coarse, 1), AFE_HAL_OK);
  const int16_t fine[3] = {1, 22, 333};
  ASSERT_EQ(print_tuning_param(&r.ctx, "Self-cap Coln Fine DAC", fine, 3), AFE_HAL_OK);
  const std::string eq(52, '='), dash(52, '-');
  EXPECT_EQ(r.text(), eq + "\n\tTX phase delay\n" + eq + "\n" + "[    7 ] ::    -12      0 123456 \n" + dash +
                          "\nResult ::      3    -16 \n" + dash + "\n" + "Self-cap Coln Coarse DAC [    3 ]\n" +
                          "Self-cap Coln Fine DAC [    1,   22,  333 ]\n");
}

TEST(TuningReport, APieceFitsOnlyWithRoomForItsTerminatingZero) {
  const std::string title = std::string(52, '=') + "\n\tT\n" + std::string(52, '=') + "\n";
  {
    // The title has 109 characters, so a buffer of 109 lacks only the place for the zero. A
    // refused piece must leave the offset where it was; the 110 characters further down are just
    // enough.
    Report exact(title.size());  // room for the characters, not the zero
    EXPECT_EQ(print_tuning_title(&exact.ctx, "T"), AFE_HAL_ENOMEM);
    EXPECT_EQ(exact.ctx.output_offset, 0u);
    EXPECT_EQ(exact.buf[title.size()], '#') << "nothing written past the buffer";
  }
  Report roomy(title.size() + 1);
  EXPECT_EQ(print_tuning_title(&roomy.ctx, "T"), AFE_HAL_OK);
  EXPECT_EQ(roomy.text(), title);
  EXPECT_EQ(print_tuning_title(&roomy.ctx, "T"), AFE_HAL_ENOMEM) << "a full buffer takes nothing more";
  // With a size of 0 even a parameter without any values has to be refused.
  Report none(0);
  EXPECT_EQ(print_tuning_param(&none.ctx, "x", nullptr, 0), AFE_HAL_ENOMEM);
}

TEST(TuningReport, AStepLineStopsAtThePieceThatDoesNotFit) {
  // 12 + 7 = 19 characters are used and 3 are left, too few for the next value's 7 and its zero.
  // Unlike a refused title, the line keeps the pieces that were already written.
  Report r(12 + 7 + 3);  // "[    1 ] :: " and one value, then the second does not fit
  const int32_t data[2] = {5, 6};
  EXPECT_EQ(print_tuning_step(&r.ctx, 1, data, 2), AFE_HAL_ENOMEM);
  EXPECT_EQ(r.text(), "[    1 ] ::      5 ");
}

// ---- free phase group ------------------------------------------------------------------

class FreePhaseGroup : public ::testing::Test {
 protected:
  // The function under test takes its limits from chip and its line maps from sensor_config. The
  // maps are filled with 0xFF because a zeroed map would count every line as part of the panel.
  void SetUp() override {
    saved_ = chip;
    std::memset(&model_, 0, sizeof model_);
    model_.limits.tx_max_count = 30;
    model_.limits.rx_max_count = 22;
    chip = &model_;
    sensor_config = sensor_t{};
    std::memset(sensor_config.info.tx_mapping, 0xFF, sizeof sensor_config.info.tx_mapping);
    std::memset(sensor_config.info.rx_mapping, 0xFF, sizeof sensor_config.info.rx_mapping);
  }
  void TearDown() override {
    chip = saved_;
    sensor_config = sensor_t{};
  }
  zor_chip model_{};
  zor_chip* saved_ = nullptr;
};

// The last argument picks the direction; for TX neither the boundaries nor the output array is
// used, so both may be null. 20 panel lines in groups of 21 leave one free place: one button fits,
// while two would need 22.
TEST_F(FreePhaseGroup, TxDirectionAsksWhetherTheButtonsFitBehindThePanelRows) {
  for (int i = 0; i < 20; ++i) sensor_config.info.tx_mapping[i] = static_cast<uint8_t>(i);
  const uint16_t sizes[5] = {7, 7, 7, 0, 0};  // 21 lines in the groups
  std::memcpy(sensor_config.op_mode.mc.tx_group_size, sizes, sizeof sizes);
  sensor_config.button.count = 1;
  EXPECT_TRUE(find_free_phase_group(nullptr, nullptr, 5, false));
  sensor_config.button.count = 2;
  EXPECT_FALSE(find_free_phase_group(nullptr, nullptr, 5, false));
  // Sizes add up in 8 bits: 250 + 7 + 7 is 8.
  const uint16_t wrap[5] = {250, 7, 7, 0, 0};
  std::memcpy(sensor_config.op_mode.mc.tx_group_size, wrap, sizeof wrap);
  sensor_config.button.count = 1;
  EXPECT_FALSE(find_free_phase_group(nullptr, nullptr, 5, false));
}

TEST_F(FreePhaseGroup, RxDirectionNeedsEveryButtonSlotInAGroupAfterThePanel) {
  for (int i = 0; i < 12; ++i) sensor_config.info.rx_mapping[i] = static_cast<uint8_t>(i);  // last panel line 11
  const uint16_t boundary[4] = {5, 10, 15, 21};                                             // line 11 in group 2
  int8_t out[4];
  const int8_t all_after[4] = {3, 3, 3, 3};
  std::memcpy(g_sensor_tuning.button_rx_grp_indx, all_after, 4);
  EXPECT_TRUE(find_free_phase_group(boundary, out, 4, true));
  EXPECT_EQ(out[0], 3);
  // Both real buttons sit in the free group, yet the answer is false because the -1 slots count as
  // having none. That is why the job with two dedicated buttons averages through its panel-only
  // map.
  const int8_t fewer[4] = {3, 3, -1, -1};  // two buttons: the absent slots are -1
  std::memcpy(g_sensor_tuning.button_rx_grp_indx, fewer, 4);
  EXPECT_FALSE(find_free_phase_group(boundary, out, 4, true));
  EXPECT_EQ(out[2], -1);
  // Group 2 is shared with the panel, so one button in it is enough for a refusal, and its output
  // slot becomes -1.
  const int8_t same_group[4] = {2, 3, 3, 3};
  std::memcpy(g_sensor_tuning.button_rx_grp_indx, same_group, 4);
  EXPECT_FALSE(find_free_phase_group(boundary, out, 4, true));
  EXPECT_EQ(out[0], -1);
}

}  // namespace
