// Multi-finger detection: finds elongated, finger-like contacts in one
// baselined frame and describes them by their ends, centre, angle and length
// (node units), plus one bounding box around all of them (display pixels).
//
// Per frame: noise gate -> grey levels -> component tree over the levels ->
// blob shapes of the tree nodes -> blobs merged along their axes into finger
// candidates -> fingers chosen and ordered -> bounding box.
//
// Work buffers come from the platform heap and are sized at creation from the
// frame; nothing is allocated per frame.
#pragma once

#include <cstdint>

typedef uint32_t UWord32;
typedef int16_t Word16;

// Limits of the output arrays and the level maps.
enum {
  MFD_MAX_FINGERS = 3,
  MFD_MAX_GREY_LEVELS = 32,
  MFD_MAX_TREE_NODES = 255,
  MFD_MAX_SHAPES = 256,
  // Frames of more nodes do not fit the 16-bit counts of the detection.
  MFD_MAX_NODES = 65535,
  // Display size in pixels; a frame line has at least one pixel.
  MFD_DISPLAY_WIDTH_PX = 1080,
  MFD_DISPLAY_HEIGHT_PX = 1920,
};

struct MFD_Input_sParam {
  uint16_t nWidth;          // columns
  uint16_t nHeight;         // rows
  float nSensorWidthInMm;   // column pitch
  float nSensorHeightInMm;  // row pitch
  int16_t nNoiseLvl;
  uint8_t nMaxFingerNumber;
  uint8_t nMinValFactorPercentage;
  uint8_t nNumGreyLevels;
  float nFingerLengthWidthRatio;
  uint16_t nFingerAreaMM2;
  float nMinBlobLengthMM;
  float nMaxBlobWidthMM;
  float nBlobSearchWidth;
  float nProjBlobLength;
  uint8_t bSmallerSecond;
  uint8_t bAngleCorrection;
};

struct MFD_sPos {
  float nX;
  float nY;
};

struct MFD_boundingBox {
  float angle;  // degrees
  MFD_sPos pts[4];
};

struct MFD_out {
  uint8_t nFingers;
  MFD_boundingBox fingers[MFD_MAX_FINGERS];  // not filled
  MFD_boundingBox bb;
};

struct MFD_sFinger {
  MFD_sPos asFingerCenterEnds[2];
  MFD_sPos sFingerCenterPos;
  float nAngle;  // degrees, [0, 180)
  float nLength;
};

struct MFD_Output_sFingerInfo {
  uint8_t nNumFingers;
  MFD_sFinger asFinger[MFD_MAX_FINGERS];
};

typedef enum {
  MFD_NO_FINGER = 0,
  MFD_DETECTED_FINGER = 1,
} MFD_eStatus;

// 0 when the detection can work on a frame of nWidth x nHeight nodes: at
// least one node per line, at most MFD_MAX_NODES nodes, at least one display
// pixel per node.
int MFD_CheckFrameSize(uint16_t nWidth, uint16_t nHeight);

// The handle (never 0), or 0 when a parameter is out of range or a buffer
// cannot be allocated.
UWord32 MFD_Initialize(MFD_Input_sParam* pParam);
// Frees every buffer; 0 or a stale handle is ignored.
void MFD_Release(UWord32 nHandle);
// pFrm holds nWidth x nHeight values row by row. MFD_DETECTED_FINGER when at
// least one finger was found; the finger record and mfdOut->bb are written
// only then.
MFD_eStatus MFD_ProcessFrm(UWord32 nHandle, MFD_Output_sFingerInfo* pFingerInfo, MFD_out* mfdOut, Word16* pFrm);

// Grey level of a node value v in a frame of maximum maxVal: 0 below the
// floor max(nNoiseLvl, maxVal x nMinValFactor), else the distance above it
// scaled to nNumGreyLevels levels (or rounded when the range is no wider).
uint8_t MFD_GreyLevel(Word16 v, Word16 maxVal, int16_t nNoiseLvl, float nMinValFactor, uint8_t nNumGreyLevels);

// A candidate of ev1 x ev2 mm is a finger when areaFactor x ev1 x ev2 reaches
// nFingerAreaMM2 and it is nFingerLengthWidthRatio times longer than wide
// (areaFactor 2 for a second finger).
bool MFD_IsFinger(float ev1, float ev2, float areaFactor, uint16_t nFingerAreaMM2, float nFingerLengthWidthRatio);

// Inspection of the last processed frame, for tests and tools.
struct MFD_ShapeInfo {
  MFD_sPos loc;  // mm
  float ev1, ev2;
  float angle;  // rad
  uint32_t volume;
};
// Tree nodes of the last frame (0 for a bad handle).
int MFD_GetTreeSize(UWord32 nHandle);
// Copies up to max blob shapes of the last frame (after merging) and
// returns how many there were.
int MFD_GetShapes(UWord32 nHandle, MFD_ShapeInfo* out, int max);

// One box around the fingers of mfdOut, in pixels (finger ends times the
// pixels per node). Points 0 to 3: upper left, upper right, lower right,
// lower left. No finger: bBox stays unchanged.
void computeBoundingBox(MFD_Output_sFingerInfo* mfdOut, float sensorWidthInPixels, float sensorHeightInPixels,
                        MFD_boundingBox* bBox);
// Mean of two axis angles in degrees, taken the short way round 180.
double computeAvgAngle(double a1, double a2);
