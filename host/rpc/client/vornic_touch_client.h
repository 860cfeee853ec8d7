// Host client of the remote interface Vornic_Touch: one function per method,
// packing its arguments into the scalars word and the buffer list exactly as
// the interface lays them out and entering the skeleton, as the application
// processor's stub does. Each returns the method's result, or the skeleton's
// refusal (14 malformed call, 20 unknown method); outputs are written only
// when the result is 0, but for ZEB_SetParams' bitmap of missing sub-packets,
// which comes with its failure.
#pragma once

#include <cstdint>

#include "Vornic_Touch.h"

// Opens a session; its calls run at the default (unprivileged) level.
int vtc_open(const char* uri, remote_handle64* h);
// Opens a session as a privileged client: the console's privileged commands
// run for it.
int vtc_open_privileged(const char* uri, remote_handle64* h);
int vtc_close(remote_handle64 h);
// Enters the skeleton on session h as the remote-call framework does for
// every call, for callers that build the buffer list themselves.
int vtc_invoke(remote_handle64 h, uint32_t scalars, remote_arg* args);

int vtc_ZEB_OpenSys(remote_handle64 h, Vornic_Touch_ZEB_OPEN_PARAMS* pOpenParam, Vornic_Touch_ZEB_HANDLE* pZeb);
int vtc_ZEB_Init(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, Vornic_Touch_ZEB_INIT_PARAMS* pInitParam);
int vtc_ZEB_DeInit(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb);
int vtc_ZEB_Start(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb);
int vtc_ZEB_Stop(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb);
int vtc_ZEB_GetLogBufSize(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, int32_t* pBufSizeTotal);
int vtc_ZEB_SetLogMask(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, int32_t nLogMask);
int vtc_ZEB_ToggleLogging(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, uint8_t enable);
int vtc_ZEB_GetConfigProperty(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, uint8_t* pkt, int pktLen,
                              Vornic_Touch_STATUS* ret);
int vtc_ZEB_SetParams(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, const uint8_t* pkt, int pktLen,
                      uint32_t* nSubPktErrorBitmap);
int vtc_ZEB_GetTouchEvent(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, Vornic_Touch_ZEB_EVENT* pEvent,
                          Vornic_Touch_ZEB_LOG_INFO* pLogInfo);
int vtc_ZEB_CloseSys(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb);
int vtc_ZEB_FlushLog(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, uint8_t* log, int logLen);
int vtc_ZEB_DownloadFirmware(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, const uint8_t* image, int size);
int vtc_ZEB_SetTTW(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, Vornic_Touch_ZEB_TTW_MASK mask);
int vtc_ZEB_Debug_ReadAfeReg(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, uint16_t startAddr, uint16_t size,
                             uint16_t* buffer, int bufferLen);
int vtc_ZEB_Debug_WriteAfeReg(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, uint16_t startAddr, uint16_t size,
                              const uint16_t* buffer, int bufferLen);
// command: commandLen characters, its terminating zero included when it has
// one; output: outputLen characters for the reply.
int vtc_ZEB_SendCommand(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, int32_t* result, const char* command,
                        int commandLen, const int32_t* args, int argsLen, uint32_t* outputUsed, char* output,
                        int outputLen, uint8_t accessLevel);
int vtc_ZEB_SetInputEvent(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, const Vornic_Touch_ZEB_INPUT_EVENT* ev);

int vtc_AUE_OpenSys(remote_handle64 h, const Vornic_Touch_AUE_INTERFACE_VER* ver, Vornic_Touch_ZEB_HANDLE zeb,
                    Vornic_Touch_AUE_HANDLE* aue);
int vtc_AUE_CloseSys(remote_handle64 h, Vornic_Touch_AUE_HANDLE aue);
int vtc_AUE_Init(remote_handle64 h, Vornic_Touch_AUE_HANDLE aue, const Vornic_Touch_AUE_INIT_PARAMS* params);
int vtc_AUE_DeInit(remote_handle64 h, Vornic_Touch_AUE_HANDLE aue);
int vtc_AUE_GetEvent(remote_handle64 h, Vornic_Touch_AUE_HANDLE aue, Vornic_Touch_AUE_USE_CASE_ID uc, uint32_t* pUcId,
                     uint8_t* event, int eventLen, Vornic_Touch_AUE_BUFFER_INFO* pBufInfo);
int vtc_AUE_FlushBuffer(remote_handle64 h, uint8_t* buf, int bufLen);
int vtc_AUE_UcInit(remote_handle64 h, Vornic_Touch_AUE_USE_CASE_ID uc, Vornic_Touch_AUE_HANDLE aue, const uint8_t* pkt,
                   int pktLen, Vornic_Touch_AUE_CS_HANDLE* ucHdl);
int vtc_AUE_UcDeInit(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc);
int vtc_AUE_UcGetModelInfo(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc, uint32_t* modelSize, uint32_t* modelCnt,
                           uint64_t* modelBufferAddr);
int vtc_AUE_UcSetModel(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc, const uint8_t* model, int modelLen,
                       uint32_t modelCnt);
int vtc_AUE_UcStartDetect(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc);
int vtc_AUE_UcStopDetect(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc);
int vtc_AUE_UcSetParam(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc, const uint8_t* pkt, int pktLen);
int vtc_AUE_UcAddSymbol(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc, const uint8_t* trngData, int trngDataLen,
                        uint32_t* symbolId, uint8_t* model, int modelLen);
int vtc_AUE_UcStartTrng(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc);
int vtc_AUE_UcStopTrng(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc);
int vtc_AUE_UcResetTrng(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc);
int vtc_AUE_UcDelSymbol(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc, uint32_t symbolId, uint8_t* model,
                        int modelLen);
int vtc_AUE_UcDisableSymbol(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc, uint32_t symbolId);
int vtc_AUE_UcEnableSymbol(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc, uint32_t symbolId);
int vtc_AUE_UcTrySymbol(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc, const uint8_t* data, int dataLen,
                        uint32_t* symbolId);
