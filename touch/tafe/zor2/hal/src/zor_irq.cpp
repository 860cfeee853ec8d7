// The controller driver's frame path: the interrupt handler that reads and
// clears the status and copies the ready frame, the event word it leaves for
// the receiver thread, the conversion into the caller's buffers, and the
// power and watchdog operations the HAL calls.
#include <atomic>
#include <cstring>
#include <utility>

#include "mmOSAL.h"
#include "touch_platform.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zeb_power.h"
#include "zor_chip.h"
#include "zor_common.h"
#include "zor_driver.h"
#include "zor_inspection_drv.h"
#include "zor_irq.h"
#include "zor_lock.h"

namespace {

constexpr uint8_t kTraceFile = 3;
constexpr int kMaxPasses = 120;

// Set by a bring-up, consumed by the next handler run.
std::atomic<bool> served_edge_expected{false};
// The driver keeps one frame record: a run ends with the frame it read, and
// when the line is still asserted (the other buffer is ready) the frame step
// comes back without waiting for an edge that will not come. The passes of
// such runs add up, so that a stuck line is still found.
std::atomic<bool> line_left_asserted{false};
int carried_passes = 0;  // receiver thread only
// A call that had an edge to excuse but served a status: the excused edge may
// have woken it before that status raised its own, which then comes next.
bool excuse_carried = false;  // receiver thread only

// Ready bits this driver has cleared since it last saw the line released,
// and the last-written-buffer bit when it cleared them: a clear that does
// not take (a stuck line) leaves them set, and a buffer is read again only
// once the controller has written it anew (receiver thread only, under
// mutex_command).
uint16_t cleared_ready = 0;
bool cleared_last_a = false;

void trace(uint16_t code) { ZebDebugTrace(ZEB_TRACE_AREA_AFE, kTraceFile, code); }

// The status with the ready bits of frames already read taken out.
uint16_t new_frames_only(const irq_param& p, uint16_t status) {
  const uint16_t ready = static_cast<uint16_t>(p.status.ready_a | p.status.ready_b);
  cleared_ready = static_cast<uint16_t>(cleared_ready & status & ready);
  const bool last_a = (status & p.status.last_buf_a) != 0;
  // The controller wrote a buffer since: the one it names holds a new frame.
  if (last_a != cleared_last_a) {
    cleared_ready = static_cast<uint16_t>(cleared_ready & ~(last_a ? p.status.ready_a : p.status.ready_b));
  }
  return static_cast<uint16_t>(status & ~cleared_ready);
}

void remember_cleared(const irq_param& p, uint16_t status, uint16_t mask) {
  cleared_ready = static_cast<uint16_t>(cleared_ready | (mask & (p.status.ready_a | p.status.ready_b)));
  cleared_last_a = (status & p.status.last_buf_a) != 0;
}

// Right after a clear: a released line, or a ready bit gone from the status,
// shows the clear took. Only a bit still set then is of a frame read already;
// one seen later may be of a new frame in the same buffer.
void forget_clears_that_took(const irq_param& p) {
  uint8_t line = 0xFF;
  uint16_t now = 0;
  if (chip->access.chip.irq_state(&line) != 0 || line != 0 || chip->access.chip.read(p.status.address, &now, 1) != 0) {
    cleared_ready = 0;
    return;
  }
  cleared_ready = static_cast<uint16_t>(cleared_ready & now);
}

using Lock = ZorLock;

// Which buffer to read and which ready bits to clear; false when no ready
// bit is set.
bool select_buffer(const sAfeContext& c, uint16_t status, bool read_newest, uint16_t* address, uint16_t* clear) {
  const irq_param& p = c.irq_param;
  const bool a = (status & p.status.ready_a) != 0;
  const bool b = (status & p.status.ready_b) != 0;
  const bool last_a = (status & p.status.last_buf_a) != 0;
  uint16_t mask = 0;
  if (a && b) {
    const bool take_a = read_newest ? last_a : !last_a;
    *address = take_a ? p.data.buffer_a : p.data.buffer_b;
    mask = read_newest ? static_cast<uint16_t>(p.status.ready_a | p.status.ready_b)
                       : (take_a ? p.status.ready_a : p.status.ready_b);
  } else if (a) {
    *address = p.data.buffer_a;
    mask = p.status.ready_a;
  } else if (b) {
    *address = p.data.buffer_b;
    mask = p.status.ready_b;
  } else {
    TOUCH_LOG(3, "%s: IRQ: frame ready not detected, unexpected status 0x%04X", "zor_irq_handler", status);
    trace(49);
    return false;
  }
  *clear = static_cast<uint16_t>(mask | p.status.lna_saturation);
  return true;
}

bool dropping_after_por(const sAfeContext& c) {
  return c.num_of_frames_since_por < chip->init.num_of_frames_to_drop_on_por;
}

// The frame record of the frame just read; false when an inspection job
// keeps the frame to itself.
bool fill_record(sAfeContext& c) {
  sZorFrameData& f = c.frame;
  if (c.Testing != 0) {
    bool send = false;
    if (handle_afe_hal_test(&send, f.data) != 0 || !send) return false;
    f.numRx = static_cast<uint8_t>(c.numRx);
    f.numTx = static_cast<uint8_t>(c.numTx);
    f.numBkgndScan = f.numSelfCapTxScan = f.numSelfCapRxScan = 0;
    f.frame_type = ZOR_AFE_TEST;
    f.scan_mode = 0;
    f.scan_interval = c.int_time;
    f.burst_freq = c.burst_freq;
    f.op_pt_index = c.op_pt_index;
    f.numButton = f.numButtonTx = f.numButtonPrimaryScan = 0;
    f.frame_id = c.frame_id++;
    f.notify = c.notify;
    f.time_us = c.time_us;
    f.bEarlyWakeUp = 0;
    zor_set_ttw_data_type(ZOR_AFE_TEST_MARK);
    return true;
  }
  if (c.frequency_scan) {
    f.numRx = static_cast<uint8_t>(c.numRx);
    f.numTx = static_cast<uint8_t>(sensor_config.info.tx_count);
    f.numBkgndScan = f.numSelfCapTxScan = f.numSelfCapRxScan = 0;
    f.frame_type = ZOR_NOISE_SENSE;
    f.scan_mode = ZOR_NOISE_SCAN;
    f.numButtonPrimaryScan = c.numButtonPrimaryScan;
  } else {
    f.numRx = static_cast<uint8_t>(c.numRx);
    f.numTx = static_cast<uint8_t>(c.numTx);
    f.numBkgndScan = static_cast<uint8_t>(c.numBkgndScan);
    f.numSelfCapTxScan = static_cast<uint8_t>(c.numSelfCapTxScan);
    f.numSelfCapRxScan = static_cast<uint8_t>(c.numSelfCapRxScan);
    f.frame_type = ZOR_HYBRID;
    f.scan_mode = ZOR_NORMAL_SCAN;
    f.numButtonPrimaryScan = (c.image_mask & 1u) != 0 ? c.numButtonPrimaryScan : c.numButtonMaxPrimaryScan;
  }
  f.scan_interval = c.scan_interval;
  f.burst_freq = c.burst_freq;
  f.op_pt_index = c.op_pt_index;
  f.numButton = c.numButton;
  f.numButtonTx = c.numButtonTx;
  f.frame_id = c.frame_id++;
  f.notify = c.notify;
  f.time_us = c.time_us;
  f.bEarlyWakeUp = zor_ttw_data_type() == 512 ? 1 : 0;
  return true;
}

enum class PassEnd { Go, Clear };

struct Pass {
  int result = -4;
  uint16_t clear = 0xFFFF;
  uint16_t ttw_event = 0;
};

void reinit_request(sAfeContext& c, Pass& p) {
  TOUCH_LOG(3, "%s: Triggering AFE Reinit to SPI thread", "zor_irq_handler");
  trace(82);
  c.spi_event_code = static_cast<uint16_t>(c.spi_event_code | ZOR_EVENT_RESET);
  p.result = -3;
}

// Reads the selected buffer and the baseline as asked and fills the record.
void data_step(sAfeContext& c, Pass& p, uint16_t address, bool frame, bool baseline) {
  if (dropping_after_por(c)) {
    p.result = 0;
    return;
  }
  Lock data(c.mutex_data);
  if (p.ttw_event == 64) {
    if (chip->mcu.get_gesture_feed != nullptr) (void)chip->mcu.get_gesture_feed();
    return;
  }
  const uint16_t words = c.irq_param.data.buffer_size;
  const uint16_t capacity = static_cast<uint16_t>(c.frame_size / 2);
  const uint16_t n = words < capacity ? words : capacity;
  int r = 0;
  if (baseline) {
    r |= chip->access.chip.read(c.irq_param.data.buffer_bl, reinterpret_cast<uint16_t*>(c.frame.baseline), n);
    if (r == 0) TOUCH_LOG(2, "%s: BL buffer copied to pAfeCtx buffer", "zor_irq_handler");
  }
  if (frame) {
    TOUCH_LOG(2, "ZEB_AFEHAL_SPI_FRAMEREAD: ENTER; ID : %d", static_cast<int>(c.frame_id));
    r |= chip->access.chip.read(address, reinterpret_cast<uint16_t*>(c.frame.data), n);
    TOUCH_LOG(2, "ZEB_AFEHAL_SPI_FRAMEREAD: EXIT; ID : %d", static_cast<int>(c.frame_id));
  }
  // A frame that did not arrive whole is never reported as one.
  if (r != 0) return;
  if (fill_record(c)) {
    p.result = 0;
    // A touch-to-wake event still waiting is kept: it is served before the frame.
    c.spi_event_code = static_cast<uint16_t>((c.spi_event_code & (7u | ZOR_EVENT_TTW)) | ZOR_EVENT_FRAME_READY);
  }
}

void talo_case(sAfeContext& c, Pass& p, uint16_t status) {
  const irq_param& ip = c.irq_param;
  TOUCH_LOG(2, "%s: B_TALO_INTERRUPT detected", "zor_irq_handler");
  uint16_t word = 0;
  uint16_t type = 0;
  int r = chip->access.chip.read(ip.mcu_status.address, &word, 1);
  if (r == 0 && chip->mcu.parse_status != nullptr) r = zor_parse_ttw_data_type(chip->mcu.parse_status, word, &type);
  if (r != 0 || chip->mcu.parse_status == nullptr) {
    TOUCH_LOG(3, "%s: TALO: unrecognized value [%#x] => %#x (was expecting %#x)", "zor_irq_handler",
              ip.mcu_status.address, word, ip.mcu_status.idle_response);
    trace(65);
    return;
  }
  if (type == 512 || type == 256) {
    c.UpdateBaseline = 1;
    int e = chip->scan.exit_idle != nullptr ? chip->scan.exit_idle(false) : 0;
    uint16_t address = 0;
    bool found = true;
    if (type == 256) {
      if (e == 0) {
        c.scan_interval = chip->scan.active_scan_rate != 0
                              ? static_cast<uint16_t>(1000000u / chip->scan.active_scan_rate)
                              : c.int_time;
      }
      uint16_t mask = 0;
      found = select_buffer(c, status, false, &address, &mask);
      if (found) p.clear = static_cast<uint16_t>(ip.status.mcu | mask);
    } else {
      p.clear = static_cast<uint16_t>(p.clear | ip.status.mcu);
    }
    if (found) e |= chip->access.write_word(ip.interrupt.address, ip.interrupt.active);
    if (e == -1) {
      reinit_request(c, p);
      return;
    }
    if (e != 0 || !found) return;
    data_step(c, p, address, type == 256, true);
    return;
  }
  p.clear = ip.status.mcu;
  if (type == 32) {
    TOUCH_LOG(2, "%s: TALO: Double tap detected", "zor_irq_handler");
    p.ttw_event = 32;
    return;
  }
  if (type == 64) {
    TOUCH_LOG(2, "%s: TALO: Gesture detected", "zor_irq_handler");
    p.ttw_event = 64;
    data_step(c, p, 0, false, false);
  }
}

void clear_status(uint16_t address, uint16_t mask, uint16_t code) {
  uint16_t words[2] = {mask, 0};
  const int r = chip->access.chip.write(address, words, 2);
  if (r != 0) {
    TOUCH_LOG(3, "%s: can't clear IRQ status (%d)", "zor_irq_handler", r);
    trace(code);
  }
}

void arm_watchdog(sAfeContext& c, bool ttw_seen) {
  if (c.timeout_enb_flag == 1 && c.Testing == 0 && !c.frequency_scan && c.Talo_idle == 0 && c.Talo_TTW == 0 &&
      !ttw_seen) {
    (void)touch_timer_start(TOUCH_TIMER_IRQ_WATCHDOG);
    c.set_irq_timer_flag = 1;
  }
}

}  // namespace

int zor_irq_handler(sAfeContext* ctx, unsigned client_parameter) {
  (void)client_parameter;
  if (ctx == nullptr) return -5;
  sAfeContext& c = *ctx;
  (void)MM_CriticalSection_Enter(c.mutex_command);
  if (chip == nullptr) {
    TOUCH_LOG(3, "%s: chip is unititialized!", "zor_irq_handler");
    (void)MM_CriticalSection_Leave(c.mutex_command);
    return -5;
  }
  // An edge whose cause was served already: by the bring-up, by a stop that
  // cleared the status, or by the last call, which served a status raised
  // while the interrupt was off or came without a wait. The edge is latched
  // and comes at once. A glitch is an edge of a call that serves nothing.
  const bool from_bring_up = served_edge_expected.exchange(false);
  if (from_bring_up) cleared_ready = 0;
  const bool from_stop = std::exchange(c.stale_edge, false);
  const bool fresh_excuse = from_bring_up || from_stop;
  bool served_edge = std::exchange(excuse_carried, false) || fresh_excuse;
  bool served_any = false;
  Pass p;
  const bool without_wait = line_left_asserted.exchange(false);
  int passes = without_wait ? carried_passes : 0;
  carried_passes = 0;
  bool frame_taken = false;
  for (;;) {
    bool to_clear = false;
    bool ttw_seen = false;
    // A stop between a run and its restart, too (its edge is still to come).
    served_edge = served_edge || c.stale_edge;
    (void)chip->access.chip.disable_irq();
    if (c.timeout_enb_flag == 1) stop_timer();
    uint8_t level = 0xFF;
    const irq_param& ip = c.irq_param;
    const uint16_t ready_bits = static_cast<uint16_t>(ip.status.ready_a | ip.status.ready_b);
    if (chip->access.chip.irq_state(&level) == 0) {
      // A released line: every clear written before took.
      if (level != 0) cleared_ready = 0;
      int this_run = 0;
      while (passes < kMaxPasses && level == 0) {
        c.time_us = touch_get_time_since_init_us();
        uint16_t status = 0;
        const int r = chip->access.chip.read(ip.status.address, &status, 1);
        if (r != 0) {
          TOUCH_LOG(3, "%s: can't read IRQ status (%d)", "zor_irq_handler", r);
          trace(81);
          // The line is served again: interrupt back on, watchdog re-armed,
          // so a passing SPI fault cannot stop the frame path for good.
          arm_watchdog(c, false);
          (void)chip->access.chip.enable_irq();
          (void)MM_CriticalSection_Leave(c.mutex_command);
          return -1;
        }
        ++passes;
        ++this_run;
        // A second pass of this call (in this run or after a restart) serves
        // a status raised while the call ran: its edge comes after the call.
        if (served_any) c.stale_edge = true;
        served_any = true;
        bool leave = false;
        const uint32_t id_before = c.frame_id;
        if ((status & ip.status.error_mask) != 0) {
          TOUCH_LOG(3, "%s: invalid bits set in status", "zor_irq_handler");
          (void)zor_register_dump();
          leave = true;
        } else if ((status & ip.status.reset) != 0) {
          TOUCH_LOG(2, "%s: B_RESET detected", "zor_irq_handler");
          reinit_request(c, p);
          leave = true;
        } else if ((status & ip.status.mcu) != 0) {
          talo_case(c, p, status);
          leave = true;
          if (p.ttw_event != 0) ttw_seen = true;
        } else if ((status & ip.status.threshold_detected) != 0) {
          uint16_t address = 0;
          uint16_t mask = 0;
          const uint16_t fresh = new_frames_only(ip, status);
          if ((fresh & ready_bits) == 0 && (status & ready_bits) != 0) {
            p.clear = static_cast<uint16_t>(status & (ready_bits | ip.status.threshold_detected));
          } else if (select_buffer(c, fresh, true, &address, &mask)) {
            p.clear = static_cast<uint16_t>(mask | ip.status.threshold_detected);
            remember_cleared(ip, status, mask);
            (void)chip->access.write_word(ip.command.address, ip.command.stop_scan);
            data_step(c, p, address, true, true);
          }
        } else if (ip.status.slfcap_pause != 0 && (status & ip.status.slfcap_pause) != 0 && c.Testing != 0) {
          // The pause bit is cleared with the rest: a mask carried over from
          // an earlier frame pass would leave it set and the line low, and
          // the handler would spin on it until the pause is released.
          p.clear = static_cast<uint16_t>(p.clear | ip.status.slfcap_pause);
          if (!c.irq_pause_not_proc) {
            c.irq_pause_not_proc = true;
            zor_inspection_raise_testint();
          }
          leave = true;
        } else if (dropping_after_por(c)) {
          p.result = 0;
          leave = true;
        } else {
          uint16_t address = 0;
          uint16_t mask = 0;
          const uint16_t fresh = new_frames_only(ip, status);
          if ((fresh & ready_bits) == 0 && (status & ready_bits) != 0) {
            // Every ready bit is of a frame read already: nothing new to read.
            p.clear = static_cast<uint16_t>(status & ready_bits);
          } else {
            if (zor_swap_ttw_data_type(512, 256)) c.UpdateBaseline = 1;
            if (select_buffer(c, fresh, false, &address, &mask)) {
              p.clear = mask;
              remember_cleared(ip, status, mask);
              data_step(c, p, address, true, false);
            }
          }
        }
        if (leave) {
          to_clear = true;
          break;
        }
        clear_status(ip.status.address, p.clear, 83);
        if (cleared_ready != 0) forget_clears_that_took(ip);
        // The next frame would overwrite this one before it is handed over;
        // so would an inspection job's next frame, which the job may start
        // and the controller deliver while this one is still held.
        if (c.frame_id != id_before) {
          frame_taken = true;
          break;
        }
        if (chip->access.chip.irq_state(&level) != 0) break;
        if (level != 0) cleared_ready = 0;
      }
      if (passes >= kMaxPasses) {
        TOUCH_LOG(3, "%s: IRQ pin is stuck low or too noisy, or host is too slow", "zor_irq_handler");
        c.spi_event_code = static_cast<uint16_t>(c.spi_event_code | ZOR_EVENT_RESET);
        p.result = 0;
      } else if (this_run == 0 && level == 1 && passes == 0 && !served_any && !served_edge) {
        TOUCH_LOG(3, "%s: interrupt pin glitch detected", "zor_irq_handler");
        trace(88);
        p.result = -2;
      }
    }
    if (to_clear) clear_status(ip.status.address, p.clear, 89);
    arm_watchdog(c, ttw_seen || p.ttw_event != 0);
    (void)chip->access.chip.enable_irq();
    if (p.ttw_event == 32 || p.ttw_event == 64) {
      TOUCH_LOG(2, "%s: Placing AFE back into TTW mode", "zor_irq_handler");
      if (chip->mcu.ttw_continue != nullptr) (void)chip->mcu.ttw_continue();
      c.spi_event_code = static_cast<uint16_t>(c.spi_event_code | ZOR_EVENT_TTW);
      p.result = 0;
    }
    if (c.Testing != 0) passes = 0;
    if (fresh_excuse && served_any) excuse_carried = true;
    // Called without a wait: the edge of what this call served is still to come.
    if (without_wait && served_any) c.stale_edge = true;
    // An exit may release the chip record once the lock is left: the line
    // is read through the slot taken under it.
    int (*const line_state)(uint8_t*) = chip->access.chip.irq_state;
    (void)MM_CriticalSection_Leave(c.mutex_command);
    uint8_t again = 1;
    if (passes >= kMaxPasses || line_state == nullptr || line_state(&again) != 0 || again != 0) {
      return p.result;
    }
    if (frame_taken) {
      carried_passes = passes;
      line_left_asserted.store(true);
      return p.result;
    }
    TOUCH_LOG(3, "%s: TIRQ IS STILL LOW!!! Restarting handler", "zor_irq_handler");
    trace(97);
    (void)MM_CriticalSection_Enter(c.mutex_command);
    if (chip == nullptr) {
      TOUCH_LOG(3, "%s: chip is unititialized!", "zor_irq_handler");
      (void)MM_CriticalSection_Leave(c.mutex_command);
      return -5;
    }
    p.ttw_event = 0;
  }
}

void zor_irq_expect_served_edge(void) {
  served_edge_expected.store(true);
  line_left_asserted.store(false);
}

bool zor_irq_line_left_asserted(void) { return line_left_asserted.load(); }

namespace {

std::atomic_ref<uint16_t> ttw_data_type_word() { return std::atomic_ref<uint16_t>(pAfeCtx->AUEInfo.AUEDataType); }

}  // namespace

void zor_set_ttw_data_type(uint16_t type) {
  if (pAfeCtx != nullptr) ttw_data_type_word().store(type);
}

uint16_t zor_ttw_data_type(void) { return pAfeCtx != nullptr ? ttw_data_type_word().load() : 0; }

uint16_t zor_take_ttw_data_type(void) { return pAfeCtx != nullptr ? ttw_data_type_word().exchange(0) : 0; }

bool zor_swap_ttw_data_type(uint16_t from, uint16_t to) {
  return pAfeCtx != nullptr && ttw_data_type_word().compare_exchange_strong(from, to);
}

int zor_parse_ttw_data_type(int (*parse)(uint16_t* type, uint16_t value), uint16_t word, uint16_t* type) {
  uint16_t t = zor_ttw_data_type();
  const int r = parse != nullptr ? parse(&t, word) : -1;
  if (r == 0) zor_set_ttw_data_type(t);
  if (type != nullptr) *type = t;
  return r;
}

int zor_wait_for_frame(void) {
  if (pAfeCtx == nullptr) return 0;
  sAfeContext& c = *pAfeCtx;
  Lock command(c.mutex_command);
  uint16_t& e = c.spi_event_code;
  static const char* const kAck = "[AFE_SPI_Thread] Get SPI Data Ack";
  if ((e & ZOR_EVENT_RESET) != 0) {
    e = static_cast<uint16_t>(e & ~ZOR_EVENT_RESET);
    TOUCH_LOG(2, "%s", kAck);
    TOUCH_LOG(2, "[AFE_SPI_Thread] Reset signal detected. Triggering AFE init.");
    return -1;
  }
  if ((e & ZOR_EVENT_SUSPEND) != 0) {
    e = static_cast<uint16_t>(e & ~ZOR_EVENT_SUSPEND);
    TOUCH_LOG(2, "%s", kAck);
    TOUCH_LOG(2, "[AFE_SPI_Thread] Suspend signal detected. Stopping mTouchAfeIrqSignalQ wait.");
    return -2;
  }
  if ((e & ZOR_EVENT_TIMEOUT) != 0) {
    e = static_cast<uint16_t>(e & ~ZOR_EVENT_TIMEOUT);
    TOUCH_LOG(2, "%s", kAck);
    TOUCH_LOG(2, "[AFE_SPI_Thread] Timeout signal detected. Stopping mTouchAfeIrqSignalQ wait.");
    return -3;
  }
  if ((e & ZOR_EVENT_TTW) != 0) {
    e = static_cast<uint16_t>(e & ~ZOR_EVENT_TTW);
    const uint16_t type = zor_ttw_data_type();
    if (type == 64) {
      TOUCH_LOG(2, "Gesture from irq");
      return 1;
    }
    if (type == 32) {
      TOUCH_LOG(2, "Double tap from irq");
      return 1;
    }
    return 0;
  }
  if ((e & ZOR_EVENT_FRAME_READY) != 0) e = static_cast<uint16_t>(e & ~ZOR_EVENT_FRAME_READY);
  return 0;
}

void zor_get_frame(void* data, int ret) {
  if (pAfeCtx == nullptr || data == nullptr) {
    TOUCH_LOG(3, "%s: chip is uninitialized!", "zor_get_frame");
    return;
  }
  sAfeContext& c = *pAfeCtx;
  // An exit releases the chip record under this lock while the step may
  // still be converting its last frame.
  Lock command_held(c.mutex_command);
  if (chip == nullptr) {
    TOUCH_LOG(3, "%s: chip is uninitialized!", "zor_get_frame");
    return;
  }
  sZorFrameData& out = *static_cast<sZorFrameData*>(data);
  if (ret == 0) {
    Lock guard(c.mutex_data);
    const sZorFrameData& f = c.frame;
    out.notify = f.notify;
    out.time_us = f.time_us;
    out.frame_id = f.frame_id;
    out.numRx = f.numRx;
    out.numTx = f.numTx;
    out.numBkgndScan = f.numBkgndScan;
    out.numSelfCapTxScan = f.numSelfCapTxScan;
    out.numSelfCapRxScan = f.numSelfCapRxScan;
    out.frame_type = f.frame_type;
    out.scan_mode = f.scan_mode;
    out.scan_interval = f.scan_interval;
    out.burst_freq = f.burst_freq;
    out.op_pt_index = f.op_pt_index;
    out.bEarlyWakeUp = f.bEarlyWakeUp;
    out.numButton = f.numButton;
    out.numButtonPrimaryScan = f.numButtonPrimaryScan;
    out.numButtonTx = f.numButtonTx;
    if (out.data == nullptr) return;
    if (f.frame_type == ZOR_AFE_TEST) {
      const size_t n = static_cast<size_t>(f.numRx) * f.numTx * sizeof(int16_t);
      const size_t bytes = n < c.frame_size ? n : c.frame_size;
      std::memcpy(out.data, f.data, bytes);
    } else if (f.frame_type == ZOR_NOISE_SENSE) {
      if (chip->frame_process.process_noiseframe != nullptr) chip->frame_process.process_noiseframe(out.data, f.data);
    } else if (f.frame_type == ZOR_HYBRID) {
      if (chip->frame_process.pre_process != nullptr) {
        chip->frame_process.pre_process(out.data, f.data);
        if (c.UpdateBaseline == 1 && out.baseline != nullptr) chip->frame_process.pre_process(out.baseline, f.baseline);
      }
    }
    return;
  }
  if (ret == 1) {
    TOUCH_LOG(2, "No touch frames, this is TTW");
    return;
  }
  if (ret == -3 || ret == -1) {
    if (ret == -1) TOUCH_LOG(2, "[AFE_SPI_Thread] Found IRQ in unsupported state");
    TOUCH_LOG(2, "[AFE_SPI_Thread] Found IRQ / IDLE timeout");
    Lock command(c.mutex_command);
    TOUCH_LOG(2, "[AFE_SPI_Thread] Reinitializing AFE");
    (void)chip->access.chip.disable_irq();
    return;
  }
  TOUCH_LOG(2, "[AFE_SPI_Thread] Skipped frame conversion due to SUSPEND");
}

int zor_irq_change_island_mode(int8_t isIsland) {
  (void)isIsland;
  (void)touch_irq_stop();
  return 0;
}

int zor_suspend(void) {
  if (pAfeCtx == nullptr || chip == nullptr) return -1;
  sAfeContext& c = *pAfeCtx;
  Lock command(c.mutex_command);
  int r = 0;
  (void)chip->access.chip.disable_irq();
  (void)touch_timer_stop(TOUCH_TIMER_IRQ_WATCHDOG);
  c.set_irq_timer_flag = 0;
  c.spi_event_code = ZOR_EVENT_SUSPEND;
  if (c.Talo_idle == 1) {
    TOUCH_LOG(2, "%s: Already in TALO active idle state! Command TALO to stop scan", "zor_suspend");
    if (chip->scan.stop_scan_mcu != nullptr) r |= chip->scan.stop_scan_mcu();
  } else if (c.Talo_idle == 0) {
    TOUCH_LOG(2, "%s: Not in TALO active idle state! Stopping scan", "zor_suspend");
    if (chip->scan.stop_scan != nullptr) r |= chip->scan.stop_scan();
    if (chip->scan.stop_scan_workaround != nullptr) r |= chip->scan.stop_scan_workaround();
  }
  prepareToLoadfirmwareonresume();
  r |= static_cast<int>(touch_spi_suspend());
  stop_timer();
  (void)chip_reset_pin(true);
  Zeb_BusyWait(100);
  for (const TouchPowerCfg& rail : touch_platform.sTouchPowerCfg) {
    if (rail.name[0] == '\0') continue;
    const int k = static_cast<int>(touch_kwv_set(rail.id, TS_POWER_MODE_LPM));
    if (k != 0) {
      TOUCH_LOG(3, "%s: failed to set power rail %s to LPM (%d)", "zor_suspend", rail.name, k);
      trace(113);
    }
    r |= k;
  }
  r |= static_cast<int>(touch_gpio_config(touch_platform.sIrqCfg.GpioNum, touch_platform.sIrqCfg.Suspend));
  r |= static_cast<int>(touch_gpio_config(touch_platform.sResetCfg.GpioNum, touch_platform.sResetCfg.Suspend));
  return r;
}

void zor_irq_timeout_handler(void) {
  if (pAfeCtx == nullptr) return;
  sAfeContext& c = *pAfeCtx;
  Lock command(c.mutex_command);
  TOUCH_LOG(3, "%s: IRQ Timeout Happened", "zor_irq_timeout_handler");
  trace(177);
  (void)touch_timer_stop(TOUCH_TIMER_IRQ_WATCHDOG);
  if (c.set_irq_timer_flag == 1) {
    c.set_irq_timer_flag = 0;
    (void)zor_register_dump();
    c.spi_event_code = static_cast<uint16_t>(c.spi_event_code | ZOR_EVENT_TIMEOUT);
    TOUCH_LOG(3, "%s: IRQ timeout happened: Triggering Timeout Signal to Restart AFE", "zor_irq_timeout_handler");
    trace(178);
  } else {
    TOUCH_LOG(3, "%s: Nothing to handle as the timeout not enabled", "zor_irq_timeout_handler");
    trace(179);
  }
}
