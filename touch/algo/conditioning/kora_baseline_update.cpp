// Baseline tracking, temperature-shock handling, the temporal noise filter and
// the rectangle detector.
#include "kora_baseline_update.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kora_image_ops.h"
#include "kora_legacy.h"
#include "kora_sat.h"
#include "kora_temporal_noise.h"
#include "vsl.h"

namespace {

// Temperature-shock detector state.
uint16_t TempShock_Count_HOT_TO_COLD = 0;
uint16_t TempShock_Count_COLD_TO_HOT = 0;
uint8_t TouchPalmDetectCnt[KORA_TEMP_SHOCK_REGIONS] = {};
short row_region_size[KORA_TEMP_SHOCK_ROW_BANDS] = {};
short col_region_size[KORA_TEMP_SHOCK_COL_BANDS] = {};
bool region_size_ready = false;

// The transposed image of the rectangle detector's second pass.
int16_t s_transposed[KORA_MAX_PIXELS];

inline uint16_t pixel_count() {
  return tr.PixelNum <= KORA_MAX_PIXELS ? tr.PixelNum : static_cast<uint16_t>(KORA_MAX_PIXELS);
}

// Extremes and flags shared by both baseline updates (steps 2 and 3);
// returns whether a touch holds the baseline.
bool measure_and_flag(int16_t* img, signal_conditioning_output_type* out, const kora_config_type* config) {
  int16_t mx = 0;
  int16_t mn = 0;
  uint16_t pmx = 0;
  uint16_t pmn = 0;
  Find_Max_Min(img, tr.PixelNum, &mx, &mn, &pmx, &pmn);
  if (out != nullptr) {
    out->max = mx;
    out->min = mn;
    out->posMax = pmx;
    out->posMin = pmn;
  }
  bool touch;
  if (mx > tr.ThreshVal) {
    tr.TouchdetectFlag = 1;
    tr.BaselineControlFlag |= KORA_BCF_TOUCH;
    touch = true;
  } else {
    // The touch decision of the previous frame stands.
    touch = tr.TouchdetectFlag != 0;
  }
  if (mx > tr.pthd) tr.BaselineControlFlag |= KORA_BCF_ABOVE_PTHD;
  if (mn < tr.nthd) tr.BaselineControlFlag |= KORA_BCF_BELOW_NTHD;
  if (mn < config->touchDetection.negativeTouchThd) tr.BaselineControlFlag |= KORA_BCF_NEG_TOUCH;
  return touch;
}

inline uint16_t sat_inc(uint16_t v) { return v == UINT16_MAX ? v : static_cast<uint16_t>(v + 1); }

void compute_regions() {
  if (region_size_ready) return;
  std::memset(row_region_size, 0, sizeof(row_region_size));
  std::memset(col_region_size, 0, sizeof(col_region_size));
  calculate_region_size(row_region_size, 7, 11, static_cast<short>(tr.Row), KORA_TEMP_SHOCK_ROW_BANDS);
  calculate_region_size(col_region_size, 7, 11, static_cast<short>(tr.Col), KORA_TEMP_SHOCK_COL_BANDS);
  region_size_ready = true;
}

// Longest run of samples inside [lo, hi] in one line; first = -1 for none.
void longest_run(const int16_t* line, int32_t n, int16_t lo, int16_t hi, int32_t* first, int32_t* last) {
  *first = -1;
  *last = -1;
  int32_t bestLen = 0;
  int32_t start = -1;
  for (int32_t i = 0; i <= n; ++i) {
    const bool in = i < n && line[i] >= lo && line[i] <= hi;
    if (in) {
      if (start < 0) start = i;
      continue;
    }
    if (start >= 0) {
      const int32_t len = i - start;
      if (len > bestLen) {
        bestLen = len;
        *first = start;
        *last = i - 1;
      }
      start = -1;
    }
  }
}

// Least common lag, in counts, the baseline follows, and how far from any
// sample of a touch (lines) a sample must lie to show it.
constexpr int16_t kCommonDriftCounts = 4;
constexpr int32_t kQuietReach = 2;

// Lag of each temperature-shock region in 1/256 counts, and whether it was
// measured; the drift follower's working set.
int32_t s_regionLag[KORA_TEMP_SHOCK_REGIONS];
bool s_regionKnown[KORA_TEMP_SHOCK_REGIONS];

// Where a line lies between the centres of its bands: the lower band of the
// pair and the weight of the upper one in 1/256, beyond the outer centres by
// the slope of the nearest pair. One band gives the band alone.
void band_weight(const short* sizes, int32_t bands, int32_t line, uint8_t* lower, int16_t* weight) {
  *lower = 0;
  *weight = 0;
  if (bands < 2) return;
  int32_t b = 0, at = 0;
  // Twice the centres of bands b and b + 1, in lines.
  int32_t c0 = sizes[0] - 1, c1 = 2 * sizes[0] + sizes[1] - 1;
  while (b + 2 < bands && 2 * line > c1) {
    at += sizes[b];
    ++b;
    c0 = c1;
    c1 = 2 * (at + sizes[b]) + sizes[b + 1] - 1;
  }
  *lower = static_cast<uint8_t>(b);
  *weight = static_cast<int16_t>((2 * line - c0) * 256 / (c1 - c0));
}

// Lags counted by value, from -kLagBins / 2 on; the lower median's value
// (its index) of k counted.
constexpr int32_t kLagBins = 256;
int32_t lower_median_bin(const uint16_t* counts, int32_t k) {
  const int32_t want = (k - 1) / 2;
  int32_t seen = 0, v = 0;
  // Four bins a step: their sum (at most the panel's samples, below 2^16)
  // is the top lane of the word times 0x0001..0001.
  static_assert(kLagBins % 4 == 0 && KORA_MAX_PIXELS < 65536);
  for (; v < kLagBins; v += 4) {
    uint64_t w;
    std::memcpy(&w, counts + v, sizeof w);
    const int32_t in = static_cast<int32_t>((w * 0x0001000100010001ull) >> 48);
    if (seen + in > want) break;
    seen += in;
  }
  for (; v < kLagBins; ++v) {
    seen += counts[v];
    if (seen > want) return v;
  }
  return kLagBins - 1;
}

// The column weights of the last update, one a column.
uint8_t s_colLower[KORA_MAX_PIXELS];
int16_t s_colWeight[KORA_MAX_PIXELS];

// Each row's loud samples widened by kQuietReach along the row, as bytes: a
// whole row of 64 at a time, so the sweeps have no ends of their own.
constexpr int32_t kNearWidth = 64;
uint8_t s_nearRow[kNearWidth][kNearWidth];

// Marks in scratch the samples within kQuietReach lines of a loud one (at or
// beyond level, either sign) and answers how many are left. A panel of at
// most 64 lines each way widens the loud samples along the rows, then down
// the columns, a row of bytes at a time.
int32_t mark_near_touches(const int16_t* img, int32_t rows, int32_t cols, int16_t level) {
  const int32_t n = rows * cols;
  const auto loud = [=](int16_t v) { return (v >= level) | (v <= -level); };
  // The same test in 16-bit lanes: -level beyond the range passes every sample.
  const int16_t negLevel = level == INT16_MIN ? INT16_MAX : static_cast<int16_t>(-level);
  const auto loud16 = [=](int16_t v) { return static_cast<uint8_t>((v >= level) | (v <= negLevel)); };
  int32_t quiet = n;
  if (rows <= kNearWidth && cols <= kNearWidth) {
    static_assert(kQuietReach == 2);
    for (int32_t y = 0; y < rows; ++y) {
      const int16_t* line = img + y * cols;
      uint8_t l[kNearWidth + 2 * kQuietReach] = {};  // cleared beyond the row's ends
#pragma omp simd
      for (int32_t x = 0; x < cols; ++x) l[x + kQuietReach] = loud16(line[x]);
      uint8_t* near = s_nearRow[y];
#pragma omp simd
      for (int32_t x = 0; x < kNearWidth; ++x) near[x] = l[x] | l[x + 1] | l[x + 2] | l[x + 3] | l[x + 4];
    }
    for (int32_t y = 0; y < rows; ++y) {
      uint8_t m[kNearWidth] = {};
      for (int32_t yy = std::max(0, y - kQuietReach); yy <= std::min(rows - 1, y + kQuietReach); ++yy) {
        const uint8_t* near = s_nearRow[yy];
#pragma omp simd
        for (int32_t x = 0; x < kNearWidth; ++x) m[x] |= near[x];
      }
      int16_t* mark = scratch + y * cols;
      int32_t marked = 0;
#pragma omp simd reduction(+ : marked)
      for (int32_t x = 0; x < cols; ++x) {
        mark[x] = m[x];
        marked += m[x];
      }
      quiet -= marked;
    }
    return quiet;
  }
  // A box around each run of loud samples in a row.
  std::memset(scratch, 0, sizeof(int16_t) * static_cast<size_t>(n));
  for (int32_t y = 0; y < rows; ++y) {
    const int16_t* line = img + y * cols;
    if (!any_sample(line, static_cast<uint32_t>(cols), loud)) continue;
    for (int32_t first = 0; first < cols; ++first) {
      if (!loud(line[first])) continue;
      int32_t last = first;
      while (last + 1 < cols && loud(line[last + 1])) ++last;
      const int32_t x0 = std::max(0, first - kQuietReach), x1 = std::min(cols - 1, last + kQuietReach);
      for (int32_t yy = std::max(0, y - kQuietReach); yy <= std::min(rows - 1, y + kQuietReach); ++yy) {
        for (int32_t j = x0 + yy * cols; j <= x1 + yy * cols; ++j) {
          quiet -= scratch[j] == 0 ? 1 : 0;
          scratch[j] = 1;
        }
      }
      first = last;
    }
  }
  return quiet;
}

// The panel drifts with temperature and supply, faster in one place than in
// another, also while a touch holds the baseline and faster than the slow
// update follows; a lag gathered so outlives the touch: after the lift it
// lifts the noise into ghosts and keeps the update held. The lag is read from
// the raw frame against the baseline (the display filter takes most of a
// smooth lag out of the delta image until the lag is large), at the quiet
// samples: those with no sample at or beyond limit (either sign) within
// kQuietReach lines. The median of them all is the common lag, that of each
// temperature-shock region with a quarter of it quiet the region's. A region
// follows its own lag where it stands clear of the common one by more than
// the noise of its median (and by a tenth of limit), and not by more than
// twice that or a quarter of limit: the uneven part of a drift gathers a few
// counts between ticks, a negative region, a wet patch or a hover stands out
// at once and is no drift. Other regions take their neighbours' lag. On each
// update tick while a quarter of the panel is quiet and the common lag lies
// within limit (beyond is no drift and left to the recovery), the panel rows'
// baseline takes the lags interpolated between the regions' centres, so the
// delta image stays flat under a touch too and no sample of a touch is ever
// learnt.
void follow_drift(const int16_t* img, int16_t limit) {
  const int32_t rows = tr.Row, cols = tr.Col, n = tr.PixelNum;
  if (rows <= 0 || cols <= 0 || rows * cols != n || n > IMAGE_OPS_MAX_WORK_SAMPLES || scratch == nullptr ||
      scratch2 == nullptr || raw_image == nullptr)
    return;
  compute_regions();
  int32_t rowBands = 0, colBands = 0, rowSum = 0, colSum = 0;
  while (rowBands < KORA_TEMP_SHOCK_ROW_BANDS && row_region_size[rowBands] > 0) rowSum += row_region_size[rowBands++];
  while (colBands < KORA_TEMP_SHOCK_COL_BANDS && col_region_size[colBands] > 0) colSum += col_region_size[colBands++];
  if (rowBands == 0 || colBands == 0 || rowSum != rows || colSum != cols) return;
  const int32_t quiet = mark_near_touches(img, rows, cols, limit);
  if (4 * quiet < n) return;
  // Each region's quiet lags counted by value (those beyond the counts'
  // range at its ends), their medians, and that of them all: the panel's
  // common lag. A median at an end is beyond any limit.
  uint16_t counts[kLagBins], all[kLagBins] = {};
  int16_t regionMedian[KORA_TEMP_SHOCK_REGIONS];
  bool regionQuiet[KORA_TEMP_SHOCK_REGIONS];
  int32_t regionCount[KORA_TEMP_SHOCK_REGIONS];
  int32_t q = 0, y0 = 0;
  for (int32_t rb = 0; rb < rowBands; ++rb) {
    int32_t x0 = 0;
    for (int32_t cb = 0; cb < colBands; ++cb) {
      const int32_t r = rb * colBands + cb;
      std::memset(counts, 0, sizeof(counts));
      int32_t k = 0;
      for (int32_t y = y0; y < y0 + row_region_size[rb]; ++y)
        for (int32_t i = y * cols + x0; i < y * cols + x0 + col_region_size[cb]; ++i) {
          if (scratch[i] != 0) continue;
          const int32_t lag = (static_cast<int32_t>(raw_image[i]) - baseline[i]) / 2;
          ++counts[std::clamp<int32_t>(lag + kLagBins / 2, 0, kLagBins - 1)];
          ++k;
        }
      regionCount[r] = k;
      regionQuiet[r] = 4 * k >= row_region_size[rb] * col_region_size[cb];
      regionMedian[r] = 0;
      if (regionQuiet[r]) {
        const int32_t bin = lower_median_bin(counts, k);
        regionQuiet[r] = bin > 0 && bin < kLagBins - 1;
        regionMedian[r] = static_cast<int16_t>(bin - kLagBins / 2);
      }
      for (int32_t v = 0; v < kLagBins; ++v) all[v] = static_cast<uint16_t>(all[v] + counts[v]);
      q += k;
      x0 += col_region_size[cb];
    }
    y0 += row_region_size[rb];
  }
  const int32_t commonBin = lower_median_bin(all, q);
  const int16_t common = static_cast<int16_t>(commonBin - kLagBins / 2);
  if (commonBin == 0 || commonBin == kLagBins - 1 || common <= -limit || common >= limit) return;
  // The noise of a region's median: the quiet samples' median distance from
  // the common lag is 0.674 of their deviation, and a median of k samples
  // has 1.253 / sqrt(k) of it; three of them.
  int32_t madCount = all[commonBin], d = 0;
  while (madCount <= (q - 1) / 2 && d < kLagBins) {
    ++d;
    madCount += (commonBin - d >= 0 ? all[commonBin - d] : 0) + (commonBin + d < kLagBins ? all[commonBin + d] : 0);
  }
  const float mad = static_cast<float>(d);
  const int32_t c = (common <= -kCommonDriftCounts || common >= kCommonDriftCounts) ? common : 0;
  bool any = false, moving = false;
  for (int32_t r = 0; r < rowBands * colBands; ++r) {
    const int32_t dev = regionMedian[r] - common;
    const float k = static_cast<float>(regionCount[r] > 0 ? regionCount[r] : 1);
    const int32_t least = std::max<int32_t>(limit / 10, static_cast<int32_t>(5.574f * mad / std::sqrt(k) + 0.5f));
    const int32_t most = std::max<int32_t>(limit / 4, 2 * least);
    s_regionKnown[r] = regionQuiet[r] && dev > -most && dev < most;
    const int32_t lag = c + ((dev <= -least || dev >= least) ? dev : 0);
    s_regionLag[r] = 256 * lag;
    any = any || s_regionKnown[r];
    moving = moving || (s_regionKnown[r] && lag != 0);
  }
  if (!any || !moving) return;
  // Regions without a lag take the mean of their known neighbours', spreading
  // out from the known ones.
  for (bool missing = true; missing;) {
    missing = false;
    bool known[KORA_TEMP_SHOCK_REGIONS];
    std::memcpy(known, s_regionKnown, sizeof(known));
    for (int32_t r = 0; r < rowBands * colBands; ++r) {
      if (known[r]) continue;
      const int32_t rb = r / colBands, cb = r % colBands;
      int32_t sum = 0, k = 0;
      const int32_t nb[4][2] = {{rb - 1, cb}, {rb + 1, cb}, {rb, cb - 1}, {rb, cb + 1}};
      for (const auto& p : nb) {
        if (p[0] < 0 || p[0] >= rowBands || p[1] < 0 || p[1] >= colBands || !known[p[0] * colBands + p[1]]) continue;
        sum += s_regionLag[p[0] * colBands + p[1]];
        ++k;
      }
      if (k == 0) {
        missing = true;
        continue;
      }
      s_regionLag[r] = sum / k;
      s_regionKnown[r] = true;
    }
  }
  // The lags between the centres, at twice the raw scale.
  for (int32_t x = 0; x < cols; ++x) band_weight(col_region_size, colBands, x, &s_colLower[x], &s_colWeight[x]);
  int32_t across[KORA_TEMP_SHOCK_COL_BANDS];
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t b = 0;
    int16_t w = 0;
    band_weight(row_region_size, rowBands, y, &b, &w);
    for (int32_t cb = 0; cb < colBands; ++cb) {
      const int32_t lo = s_regionLag[b * colBands + cb];
      const int32_t hi = rowBands < 2 ? lo : s_regionLag[(b + 1) * colBands + cb];
      across[cb] = lo + (hi - lo) * w / 256;
    }
    int16_t* line = baseline + y * cols;
    for (int32_t x = 0; x < cols; ++x) {
      const int32_t lo = across[s_colLower[x]];
      const int32_t hi = colBands < 2 ? lo : across[s_colLower[x] + 1];
      const int32_t lag = lo + (hi - lo) * s_colWeight[x] / 256;  // 1/256 counts
      line[x] = sat16(static_cast<int32_t>(line[x]) + (lag >= 0 ? (lag + 64) / 128 : -((64 - lag) / 128)));
    }
  }
}

}  // namespace

void kora_baseline_update_reset(void) {
  TempShock_Count_HOT_TO_COLD = 0;
  TempShock_Count_COLD_TO_HOT = 0;
  std::memset(TouchPalmDetectCnt, 0, sizeof(TouchPalmDetectCnt));
  std::memset(row_region_size, 0, sizeof(row_region_size));
  std::memset(col_region_size, 0, sizeof(col_region_size));
  region_size_ready = false;
}

void update_baseline(int16_t* img, signal_conditioning_output_type* out, kora_config_type* config) {
  if (img == nullptr || config == nullptr || raw_image == nullptr || baseline == nullptr || scratch == nullptr) {
    TOUCH_LOG(3, "update_baseline: no frame buffers");
    return;
  }
  // 1.
  tr.BaselineControlFlag = 0;
  tr.WaterIndicator = 0;
  // 2., 3.
  const bool touch = measure_and_flag(img, out, config);
  // 4. While a touch or a sample beyond the thresholds holds the baseline,
  // the drift alone is followed, on the update ticks.
  if (tr.Baseline_Mode == FIXED_BASELINE) return;
  if (touch || (tr.BaselineControlFlag & (KORA_BCF_ABOVE_PTHD | KORA_BCF_BELOW_NTHD)) != 0) {
    if (kora_frame_tick(tr.Count_Frame_Ready_Int, config->baselineProcess.updateFrameCount)) {
      const int16_t limit = tr.pthd < -tr.nthd ? tr.pthd : static_cast<int16_t>(-tr.nthd);
      follow_drift(img, limit);
    }
    return;
  }

  // 5. Rate by phase after the last reset.
  const kora_config_baseline_process_type& bp = config->baselineProcess;
  const int32_t n0 = bp.updateInitialRapidFrameCount;
  const int32_t f = tr.FrameAfterBaselineReset;
  uint32_t s = 0;
  if (f < n0 / 8) {
    s = tr.BaselineFactor >> 2;
  } else if (f < n0 / 2) {
    s = tr.BaselineFactor >> 1;
  } else if (f < n0 - 16) {
    s = tr.BaselineFactor;
  } else if (kora_frame_tick(tr.Count_Frame_Ready_Int, bp.updateFrameCount)) {
    s = tr.BaselineFactor;
  }
  if (s == 0) return;

  // 6. A time constant beyond the sample width leaves the baseline alone.
  uint32_t shift = s + 1u;
  if (shift > KORA_BASELINE_MAX_SHIFT) shift = KORA_BASELINE_MAX_SHIFT;
  // The background rows follow too: the noise estimate reads them against
  // their baseline, and a drift they never lose (a temperature gradient
  // across the lines) would grow into a noise category of its own.
  const uint16_t p = tr.PixelNNoiseNum;
  image_subtract(scratch, raw_image, baseline, p);
  image_shift(scratch, scratch, p, 0, static_cast<u8>(shift), 0);
  image_add(baseline, baseline, scratch, p);
}

void update_baseline_TempShock(int16_t* img, signal_conditioning_output_type* out, kora_config_type* config) {
  if (img == nullptr || config == nullptr || baseline == nullptr) {
    TOUCH_LOG(3, "update_baseline_TempShock: no frame buffers");
    return;
  }
  if (tr.Baseline_Mode == FIXED_BASELINE) return;
  tr.BaselineControlFlag = 0;
  (void)measure_and_flag(img, out, config);
  image_subtract_shift_add(baseline, img, tr.PixelNum, static_cast<u8>((tr.BaselineFactor >> 2) & 255u),
                           static_cast<s16>(tr.ThreshVal >> 1));
}

void TemperatureShockProcess_v2(uint8_t tp_debounce, uint16_t det_thd, uint16_t det_cnt, uint16_t finger_thd,
                                uint16_t palm_thd, uint16_t cnt_thd) {
  if (image == nullptr) return;
  const uint16_t p = pixel_count();
  const uint32_t rows = tr.Row;
  const uint32_t cols = tr.Col;
  if (p == 0 || rows * cols > p) return;

  // 1.
  compute_regions();

  // 2. Quiet panel.
  int16_t mx = 0;
  int16_t mn = 0;
  Find_MAX_MIN(image, p, &mx, &mn);
  const int32_t hi = det_thd;
  const int32_t lo = -static_cast<int32_t>(det_thd);
  if (mx < hi && mn > lo) {
    TempShock_Count_HOT_TO_COLD = 0;
    TempShock_Count_COLD_TO_HOT = 0;
    return;
  }
  uint32_t above = 0;
  uint32_t below = 0;
  for (uint32_t i = 0; i < p; ++i) {
    if (image[i] > hi) ++above;
    if (image[i] < lo) ++below;
  }
  if ((mn > lo && above < det_cnt) || (mx < hi && below < det_cnt)) {
    TempShock_Count_HOT_TO_COLD = 0;
    TempShock_Count_COLD_TO_HOT = 0;
    return;
  }

  // 3.
  for (uint8_t& c : TouchPalmDetectCnt)
    if (c != 0) --c;

  // 4. Regions: row bands outer, column bands inner.
  const uint32_t palmLimit = p / 32u;
  bool hot = false;
  bool cold = false;
  uint32_t r0 = 0;
  for (int rb = 0; rb < KORA_TEMP_SHOCK_ROW_BANDS; ++rb) {
    const int32_t rs = row_region_size[rb];
    if (rs <= 0) continue;
    if (r0 + static_cast<uint32_t>(rs) > rows) break;
    uint32_t c0 = 0;
    for (int cb = 0; cb < KORA_TEMP_SHOCK_COL_BANDS; ++cb) {
      const int32_t cs = col_region_size[cb];
      if (cs <= 0) continue;
      if (c0 + static_cast<uint32_t>(cs) > cols) break;
      const int r = rb * KORA_TEMP_SHOCK_COL_BANDS + cb;
      int32_t regionMax = INT16_MIN;
      uint32_t palmHi = 0, palmLo = 0, hotCnt = 0, coldCnt = 0;
      for (uint32_t y = r0; y < r0 + static_cast<uint32_t>(rs); ++y) {
        for (uint32_t x = c0; x < c0 + static_cast<uint32_t>(cs); ++x) {
          const int32_t v = image[y * cols + x];
          if (v > regionMax) regionMax = v;
          if (v > static_cast<int32_t>(palm_thd)) ++palmHi;
          if (v < -static_cast<int32_t>(palm_thd)) ++palmLo;
          if (v > hi) ++hotCnt;
          if (v < lo) ++coldCnt;
        }
      }
      const uint32_t n = static_cast<uint32_t>(rs) * static_cast<uint32_t>(cs);
      if (regionMax > static_cast<int32_t>(finger_thd) || palmHi > palmLimit || palmLo > palmLimit) {
        TouchPalmDetectCnt[r] = tp_debounce;
      } else if (TouchPalmDetectCnt[r] == 0) {
        if (hotCnt > n - n / 8) {
          hot = true;
          tr.Temp_Shock_type = 1;
        } else if (coldCnt > n - n / 8) {
          cold = true;
          tr.Temp_Shock_type = 2;
        }
      }
      c0 += static_cast<uint32_t>(cs);
    }
    r0 += static_cast<uint32_t>(rs);
  }

  // 5.
  if (hot) {
    TempShock_Count_HOT_TO_COLD = sat_inc(TempShock_Count_HOT_TO_COLD);
    if (TempShock_Count_HOT_TO_COLD == cnt_thd) {
      TempShock_Count_HOT_TO_COLD = 0;
      tr.Temp_shock_happened = 1;
      tr.Temp_shock_counter = 0;
    }
    if (TempShock_Count_COLD_TO_HOT != 0) --TempShock_Count_COLD_TO_HOT;
  } else if (cold) {
    TempShock_Count_COLD_TO_HOT = sat_inc(TempShock_Count_COLD_TO_HOT);
    if (TempShock_Count_COLD_TO_HOT == cnt_thd) {
      TempShock_Count_COLD_TO_HOT = 0;
      tr.Temp_shock_happened = 1;
      tr.Temp_shock_counter = 0;
    }
    if (TempShock_Count_HOT_TO_COLD != 0) --TempShock_Count_HOT_TO_COLD;
  } else {
    if (TempShock_Count_HOT_TO_COLD != 0) --TempShock_Count_HOT_TO_COLD;
    if (TempShock_Count_COLD_TO_HOT != 0) --TempShock_Count_COLD_TO_HOT;
  }
}

int temporal_filter_noise(int16_t* img, int numNodes, uint8_t level, kora_config_type* config) {
  // 1.
  if (level == 0) {
    // An unaveraged frame goes on to palm and water processing, which reuse
    // the averager's sum buffer: the group in progress cannot continue.
    kora_temporal_noise_end_group();
    return 0;
  }
  // 2.
  if (level >= 6) {
    TOUCH_LOG(3, "BUG: NL too high! dropping frame!!\n");
    return -1;
  }
  if (img == nullptr || config == nullptr) {
    TOUCH_LOG(3, "temporal_filter_noise: no image or configuration");
    return -1;
  }
  // The filters run over the frame buffers, which hold PixelNNoiseNum samples.
  int32_t n = numNodes;
  if (n > tr.PixelNNoiseNum) n = tr.PixelNNoiseNum;
  if (n > INT16_MAX) n = INT16_MAX;
  if (n <= 0) return 0;

  // 3.
  const kora_config_noise_level_filter_type& nl = config->frameDataFiltering.noiseLevel[level - 1];
  const uint32_t a = nl.linearAvgFrameCount;
  const int32_t avgFrames =
      a > static_cast<uint32_t>(KORA_LINEAR_AVG_MAX_FRAMES) ? KORA_LINEAR_AVG_MAX_FRAMES : static_cast<int32_t>(a);
  const int16_t shift = nl.smoothingFactor > KORA_SMOOTH_MAX_SHIFT ? static_cast<int16_t>(KORA_SMOOTH_MAX_SHIFT)
                                                                   : static_cast<int16_t>(nl.smoothingFactor);
  if (avgFrames >= 2) {
    if (LinearAverageImage(static_cast<int8_t>(avgFrames), img, static_cast<int16_t>(n)) == 0) {
      tr.ImageProcessDone = 1;
      const uint64_t t = (static_cast<uint64_t>(tr.pTrackThreshold) * nl.trackingFactor) >> 7;
      tr.noisy_pTrackThreshold = t > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(t);
      return -1;
    }
  } else {
    kora_temporal_noise_end_group();
  }
  // 4.
  SmoothImage(shift, img, static_cast<int16_t>(n), avgFrames >= 2 ? avgFrames : 1);
  return 0;
}

uint16_t ComparePixelsWithThd(int16_t* img, uint16_t n, int16_t thd, uint8_t below) {
  if (img == nullptr) return 0;
  uint16_t count = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (below ? img[i] < thd : img[i] > thd) ++count;
  return count;
}

namespace {

// The image at twice the raw scale into scratch; false without buffers.
bool doubled_image_in_scratch() {
  if (image == nullptr || baseline == nullptr || scratch == nullptr) return false;
  image_shift(scratch, image, pixel_count(), 1, 1, 0);
  return true;
}

}  // namespace

void TryResetBaseline(void) {
  if (doubled_image_in_scratch()) image_add(baseline, baseline, scratch, pixel_count());
}

void Recover_TryResetBaseline(void) {
  if (doubled_image_in_scratch()) image_subtract(baseline, baseline, scratch, pixel_count());
}

Bool ifRectangularSub(const int16_t* img, uint8_t row, uint8_t col, int16_t recMax, int16_t recMin, int16_t restMax,
                      int16_t restMin, uint8_t lenInRow, uint8_t restThre, uint8_t recRowThre, uint8_t recColThre) {
  if (img == nullptr) return 0;
  uint32_t outside = 0;
  uint32_t rectRows = 0;
  bool started = false;
  bool closed = false;
  int32_t prevFirst = -1;
  int32_t prevLast = -1;
  for (int32_t r = 0; r < row; ++r) {
    const int16_t* line = img + r * col;
    int32_t first = -1;
    int32_t last = -1;
    longest_run(line, col, recMin, recMax, &first, &last);
    // 1. Samples beside the run that leave the rest band.
    for (int32_t c = 0; c < col; ++c) {
      if (first >= 0 && c >= first && c <= last) continue;
      if (line[c] < restMin || line[c] > restMax) ++outside;
    }
    // 2. Growth of the rectangle.
    if (closed) continue;
    const bool qualifies = first >= 0 && last - first >= lenInRow;
    if (!started) {
      if (qualifies) {
        started = true;
        rectRows = 1;
        prevFirst = first;
        prevLast = last;
      }
      continue;
    }
    if (!qualifies) {
      closed = true;
      continue;
    }
    const int32_t overlap = (last < prevLast ? last : prevLast) - (first > prevFirst ? first : prevFirst) + 1;
    if (overlap >= recColThre) {
      ++rectRows;
      prevFirst = first;
      prevLast = last;
    } else {
      closed = true;
    }
  }
  // 3.
  if (rectRows == 0) return recRowThre < 1 ? 1 : 0;  // restThre, unsigned, is never negative
  return (outside <= restThre && rectRows >= recRowThre) ? 1 : 0;
}

Bool ifRectangular(const int16_t* img, kora_config_rectangular_config_type rect_config) {
  if (rect_config.enableRectangularDetection == 0 || img == nullptr) return 0;
  const uint32_t rows = tr.Row;
  const uint32_t cols = tr.Col;
  if (rows == 0 || cols == 0 || rows > UINT8_MAX || cols > UINT8_MAX || rows * cols > KORA_MAX_PIXELS) return 0;
  const uint8_t restThre = static_cast<uint8_t>((3u * cols) & 0xFFu);
  if (ifRectangularSub(img, static_cast<uint8_t>(rows), static_cast<uint8_t>(cols), 1000, 100, 100, -100, 11, restThre,
                       2, 5))
    return 1;
  transpose(s_transposed, img, static_cast<u16>(rows), static_cast<u16>(cols));
  return ifRectangularSub(s_transposed, static_cast<uint8_t>(cols), static_cast<uint8_t>(rows), 1000, 100, 100, -100, 9,
                          restThre, 2, 5);
}
