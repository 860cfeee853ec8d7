// The samples of one contact around its top, and the axes of their weight:
// what the shape tests of close pairs and long contacts look at.
#pragma once

#include <cstdint>

// The contact is looked at within this many lines of its top, and holds no
// more samples than this.
inline constexpr int32_t KORA_TOP_BLOB_REACH = 5;
inline constexpr int32_t KORA_TOP_BLOB_SIDE = 2 * KORA_TOP_BLOB_REACH + 1;
inline constexpr int32_t KORA_TOP_BLOB_MAX = 48;

struct kora_top_blob {
  int32_t n;
  int32_t sample[KORA_TOP_BLOB_MAX];  // indices into the image
  // The samples taken, over the window around the top, row by row.
  bool taken[KORA_TOP_BLOB_SIDE * KORA_TOP_BLOB_SIDE];
};

// The samples 4-connected to the top at sample p above floor. False when the
// contact holds a sample above the top, reaches the window's edge or an
// outer line (which may cut it), or more samples than the most; also for a
// top on an outer line.
bool kora_top_blob_flood(const int32_t* image, int32_t W, int32_t H, int32_t p, int64_t floor, kora_top_blob* out);

// The weight (samples less floor) of a blob, its centroid and its second
// moments about the centroid over the weight (lines squared). False when it
// has no weight.
struct kora_top_blob_axes {
  double sw, cx, cy;
  double cxx, cyy, cxy;
  double along, across;  // along and across its long axis
  double ux, uy;         // the long axis
};
bool kora_top_blob_measure(const int32_t* image, int32_t W, const kora_top_blob* blob, int64_t floor,
                           kora_top_blob_axes* out);
