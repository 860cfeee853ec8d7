// What ZOR400B's model files share: its register numbers and the plain SPI
// primitives it calls directly (no CRC frames on this model).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zor_chip.h"

namespace zor400b_regs {

inline constexpr uint16_t kIrqStatus = 0x6001;
inline constexpr uint16_t kScanSetup = 0x6003;
inline constexpr uint16_t kIdleControl = 0x6004;
inline constexpr uint16_t kIdleShift = 0x6005;
inline constexpr uint16_t kMcuCommand = 0x6008;
inline constexpr uint16_t kMcuStatus = 0x6009;
inline constexpr uint16_t kFramePeriod = 0x600A;
inline constexpr uint16_t kIdleMcPthd = 0x600B;
inline constexpr uint16_t kIdleMcNthd = 0x600C;
inline constexpr uint16_t kIdleScPthd = 0x600D;
inline constexpr uint16_t kIdleScNthd = 0x600E;
inline constexpr uint16_t kIdlePeriod = 0x600F;
inline constexpr uint16_t kTxCount = 0x6010;
inline constexpr uint16_t kScanControl = 0x6011;
inline constexpr uint16_t kDisplaySync = 0x6012;
inline constexpr uint16_t kSense = 0x6017;
inline constexpr uint16_t kMcFrequency = 0x6019;  // three divider words; also the DCO code register
inline constexpr uint16_t kScFrequency = 0x601C;
inline constexpr uint16_t kMcGsel = 0x601D;  // also the calibration control register
inline constexpr uint16_t kScGsel = 0x601E;
inline constexpr uint16_t kAnalogIndex = 0x601F;
inline constexpr uint16_t kAnalogWrite = 0x6020;
inline constexpr uint16_t kAnalogRead = 0x6021;
inline constexpr uint16_t kBuffers = 0x6022;
inline constexpr uint16_t kCdcDelay = 0x6026;
inline constexpr uint16_t kScCdc = 0x6027;
inline constexpr uint16_t kTxPhase = 0x6028;
// Directly follows the four words at kTxPhase, so a five-word block reaches it while it can also
// be written alone.
inline constexpr uint16_t kTxPhaseFifth = 0x602C;
inline constexpr uint16_t kMcCycles = 0x602D;
inline constexpr uint16_t kScCycles = 0x602E;
inline constexpr uint16_t kCorPhase = 0x602F;
inline constexpr uint16_t kMcCyclePeriod = 0x6033;
inline constexpr uint16_t kScCyclePeriod = 0x6034;
inline constexpr uint16_t kAccess = 0x6036;
inline constexpr uint16_t kSoftReset = 0x6037;  // also the clock set-up register
inline constexpr uint16_t kRamAccess = 0x6039;
inline constexpr uint16_t kDcoCount = 0x603A;
inline constexpr uint16_t kCpuControl = 0x603E;
inline constexpr uint16_t kRxCalData = 0x6080;
inline constexpr uint16_t kRxCalWords = 32;
// Shares its number with kTxCount; a write through either name hits the same register.
inline constexpr uint16_t kRxPreClear = 0x6010;
inline constexpr uint16_t kInstructionRam = 0x3000;
inline constexpr uint16_t kMcOffsetRam[2] = {0x2000, 0x2040};
// Each block is 32 words long, and the mutual and self-capacitance blocks alternate without gaps:
// 0x2000, 0x2020, 0x2040, 0x2060. One word too many would spill into the other scan type's
// waveform.
inline constexpr uint16_t kScOffsetRam[2] = {0x2020, 0x2060};
// MCU data RAM.
inline constexpr uint16_t kParamStart = 0x0A00;
inline constexpr uint16_t kInitFlag = 0x0A01;
// The area spans 512 words, 0x0A00 to 0x0BFF, and the idle button thresholds at 0x0B77 and 0x0B78
// fall inside it.
inline constexpr uint16_t kParamEnd = 0x0BFF;
// RAM access gate values of kRamAccess.
inline constexpr uint16_t kRamMcu = 0x0C00;
// A gate value is written before touching the matching RAM, and 0 is written afterwards to close
// it, as the idle entry does.
inline constexpr uint16_t kRamBaseline = 0x000F;
// MCU commands (written to kMcuCommand).
inline constexpr uint16_t kHalt = 0xF00F;
inline constexpr uint16_t kWake = 0x000F;
inline constexpr uint16_t kRunIdle = 0x0003;
inline constexpr uint16_t kRunTtw = 0xFA00;
inline constexpr uint16_t kContinueTtw = 0xFA02;
inline constexpr uint32_t kHaltWaitUs = 20000;

inline int write_word(uint16_t reg, uint16_t value) { return chip_write_word(reg, value); }

inline int read_word(uint16_t reg, uint16_t* value) { return chip_read(reg, value, 1); }

// An empty block succeeds without a transfer, and one above the plain-frame limit is refused whole
// instead of being split. The size test comes before the cast to 16 bits, so a huge count cannot
// wrap to a small one. The const_cast is needed because chip_write is handed a non-const pointer.
inline int write_block(uint16_t reg, const void* words, size_t n) {
  if (n == 0) return 0;
  if (n > ZOR_MAX_WORDS_PLAIN) return -1;
  return chip_write(reg, static_cast<uint16_t*>(const_cast<void*>(words)), static_cast<uint16_t>(n));
}

inline void wait_us(uint32_t us) { chip_delay(us); }

}  // namespace zor400b_regs
