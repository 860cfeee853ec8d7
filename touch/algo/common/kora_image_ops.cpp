#include "kora_image_ops.h"

#include "kora_sat.h"

#include <cstring>

namespace {

// Low 16 bits of a 32-bit value, as a signed sample.

// Symmetric right shift: truncates toward zero. Amounts of 31 or more leave
// nothing of a 16-bit sample.
inline int32_t sym(int32_t v, uint32_t f) {
  if (f >= 31) return 0;
  return v >= 0 ? (v >> f) : -((-v) >> f);
}

// Left shift in 32 bits, wrapped to 16 bits.
inline s16 shl16(int32_t v, uint32_t f) {
  if (f >= 32) return 0;
  return wrap16(static_cast<uint32_t>(v) << f);
}

inline int32_t shifted(s16 v, Bool left, u8 factor) {
  return left ? static_cast<int32_t>(shl16(v, factor)) : sym(v, factor);
}

inline void swap16(s16* a, uint32_t i, uint32_t j) {
  const s16 t = a[i];
  a[i] = a[j];
  a[j] = t;
}

inline u16 lower_median_index(u16 n) {
  return (n & 1u) != 0 ? static_cast<u16>((n - 1) / 2) : static_cast<u16>(n / 2 - 1);
}

}  // namespace

// ---- element-wise ----

void image_shift(s16* dst, s16* src, u16 count, Bool left, u8 factor, Bool neg) {
  if (left && !neg && factor < 32) {
    // The common doubling: one lane operation per sample.
#pragma omp simd
    for (u32 i = 0; i < count; ++i)
      dst[i] = wrap16(static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(src[i])) << factor));
    return;
  }
  if (!left && !neg && factor < 31) {
    // Symmetric right shift without a branch: shift the magnitude, restore
    // the sign (s is -1 for a negative sample, else 0).
#pragma omp simd
    for (u32 i = 0; i < count; ++i) {
      const int32_t v = src[i];
      const int32_t s = v >> 31;
      dst[i] = wrap16(((((v ^ s) - s) >> factor) ^ s) - s);
    }
    return;
  }
  for (u32 i = 0; i < count; ++i) {
    // The shifted value already fits 16 bits; wrapping t keeps -(-32768) at -32768.
    const s16 t = wrap16(shifted(src[i], left, factor));
    dst[i] = neg ? wrap16(-static_cast<int32_t>(t)) : t;
  }
}

void image_multiply(s16* dst, s16* src, u16 count, s16 constant) {
  for (u32 i = 0; i < count; ++i) dst[i] = wrap16(static_cast<int32_t>(src[i]) * constant);
}

void image_thd(s16* dst, s16* src, u16 count, s16 thdl, s16 thdh) {
  for (u32 i = 0; i < count; ++i) dst[i] = (src[i] >= thdl && src[i] <= thdh) ? src[i] : 0;
}

void image_subtract(s16* dst, s16* src, s16* src2, u16 count) {
#pragma omp simd
  for (u32 i = 0; i < count; ++i) dst[i] = wrap16(static_cast<int32_t>(src[i]) - src2[i]);
}

void image_add(s16* dst, s16* src, s16* src2, u16 count) {
#pragma omp simd
  for (u32 i = 0; i < count; ++i) dst[i] = wrap16(static_cast<int32_t>(src[i]) + src2[i]);
}

void Sub_c(s16* dptr, s16* sptr, s16 constant, u16 count) {
  for (u32 i = 0; i < count; ++i) dptr[i] = wrap16(static_cast<int32_t>(sptr[i]) - constant);
}

void image_subtract_shift_add(s16* dst, s16* src, u16 count, u8 factor, s16 thd) {
  const uint32_t f = static_cast<uint32_t>(factor) + 1u;
  for (u32 i = 0; i < count; ++i) {
    if (src[i] >= thd) continue;
    const s16 v = wrap16(sym(src[i], f));
    src[i] = v;
    dst[i] = wrap16(static_cast<int32_t>(dst[i]) + v);
  }
}

void image_manipulate(s16* dst, s16* src, u16 count, Bool add, Bool left, u8 factor) {
  for (u32 i = 0; i < count; ++i) {
    const int32_t t = shifted(src[i], left, factor);
    dst[i] = add ? wrap16(static_cast<int32_t>(dst[i]) + t) : wrap16(static_cast<int32_t>(dst[i]) - t);
  }
}

// ---- reductions and statistics ----

s32 Sum(s16* ptr, u16 count) {
  // 65535 samples of at most 32768 in size cannot leave the 32-bit range.
  s32 s = 0;
  for (u32 i = 0; i < count; ++i) s += ptr[i];
  return s;
}

s16 image_avg(s16* src, u16 count) {
  if (count == 0) return 0;
  return wrap16(Sum(src, count) / static_cast<s32>(count));
}

namespace {

// Sum of squared 16-bit deviations from avg, wrapping in unsigned 32 bits.
uint32_t squared_deviations(const s16* src, s16 avg, u16 count) {
  uint32_t sum = 0;
  for (u32 i = 0; i < count; ++i) {
    const int32_t d = wrap16(static_cast<int32_t>(src[i]) - avg);
    sum += static_cast<uint32_t>(d * d);
  }
  return sum;
}

}  // namespace

u32 STDCalculation(s16* src, u16 count) {
  if (count < 2) return 0;
  const s16 avg = image_avg(src, count);
  return squared_deviations(src, avg, count) / (static_cast<uint32_t>(count) - 1u);
}

s16 image_std(s16* src, s16 avg, u16 count, u8 mode) {
  const uint32_t divisor = mode == 1 ? (count > 0 ? static_cast<uint32_t>(count) - 1u : 0u) : count;
  if (divisor == 0) return 0;
  const uint32_t q = squared_deviations(src, avg, count) / divisor;
  return q > 32767u ? static_cast<s16>(32767) : static_cast<s16>(q);
}

u16 Sum_image_thd(s16* src, s16 pThd, s16 nThd, u16 count) {
  uint32_t s = 0;
  for (u32 i = 0; i < count; ++i) {
    const int32_t v = src[i];
    if (v >= pThd)
      s += static_cast<uint32_t>(v);
    else if (v <= nThd)
      s += static_cast<uint32_t>(-v);
  }
  return static_cast<u16>(s);
}

void Find_MAX_MIN(short* ptr, unsigned short count, short* Max, short* Min) {
  if (count == 0) {
    *Max = 0;
    *Min = 0;
    return;
  }
  short mx = ptr[0];
  short mn = ptr[0];
#pragma omp simd reduction(max : mx) reduction(min : mn)
  for (u32 i = 1; i < count; ++i) {
    mx = ptr[i] > mx ? ptr[i] : mx;
    mn = ptr[i] < mn ? ptr[i] : mn;
  }
  *Max = mx;
  *Min = mn;
}

void Find_Max_Min(s16* ptr, u16 count, s16* Max, s16* Min, u16* pMax, u16* pMin) {
  s16 mx = 0;
  s16 mn = 0;
  u16 imx = 0;
  u16 imn = 0;
  if (count > 0) {
    // One pass over blocks on vector lanes keeps the block where each extreme
    // first appears (a later block must beat it strictly); only those two
    // blocks are walked for the first sample that holds it.
    constexpr u32 kBlock = 128;
    mx = ptr[0];
    mn = ptr[0];
    u32 bmx = 0, bmn = 0;
    const auto keep = [&](u32 b, s16 bx, s16 bn) {
      if (bx > mx) {
        mx = bx;
        bmx = b;
      }
      if (bn < mn) {
        mn = bn;
        bmn = b;
      }
    };
    u32 b = 0;
    // Whole blocks have a fixed trip count, which the compiler puts on vector
    // lanes with their reduction in registers (a simd pragma here would set
    // the lanes up in memory for every block).
    for (; b + kBlock <= count; b += kBlock) {
      const s16* blk = ptr + b;
      s16 bx = blk[0], bn = blk[0];
      for (u32 i = 0; i < kBlock; ++i) {
        bx = blk[i] > bx ? blk[i] : bx;
        bn = blk[i] < bn ? blk[i] : bn;
      }
      keep(b, bx, bn);
    }
    if (b < count) {
      s16 bx = ptr[b], bn = ptr[b];
      for (u32 i = b; i < count; ++i) {
        bx = ptr[i] > bx ? ptr[i] : bx;
        bn = ptr[i] < bn ? ptr[i] : bn;
      }
      keep(b, bx, bn);
    }
    imx = static_cast<u16>(bmx);
    while (ptr[imx] != mx) ++imx;
    imn = static_cast<u16>(bmn);
    while (ptr[imn] != mn) ++imn;
  }
  if (Max != nullptr) *Max = mx;
  if (Min != nullptr) *Min = mn;
  if (pMax != nullptr) *pMax = imx;
  if (pMin != nullptr) *pMin = imn;
}

u16 first_index_of(const s16* ptr, u16 count, s16 v) {
  // Blocks of 128 are tested on vector lanes (a short block is unrolled into
  // single tests instead); the block that holds v is walked.
  constexpr u32 kBlock = 128;
  u32 b = 0;
  for (; b + kBlock <= count; b += kBlock) {
    s16 hit = 0;  // sample-wide, so that the lanes hold samples
#pragma omp simd reduction(| : hit)
    for (u32 i = 0; i < kBlock; ++i) hit = static_cast<s16>(hit | (ptr[b + i] == v ? 1 : 0));
    if (hit != 0) break;
  }
  for (u32 i = b; i < count; ++i)
    if (ptr[i] == v) return static_cast<u16>(i);
  return count;
}

s16 Find_Max(s16* Image, s16 npixel) {
  if (npixel <= 0) return 0;
  s16 m = Image[0];
  for (int32_t i = 1; i < npixel; ++i)
    if (Image[i] > m) m = Image[i];
  return m;
}

s16 Find_Min(s16* Image, s16 npixel) {
  if (npixel <= 0) return 0;
  s16 m = Image[0];
  for (int32_t i = 1; i < npixel; ++i)
    if (Image[i] < m) m = Image[i];
  return m;
}

u32 Find_Max_Long(u32* Image, u16 npixel) {
  if (npixel == 0) return 0;
  u32 m = Image[0];
  for (u32 i = 1; i < npixel; ++i)
    if (Image[i] > m) m = Image[i];
  return m;
}

// ---- selection and medians ----

s16 kth_select(s16* a, u16 n, u16 k) {
  if (n == 0 || k >= n) return 0;
  uint32_t l = 0;
  uint32_t r = static_cast<uint32_t>(n) - 1u;
  for (;;) {
    if (r <= l + 1) {
      if (r == l + 1 && a[r] < a[l]) swap16(a, l, r);
      return a[k];
    }
    const uint32_t mid = (l + r) / 2;
    swap16(a, mid, l + 1);
    if (a[l] > a[r]) swap16(a, l, r);
    if (a[l + 1] > a[r]) swap16(a, l + 1, r);
    if (a[l] > a[l + 1]) swap16(a, l, l + 1);
    // a[l] <= p <= a[r] bound both scans.
    const s16 p = a[l + 1];
    uint32_t i = l + 1;
    uint32_t j = r;
    for (;;) {
      do ++i;
      while (a[i] < p);
      do --j;
      while (a[j] > p);
      if (j < i) break;
      swap16(a, i, j);
    }
    a[l + 1] = a[j];
    a[j] = p;
    if (j >= k) r = j - 1;
    if (j <= k) l = i;
  }
}

namespace {

// Samples that span at most this many values are counted rather than
// partitioned: counting has no branch on the data but its last step, where a
// partition mispredicts on nearly every step of a short noisy line.
constexpr int32_t kCountingMaxSpan = 256;

// The value sorting would put at index k, for samples in [lo, lo + span);
// the array is only read. Needs k < n.
s16 counting_select(const s16* a, u16 n, u16 k, s16 lo, int32_t span) {
  u16 counts[kCountingMaxSpan];
  std::memset(counts, 0, sizeof(counts[0]) * static_cast<size_t>(span));
  for (u32 i = 0; i < n; ++i) ++counts[a[i] - lo];
  u32 seen = 0;
  for (int32_t b = 0; b < span; ++b) {
    seen += counts[b];
    if (seen > k) return wrap16(lo + b);
  }
  return 0;  // not reached: the counts add up to n
}

}  // namespace

s16 median_kth_select(s16* array, u16 n) {
  if (n == 0 || n > IMAGE_OPS_MAX_WORK_SAMPLES) return 0;
  s16 mx = 0;
  s16 mn = 0;
  Find_MAX_MIN(array, n, &mx, &mn);
  const int32_t span = static_cast<int32_t>(mx) - mn + 1;
  if (span <= kCountingMaxSpan) return counting_select(array, n, lower_median_index(n), mn, span);
  s16 work[IMAGE_OPS_MAX_WORK_SAMPLES];
  std::memcpy(work, array, static_cast<size_t>(n) * sizeof(s16));
  return kth_select(work, n, lower_median_index(n));
}

s16 median_kth_select_v2(s16* array, u16 n) { return median_kth_select(array, n); }

void median_row(s16* image, s16* medians, u16 row, u16 col) {
  for (u32 r = 0; r < row; ++r) medians[r] = median_kth_select(image + static_cast<size_t>(r) * col, col);
}

void median_col(s16* image, s16* medians, u16 row, u16 col) {
  if (row == 0 || row > IMAGE_OPS_MAX_WORK_SAMPLES) {
    for (u32 c = 0; c < col; ++c) medians[c] = 0;
    return;
  }
  s16 work[IMAGE_OPS_MAX_WORK_SAMPLES];
  for (u32 c = 0; c < col; ++c) {
    for (u32 j = 0; j < row; ++j) work[j] = image[static_cast<size_t>(j) * col + c];
    medians[c] = kth_select(work, row, lower_median_index(row));
  }
}

// ---- matrix and layout ----

void transpose(s16* dest, const s16* src, u16 height, u16 width) {
  for (u32 i = 0; i < height; ++i)
    for (u32 j = 0; j < width; ++j) dest[static_cast<size_t>(j) * height + i] = src[static_cast<size_t>(i) * width + j];
}

void Matrix_Multiplication(s16* dst, s16* src, s16* inv, u16 rows, u16 cols, u16 shift_factor) {
  for (u32 i = 0; i < rows; ++i) {
    for (u32 j = 0; j < cols; ++j) {
      // The 32-bit sum wraps as the DSP's does.
      uint32_t s = 0;
      for (u32 k = 0; k < rows; ++k)
        s += static_cast<uint32_t>(static_cast<int32_t>(src[static_cast<size_t>(k) * cols + j]) * inv[(i + k) % rows]);
      const int32_t ss = static_cast<int32_t>(s);
      const int32_t shiftedSum = shift_factor >= 31 ? (ss < 0 ? -1 : 0) : (ss >> shift_factor);
      dst[static_cast<size_t>(i) * cols + j] = wrap16(shiftedSum);
    }
  }
}

// ---- region partition ----

namespace {

int32_t region_size(short len, int32_t c) { return static_cast<int32_t>(wrap16(len / c)); }

bool fits(short len, int32_t c, short lo, short hi) {
  const int32_t s = region_size(len, c);
  return s >= lo && s <= hi;
}

void fill_regions(short* out, short len, int32_t c) {
  const int32_t s = region_size(len, c);
  const int32_t rem = len % c;
  for (int32_t m = 1; m <= c; ++m) out[m - 1] = wrap16(m > c - rem ? s + 1 : s);
}

void fill_halves(short* out, short len) {
  out[0] = static_cast<short>(len >> 1);
  out[1] = wrap16(static_cast<int32_t>(len) - (len >> 1));
}

// Counts from start down to 2; the first that fits is written, else the halves.
void partition_downward(short* out, short lo, short hi, short len, int32_t start) {
  if (start < 1) return;
  for (int32_t c = start; c >= 2; --c) {
    if (fits(len, c, lo, hi)) {
      fill_regions(out, len, c);
      return;
    }
  }
  fill_halves(out, len);
}

}  // namespace

void calculate_region_size(short* row_region_size, short min_region_size, short max_region_size, short row_col_len,
                           short max_num_region) {
  const int32_t half = static_cast<int32_t>(row_col_len) / 2 + 1;
  const int32_t start = half < max_num_region ? half : static_cast<int32_t>(max_num_region);
  partition_downward(row_region_size, min_region_size, max_region_size, row_col_len, start);
}

void calculate_region_size_narrow(short* row_region_size, short min_region_size, short max_region_size,
                                  short row_col_len, short max_num_region) {
  partition_downward(row_region_size, min_region_size, max_region_size, row_col_len, max_num_region);
}

void calculate_region_size_wide(short* row_region_size, short min_region_size, short max_region_size, short row_col_len,
                                short max_num_region) {
  if (max_num_region <= 1 || row_col_len <= 1) return;
  const int32_t half = static_cast<int32_t>(row_col_len) / 2 + 1;
  for (int32_t c = 2; c <= max_num_region && c <= half; ++c) {
    if (fits(row_col_len, c, min_region_size, max_region_size)) {
      fill_regions(row_region_size, row_col_len, c);
      return;
    }
  }
}
