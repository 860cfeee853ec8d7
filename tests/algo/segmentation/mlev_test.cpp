// Multi-level labelling against brute-force references: per-level flood fill,
// per-class features, linkage-derived counts at the 8-connected level, the
// class limit and the quantisation rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "kora_mlev.h"
#include "log_capture.h"

namespace {

// Passed to kora_mlev_init as the level count. It is also the length of each threshold table and
// the row stride of the linkage table, where record (a, b) sits at a * kLevels + b.
constexpr int kLevels = 16;
// Levels with storage, more than are labelled. Levels 16 to 23 can be asked for and come back
// empty, and an init with only 20 for 16 levels is refused.
constexpr int kStorage = 24;

// One labelling's input and output. Pixel (x, y) sits at x + y * W in img and nlev. Callers size
// nlev to W * H before labelling, whereas tvec already has its kLevels entries.
struct Labelled {
  int W = 0, H = 0;
  std::vector<int32_t> img;
  std::vector<int32_t> tvec = std::vector<int32_t>(kLevels);
  std::vector<uint8_t> nlev;
};

// Levels a value reaches: the leading thresholds at or below it.
int levels_of(const std::vector<int32_t>& tvec, int32_t v) {
  // Counting stops at the first threshold above v, so the table need not ascend. With {0, 5000,
  // 200, ...} a value of 300 reaches one level: 5000 stops the count although 200 would pass.
  int n = 0;
  while (n < kLevels && tvec[n] <= v) ++n;
  return n;
}

// Reference labels of one level: flood fill, classes numbered in raster order
// of their first pixel.
std::vector<int> flood_labels(const Labelled& in, int level, bool eight) {
  // A pixel belongs to a level when it reaches more than `level` thresholds. This reads only the
  // image and the thresholds, never the library's label map, so the two results stay independent.
  const int W = in.W, H = in.H;
  std::vector<int> lab(W * H, 0);
  int next = 0;
  std::vector<int> stack;
  // The outer scan meets pixels in raster order and a flood finishes before the scan moves on, so
  // class numbers follow each class's first pixel. The library's labels are compared number for
  // number, which makes this order part of what is tested.
  for (int p = 0; p < W * H; ++p) {
    if (lab[p] != 0 || levels_of(in.tvec, in.img[p]) <= level) continue;
    // Labelled when pushed, not when popped, so a pixel enters the stack at most once.
    lab[p] = ++next;
    stack.push_back(p);
    while (!stack.empty()) {
      const int q = stack.back();
      stack.pop_back();
      const int x = q % W, y = q / W;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // With four neighbours the diagonals are skipped, so pixels that touch only at a corner
          // stay in separate classes.
          if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0)) continue;
          const int xx = x + dx, yy = y + dy;
          // The bounds are checked on the coordinates, not on the index. In a 28-wide image the
          // right neighbour of x = 27 would otherwise be index 28 + y * 28, the first pixel of the
          // next row.
          if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
          const int r = xx + yy * W;
          if (lab[r] == 0 && levels_of(in.tvec, in.img[r]) > level) {
            lab[r] = next;
            stack.push_back(r);
          }
        }
    }
  }
  return lab;
}

// Random Q4 image: smooth bumps plus noise, so levels carry varied shapes.
std::vector<int32_t> random_image(std::mt19937& rng, int W, int H, double noiseAmp = 300) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // One to six bumps, since u stays below 1 and the cast truncates.
  const int bumps = 1 + static_cast<int>(u(rng) * 6);
  std::vector<double> v(W * H, 0.0);
  for (int b = 0; b < bumps; ++b) {
    // Widths run from 0.4 to 2.4 pixels and peaks from 200 to 3200 before the factor of 16, so a
    // bump may cover a single pixel or a broad patch.
    const double cx = u(rng) * W, cy = u(rng) * H, s = 0.4 + u(rng) * 2.0, pk = 200 + u(rng) * 3000;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        v[x + y * W] += pk * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * s * s));
  }
  std::vector<int32_t> out(W * H);
  // The noise is off centre: at the default 300 it runs from -90 to 210, so pixels can go
  // negative. An amplitude of 0 leaves the smooth bumps alone but still draws one number per
  // pixel.
  for (int i = 0; i < W * H; ++i) out[i] = static_cast<int32_t>(16 * (v[i] + (u(rng) - 0.3) * noiseAmp));
  return out;
}

// Owns one library state per test. Tests may call init again for another size, and TearDown
// releases whatever is still initialized, also after a failed assertion.
class MlevState : public ::testing::Test {
 protected:
  void init(int W, int H) {
    // kora_mlev_init refuses a state that is already initialized, so the old one must be destroyed
    // before the size changes.
    if (ml.initialized_flag == MLEV_INITIALIZED_FLAG) kora_mlev_destroy(&ml);
    ASSERT_EQ(kora_mlev_init(W, H, kLevels, kStorage, &ml), 0);
  }
  void TearDown() override {
    if (ml.initialized_flag == MLEV_INITIALIZED_FLAG) kora_mlev_destroy(&ml);
  }
  // The map is indexed by pixel first, then level. Labels count from 1 and 0 means the pixel is in
  // no class.
  int label(int p, int l) const { return ml.ppucMap[p][l]; }
  // Here c counts from 0, so a label from the map must be reduced by 1 before it is used as a
  // class index.
  int32_t at(const int32_t* t, int l, int c) const { return t[kora_mlev_idx(&ml, l, c)]; }
  int features_all(const Labelled& in) {
    // A level whose flag is set is not recomputed, so the flags are cleared to make the features
    // come from the image given here.
    std::fill(std::begin(ml.bSophisticatedComputed), std::end(ml.bSophisticatedComputed), 0);
    for (int l = 0; l < kLevels; ++l)
      if (kora_mlev_remap_sophisticated(l, in.img.data(), 1, &ml) != 0) return -1;
    return 0;
  }
  // A random W x H image labelled with the thresholds the pipeline uses.
  int32_t label_random(std::mt19937& rng, int W, int H, Labelled& in) {
    in.W = W;
    in.H = H;
    in.img = random_image(rng, W, H);
    in.nlev.assign(W * H, 0);
    // The noise threshold is an eighth of the maximum, rounded: a maximum of 1000 gives 1004 >> 3
    // = 125. The lower bound stays at 480.
    const int32_t maxV = *std::max_element(in.img.begin(), in.img.end());
    return kora_mlev(in.img.data(), 480, maxV, (maxV + 4) >> 3, in.tvec.data(), in.nlev.data(), &ml);
  }
  // Thirty random 28 x 16 images from `seed`, each labelled, its features
  // computed, and handed to `check` with its trial number; the first fatal
  // failure ends the run.
  template <typename F>
  void on_featured_random_images(uint32_t seed, F check) {
    std::mt19937 rng(seed);
    init(28, 16);
    // A fatal assertion inside `check` only returns from that callback, so the loop has to ask for
    // failures itself. The generator lives outside the loop, which gives each trial a different
    // image.
    for (int trial = 0; trial < 30 && !HasFatalFailure(); ++trial) {
      Labelled in;
      ASSERT_EQ(label_random(rng, 28, 16, in), 0);
      ASSERT_EQ(features_all(in), 0);
      check(trial, in);
    }
  }
  mlev_t ml{};
};

// Runs both labelling entry points on the same images and compares labels, class counts, reached
// levels and element lists with the flood fill. Refused labellings are held to their own rules.
TEST_F(MlevState, LabelsEqualFloodFillOnRandomImages) {
  struct Size {
    int W, H;
    double noise;
  };
  // Single-row and single-column images exercise the borders, where most neighbours are missing.
  // The 64 x 64 images carry no noise, so their classes are smooth shapes.
  const Size sizes[] = {{28, 16, 300}, {7, 5, 300}, {9, 1, 300}, {1, 9, 300}, {3, 3, 300}, {64, 64, 0}};
  std::mt19937 rng(20240601);
  int labelled = 0, refused = 0;
  for (const Size& sz : sizes) {
    init(sz.W, sz.H);
    for (int trial = 0; trial < 40; ++trial) {
      Labelled in;
      in.W = sz.W;
      in.H = sz.H;
      in.img = random_image(rng, sz.W, sz.H, sz.noise);
      in.nlev.assign(sz.W * sz.H, 0);
      const int32_t maxV = *std::max_element(in.img.begin(), in.img.end());
      const int32_t minV = static_cast<int32_t>(rng() % 800);
      const int32_t noise = (maxV + 4) >> 3;
      for (bool eightAll : {false, true}) {
        // A new capture for each labelling, so a refusal message found below belongs to this call
        // and not to an earlier one.
        LogCapture log;
        const int r = eightAll ? kora_mlev8(in.img.data(), minV, maxV, noise, in.tvec.data(), in.nlev.data(), &ml)
                               : kora_mlev(in.img.data(), minV, maxV, noise, in.tvec.data(), in.nlev.data(), &ml);
        // kora_mlev joins diagonals at this level only, while kora_mlev8 does so at every level.
        // The reference picks its connectivity from this index.
        const int m = ml.maxVal_8_lev;
        int crowded = 0;
        for (int l = 0; l < kLevels; ++l) {
          const std::vector<int> ref = flood_labels(in, l, eightAll || l == m);
          // Keeps the largest class count over all levels, which decides below whether a refusal
          // was justified.
          crowded = std::max(crowded, ref.empty() ? 0 : *std::max_element(ref.begin(), ref.end()));
        }
        if (r != 0) {
          // Only a level crowded beyond its class map may refuse, and it leaves nothing behind.
          ASSERT_EQ(r, -1);
          ASSERT_TRUE(log.contains("very bad, nclass")) << log.dump();
          // A refusal is accepted from about half the limit upwards. With a halfsize of 224 the
          // condition needs 112 classes: 2 * 112 = 224 passes against 223, and 2 * 111 = 222 does
          // not.
          ASSERT_GE(2 * crowded, ml.halfsize - 1) << sz.W << "x" << sz.H << " trial " << trial;
          for (int l = 0; l < kLevels; ++l) ASSERT_EQ(ml.pNClass[l], 0);
          ++refused;
          continue;
        }
        ASSERT_LT(crowded, ml.halfsize);
        ++labelled;
        for (int l = 0; l < kLevels; ++l) {
          const std::vector<int> ref = flood_labels(in, l, eightAll || l == m);
          const int nref = ref.empty() ? 0 : *std::max_element(ref.begin(), ref.end());
          ASSERT_EQ(ml.pNClass[l], nref) << "level " << l << " m " << m << " eight " << eightAll;
          for (int p = 0; p < sz.W * sz.H; ++p) {
            ASSERT_EQ(label(p, l), ref[p]) << "pixel " << p << " level " << l << " eight " << eightAll;
            ASSERT_EQ(in.nlev[p], levels_of(in.tvec, in.img[p]));
          }
          // The element list holds the level's pixels in raster order.
          ASSERT_EQ(kora_mlev_list_elements(&ml, l), 0);
          std::vector<int> elems;
          for (int p = 0; p < sz.W * sz.H; ++p)
            if (ref[p] != 0) elems.push_back(p);
          ASSERT_EQ(ml.piNElems[l], static_cast<int>(elems.size()));
          for (size_t i = 0; i < elems.size(); ++i) {
            // Each level owns a block of W * H slots, and the coordinates are stored as x, y
            // pairs. In a 28 x 16 image, element 5 of level 2 is slot 2 * 448 + 5 = 901, with its
            // coordinates at 1802 and 1803.
            const size_t slot = static_cast<size_t>(l) * sz.W * sz.H + i;
            ASSERT_EQ(ml.piElemLC[slot], elems[i]);
            ASSERT_EQ(ml.pcElemXY[2 * slot], elems[i] % sz.W);
            ASSERT_EQ(ml.pcElemXY[2 * slot + 1], elems[i] / sz.W);
          }
        }
      }
    }
  }
  // Keeps the test from passing on refusals alone. Of the 6 * 40 * 2 = 480 labellings at most 43
  // may be refused, since 437 exceeds 430 but 436 does not exceed 440.
  EXPECT_GT(labelled, 10 * refused);
}

// Every per-class table set to a value no feature has, for all levels.
void scramble_features(mlev_t& ml) {
  // Covers unused class slots too, so a table entry that a later pass fails to write shows up as a
  // mismatch. The byte 0x5A is 90, beyond any coordinate of the 28 x 16 images used with it.
  const size_t n = static_cast<size_t>(ml.nLevs) * ml.halfsize;
  for (int32_t* t : {ml.peakX, ml.peakY, ml.peakVals, ml.classNSamples, ml.classWidth, ml.classHeight, ml.area,
                     ml.z_feature, ml.center_below, ml.mm2Area, ml.M_00, ml.M_01, ml.M_02, ml.M_10, ml.M_11, ml.M_20})
    std::fill_n(t, n, 0x5A5A5A5A);
  for (uint8_t* t : {ml.minX, ml.maxX, ml.minY, ml.maxY}) std::fill_n(t, n, 0x5A);
}

TEST_F(MlevState, FeaturesEqualBruteForce) {
  // The features three ways: all at once; only the counts, volumes and peaks
  // that the level selection reads; and those completed afterwards.
  enum Mode { kAll, kSelection, kCompleted };
  for (Mode mode : {kAll, kSelection, kCompleted}) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    // The seed is the same for each mode, so all three compute the features of identical images.
    on_featured_random_images(77, [&](int trial, const Labelled& in) {
      // The helper has already computed every feature. Without the scrambling and the cleared
      // flags, the checks would read those results instead of the ones from the passes under test.
      if (mode != kAll) {
        scramble_features(ml);
        std::fill(std::begin(ml.bSophisticatedComputed), std::end(ml.bSophisticatedComputed), 0);
        std::fill(std::begin(ml.bShapeComputed), std::end(ml.bShapeComputed), 0);
        for (int l = 0; l < kLevels; ++l) ASSERT_EQ(kora_mlev_remap_sophisticated(l, in.img.data(), 0, &ml), 0);
        if (mode == kCompleted) {
          for (int l = 0; l < kLevels; ++l) ASSERT_EQ(kora_mlev_complete_features(l, in.img.data(), &ml), 0);
        }
      }
      // After the selection pass alone, moments, boxes, z_feature and center_below still hold the
      // scramble values, so they are not checked in that mode.
      const bool all = mode != kSelection;
      const int W = in.W, H = in.H;
      const int m = ml.maxVal_8_lev;
      for (int l = 0; l < kLevels; ++l) {
        const std::vector<int> ref = flood_labels(in, l, l == m);
        for (int c = 0; c < ml.pNClass[l]; ++c) {
          // The sums are 64-bit so that the reference itself cannot overflow on these images.
          int64_t n = 0, m00 = 0, m01 = 0, m10 = 0, m02 = 0, m20 = 0, m11 = 0, sx = 0, sy = 0;
          int minX = 255, maxX = -1, minY = 255, maxY = -1, pk = -32767, pkx = -1, pky = -1;
          for (int p = 0; p < W * H; ++p) {
            if (ref[p] != c + 1) continue;
            const int x = p % W, y = p / W;
            // Weights drop the four fraction bits, and coordinates count from 1 so that row and
            // column 0 still contribute. The first digit of a moment is the power of y: a pixel at
            // x = 0, y = 2 with value 160 adds 10 to M_01, 30 to M_10 and 90 to M_20.
            const int64_t w = in.img[p] >> 4;
            // Gives the peak position a fallback in the class's first pixel, should no value
            // exceed the starting -32767.
            if (n == 0) pkx = x, pky = y;
            ++n;
            m00 += w;
            m01 += w * (x + 1);
            m10 += w * (y + 1);
            m02 += w * (x + 1) * (x + 1);
            m20 += w * (y + 1) * (y + 1);
            m11 += w * (x + 1) * (y + 1);
            sx += x;
            sy += y;
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
            // The strict comparison keeps the first of several equal peaks in raster order, and
            // the library must choose the same one.
            if (in.img[p] > pk) pk = in.img[p], pkx = x, pky = y;
          }
          const int i = kora_mlev_idx(&ml, l, c);
          SCOPED_TRACE(::testing::Message() << "trial " << trial << " level " << l << " class " << c);
          ASSERT_EQ(ml.classNSamples[i], n);
          ASSERT_EQ(ml.mm2Area[i], n);
          ASSERT_EQ(ml.M_00[i], m00);
          ASSERT_EQ(ml.area[i], static_cast<int32_t>(m00) >> 4);
          ASSERT_EQ(ml.peakVals[i], pk);
          ASSERT_EQ(ml.peakX[i], pkx);
          ASSERT_EQ(ml.peakY[i], pky);
          if (!all) continue;
          ASSERT_EQ(ml.M_01[i], m01);
          ASSERT_EQ(ml.M_10[i], m10);
          ASSERT_EQ(ml.M_02[i], m02);
          ASSERT_EQ(ml.M_20[i], m20);
          ASSERT_EQ(ml.M_11[i], m11);
          ASSERT_EQ(ml.minX[i], minX);
          ASSERT_EQ(ml.maxX[i], maxX);
          ASSERT_EQ(ml.minY[i], minY);
          ASSERT_EQ(ml.maxY[i], maxY);
          ASSERT_EQ(ml.classWidth[i], maxX - minX + 1);
          ASSERT_EQ(ml.classHeight[i], maxY - minY + 1);
          // z_feature: peak plus the two strongest 8-neighbours inside the class.
          std::vector<int64_t> nb;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int xx = pkx + dx, yy = pky + dy;
              if ((dx == 0 && dy == 0) || xx < 0 || yy < 0 || xx >= W || yy >= H || ref[xx + yy * W] != c + 1) continue;
              nb.push_back(in.img[xx + yy * W]);
            }
          std::sort(nb.rbegin(), nb.rend());
          // Pads with zeros when the peak has fewer than two neighbours in its class, and drops
          // all but the two strongest otherwise.
          nb.resize(2, 0);
          // The shift comes after the sum, so the fraction bits still count: 100 + 20 + 10 = 130
          // gives 8, while shifting each term first would give 6 + 1 + 0 = 7.
          ASSERT_EQ(ml.z_feature[i], static_cast<int32_t>((pk + nb[0] + nb[1]) >> 4));
          int below = 0;
          // This count is filled at the 8-connected level only and must be 0 elsewhere.
          if (l == m) {
            // The centre is the unweighted mean of the pixel positions, truncated. The 3 x 3
            // window around it counts weak pixels, at most 9, and leaves out those of other
            // classes. In irregular shapes the centre need not lie in the class.
            const int cx = static_cast<int>(sx / n), cy = static_cast<int>(sy / n);
            for (int yy = cy - 1; yy <= cy + 1; ++yy)
              for (int xx = cx - 1; xx <= cx + 1; ++xx)
                if (xx >= 0 && yy >= 0 && xx < W && yy < H && in.img[xx + yy * W] <= 159 &&
                    (ref[xx + yy * W] == 0 || ref[xx + yy * W] == c + 1))
                  ++below;
          }
          ASSERT_EQ(ml.center_below[i], below);
        }
      }
    });
  }
}

TEST_F(MlevState, CountsAndPeaksReadTheImageTheyAreGiven) {
  // The labelling keeps the sums of the image it labelled; the counts of
  // another image, or of the same one changed in place, are that image's.
  std::mt19937 rng(11);
  init(28, 16);
  for (int trial = 0; trial < 10; ++trial) {
    Labelled in;
    ASSERT_EQ(label_random(rng, 28, 16, in), 0);
    std::vector<int32_t> other = in.img;
    // Halving and adding up to 3999 moves the peaks as well as the sums, so results carried over
    // from the labelled image would be noticed.
    for (int32_t& v : other) v = v / 2 + static_cast<int32_t>(rng() % 4000);
    const int32_t* image = other.data();
    std::fill(std::begin(ml.bSophisticatedComputed), std::end(ml.bSophisticatedComputed), 0);
    for (int l = 0; l < kLevels; ++l) ASSERT_EQ(kora_mlev_remap_sophisticated(l, image, 0, &ml), 0);
    for (int l = 0; l < kLevels; ++l) {
      for (int c = 0; c < ml.pNClass[l]; ++c) {
        int64_t m00 = 0;
        int pk = -32767, pkx = -1, pky = -1, n = 0;
        for (int p = 0; p < 28 * 16; ++p) {
          // Membership is read from the label map, because thresholding the changed image would
          // give other classes than the ones labelled.
          if (label(p, l) != c + 1) continue;
          if (n++ == 0) pkx = p % 28, pky = p / 28;
          m00 += image[p] >> 4;
          if (image[p] > pk) pk = image[p], pkx = p % 28, pky = p / 28;
        }
        const int i = kora_mlev_idx(&ml, l, c);
        ASSERT_EQ(ml.M_00[i], m00) << "trial " << trial << " level " << l;
        ASSERT_EQ(ml.peakVals[i], pk);
        ASSERT_EQ(ml.peakX[i], pkx);
        ASSERT_EQ(ml.peakY[i], pky);
      }
    }
    // The labelled buffer itself, changed in place and so declared, after
    // the shapes of the labelled image were computed once.
    std::fill(std::begin(ml.bSophisticatedComputed), std::end(ml.bSophisticatedComputed), 0);
    std::fill(std::begin(ml.bShapeComputed), std::end(ml.bShapeComputed), 0);
    // One level's shapes are computed before the change, so that anything kept from the old pixels
    // exists and could wrongly survive it.
    ASSERT_EQ(kora_mlev_remap_sophisticated(0, in.img.data(), 1, &ml), 0);
    // Written element by element, so the buffer keeps its address. The pointer then cannot reveal
    // the change, and the call that follows has to announce it.
    for (size_t p = 0; p < in.img.size(); ++p) in.img[p] = other[p];
    kora_mlev_image_changed(&ml);
    std::fill(std::begin(ml.bSophisticatedComputed), std::end(ml.bSophisticatedComputed), 0);
    std::fill(std::begin(ml.bShapeComputed), std::end(ml.bShapeComputed), 0);
    for (int l = 0; l < kLevels; ++l) ASSERT_EQ(kora_mlev_remap_sophisticated(l, in.img.data(), 1, &ml), 0);
    for (int l = 0; l < kLevels; ++l) {
      for (int c = 0; c < ml.pNClass[l]; ++c) {
        int64_t m00 = 0, m01 = 0, m02 = 0;
        for (int p = 0; p < 28 * 16; ++p) {
          if (label(p, l) != c + 1) continue;
          const int64_t w = in.img[p] >> 4, x1 = p % 28 + 1;
          m00 += w;
          m01 += w * x1;
          m02 += w * x1 * x1;
        }
        const int i = kora_mlev_idx(&ml, l, c);
        ASSERT_EQ(ml.M_00[i], m00) << "in place, trial " << trial << " level " << l;
        ASSERT_EQ(ml.M_01[i], m01) << "in place, trial " << trial << " level " << l;
        ASSERT_EQ(ml.M_02[i], m02) << "in place, trial " << trial << " level " << l;
      }
    }
  }
}

TEST_F(MlevState, CountsAtTheEightConnectedLevelFollowTheLinkage) {
  on_featured_random_images(5, [&](int trial, const Labelled& in) {
    const int W = in.W;
    ASSERT_EQ(kora_mlev_build_linkage(&ml), 0);
    const int m = ml.maxVal_8_lev;
    // The linkage covers a limited number of classes per level. Those beyond it are handled
    // separately in the expectations below.
    const int nm = std::min(ml.pNClass[m], MLEV_LINK_CLASSES);
    // The records that are read, those of m with every level: (hi, lo) lists
    // per class of the upper level the class of the lower one under its peak,
    // (lo, hi) per class of the lower one those classes, at most ten each.
    for (int l = 0; l < kLevels; ++l) {
      const int hi = std::max(l, m), lo = std::min(l, m);
      std::vector<std::vector<int>> down(MLEV_LINK_CLASSES), up(MLEV_LINK_CLASSES);
      for (int c = 0; c < std::min(ml.pNClass[hi], MLEV_LINK_CLASSES); ++c) {
        const int i = kora_mlev_idx(&ml, hi, c);
        // The upper class's peak pixel is looked up in the lower level's labels, and subtracting 1
        // turns the label into an index. At m itself a class links to itself.
        const int t = hi == lo ? c : label(ml.peakX[i] + ml.peakY[i] * W, lo) - 1;
        if (t < 0) continue;
        // Lists stop growing at the target limit, so a class keeps its first children in class
        // order. The comparison below covers that order too.
        if (down[c].size() < MLEV_LINK_TARGETS) down[c].push_back(t);
        if (hi != lo && t < MLEV_LINK_CLASSES && up[t].size() < MLEV_LINK_TARGETS) up[t].push_back(c);
      }
      const auto holds = [&](int a, int b, const std::vector<std::vector<int>>& want) {
        const mlev_linkage_type& rec = ml.pLinkage[a * kLevels + b];
        for (int k = 0; k < std::min(ml.pNClass[a], MLEV_LINK_CLASSES); ++k) {
          ASSERT_EQ(rec.nLinkages[k], want[k].size()) << "trial " << trial << " record " << a << ", " << b;
          for (size_t j = 0; j < want[k].size(); ++j) ASSERT_EQ(rec.targBlodID[k][j], want[k][j]);
        }
      };
      holds(hi, lo, down);
      if (hi != lo) holds(lo, hi, up);
    }
    for (int l = 0; l < kLevels; ++l) {
      ASSERT_EQ(kora_mlev_calculate_mm2Area_on_max8_lev(&ml, l), 0);
      // Parent at m of each class: the class of m holding the class's peak.
      auto parent_at = [&](int lev, int c, int target) {
        const int i = kora_mlev_idx(&ml, lev, c);
        return label(ml.peakX[i] + ml.peakY[i] * W, target) - 1;
      };
      // expP holds the expected pixel counts and expV the expected volumes. They are built
      // differently for levels at, below and above m.
      std::vector<int> expP(ml.pNClass[l], 0), expV(ml.pNClass[l], 0);
      if (l == m) {
        for (int c = 0; c < ml.pNClass[l]; ++c) expP[c] = at(ml.mm2Area, l, c), expV[c] = at(ml.M_00, l, c);
      } else if (l < m) {
        // Several classes of m may lie in one class of l. The last of the linked ones wins here:
        // if classes 2 and 5 share a parent, it gets the count of 5. Classes past the linkage only
        // fill entries that are still 0, so the first of those wins.
        for (int k = 0; k < nm; ++k) expP[parent_at(m, k, l)] = at(ml.mm2Area, m, k);
        // Classes of m past the linkage's reach classes of l left without one.
        for (int k = nm; k < ml.pNClass[m]; ++k)
          if (expP[parent_at(m, k, l)] == 0) expP[parent_at(m, k, l)] = at(ml.mm2Area, m, k);
        // Below m only the pixel count is taken from m, and the volume remains the level's own.
        for (int c = 0; c < ml.pNClass[l]; ++c) expV[c] = at(ml.M_00, l, c);
      } else {
        // Above m the relation turns round: one class of m can hold several classes of l, which
        // divide its count and volume between them.
        std::vector<bool> linked(ml.pNClass[l], false);
        for (int k = 0; k < nm; ++k) {
          std::vector<int> kids;
          for (int c = 0; c < std::min(ml.pNClass[l], MLEV_LINK_CLASSES) && kids.size() < 10; ++c)
            if (parent_at(l, c, m) == k) kids.push_back(c);
          if (kids.empty()) continue;
          double sp = 0, sv = 0;
          for (int c : kids) sp += at(ml.mm2Area, l, c), sv += at(ml.M_00, l, c);
          int sumP = 0;
          for (int c : kids) {
            linked[c] = true;
            if (kids.size() == 1) {
              expP[c] = at(ml.mm2Area, m, k);
              expV[c] = at(ml.M_00, m, k);
            } else {
              // Shares are proportional to size and rounded: a parent of 30 pixels with children
              // of 5 and 10 gives them 10 and 20. The results are compared exactly, so dividing
              // before multiplying has to match the library's order of operations.
              expP[c] = static_cast<int>(at(ml.mm2Area, m, k) / sp * at(ml.mm2Area, l, c) + 0.5);
              expV[c] = static_cast<int>(at(ml.M_00, m, k) / sv * at(ml.M_00, l, c) + 0.5);
            }
            sumP += expP[c];
          }
          // Children share out their parent's count, up to rounding.
          EXPECT_NEAR(sumP, at(ml.mm2Area, m, k), static_cast<double>(kids.size()) / 2 + 0.01);
        }
        // A class the linkage leaves out (past its classes or children) shares
        // its parent with every class of l in it.
        for (int c = 0; c < ml.pNClass[l]; ++c) {
          if (linked[c]) continue;
          const int k = parent_at(l, c, m);
          double sp = 0, sv = 0;
          int n = 0;
          // The divisor includes every class of l in this parent, linked ones as well. With 30
          // pixels at m and 40 in all those classes, a class of 4 gets 30 / 40 * 4 + 0.5 = 3.5,
          // cut to 3.
          for (int j = 0; j < ml.pNClass[l]; ++j)
            if (parent_at(l, j, m) == k) sp += at(ml.mm2Area, l, j), sv += at(ml.M_00, l, j), ++n;
          if (n == 1) {
            expP[c] = at(ml.mm2Area, m, k);
            expV[c] = at(ml.M_00, m, k);
          } else {
            expP[c] = static_cast<int>(at(ml.mm2Area, m, k) / sp * at(ml.mm2Area, l, c) + 0.5);
            expV[c] = static_cast<int>(at(ml.M_00, m, k) / sv * at(ml.M_00, l, c) + 0.5);
          }
        }
      }
      for (int c = 0; c < ml.pNClass[l]; ++c) {
        ASSERT_EQ(at(ml.mm2area_at_maxVal_8_lev, l, c), expP[c]) << "trial " << trial << " l " << l << " c " << c;
        ASSERT_EQ(at(ml.area_at_maxVal_8_lev, l, c), expV[c]) << "trial " << trial << " l " << l << " c " << c;
      }
    }
  });
}

TEST_F(MlevState, LabellingAtLevelsWritesEachLevelsLabelsWhenAsked) {
  // The labelling at given levels writes runs only; the linkage reads the
  // levels below m from them, and every level's labels, once asked for, are
  // those of a labelling that writes them all.
  std::mt19937 rng(77);
  init(28, 16);
  const int WH = 28 * 16;
  for (int trial = 0; trial < 30; ++trial) {
    Labelled in;
    ASSERT_EQ(label_random(rng, 28, 16, in), 0);
    const int m = ml.maxVal_8_lev;
    // Computes selection features at every level but all features only at m. Running the same
    // steps after both kinds of labelling makes the two linkages comparable.
    const auto counts_and_linkage = [&] {
      std::fill(std::begin(ml.bSophisticatedComputed), std::end(ml.bSophisticatedComputed), 0);
      std::fill(std::begin(ml.bShapeComputed), std::end(ml.bShapeComputed), 0);
      for (int l = 0; l < kLevels; ++l) ASSERT_EQ(kora_mlev_remap_sophisticated(l, in.img.data(), 0, &ml), 0);
      ASSERT_EQ(kora_mlev_remap_sophisticated(m, in.img.data(), 1, &ml), 0);
      ASSERT_EQ(kora_mlev_build_linkage(&ml), 0);
    };
    counts_and_linkage();
    // Labels and linkage are copied out now, because the second labelling works in the same state
    // and overwrites them.
    std::vector<int> ref(static_cast<size_t>(WH) * kLevels);
    for (int p = 0; p < WH; ++p)
      for (int l = 0; l < kLevels; ++l) ref[static_cast<size_t>(p) * kLevels + l] = label(p, l);
    std::vector<mlev_linkage_type> links(ml.pLinkage, ml.pLinkage + kLevels * kLevels);
    ASSERT_EQ(kora_mlev_at_levels(in.img.data(), in.tvec.data(), m, in.nlev.data(), &ml), 0);
    counts_and_linkage();
    for (int b = 0; b < kLevels; ++b) {
      // Only records that have m on one side are compared. When b equals m both indices name the
      // same record.
      for (const int rec : {m * kLevels + b, b * kLevels + m}) {
        const int a = rec / kLevels;
        for (int c = 0; c < std::min(ml.pNClass[a], MLEV_LINK_CLASSES); ++c) {
          ASSERT_EQ(ml.pLinkage[rec].nLinkages[c], links[rec].nLinkages[c]) << "trial " << trial << " rec " << rec;
          for (int j = 0; j < links[rec].nLinkages[c]; ++j)
            ASSERT_EQ(ml.pLinkage[rec].targBlodID[c][j], links[rec].targBlodID[c][j]);
        }
      }
    }
    // A completed level has its labels; the others are written on request.
    const int done = (m + 3) % kLevels;
    ASSERT_EQ(kora_mlev_complete_features(done, in.img.data(), &ml), 0);
    for (int p = 0; p < WH; ++p) ASSERT_EQ(label(p, done), ref[static_cast<size_t>(p) * kLevels + done]);
    for (int l = 0; l < kLevels; ++l) {
      // This also asks again for the level completed above, so a repeated request must leave its
      // labels intact.
      ASSERT_EQ(kora_mlev_write_labels(&ml, l), 0);
      for (int p = 0; p < WH; ++p)
        ASSERT_EQ(label(p, l), ref[static_cast<size_t>(p) * kLevels + l]) << "trial " << trial << " level " << l;
    }
  }
}

// A noisy frame's small blobs come before a finger in raster order, more of
// them than the linkage takes: the finger's classes above the 8-connected
// level still carry its area there (a class without one reads as a hover).
TEST_F(MlevState, AFingerAfterManyNoiseBlobsKeepsItsAreaAtTheEightConnectedLevel) {
  const int W = 52, H = 40;
  init(W, H);
  Labelled in;
  in.W = W;
  in.H = H;
  in.img.assign(W * H, 0);
  int blobs = 0;
  // Six rows of 18 single pixels make 108 blobs. A spacing of 3 keeps them apart even when
  // diagonals join, and their values of 640 to 944 lie above the lower bound of 480.
  for (int y = 0; y < 16; y += 3)
    for (int x = 0; x < W; x += 3, ++blobs) in.img[x + y * W] = 16 * (40 + (x + y) % 20);
  ASSERT_GT(blobs, MLEV_LINK_CLASSES + 10);
  const int fx = 30, fy = 30;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double d2 = (x - fx) * (x - fx) + (y - fy) * (y - fy);
      // The finger peaks at 16 * 260 = 4160 and is drawn only below row 20, so it leaves the blobs
      // untouched and its classes are numbered after theirs.
      if (y > 20) in.img[x + y * W] = static_cast<int32_t>(16 * 260 * std::exp(-d2 / (2 * 0.8 * 0.8)));
    }
  in.nlev.assign(W * H, 0);
  const int32_t maxV = *std::max_element(in.img.begin(), in.img.end());
  ASSERT_EQ(kora_mlev(in.img.data(), 480, maxV, (maxV + 4) >> 3, in.tvec.data(), in.nlev.data(), &ml), 0);
  ASSERT_EQ(features_all(in), 0);
  ASSERT_EQ(kora_mlev_build_linkage(&ml), 0);
  const int m = ml.maxVal_8_lev;
  const int p = fx + fy * W;
  // Labels count from 1, so a label above the limit is a class index the linkage does not hold.
  // Without this the test would pass through the ordinary linked path.
  ASSERT_GT(label(p, m), MLEV_LINK_CLASSES) << "the finger's class at the 8-connected level lies past the linkage";
  const int32_t area = at(ml.mm2Area, m, label(p, m) - 1);
  ASSERT_GT(area, 0);
  int above = 0;
  for (int l = 0; l < kLevels; ++l) {
    ASSERT_EQ(kora_mlev_calculate_mm2Area_on_max8_lev(&ml, l), 0);
    if (label(p, l) == 0) continue;
    const int c = label(p, l) - 1;
    EXPECT_EQ(at(ml.mm2area_at_maxVal_8_lev, l, c), area) << "level " << l << " of m " << m;
    EXPECT_EQ(at(ml.area_at_maxVal_8_lev, l, c), l < m ? at(ml.M_00, l, c) : at(ml.M_00, m, label(p, m) - 1));
    above += l > m ? 1 : 0;
  }
  // Makes sure that levels above m really took part, since levels the finger's centre pixel does
  // not reach are skipped.
  EXPECT_GT(above, 3);
}

TEST_F(MlevState, CheckerboardHitsTheClassLimitCleanly) {
  const int W = 28, H = 16;
  init(W, H);
  // 448 pixels hold at most 224 squares that do not share an edge, which is exactly the count that
  // is refused.
  ASSERT_EQ(ml.halfsize, 224);
  std::vector<int32_t> img(W * H), tvec(kLevels);
  std::vector<uint8_t> nlev(W * H);
  for (int p = 0; p < W * H; ++p) img[p] = ((p % W + p / W) % 2 == 0) ? 16000 : 0;
  {
    LogCapture log;
    EXPECT_EQ(kora_mlev(img.data(), 0, 16000, 2000, tvec.data(), nlev.data(), &ml), -1);
    EXPECT_TRUE(log.contains("very bad, nclass = 224")) << log.dump();
  }
  for (int l = 0; l < kLevels; ++l) EXPECT_EQ(ml.pNClass[l], 0) << "level " << l;

  // One square short of the limit labels fine, and so does a normal frame.
  img[0] = 0;
  ASSERT_EQ(kora_mlev(img.data(), 0, 16000, 2000, tvec.data(), nlev.data(), &ml), 0);
  EXPECT_EQ(ml.pNClass[kLevels - 1], 223);
  EXPECT_EQ(ml.pNClass[ml.maxVal_8_lev], 1);  // diagonal neighbours join at the 8-connected level
  Labelled in;
  in.W = W;
  in.H = H;
  std::mt19937 rng(3);
  in.img = random_image(rng, W, H);
  in.nlev.assign(W * H, 0);
  const int32_t maxV = *std::max_element(in.img.begin(), in.img.end());
  // The crowded frame is labelled again directly before the normal one, so anything it left behind
  // would show in the labels compared below.
  ASSERT_EQ(kora_mlev(img.data(), 0, 16000, 2000, tvec.data(), nlev.data(), &ml), 0);
  ASSERT_EQ(kora_mlev(in.img.data(), 480, maxV, (maxV + 4) >> 3, in.tvec.data(), in.nlev.data(), &ml), 0);
  for (int l = 0; l < kLevels; ++l) {
    const std::vector<int> ref = flood_labels(in, l, l == ml.maxVal_8_lev);
    for (int p = 0; p < W * H; ++p) ASSERT_EQ(label(p, l), ref[p]);
  }
}

TEST_F(MlevState, PalmMomentsSaturateInsteadOfWrapping) {
  const int W = 64, H = 64;
  init(W, H);
  // Every pixel weighs 32767. The plain sum, 32767 * 4096, still fits in 32 bits, but M_01 would
  // be 32767 * 64 * 2080 = 4361943040, about twice INT32_MAX.
  std::vector<int32_t> img(W * H, 32767 * 16), tvec(kLevels);
  std::vector<uint8_t> nlev(W * H);
  ASSERT_EQ(kora_mlev(img.data(), 0, 32767 * 16, 65535, tvec.data(), nlev.data(), &ml), 0);
  ASSERT_EQ(kora_mlev_remap_sophisticated(0, img.data(), 1, &ml), 0);
  const int i = kora_mlev_idx(&ml, 0, 0);
  EXPECT_EQ(ml.M_00[i], 32767 * 4096);
  EXPECT_EQ(ml.M_01[i], INT32_MAX);
  EXPECT_EQ(ml.M_02[i], INT32_MAX);
  EXPECT_EQ(ml.M_11[i], INT32_MAX);
  EXPECT_EQ(ml.classNSamples[i], 4096);
}

TEST(MlevQuantize, LevelsAndTheEightConnectedIndex) {
  struct Case {
    const char* name;
    int32_t maxV, minV, noise, L;
    std::vector<int32_t> tvec;
    int m;
  };
  // Thresholds start at minV and rise by (maxV - minV) / L, rounded. In the first case the step is
  // 100, and level 3 drops from 300 to the noise value 250 and becomes m. In the fourth the step
  // is 70 and level 0 takes the noise. Where no level lies above the noise, level 1 takes it.
  const Case cases[] = {
      {"even steps, noise pulled down",
       1600,
       0,
       250,
       16,
       {0, 100, 200, 250, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200, 1300, 1400, 1500},
       3},
      {"range below 8: step 0",
       485,
       480,
       600,
       16,
       {480, 600, 480, 480, 480, 480, 480, 480, 480, 480, 480, 480, 480, 480, 480, 480},
       1},
      {"noise above every level",
       1600,
       0,
       5000,
       16,
       {0, 5000, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200, 1300, 1400, 1500},
       1},
      {"noise at or below minV",
       1600,
       480,
       100,
       16,
       {100, 550, 620, 690, 760, 830, 900, 970, 1040, 1110, 1180, 1250, 1320, 1390, 1460, 1530},
       0},
      {"other level counts round", 1000, 0, 350, 3, {0, 333, 350}, 2},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> tvec(c.L);
    // Starts at a value no case expects, so an index left unwritten fails the comparison.
    uint8_t m = 99;
    ASSERT_EQ(quantize(c.maxV, c.minV, c.noise, c.L, tvec.data(), &m), 0) << c.name;
    EXPECT_EQ(tvec, c.tvec) << c.name;
    EXPECT_EQ(m, c.m) << c.name;
  }
  uint8_t m = 0;
  LogCapture log;
  EXPECT_EQ(quantize(100, 0, 10, 16, nullptr, &m), -1);
  // On a refusal the index is still written, as 255, which is no valid level.
  EXPECT_EQ(m, 255);
  EXPECT_TRUE(log.contains("mlev usage incorrect"));
}

TEST_F(MlevState, RefusalsAndLazyFeatures) {
  LogCapture log;
  mlev_t other{};
  // Zero width, too little storage and a width of 300 are each refused. The last would not fit the
  // uint8_t column tables.
  EXPECT_EQ(kora_mlev_init(0, 5, 16, 24, &other), -1);
  EXPECT_EQ(kora_mlev_init(5, 5, 16, 20, &other), -1);  // no room for the spare levels
  EXPECT_EQ(kora_mlev_init(300, 5, 16, 24, &other), -1);
  EXPECT_EQ(log.count("invalid dimensions"), 3);
  std::vector<int32_t> img(25, 0), tvec(kLevels);
  std::vector<uint8_t> nlev(25);
  // The failed inits left this state uninitialized, so both labelling and destroying it must be
  // refused.
  EXPECT_EQ(kora_mlev(img.data(), 0, 100, 10, tvec.data(), nlev.data(), &other), -1);
  EXPECT_EQ(kora_mlev_destroy(&other), -1);

  init(5, 5);
  // The refused second init must leave the state intact, because the rest of the test goes on
  // using it.
  EXPECT_EQ(kora_mlev_init(5, 5, 16, 24, &ml), -1);
  EXPECT_TRUE(log.contains("already initialized"));
  EXPECT_EQ(kora_mlev(img.data(), 0, 100, 10, tvec.data(), nullptr, &ml), -2);
  // Index 12 is the centre of the 5 x 5 image, 2 + 2 * 5.
  img[12] = 1000;
  ASSERT_EQ(kora_mlev(img.data(), 0, 1000, 125, tvec.data(), nlev.data(), &ml), 0);
  ASSERT_EQ(kora_mlev_remap_sophisticated(3, img.data(), 1, &ml), 0);
  EXPECT_EQ(at(ml.peakVals, 3, 0), 1000);
  img[12] = 5000;  // a second call in the same frame does not recompute
  ASSERT_EQ(kora_mlev_remap_sophisticated(3, img.data(), 1, &ml), 0);
  EXPECT_EQ(at(ml.peakVals, 3, 0), 1000);
  EXPECT_EQ(kora_mlev_remap_sophisticated(23, img.data(), 1, &ml), 0);  // spare levels exist, empty
  EXPECT_EQ(ml.pNClass[23], 0);
  // The first level past the storage. The message names the 16 labelled levels, although the call
  // accepts levels up to 23.
  EXPECT_EQ(kora_mlev_remap_sophisticated(24, img.data(), 1, &ml), -2);
  EXPECT_TRUE(log.contains("l=24 but L=16"));
  // Counts at the 8-connected level need the features of both levels.
  EXPECT_EQ(kora_mlev_calculate_mm2Area_on_max8_lev(&ml, 5), -1);
  EXPECT_TRUE(log.contains("cannot calculate mm2Area because sophisticated parameters not initialized"));
}

TEST_F(MlevState, ManualMergeRemoveAndDistance) {
  // Three separate pixels on one row: classes 1, 2, 3 at every level.
  init(7, 1);
  // The gaps at columns 1, 3, 4 and 6 keep the pixels apart even at the 8-connected level.
  std::vector<int32_t> img = {1000, 0, 900, 0, 0, 800, 0}, tvec(kLevels);
  std::vector<uint8_t> nlev(7);
  ASSERT_EQ(kora_mlev(img.data(), 0, 1000, 125, tvec.data(), nlev.data(), &ml), 0);
  ASSERT_EQ(ml.pNClass[2], 3);
  ASSERT_EQ(kora_mlev_remap_sophisticated(2, img.data(), 1, &ml), 0);
  int32_t dx = -1, dy = -1;
  // Classes 1 and 3 are the pixels at columns 0 and 5, hence a distance of 5 along x and 0 along
  // y. Class 4 does not exist and gives -1.
  EXPECT_EQ(kora_mlev_remap_shortestDistance(&dx, &dy, 2, 1, 3, &ml), 5);
  EXPECT_EQ(dx, 5);
  EXPECT_EQ(dy, 0);
  EXPECT_EQ(kora_mlev_remap_shortestDistance(&dx, &dy, 2, 1, 4, &ml), -1);

  uint8_t* map = ml.ppucClassMaps[2];
  // Merging and removing edit this class map, so it starts as the identity, with 0 still meaning
  // no class.
  for (int i = 0; i < ml.halfsize; ++i) map[i] = static_cast<uint8_t>(i);
  LogCapture log;
  // Refusals tell the cause apart: -3 for a class the level does not have, -2 for a level out of
  // range. Neither may disturb the edits that follow.
  EXPECT_EQ(kora_mlev_mergeClass_manual_step1(2, 4, 1, &ml), -3);
  EXPECT_TRUE(log.contains("invalid class: 4 (nclass=3)"));
  EXPECT_EQ(kora_mlev_mergeClass_manual_step1(16, 1, 2, &ml), -2);
  // The order matters: step 1 records the merge and the removal, step 2 settles the class count,
  // and the remap then brings the labels in line. Three classes become one, with pixels 0 and 5 in
  // class 1 and pixel 2 in none.
  ASSERT_EQ(kora_mlev_mergeClass_manual_step1(2, 3, 1, &ml), 0);
  ASSERT_EQ(mlev_removeClass_manual_step1(2, 2, &ml), 0);
  ASSERT_EQ(kora_mlev_mergeClass_manual_step2(2, &ml), 0);
  EXPECT_EQ(ml.pNClass[2], 1);
  ASSERT_EQ(kora_mlev_remap(2, &ml), 0);
  EXPECT_EQ(label(0, 2), 1);
  EXPECT_EQ(label(2, 2), 0);
  EXPECT_EQ(label(5, 2), 1);
  EXPECT_EQ(kora_mlev_remap(16, &ml), -2);
  EXPECT_TRUE(log.contains("invalid level (16).  FYI L=16"));

  mlev_t copy{};
  // The destination is initialized with the same dimensions before the copy.
  ASSERT_EQ(kora_mlev_init(7, 1, 16, 24, &copy), 0);
  ASSERT_EQ(kora_mlev_copy(&copy, &ml), 0);
  EXPECT_EQ(copy.pNClass[2], 1);
  EXPECT_EQ(copy.ppucMap[5][2], 1);
  EXPECT_EQ(kora_mlev_destroy(&copy), 0);
  // Destroying the copy left the state in use working.
  ASSERT_EQ(kora_mlev(img.data(), 0, 1000, 125, tvec.data(), nlev.data(), &ml), 0);
  EXPECT_EQ(ml.pNClass[2], 3);
}

}  // namespace
