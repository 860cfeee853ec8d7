/*
 * Lets the engine run without a real framework or real use cases. FakeFwk builds the framework
 * handle and delivers frames through its registered callback, AueRig opens and closes an engine on
 * it, and install_stubs replaces the stroke and blob functions. The stubs report through the
 * global gStubs, which open() resets, so one rig at a time should rely on its counts. Gates in
 * gStubs hold a stub in mid-call, and run_within and wait_until bound the waiting.
 */
#include "aue_rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "packet_builder.h"
#include "touch_driver_host.h"
#include "touch_platform.h"

Stubs gStubs;

FakeFwk::FakeFwk(uint8_t islandVote) {
  // The engine's trace markers go to the platform driver, which the
  // framework has open.
  uint32_t major = 0, minor = 0;
  EXPECT_EQ(host_touch_driver_install(), 0);
  EXPECT_EQ(touch_platform_version(&major, &minor), RET_TS_PLATFORM_OK);
  ctx = new ZebCtxt_bImg();
  EXPECT_EQ(MM_CriticalSection_Create_tImg(&h.sCallback.mLock), 0);
  h.pBImgCtxt = ctx;
  h.bEnableIslandVote = islandVote;
  ctx->sFwkConfig.sGeneralConfig.nIonHeapId = 25;
}

FakeFwk::~FakeFwk() {
  (void)MM_CriticalSection_Release_tImg(h.sCallback.mLock);
  delete ctx;
}

bool FakeFwk::registered() {
  // The engine changes the registration from other threads, so the flag is read under the
  // callback's own lock.
  MM_CriticalSection_Enter(h.sCallback.mLock);
  const bool r = h.sCallback.nEnableFlag != 0;
  MM_CriticalSection_Leave(h.sCallback.mLock);
  return r;
}

// Puts the line counts, data pointer and type bits where the engine looks for them, then executes
// the callback. delta is stored and not copied, so it must stay valid while the frame is handled.
zebStatus FakeFwk::frame(uint16_t bits, int16_t* delta, uint16_t tx, uint16_t rx) {
  ctx->sAfeHalHwCap.tx_lines = tx;
  ctx->sAfeHalHwCap.rx_lines = rx;
  ctx->pDeltaFrame = delta;
  h.sZebAueInfo.AUEDataType = bits;
  return ZebThread_ExecuteCallback(&h);
}

void Gate::arm() {
  std::lock_guard<std::mutex> l(m_);
  // Both flags are cleared before arming, so a gate that has been used can hold a call again.
  entered_ = false;
  released_ = false;
  armed_ = true;
}

// An unarmed gate lets the caller through. An armed one reports the entry, sleeps until release()
// and disarms itself, so later calls pass freely until the next arm().
void Gate::pass() {
  if (!armed_) return;
  std::unique_lock<std::mutex> l(m_);
  entered_ = true;
  cv_.notify_all();
  cv_.wait(l, [this] { return released_; });
  armed_ = false;
}

bool Gate::waitEntered(std::chrono::milliseconds t) {
  std::unique_lock<std::mutex> l(m_);
  return cv_.wait_for(l, t, [this] { return entered_; });
}

void Gate::release() {
  std::lock_guard<std::mutex> l(m_);
  // The flag stays set, so a release that comes before the other side starts waiting is not lost.
  released_ = true;
  cv_.notify_all();
}

void Stubs::reset() {
  inits = deinits = setParams = trngStops = blobProcs = strokeProcs = blobDone = 0;
  blobEventType = 0;
  std::memset(&blobEvent, 0, sizeof blobEvent);
  lastFrame.clear();
  frameValues = 0;
}

namespace {

int stubInit(void*, AueUcHandle* out) {
  // The engine gets the address of the common member, and stubDeInit casts it back to StubCtx to
  // delete it. That works as long as common stays the first member.
  auto* c = new StubCtx{};
  c->tag = ++gStubs.inits;
  *out = &c->common;
  return 0;
}

int stubDeInit(AueUcHandle h) {
  ++gStubs.deinits;
  delete reinterpret_cast<StubCtx*>(h);
  return 0;
}

int stubSetParam(AueUcHandle, void*) {
  ++gStubs.setParams;
  gStubs.setParamGate.pass();
  return 0;
}

int stubTrngStop(AueUcHandle) {
  ++gStubs.trngStops;
  return 0;
}

int stubBlobProc(AueUcHandle h, BlobInput* in, BlobEvent** pp) {
  EXPECT_NE(h, nullptr);
  // blobProcs is raised on entry and blobDone at the end. A test that waits for blobDone therefore
  // finds lastFrame and blobEvent written, while blobProcs also counts a call held at the gate.
  const int n = ++gStubs.blobProcs;
  gStubs.blobGate.pass();
  if (gStubs.frameValues != 0)
    gStubs.lastFrame.assign(in->sFrameInfo.baselineFrame, in->sFrameInfo.baselineFrame + gStubs.frameValues);
  std::memset(&gStubs.blobEvent, 0, sizeof gStubs.blobEvent);
  gStubs.blobEvent.eventType = gStubs.blobEventType;
  // The call number marks the event: the second call gives id 2, eventTime 1002 and distX 2. The
  // event lives in gStubs, and the next call overwrites it.
  gStubs.blobEvent.motionEvent.id = static_cast<uint8_t>(n);
  gStubs.blobEvent.motionEvent.eventTime = 1000u + static_cast<uint32_t>(n);
  gStubs.blobEvent.gestureEvent.distX = static_cast<float>(n);
  *pp = &gStubs.blobEvent;
  ++gStubs.blobDone;
  return 0;
}

int stubStrokeProc(AueUcHandle, StrokeTouchInput*, StrokeEvent**) {
  ++gStubs.strokeProcs;
  return 1;  // no event
}

}  // namespace

void install_stubs(AueHandle h) {
  AueUcFunc& f = h->pBImgCtxt->sUcFunc;
  // Other use cases get no stubs, and neither do the reset and symbol functions; the tests for
  // empty slots depend on that.
  for (AueUsrCaseId uc : {AUE_UC_STROKE, AUE_UC_BLOB}) {
    f.ucInit[uc] = stubInit;
    f.ucDeInit[uc] = stubDeInit;
    f.ucSetParam[uc] = stubSetParam;
    f.ucTrngStop[uc] = stubTrngStop;
  }
  h->pBImgCtxt->sUcFrameFunc.blobProc = stubBlobProc;
  h->pBImgCtxt->sUcFrameFunc.strokeProc = stubStrokeProc;
}

std::vector<uint8_t> aue_packet(const std::vector<std::vector<uint8_t>>& extra) {
  PacketBuilder b;
  b.subPacket(CFG_SUBPKT_AUE, EntryList().u32(0x000, 1).u32(0x001, 0));
  for (const auto& p : extra) b.subPacket(CFG_SUBPKT_AUE, std::span<const uint8_t>(p));
  return b.build();
}

AueRig::~AueRig() {
  // h is null if open() failed or was not called. Otherwise the close also de-inits an engine that
  // is still running.
  if (h != nullptr) {
    EXPECT_EQ(AueClose(h), 0);
  }
}

bool AueRig::open() {
  gStubs.reset();
  AueVer v{1, 0};
  packet = aue_packet();
  // pkt points into packet, so packet must not be changed while the engine may still read it.
  pkt = {packet.data(), static_cast<int32_t>(packet.size())};
  return AueOpen(&v, &fwk.h, &h) == AUE_SUCCESS;
}

bool AueRig::up(int32_t tx, int32_t rx) {
  if (!open()) return false;
  AueParam p{tx, rx, 0, 0};
  if (AueInit(h, &p) != AUE_SUCCESS) return false;
  // Has to be done before the first AueUcInit, which calls the ucInit function found in the table.
  install_stubs(h);
  return true;
}

AueUcHandle AueRig::ucInit(AueUsrCaseId uc) {
  AueUcHandle out = nullptr;
  EXPECT_EQ(AueUcInit(uc, h, &pkt, &out), 0);
  return out;
}

UserCaseState AueRig::state(AueUsrCaseId uc) {
  MM_CriticalSection_Enter(h->mLock);
  const UserCaseState s = h->mUcState[uc];
  MM_CriticalSection_Leave(h->mLock);
  return s;
}

int run_within(std::chrono::milliseconds limit, const std::function<int()>& f) {
  // The call runs on a second thread so that this one can time it. On a timeout the process
  // aborts: joining would hang, and a detached thread would go on using the caller's locals.
  std::packaged_task<int()> task(f);
  std::future<int> result = task.get_future();
  std::thread t(std::move(task));
  if (result.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "call did not return within %lld ms\n", static_cast<long long>(limit.count()));
    std::abort();
  }
  t.join();
  return result.get();
}

bool wait_until(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return pred();
}
