// DFT patch resampling: tables, transform, 1-D and 2-D resampling and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "kora_resample.h"
#include "kora_resample_constants.h"

namespace {

constexpr double kPi = std::numbers::pi;

TEST(ResampleTables, MatchFormulaForEveryLengthAndZeroBeyondTheMatrix) {
  for (int n = 2; n <= 24; ++n) {
    // Tables start at length 2, so length n is found at index n - 2.
    const int j = n - 2;
    for (int k = 0; k < n; ++k) {
      for (int i = 0; i < n; ++i) {
        const double th = 2.0 * kPi * k * i / n;
        // Each matrix is packed with a stride of n, not 24. The bound of 3e-8 is about half the
        // spacing of floats just below 1, so an entry has to be the formula's value rounded to
        // float.
        ASSERT_NEAR(resample_cosArray[j][k * n + i], std::cos(th), 3e-8) << n << " " << k << " " << i;
        // The sine table holds the negated sine, the imaginary part of the forward factor exp(-i *
        // th).
        ASSERT_NEAR(resample_sinArray[j][k * n + i], -std::sin(th), 3e-8) << n << " " << k << " " << i;
      }
    }
    // Every table has room for 24 x 24 = 576 entries. For length 4 the matrix uses 16 of them and
    // entries 16 to 575 must be zero.
    for (int e = n * n; e < 576; ++e) {
      ASSERT_EQ(resample_cosArray[j][e], 0.0f);
      ASSERT_EQ(resample_sinArray[j][e], 0.0f);
    }
  }
  // At length 4 every entry is exactly 0, 1 or -1, so these are compared without tolerance; a
  // residue such as 6e-17 for cos(pi/2) would fail.
  const float cos4[16] = {1, 1, 1, 1, 1, 0, -1, 0, 1, -1, 1, -1, 1, 0, -1, 0};
  const float sin4[16] = {0, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0, 0, 1, 0, -1};
  for (int e = 0; e < 16; ++e) {
    EXPECT_EQ(resample_cosArray[2][e], cos4[e]) << e;
    EXPECT_EQ(resample_sinArray[2][e], sin4[e]) << e;
  }
}

TEST(ResampleDft, ForwardMatchesReferenceAndInverseRestores) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-100.0f, 100.0f);
  for (int n = 2; n <= 24; ++n) {
    std::vector<float> re(n), im(n);
    for (int i = 0; i < n; ++i) {
      re[i] = u(rng);
      im[i] = u(rng);
    }
    // The transform works in place, so it gets copies, and the originals remain for the reference
    // sum and for the check after the inverse.
    std::vector<float> r2 = re, i2 = im;
    ASSERT_EQ(kora_resample_DFT(1, n, r2.data(), i2.data()), 0);
    for (int k = 0; k < n; ++k) {
      double sr = 0, si = 0;
      for (int t = 0; t < n; ++t) {
        const double th = 2.0 * kPi * k * t / n;
        // This is (re + i im) times (cos - i sin), split into real and imaginary parts.
        sr += re[t] * std::cos(th) + im[t] * std::sin(th);
        si += im[t] * std::cos(th) - re[t] * std::sin(th);
      }
      // The forward direction carries the 1/n scale, and the inverse below therefore restores the
      // input without a further division.
      ASSERT_NEAR(r2[k], sr / n, 1e-3) << n;
      ASSERT_NEAR(i2[k], si / n, 1e-3) << n;
    }
    ASSERT_EQ(kora_resample_DFT(0, n, r2.data(), i2.data()), 0);
    for (int i = 0; i < n; ++i) {
      ASSERT_NEAR(r2[i], re[i], 1e-3);
      ASSERT_NEAR(i2[i], im[i], 1e-3);
    }
  }
}

TEST(ResampleRefusals, SizesOutsideTwoToTwentyFour) {
  float re[32] = {1, 2, 3};
  float im[32] = {};
  EXPECT_EQ(kora_resample_DFT(1, 1, re, im), -1);
  EXPECT_EQ(kora_resample_DFT(0, 25, re, im), -1);

  float line[32] = {1, 2, 3, 4};
  float out[64];
  struct Case {
    int in, out;
  };
  for (const Case c : {Case{1, 4}, Case{25, 4}, Case{0, 4}, Case{4, 1}, Case{4, 25}, Case{4, 0}, Case{-3, 4}}) {
    // The output is refilled for every case, so a write by one refused call can't be hidden by an
    // earlier one.
    std::fill(std::begin(out), std::end(out), 42.0f);
    EXPECT_EQ(kora_resample_1d(line, c.in, out, c.out), -1) << c.in << "->" << c.out;
    EXPECT_EQ(out[0], 42.0f);
  }

  std::vector<int32_t> patch(30 * 30, 5);
  struct Case2 {
    int ri, ci, ro, co;
  };
  // In the last case the columns need no change, 5 to 5, and just the row count of 30 is out of
  // range. Both axes have to be checked before anything is written.
  for (const Case2 c : {Case2{1, 4, 4, 4}, Case2{4, 25, 4, 4}, Case2{0, 4, 4, 4}, Case2{4, 4, 25, 4}, Case2{4, 4, 4, 1},
                        Case2{4, 4, 0, 0}, Case2{3, 5, 30, 5}}) {
    std::vector<float> o(30 * 30, 42.0f);
    EXPECT_EQ(kora_resample_2d(patch.data(), c.ri, c.ci, o.data(), c.ro, c.co), -1)
        << c.ri << "x" << c.ci << "->" << c.ro << "x" << c.co;
    for (float v : o) ASSERT_EQ(v, 42.0f);
  }
}

TEST(Resample1d, PartExamples) {
  // Equal lengths copy.
  float in[5] = {1.5f, -2.0f, 3.0f, 8.0f, 0.25f};
  float out[24];
  // Exact equality holds because equal lengths skip the transform and its rounding.
  ASSERT_EQ(kora_resample_1d(in, 5, out, 5), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], in[i]);

  // [a, b] to 4: the Nyquist bin stays whole on the positive side.
  float ab[2] = {3.0f, 11.0f};
  // The mean is 7 and the Nyquist bin is (3 - 11) / 2 = -4. Kept whole in bin 1 of 4, it gives 7 -
  // 4 cos(pi m / 2), which is 3, 7, 11, 7.
  ASSERT_EQ(kora_resample_1d(ab, 2, out, 4), 0);
  EXPECT_NEAR(out[0], 3.0f, 1e-5);
  EXPECT_NEAR(out[1], 7.0f, 1e-5);
  EXPECT_NEAR(out[2], 11.0f, 1e-5);
  EXPECT_NEAR(out[3], 7.0f, 1e-5);

  // 7 to 5 drops exactly the bins +-3.
  float x7[7];
  for (int t = 0; t < 7; ++t) {
    x7[t] = static_cast<float>(4.0 + 2.0 * std::cos(2 * kPi * t / 7) + 1.5 * std::sin(2 * kPi * 2 * t / 7) +
                               3.0 * std::cos(2 * kPi * 3 * t / 7 + 0.4));
  }
  // Seven samples hold bins up to 3 and five samples up to 2, so the third cosine vanishes while
  // the other terms keep their amplitudes.
  ASSERT_EQ(kora_resample_1d(x7, 7, out, 5), 0);
  for (int m = 0; m < 5; ++m) {
    const double want = 4.0 + 2.0 * std::cos(2 * kPi * m / 5) + 1.5 * std::sin(2 * kPi * 2 * m / 5);
    EXPECT_NEAR(out[m], want, 1e-4) << m;
  }
}

TEST(Resample1d, BandLimitedLineKeepsItsShapeUpAndDown) {
  // A line with no energy above bin 1 is reproduced at every other length.
  for (int n = 3; n <= 24; ++n) {
    // Lengths start at 3 because at length 2 bin 1 is the Nyquist bin, where the samples can't
    // carry the phase.
    for (int m = 3; m <= 24; ++m) {
      float x[24], y[24];
      // The phase of 0.7 mixes sine and cosine parts, so a wrong sign in the imaginary part would
      // mirror the line and show up.
      for (int t = 0; t < n; ++t) x[t] = static_cast<float>(5.0 + 3.0 * std::cos(2 * kPi * t / n + 0.7));
      ASSERT_EQ(kora_resample_1d(x, n, y, m), 0);
      for (int t = 0; t < m; ++t) {
        ASSERT_NEAR(y[t], 5.0 + 3.0 * std::cos(2 * kPi * t / m + 0.7), 2e-4) << n << "->" << m << " @" << t;
      }
    }
  }
}

TEST(Resample2d, ConstantStaysConstantAndEqualSizeIsIdentity) {
  const int sizes[] = {2, 3, 5, 7, 8, 13, 24};
  for (int ri : sizes) {
    for (int ci : sizes) {
      std::vector<int32_t> p(ri * ci, 37);
      // 7 appears among both the input and the output sizes, so some combinations resample one
      // axis, some both, and some neither.
      for (int ro : {2, 7, 24}) {
        for (int co : {3, 7, 24}) {
          std::vector<float> o(ro * co);
          ASSERT_EQ(kora_resample_2d(p.data(), ri, ci, o.data(), ro, co), 0);
          for (float v : o) ASSERT_NEAR(v, 37.0f, 1e-3) << ri << "x" << ci << "->" << ro << "x" << co;
        }
      }
    }
  }
  std::vector<int32_t> p(4 * 6);
  // Values run from -40 to 121, so negative readings are covered, and all of them convert to float
  // exactly.
  for (int i = 0; i < 24; ++i) p[i] = i * 7 - 40;
  std::vector<float> o(24);
  ASSERT_EQ(kora_resample_2d(p.data(), 4, 6, o.data(), 4, 6), 0);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(o[i], static_cast<float>(p[i]));
}

TEST(Resample2d, SeparablePatchResamplesRowsAndColumnsIndependently) {
  // p = u v^T: the result must be resample(u) resample(v)^T, which pins the
  // row/column orientation of both passes and both transposes.
  const int u[5] = {1, 4, 9, 4, 2};
  const int v[3] = {3, 7, 5};
  std::vector<int32_t> p(5 * 3);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 3; ++c) p[r * 3 + c] = u[r] * v[c];
  // The 1-D results serve as the reference here. The four sizes 5, 3, 7 and 6 all differ, so
  // mixing up two dimensions would misplace values.
  float uf[5], vf[3], ur[7], vr[6];
  for (int i = 0; i < 5; ++i) uf[i] = static_cast<float>(u[i]);
  for (int i = 0; i < 3; ++i) vf[i] = static_cast<float>(v[i]);
  ASSERT_EQ(kora_resample_1d(uf, 5, ur, 7), 0);
  ASSERT_EQ(kora_resample_1d(vf, 3, vr, 6), 0);
  std::vector<float> o(7 * 6);
  ASSERT_EQ(kora_resample_2d(p.data(), 5, 3, o.data(), 7, 6), 0);
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(o[r * 6 + c], ur[r] * vr[c], 1e-3) << r << "," << c;
}

// The two sizes are the rows and columns of the source. As 2 x 3 it reads 1 2 3 over 4 5 6, so the
// result is 1 4, 2 5, 3 6. A zero in either size must leave the target as it was.
TEST(ResampleTranspose, ZeroSizeWritesNothing) {
  float src[6] = {1, 2, 3, 4, 5, 6};
  float dst[6] = {9, 9, 9, 9, 9, 9};
  kora_resample_transpose_float(dst, src, 0, 3);
  kora_resample_transpose_float(dst, src, 2, 0);
  for (float v : dst) EXPECT_EQ(v, 9.0f);
  kora_resample_transpose_float(dst, src, 2, 3);
  const float want[6] = {1, 4, 2, 5, 3, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dst[i], want[i]);
}

}  // namespace
