// Noise measurement, the long-term estimate, and the governor's lifecycle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "failing_alloc.h"
#include "governor_harness.h"
#include "log_capture.h"
#include "mmOSAL.h"

namespace gov_test {
namespace {

// The sample buffer is row by row: Tx lines are the rows and Rx lines the columns. Each column has
// its own mean, and the strength is the largest absolute distance from it over all columns. In the
// 3 x 2 case column 0 holds 0, 3, -3 with mean 0 and gives 3, while column 1 is flat at 5 and
// gives 0.
TEST(GovernorNoiseSensing, StrengthIsTheLargestDeviationFromTheColumnMean) {
  struct Case {
    const char* name;
    int rows, cols;
    std::vector<int16_t> data;
    // Wider than the samples because a deviation can exceed int16: 32767 and -32768 sum to -1, the
    // mean truncates to 0, and the deviation is 32768.
    uint32_t want;
  };
  const std::vector<Case> cases = {
      {"one column", 2, 1, {10, -10}, 10},
      {"largest over columns", 3, 2, {0, 5, 3, 5, -3, 5}, 3},
      {"mean truncates toward zero", 2, 1, {1, 2}, 1},             // mean 1
      {"negative mean truncates toward zero", 2, 1, {-1, -2}, 1},  // mean -1
      {"one row has no deviation", 1, 3, {100, -7, 9}, 0},
      {"full range", 2, 1, {32767, -32768}, 32768},  // mean 0
      {"flat columns", 4, 2, {3, 3, 3, 3, 3, 3, 3, 3}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy gives rawData a writable buffer that lives through the call, while the case table
    // stays const.
    kora_charger_noise_info_internal_type info{};
    std::vector<int16_t> d = c.data;
    info.rawData = d.data();
    info.numTxLineNoiseSensing = c.rows;
    info.numRxLineNoiseSensing = c.cols;
    EXPECT_EQ(env_gov_process_noise_sensing_frame(&info), c.want);
  }
}

TEST(GovernorNoiseSensing, FrameWithoutRowsOrColumnsIsRefused) {
  struct Case {
    int rows, cols;
    bool data;
  };
  std::vector<int16_t> d(8, 1000);
  // Each case breaks one condition: zero rows, negative rows, zero columns, or valid dimensions
  // with a null buffer.
  for (Case c : {Case{0, 4, true}, Case{-2, 4, true}, Case{2, 0, true}, Case{2, 4, false}}) {
    SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.cols);
    LogCapture log;
    kora_charger_noise_info_internal_type info{};
    info.rawData = c.data ? d.data() : nullptr;
    info.numTxLineNoiseSensing = c.rows;
    info.numRxLineNoiseSensing = c.cols;
    EXPECT_EQ(env_gov_process_noise_sensing_frame(&info), 0u);
    // The log line is what tells a refusal from a measured zero, since the buffer holds 1000
    // everywhere and flat columns would also give 0.
    EXPECT_EQ(log.count("env_gov_process_noise_sensing_frame", 3), 1) << log.dump();
  }
  EXPECT_EQ(env_gov_process_noise_sensing_frame(nullptr), 0u);
}

using GovernorNoise = GovernorHarness;

TEST_F(GovernorNoise, BackgroundRowsLoseTheirLowerMedian) {
  // Set before Start because the governor takes its settings from the config at reset; the later
  // changes to this count are followed by a reset for the same reason.
  cfg->lcd.numBackgroundScanLine = 2;
  Start();
  // Two background rows of four Rx lines. Sorted, the first is 10, 11, 12, 100 and the second -50,
  // -5, -4, 0; with an even count the lower of the two middle values is taken, so 11 and -5.
  std::vector<int16_t> rows = {10, 12,  11, 100,  //
                               -5, -50, 0,  -4};
  const env_afe_setting_type s{3, ENV_SCAN_MODE_HYBRID, 120, AFE_HAL_POWER_MODE_ACTIVE};
  // The largest magnitude left in either row after the subtraction: 100 - 11 = 89 beats |-50 + 5|
  // = 45.
  EXPECT_EQ(UpdateNoiseEstFromCnsl(gov, rows.data(), kTouch, 0, 10, &s), 89);
  // Medians 11 and -5 are subtracted in the caller's buffer.
  EXPECT_EQ(rows, (std::vector<int16_t>{-1, 1, 0, 89, 0, -45, 5, 1}));
  EXPECT_EQ(gov->curLtNoiseEstFromCnsl.ns, 89);
  EXPECT_EQ(gov->curLtNoiseEstFromCnsl.afe_opi, 3);

  // Without background rows the noise is 0.
  cfg->lcd.numBackgroundScanLine = 0;
  ASSERT_EQ(env_gov_reset(gov, cfg.get()), 0);
  EXPECT_EQ(UpdateNoiseEstFromCnsl(gov, rows.data(), kTouch, 0, 11, &s), 0);

  // From a ready list: the first entry counts even without background rows.
  const std::vector<int16_t> list = {-70, 20, 90};
  EXPECT_EQ(UpdateNoiseEstFromStNoiseStrength(gov, list.data(), kTouch, 12, &s), 70);
  cfg->lcd.numBackgroundScanLine = 3;
  ASSERT_EQ(env_gov_reset(gov, cfg.get()), 0);
  // With three rows all three entries count, compared by magnitude: 70, 20 and 90 give 90.
  EXPECT_EQ(UpdateNoiseEstFromStNoiseStrength(gov, list.data(), kTouch, 13, &s), 90);
}

TEST_F(GovernorNoise, CategoryFollowsTheEstimate) {
  Start();
  struct Case {
    uint16_t ns;
    kora_charger_noise_level_type cat;
  };
  // Each threshold is the inclusive upper end of its category, so the pairs sit on both sides of
  // 30, 60, 120 and 240.
  const std::vector<Case> cases = {
      {0, KORA_CHARGER_NOISE_LEVEL_CLEAN},   {30, KORA_CHARGER_NOISE_LEVEL_CLEAN},
      {31, KORA_CHARGER_NOISE_LEVEL_LOW},    {60, KORA_CHARGER_NOISE_LEVEL_LOW},
      {61, KORA_CHARGER_NOISE_LEVEL_MEDIUM}, {120, KORA_CHARGER_NOISE_LEVEL_MEDIUM},
      {121, KORA_CHARGER_NOISE_LEVEL_HIGH},  {240, KORA_CHARGER_NOISE_LEVEL_HIGH},
      {241, KORA_CHARGER_NOISE_LEVEL_ULTRA}, {32767, KORA_CHARGER_NOISE_LEVEL_ULTRA},
  };
  // Point 0 counts as new too, because a freshly created governor holds 0xFFFF as the estimate's
  // operating point.
  AfeHalOpPtIndexType op = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    // A new operating point restarts the estimate at the frame's value.
    const env_afe_setting_type s{op++, ENV_SCAN_MODE_HYBRID, 120, AFE_HAL_POWER_MODE_ACTIVE};
    const int16_t line[1] = {static_cast<int16_t>(c.ns)};
    // Untouched frames are not collected, but a restart still sets the estimate and its category.
    // Without the change of point these frames would leave the previous estimate in place.
    UpdateNoiseEstFromStNoiseStrength(gov, line, kNoTouch, 100, &s);
    EXPECT_EQ(gov->curLtNoiseEstFromCnsl.ns, c.ns);
    EXPECT_EQ(gov->curNoiseCat, c.cat);
  }
}

class LongTermEstimate : public GovernorHarness {
 protected:
  // Feeds one frame whose strength is the magnitude of v: the reference config has one background
  // row, so a single list entry is enough. Leaving op at its default keeps the estimate on one
  // point; passing another value restarts it.
  void Feed(int16_t v, int32_t touch, uint32_t t, AfeHalOpPtIndexType op = 7) {
    const env_afe_setting_type s{op, ENV_SCAN_MODE_HYBRID, 120, AFE_HAL_POWER_MODE_ACTIVE};
    const int16_t line[1] = {v};
    UpdateNoiseEstFromStNoiseStrength(gov, line, static_cast<int16_t>(touch), t, &s);
  }
  // Refers to the live estimate inside the governor, so it is valid only after Start and shows the
  // effect of later Feed calls.
  const noise_est_info_type& lt() const { return gov->curLtNoiseEstFromCnsl; }
};

TEST_F(LongTermEstimate, ReliableAfterSixtyTouchedFramesUntilTenMinutesOld) {
  Start();
  const uint32_t t0 = 5000;
  Feed(10, kTouch, t0);  // restart on operating point 7, first sample
  EXPECT_EQ(lt().afe_opi, 7);
  EXPECT_EQ(lt().numFramesUsedForEst, 1);
  // Together with the first sample this makes 60 touched frames. Even the 60th is still
  // unreliable, because the estimate becomes reliable on a frame that finds the ring already full.
  for (uint32_t i = 1; i < 60; ++i) {
    Feed(10, kTouch, t0 + i);
    ASSERT_FALSE(lt().bReliable) << i;
  }
  // 60 collected: the next frame finds the ring full, touched or not.
  Feed(10, kNoTouch, t0 + 60);
  EXPECT_EQ(lt().bReliable, 1);
  // Untouched frames add nothing; the oldest sample (t0) ages.
  Feed(10, kNoTouch, t0 + 71999);
  EXPECT_EQ(lt().bReliable, 1);
  Feed(10, kNoTouch, t0 + 72000);
  EXPECT_EQ(lt().bReliable, 0);
  // A touched frame pushes t0 out; t0 + 1 is the oldest now, still too old.
  Feed(10, kTouch, t0 + 72001);
  // The age of the new oldest sample is 72001 - 1 = 72000 ticks, exactly at the limit.
  EXPECT_EQ(lt().bReliable, 0);
  // Another operating point starts over.
  Feed(3, kNoTouch, t0 + 72002, 8);
  EXPECT_EQ(lt().afe_opi, 8);
  EXPECT_EQ(lt().ns, 3);
  EXPECT_EQ(lt().bReliable, 0);
  EXPECT_EQ(gov->cbdCnsv.num_elem, 0);  // untouched restart frames are not collected
}

TEST_F(LongTermEstimate, MaximumIsTakenAgainWhenItLeavesTheRing) {
  Start();
  const uint32_t t0 = 100;
  Feed(50, kTouch, t0);
  // Odd steps feed 25 and even steps 20, which fills the ring to its 60 samples and puts the first
  // 25 at t0 + 1.
  for (uint32_t i = 1; i < 60; ++i) Feed(static_cast<int16_t>(i % 2 == 0 ? 20 : 25), kTouch, t0 + i);
  EXPECT_EQ(lt().ns, 50);
  EXPECT_EQ(gov->curNoiseCat, KORA_CHARGER_NOISE_LEVEL_LOW);
  // The 61st sample overwrites the one that set the maximum: the largest left
  // is 25, first seen at t0 + 1 (the oldest of equal values wins).
  Feed(12, kTouch, t0 + 60);
  EXPECT_EQ(lt().ns, 25);
  EXPECT_EQ(lt().time_in_120Hz, t0 + 1);
  EXPECT_EQ(gov->curNoiseCat, KORA_CHARGER_NOISE_LEVEL_CLEAN);
  // A larger value takes over at once; an equal one moves the time.
  Feed(40, kTouch, t0 + 61);
  EXPECT_EQ(lt().ns, 40);
  // Equal values are treated differently here than when the ring is searched again: an arriving
  // sample that equals the maximum takes over its time, whereas the search keeps the oldest.
  Feed(40, kTouch, t0 + 62);
  EXPECT_EQ(lt().time_in_120Hz, t0 + 62);
  Feed(39, kTouch, t0 + 63);
  EXPECT_EQ(lt().ns, 40);
}

// ---- lifecycle ----

TEST(GovernorLifecycle, CreateChecksThePointsPerClass) {
  struct Case {
    const char* name;
    // Each pair is the number of classes, then the points per class. A mode with zero classes is
    // not in use, so its points are ignored even when they are 20.
    afe_hal_noise_mode_capability nm0, nm1;
    int result;
    // The largest points per class over the modes in use, so {2, 8} with {1, 9} reports 9. The
    // cases show that 8 is accepted and 9 refused.
    int points;  // printed in the refusal
  };
  const std::vector<Case> cases = {
      {"mode 0 only", {2, 8}, {0, 0}, 0, 0},
      {"largest of both modes", {2, 4}, {1, 8}, 0, 0},
      {"no points", {2, 0}, {0, 0}, -1, 0},
      {"nothing in use", {0, 0}, {0, 0}, -1, 0},
      {"mode 0 too many", {1, 9}, {0, 0}, -1, 9},
      {"mode 1 too many", {2, 8}, {1, 9}, -1, 9},
      {"unused mode 1 ignored", {2, 3}, {0, 20}, 0, 0},
  };
  auto cfg = std::make_unique<kora_config_type>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigureReference(*cfg);
    cfg->envGov.power_mode[AFE_HAL_POWER_MODE_ACTIVE].noise_mode[0] = c.nm0;
    cfg->envGov.power_mode[AFE_HAL_POWER_MODE_ACTIVE].noise_mode[1] = c.nm1;
    LogCapture log;
    HeapSnapshot heap;
    env_handle_type g = reinterpret_cast<env_handle_type>(&log);  // overwritten either way
    EXPECT_EQ(env_gov_create(&g, cfg.get()), c.result);
    if (c.result == 0) {
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->state, ENVGOV_STABLE);
    } else {
      EXPECT_EQ(g, nullptr);
      const std::string want =
          "ERROR - maxNumPtsPerClass " + std::to_string(c.points) + " <= 0 or > MAX_NUM_AFE_OP_PT_PER_CLASS";
      EXPECT_EQ(log.count(want, 3), 1) << log.dump();
    }
    // After a refusal the handle is already null, and destroy must still return 0. The harness
    // relies on this too, since its TearDown destroys the governor whether or not Start ran.
    EXPECT_EQ(env_gov_destroy(&g), 0);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(heap.leaked_blocks(), 0);
  }
  env_handle_type none = nullptr;
  EXPECT_EQ(env_gov_destroy(&none), 0);
  EXPECT_EQ(env_gov_destroy(nullptr), 0);
}

TEST(GovernorLifecycle, CreateFailsCleanlyWithoutMemory) {
  auto cfg = std::make_unique<kora_config_type>();
  ConfigureReference(*cfg);
  LogCapture log;
  HeapSnapshot heap;
  env_handle_type g = nullptr;
  {
    // The inner scope ends the forced failure before the log and heap checks, which may allocate
    // themselves.
    FailNthAlloc fail(1);
    EXPECT_EQ(env_gov_create(&g, cfg.get()), -1);
    // Shows that create got as far as allocating, so the -1 comes from the failed allocation and
    // not from a refused config.
    EXPECT_TRUE(fail.fired());
  }
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(log.count("ERROR Failed to alloc memeory for env_gov", 3), 1) << log.dump();
  EXPECT_EQ(heap.leaked_blocks(), 0);
}

TEST(GovernorLifecycle, CreateStartsFromAZeroedBlock) {
  auto cfg = std::make_unique<kora_config_type>();
  ConfigureReference(*cfg);
  // Leave dirty memory of the block's size behind for the allocator to reuse.
  const int blockBytes = static_cast<int>((sizeof(env_gov_type) + 7) / 8 * 8 + 60 * sizeof(cnsv_buff_elem) + 8);
  void* dirty = MM_MALLOC(blockBytes);
  ASSERT_NE(dirty, nullptr);
  // A non-zero pattern, so a field that create left unset in reused memory would not read as 0.
  std::memset(dirty, 0xA5, static_cast<size_t>(blockBytes));
  MM_FREE(dirty);

  env_handle_type g = nullptr;
  ASSERT_EQ(env_gov_create(&g, cfg.get()), 0);
  EXPECT_EQ(g->enabled, 0);
  EXPECT_EQ(g->minSensedNoiseStrength, 0u);
  EXPECT_EQ(g->noiseChangeThresh, 0);
  EXPECT_EQ(g->numUnexpectedFrames, 0u);
  EXPECT_EQ(g->bLastHybridOpPtValid, 0);
  // Not every start value is zero: 0xFFFF matches none of the operating points used here, so the
  // first frame restarts the estimate, and a head of -1 goes with an empty ring.
  EXPECT_EQ(g->curLtNoiseEstFromCnsl.afe_opi, 0xFFFF);
  EXPECT_EQ(g->cbdCnsv.head, -1);
  EXPECT_EQ(g->cbdCnsv.capacity, 60);
  EXPECT_EQ(g->curNoiseCat, KORA_CHARGER_NOISE_LEVEL_CLEAN);
  for (int i = 0; i < g->probeListCapacity; ++i) EXPECT_EQ(g->pProbedOpPtList[i], 0);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(g->pCnsvBuffer[i].t120Hz, 0u);
  // Frames before the first reset do nothing: the governor is disabled.
  env_process_input_type in{};
  in.frameMaxAbsVal = kTouch;
  in.algoNoiseInfo.frameType = ENV_FRAME_TYPE_HYBRID;
  // Touch and noise are far above the reference thresholds and would start a search in an enabled
  // governor, so the unchanged setting comes from the disabled state.
  in.algoNoiseInfo.stNoiseEstFromBscan = 30000;
  env_process_output_type out{};
  EXPECT_EQ(env_gov_process(g, &in, &out), 0);
  EXPECT_EQ(out.afeSettingChangeInd, AFE_SETTING_NO_CHANGE);
  env_gov_destroy(&g);
}

TEST(GovernorLifecycle, ResetRefusals) {
  struct Case {
    const char* name;
    void (*edit)(kora_config_type&);
    int level;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"no classes in noise mode 0",
       [](kora_config_type& c) {
         c.envGov.power_mode[AFE_HAL_POWER_MODE_ACTIVE].noise_mode[0] = {0, 4};
       },
       4, "Number of noise modes in ACTIVE mode is configured to be zero!"},
      {"default class beyond the classes", [](kora_config_type& c) { c.envGov.defaultAfeOpPtClass = 2; }, 3,
       "env_gov_reset: defaultAfeOpPtClass 2 outside the 2 classes of noise mode 0"},
      {"more points per class than at create",
       [](kora_config_type& c) {
         // Create sized the governor for the reference's largest count, 4 points per class. Five
         // would be fine for a new governor but does not fit this one.
         c.envGov.power_mode[AFE_HAL_POWER_MODE_ACTIVE].noise_mode[1] = {1, 5};
       },
       3, "env_gov_reset: noise mode 1 has 5 points per class, outside 1 to 4"},
      {"no points in a noise mode in use",
       [](kora_config_type& c) {
         c.envGov.power_mode[AFE_HAL_POWER_MODE_ACTIVE].noise_mode[1] = {1, 0};
       },
       3, "env_gov_reset: noise mode 1 has 0 points per class, outside 1 to 4"},
  };
  auto cfg = std::make_unique<kora_config_type>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The config is shared by the cases, so this undoes the previous edit. It must precede create,
    // which has to see the valid set-up.
    ConfigureReference(*cfg);
    env_handle_type g = nullptr;
    ASSERT_EQ(env_gov_create(&g, cfg.get()), 0);
    // A successful reset comes first so that the refused one has a loaded layout to preserve.
    ASSERT_EQ(env_gov_reset(g, cfg.get()), 0);
    const uint16_t defaultOpPt = g->defaultAfeOpPt;
    c.edit(*cfg);
    LogCapture log;
    EXPECT_EQ(env_gov_reset(g, cfg.get()), -1);
    EXPECT_EQ(log.count(c.text, c.level), 1) << log.dump();
    EXPECT_EQ(g->defaultAfeOpPt, defaultOpPt);  // the operating-point layout is kept
    env_gov_destroy(&g);
  }
}

TEST(GovernorLifecycle, ResetLoadsTheSettings) {
  auto cfg = std::make_unique<kora_config_type>();
  ConfigureReference(*cfg);
  cfg->envGov.defaultAfeOpPtClass = 1;
  cfg->envGov.freqSearchRecurLimitMs = 2999;  // 359.88 ticks
  // Converted to int32 without the clamp this would become -1, and no touch strength of zero or
  // more would count as lifted.
  cfg->envGov.noTouchThresh = 0xFFFFFFFFu;    // beyond int32: clamped
  env_handle_type g = nullptr;
  ASSERT_EQ(env_gov_create(&g, cfg.get()), 0);
  ASSERT_EQ(env_gov_reset(g, cfg.get()), 0);
  EXPECT_EQ(g->numActiveNoiseModes, 2);
  EXPECT_EQ(g->numOpPtsInFirstNoiseMode, 8);
  // Class 1 starts after the 4 points of class 0, hence index 4; 2 classes of 4 points give the 8
  // above.
  EXPECT_EQ(g->defaultAfeOpPt, 4);
  // 2999 ms x 120 / 1000 = 359.88, and the fraction is cut off, not rounded.
  EXPECT_EQ(g->minGapBetweenFreqSearch, 359u);
  EXPECT_EQ(g->noTouchThresh, INT32_MAX);
  EXPECT_EQ(g->touchThresh, 100);
  EXPECT_EQ(g->lowNoiseThreshold, 30);
  EXPECT_EQ(g->ultraNoiseThreshold, 240);
  EXPECT_EQ(g->numRxLine, 4);
  // A negative limit becomes a gap of 0; in the unsigned tick count it would otherwise turn into a
  // huge wait.
  cfg->envGov.freqSearchRecurLimitMs = -5;
  ASSERT_EQ(env_gov_reset(g, cfg.get()), 0);
  EXPECT_EQ(g->minGapBetweenFreqSearch, 0u);
  env_gov_destroy(&g);
}

}  // namespace
}  // namespace gov_test
