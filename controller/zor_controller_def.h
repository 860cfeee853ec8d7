// Constants of the controller's firmware and register interface that both
// the driver (touch/) and the simulated controller (host/sim) are built
// against. They live here once: neither side may restate them.
#pragma once

#include <cstdint>

namespace zor_def {

// Written to the MCU's init-flag word before the MCU is started; the
// firmware refuses to run without it. Same value on every model.
inline constexpr uint16_t kMcuHandshake = 0x5A3C;

// The access code written, in this order, to the model's register-access
// register before a protected control write (the stop workaround).
inline constexpr uint16_t kAccessSequence[4] = {0x7C91, 0x2E4B, 0xD3A6, 0x1F58};

// First and last word of the ZOR400B MCU parameter block (MCU RAM 0x0A00 and
// 0x0BFF); the firmware takes the block only between the two.
inline constexpr uint16_t kParamBlockStart = 0xA55A;
inline constexpr uint16_t kParamBlockEnd = 0x5AA5;

}  // namespace zor_def
