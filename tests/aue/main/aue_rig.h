// The use-case engine on a hand-built framework handle: the real framework
// callback calls (Zeb_RegisterCallback, ZebThread_ExecuteCallback) over a
// zeb record with only what they touch, and stub use-case operations that
// tests install after AueInit.
//
//   AueRig rig;
//   ASSERT_TRUE(rig.up());
//   AueUcHandle blob = rig.ucInit(AUE_UC_BLOB);
//   ASSERT_EQ(AueUcStartDetect(blob), 0);
//   rig.fwk.frame(0x1F);
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "aueInf.h"
#include "aueMainThread.h"
#include "zeb.h"
#include "zeb_impl.h"

// A framework handle holding the callback slot, the general configuration
// and the frame the callback path hands over.
class FakeFwk {
 public:
  explicit FakeFwk(uint8_t islandVote = 0);
  ~FakeFwk();
  FakeFwk(const FakeFwk&) = delete;
  FakeFwk& operator=(const FakeFwk&) = delete;

  bool registered();
  // One frame through the framework's callback path (it turns the delta
  // frame upside down first). delta may be null.
  zebStatus frame(uint16_t bits, int16_t* delta = nullptr, uint16_t tx = 16, uint16_t rx = 28);

  zeb h{};
  ZebCtxt_bImg* ctx = nullptr;
};

// A one-shot gate a stub operation waits at.
class Gate {
 public:
  void arm();
  bool armed() const { return armed_; }
  void pass();  // called by the stub: blocks while armed
  bool waitEntered(std::chrono::milliseconds t = std::chrono::milliseconds(2000));
  void release();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::atomic<bool> armed_{false};
  bool entered_ = false;
  bool released_ = false;
};

struct StubCtx {
  AueUcCommonContext common;
  int tag;
};

// What the stubs saw and do.
struct Stubs {
  std::atomic<int> inits{0}, deinits{0}, setParams{0}, trngStops{0}, blobProcs{0}, strokeProcs{0};
  std::atomic<int> blobDone{0};  // blobProc calls that have returned (their event and frame are written)
  Gate setParamGate, blobGate;
  int16_t blobEventType = 0;  // eventType of the events blobProc returns
  BlobEvent blobEvent;        // the last event blobProc returned
  std::vector<int16_t> lastFrame;
  size_t frameValues = 0;  // values of baselineFrame blobProc keeps a copy of
  void reset();
};
extern Stubs gStubs;

// Installs the stub operations for use cases 0 and 2 (1 stays empty).
void install_stubs(AueHandle h);

// An AUE sub-packet with version 1.0 plus the given entries.
std::vector<uint8_t> aue_packet(const std::vector<std::vector<uint8_t>>& extraSubPackets = {});

class AueRig {
 public:
  explicit AueRig(uint8_t islandVote = 0) : fwk(islandVote) {}
  ~AueRig();
  bool open();
  bool up(int32_t tx = 16, int32_t rx = 28);
  AueUcHandle ucInit(AueUsrCaseId uc);
  UserCaseState state(AueUsrCaseId uc);

  FakeFwk fwk;
  AueHandle h = nullptr;
  std::vector<uint8_t> packet;
  AueCfgParamPkt pkt{};
};

// Runs f, aborting the binary if it has not returned within the time (a hang
// would otherwise stall the run).
int run_within(std::chrono::milliseconds limit, const std::function<int()>& f);
// Polls until pred holds or 2 s passed.
bool wait_until(const std::function<bool()>& pred);
