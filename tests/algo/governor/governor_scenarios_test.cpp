// The governor driven frame by frame through its scenarios.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "governor_harness.h"

namespace gov_test {
namespace {

using Reqs = std::vector<Request>;
constexpr AfeHalScanMode H = ENV_SCAN_MODE_HYBRID;
constexpr AfeHalScanMode NS = ENV_SCAN_MODE_NOISE_SENSING;

class Governor : public GovernorHarness {
 protected:
  // Starts on point 0 with its background noise over the trigger; of the
  // candidates' noise-sensing noise (200, 150, 150, 180) 1 and 2 tie lowest.
  void StartNoisyOnPointZero() {
    Start(0);
    bgNoise[0] = 200;
    nsNoise = {200, 150, 150, 180};
  }
};

TEST_F(Governor, StaysStableWhileQuietOrUntouched) {
  Start(0);
  bgNoise[0] = 49;  // just below the trigger
  Steps(200, kTouch);
  bgNoise[0] = 30000;  // however noisy, without a touch nothing is judged
  Steps(200, kNoTouch);
  EXPECT_TRUE(requests.empty()) << ::testing::PrintToString(requests);
  EXPECT_EQ(gov->state, ENVGOV_STABLE);

  cfg->envGov.enabled = 0;  // a disabled governor ignores a noisy touch
  ASSERT_EQ(env_gov_reset(gov, cfg.get()), 0);
  Steps(50, kTouch);
  EXPECT_TRUE(requests.empty());
}

// A full search from a noisy default point, ending after a wait for no touch.
TEST_F(Governor, SearchProbesEveryCandidateTiesKeepTheEarlierAndWaitsForLift) {
  StartNoisyOnPointZero();
  Step(kTouch);  // triggers
  EXPECT_EQ(gov->state, FREQ_SEARCH);
  EXPECT_EQ(out.scannedOpPtsInBatchFreqSearch[0], 0);
  Steps(4, kTouch);  // one noise-sensing frame per candidate
  EXPECT_EQ(TakeRequests(), (Reqs{{0, NS}, {1, NS}, {2, NS}, {3, NS}, {0, H}}));
  EXPECT_EQ(gov->state, WAIT_UNTIL_NO_TOUCH);
  EXPECT_EQ(gov->selectedOpPt, 1);  // 1 and 2 tie: the earlier wins
  EXPECT_EQ(gov->refNoiseStrength, 150);
  EXPECT_EQ(gov->opPtForRefNoiseEst, 1);
  EXPECT_EQ(gov->noiseChangeThresh, 75);  // 150 x 0.5 beats the minimum of 20
  EXPECT_EQ(gov->bRefNoiseStrengthReliable, 1);
  EXPECT_EQ(gov->bAtLowerApPtClass, 0);

  // Touched frames on the old point are dropped; the lift moves to the choice.
  drops.clear();
  Steps(3, kTouch);
  Step(kLightTouch, /*bsScore=*/4);  // a low baseline score counts as lifted too
  EXPECT_EQ(drops, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(TakeRequests(), (Reqs{{1, H}}));
  EXPECT_EQ(gov->state, SWITCH_TO_SELECTED_OP_PT_HYBRID);
  Step(kTouch);
  EXPECT_EQ(gov->state, ENVGOV_STABLE);
  EXPECT_EQ(gov->bRefNoiseStrengthReliable, 0);
  bgNoise[1] = 5;
  Steps(100, kTouch);
  EXPECT_TRUE(TakeRequests().empty());
}

TEST_F(Governor, SearchEndsEarlyAndSwitchesAtOnceWhenQuiet) {
  Start(2);
  bgNoise[2] = 200;
  nsNoise = {5, 1, 1, 1};  // the first candidate is already below the early end
  Step(kTouch);
  Step(kTouch);
  // 5 is at or below the immediate-change noise: no wait for no touch.
  EXPECT_EQ(batchCounts, (std::vector<uint16_t>{1, 0}));
  EXPECT_EQ(TakeRequests(), (Reqs{{0, NS}, {0, H}}));
  EXPECT_EQ(gov->state, SWITCH_TO_SELECTED_OP_PT_HYBRID);
  EXPECT_EQ(gov->timeLastFreqSearchOrDefaultOpPtAttempted, T);
  Step(kTouch);
  EXPECT_EQ(gov->state, ENVGOV_STABLE);
  EXPECT_EQ(afeOp, 0);
}

TEST_F(Governor, WithoutWaitingTheChoiceIsRequestedRightAfterTheLastProbe) {
  cfg->envGov.wait_until_no_touch_enable = 0;
  StartNoisyOnPointZero();
  Steps(5, kTouch);
  EXPECT_EQ(TakeRequests(), (Reqs{{0, NS}, {1, NS}, {2, NS}, {3, NS}, {1, H}}));
  EXPECT_FALSE(out.fRequestDropFrame);
  Step(kTouch);
  EXPECT_EQ(gov->state, ENVGOV_STABLE);
}

struct ClassCase {
  const char* name;
  uint16_t defaultClass;
  uint16_t bg;                    // noise of the starting point
  std::array<uint16_t, 4> noise;  // noise-sensing noise of the candidates
  AfeHalOpPtIndexType start, firstCandidate, selected;
  Bool atLowerClass;
  afe_hal_noise_mode mode;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class GovernorClasses : public GovernorHarness, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(GovernorClasses, SearchEndsOnAPointThatExists) {
  const ClassCase& c = GetParam();
  cfg->envGov.defaultAfeOpPtClass = c.defaultClass;
  Start(c.start);
  bgNoise[c.start] = c.bg;
  for (int i = 0; i < 4; ++i) nsNoise[c.firstCandidate + i] = c.noise[i];
  Step(kTouch);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0], (Request{c.firstCandidate, NS}));
  RunUntilStable(kNoTouch);
  EXPECT_EQ(gov->state, ENVGOV_STABLE);
  EXPECT_EQ(gov->selectedOpPt, c.selected);
  EXPECT_EQ(afeOp, c.selected);
  EXPECT_EQ(gov->bAtLowerApPtClass, c.atLowerClass);
  EXPECT_EQ(gov->curNoiseMode, c.mode);
  EXPECT_LT(gov->selectedOpPt, kNumOpPts);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GovernorClasses,
    ::testing::Values(
        // Best noise 350 >= 300: one class lower, the same frequency 4 points on.
        ClassCase{"lower_class", 0, 200, {400, 350, 380, 390}, 0, 0, 5, 1, AFE_HAL_NOISE_MODE_0},
        ClassCase{"quiet_enough_stays_in_class", 0, 200, {299, 350, 380, 390}, 3, 0, 0, 0, AFE_HAL_NOISE_MODE_0},
        // The default class is the last one of noise mode 0: there is no lower class.
        ClassCase{"last_class_has_no_lower", 1, 200, {400, 350, 380, 390}, 4, 4, 5, 0, AFE_HAL_NOISE_MODE_0},
        // Noise at or above 500 searches the first class of noise mode 1 (points 8..10).
        ClassCase{"noise_mode_1", 0, 600, {100, 60, 90, 0}, 0, 8, 9, 0, AFE_HAL_NOISE_MODE_1},
        ClassCase{"noise_mode_1_lower_class", 0, 600, {400, 350, 380, 0}, 0, 8, 12, 1, AFE_HAL_NOISE_MODE_1}),
    [](const ::testing::TestParamInfo<ClassCase>& i) { return std::string(i.param.name); });

TEST_F(Governor, SingleNoiseModeNeverSearchesNoiseMode1) {
  cfg->envGov.power_mode[AFE_HAL_POWER_MODE_ACTIVE].noise_mode[1] = {0, 0};
  Start(0);
  bgNoise[0] = 600;
  nsNoise = {100, 60, 90, 100};
  Step(kTouch);
  EXPECT_EQ(requests.at(0), (Request{0, NS}));
  EXPECT_EQ(gov->numProbedOpPt, 4);
  EXPECT_EQ(gov->curNoiseMode, AFE_HAL_NOISE_MODE_0);
}

// After a search, a new one needs the gap or a significant rise of the noise.
TEST_F(Governor, RepeatedSearchNeedsTheGapOrASignificantRise) {
  struct Case {
    const char* name;
    uint16_t bg;
    uint32_t wait;  // extra ticks before the judged frame
    bool triggers;
  };
  const std::vector<Case> cases = {
      {"within the gap, below best + threshold", 224, 0, false}, {"within the gap, at best + threshold", 225, 0, true},
      {"within the gap, noisy but not changed", 60, 0, false},   {"gap passed", 60, 121, true},
      {"gap passed but below the trigger", 49, 121, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_gov_destroy(&gov);
    requests.clear();
    Start(0);
    bgNoise = {};
    bgNoise[0] = 200;
    nsNoise = {200, 150, 150, 180};
    Steps(5, kTouch);
    RunUntilStable(kNoTouch);
    ASSERT_EQ(afeOp, 1);
    TakeRequests();
    T += c.wait;
    bgNoise[1] = c.bg;
    Step(kTouch);
    EXPECT_EQ(gov->state == FREQ_SEARCH, c.triggers);
    EXPECT_EQ(requests.size(), c.triggers ? 1u : 0u);
  }
}

// Back to the default point from a lower class when the environment is clean.
TEST_F(Governor, ProbesTheDefaultPointWhenCleanAndReturnsToIt) {
  Start(0);
  bgNoise[0] = 200;
  nsNoise = {400, 350, 380, 390};
  Steps(5, kTouch);
  RunUntilStable(kNoTouch);
  ASSERT_EQ(afeOp, 5);
  ASSERT_EQ(gov->bAtLowerApPtClass, 1);
  TakeRequests();

  bgNoise[5] = 5;   // clean on the lower class
  nsNoise[0] = 19;  // and the default point is quiet again
  dt = 3;           // 60 frames take 180 ticks: the gap passes while the estimate fills
  Steps(60, kTouch);
  EXPECT_TRUE(requests.empty());
  EXPECT_FALSE(gov->curLtNoiseEstFromCnsl.bReliable);
  Step(kTouch);  // reliable from now on: probe
  EXPECT_EQ(gov->curLtNoiseEstFromCnsl.bReliable, 1);
  EXPECT_EQ(gov->curNoiseCat, KORA_CHARGER_NOISE_LEVEL_CLEAN);
  EXPECT_EQ(TakeRequests(), (Reqs{{0, NS}}));
  EXPECT_EQ(out.numScannedOpPtsInBatchFreqSearch, 1);
  EXPECT_EQ(gov->state, PROBE_DEFAULT_OP_PT);

  Step(kTouch);  // the probe frame: quiet, so wait on the current point without dropping
  EXPECT_EQ(TakeRequests(), (Reqs{{5, H}}));
  EXPECT_EQ(gov->state, WAIT_UNTIL_NO_TOUCH);
  drops.clear();
  Steps(5, kTouch);
  EXPECT_EQ(drops, std::vector<bool>(5, false));
  Step(kNoTouch);
  EXPECT_EQ(TakeRequests(), (Reqs{{0, H}}));
  Step(kTouch);
  EXPECT_EQ(gov->state, ENVGOV_STABLE);
  EXPECT_EQ(gov->bAtLowerApPtClass, 0);
  EXPECT_EQ(gov->curNoiseMode, AFE_HAL_NOISE_MODE_0);
  EXPECT_EQ(afeOp, 0);
}

TEST_F(Governor, NoisyDefaultProbeGoesBackToThePointInUse) {
  Start(0);
  bgNoise[0] = 600;  // noise mode 1
  nsNoise[8] = 100;
  nsNoise[9] = 60;
  nsNoise[10] = 90;
  Steps(4, kTouch);
  RunUntilStable(kNoTouch);
  ASSERT_EQ(afeOp, 9);
  ASSERT_EQ(gov->curNoiseMode, AFE_HAL_NOISE_MODE_1);
  TakeRequests();

  bgNoise[9] = 5;
  nsNoise[0] = 20;  // not below the threshold of 20
  dt = 3;
  Steps(61, kTouch);
  EXPECT_EQ(TakeRequests(), (Reqs{{0, NS}}));
  EXPECT_EQ(gov->curNoiseMode, AFE_HAL_NOISE_MODE_0);  // while probing
  Step(kTouch);
  EXPECT_EQ(TakeRequests(), (Reqs{{9, H}}));
  EXPECT_EQ(gov->state, SWITCH_TO_SELECTED_OP_PT_HYBRID);
  EXPECT_EQ(gov->curNoiseMode, AFE_HAL_NOISE_MODE_1);
  Step(kTouch);
  EXPECT_EQ(gov->state, ENVGOV_STABLE);
  EXPECT_EQ(afeOp, 9);
  // The next probe waits for the gap again: 120 ticks after the last attempt,
  // which lies two frames (6 ticks) back.
  Steps(38, kTouch);
  EXPECT_TRUE(requests.empty());
  Step(kTouch);
  EXPECT_EQ(TakeRequests(), (Reqs{{0, NS}}));
}

TEST_F(Governor, ProbeNeedsEveryCondition) {
  struct Case {
    const char* name;
    Bool autoSwitch;
    uint16_t bg;  // on the lower-class point
    int frames;   // touched frames collected there
    bool probes;
  };
  const std::vector<Case> cases = {
      {"all hold", 1, 5, 61, true},
      {"auto switch off", 0, 5, 61, false},
      {"not clean", 1, 31, 61, false},
      {"estimate not yet reliable", 1, 5, 60, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_gov_destroy(&gov);
    requests.clear();
    dt = 1;
    cfg->envGov.AutoSwitchToDefaultOpPt_enabled = c.autoSwitch;
    Start(0);
    bgNoise = {};
    bgNoise[0] = 200;
    nsNoise = {400, 350, 380, 390};
    Steps(5, kTouch);
    RunUntilStable(kNoTouch);
    ASSERT_EQ(afeOp, 5);
    TakeRequests();
    bgNoise[5] = c.bg;
    dt = 3;
    Steps(c.frames, kTouch);
    EXPECT_EQ(gov->state == PROBE_DEFAULT_OP_PT, c.probes);
  }
}

// A request that the framework does not carry out is repeated every 10 frames.
TEST_F(Governor, TenthUnexpectedFrameRepeatsTheRequest) {
  Start(3);
  hybridFrameType = 1;  // mutual-only frames are not what the stable state judges
  bgNoise[3] = 30000;
  Steps(9, kTouch);
  EXPECT_TRUE(requests.empty());
  Step(kTouch);
  EXPECT_EQ(TakeRequests(), (Reqs{{3, H}}));
  EXPECT_EQ(out.numScannedOpPtsInBatchFreqSearch, 0);
  Steps(10, kTouch);
  EXPECT_EQ(TakeRequests(), (Reqs{{3, H}}));
  EXPECT_EQ(gov->state, ENVGOV_STABLE);

  // During a search the AFE keeps sending hybrid frames: the candidate is asked again.
  hybridFrameType = ENV_FRAME_TYPE_HYBRID;
  bgNoise[3] = 200;
  afeApplies = false;
  Step(kTouch);
  EXPECT_EQ(TakeRequests(), (Reqs{{0, NS}}));
  Steps(19, kTouch);
  EXPECT_EQ(TakeRequests(), (Reqs{{0, NS}}));  // on the 10th; the count restarts after each repeat
  Step(kTouch);
  EXPECT_EQ(TakeRequests(), (Reqs{{0, NS}}));
  EXPECT_EQ(out.numScannedOpPtsInBatchFreqSearch, 1);
  EXPECT_EQ(gov->state, FREQ_SEARCH);
}

TEST_F(Governor, UnappliedSwitchAndWaitRequestsAreRepeated) {
  StartNoisyOnPointZero();
  Steps(5, kTouch);
  ASSERT_EQ(gov->state, WAIT_UNTIL_NO_TOUCH);
  TakeRequests();
  // Frames keep arriving in noise-sensing mode on the last candidate.
  afeApplies = false;
  afeMode = NS;
  afeOp = 3;
  drops.clear();
  Steps(10, kTouch);
  EXPECT_EQ(TakeRequests(), (Reqs{{0, H}}));
  EXPECT_EQ(drops, std::vector<bool>(10, true));
  afeMode = H;
  afeOp = 0;
  Step(kNoTouch);
  EXPECT_EQ(TakeRequests(), (Reqs{{1, H}}));
  Steps(10, kTouch);  // still on 0: the switch is asked again
  EXPECT_EQ(TakeRequests(), (Reqs{{1, H}}));
  EXPECT_EQ(gov->state, SWITCH_TO_SELECTED_OP_PT_HYBRID);
}

TEST_F(Governor, EnableAndForcedSearchRefusals) {
  Start(0);
  const char* msg = nullptr;
  EXPECT_EQ(env_gov_enable(gov, 1, &msg), 0);  // already on
  bgNoise[0] = 200;
  nsNoise = {200, 150, 150, 180};
  Steps(2, kTouch);
  ASSERT_EQ(gov->state, FREQ_SEARCH);
  EXPECT_EQ(env_gov_enable(gov, 1, &msg), 0);  // the current value succeeds in any state
  EXPECT_EQ(msg, nullptr);
  EXPECT_EQ(env_gov_enable(gov, 0, &msg), -1);
  ASSERT_NE(msg, nullptr);
  EXPECT_STREQ(msg,
               "Freq seach can not be disabled because one is currently being performed. Wait until it is "
               "finished.");
  EXPECT_EQ(gov->enabled, 1);

  // A forced search restarts the running one with the first candidate.
  EXPECT_EQ(env_gov_force_freq_search(gov, &msg), 0);
  EXPECT_EQ(gov->state, FORCE_FREQ_SEARCH);
  TakeRequests();
  Step(kTouch);
  EXPECT_EQ(TakeRequests(), (Reqs{{0, NS}}));
  EXPECT_EQ(gov->state, FREQ_SEARCH);
  EXPECT_EQ(gov->curProbedOpPtIndex, 0);
  RunUntilStable(kNoTouch);
  ASSERT_EQ(gov->state, ENVGOV_STABLE);

  msg = nullptr;
  EXPECT_EQ(env_gov_enable(gov, 0, &msg), 0);
  EXPECT_EQ(gov->enabled, 0);
  EXPECT_EQ(env_gov_force_freq_search(gov, &msg), -1);
  ASSERT_NE(msg, nullptr);
  EXPECT_STREQ(msg,
               "Freq search can not be triggered because freq serch is currently disabled. Enable it before "
               "trying it again.");
  EXPECT_EQ(gov->state, ENVGOV_STABLE);
  EXPECT_EQ(env_gov_enable(gov, 1, nullptr), 0);
  EXPECT_EQ(env_gov_force_freq_search(gov, nullptr), 0);
}

// A forced search compares its choice with the point in force when it was
// forced, and waits there, not on the point an earlier search started from.
TEST_F(Governor, ForcedSearchReturnsToThePointInForce) {
  StartNoisyOnPointZero();
  Steps(5, kTouch);
  RunUntilStable(kNoTouch);
  ASSERT_EQ(afeOp, 1);  // the automatic search started from 0
  TakeRequests();

  nsNoise = {200, 180, 150, 190};
  ASSERT_EQ(env_gov_force_freq_search(gov, nullptr), 0);
  Steps(5, kTouch);  // trigger + four candidates
  EXPECT_EQ(TakeRequests(), (Reqs{{0, NS}, {1, NS}, {2, NS}, {3, NS}, {1, H}}));
  EXPECT_EQ(gov->state, WAIT_UNTIL_NO_TOUCH);
  EXPECT_EQ(gov->waitUntilNoTouchOpPt, 1);
  Step(kNoTouch);
  EXPECT_EQ(TakeRequests(), (Reqs{{2, H}}));

  // Forced when the choice equals the point in force: switch at once.
  RunUntilStable(kTouch);
  ASSERT_EQ(afeOp, 2);
  nsNoise = {200, 180, 150, 190};
  ASSERT_EQ(env_gov_force_freq_search(gov, nullptr), 0);
  Steps(5, kTouch);
  EXPECT_EQ(TakeRequests(), (Reqs{{0, NS}, {1, NS}, {2, NS}, {3, NS}, {2, H}}));
  EXPECT_EQ(gov->state, SWITCH_TO_SELECTED_OP_PT_HYBRID);
}

// A search forced while the governor waits for a lift (frames dropped) that
// then switches at once must not leave signal conditioning dropping frames.
TEST_F(Governor, ForcedSearchDuringAWaitEndsTheFrameDrop) {
  StartNoisyOnPointZero();
  Steps(5, kTouch);
  ASSERT_EQ(gov->state, WAIT_UNTIL_NO_TOUCH);
  ASSERT_EQ(gov->fDropFrame, 1);
  TakeRequests();

  nsNoise = {5, 1, 1, 1};  // quiet now: the forced search ends early and switches at once
  ASSERT_EQ(env_gov_force_freq_search(gov, nullptr), 0);
  Step(kTouch);
  EXPECT_EQ(gov->fDropFrame, 0);
  Step(kTouch);
  EXPECT_EQ(TakeRequests(), (Reqs{{0, NS}, {0, H}}));
  EXPECT_EQ(gov->state, SWITCH_TO_SELECTED_OP_PT_HYBRID);
  drops.clear();
  RunUntilStable(kTouch);
  ASSERT_EQ(gov->state, ENVGOV_STABLE);
  Steps(20, kTouch);
  EXPECT_EQ(gov->fDropFrame, 0);
  EXPECT_EQ(drops, std::vector<bool>(drops.size(), false));
}

TEST_F(Governor, ResetReturnsToStableAndKeepsTheHistory) {
  StartNoisyOnPointZero();
  Steps(3, kTouch);
  ASSERT_EQ(gov->state, FREQ_SEARCH);
  const uint32_t searchTime = gov->timeLastFreqSearchTriggered;
  TakeRequests();
  ASSERT_EQ(env_gov_reset(gov, cfg.get()), 0);
  EXPECT_EQ(gov->state, ENVGOV_STABLE);
  EXPECT_EQ(gov->fDropFrame, 0);
  EXPECT_EQ(gov->numUnexpectedFrames, 0u);
  EXPECT_EQ(gov->fFreqSearchTriggered, 1);
  EXPECT_EQ(gov->timeLastFreqSearchTriggered, searchTime);
  EXPECT_EQ(gov->curLtNoiseEstFromCnsl.afe_opi, 0);
  // The AFE stays where the last request put it (noise sensing on 2); the
  // stable state asks it back to hybrid scanning on the tenth such frame.
  Steps(9, kTouch);
  EXPECT_TRUE(requests.empty());
  Step(kTouch);
  EXPECT_EQ(TakeRequests(), (Reqs{{2, H}}));
}

}  // namespace
}  // namespace gov_test
