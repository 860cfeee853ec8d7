// The use-case engine's interface: lifecycle, events, the use-case calls that
// become commands for the engine thread, and the model-buffer registry.
#pragma once

#include <cstdint>

#include "aueTypes.h"

// The operation tables AueInit installs (a use case plugs its operations in
// here; tests may overwrite sUcFunc / sUcFrameFunc after AueInit).
extern const AueUcFunc gAueFunc;
extern const AueUcFrameFunc gAueFrameFunc;

// ---- lifecycle ----
int AueOpen(AueVer* pAueInfVer, ZebHandle zebHdl, AueHandle* aueHdl);
int AueInit(AueHandle aueHdl, AueParam* pParams);
int AueDeInit(AueHandle aueHdl);
int AueClose(AueHandle aueHdl);
// pAueEvent must hold the use case's record: 2948 bytes (StrokeEvent) for
// use case 0, 27596 bytes (BlobEvent) for use case 2.
int AueGetEvent(AueHandle aueHdl, AueUsrCaseId nUcId, int* pUcId, void* pAueEvent);

// ---- use-case calls ----
int AueUcInit(AueUsrCaseId nUcId, AueHandle aueHdl, AueCfgParamPkt* pParams, AueUcHandle* ppUcHdl);
int AueUcDeInit(AueUcHandle ucHdl);
int AueUcGetModelSize(AueUcHandle ucHdl, AueModelInfo* modelInfo);
int AueUcSetModel(AueUcHandle ucHdl, AueModelInfo* modelInfo);
int AueUcStartDetect(AueUcHandle ucHdl);
int AueUcStopDetect(AueUcHandle ucHdl);
int AueUcTrySymbol(AueUcHandle ucHdl, void* pDetectData, int* pSymbolId);
int AueUcSetParam(AueUcHandle ucHdl, AueCfgParamPkt* pParams);
int AueUcAddSymbol(AueUcHandle ucHdl, void* pTrngData, int* pSymbolId);
int AueUcStartTrng(AueUcHandle ucHdl);
int AueUcStopTrng(AueUcHandle ucHdl);
int AueUcResetTrng(AueUcHandle ucHdl);
int AueUcDelSymbol(AueUcHandle ucHdl, int nSymbolId);
int AueUcDisableSymbol(AueUcHandle ucHdl, int nSymbolId);
int AueUcEnableSymbol(AueUcHandle ucHdl, int nSymbolId);

// ---- frame intake ----
zebStatus AueInjectFrameCb(zebFrameDataEvent sFrameDataEvent, void* aCmp);
int AueInjectFrameCb_bimg(zebFrameDataEvent sFrameDataEvent, void* aCmp);
int AueCopyFrameInfo(zebFrameDataEvent sFrameDataEvent, AueHandle aueHdl);
int AueUcDecisionMaker(AueHandle aueHdl, bool* bRunUc);
int runUcStroke(AueHandle aueHdl);

// ---- model-buffer registry ----
struct IonMemType {
  AueUcHandle ucHdl;  // null: free entry
  uint32_t nUcId;
  uint32_t nSize;
  uint32_t Vxdsp;
  uint64_t Vapps;
};
inline constexpr int AUE_ION_ENTRIES = 3;

int AueIonBufferPush(AueUcHandle ucHdl, int nUcId);
int AueIonBufferAlloc(AueUcHandle ucHdl, int nIonAllocBufSize, uint64_t* bufferAddr);
int AueIonBufferGetVxdsp(AueUcHandle ucHdl, uint32_t* pBufferXdspAddr);
int AueIonBufferGetVapps(int nUcId, uint64_t* pBufferAppsAddr, int* pBufferSize);
int AueIonBufferSet(AueUcHandle ucHdl, uint64_t appsAddr, uint64_t dspAddr, int size);
int AueIonBufferPop(AueUcHandle ucHdl);
// A copy of one entry, for tests and the console.
IonMemType AueIonBufferEntry(int index);
