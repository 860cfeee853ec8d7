// The inspection driver: one job at a time, started on the caller's thread,
// fed frame by frame on SPI_TOUCH, ended by one of three test signals.
//
//   phase        thread      what holds
//   idle         -           inspection null, context zero, Testing 0
//   configuring  caller      inspection set, context filled by config
//   starting     caller      scan sanitized, Testing 1, init and run done
//   running      SPI_TOUCH   per frame: process, then run or complete
//   finished     SPI_TOUCH   Testing 0, SUCCESS set; the caller restores the scan
//   failed       SPI_TOUCH   Testing 0, FAILURE set; the caller puts the scan
//                            set-up back and restarts scanning
//   timed out    caller      no frame for the frame time-out: as failed
//   stopped      caller      the AFE goes down: as failed, with a report
//                            that says so; the stop waits for it
//
// From a stop of the AFE until its next bring-up no job starts.
//
// The job context is zeroed only under the driver command lock, which the
// interrupt handler holds for the whole of a frame, so SPI_TOUCH never sees
// a context being cleared under it.
#include "zor_inspection_drv.h"

#include <atomic>
#include <cstring>

#include "inspection_jobs.h"
#include "mmOSAL.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zor_chip.h"
#include "zor_driver.h"
#include "zor_lock.h"

namespace {

constexpr uint8_t kTraceFile = 1;
void trace(uint16_t code) { ZebDebugTrace(ZEB_TRACE_AREA_AFE, kTraceFile, code); }

enum : int { TEST_SUCCESS_SIG = 0, TEST_FAILURE_SIG = 1, TEST_INT_SIG = 2, TEST_STOP_SIG = 3, TEST_MAX_SIGNALS = 4 };

constexpr const char kStoppedReport[] = "Test stopped: touch was stopped before the test ended\n";

zor_inspection_item* inspection;
zor_inspection_context inspection_ctx;
MM_HANDLE test_signalQ;
MM_HANDLE test_signal[TEST_MAX_SIGNALS];
// A stop of the AFE waits on this queue until the job's caller has ended
// the job.
MM_HANDLE ended_signalQ;
MM_HANDLE ended_signal;
// Under the command lock: a stop waits for the running job to end; no job
// starts while the AFE is stopped.
bool stop_waiting;
bool halted;
// The scan type in use before the job: what a failed job goes back to.
uint16_t saved_scan_type;
// Frames and AFE test interrupts the job has seen; the caller's time-out
// counts only while it stands still.
std::atomic<uint32_t> progress;
std::atomic<uint32_t> frame_timeout_ms{ZOR_INSPECTION_FRAME_TIMEOUT_MS};

// The driver command lock: every job operation runs under it.
class CommandLock : public ZorLock {
 public:
  CommandLock() : ZorLock(pAfeCtx->mutex_command) {}
};

void set_signal(int which) {
  if (test_signal[which] != nullptr) (void)MM_Signal_Set(test_signal[which]);
}

int signal_index(void* arg) {
  for (int i = 0; i < TEST_MAX_SIGNALS; ++i) {
    if (arg == &test_signal[i]) return i;
  }
  return -1;
}

// A job is usable only with every operation but the AFE-test one.
bool usable(const zor_inspection_item* job) {
  return job != nullptr && job->config != nullptr && job->init != nullptr && job->run != nullptr &&
         job->process != nullptr && job->complete != nullptr;
}

// Under the command lock; a stop waiting for the job goes on.
void end_job(void) {
  inspection = nullptr;
  std::memset(&inspection_ctx, 0, sizeof inspection_ctx);
  if (stop_waiting) {
    stop_waiting = false;
    if (ended_signal != nullptr) (void)MM_Signal_Set(ended_signal);
  }
}

// After a failure: no more frames to the job, the scan set-up of before the
// job and scanning again. Under the command lock.
void recover(void) {
  pAfeCtx->Testing = 0;
  end_job();
  if (chip == nullptr) return;  // no controller left to set up
  (void)zor_inspection_restore_setup(saved_scan_type);
  if (chip->scan.restore_scan != nullptr) (void)chip->scan.restore_scan();
}

// A job operation failed on SPI_TOUCH (command lock held).
int fail_in_callback(void) {
  pAfeCtx->Testing = 0;
  set_signal(TEST_FAILURE_SIG);
  TOUCH_LOG(3, "[TouchAFE] test callback failed");
  trace(0x101);
  return 3;
}

}  // namespace

int zor_inspection_open(void) {
  if (test_signalQ != nullptr) return 0;  // a retried open keeps the first queue
  inspection = nullptr;
  std::memset(&inspection_ctx, 0, sizeof inspection_ctx);
  progress.store(0);
  stop_waiting = false;
  halted = false;
  if (MM_SignalQ_Create(&test_signalQ) != 0) {
    test_signalQ = nullptr;
    TOUCH_LOG(3, "[TouchAFE] Cannot create test signal queue");
    return 1;
  }
  if (MM_SignalQ_Create(&ended_signalQ) != 0 ||
      MM_Signal_Create(ended_signalQ, &ended_signal, nullptr, &ended_signal) != 0) {
    TOUCH_LOG(3, "[TouchAFE] Cannot create test stop signal");
    zor_inspection_close();
    return 1;
  }
  for (int i = 0; i < TEST_MAX_SIGNALS; ++i) {
    if (MM_Signal_Create(test_signalQ, &test_signal[i], nullptr, &test_signal[i]) != 0) {
      TOUCH_LOG(3, "[TouchAFE] Cannot create test signal %d", i);
      zor_inspection_close();
      return 1;
    }
  }
  return 0;
}

void zor_inspection_close(void) {
  for (MM_HANDLE& s : test_signal) {
    if (s != nullptr) (void)MM_Signal_Release(s);
    s = nullptr;
  }
  if (test_signalQ != nullptr) (void)MM_SignalQ_Release(test_signalQ);
  test_signalQ = nullptr;
  if (ended_signal != nullptr) (void)MM_Signal_Release(ended_signal);
  ended_signal = nullptr;
  if (ended_signalQ != nullptr) (void)MM_SignalQ_Release(ended_signalQ);
  ended_signalQ = nullptr;
  inspection = nullptr;
  std::memset(&inspection_ctx, 0, sizeof inspection_ctx);
}

void zor_inspection_stop(void) {
  if (pAfeCtx == nullptr || test_signalQ == nullptr) return;
  {
    CommandLock lock;
    halted = true;
    if (inspection == nullptr) return;
    stop_waiting = true;
    (void)MM_Signal_Reset(ended_signal);
  }
  TOUCH_LOG(2, "[TouchAFE] ending the running test before the controller goes down");
  set_signal(TEST_STOP_SIG);
  void* arg = nullptr;
  int timed_out = 0;
  const int w = MM_SignalQ_TimedWait(
      ended_signalQ, &arg, static_cast<int>(ZOR_INSPECTION_FRAME_TIMEOUT_MS + frame_timeout_ms.load()), &timed_out);
  if (w != 0 || timed_out != 0) {
    trace(0xf3);
    TOUCH_LOG(3, "[TouchAFE] the running test did not end, going on");
  }
  CommandLock lock;
  stop_waiting = false;
  (void)MM_Signal_Reset(ended_signal);
}

void zor_inspection_allow(void) {
  if (pAfeCtx == nullptr) return;
  CommandLock lock;
  halted = false;
}

void zor_inspection_set_frame_timeout(uint32_t ms) {
  frame_timeout_ms.store(ms != 0 ? ms : ZOR_INSPECTION_FRAME_TIMEOUT_MS);
}

void zor_inspection_raise_testint(void) {
  progress.fetch_add(1);
  set_signal(TEST_INT_SIG);
}

afe_hal_err zor_inspection_run(int32_t* result, int32_t test_id, const int32_t* args, int arg_count, char* out,
                               int out_size, uint32_t* used) {
  static const char* const fn = "afe_hal_test";
  if (pAfeCtx == nullptr || test_signalQ == nullptr) {
    TOUCH_LOG(3, "%s chip is uninitialized!", fn);
    return AFE_HAL_ESTATE;
  }
  if (result == nullptr || used == nullptr || out_size < 0 || (args == nullptr && arg_count > 0)) {
    TOUCH_LOG(3, "%s arguments invalid", fn);
    return AFE_HAL_EINVAL;
  }
  if (arg_count < 0) arg_count = 0;
  {
    CommandLock lock;
    if (chip == nullptr) {
      TOUCH_LOG(3, "%s chip is uninitialized!", fn);
      return AFE_HAL_ESTATE;
    }
    if (halted) {
      TOUCH_LOG(3, "%s refused: the controller is stopped", fn);
      return AFE_HAL_ESTATE;
    }
    *used = 0;
    if (inspection != nullptr || pAfeCtx->Testing != 0) {
      TOUCH_LOG(3, "%s another test is running", fn);
      return AFE_HAL_ESTATE;
    }
    // Ids beyond 16 bits would select a job by their low half.
    zor_inspection_item* job = nullptr;
    if (test_id >= 0 && test_id <= 0xFFFF && chip->test.select_inspection != nullptr) {
      job = chip->test.select_inspection(static_cast<uint16_t>(test_id));
    }
    if (!usable(job)) return AFE_HAL_EINVAL;
    inspection = job;
    std::memset(&inspection_ctx, 0, sizeof inspection_ctx);
    int r = job->config(&inspection_ctx, args, arg_count, out, out_size);
    if (r != 0) {
      const uint32_t n = inspection_ctx.output_offset;
      *used = n < static_cast<uint32_t>(out_size) ? n : static_cast<uint32_t>(out_size);
      end_job();
      trace(0xf0);
      TOUCH_LOG(3, "%s arguments invalid", fn);
      return AFE_HAL_EINVAL;
    }
    for (MM_HANDLE s : test_signal) (void)MM_Signal_Reset(s);
    progress.store(0);
    saved_scan_type = chip->config.get_inuse_scan_mode != nullptr ? chip->config.get_inuse_scan_mode() : 0;
    r = chip->scan.sanitize_scan != nullptr ? chip->scan.sanitize_scan() : 0;
    if (r == 0) {
      pAfeCtx->Testing = 1;
      r = job->init(&inspection_ctx);
      if (r == 0) r = job->run(&inspection_ctx);
    }
    if (r != 0) {
      recover();
      TOUCH_LOG(3, "[TouchAFE] test failed");
      trace(0xf8);
      return static_cast<afe_hal_err>(r);
    }
  }

  uint32_t seen = progress.load();
  for (;;) {
    void* arg = nullptr;
    int timed_out = 0;
    const int w = MM_SignalQ_TimedWait(test_signalQ, &arg, static_cast<int>(frame_timeout_ms.load()), &timed_out);
    if (w == 0 && timed_out != 0) {
      const uint32_t now = progress.load();
      if (now != seen) {
        seen = now;
        continue;
      }
      CommandLock lock;
      // The last frame may have ended the job just now.
      if (pAfeCtx->Testing == 0) continue;
      recover();
      TOUCH_LOG(3, "%s no progress for %u ms, test abandoned", fn, static_cast<unsigned>(frame_timeout_ms.load()));
      TOUCH_LOG(3, "[TouchAFE] test failed");
      trace(0xf8);
      return AFE_HAL_ETIMEOUT;
    }
    const int which = w == 0 ? signal_index(arg) : -1;
    if (which < 0) {
      trace(0xf2);
      TOUCH_LOG(3, "%s invalid signal", fn);
      continue;
    }
    if (which == TEST_STOP_SIG) {
      CommandLock lock;
      // The job ended on SPI_TOUCH just now: its own signal follows.
      if (inspection == nullptr || pAfeCtx->Testing == 0) continue;
      (void)zor_inspection_print(&inspection_ctx, "%s", kStoppedReport);
      const uint32_t n = inspection_ctx.output_offset;
      *used = n < static_cast<uint32_t>(out_size) ? n : static_cast<uint32_t>(out_size);
      recover();
      TOUCH_LOG(3, "%s stopped: the controller goes down", fn);
      trace(0xf4);
      return AFE_HAL_EOTHER;
    }
    if (which == TEST_INT_SIG) {
      CommandLock lock;
      if (inspection != nullptr && inspection->process_afe_testint != nullptr) {
        (void)inspection->process_afe_testint(&inspection_ctx);
      }
      continue;
    }
    if (which == TEST_SUCCESS_SIG) {
      CommandLock lock;
      *result = inspection_ctx.result;
      const uint32_t n = inspection_ctx.output_offset;
      *used = n < static_cast<uint32_t>(out_size) ? n : static_cast<uint32_t>(out_size);
      end_job();
      return static_cast<afe_hal_err>(chip->scan.restore_scan != nullptr ? chip->scan.restore_scan() : 0);
    }
    trace(0xf1);
    TOUCH_LOG(3, "%s error encountered during test", fn);
    {
      CommandLock lock;
      recover();
    }
    TOUCH_LOG(3, "[TouchAFE] test failed");
    trace(0xf8);
    return AFE_HAL_EIO;
  }
}

int handle_afe_hal_test(bool* send_frame, int16_t* image) {
  if (inspection == nullptr || pAfeCtx == nullptr || pAfeCtx->Testing == 0) return 1;
  progress.fetch_add(1);
  if (inspection->process(&inspection_ctx, image) != 0) return fail_in_callback();
  if (send_frame != nullptr) *send_frame = inspection_ctx.frame_complete;
  inspection_ctx.frame_complete = false;
  CommandLock lock;
  if (inspection_ctx.state == ZOR_INSPECTION_DONE) {
    if (inspection->complete(&inspection_ctx) != 0) return fail_in_callback();
    pAfeCtx->Testing = 0;
    set_signal(TEST_SUCCESS_SIG);
    return 0;
  }
  if (inspection->run(&inspection_ctx) != 0) return fail_in_callback();
  return 0;
}
