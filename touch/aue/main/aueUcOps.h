// The operations of the use cases, as the engine's operation tables name
// them. Each use case defines its own in its folder (the folders link with
// the engine as one unit; the headers stay one-way: the use cases include
// the engine's).
#pragma once

#include "aueTypes.h"

// Stroke use case (use case 0).
int strokeInit(void* pParams, AueUcHandle* ppHdl);
int strokeDeInit(AueUcHandle pHdl);
int strokeGetModelSize(AueUcHandle pHdl, AueModelInfo* pModelInfo);
int strokeSetModelBuffer(AueUcHandle pHdl, AueModelInfo* pModelInfo);
int strokeDetect(AueUcHandle pHdl, void* pDetectData, int* pSymbolId);
int strokeSymAdd(AueUcHandle pHdl, void* pTrngData, int* pSymbolId);
int strokeSymDel(AueUcHandle pHdl, int nSymbolId);
int strokeSymEnb(AueUcHandle pHdl, int nSymbolId);
int strokeSymDsb(AueUcHandle pHdl, int nSymbolId);
int strokeSetParam(AueUcHandle pHdl, void* pParams);
int strokeGetParam(AueUcHandle pHdl, void* pParams);
int strokeProc(AueUcHandle pHdl, StrokeTouchInput* pTouchInput, StrokeEvent** ppEvent);

// Blob use case (use case 2).
int blobInit(void* pParams, AueUcHandle* ppHdl);
int blobDeInit(AueUcHandle pHdl);
int blobSetParam(AueUcHandle pHdl, void* pParams);
int blobProc(AueUcHandle pHdl, BlobInput* pInput, BlobEvent** ppEvent);
