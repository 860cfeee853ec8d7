// The operations of the use cases, as the engine's operation tables name
// them. Each use case defines its own in its folder (the folders link with
// the engine as one unit; the headers stay one-way: the use cases include
// the engine's).
#pragma once

#include "aueTypes.h"

// Blob use case (use case 2).
int blobInit(void* pParams, AueUcHandle* ppHdl);
int blobDeInit(AueUcHandle pHdl);
int blobSetParam(AueUcHandle pHdl, void* pParams);
int blobProc(AueUcHandle pHdl, BlobInput* pInput, BlobEvent** ppEvent);
