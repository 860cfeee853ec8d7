// The blob use case (use case 2): its context, and its operations
// (declared for the engine in aueUcOps.h).
#pragma once

#include "aueBlobController.h"
#include "aueTypes.h"
#include "aueUcOps.h"

struct BlobCtx {
  AueUcCommonContext sUcCommCtxt;
  BlobCtrlCtxHandle pBlobCtrlCtxHdl;
  BlobEvent sBlobEvent;  // the event handed to the engine
};
