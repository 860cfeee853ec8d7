// The AFE abstraction the framework drives: the state machine over the
// controller driver, the SPI receiver thread and its frame step, the
// parameter records, and the thin touch-to-wake and console operations.
//
//   CLOSED --open--> BEFINIT --init--> NORMAL --suspend, mask 0--> STANDBY
//   NORMAL --suspend, mask set--> TALO_TTW (island frame path, TALO gestures)
//   NORMAL --exit--> BEFINIT; STANDBY, TALO_TTW --exit--> unchanged
//   STANDBY --init--> NORMAL (controller brought up again)
//   TALO_TTW --init--> NORMAL (touch-to-wake left, no bring-up)
//   TALO_TTW --suspend, mask 0--> STANDBY
//   NORMAL, TALO_TTW --reset or watchdog seen by a frame step--> BEFINIT
//   BEFINIT/STANDBY/TALO_TTW --close--> CLOSED
//
// The island flag (driver is_in_timg) is set exactly while the HAL is in
// TALO_TTW with the touch-to-wake programme running; every way out clears it.
//
// Only afe_hal_ names leave this file, so a program that links a fake AFE of
// the same names never pulls it in.
#include <atomic>
#include <cstring>
#include <utility>

#include "afe_config.h"
#include "afe_hal.h"
#include "afe_hal_internal.h"
#include "mmOSAL.h"
#include "touch_platform.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zor_chip.h"
#include "zor_driver.h"
#include "zor_inspection_drv.h"
#include "zor_irq.h"

namespace {

constexpr uint8_t kTraceFile = 1;
void trace(uint16_t code) { ZebDebugTrace(ZEB_TRACE_AREA_AFE, kTraceFile, code); }
// The island frame step writes the island rings under the island twin's number.
constexpr uint8_t kTraceFileIsland = 2;
void trace_timg(uint16_t code) { ZebDebugTrace_tImg(ZEB_TRACE_AREA_AFE, kTraceFileIsland, code); }
void trace_info(uint16_t code) {
  ZebDebugTrace(static_cast<uint8_t>(ZEB_TRACE_AREA_AFE | ZEB_TRACE_INFO), kTraceFile, code);
}

// The receiver thread's information words: exit, a start while paused, and
// the pause and exit of the frame loop.
constexpr uint16_t kTraceThreadExit = 0x1a0;
constexpr uint16_t kTracePausedStart = 0x1a1;
constexpr uint16_t kTraceLoopPause = 0x1a2;
constexpr uint16_t kTraceLoopExit = 0x1a3;

enum : int { SPI_THREAD_EXIT_SIG = 0, SPI_THREAD_START_SIG = 1, SPI_THREAD_STOP_SIG = 2, SPI_THREAD_MAX_SIGNALS = 3 };

struct afe_hal_param {
  afe_hal_state state;
  MM_HANDLE afehal_mutex;
  bool shared_config_init;
};

struct sSpiReceiverThread {
  char name[20];
  MM_HANDLE handle;
  uint32_t nPriority;
  MM_HANDLE signalQ;
  MM_HANDLE signal[SPI_THREAD_MAX_SIGNALS];
  std::atomic<bool> bThreadPaused;
  // A START that found the thread paused; the STOP that follows runs it.
  bool start_deferred;
  bool exists;
};

struct sDataReceiverThread {
  uint8_t nCounter;
  sZorFrameData data;
  MM_HANDLE mutex;
  uint16_t BL_Update;
};

afe_hal_param g_param;
// A controller brought up again after a reset or time-out in touch-to-wake
// returns to it (the framework is still stopped). Under the HAL lock.
bool g_back_to_ttw = false;
// Touch frames lost before the next one is handed over: the receiver thread
// brought the controller up again, or the controller was silent for longer
// than the tracking can bridge. The framework is told with that frame.
std::atomic<bool> g_brought_up_again{false};
constexpr uint64_t kSilentGapUs = 150000;
uint64_t g_last_touch_frame_us = 0;  // receiver thread only
std::atomic<bool> g_touch_frame_seen{false};
sSpiReceiverThread m_SpiReceiverThread;
sDataReceiverThread DataRxThread;
// The framework's callbacks change (registration) while the receiver may be
// reading them: both sides copy them under cb_lock, held for the copy alone.
afe_hal_cb_interface zeb_hal_cb_int;
std::atomic_flag cb_lock = ATOMIC_FLAG_INIT;
std::atomic<void*> pZeb_CallbackArg{nullptr};
// The island report: one static record, handed to the framework's island
// callback with its own argument.
afe_hal_frame_data frame_data_timg;
std::atomic<void*> pZeb_CallbackArg_timg{nullptr};

afe_hal_cb_interface callbacks(void) {
  while (cb_lock.test_and_set(std::memory_order_acquire)) {}
  const afe_hal_cb_interface cb = zeb_hal_cb_int;
  cb_lock.clear(std::memory_order_release);
  return cb;
}

// The state under the HAL lock, for readers outside it.
std::atomic<uint8_t> g_state_seen{AFE_HAL_STATE_CLOSED};

void set_state(afe_hal_state s) {
  g_param.state = s;
  g_state_seen.store(s);
}

using HalLock = AfeHalLock;

bool in(afe_hal_state s, std::initializer_list<afe_hal_state> allowed) {
  for (afe_hal_state a : allowed) {
    if (a == s) return true;
  }
  return false;
}

// ---- receiver thread ----

afe_hal_err afe_hal_get_spi_data(void);

void give_back(void* frame, void* baseline, void* record) {
  const afe_hal_cb_interface cb = callbacks();
  if (frame != nullptr && cb.return_mmapbuffer_to_queue_cb != nullptr &&
      cb.return_mmapbuffer_to_queue_cb(pZeb_CallbackArg, frame) == 0) {
    trace(0xc1);
    TOUCH_LOG(3, "[AFE_SPI_Thread] afe_hal_get_spi_data() Failed to clear memory");
  }
  if (baseline != nullptr && cb.return_mmapbuffer_to_queue_cb != nullptr &&
      cb.return_mmapbuffer_to_queue_cb(pZeb_CallbackArg, baseline) == 0) {
    trace(0xc2);
    TOUCH_LOG(3, "[AFE_SPI_Thread] afe_hal_get_spi_data() Failed to clear memory");
  }
  if (record != nullptr && cb.return_halframedata_to_queue_cb != nullptr &&
      cb.return_halframedata_to_queue_cb(pZeb_CallbackArg, record) == 0) {
    trace(0xc3);
    TOUCH_LOG(3, "[AFE_SPI_Thread] afe_hal_get_spi_data() Failed to clear memory");
  }
}

int signal_index(void* arg) {
  for (int i = 0; i < SPI_THREAD_MAX_SIGNALS; ++i) {
    if (arg == &m_SpiReceiverThread.signal[i]) return i;
  }
  return -1;
}

// The island flag is read by the receiver thread between steps.
bool island_flag(void) {
  if (pAfeCtx == nullptr) return false;
  return std::atomic_ref<bool>(pAfeCtx->is_in_timg).load();
}

void set_island_flag(bool on) {
  if (pAfeCtx != nullptr) std::atomic_ref<bool>(pAfeCtx->is_in_timg).store(on);
}

afe_hal_err afe_hal_get_spi_data_timg(void);

void run_steps(void) {
  while (!m_SpiReceiverThread.bThreadPaused.load()) {
    if (island_flag() && chip_timg != nullptr) {
      (void)afe_hal_get_spi_data_timg();
    } else {
      (void)afe_hal_get_spi_data();
    }
  }
  TOUCH_LOG(2, "PAUSE Detected");
  trace_info(kTraceLoopPause);
  TOUCH_LOG(2, "EXIT Detected");
  trace_info(kTraceLoopExit);
}

void afe_hal_spi_receiver_thread(void* argument) {
  (void)argument;
  sSpiReceiverThread& t = m_SpiReceiverThread;
  for (;;) {
    void* arg = nullptr;
    if (MM_SignalQ_Wait(t.signalQ, &arg) != 0) continue;
    const int index = signal_index(arg);
    if (index < 0) continue;
    (void)MM_Signal_Reset(t.signal[index]);
    if (index == SPI_THREAD_EXIT_SIG) {
      TOUCH_LOG(2, "EXIT Detected");
      trace_info(kTraceThreadExit);
      (void)MM_Thread_Exit(t.handle, 0);
      return;
    }
    if (index == SPI_THREAD_STOP_SIG) {
      t.bThreadPaused.store(false);
      // A start that came in before this stop was handled is not lost.
      // A start that a stop has already overtaken (the HAL suspended
      // again) is dropped: its steps would find nothing to wait for.
      const uint8_t now = g_state_seen.load();
      if (t.start_deferred &&
          (now == AFE_HAL_STATE_NORMAL || now == AFE_HAL_STATE_SCAN_FREQUENCY || now == AFE_HAL_STATE_TALO_TTW)) {
        t.start_deferred = false;
        run_steps();
      }
      t.start_deferred = false;
      continue;
    }
    if (t.bThreadPaused.load()) {
      t.start_deferred = true;
      TOUCH_LOG(2, "PAUSE Detected");
      trace_info(kTracePausedStart);
      continue;
    }
    run_steps();
  }
}

int afe_hal_create_spi_thread(void) {
  sSpiReceiverThread& t = m_SpiReceiverThread;
  if (t.exists) return 1;  // a retried open keeps the thread of the first
  if (MM_SignalQ_Create_tImg(&t.signalQ) != 0) {
    TOUCH_LOG(3, "[AFE_SPI_Thread] MM_SignalQ_Create failed");
    trace(0x171);
    return 0;
  }
  for (int i = 0; i < SPI_THREAD_MAX_SIGNALS; ++i) {
    if (MM_Signal_Create(t.signalQ, &t.signal[i], nullptr, &t.signal[i]) != 0) {
      TOUCH_LOG(3, "[AFE_SPI_Thread] MM_Signal_Create pThread->signal[%d] failed", i);
      trace(0x172);
      for (int k = i - 1; k >= 0; --k) (void)MM_Signal_Release(t.signal[k]);
      (void)MM_SignalQ_Release_tImg(t.signalQ);
      t.signalQ = nullptr;
      return 0;
    }
  }
  set_island_flag(false);
  std::strncpy(t.name, "SPI_TOUCH", sizeof t.name - 1);
  t.nPriority = 50;
  t.bThreadPaused.store(false);
  t.start_deferred = false;
  if (MM_Thread_CreateEx_tImg(static_cast<int>(t.nPriority), 0, afe_hal_spi_receiver_thread, nullptr, 12288, t.name,
                              &t.handle) != 0) {
    TOUCH_LOG(3, "[AFE_SPI_Thread] MM_Thread_CreateEx failed");
    trace(0x181);
    for (int k = SPI_THREAD_MAX_SIGNALS - 1; k >= 0; --k) (void)MM_Signal_Release(t.signal[k]);
    (void)MM_SignalQ_Release_tImg(t.signalQ);
    t.signalQ = nullptr;
    return 0;
  }
  t.exists = true;
  return 1;
}

void teardown_thread(void) {
  sSpiReceiverThread& t = m_SpiReceiverThread;
  if (!t.exists) return;
  if (MM_Signal_Set(t.signal[SPI_THREAD_EXIT_SIG]) != 0) {
    trace(0x191);
    TOUCH_LOG(3, "SPI Thread exit signal set failed");
    return;
  }
  // A step blocked in the interrupt wait is released to see the exit.
  t.bThreadPaused.store(true);
  (void)touch_irq_stop();
  int code = 0;
  if (MM_Thread_Join(t.handle, &code) != 0) {
    trace(0x192);
    TOUCH_LOG(3, "SPI thread join failed");
    return;
  }
  for (int i = 0; i < SPI_THREAD_MAX_SIGNALS; ++i) {
    if (MM_Signal_Release(t.signal[i]) != 0) {
      trace(0x193);
      TOUCH_LOG(3, "[AFE_SPI_Thread] MM_Signal_Release pThread->signal[%d] failed", i);
    }
  }
  if (MM_SignalQ_Release_tImg(t.signalQ) != 0) {
    trace(0x194);
    TOUCH_LOG(3, "[AFE_SPI_Thread] MM_SignalQ_Release failed");
  }
  if (MM_Thread_Release_tImg(t.handle) != 0) {
    trace(0x195);
    TOUCH_LOG(3, "SPI thread release failed");
  }
  std::memset(static_cast<void*>(t.signal), 0, sizeof t.signal);
  t.signalQ = nullptr;
  t.handle = nullptr;
  t.exists = false;
}

void set_entry(AfeOffsetSizeType& e, int offset, int size) {
  e.offset = static_cast<int16_t>(offset);
  e.size = static_cast<int16_t>(size);
}

int end_of(const AfeOffsetSizeType& e) { return e.offset + e.size; }

void populate_afe_offset_struct(AfeMemoryMappedBufferType* m, uint16_t frame_type, const sZorFrameData* d) {
  const int R = d->numRx, T = d->numTx, B = d->numBkgndScan, SR = d->numSelfCapRxScan, ST = d->numSelfCapTxScan;
  // The key count is the one the driver copied from the sensor configuration
  // with the frame's other counts: the frame's own layout, and no read of a
  // configuration the owner may be rewriting while this thread runs.
  const int K = d->numButton, KP = d->numButtonPrimaryScan, KT = d->numButtonTx;
  AfeOffsetSizeType& primary = m->Region2D.PrimaryCapWithBackgroundNoise;
  primary.offset = 0;
  if (frame_type == ZOR_NOISE_SENSE) {
    primary.size = static_cast<int16_t>(2 * R * T);
    if (K != 0) set_entry(m->Buttons.PrimaryCap, end_of(primary), 2 * K * KP);
    return;
  }
  primary.size = static_cast<int16_t>(2 * R * (T + B));
  const AfeOffsetSizeType* last = &primary;
  if (SR != 0) {
    set_entry(m->Region2D.ConcurrentSelfCapRx, end_of(primary), 2 * SR * R);
    last = &m->Region2D.ConcurrentSelfCapRx;
  }
  if (ST != 0) {
    set_entry(m->Region2D.ConcurrentSelfCapTx, end_of(*last), 2 * ST * T);
    last = &m->Region2D.ConcurrentSelfCapTx;
  }
  if (K == 0) return;
  set_entry(m->Buttons.PrimaryCap, end_of(*last), 2 * K * KP);
  set_entry(m->Buttons.BackgroundNoise, end_of(m->Buttons.PrimaryCap), 2 * K * B);
  const AfeOffsetSizeType* key_last = &m->Buttons.BackgroundNoise;
  if (SR != 0) {
    set_entry(m->Buttons.ConcurrentSelfCapRx, end_of(*key_last), 2 * K * SR);
    key_last = &m->Buttons.ConcurrentSelfCapRx;
  }
  if (ST != 0) set_entry(m->Buttons.ConcurrentSelfCapTx, end_of(*key_last), 2 * KT * ST);
}

void bring_up_again(bool back_to_ttw) {
  if (afe_hal_init() != AFE_HAL_OK) return;
  g_brought_up_again.store(true);
  if (!back_to_ttw) return;
  TOUCH_LOG(2, "[AFE_SPI_Thread] Controller up again, returning to touch-to-wake");
  (void)afe_hal_suspend();
}

// A reset or time-out brings the controller up again, unless a stop came in
// meanwhile: then the next start does it. A controller that was watching for
// touch-to-wake goes back to it, since the framework is still stopped.
void reinitialise(void) {
  HalLock lock;
  if (!in(g_param.state, {AFE_HAL_STATE_NORMAL, AFE_HAL_STATE_SCAN_FREQUENCY, AFE_HAL_STATE_TALO_TTW})) return;
  const bool was_in_ttw = g_param.state == AFE_HAL_STATE_TALO_TTW;
  set_state(AFE_HAL_STATE_BEFINIT);
  set_island_flag(false);
  trace(0xb7);
  TOUCH_LOG(3, "[AFE_SPI_Thread] Reinitializing the AFE");
  bring_up_again(was_in_ttw);
}

afe_hal_err afe_hal_get_spi_data(void) {
  {
    HalLock lock;
    const afe_hal_state s = g_param.state;
    if (s == AFE_HAL_STATE_BEFINIT) {
      bring_up_again(std::exchange(g_back_to_ttw, false));
      return AFE_HAL_OK;
    }
    if (!in(s, {AFE_HAL_STATE_NORMAL, AFE_HAL_STATE_SCAN_FREQUENCY, AFE_HAL_STATE_TALO_TTW})) return AFE_HAL_ESTATE;
  }
  (void)MM_CriticalSection_Enter(DataRxThread.mutex);
  DataRxThread.nCounter = static_cast<uint8_t>(DataRxThread.nCounter + 1);
  (void)MM_CriticalSection_Leave(DataRxThread.mutex);

  const int w = zor_irq_line_left_asserted() ? TOUCH_IRQ_WAIT_INTERRUPT : touch_irq_wait();
  if (w == TOUCH_IRQ_WAIT_INTERRUPT) {
    const int r = zor_irq_handler(pAfeCtx, 0);
    // Nothing to report: the edge's cause was served already.
    if (r == -4) return AFE_HAL_OK;
    if (r < 0) {
      TOUCH_LOG(3, "[AFE_SPI_Thread] irq_handler returned error! return value:%d", r);
      trace(0xb1);
      // A re-initialisation request is served below: the event word carries
      // it. Left for the watchdog, it would never be served where none runs
      // (idle, touch-to-wake).
      if (r != -3) return AFE_HAL_OK;
    }
  } else if (w == TOUCH_IRQ_WAIT_CLOSING) {
    TOUCH_LOG(2, "[AFE_IRQ_Thread] Got driver close signal. Exit thread");
    // The thread is joined by afe_hal_close; the steps stop here.
    m_SpiReceiverThread.bThreadPaused.store(true);
    return AFE_HAL_EIO;
  } else if (w == TOUCH_IRQ_WAIT_TIMEOUT) {
    TOUCH_LOG(3, "[AFE_IRQ_Thread] IRQ timeout detected. Attempting to reset AFE");
    if (pAfeCtx != nullptr && pAfeCtx->set_irq_timer_flag != 0) {
      zor_irq_timeout_handler();
    } else {
      TOUCH_LOG(3, "Unexpected event! Neither IRQ or IDLE timer started but got timeout indication!");
    }
  } else if (w == TOUCH_IRQ_WAIT_STOPPED) {
    return AFE_HAL_EOTHER;
  } else {
    TOUCH_LOG(3, "[AFE_IRQ_Thread] Got error signal %d!", w);
    trace(0xb0);
    return AFE_HAL_EIO;
  }

  const int code = zor_wait_for_frame();
  // The interrupt handler's mark of an inspection job's frame belongs to this
  // step alone: taken here, so that a step that loses its frame (no record,
  // no buffer) does not leave it for the next touch frame.
  const bool test_frame = zor_swap_ttw_data_type(ZOR_AFE_TEST_MARK, 0);
  const afe_hal_cb_interface cb = callbacks();
  if (cb.get_halframedata_from_queue_cb == nullptr) {
    TOUCH_LOG(3, "[AFE_SPI_Thread] get_halframedata_from_queue_cb not defined!");
    if (code == -1 || code == -3) reinitialise();
    return AFE_HAL_OK;
  }
  void* rec = nullptr;
  if (cb.get_halframedata_from_queue_cb(pZeb_CallbackArg, &rec) == 0) {
    TOUCH_LOG(3, "[AFE_SPI_Thread] afe_hal_get_spi_data() Failed to get HALFrameData memory");
    trace(0xb2);
    // A reset or time-out still restarts the controller when the pool is dry.
    if (code == -1 || code == -3) reinitialise();
    return AFE_HAL_OK;
  }
  if (rec == nullptr) {
    TOUCH_LOG(3, "[AFE_SPI_Thread] Did not properly fetch frame buffer from queue");
    give_back(nullptr, nullptr, rec);
    return AFE_HAL_OK;
  }
  afe_hal_frame_data* record = static_cast<afe_hal_frame_data*>(rec);
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  sZorFrameData& d = DataRxThread.data;
  d.data = nullptr;
  d.baseline = nullptr;
  void* frame = nullptr;
  void* baseline = nullptr;
  if (cb.get_mmap_buffer_from_queue_cb == nullptr) {
    TOUCH_LOG(3, "[AFE_SPI_Thread] get_mmap_buffer_from_queue_cb not defined!");
    give_back(nullptr, nullptr, record);
    return AFE_HAL_OK;
  }
  if (cb.get_mmap_buffer_from_queue_cb(pZeb_CallbackArg, &frame) == 0 || frame == nullptr) {
    TOUCH_LOG(3, "[AFE_SPI_Thread] afe_hal_get_spi_data() Failed to get memory");
    trace(0xb3);
    give_back(nullptr, nullptr, record);
    if (code == -1 || code == -3) reinitialise();
    return AFE_HAL_OK;
  }
  if (cb.get_mmap_buffer_from_queue_cb(pZeb_CallbackArg, &baseline) == 0 || baseline == nullptr) {
    TOUCH_LOG(3, "[AFE_SPI_Thread] afe_hal_get_spi_data() Failed to get memory");
    trace(0xb4);
    give_back(frame, nullptr, record);
    if (code == -1 || code == -3) reinitialise();
    return AFE_HAL_OK;
  }
  d.data = static_cast<int16_t*>(frame);
  d.baseline = static_cast<int16_t*>(baseline);
  // The chip record goes away under the command lock at exit: it is read under it.
  bool drop = false;
  if (pAfeCtx != nullptr) {
    (void)MM_CriticalSection_Enter(pAfeCtx->mutex_command);
    drop = chip != nullptr && pAfeCtx->num_of_frames_since_por < chip->init.num_of_frames_to_drop_on_por;
    if (drop) ++pAfeCtx->num_of_frames_since_por;
    (void)MM_CriticalSection_Leave(pAfeCtx->mutex_command);
  }
  if (drop) {
    give_back(frame, baseline, record);
    return AFE_HAL_OK;
  }
  zor_get_frame(&d, code);
  if (code == -1 || code == -3) {
    if (code == -1) {
      trace(0xb5);
      TOUCH_LOG(3, "[AFE_SPI_Thread] zor_get_frame() indicated RESET signal");
    } else {
      trace(0xb6);
      TOUCH_LOG(3, "[AFE_SPI_Thread] zor_get_frame() indicated TIMEOUT signal");
    }
    give_back(frame, baseline, record);
    reinitialise();
    return AFE_HAL_OK;
  }
  if (code == -2) {
    TOUCH_LOG(2, "[AFE_SPI_Thread] zor_get_frame() indicated SUSPEND signal");
    give_back(frame, baseline, record);
    return AFE_HAL_OK;
  }
  if (code != 0 && code != 1) {
    TOUCH_LOG(3, "Unsupported return value:%d", code);
    trace(0xb8);
    give_back(frame, baseline, record);
    return AFE_HAL_OK;
  }
  // A wake-up whose frame the handler did not read has nothing to hand over
  // (a failed read never reaches the framework as a good frame).
  if (code == 0 && d.frame_type == 0) {
    give_back(frame, baseline, record);
    return AFE_HAL_OK;
  }
  record->time_us = d.time_us;
  record->frame = d.data;
  record->frameLen = static_cast<int32_t>(d.numRx) * 1000 + static_cast<uint8_t>(d.numTx + d.numBkgndScan);
  record->notify = d.notify;
  record->frame_id = d.frame_id;
  record->frame_type = d.frame_type;
  record->scan_mode = d.scan_mode;
  record->burst_freq = d.burst_freq;
  record->op_pt_index = d.op_pt_index;
  record->scan_interval = d.scan_interval;
  record->numRx = d.numRx;
  record->numTx = static_cast<uint8_t>(d.numTx + d.numBkgndScan);
  record->numBkgndScan = d.numBkgndScan;
  record->numSelfRxScan = d.numSelfCapRxScan;
  record->numSelfTxScan = d.numSelfCapTxScan;
  record->numButton = d.numButton;
  record->numButtonPrimaryScan = d.numButtonPrimaryScan;
  record->numButtonTx = d.numButtonTx;
  record->bUseOffset = 1;
  std::memset(&record->dataOffsetSize, 0xFF, sizeof record->dataOffsetSize);
  populate_afe_offset_struct(&record->dataOffsetSize, d.frame_type, &d);
  record->power_mode = AFE_HAL_POWER_MODE_ACTIVE;
  record->bEarlyWakeUp = d.bEarlyWakeUp;
  if (code == 0) {
    record->type_of_afe_data = AFE_HAL_FRAME_DATA;
    if (test_frame) record->type_of_afe_data = AFE_HAL_TEST_DATA;
    if (record->type_of_afe_data == AFE_HAL_FRAME_DATA) {
      const bool restarted = g_brought_up_again.exchange(false);
      const bool silent = g_touch_frame_seen.load() && d.time_us - g_last_touch_frame_us > kSilentGapUs;
      if (restarted || silent) {
        TOUCH_LOG(2, "[AFE_SPI_Thread] Frames lost before frame %u (%s)", static_cast<unsigned>(d.frame_id),
                  restarted ? "AFE brought up again" : "controller silent");
        record->bFramesLost = 1;
      }
      g_last_touch_frame_us = d.time_us;
      g_touch_frame_seen.store(true);
    }
  } else {
    record->type_of_afe_data = AFE_HAL_TTW_DATA;
  }
  if (pAfeCtx != nullptr && pAfeCtx->UpdateBaseline == 1) {
    pAfeCtx->UpdateBaseline = 0;
    record->bBlUpdate = 1;
    record->baseline = d.baseline;
    std::memset(&record->baselineOffsetSize, 0xFF, sizeof record->baselineOffsetSize);
    populate_afe_offset_struct(&record->baselineOffsetSize, d.frame_type, &d);
  } else if (cb.return_mmapbuffer_to_queue_cb != nullptr &&
             cb.return_mmapbuffer_to_queue_cb(pZeb_CallbackArg, baseline) == 0) {
    TOUCH_LOG(3, "[AFE_SPI_Thread] afe_hal_get_spi_data() Failed to clear baseline memory");
    trace(0xb9);
  }
  if (cb.frame_cb != nullptr) {
    (void)cb.frame_cb(record, pZeb_CallbackArg);
    return AFE_HAL_OK;
  }
  trace(0xc0);
  TOUCH_LOG(3, "Callback is not registered as yet");
  give_back(frame, record->baseline, record);
  return AFE_HAL_OK;
}

// One island frame step: an MCU report read by the island interrupt path
// and, for a double tap or strokes, the static island record handed to the
// framework's island callback. Touch frames are read and cleared only.
afe_hal_err afe_hal_get_spi_data_timg(void) {
  const uint8_t s = g_state_seen.load();
  if (s != AFE_HAL_STATE_NORMAL && s != AFE_HAL_STATE_SCAN_FREQUENCY && s != AFE_HAL_STATE_TALO_TTW) {
    TOUCH_LOG(3, "get_spi_data(): Invalid HAL State [%d]", s);
    trace_timg(0xe8);
  }
  (void)MM_CriticalSection_Enter(DataRxThread.mutex);
  DataRxThread.nCounter = static_cast<uint8_t>(DataRxThread.nCounter + 1);
  (void)MM_CriticalSection_Leave(DataRxThread.mutex);
  const int w = touch_irq_wait();
  if (w == TOUCH_IRQ_WAIT_CLOSING) {
    trace_timg(0xe9);
    return AFE_HAL_EIO;
  }
  if (w == TOUCH_IRQ_WAIT_TIMEOUT) {
    TOUCH_LOG(3, "TIMEOUT Detected");
    trace_timg(0xea);
    return AFE_HAL_EIO;
  }
  if (w == TOUCH_IRQ_WAIT_STOPPED) return AFE_HAL_EOTHER;
  if (w != TOUCH_IRQ_WAIT_INTERRUPT) {
    TOUCH_LOG(3, "ERROR Detected (%d)", w);
    trace_timg(0xeb);
    return AFE_HAL_EIO;
  }
  const int h = zor_irq_handler_timg(pAfeCtx, 0);
  if (h < 0) {
    TOUCH_LOG(3, "ERROR Detected (%d)", h);
    trace_timg(0xec);
    // A reset is served below: the event word carries it.
    if (h != -3) return AFE_HAL_OK;
  }
  const int code = zor_wait_for_frame_timg();
  std::memset(static_cast<void*>(&frame_data_timg), 0, sizeof frame_data_timg);
  zor_get_frame_timg(nullptr, code);
  if (code == -1 || code == -3) {
    TOUCH_LOG(3, code == -1 ? "RESET Detected" : "TIMEOUT Detected");
    trace_timg(0xed);
    {
      HalLock lock;
      set_state(AFE_HAL_STATE_BEFINIT);
      // The next step is a big-image one: it brings the controller up again.
      set_island_flag(false);
      g_back_to_ttw = true;
    }
    TOUCH_LOG(3, "REINIT Detected");
    trace_timg(0xee);
    return AFE_HAL_OK;
  }
  if (code == -2) return AFE_HAL_OK;
  frame_data_timg.bUseOffset = 1;
  frame_data_timg.bBlUpdate = 0;
  frame_data_timg.baseline = nullptr;
  frame_data_timg.frameLen = static_cast<int32_t>(frame_data_timg.numRx) * 1000 + frame_data_timg.numTx;
  if (code == 0) {
    TOUCH_LOG(3, "Not supported in tImage");
    trace_timg(0xef);
    return AFE_HAL_OK;
  }
  if (code != 1) {
    TOUCH_LOG(3, "ERROR Detected (%d)", code);
    trace_timg(0xf0);
    return AFE_HAL_OK;
  }
  frame_data_timg.type_of_afe_data = AFE_HAL_TTW_DATA;
  const afe_hal_cb_interface cb = callbacks();
  if (cb.frame_cb_timg != nullptr) (void)cb.frame_cb_timg(&frame_data_timg, pZeb_CallbackArg_timg);
  return AFE_HAL_OK;
}

// Leaves touch-to-wake through the AFE-mode update (caller holds the HAL
// lock); the update's result.
int leave_ttw(void) {
  if (pAfeCtx->Talo_idle == 1) pAfeCtx->Talo_idle = 0;
  afe_hal_stage_afe_mode(1);
  return static_cast<int>(afe_hal_update_params());
}

// The panel orientation of the framework's shared geometry, into the
// driver's touch-to-wake record; tried again at the next init on failure.
void read_shared_config(void) {
  const afe_hal_cb_interface cb = callbacks();
  if (g_param.shared_config_init || pAfeCtx == nullptr || cb.get_sensor_orientation_cb == nullptr) return;
  uint8_t fx = 0, fy = 0, swap = 0;
  if (cb.get_sensor_orientation_cb(pZeb_CallbackArg, &fx, &fy, &swap) == 0) return;
  pAfeCtx->AUEInfo.sensorFlipX = fx != 0;
  pAfeCtx->AUEInfo.sensorFlipY = fy != 0;
  pAfeCtx->AUEInfo.coordSwapXY = swap != 0;
  g_param.shared_config_init = true;
}

}  // namespace

afe_hal_hw_cap g_hw_cap;
afe_hal_op_pt g_op_pt[AFE_HAL_MAX_OP_PTS];

AfeHalLock::AfeHalLock() : ZorLock(g_param.afehal_mutex) {}
afe_hal_state afe_hal_state_now(void) { return g_param.state; }
void afe_hal_enter_ttw_state(void) { set_state(AFE_HAL_STATE_TALO_TTW); }
void afe_hal_set_island(bool on) { set_island_flag(on); }

// ---- lifecycle ----

afe_hal_err afe_hal_open(void) {
  if (g_param.state != AFE_HAL_STATE_CLOSED) {
    TOUCH_LOG(3, "[TouchAFE] afe_hal_open() failed, State = %u", static_cast<unsigned>(g_param.state));
    trace(0x00);
    return AFE_HAL_ESTATE;
  }
  const int r = zor_open();
  if (r != 0) return static_cast<afe_hal_err>(r);
  if (afe_hal_create_spi_thread() == 0) {
    // A failed open is reported; the next open tries again.
    return AFE_HAL_ENOMEM;
  }
  if (zor_inspection_open() != 0) return AFE_HAL_ENOMEM;
  if (g_param.afehal_mutex == nullptr && MM_CriticalSection_Create_tImg(&g_param.afehal_mutex) != 0) {
    g_param.afehal_mutex = nullptr;
    TOUCH_LOG(3, "[TouchAFE] Cannot create g_param.afehal_mutex");
    trace(0x01);
    return AFE_HAL_EOTHER;
  }
  if (DataRxThread.mutex == nullptr && MM_CriticalSection_Create_tImg(&DataRxThread.mutex) != 0) {
    DataRxThread.mutex = nullptr;
    TOUCH_LOG(3, "[TouchAFE] Cannot create mutex");
    trace(0x02);
    return AFE_HAL_ENOMEM;
  }
  DataRxThread.BL_Update = 0;
  {
    HalLock lock;
    set_state(AFE_HAL_STATE_BEFINIT);
  }
  g_param.shared_config_init = false;
  afe_hal_hw_cap cap;
  const afe_hal_err e = afe_hal_get_hw_cap(&cap);
  if (e != AFE_HAL_OK) return e;
  HalLock lock;
  (void)afe_hal_get_op_pts(g_op_pt);
  afe_hal_default_params();
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_init(void) {
  HalLock lock;
  int r = 0;
  g_back_to_ttw = false;
  g_brought_up_again.store(false);
  g_touch_frame_seen.store(false);
  read_shared_config();
  afe_hal_state s = g_param.state;
  // In touch-to-wake the receiver thread never stopped: it needs no START.
  bool thread_running = false;
  if (s == AFE_HAL_STATE_TALO_TTW) {
    TOUCH_LOG(2, "afe_hal_init called while talo is still in control, exit talo now");
    if (leave_ttw() != 0) {
      // A controller that did not leave touch-to-wake cleanly is brought up
      // from scratch rather than left half way.
      TOUCH_LOG(3, "[TouchAFE] touch-to-wake not left cleanly, bringing the controller up again");
      set_state(AFE_HAL_STATE_BEFINIT);
    }
    s = g_param.state;
  }
  if (s == AFE_HAL_STATE_STANDBY) pAfeCtx->num_of_frames_since_por = 0;
  if (s == AFE_HAL_STATE_TALO_TTW) {
    // Touch-to-wake left: the controller scans again without a bring-up.
    thread_running = true;
  } else if (s == AFE_HAL_STATE_BEFINIT || s == AFE_HAL_STATE_STANDBY) {
    r |= zor_init();
    if (r == 0) afe_hal_default_params();
  } else {
    TOUCH_LOG(3, "[TouchAFE] afe_hal_init failed, State = %u", static_cast<unsigned>(s));
    trace(0x50);
    return AFE_HAL_ESTATE;
  }
  if (r != 0) {
    TOUCH_LOG(3, "[TouchAFE] afe_hal_init failed");
    trace(0x51);
    return static_cast<afe_hal_err>(r < 0 ? AFE_HAL_EIO : r);
  }
  set_state(AFE_HAL_STATE_NORMAL);
  zor_inspection_allow();
  if (thread_running) return AFE_HAL_OK;
  (void)MM_Signal_Set(m_SpiReceiverThread.signal[SPI_THREAD_START_SIG]);
  TOUCH_LOG(2, "[AFE_SPI_Thread] Sending SPI_THREAD_START_SIG signal");
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_suspend(void) {
  HalLock lock;
  // An inspection job ends before the controller goes to sleep.
  zor_inspection_stop();
  const afe_hal_state s = g_param.state;
  if (!in(s, {AFE_HAL_STATE_NORMAL, AFE_HAL_STATE_TALO_TTW})) {
    trace(0xd0);
    TOUCH_LOG(3, "[TouchAFE] afe_hal_suspend() failed, State = %u", static_cast<unsigned>(s));
    return AFE_HAL_ESTATE;
  }
  if (chip == nullptr) {
    TOUCH_LOG(3, "[TouchAfe] afe_hal_suspend() chip is uninitialized!");
    return AFE_HAL_ESTATE;
  }
  const uint8_t mask = pAfeCtx->AUEInfo.TTWmask;
  TOUCH_LOG(2, "pAfeCtx->AUEInfo.TTWmask = %d", mask);
  if (mask != 0) {
    (void)MM_CriticalSection_Enter(pAfeCtx->mutex_command);
    (void)touch_timer_stop(TOUCH_TIMER_IRQ_WATCHDOG);
    pAfeCtx->set_irq_timer_flag = 0;
    if (chip->mcu.toggle_debug != nullptr) (void)chip->mcu.toggle_debug(static_cast<uint8_t>((mask >> 3) & 1u));
    (void)MM_CriticalSection_Leave(pAfeCtx->mutex_command);
    afe_hal_stage_afe_mode(96);
    (void)afe_hal_update_params();
    if (g_param.state == AFE_HAL_STATE_TALO_TTW) {
      (void)touch_spi_suspend();
      return AFE_HAL_OK;
    }
    // Without its gesture programme the controller goes to sleep as in a
    // stop without touch-to-wake.
    TOUCH_LOG(3, "[TouchAFE] touch-to-wake not entered, suspending to standby");
  }
  sSpiReceiverThread& t = m_SpiReceiverThread;
  set_island_flag(false);
  afe_hal_reset_afe_mode();
  t.bThreadPaused.store(true);
  (void)touch_irq_stop();
  (void)MM_Signal_Reset(t.signal[SPI_THREAD_START_SIG]);
  const int r = zor_suspend();
  (void)MM_Signal_Set(t.signal[SPI_THREAD_STOP_SIG]);
  set_state(AFE_HAL_STATE_STANDBY);
  if (r != 0) {
    trace(0xd1);
    TOUCH_LOG(3, "[AFE_SPI_Thread] Suspend failed");
    return static_cast<afe_hal_err>(r < 0 ? AFE_HAL_EIO : r);
  }
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_resume(void) {
  HalLock lock;
  const afe_hal_state s = g_param.state;
  if (s == AFE_HAL_STATE_TALO_TTW) {
    trace(0xe0);
    TOUCH_LOG(3, "afe_hal_resume called while talo is still in control, exit talo now");
    (void)leave_ttw();
  } else if (s != AFE_HAL_STATE_STANDBY) {
    trace(0xe1);
    TOUCH_LOG(3, "[TouchAFE] afe_hal_resume() failed: State = %d", static_cast<int>(s));
    return AFE_HAL_ESTATE;
  }
  if (chip == nullptr) {
    TOUCH_LOG(3, "[TouchAfe] afe_hal_resume() chip is uninitialized!");
    return AFE_HAL_ESTATE;
  }
  const int r = zor_resume();
  if (r != 0) {
    trace(0xe2);
    TOUCH_LOG(3, "[TouchAFE] afe_hal_resume() zor_resume failed (%d)", r);
    return static_cast<afe_hal_err>(r < 0 ? AFE_HAL_EIO : r);
  }
  set_state(AFE_HAL_STATE_NORMAL);
  (void)MM_Signal_Reset(m_SpiReceiverThread.signal[SPI_THREAD_STOP_SIG]);
  (void)MM_Signal_Set(m_SpiReceiverThread.signal[SPI_THREAD_START_SIG]);
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_exit(void) {
  HalLock lock;
  const afe_hal_state s = g_param.state;
  if (!in(s, {AFE_HAL_STATE_NORMAL, AFE_HAL_STATE_STANDBY, AFE_HAL_STATE_TALO_TTW})) {
    TOUCH_LOG(3, "[TouchAFE] afe_hal_exit() failed, State = %u", static_cast<unsigned>(s));
    trace(0x111);
    return AFE_HAL_ESTATE;
  }
  // An inspection job ends before the chip record goes.
  zor_inspection_stop();
  const int r = zor_deinit();
  if (s == AFE_HAL_STATE_NORMAL) set_state(AFE_HAL_STATE_BEFINIT);
  if (r != 0) {
    TOUCH_LOG(3, "[TouchAFE] afe_hal_exit() failed, State = %u", static_cast<unsigned>(s));
    return AFE_HAL_EIO;
  }
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_close(void) {
  const afe_hal_state s = g_param.state;
  if (!in(s, {AFE_HAL_STATE_BEFINIT, AFE_HAL_STATE_STANDBY, AFE_HAL_STATE_TALO_TTW})) {
    TOUCH_LOG(3, "[TouchAFE] afe_hal_close() failed, State = %u", static_cast<unsigned>(s));
    trace(0x121);
    return AFE_HAL_ESTATE;
  }
  // An inspection job ends before its signals go; the receiver thread uses
  // the driver context: it ends before the driver frees it.
  zor_inspection_stop();
  teardown_thread();
  set_island_flag(false);
  zor_inspection_close();
  if (zor_close() != 0) return AFE_HAL_EINVAL;
  if (g_param.afehal_mutex != nullptr && MM_CriticalSection_Release_tImg(g_param.afehal_mutex) != 0) {
    TOUCH_LOG(3, "[TouchAFE] Cannot destroy g_param.afehal_mutex");
    trace(0x122);
  }
  g_param.afehal_mutex = nullptr;
  if (DataRxThread.mutex != nullptr) (void)MM_CriticalSection_Release_tImg(DataRxThread.mutex);
  DataRxThread.mutex = nullptr;
  set_state(AFE_HAL_STATE_CLOSED);
  return AFE_HAL_OK;
}

// ---- capability and parameters ----

afe_hal_err afe_hal_get_buffer_size(afe_hal_buffer_size* size) {
  if (size == nullptr) return AFE_HAL_EINVAL;
  uint16_t bytes = 0;
  zor_get_frame_size(&bytes);
  if (bytes == 0) return AFE_HAL_ENOMEM;
  size->mmap_size = bytes;
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_get_info(afe_hal_info* info) {
  if (info == nullptr) return AFE_HAL_EINVAL;
  HalLock lock;
  if (!in(g_param.state, {AFE_HAL_STATE_BEFINIT, AFE_HAL_STATE_NORMAL, AFE_HAL_STATE_STANDBY})) {
    return AFE_HAL_ESTATE;
  }
  std::memset(info, 0, sizeof *info);
  if (chip != nullptr) *info = chip->hal_info;
  return AFE_HAL_OK;
}

// ---- frames, touch-to-wake, console ----

afe_hal_err afe_hal_get_frame(afe_hal_frame_data* frame) {
  (void)frame;
  HalLock lock;
  if (!in(g_param.state, {AFE_HAL_STATE_NORMAL, AFE_HAL_STATE_STANDBY, AFE_HAL_STATE_TALO_TTW})) {
    trace(0xa0);
    TOUCH_LOG(3, "[TouchAFE] %s() failed, State = %u", "afe_hal_get_frame", static_cast<unsigned>(g_param.state));
    return AFE_HAL_ESTATE;
  }
  if (pAfeCtx != nullptr) {
    (void)MM_CriticalSection_Enter(pAfeCtx->mutex_command);
    pAfeCtx->notify = 0;
    (void)MM_CriticalSection_Leave(pAfeCtx->mutex_command);
  }
  return AFE_HAL_OK;
}

void afe_hal_register_cb(afe_hal_cb_interface* fptr, void* pZeb) {
  if (fptr == nullptr) return;
  while (cb_lock.test_and_set(std::memory_order_acquire)) {}
  zeb_hal_cb_int = *fptr;
  cb_lock.clear(std::memory_order_release);
  pZeb_CallbackArg = pZeb;
  pZeb_CallbackArg_timg = pZeb;
}

void afe_hal_set_ttw(uint8_t ttwmask) {
  if (g_param.afehal_mutex == nullptr) return;
  HalLock lock;
  // The driver context is looked at under the lock: it goes with the close.
  if (pAfeCtx == nullptr) return;
  pAfeCtx->AUEInfo.TTWmask = ttwmask;
}

void afe_hal_get_ttwdatatype(uint16_t* type) {
  if (type == nullptr) return;
  *type = 0;
  if (pAfeCtx == nullptr) return;
  // Read and cleared in one step: an event that arrives meanwhile is kept.
  *type = zor_take_ttw_data_type();
  if (*type != 0) TOUCH_LOG(2, "pAfeCtx->AUEInfo.AUEDataType = %x", *type);
}

void afe_hal_get_ttwdatatype_timg(uint16_t* type) { afe_hal_get_ttwdatatype(type); }

afe_hal_err afe_hal_getdataforaue(uint16_t* CoOrdinates, size_t CoOrdinatesLen, uint16_t* strokeLength,
                                  size_t strokeLengthLen, uint16_t* NoOfStrokes, uint32_t* TTWerr) {
  if (pAfeCtx == nullptr) return AFE_HAL_ESTATE;
  const AUE_Info& a = pAfeCtx->AUEInfo;
  size_t feed = a.FEED_SIZE < 1200 ? a.FEED_SIZE : 1200;
  if (CoOrdinates != nullptr && a.CoOrdForAUE != nullptr) {
    std::memcpy(CoOrdinates, a.CoOrdForAUE, CoOrdinatesLen < feed ? CoOrdinatesLen : feed);
  }
  if (strokeLength != nullptr) {
    std::memcpy(strokeLength, a.StrokeLength,
                strokeLengthLen < sizeof a.StrokeLength ? strokeLengthLen : sizeof a.StrokeLength);
  }
  if (NoOfStrokes != nullptr) *NoOfStrokes = a.NoOfStrokes;
  if (TTWerr != nullptr) *TTWerr = a.TTWerr;
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_getdataforaue_timg(uint16_t* CoOrdinates, size_t CoOrdinatesLen, uint16_t* strokeLength,
                                       size_t strokeLengthLen, uint16_t* NoOfStrokes, uint32_t* TTWerr) {
  return afe_hal_getdataforaue(CoOrdinates, CoOrdinatesLen, strokeLength, strokeLengthLen, NoOfStrokes, TTWerr);
}

afe_hal_err afe_hal_Talo_fw_download(uint32_t Mul_FW, const uint8_t* Talo_fw_image, uint32_t Talo_fw_size) {
  TOUCH_LOG(2, "afe_hal_Talo_fw_download called");
  // A bring-up (the receiver's after a reset, too) and every other load of
  // an image read it under the driver command lock: the image in force is
  // replaced under it, never while one of them reads it.
  // A refused blob is the host's to know: the image in force stays.
  int r;
  if (pAfeCtx != nullptr && pAfeCtx->mutex_command != nullptr) {
    ZorLock command(pAfeCtx->mutex_command);
    r = prepareToLoadfirmwareIn_init6(Mul_FW, Talo_fw_image, Talo_fw_size);
  } else {
    r = prepareToLoadfirmwareIn_init6(Mul_FW, Talo_fw_image, Talo_fw_size);
  }
  return r == 0 ? AFE_HAL_OK : AFE_HAL_EFW;
}

namespace {
afe_hal_err register_access(const char* name, bool write, void* buf, uint16_t address, uint16_t length) {
  if (pAfeCtx == nullptr) {
    TOUCH_LOG(3, "%s: chip is uninitialized!", name);
    return AFE_HAL_ESTATE;
  }
  (void)MM_CriticalSection_Enter(pAfeCtx->mutex_command);
  if (chip == nullptr) {
    TOUCH_LOG(3, "%s: chip is uninitialized!", name);
    (void)MM_CriticalSection_Leave(pAfeCtx->mutex_command);
    return AFE_HAL_ESTATE;
  }
  uint16_t* words = static_cast<uint16_t*>(buf);
  const int r =
      write ? chip->access.chip.write(address, words, length) : chip->access.chip.read(address, words, length);
  (void)MM_CriticalSection_Leave(pAfeCtx->mutex_command);
  if (r != 0) {
    trace(write ? 0x151 : 0x131);
    TOUCH_LOG(3, write ? "zor_set_registers returned error!" : "zor_chip_read returned error!");
    return AFE_HAL_EINVAL;
  }
  return AFE_HAL_OK;
}
}  // namespace

afe_hal_err afe_hal_chip_read(void* buf, uint16_t address, uint16_t length) {
  return register_access("afe_hal_chip_read", false, buf, address, length);
}

afe_hal_err afe_hal_chip_write(void* buf, uint16_t address, uint16_t length) {
  return register_access("afe_hal_chip_write", true, buf, address, length);
}

afe_hal_err afe_hal_reg_dump(RegisterDump* dump) {
  if (pAfeCtx == nullptr || dump == nullptr) return AFE_HAL_ESTATE;
  (void)MM_CriticalSection_Enter(pAfeCtx->mutex_command);
  const bool can = chip != nullptr && chip->test.reg_dump != nullptr;
  const int r = can ? chip->test.reg_dump(dump->words) : -1;
  (void)MM_CriticalSection_Leave(pAfeCtx->mutex_command);
  if (chip == nullptr) {
    TOUCH_LOG(3, "%s: chip is uninitialized!", "afe_hal_reg_dump");
    return AFE_HAL_ESTATE;
  }
  if (r != 0) {
    trace(0x141);
    TOUCH_LOG(3, "zor_chip_reg_dump returned error!");
    return AFE_HAL_EINVAL;
  }
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_get_irq_state(uint8_t* state) {
  if (state == nullptr) return AFE_HAL_EINVAL;
  return chip_irq_state(state) == 0 ? AFE_HAL_OK : AFE_HAL_EIO;
}

afe_hal_err afe_hal_set_irq_timeout(uint32_t timeout) {
  HalLock lock;
  if (!in(g_param.state,
          {AFE_HAL_STATE_NORMAL, AFE_HAL_STATE_STANDBY, AFE_HAL_STATE_SCAN_FREQUENCY, AFE_HAL_STATE_TALO_TTW}) ||
      pAfeCtx == nullptr) {
    trace(0x161);
    TOUCH_LOG(3, "[TouchAFE] %s() failed, State = %u", "afe_hal_set_irq_timeout", static_cast<unsigned>(g_param.state));
    return AFE_HAL_ESTATE;
  }
  (void)MM_CriticalSection_Enter(pAfeCtx->mutex_command);
  (void)touch_set_timeout(TOUCH_TIMER_IRQ_WATCHDOG, timeout, 0);
  (void)MM_CriticalSection_Leave(pAfeCtx->mutex_command);
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_test(int32_t* result, int32_t test_id, const int32_t* args, int arg_count, char* out, int out_size,
                         uint32_t* used) {
  return zor_inspection_run(result, test_id, args, arg_count, out, out_size, used);
}
