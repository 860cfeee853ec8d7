// The three controller-model records and the island record of ZOR400A, for
// the selection lists; nothing else names a model.
#pragma once

#include "zor_chip.h"

// The records list only their non-zero members; every other member is zero
// (an empty slot is null).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

extern zor_chip zor400a;
extern zor_chip zor400b;
extern zor_chip zor401a;
extern zor_chip_timg zor400a_timg;

// Identity text of every model.
#define ZOR_HAL_INFO(product) \
  { "TARNWELD", product, "0201", 0, 0 }

// The register-access slots shared by every model: plain or CRC-protected
// frames, and the chip layer's line and delay primitives.
#define ZOR_ACCESS_CHIP(write_fn, read_fn) \
  { write_fn, read_fn, chip_reset_pin, chip_enable_irq, chip_disable_irq, chip_irq_state, chip_delay }
