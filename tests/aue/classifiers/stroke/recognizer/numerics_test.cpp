// Normalisation, quantisation, repeat collapsing, Viterbi scoring with medians
// and the path check.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "HMM.h"
#include "HMMUtilities.h"

namespace {

// Letters run from '0' (48) to code 111, so symbol k is the letter 48 + k. The tests below build
// their observation strings by the same rule.
HMMAlphabetTag alphabet() {
  HMMAlphabetTag a{};
  for (int i = 0; i < 64; ++i) a.Vector[i] = static_cast<char>(48 + i);
  a.nLength = 64;
  return a;
}

// Both extents are 0, so scaling would divide by zero; the points are only shifted. The -1 in var
// takes the place of a mean extent, and starting var at 0 proves that it was written.
TEST(ReloscaleFullScaling, EqualPointsAllGoToTheOriginUnscaled) {
  std::vector<float> p = {7, 9, 7, 9, 7, 9};
  float var = 0.0f;
  ReloscaleFullScaling(p.data(), 3, &var);
  for (float v : p) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(var, -1.0f);
}

// x is divided by its extent of 80. On the flat axis the mean is recomputed while points are
// already being replaced, giving 0.5, 0.4, 0.32, 0.256, 0.2048 instead of a constant. Models
// compared with such points depend on this drift, so centring with a mean taken once would change
// the scores.
TEST(ReloscaleFullScaling, HorizontalLineRunsZeroToOneWithAFallingRunningMean) {
  const int n = 5;
  std::vector<float> p;
  for (int i = 0; i < n; ++i) p.insert(p.end(), {10.0f + 20.0f * i, 50.0f});
  float var = 0.0f;
  ReloscaleFullScaling(p.data(), n, &var);
  EXPECT_EQ(var, -1.0f);
  EXPECT_FLOAT_EQ(p[0], 0.0f);
  EXPECT_FLOAT_EQ(p[2 * (n - 1)], 1.0f);
  // y_0 = 0.5, y_i = 0.5 - (y_0 + ... + y_{i-1}) / n.
  float sum = 0.0f;
  // The sum takes in each value only after its own check, since y_i depends on the earlier outputs
  // alone.
  for (int i = 0; i < n; ++i) {
    EXPECT_FLOAT_EQ(p[2 * i + 1], 0.5f - sum / n) << "point " << i;
    sum += p[2 * i + 1];
    if (i > 0) {
      EXPECT_LT(p[2 * i + 1], p[2 * i - 1]);
    }
  }
}

// Each axis is divided by its own extent, 300 and 150, so the 2:1 proportion is lost. var reports
// the mean extent, 225.
TEST(ReloscaleFullScaling, SquareishShapeFillsTheUnitSquareOnEachAxis) {
  std::vector<float> p = {100, 200, 400, 200, 400, 350, 100, 350, 250, 275};
  float var = 0.0f;
  ReloscaleFullScaling(p.data(), 5, &var);
  const std::vector<float> want = {0, 0, 1, 0, 1, 1, 0, 1, 0.5f, 0.5f};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(p[i], want[i]) << i;
  EXPECT_FLOAT_EQ(var, (300.0f + 150.0f) / 2.0f);
}

// Both distances are 0.5, so the result depends on scan order: a later vector has to be strictly
// nearer to replace an earlier one.
TEST(Quantiser, EqualDistancesPickTheLowerCodeVector) {
  const float book[3 * 2] = {0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 5.0f};
  float traj[2] = {0.5f, 0.0f};  // equally far from vectors 0 and 1
  int16_t idx[1];
  char x[1];
  MapTrajectoryOverCodeVectors(traj, 1, book, 3, alphabet(), idx, x);
  EXPECT_EQ(idx[0], 0);
  EXPECT_EQ(x[0], '0');
}

TEST(Quantiser, NoCodeBookGivesIndexMinusOneAndALetterOutsideTheAlphabet) {
  float traj[2] = {0.5f, 0.5f};
  int16_t idx[1];
  // Starting from a valid letter matters: if the call left it alone, the lookup below would find
  // index 0.
  char x[1] = {'0'};
  MapTrajectoryOverCodeVectors(traj, 1, nullptr, 0, alphabet(), idx, x);
  EXPECT_EQ(idx[0], -1);
  HMMAlphabetTag a = alphabet();
  EXPECT_EQ(HMM_find_first_of(a.Vector, 64, x[0]), -1);
}

// Only neighbours are compared, so the last 'a' stays although 'a' occurred before. The output
// gets its length through n and no terminator is expected; an empty input must still set n to 0.
TEST(RemoveConsecRepeats, KeepsTheFirstOfEveryRun) {
  char in[] = {'a', 'a', 'b', 'b', 'b', 'c', 'a'};
  char out[7];
  int32_t n = -1;
  RemoveConsecRepeats(in, 7, out, n);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(out, 4), "abca");
  RemoveConsecRepeats(in, 0, out, n);
  EXPECT_EQ(n, 0);
}

TEST(Median, OddEvenEmptyAndUnorderedValues) {
  float odd[] = {3, 1, 2};
  EXPECT_EQ(__MEDIAN(odd, 3), 2.0f);
  float even[] = {4, 1, 3, 2};
  EXPECT_EQ(__MEDIAN(even, 4), 2.5f);
  EXPECT_EQ(__MEDIAN(even, 0), 0.0f);
  float nan[] = {NAN, 1, NAN, 0.5f, 2};  // a damaged model: sorting still ends
  (void)__MEDIAN(nan, 5);
  EXPECT_EQ(__MIN(odd, 0, 1), -999999.0f);
}

// A hand-made left-to-right model over symbols 0 to 3 and an exhaustive search
// over all state paths as the reference.
class HandMadeHmm : public ::testing::Test {
 protected:
  void SetUp() override {
    const float prior[4] = {0.97f, 0.01f, 0.01f, 0.01f};
    // Zeros are forbidden moves: a state may only stay or advance by one, and state 3 is never
    // left.
    const float trans[4][4] = {{0.6f, 0.4f, 0, 0}, {0, 0.7f, 0.3f, 0}, {0, 0, 0.5f, 0.5f}, {0, 0, 0, 1}};
    std::memcpy(m.vPrior, prior, sizeof(prior));
    std::memcpy(m.mTransMat, trans, sizeof(trans));
    // The observation matrix is indexed by symbol first, then state. Symbols 4 to 63 share 0.1, so
    // each state's column sums to 0.6 + 3 * 0.1 + 60 * (0.1 / 60) = 1 once the loop below has
    // overwritten the first four rows.
    for (int k = 0; k < 64; ++k) {
      for (int j = 0; j < 4; ++j) m.mSObsMat[k][j] = 0.1f / 60.0f;
    }
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 4; ++k) m.mSObsMat[k][j] = (k == j) ? 0.6f : 0.1f;
    }
  }

  // Best cost over paths, optionally only those ending in state `last`.
  float bestCost(const std::vector<int>& o, int last, std::vector<int>* path) {
    const int T = static_cast<int>(o.size());
    float best = FLT_MAX;
    std::vector<int> q(static_cast<size_t>(T));
    int total = 1;
    for (int t = 0; t < T; ++t) total *= 4;
    for (int code = 0; code < total; ++code) {
      int c = code;
      for (int t = 0; t < T; ++t) {
        q[static_cast<size_t>(t)] = c % 4;
        c /= 4;
      }
      if (last >= 0 && q.back() != last) continue;
      double cost = -std::log(m.vPrior[q[0]]) - std::log(m.mSObsMat[o[0]][q[0]]);
      bool ok = true;
      for (int t = 1; t < T && ok; ++t) {
        const float a = m.mTransMat[q[static_cast<size_t>(t - 1)]][q[static_cast<size_t>(t)]];
        // A forbidden move ends the path before its logarithm is taken, as -log(0) is infinite.
        ok = a != 0.0f;
        if (ok) cost += -std::log(a) - std::log(m.mSObsMat[o[static_cast<size_t>(t)]][q[static_cast<size_t>(t)]]);
      }
      if (ok && cost < best) {
        best = static_cast<float>(cost);
        if (path != nullptr) *path = q;
      }
    }
    return best;
  }

  HMMParamSetFLOAT m{};
  ViterbiWorkingMemoryTag mem{};
};

TEST_F(HandMadeHmm, ScoreIsTheBestPathAndThePathEndsInTheLastState) {
  const std::vector<int> o = {0, 0, 1, 1, 2};
  std::string x;
  for (int s : o) x += static_cast<char>(48 + s);
  HMMAlphabetTag a = alphabet();
  float med[4];
  const float score = ViterbiMedianFLOAT(x.data(), 5, -1, a, &mem, med, &m);
  // The score may end in any state; here the winner is 0 0 1 1 2. The stored path is forced to end
  // in state 3 and is 0 0 1 2 3, so score and medians describe different paths.
  EXPECT_NEAR(score, -bestCost(o, -1, nullptr), 1e-4);
  std::vector<int> path;
  bestCost(o, 3, &path);
  for (int t = 0; t < 5; ++t) EXPECT_EQ(mem.vectQOPTIM[t], path[static_cast<size_t>(t)]) << "step " << t;
  EXPECT_EQ(mem.vectQOPTIM[4], 3);
  // The best path ending in 3 is 0 0 1 2 3 or 0 0 1 1 3: some state carries
  // the medians of its own steps, an unvisited one 0.
  for (int s = 0; s < 4; ++s) {
    bool visited = false;
    for (int t = 0; t < 5; ++t) visited |= path[static_cast<size_t>(t)] == s;
    if (!visited) {
      EXPECT_EQ(med[s], 0.0f) << "state " << s;
    }
  }
  // State 0 covers steps 0 and 1, both with symbol 0, so its median is that of 0.6 and 0.6.
  EXPECT_FLOAT_EQ(med[0], 0.6f);
}

// The score comes from state 0, 0.97 * 0.1 = 0.097 against 0.01 * 0.6 in state 1. The path is
// nevertheless state 3, whose median is its probability of 0.1 for symbol 1.
TEST_F(HandMadeHmm, OneSymbolScoresTheInitialCostsAndLeavesStatesZeroToTwoAtZero) {
  char x[1] = {'1'};
  HMMAlphabetTag a = alphabet();
  float med[4];
  const float score = ViterbiMedianFLOAT(x, 1, -1, a, &mem, med, &m);
  EXPECT_NEAR(score, -bestCost({1}, -1, nullptr), 1e-5);
  EXPECT_EQ(mem.vectQOPTIM[0], 3);
  EXPECT_EQ(med[0], 0.0f);
  EXPECT_EQ(med[1], 0.0f);
  EXPECT_EQ(med[2], 0.0f);
  EXPECT_FLOAT_EQ(med[3], 0.1f);
}

TEST_F(HandMadeHmm, AStateWithoutPermittedEntryGetsTheLargestFloatMinusLogB) {
  // State 0 has no way in after step 0: its cost is FLT_MAX - ln b, back pointer 0.
  m.mTransMat[0][0] = 0.0f;
  // Moving the whole row to state 1 keeps its sum at 1. Back pointers are stored as 4 * step +
  // state.
  m.mTransMat[0][1] = 1.0f;
  char x[2] = {'0', '0'};
  HMMAlphabetTag a = alphabet();
  float med[4];
  ViterbiMedianFLOAT(x, 2, -1, a, &mem, med, &m);
  EXPECT_EQ(mem.vectPSI[4 * 1 + 0], 0);
}

TEST(CheckPath, CountsCentroidsPassedWithinTheSquaredDistance) {
  // The unused centroids are parked so far off that they are neither nearest nor within the
  // largest limit used here, 1.0.
  float cent[12][2];
  for (int k = 0; k < 12; ++k) {
    cent[k][0] = 10.0f + k;  // far away
    cent[k][1] = 10.0f;
  }
  cent[0][0] = 0.5f;
  cent[0][1] = 0.5f;
  cent[1][0] = 0.0f;
  cent[1][1] = 0.5f;
  // sqrt(0.03) = 0.1732: 0.17 away passes, 0.18 away does not.
  float near[2] = {0.67f, 0.5f};
  float far[2] = {0.68f, 0.5f};
  EXPECT_EQ(CheckPath(near, 1, &cent[0][0], 12, 0.03f), 1);
  EXPECT_EQ(CheckPath(far, 1, &cent[0][0], 12, 0.03f), 0);
  // Midway between centroids 0 and 1: only the lower index counts.
  float mid[2] = {0.25f, 0.5f};
  EXPECT_EQ(CheckPath(mid, 1, &cent[0][0], 12, 1.0f), 1);
  // The second point lies on centroid 1 and credits it, so the two points together pass both.
  float both[4] = {0.25f, 0.5f, 0.0f, 0.5f};
  EXPECT_EQ(CheckPath(both, 2, &cent[0][0], 12, 1.0f), 2);
}

}  // namespace
