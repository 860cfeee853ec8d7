// Back-end record refill, output history and the inert upsampling holder.
#include <gtest/gtest.h>

#include <vector>

#include "kora_befilters.h"
#include "kora_frame_data_filtering.h"
#include "kora_iir_filter3.h"
#include "kora_upsampling.h"
#include "log_capture.h"
#include "output_stage_fixture.h"

using namespace output_test;

namespace {

// The ASSERT inside this void helper ends the helper alone, so a refused configuration marks the
// test as failed but the calling test still runs on.
void history(Bool enabled, int32_t depth) {
  kora_config_historyReport cfg{enabled, depth};
  ASSERT_EQ(kora_histReport_reset(&cfg), 0);
}

TEST(BEFiltersRefill, ListsPresentIdentifiersInOrderWithOneSampleEach) {
  // The touches go in as 7, 0, 12 and are expected back as 0, 7, 12. IDs is a compact list in
  // ascending order, while the arrays checked below it are indexed by the identifier itself.
  MapRig rig;
  ASSERT_TRUE(rig.ok());
  KORA_BEFilters* b = rig.refill({{7, 100, 200, TOUCH_STATE_A},
                                  {0, 5, 6, TOUCH_STATE_B, KORA_TOOLTYPE_FINGER, /*ignore=*/true},
                                  {12, 40, 50, TOUCH_STATE_D}},
                                 /*T=*/33);
  ASSERT_EQ(b->nFilterableTouches, 3);
  EXPECT_EQ(b->IDs[0], 0);
  EXPECT_EQ(b->IDs[1], 7);
  EXPECT_EQ(b->IDs[2], 12);
  // An ignored touch is still listed and counted; its status is what marks it as dropped.
  EXPECT_EQ(b->isDroppedStatus[0], ISDROPPED_STATUS_DROPPED);
  EXPECT_EQ(b->isDroppedStatus[7], ISDROPPED_STATUS_NONE);
  EXPECT_EQ(b->state[12], TOUCH_STATE_D);
  EXPECT_EQ(b->nTouches[7], 1);
  EXPECT_EQ(b->ppXY[7][0].x, 100);
  EXPECT_EQ(b->ppXY[7][0].y, 200);
  // Area and major axis are not part of the touch entries above, so these two values come from the
  // fixture.
  EXPECT_EQ(b->ppShapes[7][0].area, 107);
  EXPECT_EQ(b->ppShapes[7][0].major, 30u);
  EXPECT_EQ(b->ppT[7][0], 33u);
  for (int j : {1, 2, 3, 8, 19}) EXPECT_EQ(b->nTouches[j], 0) << j;

  // A later frame without identifier 7 removes it.
  b = rig.refill({{0, 5, 6}}, 34);
  // Each refill describes its own frame alone: the sample stored for 7 by the first refill must
  // not linger in nTouches.
  EXPECT_EQ(b->nFilterableTouches, 1);
  EXPECT_EQ(b->nTouches[7], 0);
}

TEST(BEFiltersRefill, RefusesAMapWhoseTableLeavesTheSlots) {
  MapRig rig;
  KORA_TOUCH_IDMAP* m = rig.set({{1, 10, 10}}, 1);
  // Identifier 1 is valid and present, yet one table entry outside the slots makes init refuse the
  // whole map. The checks on the global record below confirm that touch 1 was not taken over
  // either.
  m->idMap[4] = 25;
  LogCapture log;
  EXPECT_EQ(kora_BEFilters_init(m), -1);
  EXPECT_EQ(kora_filtered_touches.nFilterableTouches, 0);
  EXPECT_EQ(kora_filtered_touches.nTouches[1], 0);
  EXPECT_EQ(log.count_at_level(3), 1);
  // This call comes after the log count, so the single message expected above belongs to the
  // refused table.
  EXPECT_EQ(kora_BEFilters_init(nullptr), -1);
}

struct HistoryCase {
  const char* name;
  int32_t depth;
  int framesHeld;              // frames in state D before the confirmation
  // Holds min(framesHeld, depth) stored positions plus the confirming one, so its size is also the
  // expected sample count.
  std::vector<int> reportedX;  // positions of the confirmed touch, oldest first
};

class HistoryReplay : public ::testing::TestWithParam<HistoryCase> {};

// A touch held in down-debounce is not reported; on confirmation its stored
// samples come in front of the current one.
TEST_P(HistoryReplay, ConfirmedTouchCarriesItsStoredPath) {
  const HistoryCase& c = GetParam();
  history(1, c.depth);
  MapRig rig;
  uint32_t T = 100;
  // T is advanced together with f and outlives the loop, so the confirming frame gets the tick
  // right after the last held one.
  for (int f = 0; f < c.framesHeld; ++f, ++T) {
    // Frame f puts touch 4 at x = 10 * (f + 1), which lets a stored sample be traced to its frame.
    // Touch 9 is confirmed from the start and shows that holding one touch back leaves the others
    // alone.
    KORA_BEFilters* b = rig.refill({{4, 10 * (f + 1), 7, TOUCH_STATE_D}, {9, 500, 500, TOUCH_STATE_A}}, T);
    ASSERT_EQ(kora_historyReport_process(b), 0);
    EXPECT_EQ(b->isDroppedStatus[4], ISDROPPED_STATUS_KILLED) << "frame " << f;
    EXPECT_EQ(b->nTouches[9], 1);
  }
  KORA_BEFilters* b = rig.refill({{4, 999, 7, TOUCH_STATE_A}, {9, 500, 500, TOUCH_STATE_A}}, T);
  ASSERT_EQ(kora_historyReport_process(b), 0);
  EXPECT_EQ(b->isDroppedStatus[4], ISDROPPED_STATUS_NONE);
  // Fatal on a mismatch, because the loop below indexes the sample arrays up to this size.
  ASSERT_EQ(b->nTouches[4], static_cast<int>(c.reportedX.size()));
  for (size_t i = 0; i < c.reportedX.size(); ++i) {
    EXPECT_EQ(b->ppXY[4][i].x, c.reportedX[i]) << i;
    EXPECT_EQ(b->ppXY[4][i].y, 7);
    // Stored samples keep the time of their own frame, so times must rise strictly up to the
    // current sample.
    if (i > 0) {
      EXPECT_LT(b->ppT[4][i - 1], b->ppT[4][i]);
    }
  }
  EXPECT_EQ(b->nTouches[9], 1);

  // The stored samples are reported once.
  b = rig.refill({{4, 1000, 7, TOUCH_STATE_A}}, T + 1);
  ASSERT_EQ(kora_historyReport_process(b), 0);
  EXPECT_EQ(b->nTouches[4], 1);
  EXPECT_EQ(b->ppXY[4][0].x, 1000);
}

// With depth 4 and six held frames, x runs 10 to 60; 10 and 20 are pushed out, 30 to 60 remain and
// 999 follows. With three held frames nothing is pushed out. The names become part of the test
// names, where gtest accepts letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Depths, HistoryReplay,
                         ::testing::Values(HistoryCase{"depth4_held6", 4, 6, {30, 40, 50, 60, 999}},
                                           HistoryCase{"depth2_held6", 2, 6, {50, 60, 999}},
                                           HistoryCase{"depth4_held3", 4, 3, {10, 20, 30, 999}},
                                           HistoryCase{"depth1_held2", 1, 2, {20, 999}},
                                           HistoryCase{"depth4_held0", 4, 0, {999}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryReport, TouchesThatAreNotConfirmedLoseTheirStoredSamples) {
  history(1, 4);
  MapRig rig;
  struct Step {
    bool present;
    kora_debounce_state_type state;
  };
  // Held, then absent for a frame: nothing stored survives.
  // Held, then lifted (C): the same.
  for (const Step gap : {Step{false, TOUCH_STATE_NONE}, Step{true, TOUCH_STATE_C}}) {
    // Both passes share one history set up before the loop, so the second also starts from what
    // the first left behind.
    uint32_t T = 10;
    for (int f = 0; f < 3; ++f) kora_historyReport_process(rig.refill({{2, f, 0, TOUCH_STATE_D}}, T++));
    if (gap.present)
      kora_historyReport_process(rig.refill({{2, 50, 0, gap.state}}, T++));
    else
      kora_historyReport_process(rig.refill({}, T++));
    KORA_BEFilters* b = rig.refill({{2, 77, 0, TOUCH_STATE_A}}, T++);
    ASSERT_EQ(kora_historyReport_process(b), 0);
    // Three samples were held at depth 4, so a history that survived the gap would give four
    // samples here instead of one.
    EXPECT_EQ(b->nTouches[2], 1);
    EXPECT_EQ(b->ppXY[2][0].x, 77);
  }
}

TEST(HistoryReport, DisabledOrDepthZeroReportsPendingTouchesAtOnce) {
  MapRig rig;
  // Two separate ways to switch the holding off: the group disabled with a usable depth, and the
  // group enabled with no room to store anything.
  for (const auto& [enabled, depth] : {std::pair<Bool, int32_t>{0, 4}, {1, 0}}) {
    history(enabled, depth);
    KORA_BEFilters* b = rig.refill({{3, 1, 1, TOUCH_STATE_D}, {4, 2, 2, TOUCH_STATE_D_C}}, 5);
    ASSERT_EQ(kora_historyReport_process(b), 0);
    // With history active a touch in state D gets the KILLED status; here both pending states must
    // pass untouched.
    EXPECT_EQ(b->isDroppedStatus[3], ISDROPPED_STATUS_NONE);
    EXPECT_EQ(b->isDroppedStatus[4], ISDROPPED_STATUS_NONE);
    EXPECT_EQ(b->nTouches[3], 1);
  }
}

TEST(HistoryReport, DepthRules) {
  history(1, 2);
  EXPECT_EQ(kora_historyReport_getStorageSize(), 2);
  // A depth of -1 is accepted and keeps the current storage size, unlike -2 in the list below.
  kora_config_historyReport keep{1, -1};
  EXPECT_EQ(kora_histReport_reset(&keep), 0);
  EXPECT_EQ(kora_historyReport_getStorageSize(), 2);
  // A refused depth must leave the earlier size of 2 in force, which is why the size is read again
  // after each failure.
  for (int32_t bad : {3, 5, -2, 100}) {
    kora_config_historyReport cfg{1, bad};
    LogCapture log;
    EXPECT_EQ(kora_histReport_reset(&cfg), -1) << bad;
    EXPECT_EQ(kora_historyReport_getStorageSize(), 2) << bad;
  }
  // A disabled group does not look at the depth.
  kora_config_historyReport off{0, 3};
  EXPECT_EQ(kora_histReport_reset(&off), 0);
  EXPECT_EQ(kora_historyReport_getStorageSize(), 2);
  // Calling init directly changes the size without going through a configuration.
  EXPECT_EQ(kora_historyReport_init(4), 0);
  EXPECT_EQ(kora_historyReport_getStorageSize(), 4);
  EXPECT_EQ(kora_historyReport_reset(7), -1);
}

// The holder only links the configuration to the coordinate filter.
TEST(FrameDataFiltering, ResetsReachTheCoordinateFilter) {
  kora_iir_filter3 iir{};
  // The filter has to exist first, since the holder keeps the pointer passed to it and not a copy;
  // it must also outlive the holder's use of it.
  ASSERT_EQ(kora_iir_filter3_create(&iir, nullptr), 0);
  kora_frame_data_filtering_info_type info{};
  ASSERT_EQ(kora_frame_data_filtering_create(&info, 28, 16, nullptr, &iir), 0);
  EXPECT_EQ(info.numTouchNodes, 448);
  EXPECT_EQ(info.iir, &iir);
  kora_frame_data_filtering_info_type huge{};
  // 2^20 * 2^20 is 2^40, which does not fit an int32, so the node count saturates instead of
  // wrapping to 0.
  ASSERT_EQ(kora_frame_data_filtering_create(&huge, 1 << 20, 1 << 20, nullptr, &iir), 0);
  EXPECT_EQ(huge.numTouchNodes, INT32_MAX);

  const kora_config_output_linearity_iir_type iirCfg{1, 16, 24, 40};
  for (Bool enabled : {0, 1}) {
    kora_config_frame_data_filtering_type cfg{};
    cfg.enabled = enabled;
    // Cleared on each pass so that the 40 checked below must come from this reset and not from the
    // previous one.
    iir.groupDelayLong = 0;
    ASSERT_EQ(kora_frame_data_filtering_reset(&info, &cfg, &iirCfg), 0);
    EXPECT_EQ(info.enabled, enabled);
    // The filter takes its own settings even when the holder is disabled; the two enable flags are
    // independent.
    EXPECT_EQ(iir.enabled, 1);
    EXPECT_EQ(iir.groupDelayLong, 40u);
    // Resetting one identifier clears its speed estimate only when enabled.
    iir.touchVelEstimator[3].lastTouchX = 55;
    EXPECT_EQ(kora_frame_data_filtering_reset_id(&info, 3), 0);
    EXPECT_EQ(iir.touchVelEstimator[3].lastTouchX, enabled ? -100 : 55);
    // Identifier 20 is one past the last slot and is accepted as a no-op, not reported as an
    // error.
    EXPECT_EQ(kora_frame_data_filtering_reset_id(&info, 20), 0);
  }
  EXPECT_EQ(kora_frame_data_filtering_destroy(&info), 0);
  kora_iir_filter3_destroy(&iir);
}

TEST(Upsampling, HolderResetsButNeverChangesSamples) {
  UpsamplingStructType ups{};
  ASSERT_EQ(kora_upsampling_create(&ups), 0);
  EXPECT_EQ(ups.info[19].windowSize, 4u);
  kora_config_upsampling_type cfg{3};
  ups.info[5].n = 9;
  ups.info[6].n = 9;
  ASSERT_EQ(kora_upsampling_reset(&ups, &cfg), 0);
  EXPECT_EQ(ups.upsampleFactor, 3);
  EXPECT_EQ(ups.info[5].n, 0u);
  EXPECT_EQ(ups.info[5].factorUpsample, 3);
  // Set again because the full reset above cleared it; otherwise the single-identifier reset would
  // have nothing to prove.
  ups.info[6].n = 9;
  EXPECT_EQ(kora_upsampling_reset_id(&ups, 6), 0);
  EXPECT_EQ(ups.info[6].n, 0u);
  EXPECT_EQ(kora_upsampling_reset_id(&ups, 20), 0);
  EXPECT_EQ(kora_upsampling_reset_id(&ups, -1), 0);

  MapRig rig;
  KORA_BEFilters* b = rig.refill({{1, 11, 22}}, 1);
  // Covers identifiers without a touch as well as identifier 1; absence is not an error.
  for (int id = 0; id < 20; ++id)
    EXPECT_EQ(kora_upsampling_process(b, id, &ups.info[id]), UPS_SUCCESS_NOTHING_WAS_DONE);
  EXPECT_EQ(kora_upsampling_process(b, 1, nullptr), UPS_ERROR);
  EXPECT_EQ(b->nTouches[1], 1);
  EXPECT_EQ(b->ppXY[1][0].x, 11);
  ASSERT_EQ(kora_upsampling_destroy(&ups), 0);
  EXPECT_EQ(ups.info[19].windowSize, 0u);
}

TEST(Upsampling, RegressionFitsAParabolaOnTheFixedAbscissae) {
  const int32_t idx[4] = {-3, -1, 1, 3};
  // The samples are 20, 8, 4, 8. Coefficients come back highest power first, so abc is expected as
  // 1, -2, 5.
  const int32_t y[4] = {9 + 6 + 5, 1 + 2 + 5, 1 - 2 + 5, 9 - 6 + 5};  // x^2 - 2x + 5
  float abc[3] = {};
  ASSERT_EQ(regression(y, idx, 4, abc), 0);
  EXPECT_FLOAT_EQ(abc[0], 1.0f);
  EXPECT_FLOAT_EQ(abc[1], -2.0f);
  EXPECT_FLOAT_EQ(abc[2], 5.0f);
  // Counts of 0 and 5 lie outside what the fit accepts; the arrays here hold four entries.
  EXPECT_EQ(regression(y, idx, 0, abc), -1);
  EXPECT_EQ(regression(y, idx, 5, abc), -1);
}

}  // namespace
