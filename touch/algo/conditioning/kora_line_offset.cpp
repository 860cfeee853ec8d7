// Removal of the offset of panel lines that stand apart from their neighbours.
#include "kora_line_offset.h"

#include <cstdlib>

#include "kora_image_ops.h"
#include "kora_sat.h"

namespace {

constexpr int32_t kMaxLine = 255;

// Line sums wrap at 16 bits: a difference of two is exact while the lines'
// samples differ by less than 32768 in all (an average of 128 counts a sample
// over 255 samples, 630 over 52), which is all the gate needs.
using LineSum = uint16_t;

int32_t gap(LineSum a, LineSum b) { return static_cast<int16_t>(static_cast<LineSum>(a - b)); }

// The lines of one direction: line i holds `length` samples, `sampleStride`
// apart, from first + i * lineStride.
struct Lines {
  int16_t* first;
  int32_t count;
  int32_t length;
  int32_t lineStride;
  int32_t sampleStride;
};

// Whether line i stands apart from both its neighbours at distance k, the
// same way, by gate or more, for every line with two neighbours at once: a
// slope over the panel rises on one side and falls on the other, and the
// edge of a wide region has a neighbour as high as itself.
void inner_lines_apart(const LineSum* sums, int32_t count, int32_t k, int32_t gate, uint8_t* apart) {
  // In 16-bit lanes: a gate fits (KORA_LINE_OFFSET_GATE x 255 samples).
  const int16_t g = static_cast<int16_t>(gate);
#pragma omp simd
  for (int32_t i = k; i < count - k; ++i) {
    const int16_t a = static_cast<int16_t>(static_cast<LineSum>(sums[i] - sums[i - k]));
    const int16_t b = static_cast<int16_t>(static_cast<LineSum>(sums[i] - sums[i + k]));
    const int16_t ma = a < 0 ? static_cast<int16_t>(-a) : a, mb = b < 0 ? static_cast<int16_t>(-b) : b;
    apart[i] = static_cast<uint8_t>(((a ^ b) >= 0) & (ma >= g) & (mb >= g));
  }
}

// The same for a line at the panel's edge, measured against the line k inside
// it and the one k beyond that (r1, r2): those must agree within half the
// line's step from them, which a slope does not, nor a neighbour that is
// itself a line apart. A pair of lines side by side is not looked for at the
// edge: there the curve of a slope passes for one.
bool edge_line_apart(const LineSum* sums, int32_t i, int32_t r1, int32_t r2, int32_t gate) {
  const int32_t a = gap(sums[i], sums[r1]), b = gap(sums[i], sums[r2]);
  const int32_t agree = std::abs(gap(sums[r1], sums[r2]));
  return (a ^ b) >= 0 && std::abs(a) >= gate && std::abs(b) >= gate && agree < gate && 2 * agree < std::abs(a);
}

// Line i's offset: the lower median, over its samples, of how far each
// stands from the samples of the two reference lines: the nearer of the two
// when both lie the same way, else 0, so that noise, which rarely lifts a
// sample above both, leaves the median near 0. Removed (saturating) when it
// reaches KORA_LINE_OFFSET_MIN and four in five samples reach half of it;
// true then.
bool remove_offset(const Lines& l, int32_t i, int32_t r1, int32_t r2, LineSum* sums, LineSum* across) {
  int16_t* line = l.first + i * l.lineStride;
  const int16_t* one = l.first + r1 * l.lineStride;
  const int16_t* two = l.first + r2 * l.lineStride;
  // Samples beyond both references by half the least offset, the way the
  // line's sum lies: a line that a touch, a palm or a hand sets apart fails
  // within a few samples, before any median.
  const int32_t way = gap(sums[i], sums[r1]) > 0 ? 1 : -1;
  const int32_t least = KORA_LINE_OFFSET_MIN / 2;
  const int32_t allowed = l.length - (4 * l.length + 4) / 5;  // misses of a line that reaches
  int32_t misses = 0;
  for (int32_t n = 0; n < l.length && misses <= allowed; ++n) {
    const int32_t at = n * l.sampleStride, v = line[at];
    misses += ((way * (v - one[at]) >= least) & (way * (v - two[at]) >= least)) ? 0 : 1;
  }
  if (misses > allowed) return false;

  s16 diff[kMaxLine];
  for (int32_t n = 0; n < l.length; ++n) {
    const int32_t at = n * l.sampleStride, v = line[at];
    const int32_t a = v - one[at], b = v - two[at];
    diff[n] = (a > 0) == (b > 0) ? sat16(std::abs(a) <= std::abs(b) ? a : b) : s16{0};
  }
  const int16_t offset = kth_select(diff, static_cast<u16>(l.length), static_cast<u16>((l.length - 1) / 2));
  if (offset < KORA_LINE_OFFSET_MIN && offset > -KORA_LINE_OFFSET_MIN) return false;
  // On a quiet line the samples of a touch lift the median by a noise
  // deviation or so, which the other samples do not share.
  const int32_t half = offset / 2;
  int32_t reach = 0;
  for (int32_t n = 0; n < l.length; ++n) reach += (offset > 0 ? diff[n] >= half : diff[n] <= half) ? 1 : 0;
  if (5 * reach < 4 * l.length) return false;
  for (int32_t n = 0; n < l.length; ++n) {
    int16_t& v = line[n * l.sampleStride];
    v = sat16(static_cast<int32_t>(v) - offset);
    across[n] = static_cast<LineSum>(across[n] - offset);
  }
  sums[i] = static_cast<LineSum>(sums[i] - offset * l.length);
  return true;
}

// Removes the offsets of the lines of one direction: single lines first,
// then each line of a pair side by side against the lines beyond the pair.
// `across` are the sums of the other direction's lines, each of which loses
// every offset removed here.
int remove_offsets(const Lines& l, LineSum* sums, LineSum* across) {
  const int32_t gate = KORA_LINE_OFFSET_GATE * l.length;
  const int32_t n = l.count;
  int changed = 0;
  uint8_t apart[kMaxLine];
  if (n >= 3) {
    inner_lines_apart(sums, n, 1, gate, apart);
    for (int32_t i = 1; i < n - 1; ++i)
      if (apart[i] != 0 && remove_offset(l, i, i - 1, i + 1, sums, across)) ++changed;
  }
  // A line of a pair stands apart from the lines beyond the pair, and so does
  // its partner, which agrees with it; the pairs are found before either line
  // of one loses its offset.
  if (n >= 5) {
    inner_lines_apart(sums, n, 2, gate, apart);
    apart[1] = apart[n - 2] = 0;
    uint8_t pair[kMaxLine] = {};
    for (int32_t i = 2; i < n - 2; ++i)
      pair[i] = apart[i] != 0 && ((apart[i - 1] != 0 && std::abs(gap(sums[i], sums[i - 1])) < gate) ||
                                  (apart[i + 1] != 0 && std::abs(gap(sums[i], sums[i + 1])) < gate));
    for (int32_t i = 2; i < n - 2; ++i)
      if (pair[i] != 0 && remove_offset(l, i, i - 2, i + 2, sums, across)) ++changed;
  }
  if (n >= 3) {
    if (edge_line_apart(sums, 0, 1, 2, gate) && remove_offset(l, 0, 1, 2, sums, across)) ++changed;
    if (edge_line_apart(sums, n - 1, n - 2, n - 3, gate) && remove_offset(l, n - 1, n - 2, n - 3, sums, across))
      ++changed;
  }
  return changed;
}

}  // namespace

int remove_line_offsets(int16_t* image, uint16_t rows, uint16_t cols, uint8_t direction) {
  const bool doRows = direction == 0 || direction == 1;
  const bool doCols = direction == 0 || direction == 2;
  if (image == nullptr || (!doRows && !doCols) || rows < 2 || cols < 2 || rows > kMaxLine || cols > kMaxLine) return 0;
  // Two rows a sweep: eight samples side by side of each add into the
  // column sums and into eight partial sums of their row, held in vectors.
  constexpr uint32_t kLanes = 8;
  LineSum rowSum[kMaxLine + 1];
  LineSum colSum[kMaxLine] = {};
  const int16_t zero[kMaxLine] = {};
  for (uint32_t r = 0; r < rows; r += 2) {
    const int16_t* row0 = image + r * cols;
    const int16_t* row1 = r + 1 < rows ? row0 + cols : zero;
    LineSum part0[kLanes] = {}, part1[kLanes] = {};
    uint32_t c = 0;
    for (; c + kLanes <= cols; c += kLanes) {
      for (uint32_t k = 0; k < kLanes; ++k) {
        const LineSum v0 = static_cast<LineSum>(row0[c + k]), v1 = static_cast<LineSum>(row1[c + k]);
        part0[k] = static_cast<LineSum>(part0[k] + v0);
        part1[k] = static_cast<LineSum>(part1[k] + v1);
        colSum[c + k] = static_cast<LineSum>(colSum[c + k] + v0 + v1);
      }
    }
    if (c < cols && cols >= kLanes) {
      // The last block ends at the row's end; its lanes counted already
      // add nothing.
      const uint32_t b = cols - kLanes;
      for (uint32_t k = 0; k < kLanes; ++k) {
        const LineSum keep = b + k >= c ? 0xFFFF : 0;
        const LineSum v0 = static_cast<LineSum>(row0[b + k]) & keep, v1 = static_cast<LineSum>(row1[b + k]) & keep;
        part0[k] = static_cast<LineSum>(part0[k] + v0);
        part1[k] = static_cast<LineSum>(part1[k] + v1);
        colSum[b + k] = static_cast<LineSum>(colSum[b + k] + v0 + v1);
      }
    } else {
      for (; c < cols; ++c) {
        const LineSum v0 = static_cast<LineSum>(row0[c]), v1 = static_cast<LineSum>(row1[c]);
        part0[0] = static_cast<LineSum>(part0[0] + v0);
        part1[0] = static_cast<LineSum>(part1[0] + v1);
        colSum[c] = static_cast<LineSum>(colSum[c] + v0 + v1);
      }
    }
    LineSum s0 = 0, s1 = 0;
    for (uint32_t k = 0; k < kLanes; ++k) {
      s0 = static_cast<LineSum>(s0 + part0[k]);
      s1 = static_cast<LineSum>(s1 + part1[k]);
    }
    rowSum[r] = s0;
    rowSum[r + 1] = s1;
  }
  int changed = 0;
  if (doRows) changed += remove_offsets({image, rows, cols, cols, 1}, rowSum, colSum);
  if (doCols) changed += remove_offsets({image, cols, rows, 1, cols}, colSum, rowSum);
  return changed;
}
