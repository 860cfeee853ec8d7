// The use-case operation tables AueInit installs. A use case plugs in by
// filling its column here (aueUcOps.h declares the operations). The stroke
// use case (column 0) is not built yet; the hand-biometrics use case
// (column 1) has no operations.
#include "aueInf.h"
#include "aueUcOps.h"

const AueUcFunc gAueFunc = {
    /*ucInit*/ {nullptr, nullptr, blobInit},
    /*ucDeInit*/ {nullptr, nullptr, blobDeInit},
    /*ucGetModelSize*/ {nullptr, nullptr, nullptr},
    /*ucSetModelBuf*/ {nullptr, nullptr, nullptr},
    /*ucDetect*/ {nullptr, nullptr, nullptr},
    /*ucSymAdd*/ {nullptr, nullptr, nullptr},
    /*ucSymDel*/ {nullptr, nullptr, nullptr},
    /*ucSymEnb*/ {nullptr, nullptr, nullptr},
    /*ucSymDsb*/ {nullptr, nullptr, nullptr},
    /*ucTrngRst*/ {nullptr, nullptr, nullptr},
    /*ucTrngStop*/ {nullptr, nullptr, nullptr},
    /*ucSetParam*/ {nullptr, nullptr, blobSetParam},
    /*ucGetParam*/ {nullptr, nullptr, nullptr},
};

const AueUcFrameFunc gAueFrameFunc = {/*strokeProc*/ nullptr, /*blobProc*/ blobProc};
