// Operating-system abstraction: critical sections, signal queues, threads and
// the tracked heap. Every engine module reaches the RTOS and the heap through
// these calls only.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void* MM_HANDLE;

extern "C" {

extern const int MM_Thread_DefaultPriority;

// Tracked heap. Callers pass their own source path and line.
void* MM_malloc(int size, const char* file, int line);
void* MM_malloc_timg(int size, const char* file, int line);
void MM_free(void* pMemory, const char* file, int line);
void MM_free_timg(void* pMemory, const char* file, int line);
void* MM_realloc(void* pOldMemory, int size, const char* file, int line);
void* MM_new(void* pMemory, unsigned int size, const char* file, int line);
void MM_delete(void* pMemory, const char* file, int line);
int MM_Memory_InitializeCheckPoint(void);
int MM_Memory_ReleaseCheckPoint(void);

// Critical sections (recursive).
int MM_CriticalSection_Create(MM_HANDLE* pHandle);
int MM_CriticalSection_Create_tImg(MM_HANDLE* pHandle);
int MM_CriticalSection_Release(MM_HANDLE handle);
int MM_CriticalSection_Release_tImg(MM_HANDLE handle);
int MM_CriticalSection_Enter(MM_HANDLE handle);
int MM_CriticalSection_Leave(MM_HANDLE handle);
int MM_CriticalSection_TryEnter(MM_HANDLE handle);

// Signal queues: up to 32 one-bit events that one thread waits on.
typedef void (*MM_SignalHandler)(void* pvUserArg);
int MM_SignalQ_Create(MM_HANDLE* pHandle);
int MM_SignalQ_Create_tImg(MM_HANDLE* pHandle);
int MM_SignalQ_Release(MM_HANDLE handle);
int MM_SignalQ_Release_tImg(MM_HANDLE handle);
int MM_Signal_CreateEx(MM_HANDLE signalQHandle, void* pvUserArg, MM_SignalHandler pfnHandler, int nSignalAttributes,
                       MM_HANDLE* pSignalHandle);
int MM_Signal_Create(MM_HANDLE signalQHandle, void* pvUserArg, MM_SignalHandler pfnHandler, MM_HANDLE* pSignalHandle);
int MM_Signal_Release(MM_HANDLE handle);
int MM_Signal_Set(MM_HANDLE handle);
int MM_Signal_Reset(MM_HANDLE handle);
int MM_SignalQ_Wait(MM_HANDLE handle, void** ppvUserArg);
int MM_SignalQ_WaitEx(MM_HANDLE handle, void** ppvUserArg, MM_HANDLE* pSigs, int numSignals);
// As MM_SignalQ_Wait for at most nTimeOut milliseconds: 0 with *pbTimedOut
// 1 when none came.
int MM_SignalQ_TimedWait(MM_HANDLE handle, void** ppvUserArg, int nTimeOut, int* pbTimedOut);
int MM_SignalQ_TimedWaitEx(MM_HANDLE handle, void** ppvUserArg, MM_HANDLE* pSigs, int numSignals, int nTimeOut,
                           int* pbTimedOut);

// Threads.
typedef void (*MM_ThreadEntry)(void* pvStartArg);
int MM_Thread_CreateEx(int nPriority, int nSuspend, MM_ThreadEntry pfnStart, void* pvStartArg, unsigned int dwStackSize,
                       const char* pstrName, MM_HANDLE* pHandle);
int MM_Thread_CreateEx_tImg(int nPriority, int nSuspend, MM_ThreadEntry pfnStart, void* pvStartArg,
                            unsigned int dwStackSize, const char* pstrName, MM_HANDLE* pHandle);
int MM_Thread_Create(int nPriority, int nSuspend, MM_ThreadEntry pfnStart, void* pvStartArg, unsigned int dwStackSize,
                     MM_HANDLE* pHandle);
int MM_Thread_Release(MM_HANDLE handle);
int MM_Thread_Release_tImg(MM_HANDLE handle);
int MM_Thread_Join(MM_HANDLE handle, int* pnExitCode);
int MM_Thread_Exit(MM_HANDLE handle, int nExitCode);
int MM_Thread_Suspend(MM_HANDLE handle, int* pnSuspCount);
int MM_Thread_Resume(MM_HANDLE handle, int* pnSuspCount);
int MM_Thread_GetPriority(MM_HANDLE handle, int* pnPriority);
int MM_Thread_SetPriority(MM_HANDLE handle, int nPriority);
int MM_Thread_GetCurrent(MM_HANDLE* pHandle);
int MM_Thread_Compare(MM_HANDLE handle1, MM_HANDLE handle2);

}  // extern "C"

// Allocation with the caller's position, as every engine module calls it.
#define MM_MALLOC(size) MM_malloc((int)(size), __FILE__, __LINE__)
#define MM_FREE(p) MM_free((p), __FILE__, __LINE__)
