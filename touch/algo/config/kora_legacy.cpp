// The older touch engine's records and configuration load, and the display
// filter that removes each panel line's common offset.
#include "kora_legacy.h"

#include <cstring>

#include "kora_image_ops.h"
#include "vsl.h"

touch_runtime tr;
touch_config tc;
uint8_t axis_swap = 0;
chip_type_t chip_type = CHIP_KA01;

namespace {

constexpr uint16_t kRangeFlip = 0x8000;
constexpr uint16_t kRangeMask = 0x7FFF;

inline uint16_t u16_of(int16_t v) { return static_cast<uint16_t>(v); }
inline int16_t s16_of(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Lowers the 15-bit range by one, keeping the flip bit; a zero range stays 0.
uint16_t decrement_range(uint16_t r) {
  if ((r & kRangeMask) == 0) return r;
  return static_cast<uint16_t>((r & kRangeFlip) | ((r & kRangeMask) - 1));
}

// Candidate values lo < v < hi of at most this many distinct values are
// counted into a histogram; wider bounds gather the candidates and select.
constexpr int32_t kHistogramMaxSpan = 256;
// A bucket counts at most one line.
static_assert(KORA_DISPLAY_FILTER_MAX_LINE < 256);

// The lower median of the n <= 52 samples strictly inside (lo, hi) of a line
// taken every `stride` entries; 0 unless 1..limit were found. Candidates of at
// most kHistogramMaxSpan values go into a histogram (one pass, then a walk of
// eight buckets a step); wider bounds gather them and select.
int16_t line_median(const int16_t* line, uint32_t n, uint32_t stride, int16_t lo, int16_t hi, uint32_t limit) {
  const int32_t span = static_cast<int32_t>(hi) - lo - 1;  // values lo + 1 .. hi - 1
  if (span <= 0) return 0;                                 // no value is inside
  const int16_t* end = line + n * stride;
  if (span > kHistogramMaxSpan) {
    int16_t cand[KORA_DISPLAY_FILTER_MAX_LINE];
    uint32_t count = 0;
    // Every sample is written, only those inside are kept: no branch on the
    // data. count never passes the samples read, so the write stays inside.
    for (const int16_t* p = line; p < end; p += stride) {
      cand[count] = *p;
      count += (lo < *p && *p < hi) ? 1u : 0u;
    }
    return count >= 1 && count <= limit ? median_kth_select(cand, static_cast<u16>(count)) : 0;
  }
  const uint32_t first = static_cast<uint32_t>(static_cast<int32_t>(lo) + 1);
  const uint32_t width = static_cast<uint32_t>(span);
  // Buckets in whole words, cleared; a sample outside goes to the bucket
  // past them all, so the pass holds no branch on the data.
  const uint32_t words = (width + 7) / 8;
  uint64_t buckets[kHistogramMaxSpan / 8 + 1];
  static_assert(kHistogramMaxSpan % 8 == 0);
  for (uint32_t w = 0; w < words; ++w) buckets[w] = 0;
  buckets[kHistogramMaxSpan / 8] = 0;
  uint8_t* hist = reinterpret_cast<uint8_t*>(buckets);
  constexpr uint32_t kOutsideBucket = kHistogramMaxSpan;
  const auto bucket = [=](int16_t v) {
    const uint32_t b = static_cast<uint32_t>(static_cast<int32_t>(v)) - first;
    return b < width ? b : kOutsideBucket;
  };
  // Four samples a pass, then the rest.
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int16_t* p = line + i * stride;
    ++hist[bucket(p[0])];
    ++hist[bucket(p[stride])];
    ++hist[bucket(p[2 * stride])];
    ++hist[bucket(p[3 * stride])];
  }
  for (; i < n; ++i) ++hist[bucket(line[i * stride])];
  const uint32_t count = n - hist[kOutsideBucket];
  if (count == 0 || count > limit) return 0;
  const uint32_t k = (count - 1) / 2;  // lower median
  // Eight buckets a step: the sum of a word's bytes (each at most 52, all
  // eight at most n < 256) is its top byte times 0x0101..01.
  uint32_t seen = 0, w = 0;
  for (; w + 1 < words; ++w) {
    uint64_t v;
    std::memcpy(&v, hist + 8 * w, sizeof v);
    const uint32_t in = static_cast<uint32_t>((v * 0x0101010101010101ull) >> 56);
    if (seen + in > k) break;
    seen += in;
  }
  uint32_t b = 8 * w;
  for (;; ++b) {
    seen += hist[b];
    if (seen > k) break;
  }
  return s16_of(first + b);
}

// Samples side by side in one sweep: one vector register of 16-bit samples.
constexpr uint32_t kLanes = 8;

// The candidates lo < v < hi of a row of n < 256 samples (checked by the
// caller), on kLanes sample-wide lanes; the last samples as a block that ends
// at the row's end, whose lanes counted already count nothing.
uint32_t count_candidates(const int16_t* row, uint32_t n, int16_t lo, int16_t hi) {
  int16_t lanes[kLanes] = {};
  uint32_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    const int16_t* p = row + i;
#pragma omp simd
    for (uint32_t k = 0; k < kLanes; ++k) {
      const int16_t v = p[k];
      const int16_t in = static_cast<int16_t>((lo < v) & (v < hi));
      lanes[k] = static_cast<int16_t>(lanes[k] + in);
    }
  }
  if (i < n && n >= kLanes) {
    const uint32_t b = n - kLanes;
    const int16_t* p = row + b;
#pragma omp simd
    for (uint32_t k = 0; k < kLanes; ++k) {
      const int16_t v = p[k];
      const int16_t in = static_cast<int16_t>((lo < v) & (v < hi) & (b + k >= i));
      lanes[k] = static_cast<int16_t>(lanes[k] + in);
    }
  } else {
    for (; i < n; ++i) lanes[0] = static_cast<int16_t>(lanes[0] + ((lo < row[i]) & (row[i] < hi)));
  }
  uint32_t count = 0;
  for (uint32_t k = 0; k < kLanes; ++k) count += static_cast<uint16_t>(lanes[k]);
  return count;
}

// Removes the median of a row of n samples (line stage).
void remove_row_median(int16_t* row, uint32_t n, int16_t lo, int16_t hi, uint32_t limit) {
  // A row with more samples than the limit often has too many candidates:
  // count them on vector lanes before building the histogram.
  if (n > limit) {
    const uint32_t count = count_candidates(row, n, lo, hi);
    if (count == 0 || count > limit) return;
  }
  const int16_t m = line_median(row, n, 1, lo, hi, limit);
  if (m == 0) return;
#pragma omp simd
  for (uint32_t i = 0; i < n; ++i) row[i] = s16_of(static_cast<uint32_t>(row[i] - m));
}

// Removes the median of a column segment of n samples, Col entries apart.
void remove_column_median(int16_t* line, uint32_t n, uint32_t Col, int16_t lo, int16_t hi, uint32_t limit) {
  const int16_t m = line_median(line, n, Col, lo, hi, limit);
  if (m == 0) return;
  for (int16_t* p = line; p < line + n * Col; p += Col) *p = s16_of(static_cast<uint32_t>(*p - m));
}

// Values the column sweep counts one by one: a column whose median lies among
// them needs no histogram of its own.
constexpr int16_t kWindowLow = -2;
constexpr int kWindow = 4;  // -2 .. 1, counted in the sweep one line each
// Columns handled side by side by one sweep over the rows.
constexpr uint32_t kColumnBlock = 64;

// Per column of a segment: its candidates, those below the window and those
// at each window value.
struct ColumnCounts {
  int16_t count[kColumnBlock];
  int16_t below[kColumnBlock];
  int16_t at[kWindow][kColumnBlock];
};

// Counts rows [0, n) of the kLanes columns from `first` (rows `stride`
// apart) and keeps lanes skip .. kLanes - 1 as columns base + lane of *out.
// The fixed lane count lets the compiler hold every sum in a register over
// the whole sweep.
void count_lanes(const int16_t* first, uint32_t n, uint32_t stride, int16_t lo, int16_t hi, ColumnCounts* out,
                 int32_t base, uint32_t skip) {
  int16_t count[kLanes] = {}, below[kLanes] = {}, a0[kLanes] = {}, a1[kLanes] = {}, a2[kLanes] = {}, a3[kLanes] = {};
  for (uint32_t r = 0; r < n; ++r) {
    const int16_t* p = first + r * stride;
    for (uint32_t k = 0; k < kLanes; ++k) {
      const int16_t v = p[k];
      const int16_t in = static_cast<int16_t>((lo < v) & (v < hi));
      count[k] = static_cast<int16_t>(count[k] + in);
      below[k] = static_cast<int16_t>(below[k] + (in & (v < kWindowLow)));
      a0[k] = static_cast<int16_t>(a0[k] + (v == kWindowLow));
      a1[k] = static_cast<int16_t>(a1[k] + (v == kWindowLow + 1));
      a2[k] = static_cast<int16_t>(a2[k] + (v == kWindowLow + 2));
      a3[k] = static_cast<int16_t>(a3[k] + (v == kWindowLow + 3));
    }
  }
  for (uint32_t k = skip; k < kLanes; ++k) {
    const int32_t c = base + static_cast<int32_t>(k);
    out->count[c] = count[k];
    out->below[c] = below[k];
    out->at[0][c] = a0[k];
    out->at[1][c] = a1[k];
    out->at[2][c] = a2[k];
    out->at[3][c] = a3[k];
  }
}

// Lines searched side by side where the window does not hold the median:
// one vector register of bytes.
constexpr uint32_t kByteLanes = 16;
// The fewest columns left by the window, among kByteLanes side by side, that
// take a search of all of them instead of a line median each.
constexpr uint32_t kSweepColumns = 10;

// The median search runs on byte lanes: a candidate lo < v < hi is held as
// v - lo (1 .. span), anything else as kOutside, above every candidate.
constexpr uint8_t kOutside = 255;
constexpr int32_t kLaneMaxSpan = kOutside - 1;
bool lane_search_fits(int16_t lo, int16_t hi) {
  const int32_t span = static_cast<int32_t>(hi) - lo - 1;
  return span >= 1 && span <= kLaneMaxSpan;
}

// The least power of two p with 2p >= range: probes of p, p / 2, .. 1 above
// a start reach every value up to range - 1 above it.
uint8_t first_step(int32_t range) {
  int32_t p = 1;
  while (2 * p < range) p *= 2;
  return static_cast<uint8_t>(p);
}

// kByteLanes lines side by side, sample i of lane k at s[i][k].
struct LaneLines {
  uint8_t s[KORA_DISPLAY_FILTER_MAX_LINE][kByteLanes];
  uint8_t count[kByteLanes];  // candidates of each lane
  uint8_t low[kByteLanes];    // their least, kOutside for none
  uint8_t high[kByteLanes];   // their greatest, 0 for none
};

// Loads rows [0, n) of the kByteLanes columns from `first`, rows `stride` apart.
// A row goes through a local copy: the lanes need no check that the image and
// *l overlap.
void load_columns(const int16_t* first, uint32_t n, uint32_t stride, int16_t lo, int16_t hi, LaneLines* l) {
  uint8_t count[kByteLanes] = {}, low[kByteLanes], high[kByteLanes] = {};
  for (uint32_t k = 0; k < kByteLanes; ++k) low[k] = kOutside;
  for (uint32_t i = 0; i < n; ++i) {
    int16_t v[kByteLanes];
    uint8_t s[kByteLanes];
    std::memcpy(v, first + i * stride, sizeof v);
    // Without branches: an all-ones byte for a candidate.
    for (uint32_t k = 0; k < kByteLanes; ++k) {
      const uint8_t in = static_cast<uint8_t>(-static_cast<int>((lo < v[k]) & (v[k] < hi)));
      s[k] = static_cast<uint8_t>((static_cast<uint8_t>(v[k] - lo) & in) | static_cast<uint8_t>(~in));
      count[k] = static_cast<uint8_t>(count[k] - in);
      low[k] = s[k] < low[k] ? s[k] : low[k];
      const uint8_t h = static_cast<uint8_t>(s[k] & in);
      high[k] = h > high[k] ? h : high[k];
    }
    std::memcpy(l->s[i], s, sizeof s);
  }
  std::memcpy(l->count, count, sizeof count);
  std::memcpy(l->low, low, sizeof low);
  std::memcpy(l->high, high, sizeof high);
}

// The lower median of each lane's candidates, 0 for a lane with none or more
// than limit: a binary search on the value from below the least candidate, t
// rising by each step while at most k = (count - 1) / 2 candidates lie at or
// below it; the median is t + 1. The steps cover the widest lane's
// candidates; a probe past the byte range stops at kOutside, which every
// sample lies at or below.
void lane_medians(const LaneLines& l, uint32_t n, int16_t lo, uint32_t limit, int16_t* median) {
  uint8_t kth[kByteLanes], t[kByteLanes];
  int32_t widest = 0;
  for (uint32_t k = 0; k < kByteLanes; ++k) {
    const bool has = l.count[k] != 0;
    kth[k] = static_cast<uint8_t>((l.count[k] - 1) >> 1);
    t[k] = has ? static_cast<uint8_t>(l.low[k] - 1) : 0;
    const int32_t range = has ? l.high[k] - l.low[k] + 1 : 0;
    widest = range > widest ? range : widest;
  }
  for (uint32_t step = widest == 0 ? 0 : first_step(widest); step != 0; step >>= 1) {
    uint8_t probe[kByteLanes], at[kByteLanes] = {}, at2[kByteLanes] = {}, at3[kByteLanes] = {}, at4[kByteLanes] = {};
    // A saturating add: a probe past the byte range stops at kOutside.
    for (uint32_t k = 0; k < kByteLanes; ++k) {
      const uint32_t p = static_cast<uint32_t>(t[k]) + step;
      probe[k] = static_cast<uint8_t>(p > kOutside ? kOutside : p);
    }
    // Four samples of each lane a pass (each sum at most 13 of n <= 52).
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4)
      for (uint32_t k = 0; k < kByteLanes; ++k) {
        at[k] = static_cast<uint8_t>(at[k] + (l.s[i][k] <= probe[k]));
        at2[k] = static_cast<uint8_t>(at2[k] + (l.s[i + 1][k] <= probe[k]));
        at3[k] = static_cast<uint8_t>(at3[k] + (l.s[i + 2][k] <= probe[k]));
        at4[k] = static_cast<uint8_t>(at4[k] + (l.s[i + 3][k] <= probe[k]));
      }
    for (; i < n; ++i)
      for (uint32_t k = 0; k < kByteLanes; ++k) at[k] = static_cast<uint8_t>(at[k] + (l.s[i][k] <= probe[k]));
    for (uint32_t k = 0; k < kByteLanes; ++k)
      t[k] = static_cast<uint8_t>(at[k] + at2[k] + at3[k] + at4[k]) <= kth[k] ? probe[k] : t[k];
  }
  for (uint32_t k = 0; k < kByteLanes; ++k) {
    const bool has = l.count[k] >= 1 && l.count[k] <= limit;
    median[k] = has ? static_cast<int16_t>(t[k] + 1 + lo) : 0;
  }
}

// Whether the window held the medians of at least half the columns of the
// last segment: a choice of method only, every method finds the same medians.
bool s_columnWindowHolds = true;

// Removes the median of every column segment rows [r0, r1). One sweep per
// kLanes columns counts each column's candidates, those below the window and
// those at each window value; from these the median follows exactly whenever
// it lies in the window. Other columns take the histogram, or the search on
// byte lanes where many of them lie together (beside a hand).
void remove_column_medians(int16_t* image, uint32_t Col, uint32_t r0, uint32_t r1, int16_t lo, int16_t hi,
                           uint32_t limit) {
  const uint32_t n = r1 - r0;
  const bool laneSearch = lane_search_fits(lo, hi);
  // The window's sweep pays only where it holds most columns' medians; where
  // it held fewer than half the last time, every column takes the search.
  const bool windowInside = lo < kWindowLow && kWindowLow + kWindow - 1 < hi && (s_columnWindowHolds || !laneSearch);
  for (uint32_t c0 = 0; c0 < Col; c0 += kColumnBlock) {
    const uint32_t w = Col - c0 < kColumnBlock ? Col - c0 : kColumnBlock;
    ColumnCounts counts;
    int16_t median[kColumnBlock] = {};
    if (windowInside) {
      const int16_t* first = image + r0 * Col + c0;
      for (uint32_t c = 0; c < w; c += kLanes) {
        const uint32_t left = w - c;  // columns of the block from c on
        if (left >= kLanes) {
          count_lanes(first + c, n, Col, lo, hi, &counts, static_cast<int32_t>(c), 0);
        } else if (c0 + w >= kLanes) {
          // The last columns: a sweep that ends at the block's end and keeps
          // only the lanes not counted yet.
          const int32_t base = static_cast<int32_t>(w) - static_cast<int32_t>(kLanes);
          count_lanes(first + base, n, Col, lo, hi, &counts, base, kLanes - left);
        } else {
          // A panel narrower than the lanes: a copy with rows kLanes apart,
          // whose lanes past the panel count columns nobody reads.
          int16_t padded[KORA_DISPLAY_FILTER_MAX_LINE * kLanes];
          for (uint32_t r = 0; r < n; ++r)
            for (uint32_t k = 0; k < kLanes; ++k) padded[r * kLanes + k] = k < w ? first[r * Col + k] : 0;
          count_lanes(padded, n, kLanes, lo, hi, &counts, 0, 0);
        }
      }
    }
    const int16_t* count = counts.count;
    const int16_t* below = counts.below;
    const int16_t(*at)[kColumnBlock] = counts.at;
    bool shift = false;
    // Columns whose median the window does not hold, in order.
    uint8_t left[kColumnBlock];
    uint32_t nLeft = 0;
    for (uint32_t c = 0; c < w; ++c) {
      if (windowInside) {
        const int32_t cnt = count[c];
        if (cnt == 0 || static_cast<uint32_t>(cnt) > limit) continue;  // no median: unchanged
        const int32_t k = (cnt - 1) / 2;                               // lower median
        int32_t seen = below[c];
        int j = 0;
        if (k >= seen) {
          for (; j < kWindow; ++j) {
            seen += at[j][c];
            if (seen > k) break;
          }
          if (j < kWindow) {
            median[c] = static_cast<int16_t>(kWindowLow + j);
            shift = shift || median[c] != 0;
            continue;
          }
        }
      }
      left[nLeft++] = static_cast<uint8_t>(c);
    }
    // The columns left take the line median one by one, or, where enough of
    // them lie together, a search of kByteLanes columns side by side.
    // Columns whose median the window holds: those it found, and those the
    // search finds in it.
    uint32_t held = w - nLeft;
    LaneLines lines;
    int16_t searchedMedian[kByteLanes];
    uint32_t searched = 0, searchedBase = 0;  // the block's columns below searched have been searched
    const bool sweeps = laneSearch && nLeft >= kSweepColumns;
    for (uint32_t i = 0; i < nLeft; ++i) {
      const uint32_t c = left[i];
      if (sweeps && c >= searched) {
        uint32_t together = 1;
        while (i + together < nLeft && left[i + together] < c + kByteLanes) ++together;
        if (together >= kSweepColumns) {
          const int16_t* first = image + r0 * Col;
          uint32_t base = c0 + c;  // the first column of the sweep
          if (Col >= kByteLanes) {
            if (base + kByteLanes > Col) base = Col - kByteLanes;
            load_columns(first + base, n, Col, lo, hi, &lines);
          } else {
            // A panel narrower than the lanes: a copy with rows kByteLanes
            // apart, whose lanes past the panel hold no candidate.
            base = 0;
            int16_t padded[KORA_DISPLAY_FILTER_MAX_LINE * kByteLanes];
            for (uint32_t r = 0; r < n; ++r)
              for (uint32_t k = 0; k < kByteLanes; ++k) padded[r * kByteLanes + k] = k < Col ? first[r * Col + k] : lo;
            load_columns(padded, n, kByteLanes, lo, hi, &lines);
          }
          lane_medians(lines, n, lo, limit, searchedMedian);
          searchedBase = base;
          searched = base + kByteLanes - c0;
        }
      }
      if (c < searched) {
        median[c] = searchedMedian[c0 + c - searchedBase];
        shift = shift || median[c] != 0;
        held += median[c] >= kWindowLow && median[c] < kWindowLow + kWindow ? 1u : 0u;
      } else {
        remove_column_median(image + r0 * Col + c0 + c, n, Col, lo, hi, limit);
      }
    }
    s_columnWindowHolds = 2 * held >= w;
    if (!shift) continue;
    for (uint32_t r = r0; r < r1; ++r) {
      int16_t* row = image + r * Col + c0;
#pragma omp simd
      for (uint32_t c = 0; c < w; ++c) row[c] = s16_of(static_cast<uint32_t>(row[c] - median[c]));
    }
  }
}

}  // namespace

void kora_legacy_clear(void) {
  std::memset(&tr, 0, sizeof(tr));
  std::memset(&tc, 0, sizeof(tc));
  axis_swap = 0;
  chip_type = CHIP_KA01;
  s_columnWindowHolds = true;
}

int initialize_touch_config(kora_config_type* config) {
  if (config == nullptr) {
    TOUCH_LOG(3, "initialize_touch_config: null configuration");
    return -1;
  }
  tc.Display_X_Range = s16_of(static_cast<uint32_t>(config->lcd.numRxPixel) & kRangeMask);
  tc.X_Range = s16_of(config->lcd.sensorFlipX ? (1080u | kRangeFlip) : 1080u);
  tc.Display_Y_Range = s16_of(static_cast<uint32_t>(config->lcd.numTxPixel) & kRangeMask);
  tc.Y_Range = s16_of(config->lcd.sensorFlipY ? (2025u | kRangeFlip) : 2025u);
  tc.row_max_edge_smoothing = 1;
  tc.row_min_edge_smoothing = 0;
  tc.col_max_edge_smoothing = 0;
  tc.col_min_edge_smoothing = 0;
  tc.MTC_bitmap = 0;
  return 0;
}

void set_threshold(int16_t level) { tr.Sensitivity_level = level; }

void InitFingerMemory(void) {
  const uint8_t startX = tr.comp_x ? tr.comp_x->start_value : 0;
  const uint8_t startY = tr.comp_y ? tr.comp_y->start_value : 0;
  tr.X_Max = s16_of(128u * tr.Col - 128u + 2u * startX);
  tr.Y_Max = s16_of(128u * tr.Row - 128u + 2u * startY);
  const uint32_t xMax = u16_of(tr.X_Max);
  const uint32_t yMax = u16_of(tr.Y_Max);
  // A one-line panel without compensation has no extent: no scaling then.
  tr.X_scalefactor = yMax ? static_cast<uint16_t>((4096u * (u16_of(tr.X_Range) & kRangeMask) + 4096u) / yMax) : 0;
  tr.Y_scalefactor = xMax ? static_cast<uint16_t>((4096u * (u16_of(tr.Y_Range) & kRangeMask) + 4096u) / xMax) : 0;
}

int ReloadConfigurationAlgo(kora_config_type* config) {
  if (config == nullptr) {
    TOUCH_LOG(3, "ReloadConfigurationAlgo: null configuration");
    return -1;
  }
  // 1.
  tc.row_max_edge_smoothing = 1;
  tc.MTC_bitmap = 0;

  // 2. Output ranges.
  const uint16_t xr = decrement_range(u16_of(tc.X_Range));
  const uint16_t yr = decrement_range(u16_of(tc.Y_Range));
  tc.X_Range = static_cast<int16_t>(xr);
  tc.Y_Range = static_cast<int16_t>(yr);
  axis_swap = (yr & kRangeMask) > (xr & kRangeMask) ? 1 : 0;
  const uint16_t r1 = axis_swap ? yr : xr;
  const uint16_t r2 = axis_swap ? xr : yr;

  // 3.
  tc.Display_X_Range = tc.Display_X_Range != 0 ? s16_of(static_cast<uint32_t>(tc.Display_X_Range - 1))
                                               : static_cast<int16_t>(r1 & kRangeMask);
  tc.Display_Y_Range = tc.Display_Y_Range != 0 ? s16_of(static_cast<uint32_t>(tc.Display_Y_Range - 1))
                                               : static_cast<int16_t>(r2 & kRangeMask);

  // 4. Defaults written into the caller's configuration.
  kora_config_touch_detection_type& td = config->touchDetection;
  kora_config_baseline_process_type& bp = config->baselineProcess;
  if (td.fingerMinPk == 0 && td.stylusMinPk != 0) td.fingerMinPk = td.stylusMinPk;
  if (td.stylusMinEnergy == 0 && td.fingerMinEnergy != 0) td.stylusMinEnergy = td.fingerMinEnergy;
  if (bp.fingerPositiveThreshold == 0 && bp.stylusPositiveThreshold != 0)
    bp.fingerPositiveThreshold = bp.stylusPositiveThreshold;
  if (bp.fingerNegativeThreshold == 0 && bp.stylusNegativeThreshold != 0)
    bp.fingerNegativeThreshold = bp.stylusNegativeThreshold;
  if (config->shapeAnalysis.pseudoPressureScale == 0) config->shapeAnalysis.pseudoPressureScale = 40;

  // 5.
  tr.prev_touch_mode = TOUCH_MODE_MAX;
  tr.Baseline_Score_Min = bp.initialScore;
  tr.ThreshVal = s16_of(static_cast<uint32_t>(bp.fingerPositiveThreshold + 50));
  tr.touch_mode = static_cast<touch_mode_t>(td.mode & 0xFF);
  tr.comp_x = &tc.comp_x_finger;
  tr.comp_y = &tc.comp_y_finger;

  // 6.
  if (tr.Row == 0 || tr.Col == 0) {
    TOUCH_LOG(3, "Chip config failed");
    TOUCH_LOG(3, "Initialization failed(%d)!", -1);
    return -2;
  }

  // 7. Geometry, 16-bit.
  tr.PixelNum = static_cast<uint16_t>(static_cast<uint32_t>(tr.Row) * tr.Col);
  tr.PixelNNoiseNum = static_cast<uint16_t>((static_cast<uint32_t>(tr.Row) + tr.numBackgroundScanLine) * tr.Col);
  tr.TotalElemNumInHybridFrame = tr.PixelNNoiseNum;

  // 8.
  tr.Baseline_Mode = static_cast<BASELINE_MODE>(bp.mode >> 14);
  const uint16_t factor = static_cast<uint16_t>((bp.mode >> 2) & 0xFFF);
  tr.BaselineFactor = factor < 4 ? 4 : factor;

  // 9.
  const int16_t level = config->userConfig.sensitivityMode != 0 ? 1 : 0;
  tr.Sensitivity_level = level;
  set_threshold(level);

  // 10., 11.
  tr.pTrackThreshold = static_cast<uint32_t>(td.trackingThreshold) * 4096u;
  tr.TouchRptMode = config->reportMode;
  if (tr.TouchRawRptMode == 0) tr.TouchRawRptMode = 8;

  // 12.
  tr.X_Range = static_cast<int16_t>(r1);
  tr.Y_Range = static_cast<int16_t>(r2);
  InitFingerMemory();
  return 0;
}

int load_configuration(const char* text, kora_config_type* config) {
  (void)text;
  return ReloadConfigurationAlgo(config);
}

int median_filter(int16_t* image, uint16_t Row, uint16_t Col, int16_t LR, int16_t HR, int16_t LC, int16_t HC,
                  const kora_config_type* config) {
  if (image == nullptr || config == nullptr) {
    TOUCH_LOG(3, "median_filter: null image or configuration");
    return -1;
  }
  const uint8_t d = config->displayFilter.median.direction;
  const bool lineStage = (d == 0 || d == 1) && Row != 0;
  const bool columnStage = (d == 0 || d == 2);
  // A line longer than the candidate list is refused before anything changes.
  if (lineStage && Col > KORA_DISPLAY_FILTER_MAX_LINE) {
    TOUCH_LOG(3, "median_filter: a row of %u samples exceeds the candidate list of %d", Col,
              KORA_DISPLAY_FILTER_MAX_LINE);
    return -1;
  }
  if (columnStage && (Row > KORA_DISPLAY_FILTER_MAX_LINE ||
                      static_cast<uint32_t>(Row) * Col > static_cast<uint32_t>(KORA_MAX_PIXELS))) {
    TOUCH_LOG(3, "median_filter: a column of %u samples exceeds the candidate list of %d", Row,
              KORA_DISPLAY_FILTER_MAX_LINE);
    return -1;
  }

  if (lineStage) {
    for (uint32_t r = 0; r < Row; ++r)
      remove_row_median(image + r * Col, Col, LC, HC, KORA_DISPLAY_FILTER_MAX_ROW_CANDIDATES);
  }
  if (!columnStage) return 0;

  // Each panel column is a line of Row samples, in one or two segments.
  const uint8_t k = config->displayFilter.split_count;
  if (k != 0 && Row > k) {
    remove_column_medians(image, Col, 0, k, LR, HR, KORA_DISPLAY_FILTER_MAX_LINE);
    remove_column_medians(image, Col, k, Row, LR, HR, KORA_DISPLAY_FILTER_MAX_LINE);
  } else {
    remove_column_medians(image, Col, 0, Row, LR, HR, KORA_DISPLAY_FILTER_MAX_LINE);
  }
  return 0;
}

int display_filter(int16_t* image, uint16_t Row, uint16_t Col, const kora_config_type* config) {
  if (config == nullptr) {
    TOUCH_LOG(3, "display_filter: null configuration");
    return -1;
  }
  // The shift is 0 or 1; anything else is held inside the 16-bit width.
  int s = tr.Sensitivity_level;
  if (s < 0) s = 0;
  if (s > 15) s = 15;
  const kora_config_display_filter_median_type& m = config->displayFilter.median;
  const int16_t LR = s16_of(static_cast<uint32_t>(-(m.row.lowerThreshold >> s)));
  const int16_t HR = static_cast<int16_t>(m.row.upperThreshold >> s);
  const int16_t LC = s16_of(static_cast<uint32_t>(-(m.col.lowerThreshold >> s)));
  const int16_t HC = static_cast<int16_t>(m.col.upperThreshold >> s);
  return median_filter(image, Row, Col, LR, HR, LC, HC, config);
}

int SendReport(void) { return 0; }

void send_raw_report(int16_t* image, uint16_t kind) {
  (void)image;
  (void)kind;
}
