// Multi-finger detection (see mfd.h for the per-frame road).
#include "mfd.h"

#include <cmath>
#include <cstring>

#include "vsl.h"

namespace {

// Finds fingers in one frame of sensor values and encloses them in a box. The frame is cut into
// grey levels, the connected regions of each level become nodes of a tree, and weighted moments
// give a region its centre, two axis lengths and an angle. Regions lying on a longer one's axis
// are merged into it, and groups that are large and slender enough become fingers. The work is
// done in buffers allocated once per context and reused between frames, so callers hold a handle
// from initialisation to release. Shapes are measured in mm, finger positions in sensor nodes and
// the box in pixels.
constexpr float kAxisLengthFactor = 2.8284271f;  // 2 sqrt 2
constexpr float kAngleTolerance = 0.2617994f;    // 15 degrees
constexpr float kVerticalBand = 0.001f;          // rad around +-pi/2
constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = 3.14159265f;
constexpr float kFingerHalfWidthPx = 100.0f;
constexpr uint8_t kUnassigned = 255;
constexpr int kNumMaps = MFD_MAX_GREY_LEVELS + 1;  // 32 level maps and the finger map
constexpr int kFingerMap = MFD_MAX_GREY_LEVELS;
constexpr int kMaxLabels = 255;  // labels are 8-bit, 0 is "none"

struct MFD_sPixel {
  uint16_t nX;
  uint16_t nY;
};

// Buffers for labelling. A level map first holds component labels and ends up with tree node
// indexes; the last map holds finger labels instead. The stack has one entry per sensor node,
// which suffices because connected_set marks a pixel before pushing it.
struct MFD_sCCContext {
  uint8_t** apCCMap;
  uint8_t* pMask;
  MFD_sPixel* pCCPixelStack;
  uint16_t* pPixelStackSize;
  MFD_sPixel* pComponentPixel;
  int nComponentCapacity;  // entries of pPixelStackSize and pComponentPixel
};

// One region, kept at the level that created it. Links are indexes into pCCTree, and 0 means none
// because numbering starts at 1.
struct MFD_sCCNode {
  uint8_t nGrayLevel;
  uint8_t nDepth;
  uint16_t nChild;
  uint16_t nNumChild;
  uint16_t nNext;
  uint16_t nCCLabel;
  uint8_t bDoPCA;
  uint16_t nSensors;
};

// Moments of one pixel, weighted by its sensor value, with positions in mm. M00i repeats the
// weight as an integer so that volumes add up without rounding.
struct MFD_shapeAccum_S {
  int32_t M00i;
  float M00, M10, M01, M11, M20, M02;
};
static_assert(sizeof(MFD_shapeAccum_S) == 28);

struct MFD_shape_t {
  MFD_sPos loc;  // mm
  float ev1;     // length, mm
  float ev2;     // width, mm
  float angle;   // rad
  uint32_t volume;
  // Index of the shape that heads the group: its own index for a head, kUnassigned while
  // ungrouped.
  uint8_t proj;
  uint16_t treeIdx;
};

struct MFD_sContext {
  uint16_t nWidth, nHeight;
  float nSensorWidthInMm, nSensorHeightInMm;
  int16_t nNoiseLvl;
  uint8_t nMaxFingerNumber;
  float nMinValFactor;
  uint8_t nNumGreyLevels;
  float nAxisLengthFactor;
  float nFingerLengthWidthRatio;
  uint16_t nFingerAreaMM2;
  float nMinBlobLengthMM, nMaxBlobWidthMM, nBlobSearchWidth, nProjBlobLength;
  uint8_t bSmallSecond, bSmallSecondAngleCorrection;
  uint8_t* pGreyFrm;
  MFD_shape_t* pBlobShape;
  MFD_shapeAccum_S* pM;
  uint8_t* pBlobSortIndex;
  float* pFingerCenterEnds;
  float* pAngle;
  MFD_sCCContext* pCCCtx;
  MFD_sCCNode* pCCTree;
  uint8_t nNumFingers;
  // Of the last frame, for inspection.
  int nTreeSize;
  int nShapes;
};

// ---- handles: slot index and generation, never the address ----
constexpr int kMaxContexts = 8;
// The generation outlives the context, so a handle kept after release no longer matches once the
// slot is used again.
struct HandleSlot {
  MFD_sContext* ctx;
  uint32_t generation;  // 24 bits
};
HandleSlot g_slots[kMaxContexts];

// Slot 2 with generation 5 gives 0x503. Adding one to the slot keeps 0 free as the failure value
// of MFD_Initialize.
UWord32 handle_make(int slot, uint32_t generation) { return (generation << 8) | static_cast<UWord32>(slot + 1); }

MFD_sContext* handle_get(UWord32 h) {
  const int slot = static_cast<int>(h & 0xFFu) - 1;
  if (slot < 0 || slot >= kMaxContexts) return nullptr;
  const HandleSlot& s = g_slots[slot];
  if (s.ctx == nullptr || s.generation != (h >> 8)) return nullptr;
  return s.ctx;
}

// Also takes a context whose setup stopped halfway: zeroed allocation leaves the pointers not yet
// reached at null, and the component context and its map table are tested before anything is read
// through them.
void release_context(MFD_sContext* c) {
  if (c == nullptr) return;
  __wrap_free(c->pGreyFrm);
  __wrap_free(c->pBlobShape);
  __wrap_free(c->pM);
  __wrap_free(c->pBlobSortIndex);
  __wrap_free(c->pFingerCenterEnds);
  __wrap_free(c->pAngle);
  if (c->pCCCtx != nullptr) {
    MFD_sCCContext* cc = c->pCCCtx;
    if (cc->apCCMap != nullptr) {
      for (int i = 0; i < kNumMaps; ++i) __wrap_free(cc->apCCMap[i]);
    }
    __wrap_free(cc->apCCMap);
    __wrap_free(cc->pMask);
    __wrap_free(cc->pCCPixelStack);
    __wrap_free(cc->pPixelStackSize);
    __wrap_free(cc->pComponentPixel);
    __wrap_free(cc);
  }
  __wrap_free(c->pCCTree);
  __wrap_free(c);
}

// Allocates count zeroed elements; logs `what` on failure.
template <typename T>
bool alloc_zeroed(T** out, size_t count, const char* what) {
  *out = static_cast<T*>(__wrap_calloc(count, sizeof(T)));
  if (*out == nullptr) {
    TOUCH_LOG(3, "%s", what);
    return false;
  }
  return true;
}

// ---- first half: levels, components, tree, shapes ----

struct Moments {
  int64_t S;
  float m10, m01, m11, m20, m02;
};

// Sums the moments of the pixels whose map entry is `label`.
Moments sum_moments(const MFD_sContext* c, const uint8_t* map, uint8_t label) {
  Moments m{};
  const int n = c->nWidth * c->nHeight;
  for (int p = 0; p < n; ++p) {
    if (map[p] != label) continue;
    const MFD_shapeAccum_S& a = c->pM[p];
    m.S += a.M00i;
    m.m10 += a.M10;
    m.m01 += a.M01;
    m.m11 += a.M11;
    m.m20 += a.M20;
    m.m02 += a.M02;
  }
  return m;
}

struct Principal {
  float cx, cy, a, b, angle;
};

// Centre, twice the principal variances and the axis angle; false without
// weight.
bool principal_axes(const Moments& m, Principal* out) {
  if (m.S <= 0) return false;
  const float s = static_cast<float>(m.S);
  const float cx = m.m10 / s;
  const float cy = m.m01 / s;
  // Subtracting the product of the means refers the moments to the centre: equal weights at x = 1
  // and x = 3 give cxx = 5 - 2 * 2 = 1.
  const float cxy = m.m11 / s - cx * cy;
  const float cxx = m.m20 / s - cx * cx;
  const float cyy = m.m02 / s - cy * cy;
  const float q = std::sqrt((cxx - cyy) * (cxx - cyy) + 4.0f * cxy * cxy);
  out->cx = cx;
  out->cy = cy;
  // a and b are twice the eigenvalues of the covariance matrix. For pixels in a straight row,
  // rounding can push the smaller one just below zero, and set_shape takes its root.
  out->a = std::fmax(cxx + cyy + q, 0.0f);
  out->b = std::fmax(cxx + cyy - q, 0.0f);
  // Half of atan2 stays within -pi/2 to pi/2, so write_fingers needs to add pi only once to a
  // negative angle.
  out->angle = 0.5f * std::atan2(2.0f * cxy, cxx - cyy);
  return true;
}

// Since p.a is already doubled, an axis comes out as four standard deviations plus 1 mm: a
// variance of 4 mm2 gives p.a = 8 and ev1 = 1 + 2.828 * 2.828 = 9 mm.
void set_shape(const MFD_sContext* c, const Principal& p, const Moments& m, MFD_shape_t* s) {
  s->loc.nX = p.cx;
  s->loc.nY = p.cy;
  s->ev1 = 1.0f + c->nAxisLengthFactor * std::sqrt(p.a);
  s->ev2 = 1.0f + c->nAxisLengthFactor * std::sqrt(p.b);
  s->angle = p.angle;
  s->volume = static_cast<uint32_t>(m.S);
}

void quantise(MFD_sContext* c, const Word16* frm, int n, int16_t maxVal) {
  for (int p = 0; p < n; ++p) {
    c->pGreyFrm[p] = MFD_GreyLevel(frm[p], maxVal, c->nNoiseLvl, c->nMinValFactor, c->nNumGreyLevels);
  }
}

// Flood fill of one component of level L from its seed; pixels are labelled
// as they are pushed, so the stack never holds a pixel twice. Returns the
// pixel count.
uint16_t connected_set(MFD_sContext* c, uint8_t* map, int level, int seed, uint8_t label) {
  const int w = c->nWidth;
  const int h = c->nHeight;
  MFD_sPixel* stack = c->pCCCtx->pCCPixelStack;
  int top = 0;
  uint16_t count = 0;
  map[seed] = label;
  stack[top++] = {static_cast<uint16_t>(seed % w), static_cast<uint16_t>(seed / w)};
  while (top > 0) {
    const MFD_sPixel px = stack[--top];
    ++count;
    // Four neighbours: left, right, up, down.
    const int nx[4] = {px.nX - 1, px.nX + 1, px.nX, px.nX};
    const int ny[4] = {px.nY, px.nY, px.nY - 1, px.nY + 1};
    for (int i = 0; i < 4; ++i) {
      // Without the column test, the left neighbour of column 0 would be the last pixel of the row
      // above.
      if (nx[i] < 0 || nx[i] >= w || ny[i] < 0 || ny[i] >= h) continue;
      const int q = ny[i] * w + nx[i];
      // A region holds the pixels strictly above its level, so a grey value of 3 takes part in
      // levels 0, 1 and 2.
      if (c->pGreyFrm[q] <= level || map[q] != 0) continue;
      map[q] = label;
      stack[top++] = {static_cast<uint16_t>(nx[i]), static_cast<uint16_t>(ny[i])};
    }
  }
  return count;
}

// Labels the components of one level and adds them to the tree; map L ends
// up holding tree node indexes (0 for pixels left out).
void connected_components(MFD_sContext* c, int level, int* nodeCount, bool* treeFull) {
  MFD_sCCContext* cc = c->pCCCtx;
  const int n = c->nWidth * c->nHeight;
  uint8_t* map = cc->apCCMap[level];
  std::memset(map, 0, static_cast<size_t>(n));
  const int capacity = cc->nComponentCapacity;
  int labels = 0;
  // Running out of label slots ends the scan; pixels not reached by then keep 0 and are missing
  // from this level.
  for (int p = 0; p < n && labels < capacity; ++p) {
    if (c->pGreyFrm[p] <= level || map[p] != 0) continue;
    const uint8_t label = static_cast<uint8_t>(labels + 1);
    cc->pComponentPixel[labels] = {static_cast<uint16_t>(p % c->nWidth), static_cast<uint16_t>(p / c->nWidth)};
    cc->pPixelStackSize[labels] = connected_set(c, map, level, p, label);
    ++labels;
  }

  uint8_t nodeOf[kMaxLabels + 1] = {0};
  for (int k = 1; k <= labels; ++k) {
    const int idx = *nodeCount + 1;
    if (idx > MFD_MAX_TREE_NODES) {
      if (!*treeFull) TOUCH_LOG(3, "tree size exceeded");
      *treeFull = true;
      continue;  // nodeOf[k] stays 0: the pixels leave the level map
    }
    const uint16_t count = cc->pPixelStackSize[k - 1];
    int parent = 0;
    if (level > 0) {
      const MFD_sPixel s = cc->pComponentPixel[k - 1];
      // The level below has already been relabelled, so its map gives the tree node directly.
      // Levels must therefore be built in ascending order. One pixel is enough, since a region
      // lies wholly within one region of the lower level.
      parent = cc->apCCMap[level - 1][s.nY * c->nWidth + s.nX];
    }
    // Equal counts mean equal pixels, because the region is contained in its parent. Reusing the
    // node saves tree space: a patch of 12 pixels unchanged over levels 3 to 9 takes one node.
    if (parent != 0 && c->pCCTree[parent].nSensors == count) {
      nodeOf[k] = static_cast<uint8_t>(parent);
      continue;
    }
    MFD_sCCNode& node = c->pCCTree[idx];
    node = {};
    node.nGrayLevel = static_cast<uint8_t>(level);
    node.nDepth = 1;
    node.nCCLabel = static_cast<uint16_t>(idx);
    node.nSensors = count;
    *nodeCount = idx;
    if (parent != 0) {
      MFD_sCCNode& par = c->pCCTree[parent];
      if (par.nChild == 0) {
        par.nChild = static_cast<uint16_t>(idx);
      } else {
        int last = par.nChild;
        while (c->pCCTree[last].nNext != 0) last = c->pCCTree[last].nNext;
        c->pCCTree[last].nNext = static_cast<uint16_t>(idx);
      }
      ++par.nNumChild;
    }
    nodeOf[k] = static_cast<uint8_t>(idx);
  }

  // Relabel in one pass; the mask records the pixels that carry a node index.
  for (int p = 0; p < n; ++p) {
    // Goes through a table because labels and node indexes overlap in value; relabelling region by
    // region could change a pixel twice.
    map[p] = nodeOf[map[p]];
    cc->pMask[p] = map[p] != 0;
  }
}

// Prepares the terms of each pixel once, so that any set of pixels can later be summed by its map
// label without going back to the frame.
void compute_moments(MFD_sContext* c, const Word16* frm) {
  const float W = c->nSensorWidthInMm;
  const float H = c->nSensorHeightInMm;
  for (int r = 0; r < c->nHeight; ++r) {
    for (int col = 0; col < c->nWidth; ++col) {
      const int p = r * c->nWidth + col;
      const int32_t v = frm[p];
      const float x = static_cast<float>(col + 1) * W;
      const float y = static_cast<float>(r + 1) * H;
      const float vx = static_cast<float>(v * (col + 1)) * W;
      const float vy = static_cast<float>(v * (r + 1)) * H;
      MFD_shapeAccum_S& a = c->pM[p];
      a.M00i = v;
      a.M00 = static_cast<float>(v);
      a.M10 = vx;
      a.M01 = vy;
      a.M11 = vx * y;
      a.M20 = vx * x;
      a.M02 = vy * y;
    }
  }
}

// Blob shapes of the tree nodes; returns their count.
int blob_shapes(MFD_sContext* c, int nodeCount) {
  int shapes = 0;
  for (int n = 1; n <= nodeCount; ++n) {
    MFD_sCCNode& node = c->pCCTree[n];
    // Only the map of the node's own level is read, although higher maps can repeat the index
    // where the region did not change.
    const Moments m = sum_moments(c, c->pCCCtx->apCCMap[node.nGrayLevel], static_cast<uint8_t>(n));
    Principal p;
    if (!principal_axes(m, &p)) continue;
    if (!(p.b <= c->nMaxBlobWidthMM && p.a > c->nMinBlobLengthMM)) continue;
    MFD_shape_t& s = c->pBlobShape[shapes++];
    set_shape(c, p, m, &s);
    s.proj = kUnassigned;
    s.treeIdx = static_cast<uint16_t>(n);
    node.bDoPCA = 1;
  }
  return shapes;
}

// ---- second half: fingers ----

float first_quadrant(float a) {
  while (a > kPiF) a -= kPiF;
  while (a < 0.0f) a += kPiF;
  // The fold drops the sign of the slope: -0.5 becomes 2.64 and then 0.5, the same as for +0.5.
  if (a > kPiF / 2.0f) a = kPiF - a;
  return a;
}

// The axis of the blob being grown.
struct Line {
  float angle;
  float cx, cy;
  float m, b, perp;
  bool vertical;
};

// Fills in slope, intercept and perpendicular slope only for a slanting line. A level line has no
// finite perpendicular slope and a vertical one no usable slope, so there they stay 0 and
// distance_sq works from cy or cx alone.
Line make_line(float angle, float cx, float cy) {
  Line l{};
  l.angle = angle;
  l.cx = cx;
  l.cy = cy;
  l.vertical = std::fabs(std::fabs(angle) - kPiF / 2.0f) <= kVerticalBand;
  if (angle != 0.0f && !l.vertical) {
    l.m = std::tan(angle);
    l.b = cy - l.m * cx;
    l.perp = -1.0f / l.m;
  }
  return l;
}

// Squared distance from (px, py) to the line.
float distance_sq(const Line& l, float px, float py) {
  if (l.angle == 0.0f) return (l.cy - py) * (l.cy - py);
  if (l.vertical) return (l.cx - px) * (l.cx - px);
  // Foot of the perpendicular through the point.
  const float bp = py - l.perp * px;
  // For the line y = x and the point (0, 2), bp is 2, the foot is (1, 1) and the squared distance
  // 2.
  const float fx = (bp - l.b) / (l.m - l.perp);
  const float fy = l.m * fx + l.b;
  return (px - fx) * (px - fx) + (py - fy) * (py - fy);
}

// Copies one shape's pixels into the finger map. Regions of different levels can overlap and then
// overwrite one another, so a shared pixel counts once when group_blobs sums the merged moments.
void paint(MFD_sContext* c, const MFD_shape_t& s, uint8_t label) {
  const int n = c->nWidth * c->nHeight;
  const uint8_t* map = c->pCCCtx->apCCMap[c->pCCTree[s.treeIdx].nGrayLevel];
  uint8_t* fmap = c->pCCCtx->apCCMap[kFingerMap];
  const uint8_t idx = static_cast<uint8_t>(s.treeIdx);
  for (int p = 0; p < n; ++p) {
    if (map[p] == idx) fmap[p] = label;
  }
}

// Sort index over the shapes by ev1, longest first, earlier index first on
// ties.
void sort_descend(MFD_sContext* c, int count) {
  uint8_t* idx = c->pBlobSortIndex;
  for (int i = 0; i < count; ++i) idx[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < count; ++i) {
    int best = i;
    for (int j = i + 1; j < count; ++j) {
      const MFD_shape_t& a = c->pBlobShape[idx[j]];
      const MFD_shape_t& b = c->pBlobShape[idx[best]];
      // The swap below can carry an early index past an equal one, so ties are settled by index
      // and not by position.
      if (a.ev1 > b.ev1 || (a.ev1 == b.ev1 && idx[j] < idx[best])) best = j;
    }
    const uint8_t t = idx[i];
    idx[i] = idx[best];
    idx[best] = t;
  }
}

// Walks the blobs from the longest down, merging shorter blobs that lie on
// a longer blob's axis into its group.
void group_blobs(MFD_sContext* c, int count) {
  // Labels left from the previous frame would otherwise be summed into the new groups.
  std::memset(c->pCCCtx->apCCMap[kFingerMap], 0, static_cast<size_t>(c->nWidth) * c->nHeight);
  sort_descend(c, count);
  const uint8_t* order = c->pBlobSortIndex;
  bool haveFirst = false;
  int first = 0;
  float firstFolded = 0.0f;
  for (int i = 0; i < count; ++i) {
    const int k = order[i];
    MFD_shape_t& blob = c->pBlobShape[k];
    if (blob.proj != kUnassigned) continue;
    blob.proj = static_cast<uint8_t>(k);
    // The order is by length, so the blobs after this one are too short as well. Those still
    // ungrouped stay kUnassigned and are passed over by choose_fingers, while this one remains the
    // head of its own group.
    if (c->nProjBlobLength > blob.ev1) break;
    if (!haveFirst) {
      haveFirst = true;
      first = k;
      firstFolded = first_quadrant(blob.angle);
    }
    // Finger-map labels are shape index + 1, so 0 stays "none".
    const uint8_t label = static_cast<uint8_t>(k + 1);
    paint(c, blob, label);
    Line line = make_line(blob.angle, blob.loc.nX, blob.loc.nY);
    for (int j = i + 1; j < count; ++j) {
      MFD_shape_t& cand = c->pBlobShape[order[j]];
      if (cand.proj != kUnassigned) continue;
      // Done inside the loop because a merge recomputes the blob's angle. A blob less than half as
      // long as the first head and more than 15 degrees off, by folded angles, takes over the
      // head's angle.
      if (c->bSmallSecondAngleCorrection && k != first) {
        const MFD_shape_t& head = c->pBlobShape[first];
        if (head.ev1 > 2.0f * blob.ev1 && std::fabs(first_quadrant(line.angle) - firstFolded) > kAngleTolerance) {
          blob.angle = head.angle;
          line = make_line(blob.angle, blob.loc.nX, blob.loc.nY);
        }
      }
      const float d2 = distance_sq(line, cand.loc.nX, cand.loc.nY);
      // Both sides are squared, which spares the root. The distance is measured to the endless
      // axis, not to the blob, so a candidate far along the axis is accepted too.
      if (d2 > c->nBlobSearchWidth * c->nBlobSearchWidth) continue;
      cand.proj = static_cast<uint8_t>(k);
      paint(c, cand, label);
      const Moments m = sum_moments(c, c->pCCCtx->apCCMap[kFingerMap], label);
      Principal p;
      if (principal_axes(m, &p)) set_shape(c, p, m, &blob);
      // The merge may have moved and turned the axis, so the following candidates are tested
      // against the grown blob. Those already passed over are not tried again for this group.
      line = make_line(blob.angle, blob.loc.nX, blob.loc.nY);
    }
  }
}

bool is_finger(const MFD_sContext* c, const MFD_shape_t& s, float areaFactor) {
  return MFD_IsFinger(s.ev1, s.ev2, areaFactor, c->nFingerAreaMM2, c->nFingerLengthWidthRatio);
}

// Chooses the fingers among the group heads and copies the `max` of largest
// volume, largest first (first on ties); returns how many were found.
int choose_fingers(MFD_sContext* c, int count, int max, MFD_shape_t* fingers) {
  uint8_t cands[MFD_MAX_SHAPES];
  int nc = 0;
  for (int i = 0; i < count; ++i) {
    // Only a group head carries its own index; merged shapes carry that of their head.
    if (c->pBlobShape[i].proj == i) cands[nc++] = static_cast<uint8_t>(i);
  }
  bool isFinger[MFD_MAX_SHAPES] = {false};
  int main = -1;
  for (int i = 0; i < nc; ++i) {
    const MFD_shape_t& s = c->pBlobShape[cands[i]];
    if (!is_finger(c, s, 1.0f)) continue;
    isFinger[i] = true;
    if (main < 0 || s.volume > c->pBlobShape[cands[main]].volume) main = i;
  }
  if (main < 0) return 0;
  // Needs the main finger fixed first. Groups with half the area now pass if they point its way:
  // with nFingerAreaMM2 at 80, a group of 20 by 2 mm gives 2 * 40 = 80 and meets the area test.
  if (c->bSmallSecond) {
    const float mainAngle = c->pBlobShape[cands[main]].angle;
    for (int i = 0; i < nc; ++i) {
      const MFD_shape_t& s = c->pBlobShape[cands[i]];
      if (!isFinger[i] && is_finger(c, s, 2.0f) && std::fabs(s.angle - mainAngle) < kAngleTolerance) {
        isFinger[i] = true;
      }
    }
  }
  uint8_t list[MFD_MAX_SHAPES];
  int nf = 0;
  for (int i = 0; i < nc; ++i) {
    if (isFinger[i]) list[nf++] = cands[i];
  }
  // Only the first max places are sorted, since no others are copied. The count returned can
  // exceed max, so the caller must clamp it before reading fingers.
  for (int i = 0; i < nf && i < max; ++i) {
    int best = i;
    for (int j = i + 1; j < nf; ++j) {
      if (c->pBlobShape[list[j]].volume > c->pBlobShape[list[best]].volume) best = j;
    }
    // Shift rather than swap, so that ties stay first-come.
    const uint8_t t = list[best];
    for (int j = best; j > i; --j) list[j] = list[j - 1];
    list[i] = t;
    fingers[i] = c->pBlobShape[t];
  }
  return nf;
}

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Orders the fingers, derives their end points and converts mm to node units. n must not exceed
// the finger maximum the context's buffers were allocated for.
void write_fingers(MFD_sContext* c, MFD_shape_t* f, int n, MFD_Output_sFingerInfo* info) {
  double sc = 0.0, ss = 0.0;
  for (int i = 0; i < n; ++i) {
    sc += std::fabs(f[i].ev1 * std::cos(f[i].angle));
    // Without the absolute value, fingers of equal length at 80 and -80 degrees would cancel out
    // and count as having no extent in y.
    ss += std::fabs(f[i].ev1 * std::sin(f[i].angle));
  }
  const bool byY = sc > ss;  // lying along x, stacked in y
  int order[MFD_MAX_FINGERS];
  for (int i = 0; i < n; ++i) order[i] = i;
  for (int i = 0; i < n; ++i) {
    int best = i;
    for (int j = i + 1; j < n; ++j) {
      const MFD_shape_t& a = f[order[j]];
      const MFD_shape_t& b = f[order[best]];
      const bool before = byY ? a.loc.nY > b.loc.nY : a.loc.nX < b.loc.nX;
      if (before) best = j;
    }
    const int t = order[best];
    for (int j = best; j > i; --j) order[j] = order[j - 1];
    order[i] = t;
  }
  const float W = c->nSensorWidthInMm;
  const float H = c->nSensorHeightInMm;
  for (int i = 0; i < n; ++i) {
    const MFD_shape_t& s = f[order[i]];
    const float a = s.angle;
    // Brings the angle into 0 up to pi: -0.5 becomes 2.64, reported as about 151 degrees.
    const float p = a < 0.0f ? a + kPiF : a;
    const float h = s.ev1 / 2.0f;
    const float dx = h * std::fabs(std::cos(a));
    const float dy = h * std::fabs(std::sin(a));
    const float cx = s.loc.nX;
    const float cy = s.loc.nY;
    const bool low = p <= kPiF / 2.0f;
    MFD_sPos e0, e1;
    // The first end is the one with the smaller y for fingers standing side by side, and the one
    // with the smaller x for stacked ones, so the ends of neighbouring fingers correspond. Past 90
    // degrees y falls as x grows, hence the changed signs.
    if (!byY) {
      e0 = low ? MFD_sPos{cx - dx, cy - dy} : MFD_sPos{cx + dx, cy - dy};
      e1 = low ? MFD_sPos{cx + dx, cy + dy} : MFD_sPos{cx - dx, cy + dy};
    } else {
      e0 = low ? MFD_sPos{cx - dx, cy - dy} : MFD_sPos{cx - dx, cy + dy};
      e1 = low ? MFD_sPos{cx + dx, cy + dy} : MFD_sPos{cx + dx, cy - dy};
    }
    MFD_sPos ends[2] = {e0, e1};
    for (MFD_sPos& e : ends) {
      // Dividing by the node size gives positions that start at 1. Half the length added to the
      // centre can reach past the sensor's edge, so the ends are clamped to the grid.
      e.nX = clampf(e.nX / W, 1.0f, static_cast<float>(c->nWidth));
      e.nY = clampf(e.nY / H, 1.0f, static_cast<float>(c->nHeight));
    }
    MFD_sFinger& out = info->asFinger[i];
    out.asFingerCenterEnds[0] = ends[0];
    out.asFingerCenterEnds[1] = ends[1];
    out.nAngle = p / kPiF * 180.0f;
    out.sFingerCenterPos = {(ends[0].nX + ends[1].nX) / 2.0f, (ends[0].nY + ends[1].nY) / 2.0f};
    // Uses the unclamped extents, so the length can exceed the distance between the stored ends.
    // Each axis is divided by its own pitch because nodes need not be square.
    out.nLength = std::sqrt((2.0f * dx / W) * (2.0f * dx / W) + (2.0f * dy / H) * (2.0f * dy / H));
    float* pe = c->pFingerCenterEnds + 4 * i;
    pe[0] = ends[0].nX;
    pe[1] = ends[0].nY;
    pe[2] = ends[1].nX;
    pe[3] = ends[1].nY;
    c->pAngle[i] = out.nAngle;
  }
}

// Corners ul, ur, lr, ll of one finger's rectangle, in pixels.
void finger_corners(const MFD_sFinger& f, float sw, float sh, MFD_sPos corners[4]) {
  const MFD_sPos e0 = {f.asFingerCenterEnds[0].nX * sw, f.asFingerCenterEnds[0].nY * sh};
  const MFD_sPos e1 = {f.asFingerCenterEnds[1].nX * sw, f.asFingerCenterEnds[1].nY * sh};
  const float hw = kFingerHalfWidthPx;
  // Level ends are handled apart because the slope below divides by the difference in y. Two ends
  // clamped to the same point land here too.
  if (e0.nY == e1.nY) {
    const MFD_sPos L = e1.nX < e0.nX ? e1 : e0;
    const MFD_sPos R = e1.nX < e0.nX ? e0 : e1;
    corners[0] = {L.nX, L.nY + hw};
    corners[1] = {R.nX, R.nY + hw};
    corners[2] = {R.nX, R.nY - hw};
    corners[3] = {L.nX, L.nY - hw};
    return;
  }
  const MFD_sPos A = e0.nY < e1.nY ? e0 : e1;
  const MFD_sPos B = e0.nY < e1.nY ? e1 : e0;
  const MFD_sPos L = B.nX > A.nX ? A : B;
  const MFD_sPos R = B.nX > A.nX ? B : A;
  // s is the slope of the perpendicular; d and e are its x and y parts at a length of 100 px. The
  // 10000 below is the square of kFingerHalfWidthPx and has to change with it. For a finger at 45
  // degrees in pixels, s is -1 and both parts are 70.7.
  const float s = (B.nX - A.nX) / (A.nY - B.nY);
  const float d = static_cast<float>(std::sqrt(10000.0 / (1.0 + static_cast<double>(s) * s)));
  const float e = std::fabs(s * d);
  // Past 90 degrees the perpendicular leans the other way, so the signs of e change. In both
  // branches consecutive corners share an edge.
  if (f.nAngle >= 0.0f && f.nAngle < 90.0f) {
    corners[0] = {L.nX - d, L.nY + e};
    corners[1] = {L.nX + d, L.nY - e};
    corners[2] = {R.nX + d, R.nY - e};
    corners[3] = {R.nX - d, R.nY + e};
  } else {
    corners[0] = {L.nX - d, L.nY - e};
    corners[1] = {R.nX - d, R.nY - e};
    corners[2] = {R.nX + d, R.nY + e};
    corners[3] = {L.nX + d, L.nY + e};
  }
}

}  // namespace

// With noise 20, a maximum of 100, factor 0.1 and 32 levels, lo is 20 and range 81: a value of 60
// gives 40 * 32 / 81 + 0.5, cut to 16, and 100 gives 32.
uint8_t MFD_GreyLevel(Word16 v, Word16 maxVal, int16_t nNoiseLvl, float nMinValFactor, uint8_t nNumGreyLevels) {
  const float g = nNumGreyLevels;
  const float lo = std::fmax(static_cast<float>(nNoiseLvl), static_cast<float>(maxVal) * nMinValFactor);
  const float range = static_cast<float>(maxVal) - lo + 1.0f;
  const float d = static_cast<float>(v) - lo;
  if (d < 0.0f) return 0;
  // d <= range - 1 keeps both results within 0 .. g.
  if (range > g) return static_cast<uint8_t>(d * g / range + 0.5f);
  // When the span has no more steps than there are levels, the difference is used directly and the
  // upper levels stay empty.
  return static_cast<uint8_t>(static_cast<double>(d) + 0.5);
}

bool MFD_IsFinger(float ev1, float ev2, float areaFactor, uint16_t nFingerAreaMM2, float nFingerLengthWidthRatio) {
  return areaFactor * ev1 * ev2 >= static_cast<float>(nFingerAreaMM2) && ev1 >= ev2 * nFingerLengthWidthRatio;
}

int MFD_GetTreeSize(UWord32 nHandle) {
  const MFD_sContext* c = handle_get(nHandle);
  return c != nullptr ? c->nTreeSize : 0;
}

// Returns the full count of the last frame even when fewer were copied; a null out asks for the
// count alone. Group heads carry their merged values, not those of the single region.
int MFD_GetShapes(UWord32 nHandle, MFD_ShapeInfo* out, int max) {
  const MFD_sContext* c = handle_get(nHandle);
  if (c == nullptr) return 0;
  for (int i = 0; out != nullptr && i < c->nShapes && i < max; ++i) {
    const MFD_shape_t& s = c->pBlobShape[i];
    out[i] = {s.loc, s.ev1, s.ev2, s.angle, s.volume};
  }
  return c->nShapes;
}

// Finger axes repeat after 180 degrees, so a wide gap is averaged across the wrap: 170 and 20 give
// 170 + 30 / 2 = 185, brought back to 5.
double computeAvgAngle(double a1, double a2) {
  const double sm = a1 < a2 ? a1 : a2;
  const double lg = a1 < a2 ? a2 : a1;
  if (std::fabs(a1 - a2) > 90.0) {
    double mean = lg + (sm + 180.0 - lg) / 2.0;
    while (mean >= 180.0) mean -= 180.0;
    return mean;
  }
  return (a1 + a2) / 2.0;
}

void computeBoundingBox(MFD_Output_sFingerInfo* mfdOut, float sensorWidthInPixels, float sensorHeightInPixels,
                        MFD_boundingBox* bBox) {
  const int n = mfdOut->nNumFingers > MFD_MAX_FINGERS ? static_cast<int>(MFD_MAX_FINGERS) : mfdOut->nNumFingers;
  // The box is left untouched here, so a caller must look at the finger count before using it.
  if (n <= 0) {
    TOUCH_LOG(3, "computeBoundingBox: number of fingers is <= 0!");
    return;
  }
  MFD_sPos corners[MFD_MAX_FINGERS][4];
  for (int i = 0; i < n; ++i)
    finger_corners(mfdOut->asFinger[i], sensorWidthInPixels, sensorHeightInPixels, corners[i]);
  if (n == 1) {
    bBox->angle = mfdOut->asFinger[0].nAngle;
    for (int k = 0; k < 4; ++k) bBox->pts[k] = corners[0][k];
    return;
  }
  // Only the first two angles set the direction, while the corners of all n fingers set the
  // extent.
  const double mean = computeAvgAngle(mfdOut->asFinger[0].nAngle, mfdOut->asFinger[1].nAngle);
  // After this turn v runs along the mean finger axis and u across it, so the extremes in u and v
  // describe a rectangle aligned with the fingers.
  const float theta = static_cast<float>((270.0 - mean) * kPi / 180.0);
  const float ct = std::cos(theta);
  const float st = std::sin(theta);
  float umax = -INFINITY, umin = INFINITY, vmax = -INFINITY, vmin = INFINITY;
  for (int i = 0; i < n; ++i) {
    for (const MFD_sPos& p : corners[i]) {
      const float u = p.nX * ct - p.nY * st;
      const float v = p.nX * st + p.nY * ct;
      umax = std::fmax(umax, u);
      umin = std::fmin(umin, u);
      vmax = std::fmax(vmax, v);
      vmin = std::fmin(vmin, v);
    }
  }
  // The inverse of a rotation is its transpose, so the same ct and st serve with the sign of st
  // exchanged.
  auto back = [&](float u, float v) { return MFD_sPos{u * ct + v * st, -u * st + v * ct}; };
  bBox->pts[0] = back(umax, vmin);
  bBox->pts[1] = back(umax, vmax);
  bBox->pts[2] = back(umin, vmax);
  bBox->pts[3] = back(umin, vmin);
  bBox->angle = static_cast<float>(mean);
}

int MFD_CheckFrameSize(uint16_t nWidth, uint16_t nHeight) {
  if (nWidth == 0 || nHeight == 0) return 1;
  if (static_cast<uint32_t>(nWidth) * nHeight > MFD_MAX_NODES) return 1;
  // Keeps the pixels per node that MFD_ProcessFrm divides out from falling below one.
  if (nWidth > MFD_DISPLAY_WIDTH_PX || nHeight > MFD_DISPLAY_HEIGHT_PX) return 1;
  return 0;
}

UWord32 MFD_Initialize(MFD_Input_sParam* pParam) {
  TOUCH_LOG(2, "Multi Finger Detection(Built at %s, %s)", __TIME__, __DATE__);
  if (pParam == nullptr || MFD_CheckFrameSize(pParam->nWidth, pParam->nHeight) != 0 ||
      pParam->nMaxFingerNumber > MFD_MAX_FINGERS || pParam->nNumGreyLevels > MFD_MAX_GREY_LEVELS ||
      pParam->nNumGreyLevels == 0) {
    TOUCH_LOG(3, "MFD_Initialize: parameters out of range");
    return 0;
  }
  int slot = -1;
  for (int i = 0; i < kMaxContexts; ++i) {
    if (g_slots[i].ctx == nullptr) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    TOUCH_LOG(3, "MFD_Initialize: no free detection handle");
    return 0;
  }
  MFD_sContext* c = nullptr;
  if (!alloc_zeroed(&c, 1, "Cannot allocate pCtx.")) return 0;
  c->nWidth = pParam->nWidth;
  c->nHeight = pParam->nHeight;
  c->nSensorWidthInMm = pParam->nSensorWidthInMm;
  c->nSensorHeightInMm = pParam->nSensorHeightInMm;
  c->nNoiseLvl = pParam->nNoiseLvl;
  c->nMaxFingerNumber = pParam->nMaxFingerNumber;
  c->nMinValFactor = static_cast<float>(pParam->nMinValFactorPercentage / 100.0);
  c->nNumGreyLevels = pParam->nNumGreyLevels;
  c->nAxisLengthFactor = kAxisLengthFactor;
  c->nFingerLengthWidthRatio = pParam->nFingerLengthWidthRatio;
  c->nFingerAreaMM2 = pParam->nFingerAreaMM2;
  c->nMinBlobLengthMM = pParam->nMinBlobLengthMM;
  c->nMaxBlobWidthMM = pParam->nMaxBlobWidthMM;
  c->nBlobSearchWidth = pParam->nBlobSearchWidth;
  c->nProjBlobLength = pParam->nProjBlobLength;
  c->bSmallSecond = pParam->bSmallerSecond;
  c->bSmallSecondAngleCorrection = pParam->bAngleCorrection;

  const size_t n = static_cast<size_t>(c->nWidth) * c->nHeight;
  // A level of n nodes has at most (n + 1) / 2 separate components, and
  // labels stop at 255.
  const int capacity = static_cast<int>((n + 1) / 2 < kMaxLabels ? (n + 1) / 2 : kMaxLabels);
  // At least one entry, so that a maximum of 0 fingers does not ask for empty blocks; frames then
  // report no finger.
  const size_t fingers = pParam->nMaxFingerNumber > 0 ? pParam->nMaxFingerNumber : 1;
  // The chain stops at the first failure, and its order matters: pCCCtx must exist before the
  // buffers inside it are allocated.
  bool ok = alloc_zeroed(&c->pGreyFrm, n, "Cannot allocate pCtx->pGreyFrm.") &&
            alloc_zeroed(&c->pBlobShape, MFD_MAX_SHAPES, "Cannot allocate pCtx->pBlobShape.") &&
            alloc_zeroed(&c->pBlobSortIndex, MFD_MAX_SHAPES, "Cannot allocate pCtx->pBlobSortIndex.") &&
            alloc_zeroed(&c->pM, n, "Cannot allocate - Ctx->M.") &&
            alloc_zeroed(&c->pFingerCenterEnds, 4 * fingers, "Cannot allocate pCtx->pFingerCenterEnds.") &&
            alloc_zeroed(&c->pAngle, fingers, "Cannot allocate pCtx->pAngle.") &&
            alloc_zeroed(&c->pCCCtx, 1, "Cannot allocate pCtx->pCCCtx.") &&
            alloc_zeroed(&c->pCCCtx->apCCMap, kNumMaps, "Cannot allocate pCtx->pCCCtx->apCCMap.");
  for (int i = 0; ok && i < kNumMaps; ++i) {
    ok = alloc_zeroed(&c->pCCCtx->apCCMap[i], n, "Cannot allocate pCtx->pCCCtx->apCCMap[i].");
  }
  ok = ok && alloc_zeroed(&c->pCCCtx->pMask, n, "Cannot allocate pCtx->pCCCtx->pMask.") &&
       alloc_zeroed(&c->pCCCtx->pCCPixelStack, n, "Cannot allocate pCtx->pCCCtx->pCCPixelStack.") &&
       alloc_zeroed(&c->pCCCtx->pPixelStackSize, static_cast<size_t>(capacity),
                    "Cannot allocate pCtx->pCCCtx->pPixelStackSize.") &&
       alloc_zeroed(&c->pCCCtx->pComponentPixel, static_cast<size_t>(capacity),
                    "Cannot allocate pCtx->pCCCtx->pComponentPixel.") &&
       alloc_zeroed(&c->pCCTree, MFD_MAX_SHAPES, "Cannot allocate pCtx->pCCTree.");
  if (!ok) {
    release_context(c);
    return 0;
  }
  c->pCCCtx->nComponentCapacity = capacity;

  // The slot is filled only after the last allocation has succeeded, so a failed setup leaves the
  // table unchanged.
  HandleSlot& s = g_slots[slot];
  s.ctx = c;
  s.generation = (s.generation + 1) & 0xFFFFFFu;
  if (s.generation == 0) s.generation = 1;
  TOUCH_LOG(2, "nWidth = %u", static_cast<unsigned>(c->nWidth));
  TOUCH_LOG(2, "nHeight = %u", static_cast<unsigned>(c->nHeight));
  TOUCH_LOG(2, "nSensorWidthInMm = %.4f", static_cast<double>(c->nSensorWidthInMm));
  TOUCH_LOG(2, "nSensorHeightInMm = %.4f", static_cast<double>(c->nSensorHeightInMm));
  TOUCH_LOG(2, "nNoiseLvl = %d", static_cast<int>(c->nNoiseLvl));
  return handle_make(slot, s.generation);
}

void MFD_Release(UWord32 nHandle) {
  MFD_sContext* c = handle_get(nHandle);
  if (c == nullptr) return;
  // The generation stays, so the next user of the slot gets a different handle. A second release
  // of the old one finds an empty slot or a newer generation and does nothing.
  g_slots[(nHandle & 0xFFu) - 1].ctx = nullptr;
  release_context(c);
}

MFD_eStatus MFD_ProcessFrm(UWord32 nHandle, MFD_Output_sFingerInfo* pFingerInfo, MFD_out* mfdOut, Word16* pFrm) {
  MFD_sContext* c = handle_get(nHandle);
  if (c == nullptr || pFingerInfo == nullptr || mfdOut == nullptr || pFrm == nullptr) return MFD_NO_FINGER;
  // Cleared before the frame is examined, so an early return reports no finger; mfdOut->bb then
  // stays as it was.
  pFingerInfo->nNumFingers = 0;
  mfdOut->nFingers = 0;
  c->nTreeSize = 0;
  c->nShapes = 0;

  const int n = c->nWidth * c->nHeight;
  int16_t maxVal = -32768;
  for (int p = 0; p < n; ++p) maxVal = pFrm[p] > maxVal ? pFrm[p] : maxVal;
  // A frame with nothing above the noise level ends here, before the grey levels or maps are
  // touched.
  if (static_cast<float>(c->nNoiseLvl) >= static_cast<float>(maxVal)) return MFD_NO_FINGER;

  quantise(c, pFrm, n, maxVal);
  int nodeCount = 0;
  bool treeFull = false;
  for (int level = 0; level < c->nNumGreyLevels; ++level) connected_components(c, level, &nodeCount, &treeFull);
  // The moments must be ready before blob_shapes sums them. They use the raw frame rather than the
  // grey levels, so stronger nodes weigh more.
  compute_moments(c, pFrm);
  const int shapes = blob_shapes(c, nodeCount);
  c->nTreeSize = nodeCount;
  c->nShapes = shapes;
  if (shapes == 0) {
    // group_blobs, which otherwise clears the finger map, is not reached on this path.
    std::memset(c->pCCCtx->apCCMap[kFingerMap], 0, static_cast<size_t>(n));
    return MFD_NO_FINGER;
  }

  group_blobs(c, shapes);
  MFD_shape_t fingers[MFD_MAX_FINGERS];
  const int found = choose_fingers(c, shapes, c->nMaxFingerNumber, fingers);
  const int nf = found < c->nMaxFingerNumber ? found : c->nMaxFingerNumber;
  if (nf == 0) return MFD_NO_FINGER;
  write_fingers(c, fingers, nf, pFingerInfo);
  c->nNumFingers = static_cast<uint8_t>(nf);
  pFingerInfo->nNumFingers = static_cast<uint8_t>(nf);
  mfdOut->nFingers = static_cast<uint8_t>(nf);
  // The finger ends are in nodes, so the box needs the pixels per node along each axis.
  computeBoundingBox(pFingerInfo, static_cast<float>(MFD_DISPLAY_WIDTH_PX / c->nWidth),
                     static_cast<float>(MFD_DISPLAY_HEIGHT_PX / c->nHeight), &mfdOut->bb);
  return MFD_DETECTED_FINGER;
}
