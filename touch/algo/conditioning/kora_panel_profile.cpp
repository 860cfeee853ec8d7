// Panel profiles: baseline scores, stuck-baseline checks, the region-based
// reset decision, notch repair and edge-noise suppression.
#include "kora_panel_profile.h"

#include <cstring>

#include "kora_image_ops.h"
#include "kora_legacy.h"
#include "kora_normalization.h"
#include "kora_sat.h"
#include "kora_signal_conditioning.h"
#include "vsl.h"

// Each pointer starts at its default, so a hook called before kora_panel_profile_select still
// reaches a function.
ScoreBaseline_fn ScoreBaseline = ScoreBaselineDefault;
check_stuck_baseline_fn check_stuck_baseline = check_stuck_baseline_default;
baseline_score_regions_reset_decision_fn baseline_score_regions_reset_decision =
    baseline_score_regions_reset_decision_default;
recover_dead_pixel_fn recover_dead_pixel = interpolate_notch_area_default;
suppress_edge_noise_fn suppress_edge_noise = suppress_edge_noise_default;
baseline_negative_control_fn baseline_negative_control = baseline_negative_control_default;

namespace {

// Stuck-check state, one pair per profile: frames the minimum has stayed on
// one edge sample, and that sample (-1: none).
struct stuck_state {
  uint16_t stuck_baseline_frame_cnt;
  int32_t prevminloc;
};
stuck_state s_stuck_alder = {0, -1};
stuck_state s_stuck_birch = {0, -1};
stuck_state s_stuck_kpn = {0, -1};

// Region partition of the default score, computed on first use.
short row_region_size[KORA_SCORE_ROW_BANDS] = {};
short col_region_size[KORA_SCORE_COL_BANDS] = {};
// While set, the band sizes are those of the first default score's row and col. An image of
// another size needs kora_panel_profile_select first, which clears the flag.
bool calculate_score_region_size_flag = false;

inline uint16_t clamp_score(int64_t s) { return s > 32767 ? 32767 : (s < 0 ? 0 : static_cast<uint16_t>(s)); }

// Steps 1 and 2 shared by every score: d2 cleared, rd = the image, optionally
// normalized. False when the panel is too small to difference (d2 stays 0).
bool prepare(const int16_t* img, int16_t* rd, int16_t* d2, uint32_t row, uint32_t col, kora_handle_type handle) {
  const uint32_t p = row * col;
  if (img == nullptr || rd == nullptr || d2 == nullptr || p == 0) return false;
  // Cleared before the row test below, so a one-row image leaves zeros here and not the previous
  // frame's differences.
  std::memset(d2, 0, p * sizeof(int16_t));
  std::memcpy(rd, img, p * sizeof(int16_t));
  kora_normalization_type* norm = signal_conditioning_normalization(handle);
  // Signal gain 0 counts as unity, so just the per-pixel gains act. The call covers the record's
  // own numTx x numRx, hence row x col must match that panel. It comes before differencing because
  // the gains belong to single pixels.
  if (norm != nullptr && norm->enableCompatibilityMode) kora_normalization_normalize_delta(norm, rd, 0);
  return row >= 2;
}

// Step 3 of the common form: rd = row difference, d2 = column difference of
// it over the first row - 1 rows (the last column stays 0); then step 4.
void difference(int16_t* rd, int16_t* d2, uint32_t row, uint32_t col, kora_handle_type handle) {
  const uint32_t n = (row - 1) * col;
  // Must run upwards: rd[k + col] still holds the image when it is read, while a downward pass
  // would subtract rows already differenced. The last row of rd keeps its image values. Callers
  // ensure row >= 2 through prepare, or row - 1 would be 0 or wrap.
  for (uint32_t k = 0; k < n; ++k) rd[k] = wrap16(static_cast<int32_t>(rd[k]) - rd[k + col]);
  for (uint32_t r = 0; r + 1 < row; ++r)
    for (uint32_t c = 0; c + 1 < col; ++c)
      d2[r * col + c] = wrap16(static_cast<int32_t>(rd[r * col + c]) - rd[r * col + c + 1]);
  kora_normalization_normalize_differential(signal_conditioning_normalization(handle), d2);
}

// Sum of v > pthd as v and of v <= nthd as -v over n samples, v = d2 / 8
// stored back.
int64_t plain_score(int16_t* d2, uint32_t n, int16_t pthd, int16_t nthd) {
  // The limits are not symmetric: with pthd 3 and nthd -3, a d2 of 31 becomes 3 and adds nothing,
  // while -24 becomes -3 and adds 3. The division truncates toward zero, so -7 becomes 0. As d2 is
  // overwritten, a second run on the same buffer would scale it again.
  int64_t s = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t v = d2[i] / 8;
    d2[i] = static_cast<int16_t>(v);
    if (v > pthd)
      s += v;
    else if (v <= nthd)
      s -= v;
  }
  return s;
}

// Minimum, its index and maximum over the mutual area.
void extremes(const int16_t* img, uint32_t p, int32_t* mx, int32_t* mn, int32_t* minIdx) {
  *mx = img[0];
  *mn = img[0];
  *minIdx = 0;
  for (uint32_t i = 1; i < p; ++i) {
    if (img[i] > *mx) *mx = img[i];
    // The strict comparison keeps the first of equal minima, so the index does not move between
    // frames with the same values; the stuck count depends on a steady index.
    if (img[i] < *mn) {
      *mn = img[i];
      *minIdx = static_cast<int32_t>(i);
    }
  }
}

bool on_edge(int32_t idx) {
  // Divides by tr.Col; callers have already returned when mutual_pixels gave 0, which covers a
  // zero column count.
  const int32_t r = idx / tr.Col;
  const int32_t c = idx % tr.Col;
  return r == 0 || r == tr.Row - 1 || c == 0 || c == tr.Col - 1;
}

int16_t stuck_reset(stuck_state& s, int32_t idx) {
  // Keeps idx so that a candidate on the same sample next frame counts as 1 straight away. The
  // returned 0 is the "not stuck" answer, which lets callers reset and return in one statement.
  s.stuck_baseline_frame_cnt = 0;
  s.prevminloc = idx;
  return 0;
}

// Counting of a candidate minimum at idx. Returns true when the count has
// reached `frames`; the caller decides the answer.
bool stuck_count(stuck_state& s, int32_t idx, uint16_t frames) {
  // A moved minimum spends this frame on the reset, while -1 accepts any sample and counts it at
  // once. With frames 3, a fresh state reports on the third frame; after a move, the third frame
  // following it does.
  if (s.prevminloc != -1 && s.prevminloc != idx) {
    stuck_reset(s, idx);
    return false;
  }
  s.prevminloc = idx;
  // Stopping at the limit keeps the 16-bit count from wrapping when a caller goes on waiting after
  // the limit is reached. With frames 0 the comparison below holds on the first counted frame.
  if (s.stuck_baseline_frame_cnt < frames || frames == 0) ++s.stuck_baseline_frame_cnt;
  return s.stuck_baseline_frame_cnt >= frames;
}

// The mutual area of the current panel, or 0 when it does not fit the tables.
uint32_t mutual_pixels() {
  const uint32_t p = static_cast<uint32_t>(tr.Row) * tr.Col;
  return p <= KORA_MAX_PIXELS ? p : 0u;
}

// Birch step 2 without the flags.
bool birch_candidate(int32_t mx, int32_t mn, const kora_config_type* config) {
  const int32_t fdt = config->touchDetection.fingerDetectionThreshold;
  // Either pair of limits is enough. With a finger detection threshold of 100, a maximum of 80 and
  // a minimum of -120 qualify through the second test even when the panel's own thresholds reject
  // them. Negating in 64 bits avoids overflow at the lowest 32-bit value.
  if (mx < tr.pthd && mn < tr.nthd) return true;
  return static_cast<int64_t>(mx) < fdt && static_cast<int64_t>(mn) < -static_cast<int64_t>(fdt);
}

}  // namespace

int kora_panel_profile_select(uint16_t panel_ID) {
  ScoreBaseline = ScoreBaselineDefault;
  check_stuck_baseline = check_stuck_baseline_default;
  baseline_score_regions_reset_decision = baseline_score_regions_reset_decision_default;
  recover_dead_pixel = interpolate_notch_area_default;
  suppress_edge_noise = suppress_edge_noise_default;
  baseline_negative_control = baseline_negative_control_default;
  // Counts and sample indices from the previous panel would refer to other places on the new one.
  // This runs before the switch, so an unknown id clears them too.
  s_stuck_alder = {0, -1};
  s_stuck_birch = {0, -1};
  s_stuck_kpn = {0, -1};
  std::memset(row_region_size, 0, sizeof(row_region_size));
  std::memset(col_region_size, 0, sizeof(col_region_size));
  calculate_score_region_size_flag = false;

  switch (panel_ID) {
    case 0: return 0;
    case 1:
      ScoreBaseline = scoreBaseline_Alder_Tiverel_v1;
      check_stuck_baseline = checkStuck_Baseline_Alder_Tiverel_v1;
      recover_dead_pixel = interpolate_notchArea_Alder_Tiverel_v1;
      suppress_edge_noise = suppress_edge_noise_Alder_Tiverel_v1;
      baseline_negative_control = baseline_negative_control_Alder_Tiverel_v1;
      return 0;
    case 2:
      ScoreBaseline = scoreBaseline_Birch_Tiverel;
      check_stuck_baseline = checkStuck_Baseline_Birch_Tiverel;
      return 0;
    case 3:
      ScoreBaseline = ScoreBaseline_KPN2085_ZOR400B_v1;
      check_stuck_baseline = checkStuck_Baseline_KPN2085_ZOR400B_v1;
      return 0;
    default: TOUCH_LOG(3, "kora_panel_profile_select: unknown panel_ID %u", static_cast<unsigned>(panel_ID)); return -1;
  }
}

// ---- default profile ----

uint16_t ScoreBaselineDefault(const int16_t* img, int16_t* rd, int16_t* d2, uint16_t row, uint16_t col, int16_t pthd,
                              int16_t nthd, kora_handle_type handle, uint16_t* score_region) {
  // 1.
  if (score_region != nullptr) std::memset(score_region, 0, KORA_NUM_SCORE_REGIONS * sizeof(uint16_t));
  if (!prepare(img, rd, d2, row, col, handle)) return 0;
  difference(rd, d2, row, col, handle);

  // 2. Region partition of the row - 1 difference rows and col - 1 columns.
  if (!calculate_score_region_size_flag) {
    calculate_region_size_wide(row_region_size, 7, 11, static_cast<short>(row - 1), KORA_SCORE_ROW_BANDS);
    calculate_region_size_narrow(col_region_size, 4, 7, static_cast<short>(col - 1), KORA_SCORE_COL_BANDS);
    calculate_score_region_size_flag = true;
  }

  // 3.
  int64_t sum = 0;
  // Counts the regions actually scored, not band positions: empty bands take no slot. With 9
  // non-empty column bands that fit, the second scored row band starts at region 9, not 11.
  int32_t index = 0;
  uint32_t r0 = 0;
  for (int rb = 0; rb < KORA_SCORE_ROW_BANDS; ++rb) {
    const int32_t rs = row_region_size[rb];
    if (rs <= 0) continue;
    // Stops before a band that would run past the difference rows; the column test below does the
    // same. Samples left outside add nothing and are not divided by 8.
    if (r0 + static_cast<uint32_t>(rs) > static_cast<uint32_t>(row - 1)) break;
    uint32_t c0 = 0;
    for (int cb = 0; cb < KORA_SCORE_COL_BANDS; ++cb) {
      const int32_t cs = col_region_size[cb];
      if (cs <= 0) continue;
      if (c0 + static_cast<uint32_t>(cs) > static_cast<uint32_t>(col - 1)) break;
      int64_t regionSum = 0;
      for (uint32_t y = r0; y < r0 + static_cast<uint32_t>(rs); ++y) {
        for (uint32_t x = c0; x < c0 + static_cast<uint32_t>(cs); ++x) {
          int16_t& s = d2[y * col + x];
          const int32_t v = s / 8;
          s = static_cast<int16_t>(v);
          // Samples just past a limit weigh little: with pthd 5, a v of 6 adds 1, 7 adds 2 and 8
          // adds the full 8. The negative side mirrors this. Unlike in plain_score, a v equal to
          // nthd adds nothing.
          int32_t add = 0;
          if (v > pthd)
            add = v == pthd + 1 ? 1 : (v == pthd + 2 ? 2 : v);
          else if (v < nthd)
            add = v == nthd - 1 ? 1 : (v == nthd - 2 ? 2 : -v);
          regionSum += add;
        }
      }
      sum += regionSum;
      // Each slot saturates by itself while sum takes the unclamped value, so the slots can add up
      // to less than the score before its own clamp.
      if (score_region != nullptr && index < KORA_NUM_SCORE_REGIONS) score_region[index] = clamp_score(regionSum);
      ++index;
      c0 += static_cast<uint32_t>(cs);
    }
    r0 += static_cast<uint32_t>(rs);
  }
  return clamp_score(sum);
}

int16_t check_stuck_baseline_default(int16_t* img, kora_config_type* config) {
  (void)img;
  (void)config;
  return 0;
}

// Asks for a reset when the image has a deep negative away from the edge and the region scores
// have dropped against the baseline's: one strong drop or two weak ones suffice. A region that
// rose vetoes the reset. Both score arrays need at least KORA_SCORE_DECISION_REGIONS entries.
Bool baseline_score_regions_reset_decision_default(int16_t* img, kora_config_type* config, uint16_t* curr,
                                                   uint16_t* base, Bool rect, int16_t negative_control, uint16_t row,
                                                   uint16_t col, uint16_t baselineScore) {
  (void)rect;
  (void)negative_control;
  (void)baselineScore;
  // 1.
  tr.regionBaselineDetecedTouch = 0;
  if (img == nullptr || config == nullptr || curr == nullptr || base == nullptr) return 0;
  // 2. Inner samples: rows 1 to row - 2, columns 1 to col - 2.
  if (row < 3 || col < 3) return 0;
  int32_t m = img[col + 1];
  for (uint32_t r = 1; r + 1 < row; ++r)
    for (uint32_t c = 1; c + 1 < col; ++c)
      if (img[r * col + c] < m) m = img[r * col + c];
  // 3.
  const kora_config_baseline_process_type& bp = config->baselineProcess;
  // The minimum leaves out the outer ring, so a negative lying just on the panel's edge does not
  // get past this test.
  if (m >= bp.negativeTouchThd_nonEdge) return 0;
  // 4.
  const int32_t t1 = bp.recoveryBadScoreThreshold_one_Region;
  const int32_t t2 = bp.recoveryBadScoreThreshold_two_Region;
  const int32_t ts = bp.recoverySimilarScoreThreshold;
  bool strong = false;
  int32_t weak = 0;
  for (int k = 0; k < KORA_SCORE_DECISION_REGIONS; ++k) {
    const int32_t c = curr[k];
    const int32_t b = base[k];
    // With limits t1 200, t2 100, ts 50 and a baseline score of 500, a current score of 300 is a
    // strong drop, 400 a weak one and 560 a rise. The larger limit has to be tested first, or a
    // strong drop would count as weak.
    if (c + t1 <= b) {
      strong = true;
      if (k == KORA_SCORE_DECISION_REGIONS - 1) return 1;
    } else if (c + t2 <= b) {
      ++weak;
    } else if (c > b + ts) {
      // Ends the scan at once, so strong drops found in earlier regions are overruled, and the
      // flag tells this 0 apart from a plain lack of drops.
      tr.regionBaselineDetecedTouch = 1;
      return 0;
    }
  }
  // 5.
  return (strong || weak >= 2) ? 1 : 0;
}

void interpolate_notch_area_default(int16_t* img) { (void)img; }

int16_t suppress_edge_noise_default(int16_t* img, uint16_t row, uint16_t col) {
  (void)img;
  (void)row;
  (void)col;
  return 0;
}

uint16_t baseline_negative_control_default(void) { return 1; }

// ---- Alder ----

uint16_t scoreBaseline_Alder_Tiverel_v1(const int16_t* img, int16_t* rd, int16_t* d2, uint16_t row, uint16_t col,
                                        int16_t pthd, int16_t nthd, kora_handle_type handle, uint16_t* score_region) {
  (void)score_region;
  if (!prepare(img, rd, d2, row, col, handle)) return 0;
  difference(rd, d2, row, col, handle);
  // Difference samples reach row - 2 and col - 2. The loops run from 1 to row - 3 and col - 3,
  // leaving out the outer ring, which takes at least 4 lines each way.
  if (static_cast<int32_t>(row) - 2 <= 1 || static_cast<int32_t>(col) - 2 < 2) return 0;
  int64_t sum = 0;
  for (uint32_t r = 1; r + 3 <= row; ++r) {
    for (uint32_t c = 1; c + 3 <= col; ++c) {
      // These two samples keep their undivided difference in d2. The stuck check below accepts the
      // same two places as if they were on the edge.
      if (r == 1 && (c == static_cast<uint32_t>(col / 2) || c == 6)) continue;  // the notch
      int16_t& s = d2[r * col + c];
      const int32_t v = s / 8;
      s = static_cast<int16_t>(v);
      if (v > pthd)
        sum += v;
      else if (v <= nthd)
        sum -= v;
    }
  }
  return clamp_score(sum);
}

int16_t checkStuck_Baseline_Alder_Tiverel_v1(int16_t* img, kora_config_type* config) {
  const uint32_t p = mutual_pixels();
  if (img == nullptr || config == nullptr || p == 0) return 0;
  int32_t mx, mn, idx;
  extremes(img, p, &mx, &mn, &idx);
  const int32_t ft = config->touchDetection.fingerThreshold;
  // A candidate frame has no sample at finger level but one as far below zero: with a threshold of
  // 60, a maximum of 40 and a minimum of -75 qualify. A finger on the panel restarts the count.
  if (!(mx < ft && mn < -ft)) return stuck_reset(s_stuck_alder, idx);
  const int32_t r = idx / tr.Col;
  const int32_t c = idx % tr.Col;
  const bool notch = r == 1 && (c == 6 || c == tr.Col / 2);
  if (!on_edge(idx) && !notch) return stuck_reset(s_stuck_alder, idx);
  if (!stuck_count(s_stuck_alder, idx, config->baselineProcess.stuckFrameCount)) return 0;
  // Starts over after a report, so a baseline that stays stuck is reported again only after
  // another full run of frames.
  s_stuck_alder = {0, -1};
  return 1;
}

void interpolate_notchArea_Alder_Tiverel_v1(int16_t* img) {
  const uint32_t col = tr.Col;
  // Three columns are the least for which both c - 1 and c + 1 exist.
  if (img == nullptr || tr.Row < 2 || col < 3 || mutual_pixels() == 0) return;
  const uint32_t c = col / 2;
  for (uint32_t r = 0; r < 2; ++r) {
    int16_t* line = img + r * col;
    // Neighbours of 100 and 201 give 150.5, and the added 0.5 makes it 151. The sample's own value
    // is ignored.
    const float left = line[c - 1];
    const float right = line[c + 1];
    // Between the two neighbours, so inside 16 bits.
    line[c] = static_cast<int16_t>(static_cast<int32_t>(left + (right - left) * 0.5f + 0.5f));
  }
}

int16_t suppress_edge_noise_Alder_Tiverel_v1(int16_t* img, uint16_t row, uint16_t col) {
  // 1.
  if (row == 0 || col == 0 || img == nullptr) return 0;
  const auto noisy = [](int32_t v) { return (v < 0 ? -v : v) >= 10 && (v < 0 ? -v : v) <= 100; };
  // The pass needs 13 noisy samples in one edge column, so an image of 12 rows or fewer is never
  // changed. One noisy edge is enough to treat both.
  uint32_t left = 0;
  uint32_t right = 0;
  for (uint32_t i = 0; i < row; ++i) {
    if (noisy(img[i * col])) ++left;
    if (noisy(img[i * col + col - 1])) ++right;
  }
  // 2.
  if (left <= 12 && right <= 12) return 0;
  // 3. Neighbours are judged by their values before this pass.
  const auto edge = [&](uint32_t c, int32_t neighbourThd) {
    // The row above has already been rewritten, so its earlier value is carried here; the row
    // below is still untouched and is read from the image.
    int32_t above = 0;
    for (uint32_t i = 0; i < row; ++i) {
      int16_t& s = img[i * col + c];
      const int32_t orig = s;
      int32_t v = orig;
      if (v >= 10 && v <= 150) {
        // Each strong neighbour gives 30 back. On the left edge a 90 alone becomes 60, beside one
        // sample above 100 it stays 90, and between two it becomes 120. A lone 12 ends at -18.
        v -= 30;
        if (i > 0 && above > neighbourThd) v += 30;
        if (i + 1 < row && img[(i + 1) * col + c] > neighbourThd) v += 30;
        s = static_cast<int16_t>(v);
      }
      above = orig;
    }
  };
  edge(0, 100);
  edge(col - 1u, 150);
  // Tells that the pass ran, not that a sample changed: negative samples count as noisy above but
  // are left as they are.
  return 1;
}

// Gives 0 or 2 where the default gives 1, so the result is to be tested against zero, not compared
// with 1.
uint16_t baseline_negative_control_Alder_Tiverel_v1(void) { return tr.BaselineControlFlag & 2u; }

// ---- Birch ----

uint16_t scoreBaseline_Birch_Tiverel(const int16_t* img, int16_t* rd, int16_t* d2, uint16_t row, uint16_t col,
                                     int16_t pthd, int16_t nthd, kora_handle_type handle, uint16_t* score_region) {
  (void)score_region;
  if (!prepare(img, rd, d2, row, col, handle)) return 0;
  difference(rd, d2, row, col, handle);
  const uint32_t diffRows = static_cast<uint32_t>(row) - 1u;
  // The first and the last difference row.
  for (uint32_t c = 0; c + 1 < col; ++c) {
    // Has to follow difference(), which would fill these samples again. With two image rows the
    // first and last difference rows are the same one.
    d2[c] = 0;
    d2[(diffRows - 1) * col + c] = 0;
  }
  // Known defective samples, only where the panel has them.
  static constexpr uint8_t kFixed[][2] = {{1, 0},  {8, 0},  {8, 1},  {9, 0},  {9, 1}, {9, 2},
                                          {10, 0}, {10, 1}, {10, 2}, {11, 0}, {11, 1}};
  // The bounds test keeps a smaller panel from writing outside its difference rows or into the
  // next row.
  for (const auto& rc : kFixed)
    if (rc[0] < diffRows && rc[1] < col) d2[rc[0] * col + rc[1]] = 0;
  // The first sample of the last difference row but one: for 37 image rows, difference row 34 of 0
  // to 35.
  if (row >= 3 && static_cast<uint32_t>(row) - 3u < diffRows) d2[(static_cast<uint32_t>(row) - 3u) * col] = 0;
  return clamp_score(plain_score(d2, diffRows * col, pthd, nthd));
}

int16_t checkStuck_Baseline_Birch_Tiverel(int16_t* img, kora_config_type* config) {
  const uint32_t p = mutual_pixels();
  if (img == nullptr || config == nullptr || p == 0) return 0;
  int32_t mx, mn, idx;
  extremes(img, p, &mx, &mn, &idx);
  // A detected touch, water or grip can itself explain a deep minimum, so each restarts the count.
  if (!birch_candidate(mx, mn, config) || tr.TouchdetectFlag != 0 || tr.water_flag != NO_WATER || tr.GripIndicator != 0)
    return stuck_reset(s_stuck_birch, idx);
  if (!on_edge(idx)) return stuck_reset(s_stuck_birch, idx);
  if (!stuck_count(s_stuck_birch, idx, config->baselineProcess.stuckFrameCount)) return 0;
  s_stuck_birch = {0, -1};
  return 1;
}

// ---- kpn2085 ----

uint16_t ScoreBaseline_KPN2085_ZOR400B_v1(const int16_t* img, int16_t* rd, int16_t* d2, uint16_t row, uint16_t col,
                                          int16_t pthd, int16_t nthd, kora_handle_type handle, uint16_t* score_region) {
  (void)score_region;
  if (!prepare(img, rd, d2, row, col, handle)) return 0;
  // Row difference from the second image row on.
  const uint32_t p = static_cast<uint32_t>(row) * col;
  // Row 0 of rd stays an image row, which is why the second difference starts at row 1. As in
  // difference(), the upward order reads the row below before it is overwritten.
  for (uint32_t k = col; k + col + 2 <= p; ++k) rd[k] = wrap16(static_cast<int32_t>(rd[k]) - rd[k + col]);
  // Second difference with a column stride of 2.
  for (uint32_t r = 1; r + 3 <= row; ++r)
    for (uint32_t c = 0; c + 4 <= col; ++c)
      d2[r * col + c] = wrap16(static_cast<int32_t>(rd[r * col + c]) - rd[r * col + c + 2]);
  kora_normalization_normalize_differential(signal_conditioning_normalization(handle), d2);
  return clamp_score(plain_score(d2, (static_cast<uint32_t>(row) - 1u) * col, pthd, nthd));
}

int16_t checkStuck_Baseline_KPN2085_ZOR400B_v1(int16_t* img, kora_config_type* config) {
  const uint32_t p = mutual_pixels();
  if (img == nullptr || config == nullptr || p == 0) return 0;
  // 1.
  if (tr.FrameAfterBaselineReset < 3) {
    s_stuck_kpn = {0, -1};
    return 0;
  }
  int32_t mx, mn, idx;
  extremes(img, p, &mx, &mn, &idx);
  // 2.
  if (!birch_candidate(mx, mn, config) || tr.GripIndicator != 0) return stuck_reset(s_stuck_kpn, idx);
  // 3.
  if ((tr.BaselineControlFlag & 2u) != 0) return stuck_reset(s_stuck_kpn, idx);
  // Unlike the Birch check, the touch and water flags do not stop the count here; the score test
  // below has to agree as well.
  if (!on_edge(idx)) return stuck_reset(s_stuck_kpn, idx);
  const kora_config_baseline_process_type& bp = config->baselineProcess;
  if (!stuck_count(s_stuck_kpn, idx, bp.stuckFrameCount)) return 0;
  const int32_t d = static_cast<int32_t>(tr.Baseline_Score) - tr.Curr_Baseline_Score;
  // The score must be near the baseline's and within 50 of the lowest seen. With tolerances 0 and
  // 60, a baseline score of 500 and a minimum of 420, a current score of 460 reports stuck, while
  // 475 does not, as it is not below 470.
  if (d >= bp.scoreNegativeTolerance && d <= bp.scorePositiveTolerance &&
      static_cast<int32_t>(tr.Curr_Baseline_Score) < static_cast<int32_t>(tr.Baseline_Score_Min) + 50) {
    s_stuck_kpn = {0, -1};
    return 1;
  }
  return 0;  // the count stays at its limit; the test repeats next frame
}
