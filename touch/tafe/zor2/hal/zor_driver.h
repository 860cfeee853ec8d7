// The controller driver's context as the chip layer reads it: the
// operating point to start with and the image selection.
#pragma once

#include <cstdint>

struct sAfeContext {
  uint16_t op_pt_index;  // current operating-point index
  uint32_t image_mask;   // bit 0: multi-drive image requested
};

// Null while the driver is not open.
extern sAfeContext* pAfeCtx;
