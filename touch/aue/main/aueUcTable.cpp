// The use-case operation tables AueInit installs. A use case plugs in by
// filling its column here (aueUcOps.h declares the operations). The
// hand-biometrics use case (column 1) has no operations; the stroke use
// case has no training reset or stop.
#include "aueInf.h"
#include "aueUcOps.h"

const AueUcFunc gAueFunc = {
    /*ucInit*/ {strokeInit, nullptr, blobInit},
    /*ucDeInit*/ {strokeDeInit, nullptr, blobDeInit},
    /*ucGetModelSize*/ {strokeGetModelSize, nullptr, nullptr},
    /*ucSetModelBuf*/ {strokeSetModelBuffer, nullptr, nullptr},
    /*ucDetect*/ {strokeDetect, nullptr, nullptr},
    /*ucSymAdd*/ {strokeSymAdd, nullptr, nullptr},
    /*ucSymDel*/ {strokeSymDel, nullptr, nullptr},
    /*ucSymEnb*/ {strokeSymEnb, nullptr, nullptr},
    /*ucSymDsb*/ {strokeSymDsb, nullptr, nullptr},
    /*ucTrngRst*/ {nullptr, nullptr, nullptr},
    /*ucTrngStop*/ {nullptr, nullptr, nullptr},
    /*ucSetParam*/ {strokeSetParam, nullptr, blobSetParam},
    /*ucGetParam*/ {strokeGetParam, nullptr, nullptr},
};

const AueUcFrameFunc gAueFrameFunc = {/*strokeProc*/ strokeProc, /*blobProc*/ blobProc};
