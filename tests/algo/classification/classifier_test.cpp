// Finger-count classifier with small hand-built models: the path-choice table
// (including a second set-up that re-opens the gate), refusals, the GMM
// feature vector and fixed-point log-likelihood, blob statistics, history
// smoothing, the per-call budget, finite log-probabilities, and the joint
// plausibility the debounce derives from the results.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "failing_alloc.h"
#include "log_capture.h"
#include "kora_gmm.h"
#include "kora_mlev.h"
#include "kora_resample.h"
#include "tracking_fixture.h"

namespace {

// A labelling state built by hand: the classes of one level given as a label
// image, everything else empty.
class HandMlev {
 public:
  // The state holds raw pointers into this object's own vectors, so a copied HandMlev would still
  // point at the original's buffers, and none of the vectors may be resized after this point.
  // Labels are stored pixel by pixel, with the 24 levels of one pixel side by side, which is why
  // each row pointer advances by kLevs.
  HandMlev(int w, int h)
      : w_(w),
        h_(h),
        labels_(w * h * kLevs),
        rows_(w * h),
        nClass_(kLevs),
        nElems_(kLevs),
        xy_(kLevs * w * h * 2),
        link_(kLevs * kLevs) {
    for (int p = 0; p < w * h; ++p) rows_[p] = &labels_[p * kLevs];
    ml_.W = w;
    ml_.H = h;
    // L is smaller than nLevs here. It serves as the row stride of the linkage table in link(), so
    // both places must use the same value.
    ml_.L = 16;
    ml_.nLevs = kLevs;
    ml_.ppucMap = rows_.data();
    ml_.pNClass = nClass_.data();
    ml_.piNElems = nElems_.data();
    ml_.pcElemXY = xy_.data();
    ml_.pLinkage = link_.data();
    ml_.initialized_flag = MLEV_INITIALIZED_FLAG;
  }
  // labels: w*h values, 0 outside every class, classes numbered from 1.
  void setLevel(int l, const std::vector<int>& labels) {
    // n ends up as the highest label seen, not the number of distinct labels, so a gap in the
    // numbering still counts as a class. e counts the labelled pixels of the whole level.
    int n = 0, e = 0;
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        const int c = labels[x + y * w_];
        rows_[x + y * w_][l] = static_cast<uint8_t>(c);
        if (c == 0) continue;
        n = std::max(n, c);
        // Each level owns a segment of w*h coordinate pairs. On the 20 x 12 grid, level 3 starts
        // at byte 2 * 3 * 240 = 1440. Pairs are appended in raster order across all classes, and
        // the class of a pair is found only through the label map.
        xy_[2 * (l * w_ * h_ + e)] = static_cast<uint8_t>(x);
        xy_[2 * (l * w_ * h_ + e) + 1] = static_cast<uint8_t>(y);
        ++e;
      }
    }
    nClass_[l] = n;
    nElems_[l] = e;
  }
  // cls and the targets count from 0, whereas the labels passed to setLevel count from 1. The
  // record for levels 5 and 3 is at 5 * 16 + 3 = 83. Calling this again for the same class
  // overwrites its count and leading targets.
  void link(int a, int b, int cls, std::vector<int> targets) {
    mlev_linkage_type& r = link_[a * ml_.L + b];
    r.nLinkages[cls] = static_cast<uint8_t>(targets.size());
    for (size_t k = 0; k < targets.size(); ++k) r.targBlodID[cls][k] = static_cast<uint8_t>(targets[k]);
  }
  mlev_t* get() { return &ml_; }
  // Changes the count alone and leaves labels and coordinates as they are, so a test can claim
  // classes that have no pixels. A later setLevel on the same level overwrites it.
  void setClassCount(int l, int n) { nClass_[l] = n; }

 private:
  static constexpr int kLevs = 24;
  int w_, h_;
  std::vector<uint8_t> labels_;
  std::vector<uint8_t*> rows_;
  std::vector<int32_t> nClass_, nElems_;
  std::vector<uint8_t> xy_;
  std::vector<mlev_linkage_type> link_;
  mlev_t ml_{};
};

constexpr int kW = 20, kH = 12, kLevel = 3;

// Stamps a patch into the image and the label image at (x0, y0).
void stamp(std::vector<int32_t>& img, std::vector<int>& lab, int x0, int y0, int rows, int cols,
           const std::vector<int32_t>& values, int label) {
  // A zero in the patch clears the image pixel but leaves the label alone, so zeros are holes that
  // belong to no blob while still allowing the bounding box to span them.
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const int32_t v = values[r * cols + c];
      img[(x0 + c) + (y0 + r) * kW] = v;
      if (v != 0) lab[(x0 + c) + (y0 + r) * kW] = label;
    }
  }
}

// Bundles a configuration, a labelling, an image and the classifier's object for one test. The
// usual order is to edit the configuration, stamp blobs, call setup() and then run(). Gate,
// status, likelihoods and tracking history are reached through calls that take no object, so that
// state is not held in this class.
class Classifier {
 public:
  // make_unique value-initialises the record, so both models start disabled and the means and
  // inverse variances start at 0. A test enables just the path it needs.
  Classifier() : cfg_(std::make_unique<kora_config_type>()), ml_(kW, kH), img_(kW * kH), lab_(kW * kH) {
    ok_ = kora_gmm_internal_obj_mem_alloc(&obj_) == 0;
    auto& g = cfg_->fingerSeparation.gmm;
    g.resampleSize = 3;
    g.maxInvPerFrm = 20;
    g.tinyTrackerDist = 3;
    g.tinyTrackerPeakVal = 100;
    g.tinyTrackerPixelCnt = 4;
    // One component per class; no inverse variance, so the constant alone decides.
    g.numCentroidsOne = g.numCentroidsTwo = g.numCentroidsThree = g.numCentroidsFour = 1;
    // With zero inverse variance a class scores minus its constant, so these values give -100,
    // -10, -200 and -300, and two fingers win by default.
    setConstants(100, 10, 200, 300);
    // The blob level, 3, therefore has threshold 300, the split level the tests expect for a
    // one-finger hypothesis.
    for (int l = 0; l < 16; ++l) tvec_[l] = 100 * l;
    ml_.get()->maxVal_8_lev = kLevel;
  }
  ~Classifier() { kora_gmm_internal_obj_mem_free(&obj_); }

  void setConstants(int16_t a, int16_t b, int16_t c, int16_t d) {
    auto& g = cfg_->fingerSeparation.gmm;
    g.classifer_gConstOne[0] = a;
    g.classifer_gConstTwo[0] = b;
    g.classifer_gConstThree[0] = c;
    g.classifer_gConstFour[0] = d;
  }
  // Output network with no hidden layer: the softmax of its biases.
  static void biasNet(kora_config_neural_network_type& n, std::vector<float> biases) {
    // A softmax of biases 0, 5, 0, 0 gives the second output e^5 / (3 + e^5), about 0.98, and each
    // other output about 0.007. The input image plays no part, so the expected probabilities can
    // be worked out by hand.
    n.output_layer_num_neurons = static_cast<uint16_t>(biases.size());
    for (size_t k = 0; k < biases.size(); ++k) n.g_b_output_layer[k] = biases[k];
  }
  // Blobs are labelled 1, 2, 3 in stamping order and their results are found at index 0, 1, 2. The
  // whole level is rebuilt each time, which also undoes an earlier setClassCount on it.
  void blob(int x0, int y0, int rows, int cols, const std::vector<int32_t>& values) {
    stamp(img_, lab_, x0, y0, rows, cols, values, ++blobs_);
    ml_.setLevel(kLevel, lab_);
  }
  int setup() { return kora_gmm_cfg_setup(&cfg_->fingerSeparation, &obj_, &cfg_->neural); }
  // The image, thresholds and network records are passed on each call, so edits made between two
  // runs reach the next one. The sixth argument is 0 here; the tests that clear the history pass
  // 1.
  int run() { return kora_gmm_process(ml_.get(), &obj_, img_.data(), tvec_, 0, 0, &cfg_->neural, &cfg_->neural_lgt); }
  // Restarts the blob numbering too, so the next blob is index 0 again. It does not touch the
  // classifier's tracking history, which the history tests rely on when they move a blob between
  // runs.
  void clearImage() {
    std::fill(img_.begin(), img_.end(), 0);
    std::fill(lab_.begin(), lab_.end(), 0);
    blobs_ = 0;
    ml_.setLevel(kLevel, lab_);
  }
  // The entries are finger counts from 1, not array indices. Only the first numHypChosen entries
  // are read.
  std::vector<int> hyps(int i) const {
    std::vector<int> h;
    for (int k = 0; k < obj_.numHypChosen[i]; ++k) h.push_back(obj_.hypChosen[i][k]);
    return h;
  }

  bool ok_ = false;
  std::unique_ptr<kora_config_type> cfg_;
  HandMlev ml_;
  gmm_internal_obj_t obj_{};
  std::vector<int32_t> img_;
  std::vector<int> lab_;
  int32_t tvec_[24] = {};
  int blobs_ = 0;
};

const std::vector<int32_t> kBump = {10, 20, 10, 20, 60, 20, 10, 20, 10};

TEST(ClassifierPaths, PathChoiceTable) {
  enum Lgt { kLgtEmpty, kLgtOpens, kLgtCloses };
  struct Row {
    const char* name;
    bool gmm, nn, lgtFlag;
    Lgt lgt;
    int want;               // kora_gmm_process result
    std::vector<int> hyps;  // of the blob
    float like0;            // likelihood of one finger
  };
  const float e5 = std::exp(5.0f);
  // Taken together, the rows say that the gate opens when exactly one of the GMM and the main
  // network is enabled; both or neither keep it closed. The third flag chooses a path only once
  // the gate is open.
  const Row rows[] = {
      {"both off: gate closed", false, false, false, kLgtOpens, 0, {}, 0},
      {"gate flag alone does not open", false, false, true, kLgtOpens, 0, {}, 0},
      {"both on: gate closed", true, true, true, kLgtOpens, 0, {}, 0},
      {"GMM", true, false, false, kLgtOpens, 1, {2}, 0.0f},
      {"gate network only: all 0.25", true, false, true, kLgtOpens, 1, {1, 2}, 0.25f},
      {"main network with an empty gate model", false, true, false, kLgtEmpty, 1, {1}, 0.9999f},
      {"main network behind an open gate", false, true, true, kLgtOpens, 1, {2}, 1.0f / (3.0f + e5)},
      {"main network behind a closed gate", false, true, true, kLgtCloses, 1, {1}, 0.9999f},
  };
  for (const Row& r : rows) {
    Classifier c;
    ASSERT_TRUE(c.ok_);
    c.cfg_->fingerSeparation.gmm.gmmEnableFromCfg = r.gmm;
    c.cfg_->neural.NeuralNet_Enable = r.nn;
    c.cfg_->neural_lgt.NeuralNet_Enable = r.lgtFlag;
    Classifier::biasNet(c.cfg_->neural, {0, 5, 0, 0});
    if (r.lgt == kLgtOpens) Classifier::biasNet(c.cfg_->neural_lgt, {1, 0});
    if (r.lgt == kLgtCloses) Classifier::biasNet(c.cfg_->neural_lgt, {0, 1});
    c.blob(4, 4, 3, 3, kBump);
    ASSERT_EQ(c.setup(), 0) << r.name;
    EXPECT_EQ(kora_gmm_gate_open() != 0, r.want != 0) << r.name;
    EXPECT_EQ(c.run(), r.want) << r.name;
    EXPECT_EQ(kora_gmm_procStatus() != 0, r.want == 1) << r.name;
    // With a closed gate the run returned 0 and produced nothing, so the object's arrays hold no
    // results to compare.
    if (r.want != 1) continue;
    EXPECT_EQ(c.hyps(0), r.hyps) << r.name;
    EXPECT_NEAR(kora_gmm_likelihoods()[0], r.like0, 1e-6) << r.name;
    // The split level: the level's threshold for one finger, the valley otherwise.
    for (int k = 0; k < c.obj_.numHypChosen[0]; ++k) {
      EXPECT_EQ(c.obj_.maxValley[0][k], c.obj_.hypChosen[0][k] == 1 ? c.tvec_[kLevel] : 0) << r.name;
    }
    const float* P = c.obj_.gmmMaxLogProb[0];
    // With a single blob the combined value is simply the log-probability of its best finger
    // count.
    EXPECT_FLOAT_EQ(*kora_Get_NeuralNet_Combined_Log_Probabilities(), *std::max_element(P, P + 4)) << r.name;
  }
}

TEST(ClassifierPaths, EverySetUpDecidesTheGateAfresh) {
  Classifier c;
  c.blob(4, 4, 3, 3, kBump);
  c.cfg_->fingerSeparation.gmm.gmmEnableFromCfg = 1;
  c.cfg_->neural.NeuralNet_Enable = 1;
  ASSERT_EQ(c.setup(), 0);
  EXPECT_EQ(c.run(), 0);
  EXPECT_EQ(kora_gmm_procStatus(), 0);
  // Leaves the GMM as the only enabled model, which turns the closed gate of the first set-up into
  // an open one.
  c.cfg_->neural.NeuralNet_Enable = 0;
  ASSERT_EQ(c.setup(), 0);
  EXPECT_EQ(c.run(), 1);
  EXPECT_EQ(kora_gmm_procStatus(), 1);
  // Clearing the history reports no results and leaves the gate open.
  EXPECT_EQ(kora_gmm_process(nullptr, nullptr, nullptr, nullptr, 0, 1, nullptr, nullptr), 0);
  EXPECT_EQ(kora_gmm_procStatus(), 0);
  EXPECT_EQ(c.run(), 1);
}

TEST(ClassifierPaths, ModelsAreReadInPlaceFromTheGivenRecord) {
  Classifier c;
  c.cfg_->fingerSeparation.gmm.gmmEnableFromCfg = 1;
  c.blob(4, 4, 3, 3, kBump);
  ASSERT_EQ(c.setup(), 0);
  ASSERT_EQ(c.run(), 1);
  EXPECT_EQ(c.hyps(0), (std::vector<int>{2}));
  // The clear is needed for the next check. With smoothing, one finger would score 0.2 * -10 + 0.8
  // * -100 = -82 and two fingers 0.2 * -100 + 0.8 * -10 = -28, so two would still win despite the
  // swapped constants.
  kora_gmm_process(nullptr, nullptr, nullptr, nullptr, 0, 1, nullptr, nullptr);
  c.setConstants(10, 100, 200, 300);  // the record changes, no new set-up
  ASSERT_EQ(c.run(), 1);
  EXPECT_EQ(c.hyps(0), (std::vector<int>{1}));
}

TEST(ClassifierRefusals, SetUpAndBlobsThatDoNotFit) {
  struct SetupRow {
    const char* name;
    void (*edit)(kora_config_type&);
  };
  const SetupRow setups[] = {
      {"resample size 8", [](kora_config_type& c) { c.fingerSeparation.gmm.resampleSize = 8; }},
      {"resample size 1", [](kora_config_type& c) { c.fingerSeparation.gmm.resampleSize = 1; }},
      {"51 components of one finger", [](kora_config_type& c) { c.fingerSeparation.gmm.numCentroidsOne = 51; }},
      {"31 components of four fingers", [](kora_config_type& c) { c.fingerSeparation.gmm.numCentroidsFour = 31; }},
      {"network index out of range",
       [](kora_config_type& c) {
         // Overrides the GMM flag set in the loop below, because with both models enabled the gate
         // would be closed whether or not the index was refused.
         c.fingerSeparation.gmm.gmmEnableFromCfg = 0;
         c.neural.NeuralNet_Enable = 1;
         c.neural.input_size = 1;
         c.neural.g_included_indices[0] = 401;
       }},
  };
  for (const SetupRow& s : setups) {
    Classifier c;
    c.cfg_->fingerSeparation.gmm.gmmEnableFromCfg = 1;
    s.edit(*c.cfg_);
    LogCapture log;
    // A refused set-up must return -1, log exactly one message at level 3 and leave the gate
    // closed even though a model is enabled.
    EXPECT_EQ(c.setup(), -1) << s.name;
    EXPECT_EQ(log.count_at_level(3), 1) << s.name;
    EXPECT_EQ(kora_gmm_gate_open(), 0) << s.name;
  }

  struct BlobRow {
    const char* name;
    int count;         // blobs of 1 x 1 stamped
    bool wide;         // add an 8 x 19 blob
    int forceClasses;  // class count to claim (0: as stamped)
  };
  const BlobRow blobs[] = {
      {"no blob", 0, false, 0},
      {"21 blobs", 21, false, 0},
      {"bounding box of 152 pixels", 1, true, 0},
      {"class count larger than the labels", 1, false, 3},
  };
  for (const BlobRow& b : blobs) {
    Classifier c;
    c.cfg_->fingerSeparation.gmm.gmmEnableFromCfg = 1;
    ASSERT_EQ(c.setup(), 0);
    // A valid run first, so that refusal can be seen to keep its results.
    c.blob(0, 0, 3, 3, kBump);
    ASSERT_EQ(c.run(), 1);
    const std::vector<int> before = c.hyps(0);
    c.clearImage();
    // Ten blobs go in a row, two pixels apart in each direction, so neighbours never touch. The
    // 21st, k = 20, lands at x = 0, y = 4.
    for (int k = 0; k < b.count; ++k) c.blob((k % 10) * 2, (k / 10) * 2, 1, 1, {500});
    if (b.wide) {
      std::vector<int32_t> v(8 * 19, 0);
      // Only 19 + 1 = 20 pixels are set, yet they span 8 rows and 19 columns. The case thus
      // depends on the area of the box, 152, rather than on the number of labelled pixels.
      for (int k = 0; k < 19; ++k) v[k] = 300;  // top row
      v[7 * 19] = 300;                          // one pixel of the bottom row
      c.blob(0, 3, 8, 19, v);
    }
    if (b.forceClasses) c.ml_.setClassCount(kLevel, b.forceClasses);
    EXPECT_EQ(c.run(), -1) << b.name;
    EXPECT_EQ(kora_gmm_procStatus(), 0) << b.name;
    // The refused call resets the status but not the arrays, so the old hypotheses are still
    // readable. A reader has to check the status before using them.
    EXPECT_EQ(c.hyps(0), before) << b.name;
  }
}

TEST(ClassifierGmm, FeatureVectorAndComponentChoice) {
  // Class One's component 1 is the blob's own feature vector, so it is
  // the best of its class (distance 0) and One wins.
  for (const bool resampled : {false, true}) {
    Classifier c;
    auto& g = c.cfg_->fingerSeparation.gmm;
    g.gmmEnableFromCfg = 1;
    g.numCentroidsOne = 2;
    const int rows = resampled ? 4 : 3, cols = resampled ? 5 : 3;
    std::vector<int32_t> patch(rows * cols);
    // The values lie between 10 and 59. With no zero among them every pixel is labelled, and the
    // blob's bounding box is the whole patch.
    for (int k = 0; k < rows * cols; ++k) patch[k] = 10 + (k * 37) % 50;
    c.blob(2, 2, rows, cols, patch);
    float feat[9];
    ASSERT_EQ(kora_resample_2d(patch.data(), rows, cols, feat, 3, 3), 0);
    double ss = 0;
    for (float f : feat) ss += static_cast<double>(f) * f;
    // Dividing by the norm over 128 scales the resampled patch to length 128, and the factor 64
    // adds six fractional bits. A component can thus reach at most 128 * 64 = 8192, which fits in
    // int16. Rows and columns get the same six bits but are not normalised: 3 rows become 192.
    const double n = std::sqrt(ss) / 128.0;
    int16_t x[11];
    x[0] = static_cast<int16_t>(rows * 64);
    x[1] = static_cast<int16_t>(cols * 64);
    for (int k = 0; k < 9; ++k) x[2 + k] = static_cast<int16_t>(static_cast<double>(feat[k]) / n * 64.0);
    for (int k = 0; k < 11; ++k) {
      // Components are stored 51 values apart even though only 11 are used here. Component 0 of
      // the same class is placed 300 away, so choosing it by mistake would change both the score
      // and the recorded index.
      g.classifer_meanOne[51 + k] = x[k];  // component 1
      g.classifer_meanOne[k] = static_cast<int16_t>(x[k] + 300);
      g.classifer_meanTwo[k] = static_cast<int16_t>(x[k] - 200);
      g.classifer_meanThree[k] = static_cast<int16_t>(x[k] + 200);
      g.classifer_meanFour[k] = static_cast<int16_t>(x[k] - 250);
      g.classifer_invCovOne[k] = g.classifer_invCovOne[51 + k] = 64;
      g.classifer_invCovTwo[k] = g.classifer_invCovThree[k] = g.classifer_invCovFour[k] = 64;
    }
    c.setConstants(5, 5, 5, 5);
    // setConstants fills component 0 only, and the second component of class One needs the same
    // constant for the scores to differ by distance alone.
    g.classifer_gConstOne[1] = 5;
    ASSERT_EQ(c.setup(), 0);
    ASSERT_EQ(c.run(), 1);
    const float* P = c.obj_.gmmMaxLogProb[0];
    EXPECT_FLOAT_EQ(P[0], -5.0f) << resampled;
    EXPECT_EQ(c.obj_.gmmChosenIdx[0][0], 1);
    EXPECT_LT(P[3], P[1]);  // 250 away is worse than 200
    EXPECT_EQ(c.hyps(0), (std::vector<int>{1})) << resampled;
    EXPECT_EQ(kora_gmm_likelihoods()[0], 0.0f);  // the GMM path leaves them at 0
  }
}

// Each squared difference is shifted right by 7, cut to a signed 16-bit value and multiplied by
// the inverse variance. Pairs of dimensions alternate between two accumulators. Each is shifted
// right by 6, and their sum over 64 plus the constant is negated. In the five-dimension row, 384
// >> 6 = 6 and 256 >> 6 = 4, so the score is -(3 + 10/64).
TEST(ClassifierGmm, FixedPointLogLikelihoodTable) {
  struct Row {
    const char* name;
    int len;
    int16_t x, mean;
    uint16_t invCov;
    int16_t gConst;
    float want;
  };
  const Row rows[] = {
      {"exact match", 51, 123, 123, 500, 37, -37.0f},
      // d = 16: q = 256 >> 7 = 2, times 64; dims 0,1,4 -> 384, dims 2,3 -> 256.
      {"partial last group", 5, 16, 0, 64, 3, -(3.0f + (6.0f + 4.0f) / 64.0f)},
      // d = 2047: q = 32736; four products per accumulator saturate at INT32_MAX.
      {"saturating accumulators", 8, 2047, 0, 32767, 0, -static_cast<float>(2u * (0x7FFFFFFFu >> 6)) / 64.0f},
      // invCov 0xFFFF is -1: the negative sum is shifted as unsigned.
      {"negative product shifted logically", 1, 16, 0, 0xFFFF, 0, -static_cast<float>(0xFFFFFFFEu >> 6) / 64.0f},
      // d = 2048: q = 32768 wraps to -32768.
      {"square wraps to negative", 1, 2048, 0, 1, 0, -static_cast<float>(0xFFFF8000u >> 6) / 64.0f},
      // |x - mean| = 65535 held as unsigned 16 bits.
      {"full-range difference", 1, 32767, -32768, 1, 0,
       -static_cast<float>(static_cast<uint32_t>(static_cast<int16_t>((65535u * 65535u >> 7) & 0xFFFF)) >> 6) / 64.0f},
  };
  for (const Row& r : rows) {
    std::vector<int16_t> x(r.len, r.x), mean(r.len, r.mean);
    std::vector<uint16_t> inv(r.len, r.invCov);
    EXPECT_FLOAT_EQ(kora_gmm_calcLogProb(x.data(), mean.data(), inv.data(), r.gConst, r.len), r.want) << r.name;
  }
}

TEST(ClassifierStats, MaximaValleyAndSplitLevels) {
  Classifier c;
  c.cfg_->fingerSeparation.gmm.gmmEnableFromCfg = 1;
  c.setConstants(10, 11, 200, 300);  // one and two fingers within 3: two hypotheses
  // Two peaks (9 and 8) with a valley of 3 between them.
  c.blob(1, 1, 3, 7, {1, 2, 1, 1, 1, 2, 1, 5, 9, 5, 3, 5, 8, 5, 1, 2, 1, 1, 1, 2, 1});
  // Six isolated peaks: only five are recorded.
  c.blob(1, 6, 3, 11,
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 1, 9, 1, 9, 1, 9, 1, 9, 1, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  // A blob whose values sum to 1 has no maxima.
  c.blob(15, 1, 1, 1, {1});
  ASSERT_EQ(c.setup(), 0);
  ASSERT_EQ(c.run(), 1);
  EXPECT_EQ(c.obj_.numMaxPoints[0], 2);
  // Peak positions are stored as row, then column, relative to the blob's bounding box. The 9 sits
  // at row 1, column 1 of the patch and the 8 at row 1, column 5, although the blob itself starts
  // at (1, 1) in the image.
  EXPECT_EQ(c.obj_.maxPointElemXY[0][0], 1);  // the 9 first on equal distance
  EXPECT_EQ(c.obj_.maxPointElemXY[0][1], 1);
  EXPECT_EQ(c.obj_.maxPointElemXY[0][2], 1);
  EXPECT_EQ(c.obj_.maxPointElemXY[0][3], 5);
  EXPECT_EQ(c.hyps(0), (std::vector<int>{1, 2}));
  EXPECT_EQ(c.obj_.maxValley[0][0], c.tvec_[kLevel]);
  EXPECT_EQ(c.obj_.maxValley[0][1], 3);

  EXPECT_EQ(c.obj_.numMaxPoints[1], 5);
  // The peaks are at columns 0, 2, 4, 6, 8 and 10. The first five are kept and the one at column
  // 10 is dropped.
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(c.obj_.maxPointElemXY[1][2 * k], 1);
    EXPECT_EQ(c.obj_.maxPointElemXY[1][2 * k + 1], 2 * k);
  }
  EXPECT_EQ(c.obj_.numMaxPoints[2], 0);
  EXPECT_EQ(c.hyps(2), (std::vector<int>{1}));  // 1 x 1 cannot be resampled: one finger
  EXPECT_EQ(c.obj_.gmmMaxLogProb[2][0], 0.0f);
  EXPECT_EQ(c.obj_.gmmMaxLogProb[2][1], KORA_GMM_LOG_FLOOR);
}

TEST(ClassifierHistory, SmoothingOfTrackedBlobs) {
  Classifier c;
  c.cfg_->fingerSeparation.gmm.gmmEnableFromCfg = 1;
  c.blob(4, 4, 3, 3, kBump);
  ASSERT_EQ(c.setup(), 0);
  ASSERT_EQ(c.run(), 1);
  EXPECT_FLOAT_EQ(c.obj_.gmmMaxLogProb[0][0], -100.0f);
  c.setConstants(50, 10, 200, 300);
  ASSERT_EQ(c.run(), 1);  // tracked: 0.2 new + 0.8 smoothed
  // This is -10 - 80 = -90, and the smoothed value itself becomes the history, so the next run
  // blends -50 with -90 and gives -82.
  EXPECT_FLOAT_EQ(c.obj_.gmmMaxLogProb[0][0], 0.2f * -50.0f + 0.8f * -100.0f);
  EXPECT_FLOAT_EQ(c.obj_.gmmMaxLogProb[0][1], -10.0f);
  ASSERT_EQ(c.run(), 1);
  EXPECT_FLOAT_EQ(c.obj_.gmmMaxLogProb[0][0], 0.2f * -50.0f + 0.8f * -90.0f);

  // Cleared history: a fresh entry, no smoothing.
  kora_gmm_process(nullptr, nullptr, nullptr, nullptr, 0, 1, nullptr, nullptr);
  ASSERT_EQ(c.run(), 1);
  EXPECT_FLOAT_EQ(c.obj_.gmmMaxLogProb[0][0], -50.0f);

  // A call without the blob frees its entry.
  c.clearImage();
  // Ten columns from the old place, beyond the tracker distance of 3, so it matches nothing and
  // the old entry goes unused in this call. Had that entry survived, the return to (4, 4) would
  // give 0.2 * -20 + 0.8 * -50 = -44 instead of -20.
  c.blob(14, 4, 3, 3, kBump);
  c.setConstants(20, 10, 200, 300);
  ASSERT_EQ(c.run(), 1);
  c.clearImage();
  c.blob(4, 4, 3, 3, kBump);
  ASSERT_EQ(c.run(), 1);
  EXPECT_FLOAT_EQ(c.obj_.gmmMaxLogProb[0][0], -20.0f);

  // Farther than rows + cols from every live entry: new entry even though
  // within the tracker distance.
  c.cfg_->fingerSeparation.gmm.tinyTrackerDist = 255;
  ASSERT_EQ(c.setup(), 0);
  c.setConstants(40, 10, 200, 300);
  c.clearImage();
  c.blob(11, 4, 3, 3, kBump);  // 7 columns away, rows + cols = 6
  ASSERT_EQ(c.run(), 1);
  // Tracking this blob from the entry at column 4 would have given 0.2 * -40 + 0.8 * -20 = -24.
  EXPECT_FLOAT_EQ(c.obj_.gmmMaxLogProb[0][0], -40.0f);
  c.setConstants(60, 10, 200, 300);
  c.clearImage();
  c.blob(13, 5, 3, 3, kBump);  // 3 away: tracked
  ASSERT_EQ(c.run(), 1);
  EXPECT_FLOAT_EQ(c.obj_.gmmMaxLogProb[0][0], 0.2f * -60.0f + 0.8f * -40.0f);
}

TEST(ClassifierHistory, PerceptronPathIsNotSmoothed) {
  Classifier c;
  c.cfg_->neural.NeuralNet_Enable = 1;
  c.cfg_->neural_lgt.NeuralNet_Enable = 1;
  Classifier::biasNet(c.cfg_->neural_lgt, {1, 0});
  Classifier::biasNet(c.cfg_->neural, {0, 0, 0, 0});
  c.blob(4, 4, 3, 3, kBump);
  ASSERT_EQ(c.setup(), 0);
  ASSERT_EQ(c.run(), 1);
  Classifier::biasNet(c.cfg_->neural, {3, 0, 0, 0});
  ASSERT_EQ(c.run(), 1);
  const float e3 = std::exp(3.0f);
  // The result is about -0.14. Smoothing with the first run's log(0.25) would have given about
  // -1.14, far outside the tolerance.
  EXPECT_NEAR(c.obj_.gmmMaxLogProb[0][0], std::log(e3 / (e3 + 3.0f)), 1e-5);
}

TEST(ClassifierBudget, BlobsBeyondThePerCallLimitGetOneFinger) {
  Classifier c;
  c.cfg_->fingerSeparation.gmm.gmmEnableFromCfg = 1;
  c.cfg_->fingerSeparation.gmm.maxInvPerFrm = 1;
  c.blob(1, 1, 3, 3, kBump);
  c.blob(8, 1, 3, 3, kBump);
  c.blob(14, 1, 3, 3, kBump);
  ASSERT_EQ(c.setup(), 0);
  ASSERT_EQ(c.run(), 1);
  EXPECT_EQ(c.hyps(0), (std::vector<int>{2}));
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(c.hyps(i), (std::vector<int>{1})) << i;
    // Blobs over the limit still get complete results: one finger with log-probability 0, the
    // floor for the other counts, and the level's threshold as split level. Callers need no
    // special case for them.
    EXPECT_EQ(c.obj_.maxValley[i][0], c.tvec_[kLevel]);
    EXPECT_EQ(c.obj_.gmmMaxLogProb[i][0], 0.0f);
    EXPECT_EQ(c.obj_.gmmMaxLogProb[i][1], KORA_GMM_LOG_FLOOR);
  }
  EXPECT_EQ(c.obj_.invokeCnt, 1);
}

TEST(ClassifierFinite, LogProbabilitiesAreFloored) {
  struct Row {
    const char* name;
    float biases[4];
  };
  const Row rows[] = {
      {"underflowing softmax", {0, 0, -1000, 0}},
      {"NaN bias", {0, std::nanf(""), 0, 0}},
      {"huge biases", {3e38f, -3e38f, 0, 0}},
  };
  for (const Row& r : rows) {
    Classifier c;
    c.cfg_->neural.NeuralNet_Enable = 1;
    // An empty gate model would settle on one finger with 0.9999, as in the path table, and the
    // extreme biases below would not decide the result.
    Classifier::biasNet(c.cfg_->neural_lgt, {1, 0});
    Classifier::biasNet(c.cfg_->neural, {r.biases[0], r.biases[1], r.biases[2], r.biases[3]});
    c.blob(4, 4, 3, 3, kBump);
    ASSERT_EQ(c.setup(), 0);
    ASSERT_EQ(c.run(), 1);
    for (int k = 0; k < 4; ++k) {
      EXPECT_TRUE(std::isfinite(c.obj_.gmmMaxLogProb[0][k])) << r.name << " " << k;
      // The floor is on the probability, so its logarithm bounds the result from below. The small
      // slack allows for float rounding in the logarithm.
      EXPECT_GE(c.obj_.gmmMaxLogProb[0][k], std::log(KORA_GMM_PROB_FLOOR) - 1e-3f) << r.name;
      EXPECT_FALSE(std::isnan(kora_gmm_likelihoods()[k])) << r.name;
    }
    EXPECT_TRUE(std::isfinite(*kora_Get_NeuralNet_Combined_Log_Probabilities())) << r.name;
  }
}

TEST(ClassifierLifecycle, AllocationFailuresLeaveNothingBehind) {
  int k = 1;
  // Fails the first allocation, then the second, and so on. When no failure fires, k has passed
  // the last allocation, and that successful round checks the normal free and ends the loop.
  for (;; ++k) {
    gmm_internal_obj_t obj{};
    HeapSnapshot before;
    int r;
    bool fired;
    {
      // The injector lives only inside this block, so the checks and the free that follow run with
      // normal allocation.
      FailNthAlloc fail(k);
      r = kora_gmm_internal_obj_mem_alloc(&obj);
      fired = fail.fired();
    }
    if (!fired) {
      ASSERT_EQ(r, 0);
      kora_gmm_internal_obj_mem_free(&obj);
      EXPECT_EQ(obj.row, nullptr);
      EXPECT_EQ(obj.maxValley, nullptr);
      EXPECT_EQ(before.leaked_blocks(), 0);
      break;
    }
    EXPECT_EQ(r, -1) << k;
    EXPECT_EQ(before.leaked_blocks(), 0) << k;
    EXPECT_EQ(obj.img, nullptr) << k;
  }
  // k is the first count that did not fire, so k - 1 allocations took place, at least 15.
  EXPECT_GT(k, 15);  // every block and pointer table is its own allocation
}

TEST(ClassifierLevels, PickGmmInputLevel) {
  const int32_t tvec[5] = {0, 10, 20, 30, 40};
  struct Row {
    int total;
    int32_t maxVal;
    int want;
  };
  // The expected levels fit the highest threshold that is at most an eighth of maxVal: 200 gives
  // 25 and level 2, while 80 gives exactly 10 and level 1. Level 0 is the result for small or
  // negative values and for a total of 0 or 1.
  for (const Row r : {Row{5, 200, 2}, Row{5, 80, 1}, Row{5, 1000, 4}, Row{5, 40, 0}, Row{1, 1000, 0}, Row{0, 1000, 0},
                      Row{5, -80, 0}, Row{5, -7, 4 - 4}}) {
    EXPECT_EQ(kora_gmm_pick_gmm_input_level(r.total, tvec, r.maxVal, nullptr), r.want) << r.total << " " << r.maxVal;
  }
}

TEST(ClassifierJoint, PlausibilityOfAHypothesis) {
  using tracking_test::Blob;
  using tracking_test::Tracker;
  // GMM results leave the likelihoods at 0: each blob then counts as 0.75,
  // and the shared table is not written.
  {
    Classifier c;
    c.cfg_->fingerSeparation.gmm.gmmEnableFromCfg = 1;
    c.blob(1, 1, 3, 3, kBump);
    c.blob(10, 1, 3, 3, kBump);
    ASSERT_EQ(c.setup(), 0);
    Tracker t;
    ASSERT_EQ(c.run(), 1);
    ASSERT_EQ(
        t.step({Blob{100, 100}, Blob{500, 100}}, KORA_CHARGER_NOISE_LEVEL_CLEAN, false, nullptr, false, c.ml_.get(), 0),
        0);
    // Two blobs at 0.75 each multiply to 0.5625, so the sum of logarithms is about -0.575.
    EXPECT_FLOAT_EQ(t.out().fEstimatedGMMProb, static_cast<float>(2.0 * std::log(0.75)));
    for (int k = 0; k < 8; ++k) EXPECT_EQ(kora_gmm_likelihoods()[k], 0.0f) << k;
  }
  // Perceptron results with the hypothesis level above the 8-connected
  // level: linkage counts pick the likelihood of that many fingers.
  {
    Classifier c;
    c.cfg_->neural.NeuralNet_Enable = 1;
    Classifier::biasNet(c.cfg_->neural_lgt, {1, 0});
    Classifier::biasNet(c.cfg_->neural, {0, 1, 2, 3});
    c.blob(1, 1, 3, 3, kBump);
    c.blob(10, 1, 3, 3, kBump);
    // Level 5: classes 0 and 1 both descend from blob 0; blob 1 has none.
    c.ml_.setClassCount(5, 2);
    c.ml_.link(5, kLevel, 0, {0});
    // Target 25 matches no stamped blob, and the expected value shows that it adds nothing. Blob 0
    // is then counted twice, once from each class.
    c.ml_.link(5, kLevel, 1, {0, 25});
    ASSERT_EQ(c.setup(), 0);
    Tracker t;
    ASSERT_EQ(c.run(), 1);
    ASSERT_EQ(
        t.step({Blob{100, 100}, Blob{500, 100}}, KORA_CHARGER_NOISE_LEVEL_CLEAN, false, nullptr, false, c.ml_.get(), 5),
        0);
    const float* L = kora_gmm_likelihoods();
    // The second blob's four likelihoods start at index 4. With no descendant to pick a finger
    // count, it contributes their sum, which is 1 and so adds a logarithm of 0. Blob 0 has two
    // descendants and contributes its two-finger likelihood, L[1].
    const double s1 = L[4] + L[5] + L[6] + L[7];
    EXPECT_NEAR(s1, 1.0, 1e-6);
    EXPECT_NEAR(t.out().fEstimatedGMMProb, std::log(L[1]) + std::log(s1), 1e-5);
  }
}

}  // namespace
