// Hypothesis store and selection fixtures: hand-built hypotheses with maps as
// the debounce would leave them, run frame after frame against the history.
#include <gtest/gtest.h>

#include <vector>

#include "kora_gmm.h"
#include "kora_mhype.h"
#include "seg_rig.h"

namespace {

struct Hyp {
  int32_t level = -1;  // -1: the hypothesis's index (levels of one frame differ)
  int32_t noiseLev = 1000;
  int32_t runlen = 2;
  int32_t peakVal = 6000;
  int32_t touches = 1;  // elements in state A
  uint32_t euc = 0;     // map's matching distance
  int32_t changed = 0;  // elements whose state changed
};

class Select : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kora_multhype_create(&mh, &cfg), 0);
    kora_multhype_putnumden(1, 1);
  }
  void TearDown() override { kora_multhype_destroy(&mh); }

  // One frame: stores the hypotheses, fills their maps, selects.
  int frame(const std::vector<Hyp>& hyps, Bool fast = 0, Bool largeNeg = 0, int32_t* result = nullptr) {
    kora_multhype_init(&mh);
    for (size_t i = 0; i < hyps.size(); ++i) {
      const Hyp& h = hyps[i];
      kora_multhype_add(&mh, h.level >= 0 ? h.level : static_cast<int32_t>(i), h.touches, h.noiseLev, h.runlen,
                        h.runlen, MHYPE_REASON_LONGEST_RUN, h.peakVal);
    }
    for (size_t i = 0; i < hyps.size(); ++i) {
      KORA_TOUCH_IDMAP* map = &mh.idMaps[mh.hypothesis[i]];
      for (int j = 0; j < KORA_MAX_TOUCH_IDS; ++j) map->idMap[j] = -1;
      map->nIDs = map->nA = hyps[i].touches;
      map->nB = map->nC = map->nD = 0;
      map->eucDist = hyps[i].euc;
      map->nEucDist = hyps[i].euc != 0 ? 1 : 0;
      map->fEstimatedGMMProb = -20.0f;
      for (int t = 0; t < KORA_TOUCH_MAP_SIZE; ++t) {
        KORA_TOUCH_ELEM* e = map->touch[t];
        *e = KORA_TOUCH_ELEM{};
        e->id = -1;
        if (t < hyps[i].touches) {
          e->id = t;
          e->state = TOUCH_STATE_A;
          e->changed = t < hyps[i].changed;
          map->idMap[t] = t;
        }
      }
    }
    mh.nHypothesis = static_cast<int32_t>(hyps.size());
    int32_t sel = -5;
    const int32_t r = kora_multhype_select(&mh, &sel, 10000, nullptr, nullptr, largeNeg, fast, &nn, &nn);
    if (result != nullptr) *result = r;
    return sel;
  }
  // Winners with these touch counts, one single-hypothesis frame each.
  void history(const std::vector<int>& counts, int32_t peakVal = 6000, int32_t runlen = 2) {
    for (int c : counts) {
      Hyp h;
      h.touches = c;
      h.peakVal = peakVal;
      h.runlen = runlen;
      ASSERT_EQ(frame({h}), 0);
    }
  }

  kora_config_multi_hyp_select_type cfg{160, 800};
  kora_config_neural_network_type nn{};
  kora_mhype_struct mh{};
};

TEST_F(Select, EarlyFramesTakeTheHighestScoreAndTheFirstOnTies) {
  Hyp plain;
  Hyp longRun = plain;
  longRun.runlen = 8;  // the longest run above 5 earns 30
  Hyp unsettled = plain;
  unsettled.changed = 1;  // one changed touch earns 10 instead of 20
  struct Case {
    const char* name;
    std::vector<Hyp> hyps;
    int winner;
  };
  const Case cases[] = {
      {"tie", {plain, plain}, 0},
      {"tie of three", {plain, plain, plain}, 0},
      {"longest run", {plain, longRun}, 1},
      {"settled map", {unsettled, plain}, 1},
      {"settled map first", {plain, unsettled}, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(kora_multhype_destroy(&mh), 0);
    ASSERT_EQ(kora_multhype_create(&mh, &cfg), 0);  // a new store starts a new history
    EXPECT_EQ(kora_multhype_frameCount(), 0);
    int32_t r = -9;
    EXPECT_EQ(frame(c.hyps, 0, 0, &r), c.winner) << c.name;
    EXPECT_EQ(r, 0) << c.name;
    EXPECT_EQ(mh.mlcc[c.winner].nTot, c.hyps[c.winner].touches) << c.name;
  }
}

TEST_F(Select, NoiseLevelCloseToTheHistoryEarnsPoints) {
  Hyp far, near, nearLow, farLow;
  far.noiseLev = 5000;
  near.noiseLev = 1100;    // within noiseLevDiffScoreThre of 1000: +20
  nearLow.noiseLev = 790;  // within it of 900 and below lowNoiseLevScoreThre: +40
  farLow.noiseLev = 700;   // below lowNoiseLevScoreThre only, with recorded
  Hyp longFar = far;       // winners at 5000: +20
  longFar.runlen = 8;      // the longest run: +30
  struct Case {
    const char* name;
    int32_t historyNoise;
    std::vector<Hyp> hyps;
    int winner;
  };
  const Case cases[] = {
      {"near beats far", 1000, {far, near}, 1},
      {"a long run beats near", 1000, {longFar, near}, 0},
      {"near and low beat a long run", 900, {longFar, nearLow}, 1},
      {"low alone loses to a long run", 5000, {longFar, farLow}, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(kora_multhype_destroy(&mh), 0);
    ASSERT_EQ(kora_multhype_create(&mh, &cfg), 0);
    for (int i = 0; i < 2; ++i) {
      Hyp h;
      h.noiseLev = c.historyNoise;
      ASSERT_EQ(frame({h}), 0);
    }
    ASSERT_EQ(kora_multhype_frameCount(), 2);
    EXPECT_EQ(frame(c.hyps), c.winner) << c.name;
  }
}

TEST_F(Select, SearchFollowsTheModeOfTheLastEightWinners) {
  Hyp two;  // the better score, two touches
  two.touches = 2;
  Hyp one;
  one.touches = 1;
  one.changed = 1;
  struct Case {
    const char* name;
    std::vector<int> history;
    int32_t peakVal;
    int winner;
  };
  const Case cases[] = {
      {"no history: best score", {}, 6000, 0},
      {"mode two", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 6000, 0},
      {"mode one", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 6000, 1},
      {"four and four: the lower count", {2, 2, 1, 2, 1, 2, 1, 2, 2, 1}, 6000, 1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(kora_multhype_destroy(&mh), 0);
    ASSERT_EQ(kora_multhype_create(&mh, &cfg), 0);
    history(c.history, c.peakVal);
    EXPECT_EQ(frame({two, one}), c.winner) << c.name;
  }

  // Sticky history (long runs well above the noise): only hypotheses near the
  // smoothed noise level take part in the search.
  ASSERT_EQ(kora_multhype_destroy(&mh), 0);
  ASSERT_EQ(kora_multhype_create(&mh, &cfg), 0);
  history({1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 20000, 8);
  Hyp farOne = one;
  farOne.noiseLev = 9000;
  EXPECT_EQ(frame({two, farOne}), 0);
}

TEST_F(Select, TwoCandidateOverrides) {
  // Matching distance: with one touch as the mode, a two-touch map that matches
  // the history much better wins over the better-scored single touch.
  struct Case {
    const char* name;
    Bool fast;
    uint32_t eucOne, eucTwo;
    int winner;
  };
  const Case cases[] = {
      {"far better match", 0, 40, 10, 1},
      {"fast moving", 1, 40, 10, 0},
      {"not three times better", 0, 30, 10, 0},
      {"no distance on the two-touch map", 0, 40, 0, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(kora_multhype_destroy(&mh), 0);
    ASSERT_EQ(kora_multhype_create(&mh, &cfg), 0);
    history({1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    Hyp one;
    one.euc = c.eucOne;
    Hyp two;
    two.touches = 2;
    two.changed = 1;
    two.euc = c.eucTwo;
    EXPECT_EQ(frame({one, two}, c.fast), c.winner) << c.name;
  }

  // Two fingers against one: a deep single-touch level against a high
  // two-touch level; it needs the two-finger ratio to favour the pair.
  // The pair qualifies from level 8 (the upper half of the 16 levels) on.
  struct Ratio {
    int32_t num, den;
    Bool largeNeg;
    int winner;
    int32_t pairLevel = 10;
  };
  const Ratio ratios[] = {{1, 1, 0, 0}, {2, 1, 0, 1}, {2, 1, 1, 0}, {2, 1, 0, 1, 8}, {2, 1, 0, 0, 7}};
  for (const Ratio& r : ratios) {
    ASSERT_EQ(kora_multhype_destroy(&mh), 0);
    ASSERT_EQ(kora_multhype_create(&mh, &cfg), 0);
    kora_multhype_putnumden(r.num, r.den);
    Hyp deep;
    deep.level = 0;
    deep.peakVal = 6000;  // margin 5000
    Hyp high;
    high.level = r.pairLevel;
    high.touches = 2;
    high.changed = 1;
    high.peakVal = 4000;  // margin 3000
    EXPECT_EQ(frame({deep, high}, 0, r.largeNeg), r.winner)
        << r.num << "/" << r.den << " " << int(r.largeNeg) << " level " << r.pairLevel;
    int32_t num = 0, den = 0;
    kora_multhype_getnumden(&num, &den);
    EXPECT_EQ(num, r.num);
  }
}

TEST_F(Select, EmptySingleHypothesisRestartsTheHistory) {
  history({2, 2, 2});
  EXPECT_EQ(kora_multhype_frameCount(), 3);
  EXPECT_EQ(kora_multhype_noiseLev(), 1000);
  Hyp empty;
  empty.touches = 0;
  EXPECT_EQ(frame({empty}), 0);
  EXPECT_EQ(kora_multhype_frameCount(), 0);
  EXPECT_EQ(kora_multhype_noiseLev(), 0);
  history({1});
  EXPECT_EQ(kora_multhype_frameCount(), 1);
}

TEST_F(Select, StoreOperationsAndRefusals) {
  ASSERT_EQ(kora_multhype_init(&mh), 0);
  ASSERT_EQ(kora_multhype_add(&mh, 3, 1, 500, 4, 4, MHYPE_REASON_LONGEST_RUN, 900), 0);
  ASSERT_EQ(kora_multhype_add(&mh, 3, 9, 9, 9, 9, MHYPE_REASON_LOWEST, 9), 0);  // same level: reasons only
  EXPECT_EQ(mh.n, 1);
  EXPECT_EQ(mh.mlcc[0].reasons, MHYPE_REASON_LONGEST_RUN | MHYPE_REASON_LOWEST);
  EXPECT_EQ(mh.mlcc[0].nIDs, 1);
  for (int l = 4; l < 20; ++l) kora_multhype_add(&mh, l, 1, 0, 1, 1, MHYPE_REASON_SPLIT, 0);
  EXPECT_EQ(mh.n, MHYPE_MAX_HYPOTHESES);
  ASSERT_EQ(kora_multhype_remove(&mh, 0), 0);
  EXPECT_EQ(mh.n, 9);
  EXPECT_EQ(mh.mlcc[0].level, 4);
  EXPECT_EQ(mh.mlcc[8].level, 12);
  EXPECT_EQ(kora_multhype_remove(&mh, 9), -1);
  EXPECT_EQ(kora_multhype_remove(&mh, -1), -1);

  mh.nHypothesis = 0;
  int32_t sel = 7;
  EXPECT_EQ(kora_multhype_select(&mh, &sel, 0, nullptr, nullptr, 0, 0, &nn, &nn), -1);
  EXPECT_EQ(sel, -1);

  // A frame without stored candidates still selects its one (stylus) map.
  kora_multhype_init(&mh);
  mh.nHypothesis = 1;
  EXPECT_EQ(kora_multhype_select(&mh, &sel, 0, nullptr, nullptr, 0, 0, &nn, &nn), 0);
  EXPECT_EQ(sel, 0);

  // Creating over a live store tears it down.
  EXPECT_EQ(kora_multhype_create(&mh, &cfg), -1);
  EXPECT_EQ(mh.magic, 0);
  EXPECT_EQ(kora_multhype_init(&mh), -1);
  EXPECT_EQ(kora_multhype_add(&mh, 1, 1, 1, 1, 1, 1, 1), -1);
  EXPECT_EQ(kora_mhype_reset(&mh, &cfg), -1);
  sel = 7;
  mh.nHypothesis = 1;
  EXPECT_EQ(kora_multhype_select(&mh, &sel, 0, nullptr, nullptr, 0, 0, &nn, &nn), -1);
  EXPECT_EQ(sel, 7);
  ASSERT_EQ(kora_multhype_create(&mh, &cfg), 0);
  EXPECT_EQ(mh.prevFrame, 10);
  EXPECT_EQ(mh.stylus, 11);
  EXPECT_EQ(mh.prevFrameCache, 12);
  EXPECT_EQ(mh.idMaps[12].nIDs, 0);
  EXPECT_EQ(mh.idMaps[5].touch[3], static_cast<KORA_TOUCH_ELEM*>(mh.idMaps_cache) + 5 * 20 + 3);
}

}  // namespace

namespace {

// Classifier veto on a real segmentation: a stable single touch, then a frame
// whose every candidate map disagrees with it while the classifier sees one
// finger at the 8-connected level.
TEST(SelectRoad, ClassifierVetoesACountThatContradictsTheHistory) {
  SegRig rig([](kora_config_type& c) {
    c.neural.NeuralNet_Enable = 1;  // perceptron path; the empty gate model says "one finger"
    c.fingerSeparation.gmm.maxInvPerFrm = 20;
  });
  gmm_internal_obj_t obj{};
  ASSERT_EQ(kora_gmm_internal_obj_mem_alloc(&obj), 0);
  ASSERT_EQ(kora_gmm_cfg_setup(&rig.cfg->fingerSeparation, &obj, &rig.cfg->neural), 0);
  rig.gmm = &obj;
  const SynthPanel panel{kTx, kRx};
  const std::vector<int16_t> finger = synth_delta(panel, {synth_finger(8, 8, 800)});

  // touchesPerMap: the touch count the debounce would have left in each map.
  auto frame = [&](const std::vector<int>& touchesPerMap, int32_t* sel) {
    rig.segment(finger);
    EXPECT_TRUE(kora_gmm_procStatus());
    rig.centroids(0);
    rig.mh.nHypothesis = static_cast<int32_t>(touchesPerMap.size());
    for (size_t h = 0; h < touchesPerMap.size(); ++h) {
      KORA_TOUCH_IDMAP* map = &rig.mh.idMaps[rig.mh.hypothesis[h]];
      map->nA = touchesPerMap[h];
      map->nB = map->nD = 0;
      map->eucDist = 0;
      map->nEucDist = 0;
      map->fEstimatedGMMProb = -20.0f;
    }
    return kora_multhype_select(&rig.mh, sel, rig.maxVal, kora_gmm_likelihoods(), &rig.ml, 0, 0, &rig.cfg->neural,
                                &rig.cfg->neural_lgt);
  };
  int32_t sel = -1;
  for (int i = 0; i < 12; ++i) ASSERT_EQ(frame({1}, &sel), 0);
  ASSERT_GT(kora_multhype_frameCount(), 10);
  EXPECT_GT(kora_gmm_likelihoods()[0], 0.6f);

  // One candidate with the usual count: no veto.
  EXPECT_EQ(frame({2, 1, 2}, &sel), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(frame({1}, &sel), 0);
  // No candidate with the usual count: the frame is vetoed, a winner is still named.
  sel = -1;
  EXPECT_EQ(frame({2, 2, 2}, &sel), MHYPE_CLASSIFIER_VETO);
  EXPECT_EQ(sel, 0);
  // Two candidates only: the veto is not examined.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(frame({1}, &sel), 0);
  EXPECT_EQ(frame({2, 2}, &sel), 0);
  kora_gmm_process(nullptr, nullptr, nullptr, nullptr, 0, 1, nullptr, nullptr);  // no results left behind
  kora_gmm_internal_obj_mem_free(&obj);
}

}  // namespace
