// A scriptable AFE for framework tests: every afe_hal_ operation but the
// configuration intake (afe_hal_set_config, the engine's own), a receiver
// thread of its own that borrows a record and frame buffers from the
// framework's pools through the registered callbacks and delivers frames,
// and knobs that make any operation fail. Suspend and exit keep the real
// AFE's state rules: a failed suspend has still put the controller to sleep.
//
//   fake_afe::reset();                       // 16 x 28 panel, one background row
//   ... Zeb_Open / Zeb_SetParams / Zeb_Init / Zeb_Start ...
//   fake_afe::push(fake_afe::touch_frame(raw, id));
//   fake_afe::wait_delivered();
//   fake_afe::fail(fake_afe::Op::Init);      // the next afe_hal_init fails
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "afe_hal.h"

namespace fake_afe {

enum class Op {
  Open,
  Close,
  Init,
  Suspend,
  Exit,
  GetHwCap,
  GetBufferSize,
  GetParam,
  SetParam,
  UpdateParams,
  GetInfo,
  GetOpPts,
  GetFrame,
  ChipRead,
  ChipWrite,
  RegDump,
  GetIrqState,
  SetIrqTimeout,
  Test,
  FwDownload,
  GetDataForAue,
  Count
};

struct Frame {
  afe_hal_data_type kind = AFE_HAL_FRAME_DATA;
  uint32_t notify = 0;
  uint32_t frame_id = 0;
  uint64_t time_us = 0;
  uint16_t frame_type = ZOR_HYBRID;
  uint16_t scan_mode = AFE_HAL_SCAN_MODE_NORMAL;
  uint16_t op_pt_index = 0;
  uint16_t scan_interval = 8333;  // 120 Hz
  uint16_t burst_freq = 0;
  uint8_t numRx = 28;
  uint8_t numTx = 17;  // Tx lines plus background rows
  uint8_t numBkgndScan = 1;
  std::vector<int16_t> samples;   // copied into the frame buffer
  std::vector<int16_t> baseline;  // non-empty: a baseline buffer comes too
  bool useOffset = false;
  AfeMemoryMappedBufferType map{};
  AfeMemoryMappedBufferType baselineMap{};
  uint8_t earlyWakeUp = 0;
  uint16_t ttwType = 0;  // what afe_hal_get_ttwdatatype reports for a TTW record
};

// Back to defaults: capability of a 16 x 28 panel with one background row,
// 2 x 4 operating points in noise mode 0 of the active power mode, frame
// buffers of 1024 bytes, no failures, counters 0. Not while open.
void reset();
afe_hal_hw_cap& hw_cap();
void set_mmap_size(uint16_t bytes);

// The next `times` calls of op return code (GetDataForAue: its result).
void fail(Op op, afe_hal_err code = AFE_HAL_EIO, int times = 1);
int calls(Op op);
// The value last applied by afe_hal_update_params (or set at reset).
int applied(afe_hal_param_id id);
void set_applied(afe_hal_param_id id, int value);
uint8_t ttw_mask();
afe_hal_state state();

// Frames: delivered in order by the fake's thread while the AFE is initialised.
void push(const Frame& f);
// Waits until every pushed frame was delivered or dropped (false after 5 s).
bool wait_delivered();
int delivered();
int dropped_no_record();
int dropped_no_buffer();

// Touch-to-wake feed returned by afe_hal_getdataforaue.
void set_ttw_feed(const std::vector<uint16_t>& coords, const std::vector<uint16_t>& lengths, uint16_t strokes,
                  uint32_t err);

// ---- what the console reaches ----
// The controller's registers: 65536 words, word a holding a after reset.
// afe_hal_chip_read and afe_hal_chip_write work on them (addresses wrap at
// 0xFFFF, as the controller's address counter does).
uint16_t reg(uint16_t address);
void set_reg(uint16_t address, uint16_t value);
// The record afe_hal_reg_dump writes (at most 1024 words; the rest of the
// dump is zero). After reset: no register file.
void set_reg_dump(const std::vector<uint16_t>& words);
// The interrupt line's level (after reset 1) and the last time-out set.
void set_irq_state(uint8_t level);
uint32_t irq_timeout();
// afe_hal_get_param refuses this id (reset: every id readable).
void set_unreadable(afe_hal_param_id id, bool unreadable = true);
// The table afe_hal_get_op_pts copies (10 entries, zero after reset) and the
// identity afe_hal_get_info copies (vendor "fake" after reset).
afe_hal_op_pt* op_pts();
afe_hal_info& info();

// The inspection job afe_hal_test runs for a test id of 1 to 3: its code
// (AFE_HAL_EINVAL: the job refused its arguments), its result and its report
// (the refusal's reason text for EINVAL), written into the caller's buffer.
struct TestJob {
  afe_hal_err code = AFE_HAL_OK;
  int32_t result = 0;
  std::string report;
};
void set_test_job(const TestJob& job);
struct TestCall {
  int32_t id;
  std::vector<int32_t> args;
};
std::vector<TestCall> test_calls();
// Runs inside every afe_hal_test, on the caller's thread, with no lock of the
// fake held (a test looks at the framework while the job runs); the job set
// by then is the one this call reports.
void on_test(std::function<void()> hook);

}  // namespace fake_afe
