// The skeleton of Vornic_Touch: checks each call's buffers against the
// method's layout, unpacks the arguments, calls the implementation and packs
// its outputs. The layouts are computed from the interface definition that
// the published description comes from. It keeps no state between calls, so
// several remote-call threads may be inside it at once.
#include <array>
#include <cstring>

#include "Vornic_Touch.h"
#include "Vornic_Touch_desc.h"
#include "vsl.h"

namespace {

// One variable-length argument. Its elements travel in a buffer of their own, while their count
// sits in the primary input, even for an output sequence, because the host has to say how much
// room it offers.
struct SeqDesc {
  uint8_t countOff;  // offset of the element count in the primary input
  uint8_t elemSize;
  bool out;
};

// What check needs to know about one method. The seq entries follow parameter order and skip
// everything that isn't counted, so a slot number here is not a parameter number. The narrow
// fields and the three slots are guarded by layouts_fit.
struct MethodDesc {
  uint8_t inSize;    // primary input (escaped methods: their index word included)
  uint16_t outSize;  // primary output
  uint8_t nSeq;
  SeqDesc seq[3];
  uint8_t inHandles;
  uint8_t outHandles;
};

// A method's buffers as the interface definition lays them out: the packing
// rule of the description, with an escaped method's index word in front.
constexpr MethodDesc layout_of(uint32_t index) {
  const vt_desc::Method& m = *vt_desc::kDefs[index].desc;
  const uint32_t escape = index >= Vornic_Touch_METHOD_ESCAPE ? 4u : 0u;
  MethodDesc d{};
  d.inSize = static_cast<uint8_t>(m.primaryInSize + escape);
  d.outSize = static_cast<uint16_t>(m.primaryOutSize);
  d.inHandles = static_cast<uint8_t>(REMOTE_SCALARS_INHANDLES(m.scalars));
  d.outHandles = static_cast<uint8_t>(REMOTE_SCALARS_OUTHANDLES(m.scalars));
  // at follows the primary input only. Output scalars don't move it, since they lie in the other
  // buffer, but an output sequence does, through its count. In method 34 the index word takes
  // bytes 0 to 3 and the first argument 4 to 7, so the two counts land at 8 and 12 and inSize is
  // 16.
  uint32_t at = escape;
  for (uint32_t i = 0; i < m.argCount; ++i) {
    const vt_desc::Type& t = *m.params[i]->type;
    const bool isIn = m.params[i]->direction == vt_desc::IN;
    if (t.kind == Vornic_Touch_SLIM_HANDLE) continue;
    if (vt_desc::counted(t)) {
      at = vt_desc::round_up(at, vt_desc::wire_align(t));
      d.seq[d.nSeq++] = {static_cast<uint8_t>(at), static_cast<uint8_t>(vt_desc::element_size(t)), !isIn};
      at += vt_desc::wire_size(t);
    } else if (isIn) {
      at = vt_desc::round_up(at, vt_desc::wire_align(t)) + vt_desc::wire_size(t);
    }
  }
  return d;
}

// Computed while compiling, so the table is constant before any call arrives and threads can read
// it without locking.
constexpr std::array<MethodDesc, Vornic_Touch_METHOD_COUNT> kMethods = [] {
  std::array<MethodDesc, Vornic_Touch_METHOD_COUNT> t{};
  for (uint32_t i = 0; i < Vornic_Touch_METHOD_COUNT; ++i) t[i] = layout_of(i);
  return t;
}();

// Guards the narrowing casts of layout_of. A primary input of 260 bytes would be stored as 4 in
// the uint8_t, and check would then accept a buffer far too short. Because countOff lies inside
// the primary input, the 255 limit covers it too.
constexpr bool layouts_fit() {
  for (uint32_t i = 0; i < Vornic_Touch_METHOD_COUNT; ++i) {
    const vt_desc::Method& m = *vt_desc::kDefs[i].desc;
    const uint32_t escape = i >= Vornic_Touch_METHOD_ESCAPE ? 4u : 0u;
    uint32_t seqs = 0;
    for (uint32_t p = 0; p < m.argCount; ++p) seqs += vt_desc::counted(*m.params[p]->type) ? 1u : 0u;
    if (seqs > 3 || m.primaryInSize + escape > 0xFFu || m.primaryOutSize > 0xFFFFu) return false;
    if (kMethods[i].nSeq != seqs || kMethods[i].inSize != m.primaryInSize + escape) return false;
  }
  return true;
}
static_assert(layouts_fit());

// Not constexpr: a parameter index beyond its method stops the build.
void parameter_outside_the_method() {}

// Where parameter p of method m sits in its primary buffer: the input one
// for inputs and counts (an escaped method's index word in front), the
// output one for output scalars and records.
constexpr uint32_t place_of(uint32_t m, uint32_t p) {
  const vt_desc::Method& d = *vt_desc::kDefs[m].desc;
  // Two cursors run side by side and each parameter moves just one of them. The rounding and the
  // order must stay the same as in layout_of, or check would read counts from other places than
  // dispatch reads arguments. For method 19, parameter 4 is the second output and gives 4, while
  // parameter 6 comes after one word and three counts in the input and gives 16.
  uint32_t in = m >= Vornic_Touch_METHOD_ESCAPE ? 4u : 0u;
  uint32_t out = 0;
  for (uint32_t i = 0; i < d.argCount; ++i) {
    const vt_desc::Type& t = *d.params[i]->type;
    if (t.kind == Vornic_Touch_SLIM_HANDLE) continue;
    uint32_t& at = vt_desc::counted(t) || d.params[i]->direction == vt_desc::IN ? in : out;
    at = vt_desc::round_up(at, vt_desc::wire_align(t));
    if (i == p) return at;
    at += vt_desc::wire_size(t);
  }
  // Also reached when p names a handle, which has no place in either buffer.
  parameter_outside_the_method();
  return 0;
}
// Being a constexpr variable, this forces place_of to run in the compiler. A plain call with a
// wrong index could compile, run the empty function above and quietly yield offset 0.
template <uint32_t M, uint32_t P>
constexpr uint32_t kAt = place_of(M, P);
// The client library places these two records by the header's offsets.
static_assert(kAt<12, 2> == Vornic_Touch_GETTOUCHEVENT_LOGINFO_OFFSET);
static_assert(kAt<25, 4> == Vornic_Touch_GETEVENT_BUFINFO_OFFSET);

// Sizes the staging buffer of every call, so it must cover the largest primary output in the
// table. The asserts below stop the build if a method outgrows it, and also if the largest one
// shrinks and leaves this number stale.
constexpr size_t kMaxPrimaryOutput = 2440;  // ZEB_GetTouchEvent's

constexpr bool outputs_fit() {
  for (const MethodDesc& m : kMethods) {
    if (m.outSize > kMaxPrimaryOutput) return false;
  }
  return true;
}
static_assert(outputs_fit());
static_assert(kMethods[12].outSize == kMaxPrimaryOutput);
// wr copies sizeof bytes of the C++ record, so the record has to end exactly where the packed
// output ends. The same holds for the next line.
static_assert(kMethods[12].outSize == Vornic_Touch_GETTOUCHEVENT_LOGINFO_OFFSET + sizeof(Vornic_Touch_ZEB_LOG_INFO));
static_assert(kMethods[25].outSize == Vornic_Touch_GETEVENT_BUFINFO_OFFSET + sizeof(Vornic_Touch_AUE_BUFFER_INFO));

// The call as the skeleton sees it once its buffers were checked.
struct Call {
  const uint8_t* in;  // primary input
  uint8_t* out;       // primary output
  void* seq[3];
  int count[3];
};

// Copies byte by byte because nothing here guarantees that the caller's buffer is aligned for a
// direct load. The offset is not checked: the caller must have compared the buffer's length first.
uint32_t rd32(const uint8_t* p, size_t off) {
  uint32_t v;
  memcpy(&v, p + off, sizeof v);
  return v;
}
uint16_t rd16(const uint8_t* p, size_t off) {
  uint16_t v;
  memcpy(&v, p + off, sizeof v);
  return v;
}
int32_t rdi32(const uint8_t* p, size_t off) { return static_cast<int32_t>(rd32(p, off)); }
// T must be trivially copyable and have the same size as its packed form, since sizeof decides how
// many bytes are read.
template <typename T>
T rdrec(const uint8_t* p, size_t off) {
  T v;
  memcpy(&v, p + off, sizeof v);
  return v;
}
// The type of v fixes the width written, so the local passed in must have the type the interface
// gives that output.
template <typename T>
void wr(uint8_t* p, size_t off, const T& v) {
  memcpy(p + off, &v, sizeof v);
}

// Logs and hands the code back, so that a caller can refuse and return in one statement.
int refuse(int code, const char* why, uint32_t method) {
  TOUCH_LOG(3, "Vornic_Touch_skel_handle_invoke: %s (method %u), refused with %d", why, method, code);
  return code;
}

// Tests a lower bound only: a longer buffer passes. When nothing is needed a null pointer is
// accepted, which is how an empty sequence may arrive.
bool buffer_ok(const remote_arg& a, size_t need) {
  if (a.buf.nLen < need) return false;
  return need == 0 || a.buf.pv != nullptr;
}

// Checks the buffer list against the method's layout and fills c.
int check(uint32_t method, uint32_t scalars, remote_arg* args, Call& c) {
  const MethodDesc& d = kMethods[method];
  const uint32_t nIn = REMOTE_SCALARS_INBUFS(scalars);
  const uint32_t nOut = REMOTE_SCALARS_OUTBUFS(scalars);
  const uint32_t nHin = REMOTE_SCALARS_INHANDLES(scalars);
  const uint32_t nHout = REMOTE_SCALARS_OUTHANDLES(scalars);
  // Each primary buffer counts only if the method has one, then each sequence adds one on its own
  // side. Method 0 has a 4-byte primary input and the uri, so it needs two input buffers and no
  // output buffer.
  uint32_t needIn = d.inSize > 0 ? 1 : 0;
  uint32_t needOut = d.outSize > 0 ? 1 : 0;
  for (uint32_t i = 0; i < d.nSeq; ++i) (d.seq[i].out ? needOut : needIn)++;
  // Surplus buffers and handles are tolerated. Later positions in args therefore have to come from
  // the call's own scalars and not from the layout.
  if (nIn < needIn || nOut < needOut || nHin < d.inHandles || nHout < d.outHandles) {
    return refuse(Vornic_Touch_EBADCALL, "too few buffers", method);
  }
  if (args == nullptr && nIn + nOut + nHin + nHout > 0) return refuse(Vornic_Touch_EBADCALL, "no buffer list", method);
  c = Call{};
  uint32_t inAt = 0;
  // Output buffers start after all input buffers of the call, surplus ones included.
  uint32_t outAt = nIn;
  if (d.inSize > 0) {
    if (!buffer_ok(args[inAt], d.inSize)) return refuse(Vornic_Touch_EBADCALL, "short primary input", method);
    c.in = static_cast<const uint8_t*>(args[inAt++].buf.pv);
  }
  if (d.outSize > 0) {
    if (!buffer_ok(args[outAt], d.outSize)) return refuse(Vornic_Touch_EBADCALL, "short primary output", method);
    c.out = static_cast<uint8_t*>(args[outAt++].buf.pv);
  }
  for (uint32_t i = 0; i < d.nSeq; ++i) {
    const SeqDesc& s = d.seq[i];
    // A method with a sequence has a primary input, as the count takes up room in it, so c.in is
    // set here. The count is read once, and what was measured is what dispatch passes on through
    // c.count.
    const uint32_t n = rd32(c.in, s.countOff);
    const remote_arg& a = args[s.out ? outAt++ : inAt++];
    const uint64_t bytes = static_cast<uint64_t>(n) * s.elemSize;
    // The upper limit keeps the count positive once it is stored as an int; 0x80000000 would turn
    // negative.
    if (n > 0x7FFFFFFFu || !buffer_ok(a, bytes)) {
      return refuse(Vornic_Touch_EBADCALL, "sequence longer than its buffer", method);
    }
    c.seq[i] = a.buf.pv;
    c.count[i] = static_cast<int>(n);
  }
  // Nothing left over from the host's memory reaches it back unwritten.
  for (uint32_t i = 0; i < d.nSeq; ++i) {
    if (d.seq[i].out && c.count[i] > 0) memset(c.seq[i], 0, static_cast<size_t>(c.count[i]) * d.seq[i].elemSize);
  }
  return 0;
}

const uint8_t* u8(void* p) { return static_cast<const uint8_t*>(p); }
uint8_t* w8(void* p) { return static_cast<uint8_t*>(p); }

// out: the staging copy of the primary output, zeroed, so that padding and
// anything a method leaves unwritten reach the host as zeros. *failureOutput
// is set where a failed call still has an output for the host.
int dispatch(remote_handle64 h, uint32_t method, uint32_t scalars, remote_arg* args, const Call& c, uint8_t* out,
             bool* failureOutput) {
  const uint8_t* in = c.in;
  int r = 0;
  // The case label and the first argument of kAt must be the same number. c.seq is indexed by
  // sequence, not by parameter: in case 34 parameter 3 is the second sequence and so c.seq[1].
  switch (method) {
    case 0: {
      const char* uri = static_cast<const char*>(c.seq[0]);
      const int n = c.count[0];
      // The count includes the terminator. The test for n < 1 has to come first, since an empty
      // uri would otherwise index byte -1. With the zero in place, the implementation finds the
      // end of the string within the buffer.
      if (n < 1 || uri[n - 1] != '\0') return refuse(Vornic_Touch_EBADCALL, "malformed uri", method);
      remote_handle64 oh = 0;
      r = Vornic_Touch_open(uri, &oh);
      if (r == 0) {
        // The output handle follows all buffers and input handles. With two input buffers and
        // nothing else it is args[2]. After a failed open the slot is left alone.
        const uint32_t at =
            REMOTE_SCALARS_INBUFS(scalars) + REMOTE_SCALARS_OUTBUFS(scalars) + REMOTE_SCALARS_INHANDLES(scalars);
        args[at].h64 = oh;
      }
      return r;
    }
    case 1: {
      // Input handles come right after the buffers, so a close without buffers finds its handle in
      // args[0].
      const uint32_t at = REMOTE_SCALARS_INBUFS(scalars) + REMOTE_SCALARS_OUTBUFS(scalars);
      return Vornic_Touch_close(args[at].h64);
    }
    case 2: {
      Vornic_Touch_ZEB_OPEN_PARAMS op{};
      Vornic_Touch_ZEB_HANDLE zh = 0;
      r = Vornic_Touch_ZEB_OpenSys(h, &op, &zh);
      if (r == 0) {
        wr(out, kAt<2, 0>, op);
        wr(out, kAt<2, 1>, zh);
      }
      return r;
    }
    case 3: {
      Vornic_Touch_ZEB_INIT_PARAMS ip{};
      r = Vornic_Touch_ZEB_Init(h, rd32(in, kAt<3, 0>), &ip);
      if (r == 0) wr(out, kAt<3, 1>, ip);
      return r;
    }
    case 4: return Vornic_Touch_ZEB_DeInit(h, rd32(in, kAt<4, 0>));
    case 5: return Vornic_Touch_ZEB_Start(h, rd32(in, kAt<5, 0>));
    case 6: return Vornic_Touch_ZEB_Stop(h, rd32(in, kAt<6, 0>));
    case 7: {
      int32_t total = 0;
      r = Vornic_Touch_ZEB_GetLogBufSize(h, rd32(in, kAt<7, 0>), &total);
      if (r == 0) wr(out, kAt<7, 1>, total);
      return r;
    }
    case 8: return Vornic_Touch_ZEB_SetLogMask(h, rd32(in, kAt<8, 0>), rdi32(in, kAt<8, 1>));
    case 9: return Vornic_Touch_ZEB_ToggleLogging(h, rd32(in, kAt<9, 0>), in[kAt<9, 1>]);
    case 10: {
      // Sequence data is not staged: the implementation works directly in the caller's buffer, and
      // what it writes there stays even if the call fails. Only the primary output is held back.
      Vornic_Touch_ZEB_CONFIG_PARAMS cp{w8(c.seq[0]), c.count[0]};
      // st is an output of its own beside the return code, and reaches the host only when r is 0.
      Vornic_Touch_STATUS st = Vornic_TOUCH_S_SUCCESS;
      r = Vornic_Touch_ZEB_GetConfigProperty(h, rd32(in, kAt<10, 0>), &cp, &st);
      if (r == 0) wr(out, kAt<10, 2>, st);
      return r;
    }
    case 11: {
      const Vornic_Touch_ZEB_CONFIG_PARAMS cp{w8(c.seq[0]), c.count[0]};
      uint32_t bitmap = 0;
      r = Vornic_Touch_ZEB_SetParams(h, rd32(in, kAt<11, 0>), &cp, &bitmap);
      // A packet without a required sub-packet fails with a bitmap naming
      // the missing ones: the host gets it with the failure.
      *failureOutput = r != 0 && bitmap != 0;
      if (r == 0 || *failureOutput) wr(out, kAt<11, 2>, bitmap);
      return r;
    }
    case 12: {
      // Outputs are built in zeroed, typed locals and copied afterwards, so the implementation
      // gets aligned records and fields it doesn't set go out as zeros.
      Vornic_Touch_ZEB_EVENT ev{};
      Vornic_Touch_ZEB_LOG_INFO li{};
      r = Vornic_Touch_ZEB_GetTouchEvent(h, rd32(in, kAt<12, 0>), &ev, &li);
      if (r == 0) {
        wr(out, kAt<12, 1>, ev);
        wr(out, kAt<12, 2>, li);
      }
      return r;
    }
    case 13: return Vornic_Touch_ZEB_CloseSys(h, rd32(in, kAt<13, 0>));
    case 14: {
      Vornic_Touch_ZEB_LOG_FLUSH_INFO fi{w8(c.seq[0]), c.count[0]};
      return Vornic_Touch_ZEB_FlushLog(h, rd32(in, kAt<14, 0>), &fi);
    }
    case 15: return Vornic_Touch_ZEB_DownloadFirmware(h, rd32(in, kAt<15, 0>), u8(c.seq[0]), c.count[0]);
    case 16: return Vornic_Touch_ZEB_SetTTW(h, rd32(in, kAt<16, 0>), rd32(in, kAt<16, 1>));
    case 17:
      // The counts here are in 16-bit registers: ten of them need a buffer of 20 bytes, which
      // check has measured using elemSize.
      return Vornic_Touch_ZEB_Debug_ReadAfeReg(h, rd32(in, kAt<17, 0>), rd16(in, kAt<17, 1>), rd16(in, kAt<17, 2>),
                                               static_cast<uint16_t*>(c.seq[0]), c.count[0]);
    case 18:
      return Vornic_Touch_ZEB_Debug_WriteAfeReg(h, rd32(in, kAt<18, 0>), rd16(in, kAt<18, 1>), rd16(in, kAt<18, 2>),
                                                static_cast<const uint16_t*>(c.seq[0]), c.count[0]);
    case 19: {
      int32_t result = 0;
      uint32_t used = 0;
      r = Vornic_Touch_ZEB_SendCommand(h, rd32(in, kAt<19, 0>), &result, static_cast<const char*>(c.seq[0]), c.count[0],
                                       static_cast<const int32_t*>(c.seq[1]), c.count[1], &used,
                                       static_cast<char*>(c.seq[2]), c.count[2], in[kAt<19, 6>]);
      if (r == 0) {
        wr(out, kAt<19, 1>, result);
        wr(out, kAt<19, 4>, used);
      }
      return r;
    }
    case 20: {
      // Copied into a local so that the implementation receives an aligned record and not a
      // pointer into the packed input.
      const auto ev = rdrec<Vornic_Touch_ZEB_INPUT_EVENT>(in, kAt<20, 1>);
      return Vornic_Touch_ZEB_SetInputEvent(h, rd32(in, kAt<20, 0>), &ev);
    }
    case 21: {
      const auto ver = rdrec<Vornic_Touch_AUE_INTERFACE_VER>(in, kAt<21, 0>);
      Vornic_Touch_AUE_HANDLE ah = 0;
      r = Vornic_Touch_AUE_OpenSys(h, &ver, rd32(in, kAt<21, 1>), &ah);
      if (r == 0) wr(out, kAt<21, 2>, ah);
      return r;
    }
    case 22: return Vornic_Touch_AUE_CloseSys(h, rd32(in, kAt<22, 0>));
    case 23: {
      const auto ip = rdrec<Vornic_Touch_AUE_INIT_PARAMS>(in, kAt<23, 1>);
      return Vornic_Touch_AUE_Init(h, rd32(in, kAt<23, 0>), &ip);
    }
    case 24: return Vornic_Touch_AUE_DeInit(h, rd32(in, kAt<24, 0>));
    case 25: {
      uint32_t uc = 0;
      Vornic_Touch_AUE_BUFFER_INFO bi{};
      r = Vornic_Touch_AUE_GetEvent(h, rd32(in, kAt<25, 0>),
                                    static_cast<Vornic_Touch_AUE_USE_CASE_ID>(rdi32(in, kAt<25, 1>)), &uc, w8(c.seq[0]),
                                    c.count[0], &bi);
      if (r == 0) {
        wr(out, kAt<25, 2>, uc);
        wr(out, kAt<25, 4>, bi);
      }
      return r;
    }
    case 26: return Vornic_Touch_AUE_FlushBuffer(h, w8(c.seq[0]), c.count[0]);
    case 27: {
      const Vornic_Touch_AUE_CONFIG_PARAMS cp{w8(c.seq[0]), c.count[0]};
      Vornic_Touch_AUE_CS_HANDLE uh = 0;
      r = Vornic_Touch_AUE_UcInit(h, static_cast<Vornic_Touch_AUE_USE_CASE_ID>(rdi32(in, kAt<27, 0>)),
                                  rd32(in, kAt<27, 1>), &cp, &uh);
      if (r == 0) wr(out, kAt<27, 3>, uh);
      return r;
    }
    case 28: return Vornic_Touch_AUE_UcDeInit(h, rd32(in, kAt<28, 0>));
    case 29: {
      uint32_t size = 0, cnt = 0;
      uint64_t addr = 0;
      r = Vornic_Touch_AUE_UcGetModelInfo(h, rd32(in, kAt<29, 0>), &size, &cnt, &addr);
      // The outputs lie at 0, 4 and 8, which puts the 64-bit one on its natural boundary and makes
      // 16 bytes in all.
      if (r == 0) {
        wr(out, kAt<29, 1>, size);
        wr(out, kAt<29, 2>, cnt);
        wr(out, kAt<29, 3>, addr);
      }
      return r;
    }
    case 30:
      return Vornic_Touch_AUE_UcSetModel(h, rd32(in, kAt<30, 0>), u8(c.seq[0]), c.count[0], rd32(in, kAt<30, 2>));
    // From this method on the index word comes first in the input, so kAt<31, 0> is 4. The offsets
    // take care of it and the cases look no different from those above.
    case 31: return Vornic_Touch_AUE_UcStartDetect(h, rd32(in, kAt<31, 0>));
    case 32: return Vornic_Touch_AUE_UcStopDetect(h, rd32(in, kAt<32, 0>));
    case 33: {
      const Vornic_Touch_AUE_CONFIG_PARAMS cp{w8(c.seq[0]), c.count[0]};
      return Vornic_Touch_AUE_UcSetParam(h, rd32(in, kAt<33, 0>), &cp);
    }
    case 34: {
      uint32_t sym = 0;
      r = Vornic_Touch_AUE_UcAddSymbol(h, rd32(in, kAt<34, 0>), u8(c.seq[0]), c.count[0], &sym, w8(c.seq[1]),
                                       c.count[1]);
      if (r == 0) wr(out, kAt<34, 2>, sym);
      return r;
    }
    case 35: return Vornic_Touch_AUE_UcStartTrng(h, rd32(in, kAt<35, 0>));
    case 36: return Vornic_Touch_AUE_UcStopTrng(h, rd32(in, kAt<36, 0>));
    case 37: return Vornic_Touch_AUE_UcResetTrng(h, rd32(in, kAt<37, 0>));
    case 38:
      return Vornic_Touch_AUE_UcDelSymbol(h, rd32(in, kAt<38, 0>), rd32(in, kAt<38, 1>), w8(c.seq[0]), c.count[0]);
    case 39: return Vornic_Touch_AUE_UcDisableSymbol(h, rd32(in, kAt<39, 0>), rd32(in, kAt<39, 1>));
    case 40: return Vornic_Touch_AUE_UcEnableSymbol(h, rd32(in, kAt<40, 0>), rd32(in, kAt<40, 1>));
    case 41: {
      uint32_t sym = 0;
      r = Vornic_Touch_AUE_UcTrySymbol(h, rd32(in, kAt<41, 0>), u8(c.seq[0]), c.count[0], &sym);
      if (r == 0) wr(out, kAt<41, 2>, sym);
      return r;
    }
    default: return refuse(Vornic_Touch_EBADMETHOD, "unknown method", method);
  }
}

}  // namespace

extern "C" int Vornic_Touch_skel_handle_invoke(remote_handle64 h, uint32_t scalars, remote_arg* args) {
  uint32_t method = REMOTE_SCALARS_METHOD(scalars);
  if (method == Vornic_Touch_METHOD_ESCAPE) {
    // The real index is the first word of the primary input.
    if (REMOTE_SCALARS_INBUFS(scalars) < 1 || args == nullptr || !buffer_ok(args[0], 4)) {
      return refuse(Vornic_Touch_EBADCALL, "escaped call without its index", method);
    }
    method = rd32(static_cast<const uint8_t*>(args[0].buf.pv), 0);
    // check and the final copy use the index as a subscript without testing it, so it is bounded
    // here. Low indexes are refused as well: the layout of method 5 has no index word, so an
    // escaped 5 would have the index itself read as its first argument.
    if (method < Vornic_Touch_METHOD_ESCAPE || method >= Vornic_Touch_METHOD_COUNT) {
      return refuse(Vornic_Touch_EBADMETHOD, "escaped index outside the table", method);
    }
  }
  Call c;
  const int bad = check(method, scalars, args, c);
  // c may be unfilled or half filled after a refusal, so it must not be used past this point.
  if (bad != 0) return bad;
  // Zeroed for each call and kept on the stack, so concurrent calls don't share it.
  alignas(8) uint8_t stage[kMaxPrimaryOutput] = {};
  bool failureOutput = false;
  const int r = dispatch(h, method, scalars, args, c, stage, &failureOutput);
  // The primary output is written for a call that succeeded, and after a
  // failure only where the method has an answer for it.
  if ((r == 0 || failureOutput) && c.out != nullptr) memcpy(c.out, stage, kMethods[method].outSize);
  return r;
}
