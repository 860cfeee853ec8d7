// Palm rejection: blob search, per-blob features, the palm decision, the
// possible-palm maps and the palm event state machine.
#include "kora_palm.h"

#include <algorithm>
#include <cstring>

#include "kora_image_ops.h"
#include "vsl.h"

namespace {

constexpr int16_t kNoBottom = INT16_MIN;

// The stamp of the event in progress and the possible-palm maps.
uint16_t palm_stamp = 0;
Bool possiblePalmMap[KORA_PALM_NUM_MAPS][KORA_MAX_PIXELS];
uint8_t possiblePalmMapIdx = 0;

// Work tables of the blob search. Provisional labels are 16-bit so that any
// image of the largest panel can be labelled (a checkerboard needs 1040).
uint16_t s_label[KORA_MAX_PIXELS];       // provisional label per pixel; all 0 between searches
uint8_t s_rowLabelled[KORA_MAX_PIXELS];  // rows of the search holding a label
uint16_t s_setId[KORA_MAX_PIXELS];       // set of provisional label k + 1
uint16_t s_blobOfSet[KORA_MAX_PIXELS + 1];

bool geometry_fits(uint32_t row, uint32_t col) { return row * col <= static_cast<uint32_t>(KORA_MAX_PIXELS); }

// Merges the sets of two provisional labels: every entry holding the larger
// set value takes the smaller one.
void merge_sets(uint16_t a, uint16_t b, uint16_t nlab) {
  const uint16_t sa = s_setId[a - 1];
  const uint16_t sb = s_setId[b - 1];
  if (sa == sb) return;
  const uint16_t hi = std::max(sa, sb);
  const uint16_t lo = std::min(sa, sb);
  for (uint16_t k = 0; k < nlab; ++k)
    if (s_setId[k] == hi) s_setId[k] = lo;
}

// Fills holes along one line of n labels spaced stride apart.
void fill_line(uint8_t* line, uint32_t n, uint32_t stride) {
  uint8_t last = 0;
  uint32_t start = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t v = line[i * stride];
    if (v == 0) continue;
    if (last == 0 || v != last) {
      last = v;
      start = i;
    } else if (i > 0 && line[(i - 1) * stride] == 0) {
      for (uint32_t j = start; j <= i; ++j) line[j * stride] = last;
    }
  }
}

}  // namespace

void kora_palm_module_init(void) {
  palm_stamp = 0;
  std::memset(possiblePalmMap, 0, sizeof(possiblePalmMap));
  possiblePalmMapIdx = 0;
  std::memset(s_label, 0, sizeof(s_label));
  std::memset(s_rowLabelled, 0, sizeof(s_rowLabelled));
  std::memset(s_setId, 0, sizeof(s_setId));
  std::memset(s_blobOfSet, 0, sizeof(s_blobOfSet));
  tr.palm_state = NO_EVENT;
}

void kora_palm_rejection_reset(void) { tr.palm_state = NO_EVENT; }

uint16_t PixelCountAboveThd(const int16_t* array, uint16_t n, int16_t thd) {
  if (array == nullptr) return 0;
  uint16_t count = 0;
  for (uint16_t i = 0; i < n; ++i)
    if (array[i] > thd) ++count;
  return count;
}

uint16_t PixelCountBelowThd(const int16_t* array, uint16_t n, int16_t thd) {
  if (array == nullptr) return 0;
  uint16_t count = 0;
  for (uint16_t i = 0; i < n; ++i)
    if (array[i] < thd) ++count;
  return count;
}

unsigned blob_search(const int16_t* image, uint8_t* blob_map, uint8_t* blob_id, uint16_t* blob_pc, uint16_t row,
                     uint16_t col, int16_t floor, int16_t bottom, uint8_t option) {
  if (blob_id != nullptr) std::memset(blob_id, 0, KORA_PALM_MAX_BLOBS * sizeof(uint8_t));
  if (blob_pc != nullptr) std::memset(blob_pc, 0, KORA_PALM_MAX_BLOBS * sizeof(uint16_t));
  if (image == nullptr || blob_map == nullptr || blob_id == nullptr || blob_pc == nullptr) {
    TOUCH_LOG(3, "%s: null argument", "blob_search");
    return 0;
  }
  if (!geometry_fits(row, col)) {
    TOUCH_LOG(3, "%s: %u x %u pixels exceed the tables", "blob_search", row, col);
    return 0;
  }
  const uint32_t n = static_cast<uint32_t>(row) * col;
  std::memset(blob_map, 0, n);
  if (n == 0) return 0;

  // First pass: provisional labels from the already visited neighbours. Rows
  // without a pixel beyond the bounds keep their zero labels and are passed
  // over by the later passes.
  uint16_t nlab = 0;
  for (uint32_t r = 0; r < row; ++r) {
    const int16_t* line = image + r * col;
    const bool any = any_sample(line, col, [=](int16_t v) { return (v > floor) | (v < bottom); });
    s_rowLabelled[r] = any ? 1 : 0;
    if (!any) continue;
    for (uint32_t c = 0; c < col; ++c) {
      const uint32_t i = r * col + c;
      const int16_t v = image[i];
      if (!(v > floor || v < bottom)) continue;  // stays 0
      uint16_t lab = 0;
      if (r > 0 && s_label[i - col] != 0) {
        lab = s_label[i - col];
      } else if (c > 0 && s_label[i - 1] != 0) {
        lab = s_label[i - 1];
      } else if (option == 1) {
        if (r > 0 && c > 0 && s_label[i - col - 1] != 0)
          lab = s_label[i - col - 1];
        else if (r > 0 && c + 1 < col && s_label[i - col + 1] != 0)
          lab = s_label[i - col + 1];
      }
      if (lab == 0) lab = ++nlab;
      s_label[i] = lab;
    }
  }
  if (nlab == 0) return 0;
  for (uint16_t k = 0; k < nlab; ++k) s_setId[k] = static_cast<uint16_t>(k + 1);

  // Second pass: merge the sets of touching labels.
  static constexpr int kDr[8] = {-1, 0, 1, 0, -1, -1, 1, 1};
  static constexpr int kDc[8] = {0, -1, 0, 1, -1, 1, -1, 1};
  const int nNeighbours = option != 0 ? 8 : 4;
  for (uint32_t r = 0; r < row; ++r) {
    if (!s_rowLabelled[r]) continue;
    for (uint32_t c = 0; c < col; ++c) {
      const uint16_t lab = s_label[r * col + c];
      if (lab == 0) continue;
      for (int k = 0; k < nNeighbours; ++k) {
        const int32_t rr = static_cast<int32_t>(r) + kDr[k];
        const int32_t cc = static_cast<int32_t>(c) + kDc[k];
        if (rr < 0 || cc < 0 || rr >= row || cc >= col) continue;
        const uint16_t other = s_label[static_cast<uint32_t>(rr) * col + static_cast<uint32_t>(cc)];
        if (other != 0 && other != lab) merge_sets(lab, other, nlab);
      }
    }
  }

  // Renumber: blobs in the order of their first provisional label.
  std::memset(s_blobOfSet, 0, (static_cast<size_t>(nlab) + 1) * sizeof(uint16_t));
  uint16_t nblob = 0;
  for (uint16_t k = 0; k < nlab; ++k) {
    uint16_t& b = s_blobOfSet[s_setId[k]];
    if (b == 0) b = ++nblob;
  }
  const unsigned count = std::min<unsigned>(nblob, KORA_PALM_MAX_BLOBS);
  for (unsigned k = 0; k < count; ++k) blob_id[k] = static_cast<uint8_t>(k + 1);
  // Final labels; the provisional ones are cleared behind.
  for (uint32_t r = 0; r < row; ++r) {
    if (!s_rowLabelled[r]) continue;
    for (uint32_t i = r * col; i < (r + 1) * col; ++i) {
      if (s_label[i] == 0) continue;
      const uint16_t b = s_blobOfSet[s_setId[s_label[i] - 1]];
      s_label[i] = 0;
      if (b > KORA_PALM_MAX_BLOBS) continue;  // stays 0
      blob_map[i] = static_cast<uint8_t>(b);
      ++blob_pc[b - 1];
    }
  }
  return count;
}

void fill_donut_hole(uint8_t* blob_map) {
  if (blob_map == nullptr || !geometry_fits(tr.Row, tr.Col)) return;
  const uint32_t row = tr.Row, col = tr.Col;
  for (uint32_t r = 0; r < row; ++r) fill_line(blob_map + r * col, col, 1);
  for (uint32_t c = 0; c < col; ++c) fill_line(blob_map + c, row, col);
}

void fillUpPossiblePalmMap(Bool maps[KORA_PALM_NUM_MAPS][KORA_MAX_PIXELS], uint8_t* index, const uint16_t* blobPixels,
                           const uint8_t* blobMap, uint8_t numBlobs, uint16_t maxRow, uint16_t maxCol) {
  if (maps == nullptr || index == nullptr || !geometry_fits(maxRow, maxCol)) return;
  const uint32_t n = static_cast<uint32_t>(maxRow) * maxCol;
  if (*index > 2) *index = 0;
  Bool* cur = maps[*index];
  Bool* both = maps[3];
  std::memset(cur, 0, n);
  const unsigned nb = std::min<unsigned>(numBlobs, KORA_PALM_MAX_BLOBS);
  uint32_t total = 0;
  if (nb > 0 && blobPixels != nullptr && blobMap != nullptr)
    for (unsigned b = 0; b < nb; ++b) total += blobPixels[b];
  if (nb > 0 && (blobPixels == nullptr || blobMap == nullptr || total <= 59)) {
    std::memset(both, 0, n);
    return;
  }
  if (nb > 0) {
    // Pixels of the large blobs, through a table of the labels; rows without
    // a label keep their zeros.
    Bool large[KORA_PALM_MAX_BLOBS + 1] = {};
    for (unsigned b = 0; b < nb; ++b) large[b + 1] = blobPixels[b] >= 26 ? 1 : 0;
    for (uint32_t r = 0; r < maxRow; ++r) {
      const uint8_t* labels = blobMap + r * maxCol;
      if (!any_sample(labels, maxCol, [](uint8_t lab) { return lab; })) continue;
      for (uint32_t c = 0; c < maxCol; ++c) {
        const uint8_t lab = labels[c];
        if (lab <= nb) cur[r * maxCol + c] = large[lab];
      }
    }
    // Every pixel: set where all three maps hold it.
#pragma omp simd
    for (uint32_t i = 0; i < n; ++i)
      both[i] = static_cast<Bool>((maps[0][i] != 0) & (maps[1][i] != 0) & (maps[2][i] != 0));
  } else {
    std::memset(both, 0, n);
  }
  *index = static_cast<uint8_t>((*index + 1) % 3);
}

Bool palm_rejection(int16_t* image, int16_t noise_threshold, const kora_config_type* config) {
  const uint32_t row = tr.Row, col = tr.Col;
  if (image == nullptr || config == nullptr || !geometry_fits(row, col)) {
    TOUCH_LOG(3, "%s: no image, configuration or usable geometry (%u x %u)", "palm_rejection", row, col);
    return 1;
  }
  const uint32_t n = row * col;
  const kora_config_palm_type& palm = config->areaRejection.palm;

  uint8_t map[KORA_MAX_PIXELS];
  uint8_t ids[KORA_PALM_MAX_BLOBS];
  uint16_t pc[KORA_PALM_MAX_BLOBS];
  const unsigned nb = blob_search(image, map, ids, pc, static_cast<uint16_t>(row), static_cast<uint16_t>(col),
                                  noise_threshold, kNoBottom, 1);
  if (palm.fillFloatingObject) fill_donut_hole(map);

  // Inner pixels: away from the panel border, all eight neighbours in the blob.
  uint16_t inner[KORA_PALM_MAX_BLOBS] = {};
  uint16_t innerBelow[KORA_PALM_MAX_BLOBS] = {};
  const uint32_t lastCol = col >= 2 ? col - 1 : 0;
  for (uint32_t r = 1; r + 1 < row; ++r) {
    if (!any_sample(map + r * col + 1, lastCol > 1 ? lastCol - 1 : 0, [](uint8_t lab) { return lab; })) continue;
    for (uint32_t c = 1; c + 1 < col; ++c) {
      const uint32_t i = r * col + c;
      const uint8_t lab = map[i];
      if (lab == 0) continue;
      const bool surrounded = map[i - col - 1] == lab && map[i - col] == lab && map[i - col + 1] == lab &&
                              map[i - 1] == lab && map[i + 1] == lab && map[i + col - 1] == lab &&
                              map[i + col] == lab && map[i + col + 1] == lab;
      if (!surrounded) continue;
      ++inner[lab - 1];
      if (image[i] < palm.innerThreshold) ++innerBelow[lab - 1];
    }
  }

  bool isPalm = false;
  for (unsigned b = 0; b < nb && !isPalm; ++b) {
    const uint16_t total = pc[b];
    const bool solid = total >= palm.inner.totalPixelCount && inner[b] >= palm.inner.innerPixelCount;
    const bool floating = total >= palm.floating.totalPixelCountMin && total <= palm.floating.totalPixelCountMax &&
                          inner[b] >= palm.floating.innerPixelCount &&
                          innerBelow[b] >= palm.floating.innerBelowThdPixelCount;
    isPalm = solid || floating;
  }

  if (tr.FrameAfterBaselineReset == 1) {
    for (auto& m : possiblePalmMap) std::memset(m, 0, n);
    possiblePalmMapIdx = 0;
  }
  fillUpPossiblePalmMap(possiblePalmMap, &possiblePalmMapIdx, pc, map, static_cast<uint8_t>(nb),
                        static_cast<uint16_t>(row), static_cast<uint16_t>(col));

  // Event state machine. The frame counter may have wrapped since the stamp:
  // the difference is then huge and counts as a reached timeout.
  const uint16_t now = tr.Count_Frame_Ready_Int;
  const uint32_t elapsed = static_cast<uint32_t>(static_cast<int32_t>(now) - static_cast<int32_t>(palm_stamp));
  const kora_config_palm_timeouts_type& to = palm.timeouts;
  Bool keep = 1;
  bool blank = false;
  switch (tr.palm_state) {
    case POTENTIAL_EVENT:
      if (!isPalm) {
        tr.palm_state = NO_EVENT;
      } else if (elapsed < to.potentialEvent) {
        keep = 0;
      } else {
        tr.palm_state = EVENT;
        blank = true;
      }
      break;
    case EVENT:
      if (!isPalm) {
        tr.palm_state = POST_EVENT;
        palm_stamp = now;
      }
      blank = true;
      break;
    case POST_EVENT:
      if (isPalm) {
        tr.palm_state = EVENT;
        blank = true;
      } else if (elapsed < to.postEvent) {
        blank = true;
      } else {
        tr.palm_state = NO_EVENT;
      }
      break;
    default:  // NO_EVENT, and the never-entered PRE_EVENT / NO_PRE_EVENT
      if (isPalm) {
        tr.palm_state = POTENTIAL_EVENT;
        palm_stamp = now;
        keep = 0;
      } else {
        tr.palm_state = NO_EVENT;
      }
      break;
  }
  if (blank) std::memset(image, 0, n * sizeof(int16_t));
  return keep;
}
