// Whole roads through the client library only: the host opens the framework,
// configures it with the reference packet, runs frames of the fake AFE and
// reads touch events and console replies; then the use-case engine on top.
// The tests peek at the engine (queue counts, stub use cases) but drive it
// through the interface alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "aueInf.h"
#include "fwk_rig.h"
#include "packet_builder.h"
#include "remote_heap.h"
#include "vornic_touch_client.h"
#include "vt_handles.h"
#include "zeb_config.h"

namespace {

using namespace std::chrono_literals;

// What the stub use cases counted; every test starts from zero.
void reset_stub_counts();

// The framework through the interface; the rig only delivers frames.
class Remote : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_stub_counts();
    ASSERT_EQ(vtc_open("vornic_touch", &mh), 0);
  }
  void TearDown() override {
    if (zeb != 0) down();
    EXPECT_EQ(vtc_close(mh), 0);
    EXPECT_EQ(VtHandle_LiveCount(), 0u);
  }

  void up() {
    Vornic_Touch_ZEB_OPEN_PARAMS op{};
    ASSERT_EQ(vtc_ZEB_OpenSys(mh, &op, &zeb), 0);
    ASSERT_NE(zeb, 0u);
    rig.h = static_cast<zebHandle>(VtHandle_Get(VT_HANDLE_ZEB, zeb));
    ASSERT_NE(rig.h, nullptr);
    const std::vector<uint8_t> pkt = reference_packet();
    ASSERT_FALSE(pkt.empty());
    uint32_t bitmap = 0xDEAD;
    ASSERT_EQ(vtc_ZEB_SetParams(mh, zeb, pkt.data(), static_cast<int>(pkt.size()), &bitmap), 0);
    EXPECT_EQ(bitmap, 0u);
    Vornic_Touch_ZEB_INIT_PARAMS ip{};
    ASSERT_EQ(vtc_ZEB_Init(mh, zeb, &ip), 0);
    ASSERT_EQ(vtc_ZEB_Start(mh, zeb), 0);
  }

  void down() {
    (void)vtc_ZEB_Stop(mh, zeb);
    (void)vtc_ZEB_DeInit(mh, zeb);
    EXPECT_EQ(vtc_ZEB_CloseSys(mh, zeb), 0);
    rig.h = nullptr;
    zeb = 0;
  }

  // The use-case engine on the framework, with stub use cases; the returned
  // packet is the engine's configuration for UcInit.
  std::vector<uint8_t> aue_up(Vornic_Touch_AUE_HANDLE* aue);
  // The same with the stroke use case initialised; false when either failed.
  bool stroke_up(Vornic_Touch_AUE_HANDLE* aue, Vornic_Touch_AUE_CS_HANDLE* stroke, std::vector<uint8_t>* pkt) {
    *pkt = aue_up(aue);
    return !pkt->empty() && vtc_AUE_UcInit(mh, Vornic_TOUCH_AUE_UC_STROKE, *aue, pkt->data(),
                                           static_cast<int>(pkt->size()), stroke) == 0;
  }

  // Pops every queued event through the interface.
  std::vector<Vornic_Touch_ZEB_EVENT> drain() {
    std::vector<Vornic_Touch_ZEB_EVENT> out;
    while (rig.queued_events() > 0) {
      Vornic_Touch_ZEB_EVENT ev{};
      Vornic_Touch_ZEB_LOG_INFO li{};
      if (vtc_ZEB_GetTouchEvent(mh, zeb, &ev, &li) != 0) break;
      out.push_back(ev);
    }
    return out;
  }

  void settle() {
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(rig.frame({}));
    drain();
  }

  int command(const std::string& name, uint8_t level, std::string* reply, int32_t* result = nullptr) {
    char out[4096];
    int32_t res = -7;
    uint32_t used = 0;
    const int r = vtc_ZEB_SendCommand(mh, zeb, &res, name.c_str(), static_cast<int>(name.size() + 1), nullptr, 0, &used,
                                      out, sizeof out, level);
    if (r == 0 && reply != nullptr) reply->assign(out, used > 0 ? used - 1 : 0);
    if (result != nullptr) *result = res;
    return r;
  }

  FwkRig rig;
  remote_handle64 mh = 0;
  Vornic_Touch_ZEB_HANDLE zeb = 0;
};

TEST_F(Remote, OpenConfigureStartTouchConsoleStopClose) {
  up();
  settle();
  // A finger: a few frames until the tracker reports it.
  std::vector<Vornic_Touch_ZEB_EVENT> events;
  for (int i = 0; i < 10 && events.empty(); ++i) {
    ASSERT_TRUE(rig.frame({synth_finger(5.0, 7.0, 800)}));
    events = drain();
  }
  ASSERT_FALSE(events.empty());
  const Vornic_Touch_ZEB_TOUCH_OUTPUT& o = events.back().sTouchEvent.sTouchOutput;
  ASSERT_GE(o.numFrame, 1);
  ASSERT_LE(o.numFrame, 5);
  const Vornic_Touch_ZEB_TOUCH_OUTPUT_FRAME& f = o.frame[o.numFrame - 1];
  EXPECT_EQ(f.hasTouch, 1);
  EXPECT_EQ(f.numTouch, 1);
  EXPECT_NE(events.back().sTouchEvent.frameID, 0u);

  // The same road by hand, into a primary output full of old bytes: what the
  // event does not carry (sensor data, log information, padding) arrives as
  // zeros, never as the host's or the DSP's stale memory.
  for (int i = 0; i < 10 && rig.queued_events() == 0; ++i) ASSERT_TRUE(rig.frame({synth_finger(5.2, 7.0, 800)}));
  ASSERT_GT(rig.queued_events(), 0u);
  std::vector<uint8_t> out(2440, 0xA5);
  uint32_t handleWord = zeb;
  remote_arg args[2] = {};
  args[0].buf = {&handleWord, 4};
  args[1].buf = {out.data(), out.size()};
  ASSERT_EQ(vtc_invoke(mh, REMOTE_SCALARS_MAKEX(12, 1, 1, 0, 0), args), 0);
  EXPECT_EQ(out[1] | out[2] | out[3], 0) << "padding after sLogInfoPresent";
  if (out[1872] == 0) {
    for (size_t i = 1873; i < 2424; ++i) ASSERT_EQ(out[i], 0) << "byte " << i;
  }
  if (out[0] == 0) {
    for (size_t i = 2424; i < 2440; ++i) ASSERT_EQ(out[i], 0) << "byte " << i;
  }
  drain();

  std::string reply;
  int32_t result = -7;
  ASSERT_EQ(command("help", 0, &reply, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_NE(reply.find("help\n\tPrints this help text.\n"), std::string::npos) << reply;
  ASSERT_EQ(command("version", 0, &reply), 0);
  EXPECT_NE(reply.find("Touch Framework:\n\tVersion: 6.4.1\n"), std::string::npos) << reply;
  EXPECT_EQ(command("noSuchCommand", 255, &reply), 1);

  // Register access: a size beyond the host's buffer reads nothing.
  uint16_t regs[8];
  EXPECT_EQ(vtc_ZEB_Debug_ReadAfeReg(mh, zeb, 0, 10, regs, 8), 1);
  Vornic_Touch_ZEB_INPUT_EVENT usb{Vornic_TOUCH_EVENT_USB, Vornic_TOUCH_USB_CONNECTED, Vornic_TOUCH_HDMI_DISCONNECTED};
  EXPECT_EQ(vtc_ZEB_SetInputEvent(mh, zeb, &usb), 0);
  int32_t logSize = -1;
  EXPECT_EQ(vtc_ZEB_GetLogBufSize(mh, zeb, &logSize), 0);
  EXPECT_GE(logSize, 0);

  ASSERT_EQ(vtc_ZEB_Stop(mh, zeb), 0);
  drain();
  ASSERT_EQ(vtc_ZEB_DeInit(mh, zeb), 0);
  // After de-init the wait answers 3 and writes nothing.
  Vornic_Touch_ZEB_EVENT ev;
  memset(&ev, 0x5A, sizeof ev);
  Vornic_Touch_ZEB_LOG_INFO li{};
  EXPECT_EQ(vtc_ZEB_GetTouchEvent(mh, zeb, &ev, &li), 3);
  EXPECT_EQ(ev.sLogInfoPresent, 0x5A);
  const Vornic_Touch_ZEB_HANDLE old = zeb;
  ASSERT_EQ(vtc_ZEB_CloseSys(mh, zeb), 0);
  rig.h = nullptr;
  zeb = 0;
  // The closed framework's number is stale now: refused, never dereferenced.
  EXPECT_EQ(vtc_ZEB_Start(mh, old), 1);
  EXPECT_EQ(vtc_ZEB_CloseSys(mh, old), 1);
}

TEST_F(Remote, PrivilegedCommandsRunOnlyForAClientWhoseSessionIsPrivileged) {
  up();
  // This session was opened unprivileged: a claimed 255 does not reach afeRead.
  std::string reply;
  EXPECT_EQ(command("afeRead", 255, &reply), 1);
  ASSERT_EQ(command("help", 255, &reply), 0);
  EXPECT_EQ(reply.find("afeRead"), std::string::npos) << reply;
  // A session opened as privileged finds the command on its own framework.
  down();
  remote_handle64 privileged = 0;
  ASSERT_EQ(vtc_open_privileged("vornic_touch", &privileged), 0);
  std::swap(mh, privileged);
  up();
  ASSERT_EQ(command("help", 255, &reply), 0);
  EXPECT_NE(reply.find("afeRead"), std::string::npos) << reply;
  ASSERT_EQ(command("help", 0, &reply), 0);
  EXPECT_EQ(reply.find("afeRead"), std::string::npos) << "a privileged client asking for level 0 gets level 0";
  down();
  std::swap(mh, privileged);
  EXPECT_EQ(vtc_close(privileged), 0);
  // A closed privileged session's number grants nothing to later sessions.
  up();
  ASSERT_EQ(command("help", 255, &reply), 0);
  EXPECT_EQ(reply.find("afeRead"), std::string::npos);
}

// The register methods are afeRead and afeWrite by another road: a privileged
// session only, inside the register space, never more words than the host's
// buffer holds.
TEST_F(Remote, RegisterMethodsTakeTheConsolesLevelAndRange) {
  up();
  const uint16_t word = 0xBEEF;
  uint16_t got = 0;
  EXPECT_EQ(vtc_ZEB_Debug_WriteAfeReg(mh, zeb, 0x100, 1, &word, 1), 1);
  EXPECT_EQ(fake_afe::reg(0x100), 0x100) << "an unprivileged session writes no register";
  EXPECT_EQ(vtc_ZEB_Debug_ReadAfeReg(mh, zeb, 0x100, 1, &got, 1), 1);
  down();

  remote_handle64 privileged = 0;
  ASSERT_EQ(vtc_open_privileged("vornic_touch", &privileged), 0);
  std::swap(mh, privileged);
  up();
  struct Case {
    uint16_t address;
    uint16_t count;
    int result;
  };
  const Case cases[] = {
      {0x100, 1, 0}, {0xFFFF, 1, 0}, {0xFFFF, 2, 1}, {0xFFF0, 0x20, 1}, {0x0000, 0, 0},
  };
  std::vector<uint16_t> words(0x20, 0x5A5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "0x" << std::hex << c.address << " + " << c.count);
    fake_afe::set_reg(0x0000, 0);
    fake_afe::set_reg(0x0001, 1);
    EXPECT_EQ(vtc_ZEB_Debug_WriteAfeReg(mh, zeb, c.address, c.count, words.data(), c.count), c.result);
    EXPECT_EQ(fake_afe::reg(0x0000), 0) << "no write wraps to the first register";
    std::vector<uint16_t> back(c.count + 1u, 0);
    EXPECT_EQ(vtc_ZEB_Debug_ReadAfeReg(mh, zeb, c.address, c.count, back.data(), c.count), c.result);
    if (c.result == 0 && c.count > 0) {
      EXPECT_EQ(back[0], 0x5A5A);
    }
  }
  // A size beyond the host's buffer touches no register: the method reads
  // only what the buffer holds.
  for (uint16_t a = 0x200; a < 0x20A; ++a) fake_afe::set_reg(a, a);
  EXPECT_EQ(vtc_ZEB_Debug_WriteAfeReg(mh, zeb, 0x200, 10, words.data(), 8), 1);
  for (uint16_t a = 0x200; a < 0x20A; ++a) EXPECT_EQ(fake_afe::reg(a), a) << std::hex << a;
  down();
  std::swap(mh, privileged);
  EXPECT_EQ(vtc_close(privileged), 0);
}

// Every object a session opened is its own: another session's calls find
// nothing behind its numbers, and the owner's keep working.
TEST_F(Remote, HandlesAreRefusedToOtherSessions) {
  up();
  Vornic_Touch_AUE_HANDLE aue = 0;
  Vornic_Touch_AUE_CS_HANDLE stroke = 0;
  std::vector<uint8_t> pkt;
  ASSERT_TRUE(stroke_up(&aue, &stroke, &pkt));

  remote_handle64 other = 0;
  ASSERT_EQ(vtc_open_privileged("vornic_touch", &other), 0);
  int32_t size = -1;
  const uint16_t word = 0xBEEF;
  Vornic_Touch_AUE_INTERFACE_VER ver{1, 0};
  Vornic_Touch_AUE_HANDLE otherAue = 0;
  const std::pair<const char*, std::function<int(remote_handle64)>> calls[] = {
      {"GetLogBufSize", [&](remote_handle64 h) { return vtc_ZEB_GetLogBufSize(h, zeb, &size); }},
      {"WriteAfeReg", [&](remote_handle64 h) { return vtc_ZEB_Debug_WriteAfeReg(h, zeb, 0x100, 1, &word, 1); }},
      {"AUE_OpenSys", [&](remote_handle64 h) { return vtc_AUE_OpenSys(h, &ver, zeb, &otherAue); }},
      {"UcStartTrng", [&](remote_handle64 h) { return vtc_AUE_UcStartTrng(h, stroke); }},
      {"UcDeInit", [&](remote_handle64 h) { return vtc_AUE_UcDeInit(h, stroke); }},
      {"AUE_DeInit", [&](remote_handle64 h) { return vtc_AUE_DeInit(h, aue); }},
      {"ZEB_Stop", [&](remote_handle64 h) { return vtc_ZEB_Stop(h, zeb); }},
      {"ZEB_CloseSys", [&](remote_handle64 h) { return vtc_ZEB_CloseSys(h, zeb); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(other), 1) << name;
  EXPECT_EQ(fake_afe::reg(0x100), 0x100);
  EXPECT_EQ(rig.state(), STATE_STARTED);
  EXPECT_EQ(vtc_close(other), 0);

  // The owner's numbers still work.
  EXPECT_EQ(vtc_ZEB_GetLogBufSize(mh, zeb, &size), 0);
  EXPECT_EQ(vtc_AUE_UcStartTrng(mh, stroke), 0);
  ASSERT_EQ(vtc_AUE_UcDeInit(mh, stroke), 0);
  ASSERT_EQ(vtc_AUE_DeInit(mh, aue), 0);
  ASSERT_EQ(vtc_AUE_CloseSys(mh, aue), 0);
}

TEST_F(Remote, CommandsNeedTheirTerminatorInsideTheirCount) {
  up();
  char out[64];
  memset(out, 0x5A, sizeof out);
  int32_t res = -7;
  uint32_t used = 99;
  // "version" without its zero: no console handler runs; the reply buffer was
  // cleared before the method and stays so.
  EXPECT_EQ(vtc_ZEB_SendCommand(mh, zeb, &res, "version", 7, nullptr, 0, &used, out, sizeof out, 0), 1);
  EXPECT_EQ(res, -7);
  EXPECT_EQ(used, 99u);
  for (char c : out) EXPECT_EQ(c, 0);
  EXPECT_EQ(vtc_ZEB_SendCommand(mh, zeb, &res, "version", 8, nullptr, 0, &used, out, 16, 0), 1)
      << "a 16-byte reply buffer is too small for the version text";
  char big[512];
  EXPECT_EQ(vtc_ZEB_SendCommand(mh, zeb, &res, "version", 8, nullptr, 0, &used, big, sizeof big, 0), 0);
  EXPECT_EQ(used, strlen(big) + 1);
}

TEST_F(Remote, ASetParamsFailureWritesNoBitmap) {
  Vornic_Touch_ZEB_OPEN_PARAMS op{};
  ASSERT_EQ(vtc_ZEB_OpenSys(mh, &op, &zeb), 0);
  rig.h = static_cast<zebHandle>(VtHandle_Get(VT_HANDLE_ZEB, zeb));
  const uint8_t junk[16] = {1, 2, 3};
  uint32_t bitmap = 0xDEAD;
  EXPECT_EQ(vtc_ZEB_SetParams(mh, zeb, junk, sizeof junk, &bitmap), 1);
  EXPECT_EQ(bitmap, 0xDEADu);
  // A framework handle is not an engine or use-case handle.
  EXPECT_EQ(vtc_AUE_DeInit(mh, zeb), 1);
  EXPECT_EQ(vtc_AUE_UcStartDetect(mh, zeb), 1);
}

TEST_F(Remote, APacketWithoutARequiredSubPacketFailsWithTheBitmapOfTheMissingOnes) {
  Vornic_Touch_ZEB_OPEN_PARAMS op{};
  ASSERT_EQ(vtc_ZEB_OpenSys(mh, &op, &zeb), 0);
  rig.h = static_cast<zebHandle>(VtHandle_Get(VT_HANDLE_ZEB, zeb));
  const std::vector<uint8_t> pkt = PacketBuilder()
                                       .subPacket(ZEB_SUBPKT_ID_META, EntryList().u32(0x0, 1).u32(0x1, 1))
                                       .subPacket(ZEB_SUBPKT_ID_FRAMEWORK, EntryList().u32(0x000, 1).u32(0x001, 1))
                                       .build();
  uint32_t bitmap = 0xDEAD;
  EXPECT_EQ(vtc_ZEB_SetParams(mh, zeb, pkt.data(), static_cast<int>(pkt.size()), &bitmap), 1);
  EXPECT_EQ(bitmap, ZEB_SUBPKT_BIT_AFE_PLATFORM | ZEB_SUBPKT_BIT_ALGO);
  // The same through the bare buffers: the primary output carries it.
  uint8_t in[8] = {};
  const uint32_t words[2] = {zeb, static_cast<uint32_t>(pkt.size())};
  memcpy(in, words, sizeof in);
  uint32_t out = 0xDEAD;
  remote_arg args[3] = {};
  args[0].buf = {in, sizeof in};
  args[1].buf = {const_cast<uint8_t*>(pkt.data()), pkt.size()};
  args[2].buf = {&out, sizeof out};
  EXPECT_EQ(vtc_invoke(mh, REMOTE_SCALARS_MAKEX(11, 2, 1, 0, 0), args), 1);
  EXPECT_EQ(out, ZEB_SUBPKT_BIT_AFE_PLATFORM | ZEB_SUBPKT_BIT_ALGO);
}

// ---- the use-case engine through the interface, on stub use cases ----

struct UcStub {
  AueUcCommonContext common;
};
std::atomic<int> gSetModels{0}, gAdds{0}, gTries{0}, gBlobProcs{0}, gDeInits{0};
BlobEvent gBlobEvent;

void reset_stub_counts() {
  for (std::atomic<int>* c : {&gSetModels, &gAdds, &gTries, &gBlobProcs, &gDeInits}) c->store(0);
}

int stubInit(void*, AueUcHandle* out) {
  *out = &(new UcStub{})->common;
  return 0;
}
int stubDeInit(AueUcHandle h) {
  ++gDeInits;
  delete reinterpret_cast<UcStub*>(h);
  return 0;
}
int stubModelSize(AueUcHandle, AueModelInfo* info) {
  info->nModelSize = 7520;
  info->nModelCnt = 1;
  return 0;
}
int stubSetModel(AueUcHandle, AueModelInfo*) {
  ++gSetModels;
  return 0;
}
int stubAdd(AueUcHandle, void*, int* sym) {
  ++gAdds;
  *sym = 12;
  return 0;
}
int stubTry(AueUcHandle, void*, int* sym) {
  ++gTries;
  *sym = 34;
  return 0;
}
int stubSym(AueUcHandle, int) { return 0; }
int stubHdl(AueUcHandle) { return 0; }
int stubParam(AueUcHandle, void*) { return 0; }
int stubBlobProc(AueUcHandle, BlobInput*, BlobEvent** pp) {
  const int n = ++gBlobProcs;
  memset(&gBlobEvent, 0, sizeof gBlobEvent);
  gBlobEvent.eventType = 1;
  gBlobEvent.motionEvent.id = static_cast<uint8_t>(n);
  *pp = &gBlobEvent;
  return 0;
}

void install(AueHandle a) {
  AueUcFunc& f = a->pBImgCtxt->sUcFunc;
  for (int uc = 0; uc < AUE_UC_MAXUSERCASES; ++uc) {
    f.ucInit[uc] = stubInit;
    f.ucDeInit[uc] = stubDeInit;
    f.ucGetModelSize[uc] = stubModelSize;
    f.ucSetModelBuf[uc] = stubSetModel;
    f.ucDetect[uc] = stubTry;
    f.ucSymAdd[uc] = stubAdd;
    f.ucSymDel[uc] = stubSym;
    f.ucSymEnb[uc] = stubSym;
    f.ucSymDsb[uc] = stubSym;
    f.ucTrngRst[uc] = stubHdl;
    f.ucTrngStop[uc] = stubHdl;
    f.ucSetParam[uc] = stubParam;
  }
  a->pBImgCtxt->sUcFrameFunc.blobProc = stubBlobProc;
}

std::vector<uint8_t> Remote::aue_up(Vornic_Touch_AUE_HANDLE* aue) {
  Vornic_Touch_AUE_INTERFACE_VER ver{1, 0};
  Vornic_Touch_AUE_INIT_PARAMS ip{16, 28};
  if (vtc_AUE_OpenSys(mh, &ver, zeb, aue) != 0 || vtc_AUE_Init(mh, *aue, &ip) != 0) return {};
  install(static_cast<AueHandle>(VtHandle_Get(VT_HANDLE_AUE, *aue)));
  PacketBuilder b;
  b.subPacket(CFG_SUBPKT_AUE, EntryList().u32(0x000, 1).u32(0x001, 0));
  return b.build();
}

TEST_F(Remote, UseCaseEngineModelBufferSymbolsAndEvents) {
  up();
  settle();
  Vornic_Touch_AUE_INTERFACE_VER bad{2, 0};
  Vornic_Touch_AUE_HANDLE aue = 0;
  EXPECT_EQ(vtc_AUE_OpenSys(mh, &bad, zeb, &aue), 1);
  EXPECT_EQ(vtc_AUE_OpenSys(mh, &bad, 0x4242, &aue), 1);
  const std::vector<uint8_t> pkt = aue_up(&aue);
  ASSERT_FALSE(pkt.empty());
  Vornic_Touch_AUE_INIT_PARAMS ip{16, 28};
  Vornic_Touch_AUE_CS_HANDLE stroke = 0, blob = 0;
  ASSERT_EQ(vtc_AUE_UcInit(mh, Vornic_TOUCH_AUE_UC_STROKE, aue, pkt.data(), static_cast<int>(pkt.size()), &stroke), 0);
  ASSERT_EQ(vtc_AUE_UcInit(mh, Vornic_TOUCH_AUE_UC_BLOB, aue, pkt.data(), static_cast<int>(pkt.size()), &blob), 0);
  ASSERT_NE(stroke, blob);

  // No buffer yet: the engine is not pointed at anything.
  EXPECT_EQ(vtc_AUE_UcSetModel(mh, stroke, nullptr, 0, 1), 1);
  EXPECT_EQ(gSetModels.load(), 0);
  uint32_t size = 0, cnt = 0;
  uint64_t addr = 0;
  const uint32_t areasBefore = remote_heap_get_counts().live_areas;
  ASSERT_EQ(vtc_AUE_UcGetModelInfo(mh, stroke, &size, &cnt, &addr), 0);
  EXPECT_EQ(size, 7520u);
  EXPECT_EQ(cnt, 1u);
  EXPECT_NE(remote_heap_host_ptr(addr, 8192), nullptr);
  EXPECT_EQ(remote_heap_host_ptr(addr, 8193), nullptr);
  EXPECT_EQ(vtc_AUE_UcSetModel(mh, stroke, nullptr, 0, 1), 0);
  EXPECT_EQ(gSetModels.load(), 1);

  // Records the engine reads must fit the host's buffer.
  std::vector<uint8_t> trng(sizeof(StrokeTrngData));
  uint32_t sym = 0;
  EXPECT_EQ(vtc_AUE_UcAddSymbol(mh, stroke, trng.data(), static_cast<int>(trng.size()) - 1, &sym, nullptr, 0), 1);
  EXPECT_EQ(gAdds.load(), 0);
  ASSERT_EQ(vtc_AUE_UcAddSymbol(mh, stroke, trng.data(), static_cast<int>(trng.size()), &sym, nullptr, 0), 0);
  EXPECT_EQ(sym, 12u);
  std::vector<uint8_t> traj(sizeof(StrokesTouchTrajectory));
  EXPECT_EQ(vtc_AUE_UcTrySymbol(mh, stroke, traj.data(), static_cast<int>(traj.size()) - 1, &sym), 1);
  EXPECT_EQ(vtc_AUE_UcTrySymbol(mh, stroke, traj.data(), static_cast<int>(traj.size()), &sym), 0);
  EXPECT_EQ(sym, 34u);
  EXPECT_EQ(vtc_AUE_UcEnableSymbol(mh, stroke, 12), 0);
  EXPECT_EQ(vtc_AUE_UcDisableSymbol(mh, stroke, 12), 0);
  EXPECT_EQ(vtc_AUE_UcDelSymbol(mh, stroke, 12, nullptr, 0), 0);
  EXPECT_EQ(vtc_AUE_UcSetParam(mh, stroke, pkt.data(), static_cast<int>(pkt.size())), 0);

  // A stroke event needs 2948 bytes: one short is refused without waiting.
  std::vector<uint8_t> ev(sizeof(BlobEvent));
  uint32_t uc = 99;
  Vornic_Touch_AUE_BUFFER_INFO bi{};
  EXPECT_EQ(vtc_AUE_GetEvent(mh, aue, Vornic_TOUCH_AUE_UC_STROKE, &uc, ev.data(), 2947, &bi), 1);
  EXPECT_EQ(vtc_AUE_GetEvent(mh, aue, Vornic_TOUCH_AUE_UC_BLOB, &uc, ev.data(), 27595, &bi), 1);

  // Blob events from frames; the first comes with the blob use case's
  // (empty) registry record.
  ASSERT_EQ(vtc_AUE_UcStartDetect(mh, blob), 0);
  auto fetch = [&] {
    return std::async(std::launch::async, [&] {
      return vtc_AUE_GetEvent(mh, aue, Vornic_TOUCH_AUE_UC_BLOB, &uc, ev.data(), static_cast<int>(ev.size()), &bi);
    });
  };
  auto got = fetch();
  for (int i = 0; i < 50 && got.wait_for(20ms) != std::future_status::ready; ++i) ASSERT_TRUE(rig.frame({}));
  ASSERT_EQ(got.wait_for(2s), std::future_status::ready);
  ASSERT_EQ(got.get(), 0);
  EXPECT_EQ(uc, 2u);
  BlobEvent first;
  memcpy(&first, ev.data(), sizeof first);
  EXPECT_EQ(first.eventType, 1);

  // With the blob use case gone from the registry, the next event is still
  // delivered, with an empty buffer record.
  ASSERT_EQ(AueIonBufferPop(static_cast<AueUcHandle>(VtHandle_Get(VT_HANDLE_UC, blob))), 0);
  bi = {0xFFFF, 0xFFFF};
  uc = 99;
  got = fetch();
  for (int i = 0; i < 50 && got.wait_for(20ms) != std::future_status::ready; ++i) ASSERT_TRUE(rig.frame({}));
  ASSERT_EQ(got.wait_for(2s), std::future_status::ready);
  ASSERT_EQ(got.get(), 0);
  EXPECT_EQ(uc, 2u);
  EXPECT_EQ(bi.nBufferAppsAddr, 0u);
  EXPECT_EQ(bi.nBufferSize, 0u);
  ASSERT_EQ(vtc_AUE_UcStopDetect(mh, blob), 0);

  EXPECT_EQ(vtc_AUE_UcStartTrng(mh, stroke), 0);
  EXPECT_EQ(vtc_AUE_UcStopTrng(mh, stroke), 0);
  EXPECT_EQ(vtc_AUE_UcResetTrng(mh, stroke), 0);

  ASSERT_EQ(vtc_AUE_UcDeInit(mh, stroke), 0);
  EXPECT_EQ(remote_heap_get_counts().live_areas, areasBefore) << "the model buffer went with its use case";
  EXPECT_EQ(vtc_AUE_UcStartDetect(mh, stroke), 1) << "stale use-case handle";
  (void)vtc_AUE_UcDeInit(mh, blob);
  ASSERT_EQ(vtc_AUE_DeInit(mh, aue), 0);
  ASSERT_EQ(vtc_AUE_CloseSys(mh, aue), 0);
  EXPECT_EQ(vtc_AUE_Init(mh, aue, &ip), 1) << "stale engine handle";
}

TEST_F(Remote, ClosingTheEngineRetiresItsUseCaseHandles) {
  up();
  Vornic_Touch_AUE_HANDLE aue = 0;
  Vornic_Touch_AUE_CS_HANDLE stroke = 0;
  std::vector<uint8_t> pkt;
  ASSERT_TRUE(stroke_up(&aue, &stroke, &pkt));
  ASSERT_EQ(vtc_AUE_UcDeInit(mh, stroke), 0);
  ASSERT_EQ(vtc_AUE_UcInit(mh, Vornic_TOUCH_AUE_UC_STROKE, aue, pkt.data(), static_cast<int>(pkt.size()), &stroke), 0);
  ASSERT_EQ(vtc_AUE_DeInit(mh, aue), 0);
  ASSERT_EQ(vtc_AUE_CloseSys(mh, aue), 0);
  // The use case's number died with its engine.
  EXPECT_EQ(VtHandle_Get(VT_HANDLE_UC, stroke), nullptr);
  EXPECT_EQ(vtc_AUE_UcStartDetect(mh, stroke), 1);
  // Its registry slot went too.
  uint64_t apps = 0;
  int size = 0;
  EXPECT_NE(AueIonBufferGetVapps(AUE_UC_STROKE, &apps, &size), 0);
}

TEST_F(Remote, AFullModelBufferRegistryRefusesUcInitWithFourAndUndoesTheUseCase) {
  up();
  Vornic_Touch_AUE_HANDLE aue = 0;
  const std::vector<uint8_t> pkt = aue_up(&aue);
  ASSERT_FALSE(pkt.empty());
  // Three slots held by use cases the host never learnt of.
  AueUcCommonContext others[AUE_ION_ENTRIES] = {};
  for (AueUcCommonContext& o : others) ASSERT_EQ(AueIonBufferPush(&o, AUE_UC_BLOB), 0);
  const int deinits = gDeInits.load();
  Vornic_Touch_AUE_CS_HANDLE stroke = 0xBEEF;
  EXPECT_EQ(vtc_AUE_UcInit(mh, Vornic_TOUCH_AUE_UC_STROKE, aue, pkt.data(), static_cast<int>(pkt.size()), &stroke), 4);
  EXPECT_EQ(stroke, 0xBEEFu) << "no handle after a failure";
  EXPECT_EQ(gDeInits.load(), deinits + 1) << "the use case without a handle is undone";
  // With a slot free again the same use case comes up.
  ASSERT_EQ(AueIonBufferPop(&others[0]), 0);
  ASSERT_EQ(vtc_AUE_UcInit(mh, Vornic_TOUCH_AUE_UC_STROKE, aue, pkt.data(), static_cast<int>(pkt.size()), &stroke), 0);
  for (int i = 1; i < AUE_ION_ENTRIES; ++i) ASSERT_EQ(AueIonBufferPop(&others[i]), 0);
  ASSERT_EQ(vtc_AUE_UcDeInit(mh, stroke), 0);
  ASSERT_EQ(vtc_AUE_DeInit(mh, aue), 0);
  ASSERT_EQ(vtc_AUE_CloseSys(mh, aue), 0);
}

int failInit(void*, AueUcHandle* out) {
  *out = nullptr;
  return 1;
}
int failModelSize(AueUcHandle, AueModelInfo*) { return 1; }

TEST_F(Remote, NoCallIsMadeWithTheOutputsOfAFailedOne) {
  up();
  Vornic_Touch_AUE_HANDLE aue = 0;
  const std::vector<uint8_t> pkt = aue_up(&aue);
  ASSERT_FALSE(pkt.empty());
  AueHandle a = static_cast<AueHandle>(VtHandle_Get(VT_HANDLE_AUE, aue));
  a->pBImgCtxt->sUcFunc.ucInit[AUE_UC_HANDBIO] = failInit;
  a->pBImgCtxt->sUcFunc.ucGetModelSize[AUE_UC_STROKE] = failModelSize;
  // A failed use-case init registers nothing.
  Vornic_Touch_AUE_CS_HANDLE uc = 0;
  EXPECT_EQ(vtc_AUE_UcInit(mh, Vornic_TOUCH_AUE_UC_HANDBIO, aue, pkt.data(), static_cast<int>(pkt.size()), &uc), 1);
  for (int i = 0; i < AUE_ION_ENTRIES; ++i) EXPECT_EQ(AueIonBufferEntry(i).ucHdl, nullptr);
  // A failed size query maps no model buffer.
  ASSERT_EQ(vtc_AUE_UcInit(mh, Vornic_TOUCH_AUE_UC_STROKE, aue, pkt.data(), static_cast<int>(pkt.size()), &uc), 0);
  const uint32_t maps = remote_heap_get_counts().maps;
  uint32_t size = 0xAA, cnt = 0xBB;
  uint64_t addr = 0xCC;
  EXPECT_EQ(vtc_AUE_UcGetModelInfo(mh, uc, &size, &cnt, &addr), 1);
  EXPECT_EQ(remote_heap_get_counts().maps, maps);
  EXPECT_EQ(size, 0xAAu);
  EXPECT_EQ(addr, 0xCCu);
  ASSERT_EQ(vtc_AUE_UcDeInit(mh, uc), 0);
  ASSERT_EQ(vtc_AUE_DeInit(mh, aue), 0);
  ASSERT_EQ(vtc_AUE_CloseSys(mh, aue), 0);
}

}  // namespace
