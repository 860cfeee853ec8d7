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

// One period of the mutual offset waveform the offset RAM (0x2200) holds:
// each block's samples are this period rotated by the block's phase and
// scaled by its amplitude around 128.
inline constexpr uint8_t kOffsetWave[32] = {0xC3, 0xAD, 0x96, 0x80, 0x69, 0x53, 0x3C, 0x2B, 0x1C, 0x0F, 0x0A,
                                            0x08, 0x0A, 0x0F, 0x1C, 0x2B, 0x3C, 0x53, 0x69, 0x80, 0x96, 0xAD,
                                            0xC3, 0xD5, 0xE4, 0xF0, 0xF5, 0xF8, 0xF5, 0xF0, 0xE4, 0xD5};

}  // namespace zor_def
