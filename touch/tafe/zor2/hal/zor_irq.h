// The controller driver's frame path and power operations (zor_irq.cpp):
// the interrupt handler, the event word turned into a result, the frame
// converted into the caller's buffers, suspend and the interrupt watchdog.
#pragma once

#include <cstdint>

#include "zor_driver.h"

// 0 frame or event reported, -1 status read failed, -2 glitch, -3 re-init
// requested, -4 nothing to report, -5 no chip.
int zor_irq_handler(sAfeContext* ctx, unsigned client_parameter);
// -1 reset, -2 suspend, -3 watchdog time-out, 1 touch-to-wake event, 0 frame.
int zor_wait_for_frame(void);
// data: the caller's sZorFrameData whose data and baseline point to its buffers.
void zor_get_frame(void* data, int ret);
int zor_irq_change_island_mode(int8_t isIsland);
int zor_suspend(void);
void zor_irq_timeout_handler(void);
