// Blob controller: per baselined frame, an activity gate on the frame
// maximum, the multi-finger detection, the motion and gesture classifiers and
// the assembly of the BlobEvent.
//
//   gate     frame max > noiseThresh        frame max <= noiseThresh
//   closed   open, process                  count the frame only
//   open     process, quiet count = 0       process, quiet count + 1;
//                                           the 4th quiet frame closes it
#pragma once

#include <cstdint>

#include "aueBlobTypes.h"
#include "mfd.h"

struct BlobCtrlCtx {
  UWord32 pBlobDetectionHdl;
  void* pBlobStateEngineHdl;  // never set
  void* pBlobMotionClassifierHdl;
  void* pBlobGestureClassifierHdl;
  MFD_Input_sParam sBlobDetectionParams;
  uint8_t nDirs;
  float angleErr;
  float noiseThresh;
  bool bActive;     // the gate is open
  uint16_t nLifts;  // consecutive quiet frames while open
  uint32_t nNumFrms;
  BlobEvent blobEvent;  // the event being assembled
};
typedef BlobCtrlCtx* BlobCtrlCtxHandle;

// Built-in frame of the blob parameters: 20 columns, 30 rows.
enum { BLOB_DEFAULT_WIDTH = 20, BLOB_DEFAULT_HEIGHT = 30 };

// Writes the built-in parameters into *p.
void useDefaultParams(BlobParams* p);

// Creates the controller on the built-in 20 x 30 frame.
int Aue_Blob_Controller_Init(BlobParams* pBlobParams, BlobCtrlCtxHandle* ppHdl);
// Creates the controller on the engine's frame of numTxLine rows of
// numRxLine values, so that it never reads more than the engine's frame
// buffer holds. 2 when the detection cannot work on that frame
// (MFD_CheckFrameSize); otherwise as Aue_Blob_Controller_Init.
int Aue_Blob_Controller_InitLines(BlobParams* pBlobParams, uint16_t numTxLine, uint16_t numRxLine,
                                  BlobCtrlCtxHandle* ppHdl);
// Takes the gate threshold and the other parameters; the frame size stays
// the one the controller was created with.
int Aue_Blob_Controller_SetParam(BlobCtrlCtxHandle pHdl, BlobParams* params);
int Aue_Blob_Controller_Deinit(BlobCtrlCtxHandle* pHdl);
// pInput holds the created frame (nWidth x nHeight values, row by row).
int Aue_Blob_Controller_Proc(BlobCtrlCtxHandle pHdl, int16_t* pInput, BlobEvent* pEvent);

// Names of the event's enumerations, for logs and tools ("?" when unknown).
const char* BlobAction_to_str(int action);
const char* BlobGestureType_to_str(int type);
const char* BlobToolOrientation_to_str(int orientation);
