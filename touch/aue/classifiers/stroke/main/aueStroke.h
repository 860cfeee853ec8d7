// The stroke use case (use case 0): its context, and its operations
// (declared for the engine in aueUcOps.h).
#pragma once

#include "aueStrokeClassifier.h"
#include "aueStrokeCollect.h"
#include "aueTypes.h"
#include "aueUcOps.h"

struct StrokeCtxt {
  AueUcCommonContext sUcCommCtxt;
  StrokeCollectHandle pStrokeCollectHdl;
  StrokeClassifierHandle pStrokeClassifierHdl;
  StrokeEvent sStrokeEvent;  // the event assembled from controller strokes
};
