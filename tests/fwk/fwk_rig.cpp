/*
 * Builds a configuration packet with the touchcfg tool and takes one framework instance through
 * open, configure, init and start on a fake AFE. Synthetic frames go in through the fake, a worker
 * processes them, and touch events are popped from the context's queue. The handle h is set by
 * open and cleared by down; whatever reads the context needs it non-null in between. Frame ids,
 * timestamps and noise seeds come from counters in the rig, so a frame depends on how many were
 * made before it.
 */
#include "fwk_rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "remote_heap.h"
#include "touch_driver_host.h"

namespace {

// A path that can't be opened gives an empty string, not an error; the edits then fail to find
// their text.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The [afe.platform] tables of a configuration text.
std::string platform_tables(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  bool inside = false;
  while (std::getline(in, line)) {
    // Each line with '[' in its first column switches copying on or off; the prefix match also
    // takes sub-tables such as [afe.platform.x].
    if (!line.empty() && line[0] == '[') inside = line.rfind("[afe.platform", 0) == 0;
    if (inside) out += line + "\n";
  }
  return out;
}

}  // namespace

std::vector<uint8_t> reference_packet(const std::vector<std::pair<std::string, std::string>>& edits) {
  std::string text = read_text(std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml");
  // The board wiring of the reference controller, when the panel's file has
  // none: the platform sub-packet is required.
  if (platform_tables(text).empty()) {
    text += "\n" + platform_tables(read_text(std::string(TOUCH_SOURCE_DIR) + "/config/zor400a.toml"));
  }
  // Edits apply in order, each to the first match only. They run after the wiring is appended, so
  // they can reach that too.
  for (const auto& [from, to] : edits) {
    const size_t at = text.find(from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "reference.toml has no '" << from << "'";
      return {};
    }
    text.replace(at, from.size(), to);
  }
  const std::string base = ::testing::TempDir() + "fwk_" + std::to_string(getpid());
  const std::string toml = base + ".toml";
  const std::string bin = base + ".bin";
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the tool reads it.
  std::ofstream(toml) << text;
  const std::string tool = std::string(TOUCH_BINARY_DIR) + "/tools/touchcfg/touchcfg";
  const std::string cmd = "\"" + tool + "\" build \"" + toml + "\" -o \"" + bin + "\"";
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << cmd << " failed";
    return {};
  }
  std::ifstream f(bin, std::ios::binary);
  std::vector<uint8_t> packet((std::istreambuf_iterator<char>(f)), {});
  std::remove(toml.c_str());
  std::remove(bin.c_str());
  return packet;
}

// The fakes aren't tied to one rig, so what an earlier rig left in them is cleared before anything
// opens.
FwkRig::FwkRig() {
  host_touch_driver_install();
  fake_afe::reset();
  remote_heap_reset();
}

FwkRig::~FwkRig() { down(); }

bool FwkRig::open() {
  zebOpenParams op{1, 0};
  return Zeb_Open(&op, &h) == ZEB_S_SUCCESS && h != nullptr;
}

zebStatus FwkRig::configure(const std::vector<uint8_t>& packet, uint32_t* bitmap) {
  std::vector<uint8_t> copy = packet;
  zebSetParams sp{copy.data(), static_cast<int32_t>(copy.size())};
  // A marker: if Zeb_SetParams doesn't write the bitmap, up() sees 0xDEAD instead of 0 and fails.
  uint32_t bm = 0xDEAD;
  const zebStatus st = Zeb_SetParams(h, &sp, &bm);
  if (bitmap != nullptr) *bitmap = bm;
  return st;
}

bool FwkRig::up(const std::vector<std::pair<std::string, std::string>>& edits) {
  if (!open()) return false;
  uint32_t bm = 0;
  if (configure(reference_packet(edits), &bm) != ZEB_S_SUCCESS || bm != 0) return false;
  zebInitParams ip{0};
  if (Zeb_Init(h, &ip) != ZEB_S_SUCCESS) return false;
  return Zeb_Start(h) == ZEB_S_SUCCESS;
}

// The state is read again after the stop, so a stopped instance goes on to de-init. Each call
// stands to the left of "&& ok" and so runs even after a failure; the close is tried in any case.
bool FwkRig::down() {
  if (h == nullptr) return true;
  bool ok = true;
  if (state() == STATE_STARTED) ok = Zeb_Stop(h) == ZEB_S_SUCCESS && ok;
  if (state() == STATE_INIT || state() == STATE_STOPPED) ok = Zeb_DeInit(h) == ZEB_S_SUCCESS && ok;
  ok = Zeb_Close(h) == ZEB_S_SUCCESS && ok;
  h = nullptr;
  return ok;
}

StateType FwkRig::state() const {
  MM_CriticalSection_Enter(ctx()->mStateLock);
  const StateType s = ctx()->mState;
  MM_CriticalSection_Leave(ctx()->mStateLock);
  return s;
}

// mSubState lives in the handle, yet it is the context's mStateLock that covers it.
SubStateType FwkRig::sub_state() const {
  MM_CriticalSection_Enter(ctx()->mStateLock);
  const SubStateType s = h->mSubState;
  MM_CriticalSection_Leave(ctx()->mStateLock);
  return s;
}

void FwkRig::set_sub_state(SubStateType s) {
  MM_CriticalSection_Enter(ctx()->mStateLock);
  h->mSubState = s;
  MM_CriticalSection_Leave(ctx()->mStateLock);
}

std::vector<int16_t> FwkRig::raw(const std::vector<SynthBlob>& blobs) {
  SynthPanel panel;
  panel.numTx = 16;
  panel.numRx = 28;
  panel.numBackgroundRows = 1;
  SynthNoise noise;
  noise.sigma = 3;
  // raw() doesn't advance nextId, so two calls in a row use the same seed; the first frame has
  // 1001.
  noise.seed = 1000u + nextId;
  return synth_raw(panel, blobs, noise, 2000);
}

fake_afe::Frame FwkRig::touch_frame(const std::vector<SynthBlob>& blobs) {
  fake_afe::Frame f;
  f.samples = raw(blobs);
  f.frame_id = nextId++;
  f.time_us = timeUs;
  // 1,000,000 / 8333 is about 120 frames a second.
  timeUs += 8333;
  return f;
}

bool FwkRig::worker_idle() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    ZebCtxt_bImg* c = ctx();
    if (c->bAfeQueuesReady == 0) return true;
    // A frame being processed has left the FIFO but still holds buffers, so an empty FIFO alone
    // doesn't show that the worker is done.
    if (BQ_GetFreeBufferCount(&c->mMMapBufferQ) == ZEB_MMAP_BUFFER_COUNT &&
        BQ_GetFreeBufferCount(&c->mHalFrameDataBufferQ) == ZEB_HAL_FRAME_RECORD_COUNT &&
        BQ_IsEmpty(&c->mHALZEBThreadBufferQ) != 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

bool FwkRig::deliver(const fake_afe::Frame& f) {
  fake_afe::push(f);
  // Delivery is awaited first: until then the queues can look idle with the frame still in the
  // fake.
  return fake_afe::wait_delivered() && worker_idle();
}

bool FwkRig::frame(const std::vector<SynthBlob>& blobs, uint32_t notify) {
  fake_afe::Frame f = touch_frame(blobs);
  f.notify = notify;
  return deliver(f);
}

uint32_t FwkRig::queued_events() const { return PQ_GetSize(ctx()->mTouchEventQ); }

std::vector<zebEvent> FwkRig::drain() {
  std::vector<zebEvent> out;
  while (queued_events() > 0) {
    zebEvent ev;
    // Without the break, a failing call would repeat for as long as the count stays above zero.
    if (Zeb_GetTouchEvent(h, &ev) != ZEB_S_SUCCESS) break;
    out.push_back(ev);
  }
  return out;
}

void FwkRig::settle(int n) {
  // The bound is inclusive: settle(8) sends 9 frames.
  for (int i = 0; i <= n; ++i) frame({});
  drain();
}
