// Stroke collection: turns per-frame touch reports into one drawing of up to
// 15 pre-processed strokes, and recognises a double tap on its own.
#pragma once

#include <cstdint>

#include "aueStrokePreProc.h"
#include "aueTypes.h"

typedef uint8_t StrokeCollectState;
inline constexpr StrokeCollectState SAMPLE_COLLECTION_NOT_STARTED = 0;
inline constexpr StrokeCollectState SAMPLE_COLLECTION_IN_PROGRESS_STROKE = 1;
inline constexpr StrokeCollectState SAMPLE_COLLECTION_IN_PROGRESS_ZERO = 2;  // between strokes
inline constexpr StrokeCollectState SAMPLE_COLLECTION_ABORTED = 3;
inline constexpr StrokeCollectState SAMPLE_COLLECTION_DONE = 4;          // a drawing for the recognizer
inline constexpr StrokeCollectState SAMPLE_COLLECTION_DONE_GESTURE = 5;  // a double tap

// Two close touches are one finger up to this squared distance (135 px).
inline constexpr uint32_t AUE_STROKE_PEAK_MERGE_D2 = 18225;

struct StrokeCollectCtxt {
  bool bHasMultiTouch;
  int32_t nZeroSampleCount;
  int32_t nMultiPeakCount;
  int32_t nCurrStroke;
  int32_t nCurrStrokeLen;
  int32_t nTotalInputLen;
  int32_t nPostProcOffset;
  StrokeCollectState eState;
  AueNoiseInfo aCurrStrokeNoiseInfo[AUE_STROKE_MAX_POINTS];
  StrokeTouchPoint aCurrStrokeTraj[AUE_STROKE_MAX_POINTS];
  StrokeEvent sStrokeOutput;
  StrokeCollectParams sParams;
};
typedef StrokeCollectCtxt* StrokeCollectHandle;

// Big image: parameters, creation and release.
int Aue_Stroke_Collect_Derive_Params(const StrokeParams* pStrokeParams, StrokeCollectParams* pCollectParams);
// 0, or 2 for a record the collector cannot hold (the previous one stays).
int Aue_Stroke_Collect_Check_Params(const StrokeCollectParams* pCollectParams);
int Aue_Stroke_Collect_Set_Params(StrokeCollectHandle scHdl, const StrokeCollectParams* pCollectParams);
// 0, 2 for refused parameters, 4 without memory; no handle is stored on failure.
int Aue_Stroke_Collect_Init(const StrokeCollectParams* pCollectParams, StrokeCollectHandle* pScHdl);
int Aue_Stroke_Collect_DeInit(StrokeCollectHandle* pScHdl);

// Island image, engine thread.
void Aue_Stroke_Collect_Reset_Ctxt(StrokeCollectHandle scHdl);
// Consumes one frame; on DONE or DONE_GESTURE *ppEvent = the drawing, which
// stays valid until the next call.
StrokeCollectState Aue_Stroke_Collect_Proc(StrokeCollectHandle scHdl, const StrokeTouchInput* pInput,
                                           StrokeEvent** ppEvent);
