// Water rejection: the water map, the per-blob finger test, the keep mask
// around each finger's peak, and the older one-pass blob search.
#include "kora_water_rejection.h"
#include "kora_sat.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "kora_palm.h"
#include "kora_visualization.h"
#include "vsl.h"

// Each entry is a pixel's value divided by the lowest reading around it, or 0 for a pixel ruled
// out. A negative entry therefore means a negative fringe beside a positive pixel. The contents
// last until generate_water_map runs again, which happens only on frames with water.
int16_t water_map[KORA_MAX_PIXELS];

namespace {

constexpr int kWindowHalf = 3;  // 7 x 7 window around a pixel or a peak
// Labels run from 1 to kBlobs and label 0 is background, so the records of a label are at index
// label - 1.
constexpr uint32_t kBlobs = KORA_LEGACY_MAX_BLOBS;

// The maps are fixed arrays of KORA_MAX_PIXELS, so each function that indexes them by row and
// column checks this first. A panel with no rows or columns passes, and the loops then do nothing.
bool geometry_ok(uint32_t row, uint32_t col) { return row * col <= static_cast<uint32_t>(KORA_MAX_PIXELS); }

uint8_t* blob_image_bytes() { return reinterpret_cast<uint8_t*>(tr.Blob_Image); }

// Zero is a working start value here: only positive readings can become a peak, only negative
// ratios can lower the ratio field, and the counts build up from it.
void clear_blob_records() {
  std::memset(tr.BlobPeak, 0, sizeof(tr.BlobPeak));
  std::memset(tr.tot_pixels_around_peak, 0, sizeof(tr.tot_pixels_around_peak));
  std::memset(tr.Blob_max_mut_to_fringe_ratio, 0, sizeof(tr.Blob_max_mut_to_fringe_ratio));
  std::memset(tr.Blob_sum_mut_to_fringe_ratio, 0, sizeof(tr.Blob_sum_mut_to_fringe_ratio));
  std::memset(tr.BlobPeakLoc, 0, sizeof(tr.BlobPeakLoc));
  std::memset(tr.BlobPixelCount, 0, sizeof(tr.BlobPixelCount));
}

}  // namespace

void kora_water_rejection_init(void) { std::memset(water_map, 0, sizeof(water_map)); }

// Changes the image as well as filling the map. A strong pixel beside a strongly negative one is
// taken as water and erased from both. On unusable input the map keeps its old contents.
void generate_water_map(int16_t* image, int16_t noise_threshold, int16_t pixel_thd, const kora_config_type* config) {
  const int32_t row = tr.Row, col = tr.Col;
  if (image == nullptr || config == nullptr || !geometry_ok(tr.Row, tr.Col)) {
    TOUCH_LOG(3, "%s: no image, configuration or usable geometry", "generate_water_map");
    return;
  }
  const kora_config_water_rejection_type& wr = config->waterRejection;
  for (int32_t r = 0; r < row; ++r) {
    for (int32_t c = 0; c < col; ++c) {
      const int32_t i = r * col + c;
      const int32_t v = image[i];
      if (v <= pixel_thd) {
        water_map[i] = 0;
        continue;
      }
      // The centre is left out, so m is the lowest reading among the neighbours, and the window is
      // cut off at the panel edges.
      int32_t m = INT32_MAX;
      for (int32_t rr = std::max(r - kWindowHalf, 0); rr <= std::min(r + kWindowHalf, row - 1); ++rr)
        for (int32_t cc = std::max(c - kWindowHalf, 0); cc <= std::min(c + kWindowHalf, col - 1); ++cc)
          if (rr != r || cc != c) m = std::min<int32_t>(m, image[rr * col + cc]);
      if (m == INT32_MAX) m = 0;  // a one-pixel panel has no neighbourhood
      // A neighbourhood without a usable fringe divides by 1, which also rules out division by
      // zero. With a noise threshold of 10, a lowest neighbour of 25 leaves a pixel of 300 at 300,
      // while -20 turns it into -15.
      const int32_t d = (m == 0 || m > noise_threshold) ? 1 : m;
      if (d < wr.pixelOfInterestNeighbourNegThd && v > wr.pixelOfInterestNeighbourPosThd) {
        // The erased pixel is seen as 0 by the pixels scanned after it, so the result depends on
        // the scan order.
        image[i] = 0;
        water_map[i] = 0;
      } else {
        // Integer division can give 0: a pixel of 30 beside -40 passes the test for a weak pixel
        // and still gets an empty map entry.
        water_map[i] = sat16(v / d);
      }
    }
  }
}

// Adds to the records instead of starting them, so the caller has to clear them first, as
// blob_based_water_rejection does.
void calc_water_blob_properties(const int16_t* Image, const uint8_t* Blob_Image, const int16_t* wmap) {
  if (Image == nullptr || Blob_Image == nullptr || wmap == nullptr || !geometry_ok(tr.Row, tr.Col)) return;
  const uint32_t row = tr.Row, col = tr.Col;
  // The sums are kept in 32 bits and saturated once at the end, so the limit does not distort them
  // along the way.
  int32_t sum[kBlobs] = {};
  for (uint32_t b = 0; b < kBlobs; ++b) sum[b] = tr.Blob_sum_mut_to_fringe_ratio[b];
  for (uint32_t r = 0; r < row; ++r) {
    for (uint32_t c = 0; c < col; ++c) {
      const uint32_t i = r * col + c;
      const uint8_t lab = Blob_Image[i];
      if (lab == 0 || lab > kBlobs) continue;
      const uint32_t b = lab - 1u;
      // The strict comparison lets the first pixel in row order keep the peak when several are
      // equal.
      if (Image[i] > tr.BlobPeak[b]) {
        tr.BlobPeak[b] = Image[i];
        tr.BlobPeakLoc[b].x = static_cast<int32_t>(c);
        tr.BlobPeakLoc[b].y = static_cast<int32_t>(r);
      }
      tr.BlobPixelCount[b] = sat16(tr.BlobPixelCount[b] + 1);
      const int16_t w = wmap[i];
      // Despite the field's name this keeps the lowest ratio. Ratios -20, 5 and -8 leave -20 here
      // and -28 in the sum; a blob with no negative ratio stays at 0.
      tr.Blob_max_mut_to_fringe_ratio[b] = std::min(tr.Blob_max_mut_to_fringe_ratio[b], w);
      if (w < 0) sum[b] += w;
    }
  }
  for (uint32_t b = 0; b < kBlobs; ++b) {
    tr.Blob_sum_mut_to_fringe_ratio[b] = sat16(sum[b]);
    // A blob without a positive value has no peak; its location must not
    // read as the corner pixel.
    if (tr.BlobPeak[b] <= 0) tr.BlobPeakLoc[b] = PIXEL_LOCATION_T{-1, -1};
  }
}

// Takes blob labels in bimg and leaves a mask of 0 and 1 in their place. Records are built first,
// then each blob is tested, then the mask is drawn from the blobs that passed.
void blob_based_water_rejection(const int16_t* iptr, const int16_t* wmap, uint8_t* bimg, int16_t bcount,
                                const kora_config_type* config) {
  if (iptr == nullptr || wmap == nullptr || bimg == nullptr || config == nullptr || !geometry_ok(tr.Row, tr.Col)) {
    TOUCH_LOG(3, "%s: no image, map, configuration or usable geometry", "blob_based_water_rejection");
    return;
  }
  const int32_t row = tr.Row, col = tr.Col;
  const uint32_t n = static_cast<uint32_t>(row * col);
  const uint32_t nb = static_cast<uint32_t>(std::clamp<int32_t>(bcount, 0, static_cast<int32_t>(kBlobs)));
  const kora_config_water_rejection_type& wr = config->waterRejection;

  // Used twice: first as the marks around the peaks, later as a copy of the surviving labels.
  uint8_t work[KORA_MAX_PIXELS];
  bool keep[kBlobs] = {};
  clear_blob_records();
  std::memset(work, 0, n);
  calc_water_blob_properties(iptr, bimg, wmap);

  // Mark each peak with its 3 x 3 neighbourhood.
  for (uint32_t b = 0; b < nb; ++b) {
    if (tr.BlobPeak[b] <= 0) continue;
    const int32_t pr = tr.BlobPeakLoc[b].y, pc = tr.BlobPeakLoc[b].x;
    for (int32_t rr = std::max(pr - 1, 0); rr <= std::min(pr + 1, row - 1); ++rr)
      for (int32_t cc = std::max(pc - 1, 0); cc <= std::min(pc + 1, col - 1); ++cc) work[rr * col + cc] = 1;
  }
  // A marked pixel is credited to the blob it belongs to, not to the blob whose peak marked it.
  // Pixels with an empty map entry do not count.
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t lab = bimg[i];
    if (work[i] != 0 && wmap[i] != 0 && lab != 0 && lab <= kBlobs)
      tr.tot_pixels_around_peak[lab - 1] = sat16(tr.tot_pixels_around_peak[lab - 1] + 1);
  }

  // The finger test; the pixels of every other blob leave the map.
  for (uint32_t b = 0; b < nb; ++b) {
    const bool shaped = tr.tot_pixels_around_peak[b] >= static_cast<int32_t>(wr.blobPixelCntAroundPeak) ||
                        tr.Blob_max_mut_to_fringe_ratio[b] <= wr.blobMaxMutualToFringeRatio;
    // Either shape test is enough, but the peak threshold must be met as well. The check for a
    // positive peak also keeps the location -1, -1 from being used as an index below.
    keep[b] = tr.BlobPeak[b] > 0 && shaped && tr.BlobPeak[b] >= wr.blobPeakThd;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t lab = bimg[i];
    // Labels above nb have no entry that was tested, so they are dropped before keep is read.
    if (lab != 0 && (lab > nb || !keep[lab - 1])) bimg[i] = 0;
  }

  // Keep mask: the remaining blob pixels within the 7 x 7 window of each kept peak.
  std::memcpy(work, bimg, n);
  std::memset(bimg, 0, n);
  // For a peak at row 10 the window covers rows 7 to 13; a pixel of the same blob at row 14 is
  // lost unless another kept peak reaches it. Pixels of any kept blob inside the window stay.
  for (uint32_t b = 0; b < nb; ++b) {
    if (!keep[b]) continue;
    const int32_t pr = tr.BlobPeakLoc[b].y, pc = tr.BlobPeakLoc[b].x;
    bimg[pr * col + pc] = 1;
    for (int32_t rr = std::max(pr - kWindowHalf, 0); rr <= std::min(pr + kWindowHalf, row - 1); ++rr)
      for (int32_t cc = std::max(pc - kWindowHalf, 0); cc <= std::min(pc + kWindowHalf, col - 1); ++cc)
        if (work[rr * col + cc] != 0) bimg[rr * col + cc] = 1;
  }
}

// Blob_Image must be zero on entry, since the scan reads it for neighbours already labelled. The
// return value counts the labels given, not the separate blobs; BlobTrackID maps each label to the
// smallest label joined with it.
int16_t Blob_Search(const int16_t* Image, uint8_t* Blob_Image, uint8_t* BlobTrackID, uint8_t option) {
  if (Image == nullptr || Blob_Image == nullptr || BlobTrackID == nullptr || !geometry_ok(tr.Row, tr.Col)) {
    TOUCH_LOG(3, "%s: no image, map or usable geometry", "Blob_Search");
    return 0;
  }
  const uint32_t row = tr.Row, col = tr.Col;
  uint8_t p = 0;  // provisional labels given
  for (uint32_t r = 0; r < row; ++r) {
    for (uint32_t c = 0; c < col; ++c) {
      const uint32_t i = r * col + c;
      if (Image[i] == 0) continue;
      uint8_t nbr[4];
      int nn = 0;
      // Only the left and upper neighbours are looked at, because the scan has not reached the
      // others. A nonzero option adds the two upper diagonals.
      if (c > 0 && Blob_Image[i - 1] != 0) nbr[nn++] = Blob_Image[i - 1];
      if (r > 0 && Blob_Image[i - col] != 0) nbr[nn++] = Blob_Image[i - col];
      if (option != 0 && r > 0) {
        if (c > 0 && Blob_Image[i - col - 1] != 0) nbr[nn++] = Blob_Image[i - col - 1];
        if (c + 1 < col && Blob_Image[i - col + 1] != 0) nbr[nn++] = Blob_Image[i - col + 1];
      }
      if (nn == 0) {
        ++p;
        BlobTrackID[p - 1] = p;
        Blob_Image[i] = p;
        // The scan ends when the last label is given, which keeps BlobTrackID within its size;
        // pixels after this one stay unlabelled.
        if (p == kBlobs) return static_cast<int16_t>(p);
        continue;
      }
      uint8_t minid = UINT8_MAX;
      for (int k = 0; k < nn; ++k) minid = std::min(minid, BlobTrackID[nbr[k] - 1]);
      // Where areas meet, every label carrying the larger id is rewritten. If a pixel touches ids
      // 1 and 3, all entries with 3 become 1, so the table never needs a chain of lookups.
      for (int k = 0; k < nn; ++k) {
        const uint8_t id = BlobTrackID[nbr[k] - 1];
        if (id == minid) continue;
        for (uint8_t q = 0; q < p; ++q)
          if (BlobTrackID[q] == id) BlobTrackID[q] = minid;
      }
      Blob_Image[i] = minid;
    }
  }
  return static_cast<int16_t>(p);
}

// Works on image in place, and that image is the result. The return value is 0 on unusable input
// too, so it does not report failure.
int16_t Panel_data_process_G(kora_handle_type handle, signal_conditioning_output_type* sc_output, int16_t* image,
                             int16_t* scratch, const kora_config_type* config) {
  (void)scratch;
  const uint32_t row = tr.Row, col = tr.Col;
  if (image == nullptr || config == nullptr || !geometry_ok(row, col)) {
    TOUCH_LOG(3, "%s: no image, configuration or usable geometry", "Panel_data_process_G");
    return 0;
  }
  const uint32_t n = row * col;
  uint8_t local_map[KORA_MAX_PIXELS];
  // The shared label buffer is used when there is one; otherwise the labels live only for this
  // call.
  uint8_t* bimg = blob_image_bytes() != nullptr ? blob_image_bytes() : local_map;

  // 1. Fresh per-frame records.
  std::memset(bimg, 0, n);
  // The averager of the temporal filter sums into AvgImage: a group still in
  // progress keeps its partial sum.
  if (tr.AvgImage != nullptr && tr.CurIndex == 0)
    std::memset(tr.AvgImage, 0, static_cast<size_t>(row + tr.numBackgroundScanLine) * col * sizeof(int16_t));
  std::memset(tr.BlobTrackID, 0, sizeof(tr.BlobTrackID));
  std::memset(tr.BlobPeak, 0, sizeof(tr.BlobPeak));
  std::memset(tr.BlobPeakLoc, 0, sizeof(tr.BlobPeakLoc));
  std::memset(tr.BlobPixelCount, 0, sizeof(tr.BlobPixelCount));
  std::memset(tr.Finger_9Pix_3maxSum, 0, sizeof(tr.Finger_9Pix_3maxSum));

  // 2. Water: keep only the finger blobs near their peaks.
  if (tr.water_flag != NO_WATER) {
    const kora_config_water_rejection_type& wr = config->waterRejection;
    // Small readings of either sign are flattened before the map is built, so that weak noise is
    // not taken for a fringe by generate_water_map.
    for (uint32_t i = 0; i < n; ++i)
      if (image[i] > wr.negImageThd && image[i] < wr.posImageThd) image[i] = 0;
    generate_water_map(image, wr.pixelOfInterestNeighbourNoiseThd, wr.pixelOfInterestThd, config);
    const unsigned nb = blob_search(water_map, bimg, reinterpret_cast<uint8_t*>(tr.BlobTrackID),
                                    reinterpret_cast<uint16_t*>(tr.BlobPixelCount), static_cast<uint16_t>(row),
                                    static_cast<uint16_t>(col), 0, 0, 1);
    // Without a blob the mask step is skipped and the loop below works on bimg as the search left
    // it; with blobs, bimg holds the keep mask by then.
    if (nb > 0) blob_based_water_rejection(image, water_map, bimg, static_cast<int16_t>(nb), config);
    for (uint32_t i = 0; i < n; ++i)
      if (bimg[i] == 0) image[i] = 0;
  }

  const int16_t* tx = sc_output != nullptr ? sc_output->txSelfCap : nullptr;
  const int16_t* rx = sc_output != nullptr ? sc_output->rxSelfCap : nullptr;
  const int16_t* keys = sc_output != nullptr ? sc_output->button : nullptr;

  // 3. The water map picture.
  if (tr.Baseline_Mode != BASELINE_OFF && (tr.TouchRawRptMode & 0x100) != 0 && (tr.TouchRptMode & 1) != 0) {
    const int16_t* picture = water_map;
    if (tr.blob_image_to_send != nullptr) {
      std::memcpy(tr.blob_image_to_send, water_map, n * sizeof(int16_t));
      picture = tr.blob_image_to_send;
    }
    kora_visualization_module_set_visualization_stage(handle, picture, tx, rx, keys, sc_output,
                                                      KORA_VISUALIZATION_ID_AFTER_WATER_REJECTION_BLOB);
  }
  // 4., 5.
  kora_visualization_module_set_visualization_stage(handle, image, tx, rx, keys, sc_output,
                                                    KORA_VISUALIZATION_ID_AFTER_WATER_REJECTION);
  // Copied last, so that the output image carries the result of the rejection.
  if (sc_output != nullptr && sc_output->output_image != nullptr)
    std::memcpy(sc_output->output_image, image, n * sizeof(int16_t));
  return 0;
}
