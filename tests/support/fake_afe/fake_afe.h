// A scriptable AFE for framework tests: every afe_hal_ operation but the
// configuration intake (afe_hal_set_config, the engine's own), a receiver
// thread of its own that borrows a record and frame buffers from the
// framework's pools through the registered callbacks and delivers frames,
// and knobs that make any operation fail.
//
//   fake_afe::reset();                       // 16 x 28 panel, one background row
//   ... Zeb_Open / Zeb_SetParams / Zeb_Init / Zeb_Start ...
//   fake_afe::push(fake_afe::touch_frame(raw, id));
//   fake_afe::wait_delivered();
//   fake_afe::fail(fake_afe::Op::Init);      // the next afe_hal_init fails
#pragma once

#include <cstdint>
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

}  // namespace fake_afe
