// Finger-count classifier: patches, blob statistics, history smoothing, the
// perceptron and GMM paths, and the choice of hypotheses and split levels.
#include <cmath>
#include <cstring>

#include "kora_feedforward.h"
#include "kora_sat.h"
#include "kora_gmm.h"
#include "kora_mlev.h"
#include "kora_resample.h"
#include "mmOSAL.h"
#include "vsl.h"

int csimFlagPrintDebugInfo = 0;

namespace {

constexpr int kBlobs = KORA_GMM_MAX_BLOBS;
constexpr int kPatch = KORA_GMM_MAX_PATCH;
constexpr int kComponentsOneTwo = KORA_GMM_GCONST_ONE;       // 50
constexpr int kComponentsThreeFour = KORA_GMM_GCONST_THREE;  // 30
// Frames after which a tracked blob's frmCnt and decisionHistory stop growing, which bounds both
// counters.
constexpr int kHistoryFrames = 1000;

// Shared by the whole module, not held per gmm_internal_obj_t. An entry goes from free (0) to seen
// (2) when inserted, to live (1) at the end of the call, and back to seen when a later blob
// matches it.
gmm_internal_history_obj_t intHistoryObj[KORA_GMM_HISTORY_SIZE];
float GMM_likelihoods[4 * kBlobs];
Bool bResultsAvailable = 0;
float max_neuralnet_combined_log_probabilities = 0.0f;
// Decided by kora_gmm_cfg_setup and read by kora_gmm_process. It is open when exactly one of the
// mixture and the main perceptron is enabled and that path's model passed its checks.
Bool kora_bGMM_RTEnable = 1;

// These pointers borrow the arrays inside the configuration given to kora_gmm_cfg_setup; nothing
// here owns or frees them. They are null until the first set-up, which gmmPath tests through
// gConst.
const int16_t* gmm_classifer_gConstOne = nullptr;
const int16_t* gmm_classifer_meanOne = nullptr;
const uint16_t* gmm_classifer_invCovOne = nullptr;
const int16_t* gmm_classifer_gConstTwo = nullptr;
const int16_t* gmm_classifer_meanTwo = nullptr;
const uint16_t* gmm_classifer_invCovTwo = nullptr;
const int16_t* gmm_classifer_gConstThree = nullptr;
const int16_t* gmm_classifer_meanThree = nullptr;
const uint16_t* gmm_classifer_invCovThree = nullptr;
const int16_t* gmm_classifer_gConstFour = nullptr;
const int16_t* gmm_classifer_meanFour = nullptr;
const uint16_t* gmm_classifer_invCovFour = nullptr;
const uint8_t* gmm_classifer_centersTwo = nullptr;
const uint8_t* gmm_classifer_centersThree = nullptr;
const uint8_t* gmm_classifer_centersFour = nullptr;

// Statistics of one blob during a call.
struct BlobStats {
  // Uses the layout of a history entry so that copyStats can carry the values over; the smoothing
  // and counter fields stay 0 here.
  gmm_internal_history_obj_t h;
  // Height of the highest valley pixel, which pickHyp takes as the split level for hypotheses of
  // two or more fingers.
  int32_t maxValley;
};

// Converts to 6 fractional bits, cutting towards zero: 1.5 becomes 96. Values of about 512 and
// beyond are held at the int16 limits, because converting an out-of-range double to an integer is
// undefined.
int16_t toFix16s(double v) {
  const double s = v * 64.0;
  // NaN is the one value that differs from itself; both range tests below would let it through to
  // the cast.
  if (!(s == s)) return 0;
  if (s >= 32767.0) return INT16_MAX;
  if (s <= -32768.0) return INT16_MIN;
  return static_cast<int16_t>(s);
}

// Builds a table of row pointers over one zeroed block, so that clearing the block through row 0
// clears all rows. The row size is in bytes, not elements: img passes 150 * 4 for 150 int32_t
// values. The pointer array has room for kBlobs rows, so entries must not exceed that.
template <typename T>
bool allocTable(T**& table, int entries, int bytesPerEntry) {
  table = static_cast<T**>(MM_MALLOC(sizeof(T*) * kBlobs));
  if (table == nullptr) return false;
  T* block = static_cast<T*>(MM_MALLOC(static_cast<size_t>(bytesPerEntry) * entries));
  if (block == nullptr) {
    MM_FREE(table);
    table = nullptr;
    return false;
  }
  std::memset(block, 0, static_cast<size_t>(bytesPerEntry) * entries);
  for (int i = 0; i < entries; ++i) {
    table[i] = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(block) + static_cast<size_t>(bytesPerEntry) * i);
  }
  return true;
}

// The data block is found through table[0], so that pointer must still be the one allocTable
// stored.
template <typename T>
void freeTable(T**& table) {
  if (table == nullptr) return;
  if (table[0] != nullptr) MM_FREE(table[0]);
  MM_FREE(table);
  table = nullptr;
}

template <typename T>
bool allocArray(T*& p, int count) {
  p = static_cast<T*>(MM_MALLOC(sizeof(T) * count));
  if (p != nullptr) std::memset(p, 0, sizeof(T) * count);
  return p != nullptr;
}

// Setting the pointer to null makes a second free harmless, which the clean-up after a partly
// failed allocation relies on.
template <typename T>
void freeArray(T*& p) {
  if (p != nullptr) MM_FREE(p);
  p = nullptr;
}

void clearCallResults() {
  std::memset(GMM_likelihoods, 0, sizeof(GMM_likelihoods));
  bResultsAvailable = 0;
  max_neuralnet_combined_log_probabilities = 0.0f;
}

// ---- patches ----

int fillUpInternalObj(const mlev_t* pML, gmm_internal_obj_t* obj, const int32_t* input, int l) {
  const int W = pML->W;
  const int H = pML->H;
  // The label map stores the labels of one pixel for all levels side by side, so this count is the
  // step from pixel to pixel and must match the layout of the map.
  const int nLevs = pML->nLevs > 0 ? pML->nLevs : pML->L + MLEV_SPARE_LEVELS;
  const int n = pML->pNClass[l];
  if (n < 1 || n > kBlobs) return -1;
  // Both tables are cleared from their first row in one go. Pixels of a bounding box that belong
  // to no blob, or to another one, then stay 0 in the patch.
  std::memset(obj->classMapInput[0], 0, kBlobs * kPatch);
  std::memset(obj->img[0], 0, sizeof(int32_t) * kBlobs * kPatch);
  int top[kBlobs], left[kBlobs], bottom[kBlobs], right[kBlobs];
  // Each box starts inside out, so the first element sets all four sides. A blob that receives no
  // element keeps bottom - top + 1 at or below 0 and is refused further down.
  for (int b = 0; b < n; ++b) {
    top[b] = H;
    left[b] = W;
    bottom[b] = -1;
    right[b] = -1;
  }
  int nElems = pML->piNElems[l];
  if (nElems < 0) nElems = 0;
  if (nElems > W * H) nElems = W * H;
  // The element lists of the levels follow one another, each with room for W * H pairs of one x
  // byte and one y byte.
  const uint8_t* xy = pML->pcElemXY + 2 * static_cast<size_t>(l) * W * H;
  const uint8_t* labels = pML->ppucMap[0];
  for (int e = 0; e < nElems; ++e) {
    const int x = xy[2 * e];
    const int y = xy[2 * e + 1];
    if (x >= W || y >= H) return -1;
    // With W = 10, nLevs = 8, x = 3, y = 2 and l = 1 the label is read at (3 + 20) * 8 + 1 = 185.
    // Labels count from 1, so a stored 0 gives b = -1 and the call fails.
    const int b = labels[static_cast<size_t>(x + y * W) * nLevs + l] - 1;
    if (b < 0 || b >= n) return -1;
    if (y < top[b]) top[b] = y;
    if (y > bottom[b]) bottom[b] = y;
    if (x < left[b]) left[b] = x;
    if (x > right[b]) right[b] = x;
  }
  for (int b = 0; b < n; ++b) {
    const int rows = bottom[b] - top[b] + 1;
    const int cols = right[b] - left[b] + 1;
    // The limit is on the area, not on the sides: 15 x 10 just fits the 150 pixels of a patch, 20
    // x 8 does not. One oversized blob fails the whole call.
    if (rows <= 0 || cols <= 0 || rows * cols > kPatch) return -1;
    obj->row[b] = rows;
    obj->col[b] = cols;
    obj->st_row[b] = top[b];
    obj->st_col[b] = left[b];
  }
  // Needs a second pass because a pixel's place in the patch depends on the final left edge, top
  // edge and width of its box.
  for (int e = 0; e < nElems; ++e) {
    const int x = xy[2 * e];
    const int y = xy[2 * e + 1];
    const int b = labels[static_cast<size_t>(x + y * W) * nLevs + l] - 1;
    const int idx = (x - left[b]) + obj->col[b] * (y - top[b]);
    obj->classMapInput[b][idx] = static_cast<uint8_t>(b + 1);
    obj->img[b][idx] = input[x + y * W];
  }
  // Restarts the count that pickHyp compares with maxInvPerFrm, so the budget applies per call.
  obj->invokeCnt = 0;
  return 1;
}

// ---- blob statistics ----

int calcBasicProperties(gmm_internal_obj_t* obj, int i, BlobStats* st) {
  std::memset(&st->h, 0, sizeof(st->h));
  st->maxValley = 0;
  const int rows = obj->row[i];
  const int cols = obj->col[i];
  // The patch gets a border of zeros one pixel wide, so the neighbour tests below can read around
  // edge pixels without range checks.
  const int fw = cols + 2;
  // (rows + 2) x (cols + 2) with rows x cols <= 150 is largest for a 1 x 150 patch.
  float framed[(kPatch + 2) * 3] = {};
  const int32_t* img = obj->img[i];
  int32_t peak = 0;
  int32_t count = 0;
  float sum = 0.0f;
  float sumRow = 0.0f;
  float sumCol = 0.0f;
  bool first = true;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      const int32_t v = img[(r - 1) * cols + (c - 1)];
      if (v == 0) continue;
      // Adds a small amount that grows with the position, so that equal neighbours are no longer
      // equal: 50 at (1,1) becomes 50.11 and 50 at (1,2) becomes 50.12. A flat top of two pixels
      // thus gives one maximum instead of two. Between neighbours the additions differ by at most
      // 0.11, too little to reverse two different whole values.
      framed[r * fw + c] = static_cast<float>(static_cast<double>(v) + (10.0 * r + c) / 100.0);
      count++;
      // The first flag makes the first non-zero pixel the starting peak, even if it is negative.
      if (first || v > peak) peak = v;
      first = false;
      sum += static_cast<float>(v);
      // r counts from 1, hence the -1 to get the row in the full image. The product is formed in
      // 64 bits because value times coordinate might not fit 32.
      sumRow += static_cast<float>(static_cast<int64_t>(v) * (obj->st_row[i] - 1 + r));
      sumCol += static_cast<float>(static_cast<int64_t>(v) * (obj->st_col[i] - 1 + c));
    }
  }
  st->h.peak_val = peak;
  st->h.rows = rows;
  st->h.cols = cols;
  st->h.pixel_cnt = count;
  obj->numMaxPoints[i] = 0;
  // Too little signal for a centre of gravity: the coordinates and maxValley stay 0, there are no
  // peaks, and the division below is avoided.
  if (sum <= 1.0f) {
    st->h.num_peaks = 0;
    return 0;
  }
  // Centre of gravity weighted by pixel value: 10 in row 4 and 30 in row 5 give (40 + 150) / 40 =
  // 4.75.
  st->h.row_coord = sumRow / sum;
  st->h.col_coord = sumCol / sum;

  uint8_t* pts = obj->maxPointElemXY[i];
  int nMax = 0;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      const float v = framed[r * fw + c];
      const int32_t pv = img[(r - 1) * cols + (c - 1)];
      // A maximum must exceed 30 percent of the blob's peak. The scan runs row by row and stops
      // collecting after five, so in a blob with more maxima the upper ones are kept.
      if (nMax<KORA_GMM_MAX_MAXPOINTS&& static_cast<double>(pv)> 0.3 * peak) {
        bool isMax = true;
        for (int dr = -1; dr <= 1 && isMax; ++dr) {
          for (int dc = -1; dc <= 1; ++dc) {
            if ((dr != 0 || dc != 0) && framed[(r + dr) * fw + c + dc] > v) {
              isMax = false;
              break;
            }
          }
        }
        if (isMax) {
          pts[2 * nMax] = static_cast<uint8_t>(r - 1);
          pts[2 * nMax + 1] = static_cast<uint8_t>(c - 1);
          nMax++;
        }
      }
      const float up = framed[(r - 1) * fw + c], down = framed[(r + 1) * fw + c];
      const float lf = framed[r * fw + c - 1], rt = framed[r * fw + c + 1];
      const float ul = framed[(r - 1) * fw + c - 1], dr = framed[(r + 1) * fw + c + 1];
      const float ur = framed[(r - 1) * fw + c + 1], dl = framed[(r + 1) * fw + c - 1];
      // A pixel is a valley if, along one of four directions, neither of its two opposite
      // neighbours is lower. In a row 9 4 8 the 4 qualifies. A positive pixel at the patch edge
      // cannot qualify in a direction that crosses the zero border.
      const bool valley =
          (up >= v && down >= v) || (lf >= v && rt >= v) || (ul >= v && dr >= v) || (ur >= v && dl >= v);
      if (valley && pv > st->maxValley) st->maxValley = pv;
    }
  }

  // Isolated maxima first: sort by the distance to the nearest other maximum.
  int dist[KORA_GMM_MAX_MAXPOINTS];
  int order[KORA_GMM_MAX_MAXPOINTS];
  for (int a = 0; a < nMax; ++a) {
    int best = INT32_MAX;
    for (int b = 0; b < nMax; ++b) {
      if (a == b) continue;
      const int d = std::abs(pts[2 * a] - pts[2 * b]) + std::abs(pts[2 * a + 1] - pts[2 * b + 1]);
      if (d < best) best = d;
    }
    // Distance in rows plus columns to the nearest other maximum; a lone maximum has none and gets
    // 0 in place of INT32_MAX.
    dist[a] = (nMax > 1) ? best : 0;
    order[a] = a;
  }
  auto valueOf = [&](int a) { return static_cast<int16_t>(img[pts[2 * a] * cols + pts[2 * a + 1]]); };
  // Insertion sort of the indices by falling distance, then by falling pixel value. Distances 2, 2
  // and 7 put the third maximum first, and the higher of the other two second.
  for (int a = 1; a < nMax; ++a) {
    const int key = order[a];
    int b = a - 1;
    while (b >= 0 &&
           (dist[order[b]] < dist[key] || (dist[order[b]] == dist[key] && valueOf(order[b]) < valueOf(key)))) {
      order[b + 1] = order[b];
      --b;
    }
    order[b + 1] = key;
  }
  // The points are gathered in a separate buffer because writing them straight back would
  // overwrite pairs that are still to be read.
  uint8_t sorted[2 * KORA_GMM_MAX_MAXPOINTS];
  for (int a = 0; a < nMax; ++a) {
    sorted[2 * a] = pts[2 * order[a]];
    sorted[2 * a + 1] = pts[2 * order[a] + 1];
  }
  std::memcpy(pts, sorted, static_cast<size_t>(2 * nMax));
  st->h.num_peaks = nMax;
  obj->numMaxPoints[i] = nMax;
  return nMax;
}

// ---- history ----

int lookIntoHistory(const gmm_internal_obj_t* obj, const BlobStats& st) {
  // Finds the nearest entry from an earlier call, then decides whether it is the same blob. The
  // nearest one alone is examined: if it fails the similarity test, no farther entry is tried.
  int best = -1;
  float bestDist = 0.0f;
  const float limit = static_cast<float>(st.h.rows + st.h.cols);
  for (int e = 0; e < KORA_GMM_HISTORY_SIZE; ++e) {
    const gmm_internal_history_obj_t& h = intHistoryObj[e];
    // Entries marked 2 were already claimed or created during this call, so two blobs cannot share
    // one history.
    if (h.occupied != 1) continue;
    const float d = std::fabs(h.row_coord - st.h.row_coord) + std::fabs(h.col_coord - st.h.col_coord);
    // The distance must be below the blob's rows plus columns, so small blobs accept less
    // movement: a 3 x 4 blob must have moved by less than 7.
    if (!(d < limit)) continue;
    if (best < 0 || d < bestDist) {
      best = e;
      bestDist = d;
    }
  }
  if (best < 0 || !(bestDist < static_cast<float>(obj->tinyTrackerDist))) return -1;
  const gmm_internal_history_obj_t& h = intHistoryObj[best];
  const int64_t dPeak = static_cast<int64_t>(h.peak_val) - st.h.peak_val;
  const int64_t dPix = static_cast<int64_t>(h.pixel_cnt) - st.h.pixel_cnt;
  const bool similar = (dPeak < 0 ? -dPeak : dPeak) < obj->tinyTrackerPeakVal && h.num_peaks == st.h.num_peaks &&
                       (dPix < 0 ? -dPix : dPix) < obj->tinyTrackerPixelCnt;
  // An equal pixel count is enough by itself, even when the peak value or the number of maxima has
  // changed. Otherwise all three comparisons must hold.
  return (similar || dPix == 0) ? best : -1;
}

// Leaves occupied, the smoothed scores, frmCnt and decisionHistory alone, because those carry over
// from call to call.
void copyStats(gmm_internal_history_obj_t& h, const BlobStats& st) {
  h.row_coord = st.h.row_coord;
  h.col_coord = st.h.col_coord;
  h.num_peaks = st.h.num_peaks;
  h.rows = st.h.rows;
  h.cols = st.h.cols;
  h.pixel_cnt = st.h.pixel_cnt;
  h.peak_val = st.h.peak_val;
}

// Takes the first free entry. Entries of blobs that have vanished are freed only by updateHistory
// at the end of the call, so the table can be full; the blob then gets -1 and is classified
// without a history.
int insertHistoryNewEntry(const BlobStats& st) {
  for (int e = 0; e < KORA_GMM_HISTORY_SIZE; ++e) {
    gmm_internal_history_obj_t& h = intHistoryObj[e];
    if (h.occupied != 0) continue;
    h = gmm_internal_history_obj_t{};
    // Marked as seen, so that a later blob of this call cannot match it and updateHistory keeps
    // it.
    h.occupied = 2;
    copyStats(h, st);
    h.frmCnt = 1;
    return e;
  }
  return -1;
}

// Ages the table once per classification: seen entries become live for the next call, and live
// entries that no blob claimed are freed. A blob missing for a single call therefore loses its
// history.
void updateHistory() {
  for (auto& h : intHistoryObj) {
    if (h.occupied == 1) {
      h.occupied = 0;
    } else if (h.occupied == 2) {
      h.occupied = 1;
    }
  }
}

// ---- classification ----

float safeLog(double p) {
  // A probability of 0 becomes 1e-30, whose logarithm is about -69.1, instead of minus infinity.
  // The comparison is false for NaN, which therefore takes the floor as well.
  const double v = (p > static_cast<double>(KORA_GMM_PROB_FLOOR)) ? p : static_cast<double>(KORA_GMM_PROB_FLOOR);
  return static_cast<float>(std::log(v));
}

// Runs the neural_lgt network first and lets its first two outputs decide whether the neural
// network is needed. The four probabilities go to P as logarithms and, if wanted, to likelihoods
// as they are.
void perceptronPath(gmm_internal_obj_t* obj, int i, const kora_config_neural_network_type* neural,
                    const kora_config_neural_network_type* neural_lgt, float* P, float* likelihoods) {
  // Must start as zeros, because preproc_ZeroPadNorm writes only the corner the patch covers and
  // leaves the padding to its caller.
  double A[KORA_MLP_IMAGE_SIZE] = {};
  double B[KORA_MLP_IMAGE_SIZE] = {};
  double R[4] = {};
  double G[4] = {};
  const int rows = obj->row[i] < KORA_MLP_IMAGE_SIDE ? obj->row[i] : KORA_MLP_IMAGE_SIDE;
  const int cols = obj->col[i] < KORA_MLP_IMAGE_SIDE ? obj->col[i] : KORA_MLP_IMAGE_SIDE;
  int32_t window[KORA_MLP_IMAGE_SIZE];
  for (int r = 0; r < rows; ++r) {
    // Cuts the patch down to at most 20 x 20 and packs it with a row length of cols, the same row
    // length passed on below.
    for (int c = 0; c < cols; ++c) window[r * cols + c] = obj->img[i][r * obj->col[i] + c];
  }
  preproc_ZeroPadNorm(window, rows, cols, KORA_MLP_IMAGE_SIDE, KORA_MLP_IMAGE_SIDE, A);
  // The forward pass overwrites its input, so the first network works on a copy and A stays intact
  // for the second.
  std::memcpy(B, A, sizeof(A));
  MLP_Model_One view;
  LoadTrainedMLP(&view, neural_lgt);
  MLP_ForwardPass(B, &view, G);
  // Written as a negation so that ties and NaN land here too. A model that fails its check leaves
  // G at zeros, which is a tie, and the blob then counts as one finger. The fixed values have
  // logarithms of about 0 and -9.3, far enough apart for pickHyp to settle on a single hypothesis.
  if (!(G[0] > G[1])) {
    R[0] = 0.9999;
    R[1] = 9.34e-05;
    R[2] = 3.3e-06;
    R[3] = 3.3e-06;
  } else if (!neural->NeuralNet_Enable) {
    // Four equal values express no preference; pickHyp then offers one and two fingers as its two
    // hypotheses.
    R[0] = R[1] = R[2] = R[3] = 0.25;
  } else {
    LoadTrainedMLP(&view, neural);
    MLP_ForwardPass(A, &view, R);
  }
  for (int k = 0; k < 4; ++k) {
    const double r = (R[k] >= 0.0) ? R[k] : 0.0;  // NaN counts as 0
    P[k] = safeLog(r);
    if (likelihoods != nullptr) likelihoods[4 * i + k] = static_cast<float>(r);
  }
}

// Mixture of one finger count. mean and invCov hold KORA_GMM_MAX_FEATURES values per component,
// whatever feature length is in use.
struct ClassModel {
  int components;
  const int16_t* gConst;
  const int16_t* mean;
  const uint16_t* invCov;
};

// Returns false when the patch cannot be brought onto the model grid.
bool gmmPath(gmm_internal_obj_t* obj, int i, float* P) {
  const int r = obj->resampleSize;
  const int fl = obj->featureLen;
  float feat[KORA_GMM_MAX_FEATURES] = {};
  // Checked before anything is written to feat, whose 51 entries hold the two sizes and at most a
  // 7 x 7 grid.
  if (r < KORA_GMM_MIN_RESAMPLE || r > KORA_GMM_MAX_RESAMPLE || fl > KORA_GMM_MAX_FEATURES) return false;
  if (obj->row[i] > 255 || obj->col[i] > 255) return false;
  // The resampled grid goes in from entry 2 on; entries 0 and 1 belong to the patch height and
  // width.
  if (kora_resample_2d(obj->img[i], static_cast<uint8_t>(obj->row[i]), static_cast<uint8_t>(obj->col[i]), &feat[2],
                       static_cast<uint8_t>(r), static_cast<uint8_t>(r)) != 0) {
    return false;
  }
  double ss = 0.0;
  for (int k = 2; k < fl; ++k) ss += static_cast<double>(feat[k]) * feat[k];
  // Scales the grid to a length of 128, so that brightness drops out and only the shape counts.
  // Grid values 3 and 4 alone have length 5 and become 76.8 and 102.4. An almost empty grid is
  // refused, since dividing by its length would blow up noise.
  const double n = std::sqrt(ss) / 128.0;
  if (n < 1e-6) return false;
  fix16s_t x[KORA_GMM_MAX_FEATURES] = {};
  // Height and width skip the scaling, so the blob's size still counts: 12 rows become 768 in
  // fixed point.
  x[0] = toFix16s(obj->row[i]);
  x[1] = toFix16s(obj->col[i]);
  for (int k = 2; k < fl; ++k) x[k] = toFix16s(static_cast<double>(feat[k]) / n);

  const ClassModel models[4] = {
      {obj->numCentroidsOne, gmm_classifer_gConstOne, gmm_classifer_meanOne, gmm_classifer_invCovOne},
      {obj->numCentroidsTwo, gmm_classifer_gConstTwo, gmm_classifer_meanTwo, gmm_classifer_invCovTwo},
      {obj->numCentroidsThree, gmm_classifer_gConstThree, gmm_classifer_meanThree, gmm_classifer_invCovThree},
      {obj->numCentroidsFour, gmm_classifer_gConstFour, gmm_classifer_meanFour, gmm_classifer_invCovFour},
  };
  for (int K = 0; K < 4; ++K) {
    const ClassModel& m = models[K];
    // A class without components or without a model keeps this floor and loses to any class that
    // was evaluated.
    P[K] = KORA_GMM_LOG_FLOOR;
    const int capacity = K < 2 ? kComponentsOneTwo : kComponentsThreeFour;
    const int components = m.components < capacity ? m.components : capacity;
    if (components <= 0 || m.gConst == nullptr) continue;
    for (int c = 0; c < components; ++c) {
      // The step is the full 51 values even when a smaller grid uses fewer of them.
      const size_t off = static_cast<size_t>(c) * KORA_GMM_MAX_FEATURES;
      const float v =
          kora_gmm_calcLogProb(x, m.mean + off, reinterpret_cast<const fix16_t*>(m.invCov + off), m.gConst[c], fl);
      if (c == 0) {
        P[K] = v;
      } else if (v > P[K]) {
        // A class is scored by its best component alone, not by a sum over the mixture.
        P[K] = v;
        obj->gmmChosenIdx[i][K] = static_cast<uint8_t>(c);
      }
    }
  }
  if (csimFlagPrintDebugInfo != 0) {
    TOUCH_LOG(2, "%s: rows %d cols %d logProb %f %f %f %f", "kora_gmm_classifyFingerNum", obj->row[i], obj->col[i],
              static_cast<double>(P[0]), static_cast<double>(P[1]), static_cast<double>(P[2]),
              static_cast<double>(P[3]));
  }
  return true;
}

// The value of a blob that cannot be classified: one finger, certainly.
void oneFingerDefault(float* P) {
  // 0 is the logarithm of probability 1.
  P[0] = 0.0f;
  P[1] = P[2] = P[3] = KORA_GMM_LOG_FLOOR;
}

// Fills both hypothesis entries although one counts. The history is not touched, so an entry this
// blob had from earlier calls is freed by updateHistory.
void setDefaultHypothesis(gmm_internal_obj_t* obj, int i, int32_t inputLevelThre) {
  obj->numHypChosen[i] = 1;
  obj->hypChosen[i][0] = 1;
  obj->hypChosen[i][1] = 1;
  obj->maxValley[i][0] = inputLevelThre;
  obj->maxValley[i][1] = inputLevelThre;
  oneFingerDefault(obj->gmmMaxLogProb[i]);
  obj->numMaxPoints[i] = 0;
}

// Works through the blobs in label order: statistics, history match, scoring, smoothing, then the
// choice of one or two finger counts and their split levels. The statistics must come first, since
// the history match compares their position, peaks and pixel count.
void pickHyp(gmm_internal_obj_t* obj, int nBlobs, int32_t inputLevelThre, float* likelihoods,
             const kora_config_neural_network_type* neural, const kora_config_neural_network_type* neural_lgt) {
  max_neuralnet_combined_log_probabilities = 0.0f;
  if (likelihoods != nullptr) std::memset(likelihoods, 0, sizeof(float) * 4 * kBlobs);
  const bool perceptron = neural->NeuralNet_Enable || neural_lgt->NeuralNet_Enable;
  // Weights of the new and the remembered score. Perceptron scores are taken as they are; for the
  // mixture an old -10 and a new -20 give 0.2 * -20 + 0.8 * -10 = -12.
  const float a = perceptron ? 1.0f : 0.2f;
  const float b = perceptron ? 0.0f : 0.8f;
  const int n = nBlobs < kBlobs ? nBlobs : kBlobs;
  for (int i = 0; i < n; ++i) {
    obj->numHypChosen[i] = 1;
    obj->hypChosen[i][0] = 1;
    // Classification is costly, so blobs past the budget share one default and the loop ends. The
    // break still leads to updateHistory, which has to run once per call.
    if (obj->invokeCnt >= obj->maxInvPerFrm) {
      // Blobs beyond the per-call budget get the one-finger default.
      for (int k = i; k < n; ++k) setDefaultHypothesis(obj, k, inputLevelThre);
      break;
    }
    BlobStats st;
    calcBasicProperties(obj, i, &st);
    int hist = lookIntoHistory(obj, st);
    bool smooth = false;
    if (hist >= 0) {
      gmm_internal_history_obj_t& h = intHistoryObj[hist];
      // Claims the entry for this blob, and the new statistics replace the old so that the next
      // call measures movement from here.
      h.occupied = 2;
      copyStats(h, st);
      if (h.frmCnt <= kHistoryFrames) h.frmCnt++;
      smooth = true;  // a tracked blob is smoothed whatever its age
    } else {
      // May be -1 when the table is full, which is why the later uses of hist are guarded.
      hist = insertHistoryNewEntry(st);
    }

    float* P = obj->gmmMaxLogProb[i];
    bool ok;
    if (perceptron) {
      perceptronPath(obj, i, neural, neural_lgt, P, likelihoods);
      ok = true;
    } else {
      ok = gmmPath(obj, i, P);
    }
    if (!ok) oneFingerDefault(P);
    obj->invokeCnt++;

    if (hist >= 0) {
      gmm_internal_history_obj_t& h = intHistoryObj[hist];
      for (int k = 0; k < 4; ++k) {
        // A new entry has zeros as its remembered scores, so mixing them in would distort the
        // first result; it just stores the scores. P points into gmmMaxLogProb, so callers see the
        // smoothed values.
        if (smooth) P[k] = a * P[k] + b * h.maxLogProbSmoothed[k];
        h.maxLogProbSmoothed[k] = P[k];
      }
    }

    // Orders the finger counts by falling score. The strict comparison leaves four equal scores in
    // the order 1, 2, 3, 4.
    int idx[4] = {0, 1, 2, 3};
    for (int p = 0; p < 4; ++p) {
      for (int q = p + 1; q < 4; ++q) {
        if (P[idx[q]] > P[idx[p]]) {
          const int t = idx[p];
          idx[p] = idx[q];
          idx[q] = t;
        }
      }
    }
    // A lead of more than 3 in the logarithm, a factor of about 20 in probability, is taken as
    // certain. Scores -1 and -5 give one hypothesis, because -4 > -5; scores -1 and -3 give two.
    if (P[idx[0]] - 3.0f > P[idx[1]]) {
      obj->numHypChosen[i] = 1;
      obj->hypChosen[i][0] = idx[0] + 1;
    } else {
      obj->numHypChosen[i] = 2;
      obj->hypChosen[i][0] = idx[0] + 1;
      obj->hypChosen[i][1] = idx[1] + 1;
    }
    for (int k = 0; k < obj->numHypChosen[i]; ++k) {
      // One finger needs no split and keeps the threshold of the input level; a higher count is
      // split at the highest valley found in the blob.
      obj->maxValley[i][k] = (obj->hypChosen[i][k] == 1) ? inputLevelThre : st.maxValley;
    }
    if (hist >= 0 && intHistoryObj[hist].frmCnt <= kHistoryFrames) intHistoryObj[hist].decisionHistory[idx[0]]++;
    if (likelihoods != nullptr) max_neuralnet_combined_log_probabilities = P[idx[0]];
  }
  // Has to wait until the last blob is done: run earlier, it would turn entries claimed in this
  // call back into candidates for the remaining blobs.
  updateHistory();
}

// The component counts must fit the arrays of the configuration: 50 for one and two fingers, 30
// for three and four.
bool validClassCounts(const kora_config_gmm_type& g) {
  return g.numCentroidsOne <= kComponentsOneTwo && g.numCentroidsTwo <= kComponentsOneTwo &&
         g.numCentroidsThree <= kComponentsThreeFour && g.numCentroidsFour <= kComponentsThreeFour;
}

}  // namespace

// Sums the weighted squared differences in integers and returns minus gConst minus that sum, so a
// larger distance gives a lower score. One dimension with a difference of 64 (1.0) and invCov 256
// gives 4096 >> 7 = 32, then 32 * 256 = 8192, then 8192 >> 6 = 128 and 128 / 64 = 2. With gConst
// 10 the result is -12.
float kora_gmm_calcLogProb(const fix16s_t* x, const fix16s_t* mean, const fix16_t* invCov, int16_t gConst,
                           int featureLen) {
  int32_t acc[2] = {0, 0};
  int64_t pairSum = 0;
  for (int k = 0; k < featureLen; ++k) {
    const int32_t diff = static_cast<int32_t>(x[k]) - static_cast<int32_t>(mean[k]);
    // The difference of two int16 values can reach 65535, which fits uint16_t, and its square
    // still fits uint32_t.
    const uint16_t d = static_cast<uint16_t>(diff < 0 ? -diff : diff);
    const uint32_t sq = static_cast<uint32_t>(d) * d;
    const int16_t q = static_cast<int16_t>(static_cast<uint16_t>(sq >> 7));
    const int32_t prod = static_cast<int32_t>(q) * static_cast<int32_t>(static_cast<int16_t>(invCov[k]));
    pairSum += prod;
    // Dimensions 4g, 4g+1 go to the first accumulator, 4g+2, 4g+3 to the
    // second; each pair is added with saturation.
    const int pos = k & 3;
    // The last dimension may have no partner: with 51 features, k = 50 is added to the second
    // accumulator by itself. Without this test it would be lost.
    if (pos == 1 || pos == 3 || k == featureLen - 1) {
      const int a = (pos < 2) ? 0 : 1;
      acc[a] = sat32(static_cast<int64_t>(acc[a]) + pairSum);
      pairSum = 0;
    }
  }
  // Both halves are shifted before they are added, so the sum cannot overflow 32 bits.
  const uint32_t s = (static_cast<uint32_t>(acc[0]) >> 6) + (static_cast<uint32_t>(acc[1]) >> 6);
  return -(static_cast<float>(gConst) + static_cast<float>(s) / 64.0f);
}

int kora_gmm_internal_obj_mem_alloc(gmm_internal_obj_t* obj) {
  // The history is module state, so allocating any object wipes it. The object's old pointers are
  // overwritten right after, so an object that still holds arrays must be freed first.
  std::memset(intHistoryObj, 0, sizeof(intHistoryObj));
  *obj = gmm_internal_obj_t{};
  clearCallResults();
  // The chain stops at the first failure. The pointers after it are still null, which lets the
  // free function below clean up a half-built object. Table sizes are bytes per blob: 8 for two
  // int32_t, 16 for four floats.
  bool ok = allocArray(obj->row, kBlobs) && allocArray(obj->col, kBlobs) && allocArray(obj->st_row, kBlobs) &&
            allocArray(obj->st_col, kBlobs) && allocArray(obj->numHypChosen, kBlobs) &&
            allocArray(obj->numMaxPoints, kBlobs) && allocArray(obj->pNClassOut, 8) &&
            allocTable(obj->classMapInput, kBlobs, kPatch) && allocArray(obj->classMapOutput, kPatch) &&
            allocTable(obj->img, kBlobs, kPatch * 4) && allocTable(obj->hypChosen, kBlobs, 8) &&
            allocTable(obj->maxPointElemXY, kBlobs, 2 * KORA_GMM_MAX_MAXPOINTS) &&
            allocTable(obj->gmmMaxLogProb, kBlobs, 16) && allocTable(obj->gmmChosenIdx, kBlobs, 4) &&
            allocTable(obj->maxValley, kBlobs, 8);
  obj->invokeCnt = 0;
  if (!ok) {
    kora_gmm_internal_obj_mem_free(obj);
    return -1;
  }
  return 0;
}

void kora_gmm_internal_obj_mem_free(gmm_internal_obj_t* obj) {
  freeArray(obj->row);
  freeArray(obj->col);
  freeArray(obj->st_row);
  freeArray(obj->st_col);
  freeArray(obj->numHypChosen);
  freeArray(obj->numMaxPoints);
  freeArray(obj->pNClassOut);
  freeTable(obj->classMapInput);
  freeArray(obj->classMapOutput);
  freeTable(obj->img);
  freeTable(obj->hypChosen);
  freeTable(obj->maxPointElemXY);
  freeTable(obj->gmmMaxLogProb);
  freeTable(obj->gmmChosenIdx);
  freeTable(obj->maxValley);
}

int kora_gmm_cfg_setup(const kora_config_finger_separation_type* cfg, gmm_internal_obj_t* obj,
                       const kora_config_neural_network_type* neural) {
  const kora_config_gmm_type& g = cfg->gmm;
  // With both paths on, or both off, the gate closes and the set-up still returns 0;
  // kora_gmm_process then does nothing.
  const bool gmmOn = g.gmmEnableFromCfg != 0;
  const bool nnOn = neural->NeuralNet_Enable != 0;
  // Every set-up decides the gate afresh.
  kora_bGMM_RTEnable = (gmmOn != nnOn) ? 1 : 0;

  obj->maxInvPerFrm = g.maxInvPerFrm;
  obj->tinyTrackerDist = g.tinyTrackerDist;
  obj->tinyTrackerPeakVal = g.tinyTrackerPeakVal;
  obj->tinyTrackerPixelCnt = g.tinyTrackerPixelCnt;
  obj->resampleSize = g.resampleSize;
  obj->singleObjMaxRowCount = g.singleObjMaxRowCount;
  obj->singleObjMaxColCount = g.singleObjMaxColCount;
  obj->numCentroidsOne = g.numCentroidsOne;
  obj->numCentroidsTwo = g.numCentroidsTwo;
  obj->numCentroidsThree = g.numCentroidsThree;
  obj->numCentroidsFour = g.numCentroidsFour;
  // A 7 x 7 grid gives 51 features, 51 / 4 + 1 = 13, and a remainder of 3.
  const int r = obj->resampleSize;
  obj->featureLen = 2 + r * r;
  obj->featureLenDivBy4 = obj->featureLen / 4 + 1;
  obj->featureLenDivBy4Remain = obj->featureLen - 4 * (obj->featureLen / 4);

  gmm_classifer_gConstOne = g.classifer_gConstOne;
  gmm_classifer_meanOne = g.classifer_meanOne;
  gmm_classifer_invCovOne = g.classifer_invCovOne;
  gmm_classifer_gConstTwo = g.classifer_gConstTwo;
  gmm_classifer_meanTwo = g.classifer_meanTwo;
  gmm_classifer_invCovTwo = g.classifer_invCovTwo;
  gmm_classifer_gConstThree = g.classifer_gConstThree;
  gmm_classifer_meanThree = g.classifer_meanThree;
  gmm_classifer_invCovThree = g.classifer_invCovThree;
  gmm_classifer_gConstFour = g.classifer_gConstFour;
  gmm_classifer_meanFour = g.classifer_meanFour;
  gmm_classifer_invCovFour = g.classifer_invCovFour;
  gmm_classifer_centersTwo = g.classifer_centersTwo;
  gmm_classifer_centersThree = g.classifer_centersThree;
  gmm_classifer_centersFour = g.classifer_centersFour;

  // Only the path that will run is checked, so unusable values for a disabled path do no harm. On
  // failure the settings are already copied, but the closed gate keeps kora_gmm_process from using
  // them.
  if (kora_bGMM_RTEnable && gmmOn) {
    if (r < KORA_GMM_MIN_RESAMPLE || r > KORA_GMM_MAX_RESAMPLE) {
      TOUCH_LOG(3, "%s: resampleSize %d outside %d..%d", "kora_gmm_cfg_setup", r, KORA_GMM_MIN_RESAMPLE,
                KORA_GMM_MAX_RESAMPLE);
      kora_bGMM_RTEnable = 0;
      return -1;
    }
    if (!validClassCounts(g)) {
      TOUCH_LOG(3, "%s: mixture component count above capacity", "kora_gmm_cfg_setup");
      kora_bGMM_RTEnable = 0;
      return -1;
    }
  }
  if (kora_bGMM_RTEnable && nnOn && !kora_mlp_model_is_valid(neural)) {
    TOUCH_LOG(3, "%s: neural network model does not fit", "kora_gmm_cfg_setup");
    kora_bGMM_RTEnable = 0;
    return -1;
  }
  return 0;
}

// There is nothing to release, because the model pointers are borrowed from the configuration.
void kora_gmm_cfg_memfree(void) {}

int kora_gmm_process(mlev_t* pML, gmm_internal_obj_t* obj, const int32_t* input, int32_t* tvec, int32_t /*maxVal*/,
                     Bool initHistory, const kora_config_neural_network_type* neural,
                     const kora_config_neural_network_type* neural_lgt) {
  // Cleared before any early return, so kora_gmm_procStatus reports results only after a call that
  // went all the way through.
  bResultsAvailable = 0;
  // Comes before the gate test, so the history can be cleared even while the classifier is off.
  // Such a call classifies nothing.
  if (initHistory) {
    std::memset(intHistoryObj, 0, sizeof(intHistoryObj));
    return 0;
  }
  if (!kora_bGMM_RTEnable) return 0;
  if (pML == nullptr || obj == nullptr || input == nullptr || tvec == nullptr || neural == nullptr ||
      neural_lgt == nullptr || obj->row == nullptr || pML->pNClass == nullptr || pML->piNElems == nullptr ||
      pML->pcElemXY == nullptr || pML->ppucMap == nullptr || pML->ppucMap[0] == nullptr) {
    return -1;
  }
  const int nLevs = pML->nLevs > 0 ? pML->nLevs : pML->L + MLEV_SPARE_LEVELS;
  const int l = pML->maxVal_8_lev;
  if (l >= nLevs || l >= pML->L) return -1;
  // The order matters: fillUpInternalObj reads the element list of level l, so the listing call
  // has to come first and succeed.
  if (kora_mlev_list_elements(pML, l) != 0 || fillUpInternalObj(pML, obj, input, l) < 0) return -1;
  pickHyp(obj, pML->pNClass[l], tvec[l], GMM_likelihoods, neural, neural_lgt);
  bResultsAvailable = 1;
  return 1;
}

Bool kora_gmm_procStatus(void) { return bResultsAvailable; }
// This getter and the next return pointers to module storage, not copies; the next classification
// overwrites the contents.
float* kora_gmm_likelihoods(void) { return GMM_likelihoods; }
float* kora_Get_NeuralNet_Combined_Log_Probabilities(void) { return &max_neuralnet_combined_log_probabilities; }
Bool kora_gmm_gate_open(void) { return kora_bGMM_RTEnable; }

// Returns the level just before the first one whose threshold exceeds an eighth of maxVal. With
// maxVal 800 the limit is 100, and thresholds 0, 50, 90, 120 give level 2. Level 0 is not tested,
// and if no threshold passes the limit the last level is taken.
int kora_gmm_pick_gmm_input_level(int totalLevel, const int32_t* tvec, int32_t maxVal,
                                  const kora_config_neural_network_type* /*neural*/) {
  if (totalLevel <= 1) return 0;
  const int32_t limit = maxVal / 8;
  for (int lev = 1; lev < totalLevel; ++lev) {
    if (tvec[lev] > limit) return lev - 1;
  }
  return totalLevel - 1;
}
