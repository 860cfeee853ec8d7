// Multi-level connected components: one conditioned Q4 image is labelled at
// L threshold levels at once. Every level is 4-connected except the level of
// the noise threshold (the "8-connected level"), where diagonal neighbours
// join too. On top of the labels the module computes per-class features, a
// linkage between the classes of different levels and the pixel count and
// volume each class has at the 8-connected level.
//
// Images are row-major W x H, pixel p = x + y*W. Labels are 8-bit: 0 = the
// pixel does not reach the level, 1..n = classes. Per-class tables are indexed
// level * halfsize + (label - 1) (see kora_mlev_idx).
//
// Only one labelling state may be in use at a time: the union-find routines
// reach the class maps through one module-wide pointer set by kora_mlev_init.
#pragma once

#include <cstdint>

#include "kora_config.h"

inline constexpr uint16_t MLEV_INITIALIZED_FLAG = 6228;
inline constexpr int32_t MLEV_MAX_LEVELS = 32;   // storage levels (nLevs) at most
inline constexpr int32_t MLEV_SPARE_LEVELS = 8;  // storage beyond the labelled levels
inline constexpr int32_t MLEV_MAX_DIM = 256;     // W and H fit the byte coordinates
inline constexpr int32_t MLEV_MAX_HALFSIZE = 256;
inline constexpr int32_t MLEV_LINK_CLASSES = 35;  // classes of a level that take part in the linkage
inline constexpr int32_t MLEV_LINK_TARGETS = 10;  // linked classes kept per class
inline constexpr int32_t MLEV_STATUS_STYLUS = 4;  // status bit: thin-stylus candidate
inline constexpr int32_t MLEV_STATUS_VALID = 8;   // status bit: valid touch candidate
// Status bit: a valid class whose peak no 8-neighbour stands above (not a
// piece of a diagonal ridge up to another class's peak).
inline constexpr int32_t MLEV_STATUS_SUMMIT = 16;
// Status bit: a valid class whose peak falls off as steeply as a finger's
// (not a hovering finger's broad top).
inline constexpr int32_t MLEV_STATUS_STEEP = 32;
// Status bit: a valid class whose peak stands alone, every side neighbour
// below 0.3 of it (a spike's top, or a tip narrower than 0.6 line).
inline constexpr int32_t MLEV_STATUS_LONE_PEAK = 64;
// Sensor values at or below this (Q4, 10 counts minus one) count as weak
// around the class centre.
inline constexpr int32_t MLEV_CENTER_BELOW_Q = 159;

// One run of a level: samples x0 .. x1 of row y at or above the level, all
// of one class.
struct mlev_run_t {
  uint8_t y;
  uint8_t x0;
  uint8_t x1;
  uint8_t cls;  // the label of its samples once the labelling is done
};

// Record a*L + b links the classes of level a to classes of level b.
struct mlev_linkage_type {
  uint8_t nLinkages[MLEV_LINK_CLASSES];
  uint8_t targBlodID[MLEV_LINK_CLASSES][MLEV_LINK_TARGETS];  // class indices (label - 1)
};

struct mlev_t {
  int32_t W;
  int32_t H;
  int32_t L;          // labelled levels
  uint8_t** ppucMap;  // per pixel: its row of nLevs labels
  int32_t* pNClass;   // classes per level
  int32_t* peakX;
  int32_t* peakY;
  int32_t* peakVals;  // Q4
  int32_t* classNSamples;
  int32_t* classWidth;
  int32_t* classHeight;
  int32_t* area;       // M_00 >> 4
  int32_t* z_feature;  // (peak + two strongest 8-neighbours in the class) >> 4
  int32_t* center_below;
  int32_t* mm2Area;  // pixel count of the class (a number of sensors)
  int32_t* M_00;
  int32_t* M_01;
  int32_t* M_02;
  int32_t* M_10;
  int32_t* M_11;
  int32_t* M_20;
  int32_t* orientation;  // shape slots: zero-filled, never computed here
  int32_t* hasOrientation;
  int32_t* major;
  int32_t* minor;
  int32_t* status;  // MLEV_STATUS_* bits
  int32_t* meta_lumpsID;
  int32_t* peakX_cache;
  int32_t* peakY_cache;
  int32_t* area_cache;
  uint8_t* maxX;
  uint8_t* maxY;
  uint8_t* minX;
  uint8_t* minY;
  mlev_linkage_type* pLinkage;  // nLevs x nLevs records, L x L used
  uint16_t initialized_flag;
  Bool bSophisticatedComputed[MLEV_MAX_LEVELS];  // per level: counts, volumes and peaks of this frame
  Bool bShapeComputed[MLEV_MAX_LEVELS];          // per level: also extents, moments and z-features
  uint8_t** ppucClassMaps;                       // per level: union-find parent table of halfsize entries
  uint8_t* pucReclass;                           // renumbering scratch
  int32_t halfsize;                              // min(ceil(W*H/2), 256)
  // Element lists, written for a level by kora_mlev_list_elements (empty
  // until then in each labelling).
  int32_t* piNElems;     // per storage level: pixels at or above the level
  uint8_t* pcElemXY;     // per labelled level: W*H (x, y) pairs in raster order
  int32_t* piElemLC;     // per labelled level: W*H pixel indices in raster order
  uint8_t maxVal_8_lev;  // index m of the 8-connected level
  int32_t* mm2area_at_maxVal_8_lev;
  int32_t* area_at_maxVal_8_lev;
  // Storage bookkeeping.
  int32_t nLevs;                        // levels with storage (at least L + MLEV_SPARE_LEVELS)
  int64_t* pAcc;                        // per-class accumulators of the feature pass
  int32_t statusUsed[MLEV_MAX_LEVELS];  // per level: classes whose status may be non-zero
  // What the next pass must clear: per level, whether the level's volumes at
  // the 8-connected level were written; all labels after a copy from another
  // record (else the labels on the runs of level 0).
  Bool max8AreaWritten[MLEV_MAX_LEVELS];
  Bool labelsCopied;
  // Per level: its runs in raster order (runCap slots a level), written by
  // the labelling; every non-zero label lies on a run of level 0.
  mlev_run_t* pRuns;
  int64_t* pRunSum;   // per run: the sum of its samples >> 4
  int32_t* pRunTop;   // per run: its greatest sample (Q4)
  uint8_t* pRunTopX;  // per run: the first sample that great
  // The image the runs' sums were taken on; features of another image (or
  // of this one after it changed, see kora_mlev_image_changed) sum it anew.
  const int32_t* runImage;
  // Running x-moments of runImage along the runs of level 0, (W + 1) x H
  // each, built by the first shape computation of a labelling.
  int64_t* pMomX;
  int64_t* pMomXX;
  Bool momentsBuilt;
  int32_t runCap;
  int32_t nRuns[MLEV_MAX_LEVELS];
  Bool elemsPending[MLEV_MAX_LEVELS];   // per level: runs whose element list is not written yet
  Bool labelsPending[MLEV_MAX_LEVELS];  // per level: runs whose labels ppucMap does not hold yet
};

// Index of class c (label - 1) of level l in the per-class tables.
inline int32_t kora_mlev_idx(const mlev_t* ml, int32_t l, int32_t c) { return l * ml->halfsize + c; }
// Sets status bits of class c of level l; the status reset clears only the
// classes marked since the last one.
inline void kora_mlev_mark_status(mlev_t* ml, int32_t l, int32_t c, int32_t bits) {
  ml->status[kora_mlev_idx(ml, l, c)] |= bits;
  if (l >= 0 && l < MLEV_MAX_LEVELS && c + 1 > ml->statusUsed[l]) ml->statusUsed[l] = c + 1;
}
// Label of pixel p at level l (the level's labels written, see
// kora_mlev_write_labels).
inline uint8_t kora_mlev_label(const mlev_t* ml, int32_t p, int32_t l) { return ml->ppucMap[p][l]; }

int32_t kora_mlev_init(int32_t width, int32_t height, int32_t nLevs_multiLevel, int32_t nLevs, mlev_t* ml);
int32_t kora_mlev_destroy(mlev_t* ml);

// Quantises [minV, maxV] into L levels (tvec, at least L entries) and labels
// all L levels; pucInp receives each pixel's level count.
int32_t kora_mlev(const int32_t* input, int32_t minV, int32_t maxV, int32_t noiseThresh, int32_t* tvec, uint8_t* pucInp,
                  mlev_t* ml);
// The same with 8-connectivity at every level.
int32_t kora_mlev8(const int32_t* input, int32_t minV, int32_t maxV, int32_t noiseThresh, int32_t* tvec,
                   uint8_t* pucInp, mlev_t* ml);
// Labels as kora_mlev does at L rising levels given in tvec, m the
// 8-connected level. Only the runs are written: a level's labels reach
// ppucMap when its shapes are computed or completed, or through
// kora_mlev_write_labels (most levels are only counted).
int32_t kora_mlev_at_levels(const int32_t* input, const int32_t* tvec, int32_t m, uint8_t* pucInp, mlev_t* ml);

// Writes the labels of a labelled level to ppucMap from its runs, once per
// labelling.
int32_t kora_mlev_write_labels(mlev_t* ml, int32_t level);

// The labelled image was changed in place: features computed from now on
// read it rather than the sums of the labelling.
inline void kora_mlev_image_changed(mlev_t* ml) {
  ml->runImage = nullptr;
  ml->momentsBuilt = 0;
}

// Writes the element list of a labelled level (piNElems, piElemLC and
// pcElemXY) from its runs, once per labelling.
int32_t kora_mlev_list_elements(mlev_t* ml, int32_t level);

int32_t quantize(int32_t maxV, int32_t minV, int32_t noiseThresh, int32_t L, int32_t* tvec_out,
                 uint8_t* pMaxVal_8_level_out);
// Unites two classes of a level; returns the surviving (smaller) root.
uint8_t clink2(int32_t level, uint8_t class1, uint8_t class2);

// Per-class features of one level, computed at most once per frame (the
// caller clears bSophisticatedComputed and bShapeComputed at the start of
// the frame). computeflag 0 computes what the level selection reads: sample
// counts (classNSamples, mm2Area), volumes (M_00, area) and peaks; any other
// value also the bounding boxes, class sizes, higher moments, z-features and
// the centre test. A level's features are not computed again unless the call
// asks for more than it has.
int32_t kora_mlev_remap_sophisticated(int32_t level, const int32_t* input, int32_t computeflag, mlev_t* ml);
// Completes the features of a level whose counts and peaks this frame has (on
// the same input); a level without features this frame is left alone. Either
// way the level's labels are written.
int32_t kora_mlev_complete_features(int32_t level, const int32_t* input, mlev_t* ml);
int32_t kora_mlev_build_linkage(mlev_t* ml);
int32_t kora_mlev_calculate_mm2Area_on_max8_lev(mlev_t* ml, int32_t currentLevel);
int32_t kora_mlev_resetStatus(mlev_t* ml);

// Operations outside the per-frame road. Classes are labels (1..n).
int32_t kora_mlev_copy(mlev_t* target, const mlev_t* source);
int32_t kora_mlev_remap(int32_t level, mlev_t* ml);
// Every class of a level its own root again (the class map the identity).
void kora_mlev_identity_class_map(int32_t level, mlev_t* ml);
int32_t kora_mlev_mergeClass_manual_step1(int32_t level, int32_t class1, int32_t class2, mlev_t* ml);
int32_t mlev_removeClass_manual_step1(int32_t level, int32_t cls, mlev_t* ml);
int32_t kora_mlev_mergeClass_manual_step2(int32_t level, mlev_t* ml);
int32_t kora_mlev_remap_shortestDistance(int32_t* result_distX, int32_t* result_distY, int32_t level, int32_t class1,
                                         int32_t class2, mlev_t* ml);
