/*
 * Tests 16-bit image routines: element-wise arithmetic, statistics, extremes, k-th selection and
 * medians, matrix layout, region splitting, and the sample predicates any_sample and
 * count_samples. Small cases carry hand-worked results, mostly in tables run by one loop. Larger
 * or random inputs are compared with a standard algorithm or a plain scalar loop written in the
 * test. Since several routines write through the pointers they get, the loops hand them fresh
 * copies and then check the source as well as the result. Outputs are often prefilled with a value
 * the correct answer cannot be, so a skipped or stray write shows up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "kora_image_ops.h"

namespace {

using Vec = std::vector<s16>;

// ---- element-wise ----

struct ElementCase {
  const char* name;
  // A plain function pointer, so the table's lambdas can capture nothing; any second operand or
  // constant has to be built inside the lambda body.
  void (*op)(Vec& dst, Vec& src);
  Vec src;
  Vec dst;  // destination before the call
  Vec wantDst;
  Vec wantSrc;  // source after the call (empty: unchanged)
};

// Takes the sample count from the source alone, so the destination must already hold at least that
// many samples. The cast limits a case to 65535 samples.
void Shift(Vec& d, Vec& s, Bool left, u8 f, Bool neg) {
  image_shift(d.data(), s.data(), static_cast<u16>(s.size()), left, f, neg);
}

TEST(ImageOpsElementwise, Table) {
  // Right shifts work on the magnitude and put the sign back: -5 by 1 gives -2, where a plain
  // arithmetic shift would give -3. Results that leave the 16-bit range keep their low 16 bits:
  // 20000 shifted left by 1 is 40000, stored as 40000 - 65536 = -25536. Destinations start with
  // values such as 99 or 5, so a zero in the result was really written.
  const std::vector<ElementCase> cases = {
      {"sym right shift truncates toward zero",
       [](Vec& d, Vec& s) { Shift(d, s, 0, 1, 0); },
       {-5, -1, 0, 1, 5},
       Vec(5, 99),
       {-2, 0, 0, 0, 2},
       {}},
      {"negated right shift",
       [](Vec& d, Vec& s) { Shift(d, s, 0, 1, 1); },
       {-5, -1, 0, 1, 5},
       Vec(5, 99),
       {2, 0, 0, 0, -2},
       {}},
      {"left shift wraps",
       [](Vec& d, Vec& s) { Shift(d, s, 1, 1, 0); },
       {20000, -20000},
       Vec(2, 0),
       {-25536, 25536},
       {}},
      {"left shift of 16 or more leaves nothing",
       [](Vec& d, Vec& s) { Shift(d, s, 1, 16, 0); },
       {7, -1},
       Vec(2, 5),
       {0, 0},
       {}},
      {"shift amount above 31", [](Vec& d, Vec& s) { Shift(d, s, 0, 200, 0); }, {-32768, 32767}, Vec(2, 5), {0, 0}, {}},
      {"negating -32768 wraps", [](Vec& d, Vec& s) { Shift(d, s, 0, 0, 1); }, {-32768}, Vec(1, 0), {-32768}, {}},
      {"subtract wraps",
       [](Vec& d, Vec& s) {
         // 30000 - (-10000) is 40000, which wraps to -25536; 0 - 1 shows the operand order, since
         // the reverse would give 1.
         Vec b = {-10000, 1};
         image_subtract(d.data(), s.data(), b.data(), 2);
       },
       {30000, 0},
       Vec(2, 0),
       {-25536, -1},
       {}},
      {"add wraps",
       [](Vec& d, Vec& s) {
         // Wraps at both ends: 30000 + 10000 becomes -25536, and -32768 + (-1) becomes 32767.
         Vec b = {10000, -1};
         image_add(d.data(), s.data(), b.data(), 2);
       },
       {30000, -32768},
       Vec(2, 0),
       {-25536, 32767},
       {}},
      {"subtract-shift-add below threshold only",
       [](Vec& d, Vec& s) { image_subtract_shift_add(d.data(), s.data(), 2, 0, 0); },
       {-4, 5},
       {10, 10},
       {8, 10},
       {-2, 5}},
      {"subtract-shift-add truncates toward zero",
       [](Vec& d, Vec& s) { image_subtract_shift_add(d.data(), s.data(), 3, 1, 100); },
       {-7, 7, 100},
       {0, 0, 0},
       {-1, 1, 0},
       {-1, 1, 100}},
      {"multiply keeps the low 16 bits",
       [](Vec& d, Vec& s) { image_multiply(d.data(), s.data(), 3, 3); },
       {2, 20000, -1},
       Vec(3, 0),
       {6, -5536, -3},
       {}},
      {"multiply by zero",
       [](Vec& d, Vec& s) { image_multiply(d.data(), s.data(), 2, 0); },
       {5, -5},
       Vec(2, 9),
       {0, 0},
       {}},
      {"threshold band inclusive",
       [](Vec& d, Vec& s) { image_thd(d.data(), s.data(), 5, -2, 3); },
       {-3, -2, 0, 3, 4},
       Vec(5, 9),
       {0, -2, 0, 3, 0},
       {}},
      {"subtract constant wraps",
       [](Vec& d, Vec& s) { Sub_c(d.data(), s.data(), 2, 2); },
       {-32767, 5},
       Vec(2, 0),
       {32767, 3},
       {}},
      {"manipulate adds shifted source",
       [](Vec& d, Vec& s) { image_manipulate(d.data(), s.data(), 2, 1, 0, 1); },
       {-5, 5},
       {10, 10},
       {8, 12},
       {}},
      {"manipulate subtracts left-shifted source",
       [](Vec& d, Vec& s) { image_manipulate(d.data(), s.data(), 2, 0, 1, 2); },
       {1, -1},
       {10, 10},
       {6, 14},
       {}},
      {"count 0 writes nothing",
       [](Vec& d, Vec& s) { image_shift(d.data(), s.data(), 0, 1, 3, 1); },
       {1},
       {42},
       {42},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The operation may change both buffers, and subtract-shift-add does change its source, so
    // each case works on copies and the table stays intact for the comparison below.
    Vec src = c.src;
    Vec dst = c.dst;
    c.op(dst, src);
    EXPECT_EQ(dst, c.wantDst);
    EXPECT_EQ(src, c.wantSrc.empty() ? c.src : c.wantSrc);
  }
}

// Runs two routines in place, the second on the result of the first. 30000 + 10000 wraps to
// -25536; the negated right shift by 1 then turns that into 12768, and the 1 into 0. A routine
// that read a sample after overwriting it would fail here.
TEST(ImageOpsElementwise, DestinationMayBeTheSource) {
  Vec a = {30000, -3, 8};
  Vec b = {10000, 4, -8};
  image_add(a.data(), a.data(), b.data(), 3);
  EXPECT_EQ(a, (Vec{-25536, 1, 0}));
  image_shift(a.data(), a.data(), 3, 0, 1, 1);
  EXPECT_EQ(a, (Vec{12768, 0, 0}));
}

// ---- reductions and statistics ----

TEST(ImageOpsStatistics, MeanAndVariance) {
  // Despite its name, std is the squared spread over count - 1, with no root taken. It is measured
  // from the truncated mean: {3, 4} has mean 3, so the sum is 0 + 1 and the result 1, while the
  // exact mean 3.5 would give 0.5 and truncate to 0.
  struct Case {
    Vec v;
    s16 avg;
    u32 std;
  };
  const std::vector<Case> cases = {
      {{-3, 2}, 0, 13},      // sum -1 / 2 truncates to 0; (9 + 4) / 1
      {{3, 4}, 3, 1},        // mean 3: deviations 0, 1
      {{1, 2, 3, 4}, 2, 2},  // 6 / 3
      {{}, 0, 0},
      {{7}, 7, 0},  // one sample: no spread
      {{32767, 32767, 32767}, 32767, 0},
      {{-32768, -32768}, -32768, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.v));
    Vec v = c.v;
    EXPECT_EQ(image_avg(v.data(), static_cast<u16>(v.size())), c.avg);
    EXPECT_EQ(STDCalculation(v.data(), static_cast<u16>(v.size())), c.std);
  }
  // The largest count a u16 can carry, filled with the largest sample. The sum is 2147385345, just
  // under the signed 32-bit limit of 2147483647, so the expected product does not overflow either.
  Vec full(65535, 32767);
  EXPECT_EQ(Sum(full.data(), 65535), 65535 * 32767);
  EXPECT_EQ(image_avg(full.data(), 65535), 32767);
}

// The mean is an argument here and is not recomputed. For {1, 2, 3, 4} around 2 the squares add up
// to 6: mode 0 divides by 4 and truncates to 1, mode 1 divides by 3 and gives 2. A single sample
// in mode 1 leaves a divisor of 0, and the result must be 0.
TEST(ImageOpsStatistics, ImageStdModesAndSaturation) {
  struct Case {
    Vec v;
    s16 avg;
    u8 mode;
    s16 want;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4}, 2, 0, 1},
      {{1, 2, 3, 4}, 2, 1, 2},
      {{1, 2, 3, 4}, 2, 7, 1},         // any mode but 1 divides by the count
      {{-32768, 32767}, 0, 0, 32767},  // a large variance saturates, never turns negative
      {{1000, -1000, 1000, -1000}, 0, 1, 32767},
      {{}, 0, 0, 0},  // no divisor
      {{5}, 0, 1, 0},
      {{5}, 0, 0, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.v) + " mode " + std::to_string(c.mode));
    Vec v = c.v;
    EXPECT_EQ(image_std(v.data(), c.avg, static_cast<u16>(v.size()), c.mode), c.want);
  }
}

TEST(ImageOpsStatistics, SumAboveAndBelowThresholds) {
  Vec v = {12, 5, -11};
  // Samples below the lower threshold add their magnitude: 12 + 11 = 23, with 5 left out because
  // it lies between the thresholds.
  EXPECT_EQ(Sum_image_thd(v.data(), 10, -10, 3), 23);
  Vec big(4, 32767);
  // The total keeps only its low 16 bits: 4 * 32767 = 131068, which becomes 65532.
  EXPECT_EQ(Sum_image_thd(big.data(), 0, -1, 4), static_cast<u16>(4 * 32767));
}

// ---- extremes ----

TEST(ImageOpsExtremes, ValuesIndicesAndTies) {
  // Both extremes occur twice, and the first position must win: index 1 for the 7s and index 3 for
  // the 1s.
  Vec v = {3, 7, 7, 1, 1};
  s16 mx = 0, mn = 0;
  // 9 is no valid index for five samples, so an index that was not written would be noticed.
  u16 imx = 9, imn = 9;
  Find_Max_Min(v.data(), 5, &mx, &mn, &imx, &imn);
  EXPECT_EQ(mx, 7);
  EXPECT_EQ(imx, 1);
  EXPECT_EQ(mn, 1);
  EXPECT_EQ(imn, 3);

  u16 onlyIdx = 9;
  // Each output pointer may be null on its own; the one that is given must still be filled.
  Find_Max_Min(v.data(), 5, nullptr, nullptr, nullptr, &onlyIdx);
  EXPECT_EQ(onlyIdx, 3);

  Vec one = {-4};
  Find_Max_Min(one.data(), 1, &mx, &mn, &imx, &imn);
  EXPECT_EQ(mx, -4);
  EXPECT_EQ(mn, -4);
  EXPECT_EQ(imx, 0);
  EXPECT_EQ(imn, 0);

  short smx = 0, smn = 0;
  Find_MAX_MIN(v.data(), 5, &smx, &smn);
  EXPECT_EQ(smx, 7);
  EXPECT_EQ(smn, 1);
  EXPECT_EQ(Find_Max(v.data(), 5), 7);
  EXPECT_EQ(Find_Min(v.data(), 5), 1);
  EXPECT_EQ(Find_Max(v.data(), 1), 3);
  // 0xFFFFFFF0 would be -16 as a signed number and lose to 7, so this holds only if the comparison
  // is unsigned.
  std::array<u32, 3> l = {5, 0xFFFFFFF0u, 7};
  EXPECT_EQ(Find_Max_Long(l.data(), 3), 0xFFFFFFF0u);
  EXPECT_EQ(Find_Max_Long(l.data(), 1), 5u);
}

TEST(ImageOpsExtremes, EmptyInputIsNeverRead) {
  // A null array proves nothing is read.
  s16 mx = 11, mn = 11;
  // Starting from 11 shows that the outputs are set to 0 for an empty input rather than left as
  // they were.
  u16 imx = 11, imn = 11;
  Find_Max_Min(nullptr, 0, &mx, &mn, &imx, &imn);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(imx, 0);
  EXPECT_EQ(imn, 0);
  short smx = 11, smn = 11;
  Find_MAX_MIN(nullptr, 0, &smx, &smn);
  EXPECT_EQ(smx, 0);
  EXPECT_EQ(smn, 0);
  EXPECT_EQ(Find_Max(nullptr, 0), 0);
  // A negative count is treated as empty too.
  EXPECT_EQ(Find_Min(nullptr, -3), 0);
  EXPECT_EQ(Find_Max_Long(nullptr, 0), 0u);
}

// ---- selection and medians ----

TEST(ImageOpsSelection, KthSelectMatchesNthElement) {
  // The fixed seed repeats the same trials on every run, so the n, k and trial printed on failure
  // are enough to find the case again.
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 1 + static_cast<int>(rng() % (trial < 200 ? 12 : 300));
    // Narrow value ranges give many duplicates, wide ones the 16-bit extremes.
    const int spread = (trial % 3 == 0) ? 3 : (trial % 3 == 1 ? 100 : 65536);
    Vec base(n);
    // Centres the values on zero: a spread of 3 gives -1 to 1, and 65536 gives the full range
    // -32768 to 32767.
    for (auto& x : base) x = static_cast<s16>(static_cast<int>(rng() % spread) - spread / 2);
    Vec sorted = base;
    std::sort(sorted.begin(), sorted.end());
    // Every k of short arrays; the ends, the middle and a few random k of long ones.
    std::vector<int> ks;
    if (n <= 12) {
      for (int k = 0; k < n; ++k) ks.push_back(k);
    } else {
      ks = {0, 1, n / 2 - 1, n / 2, n - 2, n - 1};
      for (int r = 0; r < 6; ++r) ks.push_back(static_cast<int>(rng() % n));
    }
    for (int k : ks) {
      // kth_select reorders its array, so every k starts from an untouched copy; reusing one would
      // test partly sorted data instead.
      Vec a = base;
      Vec ref = base;
      std::nth_element(ref.begin(), ref.begin() + k, ref.end());
      const s16 got = kth_select(a.data(), static_cast<u16>(n), static_cast<u16>(k));
      ASSERT_EQ(got, ref[k]) << "n=" << n << " k=" << k << " trial=" << trial;
      // Reordered in place: still the same samples.
      std::sort(a.begin(), a.end());
      // Comparing the sorted arrays proves that no sample was lost, duplicated or altered by the
      // partitioning, whatever order it left behind.
      ASSERT_EQ(a, sorted);
    }
  }
}

TEST(ImageOpsSelection, KthSelectSortedAndReversedInputs) {
  for (int n : {2, 3, 4, 5, 64, 2080}) {
    Vec up(n), down(n);
    for (int i = 0; i < n; ++i) {
      // Rising values, so the k-th smallest is k - n / 2. The falling array is not quite its
      // mirror for even n: with n = 4 it holds 2, 1, 0, -1, whose smallest is -1 rather than -2,
      // hence the extra 1 expected below.
      up[i] = static_cast<s16>(i - n / 2);
      down[i] = static_cast<s16>(n / 2 - i);
    }
    for (int k : {0, n / 2, n - 1}) {
      Vec a = up, b = down;
      EXPECT_EQ(kth_select(a.data(), static_cast<u16>(n), static_cast<u16>(k)), static_cast<s16>(k - n / 2));
      EXPECT_EQ(kth_select(b.data(), static_cast<u16>(n), static_cast<u16>(k)),
                static_cast<s16>(k - n / 2 + (n % 2 == 0 ? 1 : 0)));
    }
  }
}

// An index equal to the count, or a count of 0, returns 0 and leaves the array as it was. 0 is not
// among the samples, so it cannot be mistaken for a selected value.
TEST(ImageOpsSelection, KthSelectRefusesBadArguments) {
  Vec a = {3, 1, 2};
  EXPECT_EQ(kth_select(a.data(), 3, 3), 0);
  EXPECT_EQ(kth_select(a.data(), 0, 0), 0);
  EXPECT_EQ(a, (Vec{3, 1, 2}));
}

// For an even count the lower of the two middle samples is returned, not their average: {5, 1, 4,
// 2} sorts to 1, 2, 4, 5 and gives 2. Unlike kth_select, the median functions must not reorder the
// caller's data.
TEST(ImageOpsSelection, MediansAreLowerMiddleAndLeaveInputAlone) {
  struct Case {
    Vec v;
    s16 want;
  };
  const std::vector<Case> cases = {
      {{5, 1, 4, 2}, 2}, {{3, 1, 2}, 2}, {{9}, 9}, {{4, 4}, 4}, {{-1, -7}, -7}, {{6, 5, 4, 3, 2, 1}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.v));
    Vec v = c.v;
    EXPECT_EQ(median_kth_select(v.data(), static_cast<u16>(v.size())), c.want);
    EXPECT_EQ(median_kth_select_v2(v.data(), static_cast<u16>(v.size())), c.want);
    EXPECT_EQ(v, c.v);
  }
  Vec panel(IMAGE_OPS_MAX_WORK_SAMPLES);
  // Holds the count down to 1, so the lower median is half the count, rounded up.
  for (size_t i = 0; i < panel.size(); ++i) panel[i] = static_cast<s16>(panel.size() - i);
  EXPECT_EQ(median_kth_select_v2(panel.data(), IMAGE_OPS_MAX_WORK_SAMPLES), 1040);
  // Beyond the work copy, and for no samples, nothing is selected.
  Vec tooMany(IMAGE_OPS_MAX_WORK_SAMPLES + 1, 5);
  // All samples are 5, so a result of 0 can only mean that the request was refused.
  EXPECT_EQ(median_kth_select(tooMany.data(), static_cast<u16>(tooMany.size())), 0);
  EXPECT_EQ(median_kth_select(nullptr, 0), 0);
}

// Samples spanning up to 256 values are counted, wider ones partitioned: both
// roads, and the edge between them, give the lower median nth_element gives.
TEST(ImageOpsSelection, MedianMatchesNthElementForNarrowAndWideSpans) {
  std::mt19937 rng(77);
  struct Span {
    int lo;
    int width;  // values lo .. lo + width - 1
  };
  // Widths 256 and 257 from the same start lie on either side of the switch between the two
  // methods; the spans at -32768 and 32512 reach the ends of the 16-bit range.
  const std::vector<Span> spans = {{0, 1},    {-60, 119},    {-128, 256},  {-128, 257},
                                   {2000, 9}, {-32768, 256}, {32512, 256}, {-32768, 65536}};
  for (const Span& sp : spans) {
    for (int n : {1, 2, 3, 16, 28, 52, 300, static_cast<int>(IMAGE_OPS_MAX_WORK_SAMPLES)}) {
      SCOPED_TRACE("lo=" + std::to_string(sp.lo) + " width=" + std::to_string(sp.width) + " n=" + std::to_string(n));
      Vec v(static_cast<size_t>(n));
      for (auto& x : v) x = static_cast<s16>(sp.lo + static_cast<int>(rng() % static_cast<unsigned>(sp.width)));
      // Both ends of the span present, so the span is exactly the one named.
      v.front() = static_cast<s16>(sp.lo);
      // With n = 1 this overwrites the value just set, so the span is then a single value.
      v.back() = static_cast<s16>(sp.lo + sp.width - 1);
      const Vec before = v;
      Vec ref = v;
      // Index of the lower median: 2 for n = 5, 1 for n = 4.
      const size_t k = (n & 1) != 0 ? static_cast<size_t>((n - 1) / 2) : static_cast<size_t>(n / 2 - 1);
      std::nth_element(ref.begin(), ref.begin() + static_cast<long>(k), ref.end());
      ASSERT_EQ(median_kth_select(v.data(), static_cast<u16>(n)), ref[k]);
      EXPECT_EQ(v, before);
    }
  }
}

TEST(ImageOpsSelection, RowAndColumnMedians) {
  // 3 rows x 4 columns.
  Vec img = {4,  1, 3, 2,  //
             9,  9, 0, 1,  //
             -5, 6, 7, 8};
  const Vec before = img;
  // One result per row and one per column, so the sizes differ: 3 and 4. Row 0 sorts to 1, 2, 3, 4
  // and gives 2; column 0 holds 4, 9, -5 and gives 4.
  Vec rows(3, 99), cols(4, 99);
  median_row(img.data(), rows.data(), 3, 4);
  median_col(img.data(), cols.data(), 3, 4);
  EXPECT_EQ(rows, (Vec{2, 1, 6}));
  EXPECT_EQ(cols, (Vec{4, 6, 3, 2}));
  EXPECT_EQ(img, before);
}

// ---- matrix and layout ----

TEST(ImageOpsMatrix, TransposeAndCircularProduct) {
  Vec src = {1, 2, 3, 4, 5, 6};
  Vec dst(6, 0);
  // Reads the source as 2 rows of 3, so the output is 3 rows of 2. With a row count of 0, as in
  // the second call, nothing may be written.
  transpose(dst.data(), src.data(), 2, 3);
  EXPECT_EQ(dst, (Vec{1, 4, 2, 5, 3, 6}));
  Vec untouched(6, 7);
  transpose(untouched.data(), src.data(), 0, 3);
  EXPECT_EQ(untouched, Vec(6, 7));

  // 3 x 2 source, circulant of 3: reference computed directly.
  Vec m = {1, -2, 3, 4, -5, 6};
  Vec inv = {2, 0, -1};
  Vec out(6, 0);
  Matrix_Multiplication(out.data(), m.data(), inv.data(), 3, 2, 1);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) {
      int s = 0;
      // Row i of the circulant is inv read from position i with wrap-around, so three values stand
      // for a 3 x 3 matrix. For i = 1, j = 0 the sum is 1*0 + 3*(-1) + (-5)*2 = -13, and the shift
      // by 1 gives -7: this rounds down, unlike image_shift, which would give -6.
      for (int k = 0; k < 3; ++k) s += m[k * 2 + j] * inv[(i + k) % 3];
      EXPECT_EQ(out[i * 2 + j], static_cast<s16>(s >> 1)) << i << "," << j;
    }
  // Shifts of 31 or more keep only the sign; the 32-bit sum wraps instead of trapping.
  Vec big(4, -32768);
  Vec binv = {-32768, -32768};
  Vec o2(2, 0);
  Matrix_Multiplication(o2.data(), big.data(), binv.data(), 2, 1, 40);
  EXPECT_EQ(o2[0], -1);  // 2 x 2^30 wraps to -2^31
  Matrix_Multiplication(o2.data(), big.data(), binv.data(), 2, 1, 0);
  EXPECT_EQ(o2[0], 0);  // low 16 bits of -2^31
}

// ---- region partition ----

TEST(ImageOpsRegions, PartitionTable) {
  using Fn = void (*)(short*, short, short, short, short);
  struct Case {
    const char* name;
    Fn fn;
    short lo, hi, len, maxRegions;
    std::vector<short> want;  // entries written; the rest stay at the sentinel
  };
  // A length of 30 with sizes 7 to 11 splits into four regions or three. Four leave a remainder of
  // 2, which goes to the last regions: 7, 7, 8, 8. A length of 12 fits no count, since one region
  // would be 12 and two would be 6 each; that is where the fallback to halves shows.
  const std::vector<Case> cases = {
      {"default prefers many regions", calculate_region_size, 7, 11, 30, 8, {7, 7, 8, 8}},
      {"wide prefers few regions", calculate_region_size_wide, 7, 11, 30, 8, {10, 10, 10}},
      {"narrow prefers many regions", calculate_region_size_narrow, 7, 11, 30, 8, {7, 7, 8, 8}},
      {"default falls back to halves", calculate_region_size, 7, 11, 12, 8, {6, 6}},
      {"narrow falls back to halves", calculate_region_size_narrow, 7, 11, 12, 8, {6, 6}},
      {"wide has no fallback", calculate_region_size_wide, 7, 11, 12, 8, {}},
      {"odd halves put the extra line last", calculate_region_size, 7, 11, 13, 8, {6, 7}},
      {"one region allowed: halves", calculate_region_size_narrow, 4, 7, 28, 1, {14, 14}},
      {"no regions allowed", calculate_region_size_narrow, 4, 7, 28, 0, {}},
      {"default start limited by the line", calculate_region_size, 1, 2, 3, 8, {1, 2}},
      {"default start below 1", calculate_region_size, 7, 11, 30, 0, {}},
      {"wide single line", calculate_region_size_wide, 1, 11, 1, 8, {}},
      {"reference rows", calculate_region_size, 7, 11, 16, 8, {8, 8}},
      {"reference columns", calculate_region_size, 7, 11, 28, 6, {7, 7, 7, 7}},
      {"narrow reference", calculate_region_size_narrow, 4, 7, 28, 8, {4, 4, 4, 4, 4, 4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filling all ten slots with -99 and padding the expected list the same way also catches
    // entries written after the last region.
    std::vector<short> out(10, -99);
    c.fn(out.data(), c.lo, c.hi, c.len, c.maxRegions);
    std::vector<short> want = c.want;
    want.resize(10, -99);
    EXPECT_EQ(out, want);
  }
}

// Long images go through the block and lane paths: the results must be those
// of one plain walk, sample by sample, at every length around the blocks.
TEST(ImageOpsLongImages, ExtremesAndShiftsMatchASampleBySampleWalk) {
  std::mt19937 rng(11);
  for (int n : {1, 2, 15, 16, 17, 63, 64, 65, 127, 128, 129, 255, 256, 257, 1040, 2079, 2080}) {
    for (int spread : {3, 32767}) {
      SCOPED_TRACE("n " + std::to_string(n) + ", spread " + std::to_string(spread));
      // The range stops at -32767, so the two -32768 samples planted below are certain to be the
      // minimum, and the earlier one, at n / 3, must be reported.
      std::uniform_int_distribution<int> value(-spread, spread);
      Vec v(static_cast<size_t>(n));
      for (auto& x : v) x = static_cast<s16>(value(rng));
      if (spread == 32767 && n > 2) {
        v[static_cast<size_t>(n / 3)] = -32768;  // the extremes of the type, and a tie late in the image
        v[static_cast<size_t>(n - 1)] = -32768;
      }
      s16 mx = 0, mn = 0;
      u16 imx = 0, imn = 0;
      Find_Max_Min(v.data(), static_cast<u16>(n), &mx, &mn, &imx, &imn);
      // Both standard functions return the first of equal elements, the same tie rule that
      // Find_Max_Min has to follow.
      const auto maxAt = std::max_element(v.begin(), v.end());  // the first of equal maxima
      const auto minAt = std::min_element(v.begin(), v.end());
      EXPECT_EQ(mx, *maxAt);
      EXPECT_EQ(mn, *minAt);
      EXPECT_EQ(imx, maxAt - v.begin());
      EXPECT_EQ(imn, minAt - v.begin());
      EXPECT_EQ(first_index_of(v.data(), static_cast<u16>(n), mx), imx);
      // Only in the narrow spread is 1000 sure to be absent. The count itself is the answer for a
      // missing value, so callers must check it before using it as an index.
      if (spread == 3) {
        EXPECT_EQ(first_index_of(v.data(), static_cast<u16>(n), 1000), n) << "a value that is not there";
      }
      for (u8 f : {0, 1, 3, 15, 30}) {
        Vec right(v.size()), left(v.size());
        image_shift(right.data(), v.data(), static_cast<u16>(n), 0, f, 0);
        image_shift(left.data(), v.data(), static_cast<u16>(n), 1, f, 0);
        for (int i = 0; i < n; ++i) {
          const int32_t x = v[static_cast<size_t>(i)];
          // Widening to 32 bits first lets -32768 be negated. Shifting the magnitude rounds toward
          // zero: -3 by 1 gives -1, where -3 >> 1 would give -2.
          const int32_t r = x >= 0 ? (x >> f) : -((-x) >> f);
          ASSERT_EQ(right[static_cast<size_t>(i)], static_cast<s16>(r)) << "right by " << int{f} << " at " << i;
          // The shift is done unsigned because left-shifting a negative number was undefined
          // before C++20. Only the low 16 bits count: 3 shifted by 15 is 98304, which is stored as
          // -32768.
          ASSERT_EQ(left[static_cast<size_t>(i)], static_cast<s16>(static_cast<uint32_t>(x) << f))
              << "left by " << int{f} << " at " << i;
        }
      }
    }
  }
}

}  // namespace

namespace {

// Every length around the lane groups, with the only sample that counts (or
// two of them) at every place, the tail after the last group included.
template <typename T>
void lane_tests_find_every_sample() {
  for (u32 n : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 52u, 63u, 64u, 65u}) {
    SCOPED_TRACE("n " + std::to_string(n) + ", sample of " + std::to_string(sizeof(T)) + " bytes");
    std::vector<T> line(n + 1, T{0});
    // 9 passes the test below, so reading one sample too many would turn the empty verdict true or
    // raise the count.
    line[n] = T{9};  // past the end: never read into the verdict
    const auto hit = [](T v) { return v > T{5}; };
    EXPECT_FALSE(any_sample(line.data(), n, hit));
    EXPECT_EQ(count_samples(line.data(), n, hit), 0u);
    for (u32 at = 0; at < n; ++at) {
      line[at] = T{7};
      EXPECT_TRUE(any_sample(line.data(), n, hit)) << "at " << at;
      EXPECT_EQ(count_samples(line.data(), n, hit), 1u) << "at " << at;
      // Adds the mirrored position, so pairs fall in the same group, in different groups or in the
      // tail. For odd n the two meet in the middle: n = 5, at = 2 marks one sample, hence the
      // expected count of 1.
      line[n - 1 - at] = T{7};
      EXPECT_EQ(count_samples(line.data(), n, hit), at == n - 1 - at ? 1u : 2u) << "at " << at;
      // Clears both marks so that the next position starts from a line without hits.
      line[at] = line[n - 1 - at] = T{0};
    }
  }
}

}  // namespace

// Samples of two, one and four bytes fill a lane group of fixed width with different counts, so
// the same lengths hit different group and tail splits.
TEST(ImageOpsLaneTests, AnyAndCountSeeEverySampleOfEveryLength) {
  lane_tests_find_every_sample<int16_t>();
  lane_tests_find_every_sample<uint8_t>();
  lane_tests_find_every_sample<int32_t>();
}
