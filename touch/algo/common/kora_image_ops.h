// Stateless operations on images and vectors of signed 16-bit samples:
// element-wise arithmetic and shifts, thresholds, sums, mean and spread,
// extremes, medians by selection, transposition, a circular matrix product and
// the partition of a line into regions of bounded size.
//
// Images are row-major arrays of s16. Sample results are computed in 32 bits
// and stored as their low 16 bits (two's-complement wrap); nothing saturates
// except image_std. A count of 0 writes nothing unless said otherwise. For the
// element-wise operations the destination may be a source array.
//
// Symmetric right shift sym(v, f): v >> f for v >= 0, -((-v) >> f) for v < 0,
// so it truncates toward zero (sym(-5, 1) = -2). Left shifts wrap to 16 bits.
// Shift amounts of 32 or more shift every bit out: left gives 0, sym gives 0.
#pragma once

#include <cstdint>
#include <type_traits>

typedef int16_t s16;
typedef uint16_t u16;
typedef int32_t s32;
typedef uint32_t u32;
typedef uint8_t u8;
typedef uint8_t Bool;

// Most samples a median work copy holds (the largest panel).
inline constexpr u16 IMAGE_OPS_MAX_WORK_SAMPLES = 2080;

// ---- element-wise ----

// dst[i] = +/- (left ? src[i] << factor : sym(src[i], factor)).
void image_shift(s16* dst, s16* src, u16 count, Bool left, u8 factor, Bool neg);
void image_multiply(s16* dst, s16* src, u16 count, s16 constant);
// dst[i] = src[i] when thdl <= src[i] <= thdh, else 0.
void image_thd(s16* dst, s16* src, u16 count, s16 thdl, s16 thdh);
void image_subtract(s16* dst, s16* src, s16* src2, u16 count);
void image_add(s16* dst, s16* src, s16* src2, u16 count);
void Sub_c(s16* dptr, s16* sptr, s16 constant, u16 count);
// For src[i] < thd: v = sym(src[i], factor + 1); src[i] = v; dst[i] += v.
void image_subtract_shift_add(s16* dst, s16* src, u16 count, u8 factor, s16 thd);
// dst[i] +/-= (left ? src[i] << factor : sym(src[i], factor)).
void image_manipulate(s16* dst, s16* src, u16 count, Bool add, Bool left, u8 factor);

// ---- reductions and statistics ----

s32 Sum(s16* ptr, u16 count);
// 32-bit sum / count truncating toward zero, to 16 bits; 0 for no samples.
s16 image_avg(s16* src, u16 count);
// Sample variance (Bessel's correction) around the integer mean; 0 for fewer
// than two samples.
u32 STDCalculation(s16* src, u16 count);
// Variance around avg: divisor count - 1 when mode is 1, count otherwise.
// Saturates at 32767; 0 when the divisor is 0.
s16 image_std(s16* src, s16 avg, u16 count, u8 mode);
// Sum of v for v >= pThd, of -v for v < pThd and v <= nThd, to 16 bits.
u16 Sum_image_thd(s16* src, s16 pThd, s16 nThd, u16 count);

// Lane-wise tests of a line of n samples: fixed groups of one 128-bit vector
// of samples, whose partial results the compiler keeps in a register, then
// the last n % lanes one by one. `test` gives a sample's verdict (0 or 1 for
// a count), `fold` joins verdicts (associative, 0 its identity), in T.
template <typename T>
inline constexpr u32 kSampleLanes = 16 / sizeof(T);
template <typename T, typename Test, typename Fold>
inline T fold_samples(const T* line, u32 n, Test test, Fold fold) {
  constexpr u32 kLanes = kSampleLanes<T>;
  T lanes[kLanes] = {};
  const T* p = line;
  for (const T* end = line + (n & ~(kLanes - 1)); p < end; p += kLanes)
    for (u32 k = 0; k < kLanes; ++k) lanes[k] = static_cast<T>(fold(lanes[k], static_cast<T>(test(p[k]))));
  T acc = 0;
  for (u32 k = 0; k < kLanes; ++k) acc = static_cast<T>(fold(acc, lanes[k]));
  for (; p < line + n; ++p) acc = static_cast<T>(fold(acc, static_cast<T>(test(*p))));
  return acc;
}
// Whether `test` holds for any sample. A line of at least one group ends
// with a whole group over its last samples instead of the one-by-one tail:
// a sample tested twice changes no "or".
template <typename T, typename Test>
inline bool any_sample(const T* line, u32 n, Test test) {
  const auto either = [](T a, T b) { return a | b; };
  const u32 whole = n & ~(kSampleLanes<T> - 1);
  if (n == whole || n < kSampleLanes<T>) return fold_samples(line, n, test, either) != 0;
  return (fold_samples(line, whole, test, either) |
          fold_samples(line + n - kSampleLanes<T>, kSampleLanes<T>, test, either)) != 0;
}
// The samples for which `test` gives 1; n stays below 2^(8 sizeof(T)).
template <typename T, typename Test>
inline u32 count_samples(const T* line, u32 n, Test test) {
  return static_cast<std::make_unsigned_t<T>>(fold_samples(line, n, test, [](T a, T b) { return a + b; }));
}

// Extremes. An empty input reads nothing: the outputs (and results) are 0.
void Find_MAX_MIN(short* ptr, unsigned short count, short* Max, short* Min);
// Each output written only when its pointer is not null; ties: lowest index.
void Find_Max_Min(s16* ptr, u16 count, s16* Max, s16* Min, u16* pMax, u16* pMin);
// Index of the first of the count samples equal to v; count when none is.
u16 first_index_of(const s16* ptr, u16 count, s16 v);
s16 Find_Max(s16* Image, s16 npixel);
s16 Find_Min(s16* Image, s16 npixel);
u32 Find_Max_Long(u32* Image, u16 npixel);

// ---- selection and medians ----

// The value sorting would put at index k; reorders the array. Needs
// n >= 1 and k < n; otherwise returns 0 and leaves the array alone.
s16 kth_select(s16* temparray, u16 n, u16 k);
// Lower median ((n - 1) / 2 for odd n, n / 2 - 1 for even n) of a work copy;
// the array is not changed. 0 for n of 0 or above IMAGE_OPS_MAX_WORK_SAMPLES.
s16 median_kth_select(s16* array, u16 n);
s16 median_kth_select_v2(s16* array, u16 n);
// medians[r] = median of row r, for every r < row.
void median_row(s16* image, s16* medians, u16 row, u16 col);
// medians[c] = median of column c, for every c < col.
void median_col(s16* image, s16* medians, u16 row, u16 col);

// ---- matrix and layout ----

// dest[j * height + i] = src[i * width + j]; the arrays must not overlap.
void transpose(s16* dest, const s16* src, u16 height, u16 width);
// dst[i][j] = (sum over k < rows of src[k][j] * inv[(i + k) % rows]) >> shift_factor.
void Matrix_Multiplication(s16* dst, s16* src, s16* inv, u16 rows, u16 cols, u16 shift_factor);

// ---- region partition ----
// Split row_col_len lines into at most max_num_region regions of
// min_region_size..max_region_size lines; the last (len mod count) regions
// are one line larger. The output holds max_num_region entries, at least 2.
void calculate_region_size(short* row_region_size, short min_region_size, short max_region_size, short row_col_len,
                           short max_num_region);
void calculate_region_size_narrow(short* row_region_size, short min_region_size, short max_region_size,
                                  short row_col_len, short max_num_region);
void calculate_region_size_wide(short* row_region_size, short min_region_size, short max_region_size, short row_col_len,
                                short max_num_region);
