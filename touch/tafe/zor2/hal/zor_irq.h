// The controller driver's frame path and power operations: the interrupt
// handler, the event word turned into a result, the frame converted into the
// caller's buffers, suspend and the interrupt watchdog (zor_irq.cpp); the
// idle, active and resume moves (zor_power.cpp); the island image's copies
// of the interrupt path (zor_irq_timg.cpp).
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
// A bring-up clears the controller's reset report itself, with the interrupt
// off: the edge it raised may still come, its line released. The next
// handler run that finds nothing to serve reports -4 instead of a glitch.
void zor_irq_expect_served_edge(void);
// The last handler run ended with a frame while the line stayed asserted:
// the next frame step calls the handler without waiting.
bool zor_irq_line_left_asserted(void);
int zor_suspend(void);
void zor_irq_timeout_handler(void);

// The touch-to-wake data type word (AUEInfo.AUEDataType). The interrupt path
// writes it on SPI_TOUCH while the framework's threads take it, so every
// access goes through these.
inline constexpr uint16_t ZOR_AFE_TEST_MARK = 0x1000;
void zor_set_ttw_data_type(uint16_t type);
uint16_t zor_ttw_data_type(void);
// Reads the word and leaves 0 (the framework's reader).
uint16_t zor_take_ttw_data_type(void);
// Replaces the word by `to` when it holds `from`; true when it did.
bool zor_swap_ttw_data_type(uint16_t from, uint16_t to);
// The TALO report `word` decoded by the model into the word and *type (the
// caller acts on *type: a reader may take the word at once); the model's
// result (non-zero: unrecognised, the word unchanged).
int zor_parse_ttw_data_type(int (*parse)(uint16_t* type, uint16_t value), uint16_t word, uint16_t* type);

// 0, or the failing step's result.
int zor_resume(void);
// 0, or the result of leaving the TALO's idle scan.
int zor_enter_active_mode(void);
// 0, -1 when the operating class forbids idle, or a failing step's result.
int zor_enter_idle_mode(void);

// Island interrupt path (touch-to-wake reports only). The handler: 0 event
// recorded, -1 status read failed, -3 controller reset, -4 nothing to report.
int zor_irq_handler_timg(sAfeContext* ctx, unsigned client_parameter);
// -1 reset, 1 touch-to-wake report (double tap or strokes), 0 otherwise.
int zor_wait_for_frame_timg(void);
void zor_get_frame_timg(void* data, int ret);
