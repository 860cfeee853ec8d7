/*
 * Stands in for the AFE HAL with one process-wide state that tests set up through the fake_afe
 * functions and the afe_hal_ functions read and change. Open starts a thread that takes pushed
 * frames from a queue, fills records and buffers obtained through the registered callbacks and
 * hands them to the frame callback. Frames flow only after both callback registration and init,
 * and also while suspended with a touch-to-wake mask set. One mutex guards the exchange between
 * thread and callers, and it is released around callbacks so that they may call the HAL again.
 * Close stops and joins the thread.
 */
#include "fake_afe.h"

#include "afe_config.h"
#include "touch_platform.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace fake_afe {
namespace {

// The condition variable serves both directions: it wakes the delivery thread when a frame, a
// registration, an init or a stop arrives, and wakes waiting tests when a frame is finished.
struct State {
  std::mutex m;
  std::condition_variable cv;
  afe_hal_hw_cap cap{};
  uint16_t mmap = 1024;
  afe_hal_state st = AFE_HAL_STATE_CLOSED;
  int calls[static_cast<int>(Op::Count)] = {};
  // Calls of the operation still to fail, paired with the code they return. The code matters only
  // while the count is above zero.
  int failLeft[static_cast<int>(Op::Count)] = {};
  afe_hal_err failCode[static_cast<int>(Op::Count)] = {};
  // A set parameter goes into staged and becomes readable only when an update copies the whole
  // array to applied. Both are indexed by parameter id.
  int staged[16] = {};
  int applied[16] = {};
  uint8_t ttwMask = 0;
  uint16_t ttwType = 0;
  afe_hal_cb_interface cb{};
  void* cbArg = nullptr;
  bool registered = false;
  std::deque<Frame> queue;
  // Frames taken off the queue but not finished. The mutex is free during callbacks, so an empty
  // queue alone does not prove that delivery is over.
  int inFlight = 0;
  int delivered = 0, noRecord = 0, noBuffer = 0;
  bool stopThread = false;
  std::thread thread;
  std::vector<uint16_t> coords, lengths;
  uint16_t strokes = 0;
  uint32_t ttwErr = 0;
  // One word for each 16-bit address, so no address can index outside it.
  std::vector<uint16_t> regs = std::vector<uint16_t>(0x10000);
  std::vector<uint16_t> regDump;
  uint8_t irqLevel = 1;
  uint32_t irqTimeout = 0;
  bool unreadable[16] = {};
  afe_hal_op_pt opPts[AFE_HAL_MAX_OP_PTS] = {};
  afe_hal_info info{};
  TestJob job;
  std::vector<TestCall> testCalls;
  std::function<void()> testHook;
};

State& S() {
  // Built on first use. It owns the thread, and destroying a std::thread that is still joinable
  // terminates the process, so an opened AFE must be closed before exit.
  static State s;
  return s;
}

// Counts the call; a failure when one is armed.
afe_hal_err enter(Op op) {
  // Takes no lock: the caller must already hold the mutex. With two failures armed, the next two
  // calls return the code and the third returns OK; the call count rises in all three.
  State& s = S();
  const int i = static_cast<int>(op);
  ++s.calls[i];
  if (s.failLeft[i] > 0) {
    --s.failLeft[i];
    return s.failCode[i];
  }
  return AFE_HAL_OK;
}

// Enters and leaves with the lock held but releases it around the callbacks, since a handler that
// calls a HAL function would otherwise deadlock on the same mutex. The interface, its argument and
// the buffer size are copied first, so a registration during delivery affects only later frames.
void deliver(State& s, const Frame& f, std::unique_lock<std::mutex>& lk) {
  const afe_hal_cb_interface cb = s.cb;
  void* arg = s.cbArg;
  const uint16_t mmap = s.mmap;
  lk.unlock();
  void* rec = nullptr;
  if (cb.get_halframedata_from_queue_cb(arg, &rec) != 1 || rec == nullptr) {
    lk.lock();
    ++s.noRecord;
    return;
  }
  void* frame = nullptr;
  void* base = nullptr;
  const bool wantBase = !f.baseline.empty();
  // The second buffer is requested only for a frame with a baseline. If it cannot be had, the
  // first buffer and the record go back to their queues, so a dropped frame costs the receiver
  // nothing.
  if (cb.get_mmap_buffer_from_queue_cb(arg, &frame) != 1 ||
      (wantBase && cb.get_mmap_buffer_from_queue_cb(arg, &base) != 1)) {
    if (frame != nullptr) cb.return_mmapbuffer_to_queue_cb(arg, frame);
    cb.return_halframedata_to_queue_cb(arg, rec);
    lk.lock();
    ++s.noBuffer;
    return;
  }
  std::memset(frame, 0, mmap);
  // Samples are two bytes each. With 1024-byte buffers, 600 samples are cut to the first 512,
  // while 100 samples fill 200 bytes and leave the other 824 zero.
  std::memcpy(frame, f.samples.data(), std::min<size_t>(mmap, f.samples.size() * 2));
  if (wantBase) {
    std::memset(base, 0, mmap);
    std::memcpy(base, f.baseline.data(), std::min<size_t>(mmap, f.baseline.size() * 2));
  }
  afe_hal_frame_data* r = static_cast<afe_hal_frame_data*>(rec);
  std::memset(r, 0, sizeof *r);
  r->type_of_afe_data = f.kind;
  r->notify = f.notify;
  r->frame_id = f.frame_id;
  r->time_us = f.time_us;
  r->frame = static_cast<int16_t*>(frame);
  r->baseline = static_cast<int16_t*>(base);
  r->bBlUpdate = wantBase ? 1 : 0;
  r->frame_type = f.frame_type;
  r->scan_mode = f.scan_mode;
  r->op_pt_index = f.op_pt_index;
  r->scan_interval = f.scan_interval;
  r->burst_freq = f.burst_freq;
  r->numRx = f.numRx;
  r->numTx = f.numTx;
  r->numBkgndScan = f.numBkgndScan;
  // Packs both dimensions into one decimal number: 28 rx and 16 tx give 28016.
  r->frameLen = f.numRx * 1000 + f.numTx;
  r->bUseOffset = f.useOffset ? 1 : 0;
  r->dataOffsetSize = f.map;
  r->baselineOffsetSize = f.baselineMap;
  r->power_mode = AFE_HAL_POWER_MODE_ACTIVE;
  r->bEarlyWakeUp = f.earlyWakeUp;
  lk.lock();
  // Stored before the callback runs, so a handler that asks for the data type gets the one
  // belonging to this frame.
  if (f.kind == AFE_HAL_TTW_DATA) s.ttwType = f.ttwType;
  lk.unlock();
  // Neither the record nor the buffers are returned after this call; handing them back is up to
  // the receiver.
  cb.frame_cb(r, arg);
  lk.lock();
  ++s.delivered;
}

void thread_body() {
  State& s = S();
  std::unique_lock<std::mutex> lk(s.m);
  for (;;) {
    // Frames pushed before registration or init, or during standby, stay queued until the state
    // allows delivery.
    s.cv.wait(lk, [&] {
      return s.stopThread ||
             (!s.queue.empty() && s.registered && (s.st == AFE_HAL_STATE_NORMAL || s.st == AFE_HAL_STATE_TALO_TTW));
    });
    // A stop wins over waiting frames, which remain in the queue.
    if (s.stopThread) return;
    // Copied, because the queue entry is gone and the mutex released while the frame is still
    // being read.
    Frame f = s.queue.front();
    s.queue.pop_front();
    // Raised before delivery releases the lock, so a waiter never sees an empty queue with nothing
    // in flight while this frame is unfinished.
    ++s.inFlight;
    deliver(s, f, lk);
    --s.inFlight;
    s.cv.notify_all();
  }
}

}  // namespace

// Restores capabilities, parameters, counters and feeds, but not the open state or the thread.
// Fail codes need no clearing, as a zero count already disarms them.
void reset() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.m);
  s.cap = afe_hal_hw_cap{};
  s.cap.tx_lines = 16;
  s.cap.rx_lines = 28;
  s.cap.num_noise_unit = 1;
  s.cap.num_noise_unit_freq_shift = 1;
  s.cap.scan_mode = AFE_HAL_CAP_SCAN_MUTUAL | AFE_HAL_CAP_SCAN_NOISE_SENSING;
  afe_hal_power_mode_capability& active = s.cap.power_mode[AFE_HAL_POWER_MODE_ACTIVE];
  active.enabled = true;
  active.noise_mode[0] = {2, 4};
  active.default_afe_op_pt_class = 0;
  s.cap.num_op_pts = 8;
  s.mmap = 1024;
  std::memset(s.calls, 0, sizeof s.calls);
  std::memset(s.failLeft, 0, sizeof s.failLeft);
  std::memset(s.staged, 0, sizeof s.staged);
  std::memset(s.applied, 0, sizeof s.applied);
  // Both copies get the default; with only applied set, the next update would overwrite it with
  // the zero in staged.
  s.applied[SCAN_MODE] = s.staged[SCAN_MODE] = AFE_HAL_SCAN_MODE_NORMAL;
  s.applied[REPORT_INTERVAL] = s.staged[REPORT_INTERVAL] = 8333;
  s.ttwMask = 0;
  s.ttwType = 0;
  s.queue.clear();
  s.delivered = s.noRecord = s.noBuffer = 0;
  s.registered = false;
  s.coords.clear();
  s.lengths.clear();
  s.strokes = 0;
  s.ttwErr = 0;
  // Each register starts out holding its own address, so a read from the wrong place shows up in
  // the value. The index is wider than 16 bits because it has to reach 0x10000 to end the loop.
  for (uint32_t a = 0; a < s.regs.size(); ++a) s.regs[a] = static_cast<uint16_t>(a);
  s.regDump.clear();
  s.irqLevel = 1;
  s.irqTimeout = 0;
  std::memset(s.unreadable, 0, sizeof s.unreadable);
  std::memset(s.opPts, 0, sizeof s.opPts);
  s.info = afe_hal_info{};
  std::strcpy(s.info.vendor, "fake");
  s.job = TestJob{};
  s.testCalls.clear();
  s.testHook = nullptr;
}

afe_hal_hw_cap& hw_cap() { return S().cap; }
void set_mmap_size(uint16_t bytes) { S().mmap = bytes; }

// Replaces what was armed before for this operation and does not add to it; a count of 0 disarms.
void fail(Op op, afe_hal_err code, int times) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.m);
  s.failLeft[static_cast<int>(op)] = times;
  s.failCode[static_cast<int>(op)] = code;
}

int calls(Op op) {
  std::lock_guard<std::mutex> g(S().m);
  return S().calls[static_cast<int>(op)];
}

int applied(afe_hal_param_id id) {
  std::lock_guard<std::mutex> g(S().m);
  return S().applied[id];
}

void set_applied(afe_hal_param_id id, int value) {
  std::lock_guard<std::mutex> g(S().m);
  // Written to both arrays so that a later parameter update does not undo it.
  S().applied[id] = S().staged[id] = value;
}

uint8_t ttw_mask() {
  std::lock_guard<std::mutex> g(S().m);
  return S().ttwMask;
}

afe_hal_state state() {
  std::lock_guard<std::mutex> g(S().m);
  return S().st;
}

// Allowed in any state. The frame is copied, so the caller may change or drop its own at once.
void push(const Frame& f) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.m);
  s.queue.push_back(f);
  s.cv.notify_all();
}

bool wait_delivered() {
  State& s = S();
  std::unique_lock<std::mutex> lk(s.m);
  // True once the queue is drained, including frames dropped for lack of a record or buffer. If
  // the AFE is not in a delivering state, queued frames stay put and the result is false after
  // five seconds.
  return s.cv.wait_for(lk, std::chrono::seconds(5), [&] { return s.queue.empty() && s.inFlight == 0; });
}

int delivered() {
  std::lock_guard<std::mutex> g(S().m);
  return S().delivered;
}
int dropped_no_record() {
  std::lock_guard<std::mutex> g(S().m);
  return S().noRecord;
}
int dropped_no_buffer() {
  std::lock_guard<std::mutex> g(S().m);
  return S().noBuffer;
}

void set_ttw_feed(const std::vector<uint16_t>& coords, const std::vector<uint16_t>& lengths, uint16_t strokes,
                  uint32_t err) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.m);
  s.coords = coords;
  s.lengths = lengths;
  s.strokes = strokes;
  s.ttwErr = err;
}

uint16_t reg(uint16_t address) {
  std::lock_guard<std::mutex> g(S().m);
  return S().regs[address];
}

void set_reg(uint16_t address, uint16_t value) {
  std::lock_guard<std::mutex> g(S().m);
  S().regs[address] = value;
}

void set_reg_dump(const std::vector<uint16_t>& words) {
  std::lock_guard<std::mutex> g(S().m);
  S().regDump = words;
  // Cut to the size of a dump, which lets the dump function copy all of it without checking
  // bounds.
  if (S().regDump.size() > AFE_HAL_REG_DUMP_BYTES / 2) S().regDump.resize(AFE_HAL_REG_DUMP_BYTES / 2);
}

void set_irq_state(uint8_t level) {
  std::lock_guard<std::mutex> g(S().m);
  S().irqLevel = level;
}

uint32_t irq_timeout() {
  std::lock_guard<std::mutex> g(S().m);
  return S().irqTimeout;
}

void set_unreadable(afe_hal_param_id id, bool unreadable) {
  std::lock_guard<std::mutex> g(S().m);
  // An id outside the parameter range is ignored, as it would index past the flags.
  if (id >= 0 && id <= FREQ_IDX) S().unreadable[id] = unreadable;
}

afe_hal_op_pt* op_pts() { return S().opPts; }
afe_hal_info& info() { return S().info; }

void set_test_job(const TestJob& job) {
  std::lock_guard<std::mutex> g(S().m);
  S().job = job;
}

std::vector<TestCall> test_calls() {
  std::lock_guard<std::mutex> g(S().m);
  return S().testCalls;
}

void on_test(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(S().m);
  S().testHook = std::move(hook);
}

}  // namespace fake_afe

using fake_afe::Op;
using fake_afe::S;

afe_hal_err afe_hal_open(void) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  const afe_hal_err e = fake_afe::enter(Op::Open);
  // An armed failure is reported ahead of the state check and changes nothing: no driver is opened
  // and no thread started.
  if (e != AFE_HAL_OK) return e;
  if (s.st != AFE_HAL_STATE_CLOSED) return AFE_HAL_ESTATE;
  // As the real AFE does: the touch driver opens with the wiring in force.
  // A refusal (no driver installed) only costs the trace markers.
  (void)touch_platform_open(touch_platform.VersionMajor, touch_platform.VersionMinor, &touch_platform,
                            sizeof touch_platform);
  s.st = AFE_HAL_STATE_BEFINIT;
  // Must be cleared before the thread starts; after an earlier close it is still true, and the new
  // thread would end at once. The mutex is held here, so the thread waits until open is done.
  s.stopThread = false;
  s.thread = std::thread(fake_afe::thread_body);
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_close(void) {
  auto& s = S();
  // The thread is moved here and joined after the lock is released, because it needs the mutex to
  // notice the stop and finish its current frame. Close must not be called from a frame callback:
  // the thread would be joining itself.
  std::thread t;
  afe_hal_err e = AFE_HAL_OK;
  {
    std::lock_guard<std::mutex> g(s.m);
    e = fake_afe::enter(Op::Close);
    if (s.st == AFE_HAL_STATE_CLOSED) return e != AFE_HAL_OK ? e : AFE_HAL_ESTATE;
    // A refused close still ends the thread, so no test leaks it.
    s.stopThread = true;
    s.st = AFE_HAL_STATE_CLOSED;
    s.registered = false;
    s.cv.notify_all();
    t = std::move(s.thread);
  }
  if (t.joinable()) t.join();
  (void)touch_platform_close();
  return e;
}

namespace {

// The lock is released on return, so callers can take it again for their own copying; the mutex is
// not recursive.
afe_hal_err simple(Op op) {
  std::lock_guard<std::mutex> g(S().m);
  return fake_afe::enter(op);
}

}  // namespace

afe_hal_err afe_hal_init(void) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  const afe_hal_err e = fake_afe::enter(Op::Init);
  if (e != AFE_HAL_OK) return e;
  if (s.st == AFE_HAL_STATE_CLOSED) return AFE_HAL_ESTATE;
  s.st = AFE_HAL_STATE_NORMAL;
  // Wakes the thread for frames queued before the AFE was running.
  s.cv.notify_all();
  return AFE_HAL_OK;
}

// As the real AFE: suspend is admitted while running or watching for
// touch-to-wake, and a failed one has still put the controller to sleep.
afe_hal_err afe_hal_suspend(void) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  // Counted, and an armed failure used up, even when the state check below then refuses the call.
  const afe_hal_err e = fake_afe::enter(Op::Suspend);
  if (s.st != AFE_HAL_STATE_NORMAL && s.st != AFE_HAL_STATE_TALO_TTW) return AFE_HAL_ESTATE;
  if (e != AFE_HAL_OK) {
    s.st = AFE_HAL_STATE_STANDBY;
    return e;
  }
  // With a touch-to-wake mask set, the suspended state still delivers frames; standby does not.
  s.st = s.ttwMask != 0 ? AFE_HAL_STATE_TALO_TTW : AFE_HAL_STATE_STANDBY;
  return AFE_HAL_OK;
}

// Exit is admitted while running or suspended; a running AFE falls back to
// before its init.
afe_hal_err afe_hal_exit(void) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  const afe_hal_err e = fake_afe::enter(Op::Exit);
  if (s.st != AFE_HAL_STATE_NORMAL && s.st != AFE_HAL_STATE_STANDBY && s.st != AFE_HAL_STATE_TALO_TTW) {
    return AFE_HAL_ESTATE;
  }
  // Done before the result is returned, so a failing exit also leaves the running state. A
  // suspended AFE keeps its state.
  if (s.st == AFE_HAL_STATE_NORMAL) s.st = AFE_HAL_STATE_BEFINIT;
  return e;
}

afe_hal_err afe_hal_get_hw_cap(afe_hal_hw_cap* cap) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  const afe_hal_err e = fake_afe::enter(Op::GetHwCap);
  if (e != AFE_HAL_OK) return e;
  if (cap == nullptr) return AFE_HAL_EINVAL;
  *cap = s.cap;
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_get_buffer_size(afe_hal_buffer_size* size) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  const afe_hal_err e = fake_afe::enter(Op::GetBufferSize);
  if (e != AFE_HAL_OK) return e;
  if (size == nullptr) return AFE_HAL_EINVAL;
  // A size of 0 set by a test plays the out-of-memory case, and the caller's structure is left
  // untouched.
  if (s.mmap == 0) return AFE_HAL_ENOMEM;
  size->mmap_size = s.mmap;
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_get_param(afe_hal_param_id id, int* value) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  const afe_hal_err e = fake_afe::enter(Op::GetParam);
  if (e != AFE_HAL_OK) return e;
  if (value == nullptr || id < 0 || id > FREQ_IDX || s.unreadable[id]) return AFE_HAL_EINVAL;
  *value = s.applied[id];
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_set_param(afe_hal_param_id id, int value) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  const afe_hal_err e = fake_afe::enter(Op::SetParam);
  if (e != AFE_HAL_OK) return e;
  // These three ids can be read but not set through the HAL; tests change them with set_applied.
  if (id < 0 || id > FREQ_IDX || id == THROTTLE_DRIVER || id == NUM_DISABLED_EDGE_RX || id == FREQ_IDX) {
    return AFE_HAL_EINVAL;
  }
  s.staged[id] = value;
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_update_params(void) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  const afe_hal_err e = fake_afe::enter(Op::UpdateParams);
  if (e != AFE_HAL_OK) return e;
  std::memcpy(s.applied, s.staged, sizeof s.applied);
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_get_info(afe_hal_info* info) {
  const afe_hal_err e = simple(Op::GetInfo);
  if (e != AFE_HAL_OK) return e;
  if (info == nullptr) return AFE_HAL_EINVAL;
  std::lock_guard<std::mutex> g(S().m);
  *info = S().info;
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_get_op_pts(afe_hal_op_pt* op_pts) {
  const afe_hal_err e = simple(Op::GetOpPts);
  if (e != AFE_HAL_OK) return e;
  if (op_pts == nullptr) return AFE_HAL_EINVAL;
  std::lock_guard<std::mutex> g(S().m);
  std::memcpy(op_pts, S().opPts, sizeof S().opPts);
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_get_frame(afe_hal_frame_data* frame) {
  (void)frame;
  return simple(Op::GetFrame);
}

afe_hal_err afe_hal_chip_read(void* buf, uint16_t address, uint16_t length) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  const afe_hal_err e = fake_afe::enter(Op::ChipRead);
  if (e != AFE_HAL_OK) return e;
  uint16_t* w = static_cast<uint16_t*>(buf);
  // Length counts words and addresses wrap at 16 bits: two words from 0xFFFF come from 0xFFFF and
  // 0x0000. The buffer must hold length words.
  for (uint32_t i = 0; i < length; ++i) w[i] = s.regs[(address + i) & 0xFFFFu];
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_chip_write(void* buf, uint16_t address, uint16_t length) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  const afe_hal_err e = fake_afe::enter(Op::ChipWrite);
  if (e != AFE_HAL_OK) return e;
  const uint16_t* w = static_cast<const uint16_t*>(buf);
  for (uint32_t i = 0; i < length; ++i) s.regs[(address + i) & 0xFFFFu] = w[i];
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_reg_dump(RegisterDump* dump) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  const afe_hal_err e = fake_afe::enter(Op::RegDump);
  if (e != AFE_HAL_OK || dump == nullptr) return e;
  // Cleared first, so words beyond a shorter configured dump read as zero.
  std::memset(dump, 0, sizeof *dump);
  std::copy(s.regDump.begin(), s.regDump.end(), dump->words);
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_get_irq_state(uint8_t* state) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  const afe_hal_err e = fake_afe::enter(Op::GetIrqState);
  if (e == AFE_HAL_OK && state != nullptr) *state = s.irqLevel;
  return e;
}

afe_hal_err afe_hal_set_irq_timeout(uint32_t timeout) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  const afe_hal_err e = fake_afe::enter(Op::SetIrqTimeout);
  if (e == AFE_HAL_OK) s.irqTimeout = timeout;
  return e;
}

afe_hal_err afe_hal_test(int32_t* result, int32_t test_id, const int32_t* args, int arg_count, char* out, int out_size,
                         uint32_t* used) {
  auto& s = S();
  // Zeroed ahead of every exit, so a refused test reports no output.
  if (used != nullptr) *used = 0;
  std::function<void()> hook;
  fake_afe::TestJob job;
  {
    std::lock_guard<std::mutex> g(s.m);
    fake_afe::TestCall call{test_id, {}};
    if (args != nullptr && arg_count > 0) call.args.assign(args, args + arg_count);
    // Recorded before the hook, the armed failure and the id check, so refused tests appear in the
    // list too. Null arguments are kept as an empty list.
    s.testCalls.push_back(call);
    hook = s.testHook;
  }
  // Runs without the lock, since the hook may itself call functions that take it. The hook was
  // copied, so replacing it meanwhile does no harm.
  if (hook) hook();
  {
    // The hook may set the job's outcome (a job a stop ended).
    std::lock_guard<std::mutex> g(s.m);
    job = s.job;
  }
  const afe_hal_err e = simple(Op::Test);
  if (e != AFE_HAL_OK) return e;
  if (test_id < 1 || test_id > 3) return AFE_HAL_EINVAL;
  if (out != nullptr && out_size > 0 && used != nullptr) {
    // One byte is kept for the terminator: a 10-byte report into 8 bytes gives 7 characters, a
    // zero and a used count of 7.
    const size_t n = std::min(job.report.size(), static_cast<size_t>(out_size - 1));
    std::memcpy(out, job.report.data(), n);
    out[n] = 0;
    *used = static_cast<uint32_t>(n);
  }
  // A failing job still delivers its report, but the result value is left as it was.
  if (job.code != AFE_HAL_OK) return job.code;
  if (result != nullptr) *result = job.result;
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_Talo_fw_download(uint32_t Mul_FW, const uint8_t* image, uint32_t size) {
  (void)Mul_FW;
  (void)image;
  (void)size;
  return simple(Op::FwDownload);
}

void afe_hal_set_ttw(uint8_t ttwmask) {
  std::lock_guard<std::mutex> g(S().m);
  // Takes effect at the next suspend, which chooses between standby and touch-to-wake by it.
  S().ttwMask = ttwmask;
}

afe_hal_err afe_hal_getdataforaue(uint16_t* CoOrdinates, size_t CoOrdinatesLen, uint16_t* strokeLength,
                                  size_t strokeLengthLen, uint16_t* NoOfStrokes, uint32_t* TTWerr) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  const afe_hal_err e = fake_afe::enter(Op::GetDataForAue);
  if (e != AFE_HAL_OK) return e;
  // The lengths are in bytes: three coordinates are 6 bytes, so a 4-byte buffer receives two. The
  // stroke count is returned as set, whatever was cut.
  std::memcpy(CoOrdinates, s.coords.data(), std::min(CoOrdinatesLen, s.coords.size() * 2));
  std::memcpy(strokeLength, s.lengths.data(), std::min(strokeLengthLen, s.lengths.size() * 2));
  *NoOfStrokes = s.strokes;
  *TTWerr = s.ttwErr;
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_getdataforaue_timg(uint16_t* CoOrdinates, size_t CoOrdinatesLen, uint16_t* strokeLength,
                                       size_t strokeLengthLen, uint16_t* NoOfStrokes, uint32_t* TTWerr) {
  return afe_hal_getdataforaue(CoOrdinates, CoOrdinatesLen, strokeLength, strokeLengthLen, NoOfStrokes, TTWerr);
}

void afe_hal_get_ttwdatatype(uint16_t* type) {
  std::lock_guard<std::mutex> g(S().m);
  *type = S().ttwType;
  // Reading consumes the type: a second read gives 0 until another touch-to-wake frame is
  // delivered.
  S().ttwType = 0;
}

void afe_hal_get_ttwdatatype_timg(uint16_t* type) { afe_hal_get_ttwdatatype(type); }

void afe_hal_register_cb(afe_hal_cb_interface* fptr, void* pZeb) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  // The interface is copied, so the caller's structure need not outlive the call. The argument is
  // kept as a bare pointer and must stay valid while frames can arrive.
  s.cb = *fptr;
  s.cbArg = pZeb;
  s.registered = true;
  s.cv.notify_all();
}
