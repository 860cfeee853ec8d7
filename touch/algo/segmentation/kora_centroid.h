// Blob centroids: one labelled blob becomes one touch element with a weighted
// centroid around its peak, mapped from sensor space to screen pixels in Q4,
// with edge correction, thin-stylus de-shadowing, panel flips and axis swap.
// The module also owns the sensor-to-screen mapping record KORA_SCREEN.
#pragma once

#include <cstdint>

#include "kora_config.h"
#include "kora_mlev.h"
#include "kora_touch_map.h"

// Sensor-to-screen mapping; coordinates are screen pixels in Q4.
struct KORA_SCREEN {
  uint32_t ulXscale;  // Q4 pixels per sensor along x (columns)
  uint32_t ulYscale;  // along y (rows)
  uint32_t ulHalf;    // rounding half for Q4 -> pixels
  int32_t screenPixelWidth_Q;
  int32_t screenPixelHeight_Q;
  int32_t edgeAdjThreLowX;
  int32_t edgeAdjThreHighX;
  int32_t edgeAdjThreLowY;
  int32_t edgeAdjThreHighY;
  float edgeAdjustFactorTx_L;
  float edgeAdjustFactorTx_H;
  float edgeAdjustFactorRx_L;
  float edgeAdjustFactorRx_H;
  float edgeBiasStartSlopeTx_L;
  float edgeBiasStartSlopeTx_H;
  float edgeBiasStartSlopeRx_L;
  float edgeBiasStartSlopeRx_H;
  int32_t edgeAdjThreLowX_1mmStylus;
  int32_t edgeAdjThreHighX_1mmStylus;
  int32_t edgeAdjThreLowY_1mmStylus;
  int32_t edgeAdjThreHighY_1mmStylus;
  float edgeAdjustFactorX_1mmStylus;
  float edgeAdjustFactorY_1mmStylus;
  float edgeAdjustFactorX_1mmStylus_L;
  float edgeAdjustFactorX_1mmStylus_R;
  float edgeAdjustFactorY_1mmStylus_T;
  float edgeAdjustFactorY_1mmStylus_B;
  float sensorToPixelSpaceOffsetX;  // sensors
  float sensorToPixelSpaceOffsetY;
  Bool pullInOutOfBoundPtEnable;
  uint16_t outOfBoundPtLimitTopPixel;
  uint16_t outOfBoundPtLimitBottomPixel;
  uint16_t outOfBoundPtLimitLeftPixel;
  uint16_t outOfBoundPtLimitRightPixel;
  Bool sensorPositionTablesEnabled;
  int32_t* sensorPositionTableTx_PixQ1;  // per Tx line (row), half pixels
  int32_t* sensorPositionTableRx_PixQ1;  // per Rx line (column)
};

// The ring of samples two lines out around a peak, as a summit takes it
// (its highest and third highest), kept for the frame's other hypotheses.
inline constexpr int32_t KORA_CENTROID_SUMMIT_SLOTS = 64;
struct kora_centroid_summit_ring {
  uint32_t frame;        // the sharing frame it was taken in; 0 never
  const int32_t* image;  // the image it was taken on
  int32_t pc;            // the peak's sample
  int32_t top, third;
};

struct kora_centroid_conncomp {
  int32_t width;   // sensor columns (numRxLine)
  int32_t height;  // sensor rows (numTxLine)
  float sensorPitchEst;
  float pixelPitchTxUm;
  float pixelPitchRxUm;
  int32_t maxDist_finger;  // window half-sizes around the peak
  int32_t maxDist_stylus;
  int32_t logAvgType;
  Bool sensorFlipX;
  Bool sensorFlipY;
  Bool coordSwapXY;
  KORA_SCREEN* screen;
  KORA_TOUCH_IDMAP* currentIDMap;  // map being filled; null between passes
  float asymmetryDebiasFactor;
  int32_t nshifts;  // right shift of sensor values for weighting
  // While a frame's hypotheses share the image (see
  // kora_centroid_conncomp_share_summits), the number of that frame.
  uint32_t sharingFrame;
  uint32_t lastFrame;
  kora_centroid_summit_ring summits[KORA_CENTROID_SUMMIT_SLOTS];
};

int32_t kora_centroid_conncomp_create(kora_centroid_conncomp* cc, const kora_config_lcd_type* lcd,
                                      int32_t maxDist_finger, int32_t maxDist_stylus, int32_t logAvgType,
                                      KORA_SCREEN* screen);
// Overwrites the thin-stylus cutoff factors of the edge-accuracy record it is
// given before reading them.
int32_t kora_centroid_conncomp_reset(kora_centroid_conncomp* cc, const kora_config_deshadow_type* deshadow,
                                     kora_config_edge_accuracy_type* edge,
                                     const kora_config_touch_detection_type* touchDetection);
int32_t kora_centroid_conncomp_destroy(kora_centroid_conncomp* cc);
void kora_centroid_conncomp_compute_nshifts(kora_centroid_conncomp* cc, int32_t maxVal);
int32_t kora_centroid_conncomp_process_init(kora_centroid_conncomp* cc, KORA_TOUCH_IDMAP* map);
// Appends one element for class classIdx (label - 1) of the level. A blob
// without positive weight is skipped (logged, 0, no element).
int32_t kora_centroid_conncomp_process_single_blob(kora_centroid_conncomp* cc, const mlev_t* ml, int32_t level,
                                                   int32_t classIdx, const int32_t* image, const int32_t* tvec,
                                                   KORA_TOOLTYPE tool);
int32_t kora_centroid_conncomp_process_final(kora_centroid_conncomp* cc, int32_t* nIDs);
// Between on and off the image and the peaks' samples stay as they are (one
// frame's hypotheses): the rings around a peak that another blob's labels do
// not reach are taken once. Off, every blob takes its own.
void kora_centroid_conncomp_share_summits(kora_centroid_conncomp* cc, Bool on);
int32_t kora_centroid_pixmap(const kora_centroid_conncomp* cc, int64_t accum_x_from_table, int64_t accum_y_from_table,
                             int64_t accum_x, int64_t accum_y, int64_t totweight, int64_t sumX, int64_t sumY,
                             int32_t numPts, int32_t ulxy[2], KORA_TOOLTYPE tool);
