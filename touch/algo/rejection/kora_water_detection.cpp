// Water detection: decides from frame to frame whether water lies on the
// panel (tr.water_flag), from pixels ringed by strongly negative readings and
// a debounce that a large solid object (a palm, a flat hand) cancels.
#include "kora_water_detection.h"

#include <cstring>
#include <utility>

#include "kora_image_ops.h"
#include "kora_legacy.h"
#include "kora_water_rejection.h"

namespace {

// Work tables of the large-object check.
int16_t s_large_map[KORA_MAX_PIXELS];
uint8_t s_large_labels[KORA_MAX_PIXELS];
// Solid-pixel counts of the last three frames (large_object_check_v2).
int16_t s_large_v2_history[3] = {};
uint8_t s_large_v2_pos = 0;

}  // namespace

// The median of large_object_check_v2 starts from three zeros, so the first call after this gives
// 0 whatever its count, and the second gives the smaller of the two counts.
void kora_water_detection_init(void) {
  std::memset(s_large_v2_history, 0, sizeof(s_large_v2_history));
  s_large_v2_pos = 0;
}

// water_status and the debounce counter are not touched here. The raised water_state_reset makes
// the next debounce_water call clear them, and it stays pending until the step gets that far.
void kora_reset_water_detection_module(void) {
  water_threshold_exceeded = 0;
  water_counter = 0;
  water_state_reset = 1;
  tr.water_flag = NO_WATER;
}

// Mode and noise are checked first, then the frame's extremes decide whether the panel is settled
// enough to run the debounce. On a frame that does not run it, tr.water_flag keeps its last value.
void kora_water_detection_step(int16_t* image, const kora_config_type* config) {
  if (image == nullptr || config == nullptr) return;
  const kora_config_water_detection_type& wd = config->waterDetection;
  // 1.
  if (!wd.enabled || tr.Noise_Category > 1) {
    kora_reset_water_detection_module();
    return;
  }
  // 2.
  int16_t mx = 0;
  int16_t mn = 0;
  Find_MAX_MIN(image, tr.PixelNum, &mx, &mn);
  bool exceeded = false;
  bool settled = false;
  // An active frame is evaluated at once and cancels any countdown left from an earlier quiet
  // spell.
  if (mx > wd.activePosThd || mn < wd.activeNegThd) {
    water_counter = 0;
    exceeded = true;
    settled = true;
  } else {
    // The first quiet frame after an active one loads the countdown. With cleanEventFrames 3 the
    // counter goes 2, 1, 0 over three quiet frames, and only the third is settled; later quiet
    // frames find 0 and are settled too.
    if (water_threshold_exceeded) water_counter = wd.cleanEventFrames;
    if (water_counter == 0) {
      settled = true;
    } else {
      --water_counter;
      settled = water_counter == 0;
    }
  }
  // Stored only now, because the countdown above needs the value of the previous frame.
  water_threshold_exceeded = exceeded ? 1 : 0;
  // 3.
  if (wd.totalPrevObject > tr.nlen && settled) {
    tr.water_flag =
        debounce_water(image, tr.PixelNum, mx, mn, config, water_state_reset) != 0 ? WATER_DETECTED : NO_WATER;
    // The request is used up only by a debounce that really ran, so a reset is not lost on skipped
    // frames.
    water_state_reset = 0;
  }
}

// Scans in row order and stops at the first match. On no match row and col are left as they were,
// so the caller has to preset them.
Bool water_detection(const int16_t* img, uint16_t count, int16_t minThd, int16_t maxThd, uint8_t* row, uint8_t* col,
                     const kora_config_type* config) {
  if (img == nullptr || config == nullptr || tr.Col == 0) return 0;
  const kora_config_water_detection_type& wd = config->waterDetection;
  const int32_t rows = tr.Row;
  const int32_t cols = tr.Col;
  const int32_t n = count < rows * cols ? count : rows * cols;
  for (int32_t i = 0; i < n; ++i) {
    const int16_t v = img[i];
    if (!(minThd < v && v < maxThd)) continue;
    const int32_t r = i / cols;
    const int32_t c = i % cols;
    uint32_t neg = 0;
    uint32_t pos = 0;
    for (int32_t dr = -1; dr <= 1; ++dr) {
      for (int32_t dc = -1; dc <= 1; ++dc) {
        if (dr == 0 && dc == 0) continue;
        const int32_t y = r + dr;
        const int32_t x = c + dc;
        // Neighbours off the panel count neither way. A corner pixel has only three, so it cannot
        // match when negPixelAroundPOI is above 3.
        if (y < 0 || y >= rows || x < 0 || x >= cols) continue;
        const int16_t w = img[y * cols + x];
        // Both limits are exclusive: a reading at or below neighbourMaxNegThd is too negative to
        // count.
        if (wd.neighbourMaxNegThd < w && w < wd.neighbourMinNegThd) ++neg;
        if (w > wd.neighbourPosThd) ++pos;
      }
    }
    if (neg >= wd.negPixelAroundPOI && pos < wd.posPixelAroundPOI) {
      if (row != nullptr) *row = static_cast<uint8_t>(r);
      if (col != nullptr) *col = static_cast<uint8_t>(c);
      return 1;
    }
  }
  return 0;
}

// Two independent tests can cancel a detection: the number of solid pixels, and the size of the
// largest connected area over the lower threshold. Unusable input leaves the detection standing.
Bool large_object_check(const int16_t* img, uint16_t count, Bool detected, uint16_t pixelCountThd, uint16_t blobSizeThd,
                        const kora_config_type* config) {
  if (!detected) return 0;
  if (img == nullptr || config == nullptr) return detected;
  const kora_config_water_detection_type& wd = config->waterDetection;
  const int32_t rows = tr.Row;
  const int32_t cols = tr.Col;
  const int32_t n = count < rows * cols ? count : rows * cols;
  if (n <= 0 || n > KORA_MAX_PIXELS) return detected;
  std::memset(s_large_map, 0, sizeof(s_large_map));
  uint32_t solid = 0;
  for (int32_t i = n - 1; i >= 0; --i) {
    if (img[i] > wd.largeObjectMinThd) s_large_map[i] = 1;
    if (img[i] <= wd.largeObjectMaxThd) continue;
    const int32_t r = i / cols;
    const int32_t c = i % cols;
    uint32_t window = 0;
    uint32_t above = 0;
    for (int32_t y = r - 1; y <= r + 1; ++y) {
      for (int32_t x = c - 1; x <= c + 1; ++x) {
        if (y < 0 || y >= rows || x < 0 || x >= cols) continue;
        ++window;
        if (img[y * cols + x] > wd.largeObjectMaxThd) ++above;
      }
    }
    // Solid means that at most two pixels of the window miss the threshold. That takes 7 of 9
    // inside the panel, 4 of 6 on an edge and 2 of 4 in a corner, the pixel itself included.
    if (above + 2 >= window) ++solid;
  }
  // Blob_Search reads labels of earlier neighbours from this table, so labels of the previous
  // frame must be gone.
  std::memset(s_large_labels, 0, sizeof(s_large_labels));
  uint8_t ids[KORA_LEGACY_MAX_BLOBS] = {};
  const int16_t labels = Blob_Search(s_large_map, s_large_labels, ids, 1);
  uint32_t size[KORA_LEGACY_MAX_BLOBS] = {};
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t l = s_large_labels[i];
    if (l == 0 || l > static_cast<uint32_t>(labels) || l > KORA_LEGACY_MAX_BLOBS) continue;
    // Labels that met during the scan share one id. If labels 1 and 2 turn out to be joined,
    // ids[1] is 1 and the pixels of both are added to size[0].
    const uint32_t id = ids[l - 1];
    if (id >= 1 && id <= KORA_LEGACY_MAX_BLOBS) ++size[id - 1];
  }
  uint32_t largest = 0;
  for (uint32_t s : size)
    if (s > largest) largest = s;
  if (largest > blobSizeThd || solid >= pixelCountThd) return 0;
  return detected;
}

// A two-state debounce. water_debounce_cnt serves both states, counting clean frames while water
// is held and steady detections while it is not, so it is zeroed at each change of state.
uint8_t debounce_water(const int16_t* img, uint16_t count, int16_t Max, int16_t Min, const kora_config_type* config,
                       Bool reset) {
  if (config == nullptr) return water_status;
  const kora_config_water_detection_type& wd = config->waterDetection;
  // 1.
  if (reset) {
    water_debounce_cnt = 0;
    water_status = 0;
    prev_row_loc = 0;
    prev_col_loc = 0;
  }
  // 2.
  uint8_t row = 0;
  uint8_t col = 0;
  const Bool detected =
      water_detection(img, count, wd.pixelOfInterest_MinPosThd, wd.pixelOfInterest_MaxPosThd, &row, &col, config);
  tr.curr_water_flag = detected ? WATER_DETECTED : NO_WATER;
  const uint8_t limit = wd.pixelOfInterestLocationDebounce;
  if (water_status) {
    // 3. Water stays until the panel has been clean long enough.
    if (!detected) {
      // The count stops at the limit, so once enough clean frames have passed, water ends on the
      // first frame that also meets the noise and amplitude conditions below.
      if (water_debounce_cnt < limit) ++water_debounce_cnt;
    } else {
      water_debounce_cnt = 0;
    }
    if (water_debounce_cnt >= limit && wd.noiseLevel > tr.Noise_Category &&
        static_cast<int32_t>(wd.cleanWaterPosThd) > Max && Min > wd.cleanWaterNegThd) {
      water_status = 0;
      water_debounce_cnt = 0;
    }
    return water_status;
  }
  // 4.
  const Bool large = large_object_check(img, count, detected, wd.largeObjectPixelCnt, wd.largeObjectBlobSize, config);
  tr.curr_water_flag = large ? WATER_DETECTED : NO_WATER;
  if (!large) {
    water_debounce_cnt = 0;
  } else {
    // The first detection of a run becomes the anchor, and later ones are measured against it
    // rather than against the previous frame.
    if (water_debounce_cnt == 0) {
      prev_row_loc = row;
      prev_col_loc = col;
    }
    const int32_t dr = static_cast<int32_t>(row) - prev_row_loc;
    const int32_t dc = static_cast<int32_t>(col) - prev_col_loc;
    const int32_t jitter = wd.pixelOfInterestCoarseJitter;
    // With the anchor at row 5 and a jitter of 2, row 6 still counts but row 7 clears the run; the
    // next detection then sets a new anchor.
    if ((dr < 0 ? -dr : dr) < jitter && (dc < 0 ? -dc : dc) < jitter) {
      if (water_debounce_cnt < limit) ++water_debounce_cnt;
    } else {
      water_debounce_cnt = 0;
    }
  }
  if (img != nullptr) {
    uint32_t n = 0;
    int32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const int32_t v = img[i];
      if (v > 50 || v < -50) {
        ++n;
        sum += v;
      }
    }
    // The division truncates toward zero: twelve pixels summing to -252 give -21 and pass the test
    // below, while -251 gives -20 and fails.
    const int32_t ave = n != 0 ? sum / static_cast<int32_t>(n) : 0;
    if (water_debounce_cnt >= limit && tr.Noise_Category <= 1 && ((n > 11 && ave <= -21) || tr.nlen <= 2)) {
      water_status = 1;
      water_debounce_cnt = 0;
    }
  }
  return water_status;
}

// Each call adds one count to the history, and a missing image adds 0, so the result depends on
// one call per frame.
int16_t large_object_check_v2(const int16_t* img, int16_t count) {
  int16_t cnt = 0;
  if (img != nullptr && count > 0 && tr.Col != 0) {
    const int32_t rows = tr.Row;
    const int32_t cols = tr.Col;
    const int32_t n = count < rows * cols ? count : rows * cols;
    for (int32_t i = 0; i < n; ++i) {
      if (img[i] <= 400) continue;
      const int32_t r = i / cols;
      const int32_t c = i % cols;
      int32_t notAbove = 0;
      for (int32_t y = r - 1; y <= r + 1; ++y)
        for (int32_t x = c - 1; x <= c + 1; ++x)
          if (y >= 0 && y < rows && x >= 0 && x < cols && img[y * cols + x] <= 400) ++notAbove;
      if (notAbove <= 2) ++cnt;
    }
  }
  s_large_v2_history[s_large_v2_pos] = cnt;
  s_large_v2_pos = static_cast<uint8_t>((s_large_v2_pos + 1) % 3);
  // Three compare-and-swap steps sort copies, leaving the history in its ring order. Counts 0, 30,
  // 0 give 0, so a single-frame spike does not show.
  int16_t a = s_large_v2_history[0], b = s_large_v2_history[1], c = s_large_v2_history[2];
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  return b;
}

// Any nonzero value is stored as 1. Switching off clears the detection state at the next
// kora_water_detection_step that uses this configuration.
void PanelProcessSetWaterEnabled(int8_t enable, kora_config_type* config) {
  if (config != nullptr) config->waterDetection.enabled = enable != 0 ? 1 : 0;
}
