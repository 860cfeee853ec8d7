/*
 * Detects charger noise in a touch frame and chooses a Gaussian filter that suppresses it. The
 * create call allocates one work block and computes the weights, and the reset, which needs the
 * line count from create, derives the thresholds. Per frame, the detection examines the Rx line
 * through the frame maximum, decides whether its spikes are noise and tries filters on that line;
 * the frame filtering then applies the chosen one to every Rx line. The functions share the
 * handler's scratch arrays, so a result left there must be copied before the next spike search
 * overwrites it.
 */
#include "kora_charger_noise.h"
#include "kora_sat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kora_helpers.h"
#include "mmOSAL.h"
#include "vsl.h"

namespace {

// Marks a missing position or speed. Being negative, it also fails the unsigned speed test in the
// detection.
constexpr int32_t kNone = -100;
constexpr int32_t kNumBlocks = 18;
// Lies below every absolute value, so it is what remains when no node outside the touches was
// examined.
constexpr int32_t kPrefilterNoiseStart = -30000;
constexpr int32_t kDefaultTouchWidth = 6;
constexpr int32_t kEdgeMargin = 3;
constexpr float kMaxWeight = 65535.0f;

// Float to int32, truncated toward zero and saturated (NaN gives 0).
int32_t ftoi(float v) {
  // Casting NaN or an out-of-range float to an integer is undefined, so these cases are settled
  // before the cast. 2147483520 is the largest float below 2^31.
  if (std::isnan(v)) return 0;
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Works in 64 bits because the absolute value of INT32_MIN does not fit 32.
int64_t iabs(int64_t v) { return v < 0 ? -v : v; }

// Weights of one Gaussian filter; false when they or their total do not fit
// 16 bits (or the parameters do not describe a filter at all).
bool gaussian_weights(float sigma, int32_t h, SPATIAL_FILTER_WEIGHT_TYPE* w, float* normalizer) {
  // The upper limit on h also protects the fixed-size array the create call passes in for
  // validation.
  if (!std::isfinite(sigma) || !(sigma > 0.0f) || h < 0 || h > KORA_CHARGER_MAX_HALF_WINDOW) return false;
  auto G = [sigma](int32_t i) {
    const float r = static_cast<float>(i) / sigma;
    return static_cast<float>(std::exp(static_cast<double>(-0.5f * r * r)));
  };
  // Weights are scaled so that the outermost one is 8, and just the centre and one side are
  // stored. With sigma 1 and h 2, the results are 59, 36 and 8; the total is 59 + 2 * (36 + 8) =
  // 147 and the normalizer 1/147.
  const float gh = G(h);
  const float w0 = 8.0f / gh + 0.5f;
  // A narrow sigma with a wide window can drive gh to zero and w0 to infinity. Both that and a
  // centre weight of 65536 or more must be refused before the cast.
  if (!std::isfinite(w0) || w0 >= kMaxWeight + 1.0f) return false;
  w[h] = 8;
  w[0] = static_cast<SPATIAL_FILTER_WEIGHT_TYPE>(w0);
  for (int32_t i = 1; i < h; ++i) w[i] = static_cast<SPATIAL_FILTER_WEIGHT_TYPE>(8.0f * G(i) / gh + 0.5f);
  uint32_t total = w[0];
  if (h < 2)
    total += 16;
  else
    for (int32_t i = 1; i <= h; ++i) total += 2u * w[i];
  if (total > 65535u) return false;
  *normalizer = 1.0f / static_cast<float>(total);
  return true;
}

// Order of the spike detection: descending value, then ascending index.
bool node_before(const TouchRxLineNode& a, const TouchRxLineNode& b) {
  // The index breaks ties, so equal values are visited in the same order on every run although
  // std::sort is not stable.
  return a.val != b.val ? a.val > b.val : a.y < b.y;
}

// Stable insertion sort; the lists are short and std::stable_sort may allocate.
template <typename T, typename Less>
void insertion_sort(T* v, int32_t n, Less less) {
  for (int32_t i = 1; i < n; ++i) {
    const T x = v[i];
    int32_t j = i;
    while (j > 0 && less(x, v[j - 1])) {
      v[j] = v[j - 1];
      --j;
    }
    v[j] = x;
  }
}

// Spike detection on sign * x (sign +1 or -1); see the header.
int32_t spike_detection(kora_charger_noise_handler_type* h, const int32_t* x, int32_t n, int32_t sign, Spike1DInfo* out,
                        int32_t minSpikeNum) {
  // The node arrays hold M entries, so a longer line is refused and yields no spikes.
  const int32_t M = std::max(h->numTxLines, h->numRxLines);
  if (x == nullptr || out == nullptr || n <= 0 || n > M) return 0;
  auto val = [x, sign](int32_t i) { return sat32(static_cast<int64_t>(sign) * x[i]); };
  TouchRxLineNode* nodes = h->psdSortedRxNodes;
  Spike1DDetectionNodeState* st = h->psdNodeState;
  Spike1DDetectionAdditionalInfoNode* sp = h->psdAddInfoNode;
  // Nodes are visited from the highest value down, and each one starts a spike or extends a
  // neighbouring one. A segment's two end nodes store each other's index in otherEdge and the
  // spike's index in additional; -1 means not yet visited. Entries inside a segment go stale and
  // are not read.
  for (int32_t i = 0; i < n; ++i) {
    nodes[i] = TouchRxLineNode{val(i), i};
    st[i] = Spike1DDetectionNodeState{-1, -1};
  }
  std::sort(nodes, nodes + n, node_before);
  // Stays in the handler for FindTouchSpikes_Unadjusted, so that call has to follow the detection
  // of the same line. A pass with sign -1 stores the minimum of the negated line.
  h->minVal = nodes[n - 1].val;
  const int64_t minVal = h->minVal;
  int32_t nSp = 0;

  // Whether v, next to spike s on the given side, is a bottom of s.
  auto accepts = [&](int32_t s, int64_t v, bool leftNeighbour) {
    // True lets the node join. It is refused when it lies more than half the peak below the
    // maximum and the further fall d on that side is small, meaning the flank has levelled out.
    // With peak 800, side minimum 300, factor 0.5 and v 290, the drop is 510 > 400 and 255 > 10,
    // so the node is refused.
    const int64_t smax = sp[s].max;
    const int64_t drop = smax - v;
    const int64_t half = smax >= 0 ? smax / 2 : (smax - minVal) / 2;
    // When the spike is the node's left neighbour, the node would attach on the spike's right
    // side, so the right minimum is the one to compare.
    const int64_t sideMin = leftNeighbour ? sp[s].minRight : sp[s].minLeft;
    const int64_t d = sideMin - v;
    const bool bottom = drop > half && (static_cast<float>(drop) * h->spikeBottomCheckFactor > static_cast<float>(d) ||
                                        d < h->spikeBottomThresh_Q);
    return !bottom;
  };
  auto new_spike = [&](int32_t i, int32_t v) {
    sp[nSp] = Spike1DDetectionAdditionalInfoNode{i, v, i, v, v, v, i, i};
    st[i] = Spike1DDetectionNodeState{i, nSp};
    ++nSp;
  };
  auto join_left = [&](int32_t i, int32_t v, int32_t s) {  // segment [l, i-1] takes i
    // Since i was unvisited, node i - 1 is the right end of its segment and its otherEdge is the
    // left end. Both ends must be updated for later lookups to work.
    const int32_t l = st[i - 1].otherEdge;
    sp[s].min = v;
    sp[s].minPos = i;
    sp[s].minRight = v;
    sp[s].minPosRight = i;
    st[l].otherEdge = i;
    st[i] = Spike1DDetectionNodeState{l, s};
  };
  auto join_right = [&](int32_t i, int32_t v, int32_t s) {  // segment [i+1, r] takes i
    const int32_t r = st[i + 1].otherEdge;
    sp[s].min = v;
    sp[s].minPos = i;
    sp[s].minLeft = v;
    sp[s].minPosLeft = i;
    st[r].otherEdge = i;
    st[i] = Spike1DDetectionNodeState{r, s};
  };

  for (int32_t k = 0; k < n; ++k) {
    const int32_t v = nodes[k].val;
    const int32_t i = nodes[k].y;
    // The order is descending, so the remaining nodes are not positive either. They keep otherEdge
    // -1 and separate the segments.
    if (v <= 0) break;
    const bool hasL = i > 0 && st[i - 1].otherEdge >= 0;
    const bool hasR = i + 1 < n && st[i + 1].otherEdge >= 0;
    const int32_t sL = hasL ? st[i - 1].additional : -1;
    const int32_t sR = hasR ? st[i + 1].additional : -1;
    if (!hasL && !hasR) {
      new_spike(i, v);
    } else if (hasL != hasR) {
      if (hasL && accepts(sL, v, true))
        join_left(i, v, sL);
      else if (hasR && accepts(sR, v, false))
        join_right(i, v, sR);
      else
        new_spike(i, v);
    } else {
      // The node touches a segment on both sides. If one spike accepts it, it goes there; if
      // neither does, it becomes a spike of its own.
      const bool okL = accepts(sL, v, true);
      const bool okR = accepts(sR, v, false);
      if (okL && !okR) {
        join_left(i, v, sL);
      } else if (okR && !okL) {
        join_right(i, v, sR);
      } else if (!okL && !okR) {
        new_spike(i, v);
      } else {
        const int64_t dropL = static_cast<int64_t>(sp[sL].max) - v;
        const int64_t dropR = static_cast<int64_t>(sp[sR].max) - v;
        // Two tall spikes with a shallow valley between them are one spike. Otherwise they stay
        // apart and the valley node goes to the taller one, or to the left one on a tie.
        if (sp[sL].max >= SPIKE_HEIGHT_SPLIT_THRESH_Q && sp[sR].max >= SPIKE_HEIGHT_SPLIT_THRESH_Q &&
            std::min(dropL, dropR) <= MIN_VALLEY_BETWEEN_TWO_SPIKES_Q) {
          const int32_t l = st[i - 1].otherEdge;
          const int32_t r = st[i + 1].otherEdge;
          // The merged record starts from the taller spike so that its maximum and position
          // survive, then takes the outer minimum from the other side or from the valley node.
          Spike1DDetectionAdditionalInfoNode m = sp[sL];
          if (sp[sR].max > sp[sL].max) {
            m = sp[sR];
            m.minLeft = v;
            m.minPosLeft = i;
          } else {
            m.minRight = sp[sR].minRight;
            m.minPosRight = sp[sR].minPosRight;
            if (v < m.minRight) {
              m.minRight = v;
              m.minPosRight = i;
            }
          }
          m.min = v;
          m.minPos = i;
          sp[sL] = m;
          // The outer ends now point at each other and share index sL; the record at sR is no
          // longer referenced.
          st[l] = Spike1DDetectionNodeState{r, sL};
          st[r] = Spike1DDetectionNodeState{l, sL};
          st[i] = Spike1DDetectionNodeState{l, sL};
        } else if (dropL >= dropR) {
          join_left(i, v, sL);
        } else {
          join_right(i, v, sR);
        }
      }
    }
  }

  // Report segments from the left.
  int32_t nOut = 0;
  int32_t tallest = -1;
  int32_t tallestL = 0, tallestR = 0;
  bool tallestReported = false;
  // A segment is met at its left end, whose otherEdge gives the right end, so the walk can jump
  // past it. This yields the spikes in left-to-right order.
  for (int32_t i = 0; i < n;) {
    if (st[i].otherEdge < 0) {
      ++i;
      continue;
    }
    const int32_t r = std::max(i, st[i].otherEdge);
    const Spike1DDetectionAdditionalInfoNode& s = sp[st[i].additional];
    const int64_t height = static_cast<int64_t>(s.max) - s.min;
    bool report = h->chargerNoiseSpikeThresh_Q < s.max || (r > i && h->chargerNoiseSpikeThresh_Q < height);
    if (minSpikeNum > 0 && s.max <= 0) report = false;
    if (report) out[nOut++] = Spike1DInfo{i, r, s.max, s.min};
    if (tallest < 0 || s.max > tallest) {
      tallest = s.max;
      tallestL = i;
      tallestR = r;
      tallestReported = report;
    }
    i = r + 1;
  }
  // Only whether minSpikeNum is above zero matters. If the tallest spike missed the threshold, so
  // did the others, so this entry is the sole one and the output order holds.
  if (minSpikeNum > 0 && tallest > 0 && !tallestReported) {
    const Spike1DDetectionAdditionalInfoNode& s = sp[st[tallestL].additional];
    out[nOut++] = Spike1DInfo{tallestL, tallestR, s.max, s.min};
  }
  return nOut;
}

bool loc_left_before(const Spike1DLocation& a, const Spike1DLocation& b) {
  return a.left != b.left ? a.left < b.left : a.right < b.right;
}

// Touch ranges in h->pTouchSpikesLoc (descending height) copied to dst in
// left-to-right order.
void order_left_to_right(const Spike1DLocation* src, int32_t n, Spike1DLocation* dst) {
  std::copy(src, src + n, dst);
  std::sort(dst, dst + n, loc_left_before);
}

// Filtered copy of a line with filter f (a plain copy without one).
void filter_line(const kora_charger_noise_handler_type* h, int32_t f, const int32_t* in, int32_t* out, int32_t n) {
  // An index of -1 is therefore valid and gives a plain copy, which callers rely on when no
  // filters are configured.
  if (f >= 0 && f < h->numSymmetricFilter)
    Symetric1DSpatialFiltering(in, out, n, &h->pSymmetricFilter1D[f]);
  else
    std::copy(in, in + n, out);
}

// Touch spikes of a line: positive detection with minSpikeNum 1, then the
// touch split. Ranges land in h->pTouchSpikesLoc.
int32_t touch_spikes_of(kora_charger_noise_handler_type* h, const int32_t* x, int32_t n, int32_t* pLevel) {
  // Overwrites psdSpikeInfoBuf, pTouchSpikesLoc and minVal, so callers that need earlier contents
  // must have used or copied them.
  const int32_t ns = spike_detection(h, x, n, 1, h->psdSpikeInfoBuf, 1);
  return FindTouchSpikes_Unadjusted(h, h->psdSpikeInfoBuf, ns, pLevel);
}

int32_t peak_of(const int32_t* x, Spike1DLocation r) {
  // The strict comparison keeps the leftmost of equal peaks.
  int32_t p = r.left;
  for (int32_t i = r.left; i <= r.right; ++i)
    if (x[i] > x[p]) p = i;
  return p;
}

// Width of the touch on the Tx-direction profile (n values).
int32_t touch_width(kora_charger_noise_handler_type* h, const int32_t* prof, int32_t n) {
  // Measures the left flank of the first touch and the right flank of the last, because flanks
  // between touches may run into each other. If one side is unusable, the other is mirrored: a
  // peak at 10 whose left flank starts at 7 gives 2 * 3 + 1 = 7. With neither, the default
  // applies.
  int32_t level = 0;
  const int32_t nt = touch_spikes_of(h, prof, n, &level);
  if (nt <= 0) return kDefaultTouchWidth;
  order_left_to_right(h->pTouchSpikesLoc, nt, h->pTouchRegions_L2R);
  const int32_t half = h->bgNoiseThresh_Q / 2;
  const Spike1DLocation first = h->pTouchRegions_L2R[0];
  const Spike1DLocation last = h->pTouchRegions_L2R[nt - 1];
  int32_t left = -1, right = -1;
  const int32_t pl = peak_of(prof, first);
  // A peak within kEdgeMargin nodes of the line's end has too little flank there to measure.
  if (pl > kEdgeMargin) {
    int32_t i = first.left;
    while (i < pl && prof[i] < half) ++i;
    left = pl - i;
  }
  const int32_t pr = peak_of(prof, last);
  if (pr < n - 1 - kEdgeMargin) {
    int32_t i = last.right;
    while (i > pr && prof[i] < half) --i;
    right = i - pr;
  }
  if (left >= 0 && right >= 0) return left + right + 1;
  if (left >= 0) return 2 * left + 1;
  if (right >= 0) return 2 * right + 1;
  return kDefaultTouchWidth;
}

// Every touch range of `weak` overlaps some range of `strong`.
bool overlapping(const Spike1DLocation* weak, int32_t nw, const Spike1DLocation* strong, int32_t ns) {
  if (nw <= 0 || ns <= 0) return false;
  for (int32_t i = 0; i < nw; ++i) {
    // The largest overlap in nodes; a shared end node counts. Ranges 4..8 and 8..12 give 8 - 8 + 1
    // = 1, which is an overlap.
    int32_t best = INT32_MIN;
    for (int32_t j = 0; j < ns; ++j)
      best = std::max(best, std::min(weak[i].right, strong[j].right) - std::max(weak[i].left, strong[j].left) + 1);
    if (best <= 0) return false;
  }
  return true;
}

// Number of nodes covered by the spikes' widened ranges merged into runs.
int32_t coverage(const kora_charger_noise_handler_type* h, const Spike1DInfo* sp, int32_t ns, int32_t n,
                 Spike1DLocation* work) {
  for (int32_t i = 0; i < ns; ++i) {
    int32_t l = sp[i].idxLeft, r = sp[i].idxRight;
    const int32_t width = r - l + 1;
    // A narrow spike is widened to noiseSpikeCoverage nodes, with the odd node going right and the
    // ends clipped to the line. With coverage 3, a single node at 0 becomes 0..1.
    if (width < h->noiseSpikeCoverage) {
      const int32_t shortfall = h->noiseSpikeCoverage - width;
      l = std::max(0, l - shortfall / 2);
      r = std::min(n - 1, r + (shortfall - shortfall / 2));
    }
    work[i] = Spike1DLocation{l, r};
  }
  std::sort(work, work + ns, loc_left_before);
  int32_t total = 0;
  int32_t i = 0;
  while (i < ns) {
    const int32_t runL = work[i].left;
    int32_t runR = work[i].right;
    ++i;
    // Ranges merge when the gap is within the limit, and the gap's nodes are then counted too.
    // Ranges 2..3 and 6..7 have a gap of 2; with a limit of 2 they cover 6 nodes, with a smaller
    // limit 4.
    while (i < ns && static_cast<int64_t>(work[i].left) - runR - 1 <= h->noiseSpikeNeighborDistThresh) {
      // A range that starts later can still end earlier, so the run keeps the larger right end.
      runR = std::max(runR, work[i].right);
      ++i;
    }
    total += runR - runL + 1;
  }
  return total;
}

}  // namespace

int compare_aescend_Spike1DInfo(const void* a, const void* b) {
  // The difference is taken in 64 bits and saturated, since a 32-bit subtraction could overflow
  // and reverse the order.
  return sat32(static_cast<int64_t>(static_cast<const Spike1DInfo*>(a)->idxLeft) -
               static_cast<const Spike1DInfo*>(b)->idxLeft);
}

int compare_descend_TouchRxLineNode(const void* a, const void* b) {
  return sat32(static_cast<int64_t>(static_cast<const TouchRxLineNode*>(b)->val) -
               static_cast<const TouchRxLineNode*>(a)->val);
}

int CompareSpikeMaxDescend(const void* a, const void* b) {
  return sat32(static_cast<int64_t>(static_cast<const SpikeMaxSortNode*>(b)->spikeMax) -
               static_cast<const SpikeMaxSortNode*>(a)->spikeMax);
}

int32_t kora_charger_noise_handler_create(kora_charger_noise_handler_type* h,
                                          const kora_config_fw_charger_noise_robustness_type* cfg, int numRxLines,
                                          int numTxLines) {
  if (h == nullptr || cfg == nullptr) return -1;
  // A null work buffer is how the other functions recognise an unusable handler, so it is set
  // before the first check that can fail. A handler that already owns a block must be destroyed
  // first, as the pointer is overwritten here.
  h->pbWorkBuff = nullptr;
  if (numRxLines < 1 || numTxLines < 1 || numRxLines > KORA_CHARGER_MAX_LINES || numTxLines > KORA_CHARGER_MAX_LINES) {
    TOUCH_LOG(3, "%s: panel of %d x %d lines refused", "kora_charger_noise_handler_create", numTxLines, numRxLines);
    return -1;
  }
  const int32_t nf = cfg->numGaussianFilters;
  // Must precede the loop below, which indexes the configured filter array up to nf.
  if (nf < 0 || nf > KORA_NUM_GAUSSIAN_FILTERS) {
    TOUCH_LOG(3, "%s: numGaussianFilters(=%d) outside 0..%d", "kora_charger_noise_handler_create", nf,
              KORA_NUM_GAUSSIAN_FILTERS);
    return -1;
  }
  // Validate every filter before anything is allocated.
  SPATIAL_FILTER_WEIGHT_TYPE w[KORA_CHARGER_MAX_HALF_WINDOW + 1];
  float norm = 0.0f;
  size_t weightCount = 0;
  for (int32_t f = 0; f < nf; ++f) {
    const kora_config_gaussian_filter_spec_type& s = cfg->pGaussianFilterSpec[f];
    if (!gaussian_weights(s.sigma, s.halfWndSize, w, &norm)) {
      TOUCH_LOG(3, "%s: Gaussian filter %d (sigma %f, half window %d) does not fit 16-bit weights",
                "kora_charger_noise_handler_create", f, static_cast<double>(s.sigma), s.halfWndSize);
      return -1;
    }
    // One centre weight plus one per node of the half window.
    weightCount += static_cast<size_t>(s.halfWndSize) + 1;
  }

  const size_t tx = static_cast<size_t>(numTxLines);
  const size_t rx = static_cast<size_t>(numRxLines);
  const size_t M = std::max(tx, rx);
  // An Rx line has one value per Tx line and the reverse, hence the crossed sizes of the first two
  // buffers. The destroy call frees pbWorkBuff alone, so these pointers must not be freed
  // separately.
  ConsecutiveMemoryBlocksAllocInfo blocks[kNumBlocks] = {
      {reinterpret_cast<void**>(&h->pRxLineValues), 4 * tx},
      {reinterpret_cast<void**>(&h->pTxLineValues), 4 * rx},
      {reinterpret_cast<void**>(&h->pFiltered2RxLineValues), 4 * tx},
      {reinterpret_cast<void**>(&h->pFilteredFrameData), 4 * rx * tx},
      {reinterpret_cast<void**>(&h->psdSortedRxNodes), sizeof(TouchRxLineNode) * M},
      // Both-sign detection lists up to 2M spikes, and the touch split sorts them.
      {reinterpret_cast<void**>(&h->pSpikeMaxSortedNode), sizeof(SpikeMaxSortNode) * 2 * M},
      {reinterpret_cast<void**>(&h->psdSpikeInfo), sizeof(Spike1DInfo) * 2 * M},
      {reinterpret_cast<void**>(&h->psdSpikeInfoBuf), sizeof(Spike1DInfo) * 2 * M},
      {reinterpret_cast<void**>(&h->psdAddInfoNode), sizeof(Spike1DDetectionAdditionalInfoNode) * M},
      {reinterpret_cast<void**>(&h->psdNodeState), sizeof(Spike1DDetectionNodeState) * M},
      {reinterpret_cast<void**>(&h->pTouchSpikesLoc), sizeof(Spike1DLocation) * 2 * M},
      {reinterpret_cast<void**>(&h->pTouchRegions), sizeof(Spike1DLocation) * 2 * M},
      {reinterpret_cast<void**>(&h->pTouchRegions_L2R), sizeof(Spike1DLocation) * 2 * M},
      {reinterpret_cast<void**>(&h->pTouchRegionsAdjusted_L2R), sizeof(Spike1DLocation) * 2 * M},
      {reinterpret_cast<void**>(&h->pNoisyRxLineId), 4 * rx},
      {reinterpret_cast<void**>(&h->doublePeakHandlerGroupRxLines), 8 * rx},
      {reinterpret_cast<void**>(&h->doublePeakHandlerAverageRxLines), 8 * rx},
      {reinterpret_cast<void**>(&h->pSymmetricFilter1D),
       sizeof(SymmetricFilter1D) * static_cast<size_t>(nf) + sizeof(SPATIAL_FILTER_WEIGHT_TYPE) * weightCount},
  };
  h->pbWorkBuff = static_cast<uint8_t*>(AllocConsecutiveMemoryBlock(blocks, kNumBlocks));
  if (h->pbWorkBuff == nullptr) return -1;
  h->numTxLines = numTxLines;
  h->numRxLines = numRxLines;
  h->numSymmetricFilter = nf;
  h->numNoisyRxLine = 0;
  // The weights follow the nf filter records in the same block, packed one filter after another.
  auto* weights = reinterpret_cast<SPATIAL_FILTER_WEIGHT_TYPE*>(h->pSymmetricFilter1D + nf);
  for (int32_t f = 0; f < nf; ++f) {
    const kora_config_gaussian_filter_spec_type& s = cfg->pGaussianFilterSpec[f];
    SymmetricFilter1D& flt = h->pSymmetricFilter1D[f];
    flt.halfWndSize = s.halfWndSize;
    flt.pWeights = weights;
    // The result needs no check, because the same parameters passed the validation loop above.
    gaussian_weights(s.sigma, s.halfWndSize, weights, &flt.normalizer);
    weights += s.halfWndSize + 1;
  }
  return 0;
}

int32_t kora_charger_noise_reset(kora_charger_noise_handler_type* h, const kora_config_touch_detection_type* td,
                                 const kora_config_fw_charger_noise_robustness_type* cfg) {
  if (h == nullptr || td == nullptr || cfg == nullptr) return -1;
  // Fields ending in _Q carry four fractional bits, as the factor 16 shows. A detection threshold
  // of 50 becomes 800, and the minimum height after filtering 1.1 * 800 = 880.
  h->touchThresh_Q = ftoi(static_cast<float>(td->fingerDetectionThreshold) * 16.0f);
  h->minFilteredTouchSpikeHeight_Q = ftoi(1.1f * static_cast<float>(h->touchThresh_Q));
  h->bgNoiseThresh_Q = ftoi(static_cast<float>(td->noiseFloorThreshold) * 16.0f);
  const float spike = cfg->spikeHeightThresholdFactor * static_cast<float>(h->bgNoiseThresh_Q);
  h->chargerNoiseSpikeThresh_Q = ftoi(spike);
  h->chargerSignificantNoiseSpikeThresh_Q = ftoi(3.3f * static_cast<float>(h->chargerNoiseSpikeThresh_Q));
  h->chargerNoiseNegDipThresh_Q = ftoi(-spike);
  // Uses the line count stored by the create call, so the reset has to come after it. A factor of
  // 0.3 on 40 lines gives 12 nodes.
  h->noiseSpikeScatteringThresh = ftoi(cfg->spikeScatteringThresholdfactor * static_cast<float>(h->numTxLines) + 0.5f);
  h->spikeBottomThresh_Q = ftoi(static_cast<float>(cfg->spikeBottomThreshold) * 16.0f);
  h->maxValCap_Q = ftoi(static_cast<float>(cfg->maxTouchSignalLimit) * 16.0f);
  const float touch = static_cast<float>(h->touchThresh_Q);
  h->excessiveNoiseSigLevelThresh_Q = ftoi(touch * cfg->excessiveNoiseSigLevelThreshFactor);
  h->alwaysHaveNegativeDipThresh_Q = ftoi(touch * cfg->alwaysHaveNegativeDipSigLevelThreshFactor);
  h->stopFilteringSigLevelThresh_Q = ftoi(touch * cfg->stopFilteringSigLevelThreshFactor);
  h->enabled = cfg->enabled ? 1 : 0;
  h->noiseSpikeCoverage = cfg->noiseSpikeCoverage;
  h->noiseSpikeNeighborDistThresh = cfg->noiseSpikeNeighborDistThresh;
  h->spikeBottomCheckFactor = cfg->spikeBottomCheckFactor;
  h->maxTouchOnSameRxLine = cfg->maxTouchOnSameRxLine;
  h->stopFilteringNsrThresh = cfg->stopFilteringNsrThresh;
  h->minAppliedSpatialFilterLevel = cfg->minAppliedSpatialFilterLevel;
  // Forgetting the last position and speed closes the velocity gate: the detection needs two
  // successive speeds, so it analyses the third consecutive frame with a position at the earliest.
  h->curTouchVelocity = kNone;
  h->curTouch_x = kNone;
  h->curTouch_y = kNone;
  return 0;
}

int32_t kora_charger_noise_handler_destroy(kora_charger_noise_handler_type* h) {
  if (h == nullptr) return 0;
  if (h->pbWorkBuff != nullptr) MM_FREE(h->pbWorkBuff);
  // The null pointer makes a second destroy harmless and stops the other functions from using the
  // remaining pointers into the freed block.
  h->pbWorkBuff = nullptr;
  return 0;
}

void Symetric1DSpatialFiltering(const int32_t* in, int32_t* out, int n, const SymmetricFilter1D* f) {
  if (in == nullptr || out == nullptr || f == nullptr || f->pWeights == nullptr || n <= 0) return;
  const int32_t h = f->halfWndSize;
  const SPATIAL_FILTER_WEIGHT_TYPE* w = f->pWeights;
  // Nodes beyond the line count as 0 while the normalizer stays the same, so values near the ends
  // are pulled down. With weights 59, 36 and 8, an end node receives 103 of the total 147.
  auto at = [in, n](int64_t i) -> int64_t { return (i >= 0 && i < n) ? in[i] : 0; };
  for (int32_t i = 0; i < n; ++i) {
    // The sum runs in 64 bits so that large inputs cannot overflow.
    int64_t sum = static_cast<int64_t>(w[0]) * in[i];
    for (int32_t k = 1; k <= h; ++k) sum += static_cast<int64_t>(w[k]) * (at(i - k) + at(i + k));
    out[i] = ftoi(f->normalizer * static_cast<float>(sum));
  }
}

int32_t kora_charger_noise_frame_data_filtering(kora_charger_noise_handler_type* h,
                                                kora_charger_noise_info_internal_type* info, const int32_t* frameIn,
                                                int32_t* frameOut, int32_t* pFilteredMaxVal, float* pThreAdjFactor) {
  if (h == nullptr || info == nullptr || frameIn == nullptr || frameOut == nullptr || h->pbWorkBuff == nullptr)
    return -1;
  const int32_t tx = h->numTxLines, rx = h->numRxLines;
  const size_t n = static_cast<size_t>(tx) * static_cast<size_t>(rx);
  // Relies on the index left by the detection for this frame; -1 passes the frame through
  // unfiltered.
  if (info->idxBestFilter < 0 || info->idxBestFilter >= h->numSymmetricFilter) {
    std::memmove(frameOut, frameIn, n * sizeof(int32_t));
  } else {
    const SymmetricFilter1D* f = &h->pSymmetricFilter1D[info->idxBestFilter];
    for (int32_t c = 0; c < rx; ++c) {
      // The frame is stored row by row with one column per Rx line. Copying the column to scratch
      // first allows frameIn and frameOut to be the same buffer.
      for (int32_t r = 0; r < tx; ++r) h->pRxLineValues[r] = frameIn[r * rx + c];
      Symetric1DSpatialFiltering(h->pRxLineValues, h->pFiltered2RxLineValues, tx, f);
      for (int32_t r = 0; r < tx; ++r) frameOut[r * rx + c] = h->pFiltered2RxLineValues[r];
    }
  }
  int32_t mx = INT32_MIN;
  // The maximum is taken from the output, so it reflects the filtering.
  for (size_t i = 0; i < n; ++i) mx = std::max(mx, frameOut[i]);
  if (pFilteredMaxVal != nullptr) *pFilteredMaxVal = mx;
  if (pThreAdjFactor != nullptr) *pThreAdjFactor = 1.0f;
  info->confidenceOnEstimation = 1;
  return 0;
}

int32_t kora_charger_noise_positive_spike_detection_1D(kora_charger_noise_handler_type* h, const int32_t* x, int32_t n,
                                                       Spike1DInfo* spikes, int32_t minSpikeNum) {
  if (h == nullptr || h->pbWorkBuff == nullptr) return 0;
  return spike_detection(h, x, n, 1, spikes, minSpikeNum);
}

int32_t kora_charger_noise_both_spike_detection_1D(kora_charger_noise_handler_type* h, int32_t* x, int32_t n,
                                                   Spike1DInfo* spikes, NoiseSpikeNumber* counts) {
  if (h == nullptr || h->pbWorkBuff == nullptr || x == nullptr || spikes == nullptr) return 0;
  // The caller's array must have room for the spikes of both passes, since the negative ones are
  // appended after the P positive ones.
  const int32_t P = spike_detection(h, x, n, 1, spikes, 0);
  // The negative pass reads the line negated instead of negating it in place.
  const int32_t N = spike_detection(h, x, n, -1, spikes + P, 0);
  for (int32_t i = P; i < P + N; ++i) {
    // Turns a spike of the negated line back into the original sign, which swaps the extremes: max
    // 500 and min 200 become max -200 and min -500.
    const int32_t negMax = spikes[i].max;
    spikes[i].max = sat32(-static_cast<int64_t>(spikes[i].min));
    spikes[i].min = sat32(-static_cast<int64_t>(negMax));
  }
  insertion_sort(spikes, P + N, [](const Spike1DInfo& a, const Spike1DInfo& b) { return a.idxLeft < b.idxLeft; });
  if (counts != nullptr) *counts = NoiseSpikeNumber{P, N};
  return P + N;
}

int32_t FindTouchSpikes_Unadjusted(kora_charger_noise_handler_type* h, const Spike1DInfo* spikes, int32_t nSpikes,
                                   int32_t* pTouchLevel) {
  if (pTouchLevel != nullptr) *pTouchLevel = 0;
  if (h == nullptr || h->pbWorkBuff == nullptr || spikes == nullptr || nSpikes <= 0) return 0;
  const int32_t M = std::max(h->numTxLines, h->numRxLines);
  // The sort and range buffers hold 2 * M entries.
  nSpikes = std::min(nSpikes, 2 * M);
  // A single spike has nothing to be compared with and is taken as the touch.
  if (nSpikes < 2) {
    h->pTouchSpikesLoc[0] = Spike1DLocation{spikes[0].idxLeft, spikes[0].idxRight};
    if (pTouchLevel != nullptr) *pTouchLevel = spikes[0].max;
    return 1;
  }
  SpikeMaxSortNode* s = h->pSpikeMaxSortedNode;
  for (int32_t i = 0; i < nSpikes; ++i) s[i] = SpikeMaxSortNode{spikes[i].max, i};
  std::sort(s, s + nSpikes, [](const SpikeMaxSortNode& a, const SpikeMaxSortNode& b) {
    return a.spikeMax != b.spikeMax ? a.spikeMax > b.spikeMax : a.spikeIdx < b.spikeIdx;
  });
  int64_t bestStep = -1;
  int32_t cut = 0;  // touches are s[0..cut]
  // Splits the spikes, sorted by height, at the largest step. Maxima 900, 850, 300 and 250 have
  // steps 50, 550 and 50, so the first two are touches. On equal steps the earlier cut wins.
  for (int32_t i = 0; i + 1 < nSpikes; ++i) {
    const int64_t step = static_cast<int64_t>(s[i].spikeMax) - s[i + 1].spikeMax;
    if (step > bestStep) {
      bestStep = step;
      cut = i;
    }
  }
  const Spike1DInfo& smallest = spikes[s[nSpikes - 1].spikeIdx];
  // On a line with a deep dip the smallest spike is judged by its maximum alone, without
  // subtracting its minimum.
  const int64_t smallHeight = h->minVal < h->chargerNoiseNegDipThresh_Q
                                  ? static_cast<int64_t>(smallest.max)
                                  : static_cast<int64_t>(smallest.max) - smallest.min;
  // If even the smallest spike is higher than the largest step, the split is not meaningful and
  // they are all touches.
  const int32_t count = smallHeight > bestStep ? nSpikes : cut + 1;
  for (int32_t i = 0; i < count; ++i) {
    const Spike1DInfo& sp = spikes[s[i].spikeIdx];
    // Ranges come out in order of descending height; callers that need positions in line order
    // sort them afterwards.
    h->pTouchSpikesLoc[i] = Spike1DLocation{sp.idxLeft, sp.idxRight};
  }
  if (pTouchLevel != nullptr) *pTouchLevel = s[0].spikeMax;
  return count;
}

void AdjustTouchSpike(const int32_t* x, Spike1DLocation* range, int32_t width) {
  if (x == nullptr || range == nullptr || range->left > range->right) return;
  int32_t l = range->left, r = range->right;
  while (l <= r && x[l] <= 0) ++l;
  while (r >= l && x[r] <= 0) --r;
  // A range without a positive value is left unchanged.
  if (l > r) return;
  range->left = l;
  range->right = r;
  if (width < 1 || r - l + 1 < width) return;
  int32_t p = l;
  for (int32_t i = l; i <= r; ++i)
    if (x[i] > x[p]) p = i;
  int32_t wl = p, wr = p;
  // Grows a window from the peak toward the higher neighbour, to the right on a tie, until it
  // holds width nodes. For 1 5 9 7 2 and width 3 it takes 7, then 5. The range has at least width
  // nodes, so the window cannot leave it.
  for (int32_t k = 1; k < width; ++k) {
    if (wl == l)
      ++wr;
    else if (wr == r)
      --wl;
    else if (x[wr + 1] >= x[wl - 1])
      ++wr;
    else
      --wl;
  }
  range->left = wl;
  range->right = wr;
}

float CalcChargerNoiseToSignalRatio(kora_charger_noise_handler_type* h, const int32_t* x, const int32_t* xPrefilter,
                                    int32_t n, const Spike1DLocation* unadjusted, const Spike1DLocation* adjusted,
                                    int32_t nTouch, int32_t touchLevel, int32_t* pFilteredNoiseMax,
                                    int32_t* pPrefilterNoiseMax) {
  if (h == nullptr || x == nullptr || n <= 0) return 0.0f;
  // Without a touch there is no signal to compare with, so the ratio is 1 and the noise maximum
  // falls back to the background threshold. The prefilter maximum is not written here.
  if (nTouch <= 0 || unadjusted == nullptr || adjusted == nullptr) {
    if (pFilteredNoiseMax != nullptr) *pFilteredNoiseMax = h->bgNoiseThresh_Q;
    return 1.0f;
  }
  auto inside = [nTouch](const Spike1DLocation* r, int32_t i) {
    for (int32_t k = 0; k < nTouch; ++k)
      if (i >= r[k].left && i <= r[k].right) return true;
    return false;
  };
  int64_t sum = 0;
  int64_t count = 0;
  int32_t filtMax = 0;
  int64_t preMax = kPrefilterNoiseStart;
  for (int32_t i = 0; i < n; ++i) {
    // The mean leaves out the full touch ranges, while the maxima leave out just the adjusted
    // ones, so a flank trimmed from a touch counts toward the maxima but not the mean.
    if (!inside(unadjusted, i)) {
      sum += iabs(x[i]);
      ++count;
    }
    if (!inside(adjusted, i)) {
      filtMax = std::max(filtMax, x[i]);
      if (xPrefilter != nullptr) preMax = std::max(preMax, iabs(xPrefilter[i]));
    }
  }
  // Integer division drops the fraction: a sum of 70 over 20 nodes gives 3, and with a touch level
  // of 300 the ratio is 0.01.
  const int64_t mean = count > 0 ? sum / count : 0;
  if (pFilteredNoiseMax != nullptr) *pFilteredNoiseMax = filtMax;
  if (pPrefilterNoiseMax != nullptr) *pPrefilterNoiseMax = sat32(preMax);
  return touchLevel > 0 ? static_cast<float>(mean) / static_cast<float>(touchLevel) : 0.0f;
}

float MeasureNoiseToSignalRatioUnderMildChargerNoise(kora_charger_noise_handler_type* h, const int32_t* x, int32_t n,
                                                     int32_t* pTouchLevel, int32_t* pFilteredNoiseMax) {
  if (h == nullptr || h->pbWorkBuff == nullptr) return 0.0f;
  int32_t level = 0;
  const int32_t nt = touch_spikes_of(h, x, n, &level);
  order_left_to_right(h->pTouchSpikesLoc, nt, h->pTouchRegions_L2R);
  if (pTouchLevel != nullptr) *pTouchLevel = level;
  // The line serves as its own prefilter data and the ranges are not narrowed, so both sets of
  // ranges are the same.
  return CalcChargerNoiseToSignalRatio(h, x, x, n, h->pTouchRegions_L2R, h->pTouchRegions_L2R, nt, level,
                                       pFilteredNoiseMax, nullptr);
}

TouchPosition EstimateRoughTouchPosition(kora_charger_noise_handler_type* h, const int32_t* frame, int32_t idxMax) {
  TouchPosition pos{kNone, kNone};
  if (h == nullptr || h->pbWorkBuff == nullptr || frame == nullptr) return pos;
  const int32_t tx = h->numTxLines, rx = h->numRxLines;
  if (idxMax < 0 || idxMax >= tx * rx) return pos;
  // The index counts row by row with rx values per row, so the remainder is the Rx line and the
  // quotient the Tx line.
  const int32_t col = idxMax % rx, row = idxMax / rx;
  // Becomes -1 without filters, in which case filter_line copies the line as it is.
  const int32_t strongest = h->numSymmetricFilter - 1;
  // Value-weighted centroid over the filtered line's peak and its neighbours.
  auto centroid = [](const int32_t* v, int32_t n, int64_t* sw, int64_t* swi) {
    int32_t p = 0;
    for (int32_t i = 1; i < n; ++i)
      if (v[i] > v[p]) p = i;
    for (int32_t i = std::max(0, p - 1); i <= std::min(n - 1, p + 1); ++i) {
      *sw += v[i];
      *swi += static_cast<int64_t>(v[i]) * i;
    }
  };
  // Overwrites pRxLineValues, so the detection calls this before loading the line it analyses.
  for (int32_t r = 0; r < tx; ++r) h->pRxLineValues[r] = frame[r * rx + col];
  filter_line(h, strongest, h->pRxLineValues, h->pFiltered2RxLineValues, tx);
  int64_t swy = 0, swj = 0;
  centroid(h->pFiltered2RxLineValues, tx, &swy, &swj);
  for (int32_t c = 0; c < rx; ++c) h->pTxLineValues[c] = frame[row * rx + c];
  filter_line(h, strongest, h->pTxLineValues, h->pFilteredFrameData, rx);
  int64_t swx = 0, swi = 0;
  centroid(h->pFilteredFrameData, rx, &swx, &swi);
  // A total of zero would divide by zero and a negative one has no usable centre, so both give no
  // position.
  if (swx <= 0 || swy <= 0) return pos;
  pos.x = sat32(((swi >> 4) * 917) / swx);
  pos.y = sat32(((swj >> 4) * 1110) / swy);
  return pos;
}

int32_t kora_charger_noise_detection(kora_charger_noise_handler_type* h, kora_charger_noise_info_internal_type* info) {
  if (h == nullptr || info == nullptr) return 0;
  // 1. No charger noise until shown otherwise.
  info->chargerNoiseType = 0;
  info->confidenceOnEstimation = 1;
  info->confidenceOnNsr = 1;
  info->noiseToSignalRatio = 0.0f;
  info->prefilteringNoiseToSignalRatio = 0.0f;
  info->signalLevel_Q = 0;
  info->filteredChargerNoiseMaxLevel_Q = h->bgNoiseThresh_Q;
  info->idxBestFilter = -1;
  info->applyTemporalFiltering = 0;
  // 2.
  if (!h->enabled || h->pbWorkBuff == nullptr) {
    info->hasNoiseTouch = 0;
    return 0;
  }
  // 3. Touch-level signal.
  const int32_t tx = h->numTxLines, rx = h->numRxLines;
  // A strong negative value counts as signal too. The threshold is negated in 64 bits to rule out
  // overflow.
  const bool signal =
      info->maxVal >= h->touchThresh_Q || static_cast<int64_t>(info->minVal) <= -static_cast<int64_t>(h->touchThresh_Q);
  info->hasNoiseTouch = signal ? 1 : 0;
  if (!signal && !info->ext_common_mode_noise_detected) return 0;
  if (info->frameData_Q == nullptr || info->idxMaxVal < 0 || info->idxMaxVal >= tx * rx) return 0;
  const int32_t* frame = info->frameData_Q;

  // 4. Velocity gate: the analysis runs only on a slowly moving or resting touch.
  const uint32_t tick = h->timeIn120Hz;
  const TouchPosition pos = EstimateRoughTouchPosition(h, frame, info->idxMaxVal);
  int32_t speed = kNone;
  if (pos.x != kNone && h->curTouch_x != kNone) {
    // Unsigned subtraction gives the right gap even when the tick counter wraps. A gap of 0 yields
    // no speed.
    const uint32_t gap = tick - h->curTimeIn120HzWithTouch;
    if (gap >= 1) {
      const double dx = static_cast<double>(pos.x) - h->curTouch_x;
      const double dy = static_cast<double>(pos.y) - h->curTouch_y;
      int64_t d = static_cast<int64_t>(std::min(std::sqrt(dx * dx + dy * dy), 2147483647.0));
      // Scales the distance toward one tick: 80 over two ticks becomes 40. Longer gaps are divided
      // by 4 whatever their length.
      if (gap == 2)
        d /= 2;
      else if (gap > 2)
        d /= 4;
      speed = static_cast<int32_t>(d);
    }
  }
  int32_t averaged = kNone;
  // Averages two speeds only if the previous one was stored on the tick directly before, so a
  // skipped tick closes the gate for this frame.
  if (speed != kNone && h->curTouchVelocity != kNone && h->curFrameIdxWithVelocityEst == tick - 1)
    averaged = static_cast<int32_t>((static_cast<int64_t>(speed) + h->curTouchVelocity) / 2);
  // Stored before the gate so that the next frame can use this one's values even if the analysis
  // stops here.
  h->curTouchVelocity = speed;
  h->curFrameIdxWithVelocityEst = tick;
  h->curTouch_x = pos.x;
  h->curTouch_y = pos.y;
  h->curFrameIdxWithTouch = h->curFrameIdx;
  h->curTimeIn120HzWithTouch = tick;
  // The cast turns the negative kNone into a huge number, so one comparison rejects both a fast
  // touch and an unknown speed.
  if (static_cast<uint32_t>(averaged) > 100u) return 0;

  // 5. The Rx line through the frame maximum.
  const int32_t col = info->idxMaxVal % rx;
  int32_t* line = h->pRxLineValues;
  int32_t numPositive = 0;
  for (int32_t r = 0; r < tx; ++r) {
    line[r] = frame[r * rx + col];
    if (line[r] > 0) ++numPositive;
  }
  const bool allPositive = numPositive == tx;
  NoiseSpikeNumber counts{0, 0};
  const int32_t ns = kora_charger_noise_both_spike_detection_1D(h, line, tx, h->psdSpikeInfoBuf, &counts);

  // 6. Spike statistics.
  bool deepDip = false;
  int32_t numDips = 0;
  int32_t nSig = 0;
  for (int32_t i = 0; i < ns; ++i) {
    const Spike1DInfo& s = h->psdSpikeInfoBuf[i];
    if (static_cast<int64_t>(s.min) < -static_cast<int64_t>(h->touchThresh_Q)) deepDip = true;
    if (s.min < h->chargerNoiseNegDipThresh_Q) ++numDips;
    // Keeps the significant spikes apart in psdSpikeInfo for a second coverage figure, which later
    // decides whether filtering is worthwhile.
    if (std::max(iabs(s.max), iabs(s.min)) > h->chargerSignificantNoiseSpikeThresh_Q) h->psdSpikeInfo[nSig++] = s;
  }
  const bool dip = deepDip || numDips > 0;
  // pTouchRegions serves as scratch here; its contents are not needed until the filter search
  // fills it again.
  const int32_t cover = coverage(h, h->psdSpikeInfoBuf, ns, tx, h->pTouchRegions);
  const int32_t sigCover = coverage(h, h->psdSpikeInfo, nSig, tx, h->pTouchRegions);

  // 7. Decision.
  bool noise;
  // The order matters: a capped signal counts as noise even with few spikes, and narrow coverage
  // rules noise out before the sign tests. With a dip, 2 positive and 4 negative spikes pass (2 +
  // 3 > 4), but 2 and 5 do not and fall to the final level test.
  if (info->maxVal >= h->maxValCap_Q)
    noise = true;
  else if (cover < h->noiseSpikeScatteringThresh)
    noise = false;
  else if (dip && (allPositive || counts.numPositiveSpikes + 3 > counts.numNegativeSpikes))
    noise = true;
  else if (!dip && allPositive)
    noise = true;
  else
    noise = info->maxVal >= h->alwaysHaveNegativeDipThresh_Q;
  if (!noise) {
    info->noiseToSignalRatio = 0.0f;
    info->chargerNoiseType = 0;
    return 0;
  }
  info->chargerNoiseType = 1;

  int32_t level = 0, filtMax = h->bgNoiseThresh_Q;
  // Measured before filtering as the baseline for the trial below. It overwrites psdSpikeInfoBuf,
  // whose spikes have been evaluated by now, but leaves line unchanged.
  const float prefilterRatio = MeasureNoiseToSignalRatioUnderMildChargerNoise(h, line, tx, &level, &filtMax);
  const bool strong =
      info->chargerNoiseCat == KORA_CHARGER_NOISE_LEVEL_HIGH || info->chargerNoiseCat == KORA_CHARGER_NOISE_LEVEL_ULTRA;
  info->prefilteringNoiseToSignalRatio = prefilterRatio;
  info->noiseToSignalRatio = prefilterRatio;
  info->signalLevel_Q = level;
  info->filteredChargerNoiseMaxLevel_Q = filtMax;

  // 8. Mild noise needs no spatial filter; neither does a handler without filters.
  if ((sigCover < h->noiseSpikeScatteringThresh && !strong) || h->numSymmetricFilter <= 0) {
    info->idxBestFilter = -1;
  } else {
    // 9. Filter search: the touch width, then the weakest filter whose touch
    // spikes still match those of the stronger ones.
    for (int32_t c = 0; c < rx; ++c) {
      int32_t m = INT32_MIN;
      for (int32_t r = 0; r < tx; ++r) m = std::max(m, frame[r * rx + c]);
      h->pTxLineValues[c] = m;
    }
    const int32_t W = touch_width(h, h->pTxLineValues, rx);
    int32_t* filtered = h->pFiltered2RxLineValues;
    const int32_t nf = h->numSymmetricFilter;
    // The search treats a higher index as a stronger filter, so the configuration has to list the
    // filters in that order.
    filter_line(h, nf - 1, line, filtered, tx);
    int32_t lev = 0;
    int32_t nStrong = touch_spikes_of(h, filtered, tx, &lev);
    // A touch level below the minimum counts as no touch. The narrowing loop is then skipped and
    // the trial covers the strongest filter alone.
    if (lev < h->minFilteredTouchSpikeHeight_Q) nStrong = 0;
    // The next touch_spikes_of call overwrites pTouchSpikesLoc, so the reference ranges are kept
    // in pTouchRegions.
    std::copy(h->pTouchSpikesLoc, h->pTouchSpikesLoc + nStrong, h->pTouchRegions);
    int32_t lo = nf - 1;
    while (lo > 0 && nStrong > 0) {
      filter_line(h, lo - 1, line, filtered, tx);
      int32_t wl = 0;
      int32_t nWeak = touch_spikes_of(h, filtered, tx, &wl);
      if (wl < h->minFilteredTouchSpikeHeight_Q) nWeak = 0;
      // A weaker filter that shows a touch where the stronger one has none is letting noise
      // through, so lo stays at the last filter that agreed.
      if (!overlapping(h->pTouchSpikesLoc, nWeak, h->pTouchRegions, nStrong)) break;
      std::copy(h->pTouchSpikesLoc, h->pTouchSpikesLoc + nWeak, h->pTouchRegions);
      nStrong = nWeak;
      --lo;
    }
    // 10. Filter trial from the weakest of the range upward.
    float prev = prefilterRatio;
    int32_t best = -1;
    float bestRatio = prefilterRatio;
    int32_t bestLevel = level, bestFiltMax = filtMax;
    for (int32_t f = lo; f < nf; ++f) {
      filter_line(h, f, line, filtered, tx);
      int32_t tl = 0;
      const int32_t nt = touch_spikes_of(h, filtered, tx, &tl);
      order_left_to_right(h->pTouchSpikesLoc, nt, h->pTouchRegions_L2R);
      std::copy(h->pTouchRegions_L2R, h->pTouchRegions_L2R + nt, h->pTouchRegionsAdjusted_L2R);
      // Narrows each range to at most the touch width W, so that noise beside the peak enters the
      // filtered maximum.
      for (int32_t k = 0; k < nt; ++k) AdjustTouchSpike(filtered, &h->pTouchRegionsAdjusted_L2R[k], W);
      int32_t fm = 0;
      const float ratio = CalcChargerNoiseToSignalRatio(h, filtered, line, tx, h->pTouchRegions_L2R,
                                                        h->pTouchRegionsAdjusted_L2R, nt, tl, &fm, nullptr);
      // Each filter must lower the ratio by the minimum share of the previous one, and the first
      // that does not ends the trial. If that is the first one tried, best stays -1 and the
      // unfiltered figures are reported.
      if (ratio > prev - MIN_NSR_REDUCTION_PERCENTAGE * prev) break;
      best = f;
      bestRatio = ratio;
      bestLevel = tl;
      bestFiltMax = fm;
      prev = ratio;
      // The ratio is already low enough, so stronger smoothing is not tried.
      if (ratio <= h->stopFilteringNsrThresh) break;
    }
    info->idxBestFilter = best;
    info->noiseToSignalRatio = bestRatio;
    info->signalLevel_Q = bestLevel;
    info->filteredChargerNoiseMaxLevel_Q = bestFiltMax;
  }
  // 11.
  if (info->idxBestFilter < 0) info->applyTemporalFiltering = 1;
  // 12. Noisy Rx lines.
  int32_t nNoisy = 0;
  for (int32_t c = 0; c < rx; ++c) {
    for (int32_t r = 0; r < tx; ++r) {
      // One node at the touch threshold is enough to list the line, and leaving the inner loop
      // keeps it listed once, in ascending order.
      if (frame[r * rx + c] >= h->touchThresh_Q) {
        h->pNoisyRxLineId[nNoisy++] = c;
        break;
      }
    }
  }
  h->numNoisyRxLine = nNoisy;
  // Points into the handler's block, so it is valid until the next detection rewrites the list or
  // the handler is destroyed. Earlier returns do not update the pointer or the count, so read them
  // just when the result is 1.
  info->pNoisyRxLineId = h->pNoisyRxLineId;
  info->numNoisyRxLine = nNoisy;
  return info->chargerNoiseType;
}
