// The engine thread AUE_MAIN: creation and teardown, command push and
// acknowledge, event fetch, and its two loops.
#pragma once

#include "aueTypes.h"

int aueMainThreadCreate(AueMainThread* tHandle, AueCmdQInfo* pCmdQInfo, void* pCmp);
// Ends and joins the thread (nothing else): 0, or 1 when the join failed.
int aueMainThreadStop(AueMainThread* tHandle);
int aueMainThreadDestroy(AueMainThread* tHandle, AueCmdQInfo* pCmdQInfo);
int aueMainThreadPushCmd(AueMainThread* tHandle, AueCmdQInfo* pCmdQInfo, AueCmdInfo* pCmdInfo);
int aueMainThreadFetchEvent(AueMainThread* tHandle, AueUsrCaseId nUcId);
void tryHaltAUE(AueHandle aueHdl, AueUsrCaseId nUcId);
int aueMainThreadLoop(void* pCmp);
int aueMainThreadLoop_tImage(void* pCmp);
int aueMainThreadLoop_bimg(void* pCmp);
int fetchWork(AueMainThread* tHandle, int8_t* signal);

// Whether a created use case detects or trains (callers hold mLock).
bool aueAnyUcActive(const AueCtxt_timg* h);
// Sets / clears one of the thread's signals together with its pending bit.
void aueMainThreadSetSignal(AueMainThread* tHandle, MainThreadSignal sig);
void aueMainThreadClearSignal(AueMainThread* tHandle, MainThreadSignal sig);
// Runs the oldest queued command and acknowledges it (both loops).
void aueMainThreadProcessCmd(AueHandle aueHdl);
// The frame ring (callers hold mLock): Push queues sInputData, or drops it
// and counts it when the ring is full; Pop moves the oldest frame into
// sInputData, false when none waits.
void aueFrameRingPush(AueHandle aueHdl);
bool aueFrameRingPop(AueHandle aueHdl);
// Runs the queued frames under mLock; the island loop runs only the stroke use case.
void aueMainThreadRunJob(AueHandle aueHdl, bool island);
// Registers AueInjectFrameCb with the framework unless it is; 0 or 1.
int aueRegisterFrameCb(AueHandle aueHdl);
// Index of a signal from the user argument a wait returned; -1 outside.
int aueSignalIndex(const void* arg, const MM_HANDLE* slots, int count);

// Trace file number of the engine's thread and interface.
inline constexpr uint8_t AUE_FILE_MAIN = 4;
#define AUE_LOG(level, ...) VSL_debug_v2((level), __FILE__, __LINE__, __VA_ARGS__)
