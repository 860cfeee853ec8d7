// User-symbol training in the recognizer: the driver, the HMM and geometry
// trainers, re-estimation and smoothing.
#include <cmath>
#include <cstdlib>

#include "ARCClassifiers.h"
#include "HMMTrain.h"
#include "recognizer_fixture.h"

namespace {

using Samples = std::vector<strokes::Drawing>;

// The training point list: per stroke its points and (-2, -2), per sample (-1, -1).
std::vector<int32_t> trainingList(const Samples& samples) {
  // The markers are negative, so coordinates in a drawing have to stay at 0 or above to be told
  // apart from them. A single stroke of four points gives 8 coordinates, 2 values for the stroke
  // end and 2 for the sample end, 12 in total.
  std::vector<int32_t> v;
  for (const strokes::Drawing& d : samples) {
    for (const strokes::Stroke& s : d) {
      for (const strokes::Point& p : s) {
        v.push_back(p.x);
        v.push_back(p.y);
      }
      v.push_back(-2);
      v.push_back(-2);
    }
    v.push_back(-1);
    v.push_back(-1);
  }
  return v;
}

// Spaces n points evenly from one end to the other, both ends included, with integer division
// cutting fractions off. line(0, 0, 300, 90, 4) gives (0,0), (100,30), (200,60), (300,90). n must
// be at least 2, because n - 1 is the divisor.
strokes::Stroke line(int x0, int y0, int x1, int y1, int n) {
  strokes::Stroke s;
  for (int i = 0; i < n; ++i) s.push_back({x0 + (x1 - x0) * i / (n - 1), y0 + (y1 - y0) * i / (n - 1)});
  return s;
}

// Gives each test its own zeroed model store, which train() fills through the whole driver.
// trainHmm() and trainMulti() bypass the driver and call one trainer directly, so a test can look
// at intermediate results that a return code would hide.
class Training : public RecognizerTest {
 protected:
  void SetUp() override {
    RecognizerTest::SetUp();
    // Training starts from random values, so a fixed seed makes each run repeat the last one.
    std::srand(11);
    buf = std::make_unique<TrainedModelType>();
    // Clearing the raw bytes includes any padding, which the memcmp checks for an untouched store
    // depend on.
    std::memset(buf.get(), 0, sizeof(TrainedModelType));
    store().SetModelPtr(buf.get());
  }
  // The count is taken before the list is padded with zeros to 2160 values, so the driver still
  // learns how much of it is real. A list must not be longer than 2160 values, or resize would cut
  // it while n kept the old length.
  int32_t train(std::vector<int32_t> list, int32_t slot) {
    int32_t n = static_cast<int32_t>(list.size());
    list.resize(2160, 0);
    return VAMTrainACustomGesture(list.data(), n, slot, fix, custom, flags);
  }
  // HMM training alone on the HMM form of a list.
  int32_t trainHmm(std::vector<int32_t> list, HMMParamSet& set) {
    // The conversion takes n by reference and lowers it to the converted length, and that lowered
    // count is what the trainer gets. The set is zeroed first, so a nonzero field afterwards was
    // written by the training.
    int32_t n = static_cast<int32_t>(list.size());
    std::vector<float> hmm(2000, 0.0f);
    ConvertToHMMFormatTRAIN(list.data(), n, hmm.data());
    std::memset(&set, 0, sizeof(set));
    return TrainHMMModel(hmm.data(), n, set);
  }
  CustGestVarContainer trainMulti(const Samples& s) {
    std::vector<int32_t> list = trainingList(s);
    int32_t n = static_cast<int32_t>(list.size());
    // The conversion shrinks n, so the length of the raw list is kept apart; the trainer is given
    // both.
    const int32_t listSize = n;
    std::vector<float> hmm(2000);
    ConvertToHMMFormatTRAIN(list.data(), n, hmm.data());
    CustGestVarContainer m;
    // Filled with 0x7F instead of zeros, so that a field the trainer leaves unwritten cannot pass
    // for an expected 0.
    std::memset(&m, 0x7F, sizeof(m));
    TrainMultiStrokeClassifiers(list.data(), n, MultiStrokeSampleSet, m, listSize);
    return m;
  }
  std::unique_ptr<TrainedModelType> buf;
};

// A shape no built-in symbol takes.
strokes::Stroke twoShape(uint64_t seed) {
  strokes::Rng rng(seed);
  return strokes::synthUserShape(strokes::UserShape::Infinity, rng);
}

// Callers number the slots 1 to 5, while the store is indexed from 0. The values tried are those
// just outside each end and a negative one.
TEST_F(Training, ASlotNumberOutside1To5Returns100AndWritesNothing) {
  const std::vector<int32_t> list = trainingList({{twoShape(1)}, {twoShape(2)}});
  for (int32_t g : {0, 6, -1}) {
    EXPECT_EQ(train(list, g), 100) << g;
    // The temporary lives until the end of the full expression, so its address stays valid
    // throughout the memcmp.
    EXPECT_EQ(std::memcmp(buf.get(), &*std::make_unique<TrainedModelType>(), sizeof(TrainedModelType)), 0);
  }
}

// Twelve values lose two stroke ends of two values each, which leaves 8; the sample end stays as
// the last pair.
TEST_F(Training, TheHmmFormatDropsSeparatorsAndKeepsEndPairs) {
  int32_t in[12] = {1, 2, 3, 4, -2, -2, 5, 6, -2, -2, -1, -1};
  float out[12] = {};
  int32_t n = 12;
  ConvertToHMMFormatTRAIN(in, n, out);
  EXPECT_EQ(n, 8);
  const float want[8] = {1, 2, 3, 4, 5, 6, -1, -1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << i;
  // Strokes are counted on the unconverted list, since the converted one no longer has the stroke
  // ends.
  EXPECT_EQ(DetectNumStrokes(in, 12), 2);
}

TEST_F(Training, SamplesOfABuiltInSymbolReturnItsIndexAndTouchNoSlot) {
  // Samples of S the training's tighter length check still takes as S.
  Samples s;
  // Which seeds give a usable drawing is not known beforehand, so up to 399 are tried, each
  // drawing alone, until three have been taken as the built-in symbol. The assertion after the
  // loop stops the test if too few were found.
  for (uint64_t seed = 1; seed < 400 && s.size() < 3; ++seed) {
    const strokes::Drawing d = sample(4, seed);
    if (train(trainingList({d}), 1) == 5) s.push_back(d);
  }
  ASSERT_EQ(s.size(), 3u);
  // The search may have trained a sample the check let through.
  std::memset(buf.get(), 0, sizeof(TrainedModelType));
  EXPECT_EQ(train(trainingList(s), 1), 5);
  TrainedModelType zero;
  std::memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(std::memcmp(buf.get(), &zero, sizeof(zero)), 0);
}

// Checks both sides of the five-point minimum. trainHmm() zeroes the set, so the medians of 1.0 in
// the first half must come from the trainer and cannot be left over.
TEST_F(Training, ASampleOfFourPointsIsSkippedAndOneOfFiveIsUsed) {
  HMMParamSet set;
  EXPECT_EQ(trainHmm(trainingList({{line(0, 0, 300, 90, 4)}}), set), 0);
  for (float m : set.vectMinMedians) EXPECT_EQ(m, 1.0f);  // no sequence, no median
  strokes::Stroke five = {{0, 0}, {100, 300}, {200, 0}, {300, 300}, {400, 0}};
  EXPECT_LE(trainHmm(trainingList({{five}}), set), -1);
  EXPECT_TRUE(std::any_of(std::begin(set.vectMinMedians), std::end(set.vectMinMedians), [](float m) {
    return m < 1.0f;
  })) << "a median of the sequence, not the no-sequence value";
}

TEST_F(Training, PathCentroidsStartAtEveryThirdPointOfA36PointSample) {
  // Twelve tight groups of three points: started from points 0, 3, ..., 33
  // the centroids settle on the groups' means.
  strokes::Stroke s;
  // Group 5, for example, starts at x = (5 % 4) * 300 = 300 and y = (5 / 4) * 400 + (5 % 2) * 100
  // = 500. The gaps between groups are far larger than the few units inside one, so no point
  // drifts to a neighbouring cluster.
  for (int g = 0; g < 12; ++g) {
    const int x = (g % 4) * 300;
    const int y = (g / 4) * 400 + (g % 2) * 100;
    for (int k = 0; k < 3; ++k) s.push_back({x + k, y + 2 * k});
  }
  std::vector<float> pts;
  for (const strokes::Point& p : s) {
    pts.push_back(static_cast<float>(p.x));
    pts.push_back(static_cast<float>(p.y));
  }
  // The centroids are in scaled coordinates, so the raw points go through the same scaling before
  // their means are taken.
  ReloscaleFullScaling(pts.data(), 36, nullptr);
  HMMParamSet set;
  trainHmm(trainingList({{s}}), set);
  for (int g = 0; g < 12; ++g) {
    // x and y alternate in pts, so a group of three points takes six floats: group 2 has its x
    // values at 12, 14 and 16 and its y values one further on.
    const float mx = (pts[6 * g] + pts[6 * g + 2] + pts[6 * g + 4]) / 3.0f;
    const float my = (pts[6 * g + 1] + pts[6 * g + 3] + pts[6 * g + 5]) / 3.0f;
    EXPECT_NEAR(set.vfPathCentroids[g][0], mx, 1e-5f) << g;
    EXPECT_NEAR(set.vfPathCentroids[g][1], my, 1e-5f) << g;
  }
}

TEST_F(Training, ShortFirstSampleStartsEveryCentroidAtItsFirstPoint) {
  // 8 points: every centroid starts at point 0; clusters 2 to 11 never win one.
  HMMParamSet set;
  trainHmm(trainingList({{{{0, 0}, {50, 90}, {100, 0}, {150, 90}, {200, 0}, {250, 90}, {300, 0}, {350, 90}}}}), set);
  for (int k = 2; k < 12; ++k) {
    EXPECT_EQ(set.vfPathCentroids[k][0], 0.0f) << k;
    EXPECT_EQ(set.vfPathCentroids[k][1], 0.0f) << k;
  }
}

TEST_F(Training, A250PointSampleIsTrainedAsPiecesOf197And52Points) {
  strokes::Stroke s;
  for (int i = 0; i < 250; ++i) s.push_back({i * 3, 500 + static_cast<int>(200 * std::sin(i / 15.0))});
  // The value -7 marks entries of the shared buffer that this training does not write, which lets
  // the checks below find exactly where writing stopped.
  for (int i = 0; i < 2000; ++i) AllTrajs[i] = -7.0f;
  HMMParamSet set;
  trainHmm(trainingList({{s}}), set);
  // 197 + 52 = 249 points make 498 floats: index 497 is the last one written and 498 must still
  // hold the marker.
  EXPECT_NE(AllTrajs[2 * 249 - 1], -7.0f);
  EXPECT_EQ(AllTrajs[2 * 249], -7.0f);  // 197 + 52 points, the 198th not counted
  EXPECT_GT(std::strlen(vamTrainScratch->TrainHMMModel_Seq[1]), 0u);
  EXPECT_EQ(std::strlen(vamTrainScratch->TrainHMMModel_Seq[2]), 0u);
}

TEST_F(Training, OnlyTheFirstFourUsableSamplesAreTrainedOn) {
  Samples four;
  for (uint64_t k = 1; k <= 4; ++k) four.push_back({twoShape(k)});
  Samples five = four;
  five.push_back({twoShape(9)});
  HMMParamSet a;
  HMMParamSet b;
  // Both runs get the same seed, so they share a random start and a difference in the matrices
  // could come only from the fifth sample.
  std::srand(3);
  trainHmm(trainingList(four), a);
  std::srand(3);
  trainHmm(trainingList(five), b);
  EXPECT_GT(std::strlen(vamTrainScratch->TrainHMMModel_Seq[4]), 0u);  // read into slot 4
  EXPECT_EQ(std::memcmp(a.mSObsMat, b.mSObsMat, sizeof(a.mSObsMat)), 0);
  EXPECT_EQ(std::memcmp(a.mTransMat, b.mTransMat, sizeof(a.mTransMat)), 0);
}

TEST(HmmSmoothing, UnseenSymbolsShare1e15AndTheOthersPayForIt) {
  // A flat matrix of 64 symbols by 4 states, with symbol m, state j at 4 * m + j. Ten symbols at
  // 0.1 make each column sum to 1 and leave 54 symbols empty.
  std::vector<double> obs(256, 0.0);
  for (int m = 0; m < 10; ++m) {
    for (int j = 0; j < 4; ++j) obs[4 * m + j] = 0.1;
  }
  std::vector<double> out(256, -5.0);
  Smoother(obs.data(), 64, 4, out.data());
  // 54 empty symbols times 4 states are 216 entries that share 1e-15, and the 10 * 4 = 40 filled
  // entries give up the same total, so the overall sum is kept. The divisions are done in float
  // and then widened because the comparison is exact.
  const double eps1 = static_cast<double>(1e-15f / 216.0f);
  const double eps2 = static_cast<double>(1e-15f / 40.0f);
  for (int m = 0; m < 64; ++m) {
    for (int j = 0; j < 4; ++j) {
      const double want = m < 10 ? 0.1 - eps2 : eps1;
      EXPECT_EQ(out[4 * m + j], want) << m << "," << j;
    }
  }
  // With no empty row the input is copied, not left unwritten.
  for (double& v : obs) v = 1.0 / 64;
  Smoother(obs.data(), 64, 4, out.data());
  EXPECT_EQ(out, obs);
}

TEST(HmmReestimation, TheRandomStartIsLeftToRightAndReestimationKeepsItSo) {
  // This test does not use the fixture, so it allocates the recognizer's working memory itself and
  // releases it at the end.
  ASSERT_EQ(vammem_alloc(), 0);
  HMMAlphabetTrainingTag a;
  for (int i = 0; i < 64; ++i) a.Vector[i] = static_cast<char>('0' + i);
  a.Vector[64] = '\0';
  a.nLength = 64;
  HMMTrainSequence seq[5] = {};
  // Uses the first 20 of the 64 alphabet characters, once each and in order.
  std::strcpy(seq[0], "0123456789:;<=>?@ABC");
  double prior[4], trans[16], obs[256];
  for (int cycles : {0, 1, 2, 3, 50}) {
    // Reseeding inside the loop gives each cycle count the same random start, so the runs differ
    // only in how long they are re-estimated.
    std::srand(5);
    const float L = HMM_ForwardBackward(seq, 1, cycles, a, prior, trans, obs);
    // Cycles 0 to 2 only set the base: the run cannot stop before cycle 3.
    if (cycles >= 1 && cycles <= 3) {
      EXPECT_LT(L, 0.0f) << cycles;
    }
    // A state may stay or move on to the next one; other entries must be exactly 0, not just
    // small. The last state has no next one, so its whole row falls on staying, hence exactly 1.
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        if (j != i && j != i + 1) {
          EXPECT_EQ(trans[4 * i + j], 0.0) << cycles << ": " << i << "," << j;
        }
      }
    }
    EXPECT_EQ(trans[15], 1.0) << cycles;
  }
  vammem_free();
}

// The sign is taken from the end of one stroke to the start of the next. Here that is (300,100) to
// (400,300), so both signs are positive; in the second set the x signs of the two samples cancel
// while the y signs agree.
TEST_F(Training, RelativePositionsAreMajoritySigns) {
  // Second stroke starts right of and below the end of the first.
  Samples s;
  for (int k = 0; k < 3; ++k) s.push_back({line(100, 100, 300 + k, 100, 10), line(400, 300, 400, 600, 10)});
  CustGestVarContainer m = trainMulti(s);
  EXPECT_EQ(m.nNumStrokes, 2);
  EXPECT_EQ(m.aTrainedRelPos[0].XRelPos, 1);
  EXPECT_EQ(m.aTrainedRelPos[0].YRelPos, 1);
  EXPECT_EQ(m.aTrainedRelPos[1].XRelPos, 0);  // the last stroke has no next one
  EXPECT_EQ(m.aTrainedRelPos[1].YRelPos, 0);
  EXPECT_EQ(m.aTrainedStrokeSeq[0].XRelPos, HIGHER);
  EXPECT_EQ(m.aTrainedStrokeSeq[1].YRelPos, HIGHER);

  // (1, -1) and (-1, -1) give (0, -1).
  Samples t = {{line(100, 500, 300, 500, 10), line(400, 100, 400, 300, 10)},
               {line(500, 500, 300, 500, 10), line(200, 100, 200, 300, 10)}};
  m = trainMulti(t);
  EXPECT_EQ(m.aTrainedRelPos[0].XRelPos, 0);
  EXPECT_EQ(m.aTrainedRelPos[0].YRelPos, -1);
}

// Two of the three samples have three strokes, yet the model gets two, the smallest count, and its
// means still run over all three samples.
TEST_F(Training, SamplesOf3And2And3StrokesGiveATwoStrokeModelOfTheirMeans) {
  Samples s = {{line(100, 100, 400, 100, 10), line(100, 200, 100, 500, 10), line(200, 300, 300, 300, 8)},
               {line(100, 100, 400, 130, 10), line(100, 200, 130, 500, 10)},
               {line(100, 100, 400, 160, 10), line(100, 200, 160, 500, 10), line(200, 300, 300, 300, 8)}};
  CustGestVarContainer m = trainMulti(s);
  ASSERT_EQ(m.nNumStrokes, 2);
  float a0 = 0, a1 = 0, l0 = 0;
  // Summed as floats in sample order, because the results are compared exactly and another order
  // could round differently.
  for (int i = 0; i < 3; ++i) {
    a0 += static_cast<float>(MultiStrokeSampleSet[i].aStrokeAngle[0]);
    a1 += static_cast<float>(MultiStrokeSampleSet[i].aStrokeAngle[1]);
    l0 += MultiStrokeSampleSet[i].aStrokeTrajLength[0];
  }
  EXPECT_EQ(m.aTrainedStrokeAngles[0], a0 / 3.0f);
  EXPECT_EQ(m.aTrainedStrokeAngles[1], a1 / 3.0f);
  EXPECT_EQ(m.aTrainedTrajLength[0], l0 / 3.0f);
  EXPECT_EQ(MultiStrokeSampleSet[1].nNumStrokes, 2);
}

TEST_F(Training, ASuccessfulTrainingStoresBothModelsAndASingleStrokeModelOnlyItsFirstLength) {
  CustGestVarContainer& slot = buf->vTrainedVAMModel[2];
  // Values planted beforehand show which fields a single-stroke training leaves alone: the ones
  // past the first entry must survive.
  for (float& a : slot.aTrainedStrokeAngles) a = 7.0f;
  slot.aTrainedTrajLength[3] = 9.0f;
  // -1 is the success code, in contrast to 100 for a bad slot number or a built-in symbol's index.
  // Slot 3 is stored at index 2, which is also the GestID.
  ASSERT_EQ(train(trainingList({{twoShape(1)}, {twoShape(2)}, {twoShape(3)}}), 3), -1);
  EXPECT_EQ(buf->vDefinedSymbols[2], 1);
  EXPECT_EQ(slot.GestID, 2);
  EXPECT_EQ(slot.nNumStrokes, 1);
  EXPECT_GT(slot.fTotalTrajLength, 0.0f);
  EXPECT_EQ(slot.aTrainedTrajLength[0], slot.fTotalTrajLength);
  EXPECT_EQ(slot.aTrainedStrokeAngles[5], 7.0f);
  EXPECT_EQ(slot.aTrainedTrajLength[3], 9.0f);
  const HMMParamSet& set = vamTrainScratch->VAMTrainACustomGesture_HMMSet;
  for (int m = 0; m < 64; ++m) {
    for (int j = 0; j < 4; ++j) {
      // The trained matrix is narrowed to float when stored, so the expected value gets the same
      // cast before the exact comparison.
      ASSERT_EQ(buf->vTrainedHMMModel[2].mSObsMat[m][j], static_cast<float>(set.mSObsMat[m][j]));
    }
  }
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(buf->vTrainedHMMModel[2].vPrior[k]));
}

TEST_F(Training, LongSingleStrokeSamplesCountEveryPieceWithinTheSampleSet) {
  // Three 300-point samples: six pieces, one more than the sample set holds.
  Samples s;
  for (int k = 0; k < 3; ++k) {
    strokes::Stroke st;
    for (int i = 0; i < 300; ++i) st.push_back({10 + i * 2, 400 + static_cast<int>((80 + k) * std::sin(i / 25.0))});
    s.push_back({st});
  }
  std::vector<int32_t> list = trainingList(s);
  int32_t n = static_cast<int32_t>(list.size());
  const int32_t listSize = n;
  std::vector<float> hmm(2000);
  ConvertToHMMFormatTRAIN(list.data(), n, hmm.data());
  CustGestVarContainer m{};
  ARCCriteriaSet arc{};
  TrainSingleStrokeClassifiers(list.data(), n, arc, ContinuousSampleSet, m, listSize);
  EXPECT_EQ(m.nNumStrokes, 1);
  EXPECT_GT(m.fTotalTrajLength, 0.0f);
  // Each drawing gives two pieces, so index 3 is the second piece of the second drawing and index
  // 4 the first piece of the third. The sixth piece would have index 5, past the end of the set.
  EXPECT_EQ(ContinuousSampleSet[3].nStrokeLen, 100);  // the rest after a cut at 198
  EXPECT_EQ(ContinuousSampleSet[4].nStrokeLen, 196);  // the fifth piece
}

}  // namespace
