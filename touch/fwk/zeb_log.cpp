// Logging to the host: the ten host-shared log buffers (remote heap), their
// accounting, the logging switch and mask, the log packet format with its
// writer, and the log packets of the frame path and of AFE test frames.
//
// Buffer states (under mLogBufferLock):
//
//   FREE --packet written, event queued--> QUEUED --host pops the event--> HOST
//    ^                                       |                              |
//    +------ event dropped (stop flush, lift replacement) <-+               |
//    +------------------ host asks for its next event <---------------------+
#include <cstring>

#include "remote_heap.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zeb_impl.h"

namespace {

#define LOG_LOG(level, ...) ZEB_LOG_TRACE(ZEB_TRACE_AREA_FWK, ZEB_FILE_LOG, level, __VA_ARGS__)
// Same trace area as LOG_LOG, but tagged with ZEB_FILE_WORKER; the messages of the frame path, of
// test frames and of region checks go out under it.
#define PKT_LOG(level, ...) ZEB_LOG_TRACE(ZEB_TRACE_AREA_FWK, ZEB_FILE_WORKER, level, __VA_ARGS__)

// Stamped into the second header word and raised only after a packet is written in full, so a
// refused packet leaves no gap. It is separate from the nFrameId of the write parameters, which
// goes into the frame block.
uint32_t nFrameId;  // packet sequence number; counts every packet since load

// The logger also knows frame type 4, an idle-baseline frame.
constexpr uint16_t kIdleBaselineFrameType = 4;

// Rounds up to a multiple of four: 13 gives 16, 16 stays 16. Inputs above 0xFFFFFFFC wrap to 0, so
// callers must keep lengths below that.
constexpr uint32_t r4(uint32_t x) { return (x + 3u) & ~3u; }

uint32_t hi32(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }

// A bounded little-endian writer; once a write would pass the end, nothing
// more is written and ok() is false. Without a buffer it only counts.
class PktWriter {
 public:
  // The capacity applies without a buffer too, so a counting pass fails at the same write as a
  // real one.
  PktWriter(int8_t* buf, uint32_t cap) : buf_(reinterpret_cast<uint8_t*>(buf)), cap_(cap) {}
  uint32_t pos() const { return pos_; }
  bool ok() const { return ok_; }
  bool counting() const { return buf_ == nullptr; }
  // pos_ never exceeds cap_, so the subtraction cannot wrap, while pos_ + n could. A failure
  // sticks: later writes are refused even if they would fit. Asking for UINT32_MAX is how the
  // packet code forces a refusal on purpose.
  bool room(uint32_t n) {
    if (!ok_ || n > cap_ - pos_) ok_ = false;
    return ok_;
  }
  // Room for all four bytes is claimed first, so a field is never cut in half. Writing byte by
  // byte fixes the byte order and needs no alignment of the buffer.
  void u32(uint32_t v) {
    if (!room(4)) return;
    for (int i = 0; i < 4; ++i) put(static_cast<uint8_t>(v >> (8 * i)));
  }
  void u16(uint16_t v) {
    if (!room(2)) return;
    put(static_cast<uint8_t>(v));
    put(static_cast<uint8_t>(v >> 8));
  }
  void u8(uint8_t v) {
    if (!room(1)) return;
    put(v);
  }
  // The position moves on without a buffer too, which is what makes the counting pass measure the
  // real length. The data keeps its byte order in memory.
  void bytes(const void* src, uint32_t n) {
    if (!room(n)) return;
    if (buf_ != nullptr) memscpy(buf_ + pos_, n, src, n);
    pos_ += n;
  }
  // Pads relative to the writer's start, not to the current entry, so it relies on entries
  // beginning at a multiple of four. The ok_ test in the loop ends it: after a refused u8 the
  // position no longer moves.
  void pad4() {
    while (ok_ && (pos_ & 3u) != 0) u8(0);
  }
  // Patches a word that was written earlier as a placeholder, without moving the position. After a
  // failure, or in a counting pass, it does nothing.
  void put32_at(uint32_t at, uint32_t v) {
    if (!ok_ || buf_ == nullptr || at > cap_ || 4 > cap_ - at) return;
    for (int i = 0; i < 4; ++i) buf_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

 private:
  // Does no bounds check of its own; callers must have claimed the byte through room().
  void put(uint8_t v) {
    if (buf_ != nullptr) buf_[pos_] = v;
    ++pos_;
  }
  uint8_t* buf_;
  uint32_t cap_;
  uint32_t pos_ = 0;
  bool ok_ = true;
};

// The length of 16 counts all four words, including the type and the length itself. Entry lengths
// in the packet follow this rule.
void entry2(PktWriter& w, uint32_t type, uint32_t a, uint32_t b) {
  w.u32(type);
  w.u32(16);
  w.u32(a);
  w.u32(b);
}

// Indexed like afe_region_at, so the two orders must stay in step. The values are not consecutive:
// index 3 gives 5, not 4.
constexpr uint32_t kRegionKinds[AFE_NUM_REGIONS] = {1, 2, 3, 5, 6, 7, 8};

// A region lies wholly inside a frame buffer of frameSize bytes (0: no bound).
bool region_ok(const AfeOffsetSizeType& r, uint32_t frameSize) {
  // Negative values must go first, since the casts below would turn them into huge offsets or
  // sizes.
  if (r.offset < 0 || r.size < 0) return false;
  return frameSize == 0 || static_cast<uint32_t>(r.offset) + static_cast<uint32_t>(r.size) <= frameSize;
}

// Region sub-entries of one buffer.
void write_regions(PktWriter& w, const void* frame, uint32_t frameSize, const AfeMemoryMappedBufferType& map) {
  for (int i = 0; i < AFE_NUM_REGIONS; ++i) {
    const AfeOffsetSizeType& r = afe_region_at(map, i);
    // An offset of -1 marks a region that is absent and is skipped silently. Other negative
    // offsets count as errors and are reported below.
    if (r.offset == -1) continue;
    if (!region_ok(r, frameSize) || frame == nullptr) {
      // Reported only when there is a buffer, so the counting pass does not print the message a
      // second time. Either way the region is left out and the rest of the packet goes on.
      if (!w.counting())
        PKT_LOG(3, "zeb_fillAfeEntry() : region %d (offset %d, size %d) outside the frame buffer", i, r.offset, r.size);
      continue;
    }
    const uint32_t size = static_cast<uint32_t>(r.size);
    // Three words of head, the data, then padding. For a size of 10 the entry length is r4(22) =
    // 24, the third word is 14, and two zero bytes follow the data.
    w.u32(kRegionKinds[i]);
    w.u32(r4(12 + size));
    w.u32(4 + size);
    w.bytes(static_cast<const uint8_t*>(frame) + r.offset, size);
    w.pad4();
  }
}

// Maps the AFE's frame type to the entry type of the packet. An unknown type does not stop the
// packet; the flag only lets the caller log it.
uint32_t frame_entry_type(uint16_t afeFrameType, bool* known) {
  *known = true;
  switch (afeFrameType) {
    case ZOR_HYBRID: return 2;
    case kIdleBaselineFrameType: return 6;
    case ZOR_NOISE_SENSE: return 3;
    case ZOR_AFE_TEST: return 5;
    default: *known = false; return 0;  // an unknown frame type gets entry type 0
  }
}

// One frame or baseline entry, flat or region form.
void write_frame_entry(PktWriter& w, uint32_t type, const zebLogPktWriteParams* p, const int16_t* frame,
                       const AfeMemoryMappedBufferType& map) {
  if (p->bUseOffset == 0) {
    // Flat form: the frame is one run of 16-bit samples, height times width.
    const uint32_t n = static_cast<uint32_t>(p->nFrameHeight) * p->nFrameWidth;
    const uint32_t bytes = 2u * n;
    // Keeps the copy below from reading past the frame's memory. A buffer size of 0 means the size
    // is not known and skips the check.
    if (p->nAfeFrameBufferSize != 0 && bytes > p->nAfeFrameBufferSize) {
      w.room(UINT32_MAX);  // the frame does not fit its own buffer: refuse the packet
      return;
    }
    // Same layout as a region sub-entry: 5 samples make 10 bytes, so the length is 24, the third
    // word 14, and two bytes pad the end.
    w.u32(type);
    w.u32(r4(12 + bytes));
    w.u32(4 + bytes);
    w.bytes(frame, bytes);
    w.pad4();
    return;
  }
  // The region form's length is known only once the sub-entries are written, so its place is
  // remembered, filled with 0 and patched afterwards. With no usable region the entry is just its
  // 8-byte head.
  const uint32_t head = w.pos();
  w.u32(type);
  w.u32(0);
  write_regions(w, frame, p->nAfeFrameBufferSize, map);
  w.put32_at(head + 4, w.pos() - head);
}

}  // namespace

// The number the next successful packet will carry; asking does not use it up.
uint32_t zeb_log_next_sequence(void) { return nFrameId; }

// ---- size ----

zebStatus zeb_getLogPktSize(const zebLogConfigParams* c, uint16_t* size) {
  if (c == nullptr || size == nullptr) return ZEB_S_EBADPARAM;
  // Widened to 32 bits, so that the products below are not formed in 16-bit or signed arithmetic.
  const uint32_t T = c->numTxLine, R = c->numRxLine, N = c->numNoiseLine, SR = c->numSelfCapRxScan,
                 ST = c->numSelfCapTxScan, B = c->numButtons, A = c->nAlgoLogPktSize;
  // All terms are at most 2 * 65535^2: kept in 64 bits, then checked.
  const uint64_t frame = r4(static_cast<uint32_t>(12 + 2ull * R * (T + N)));
  // Adds up the padded parts, doubles them, which leaves room for a raw frame and a baseline, then
  // adds the algorithm's part and a fixed 1320. With T=2, R=3, SR=ST=1 and the rest 0, the parts
  // are 24+16+12+4+8+8+0 = 72, so the total is 144 + 1320 = 1464.
  const uint64_t total =
      2ull * (frame + r4(static_cast<uint32_t>(8 + 2ull * R * SR)) + r4(static_cast<uint32_t>(8 + 2ull * T * ST)) +
              r4(2 * ST) + r4(static_cast<uint32_t>(8 + 2ull * SR * B)) + r4(static_cast<uint32_t>(8 + 2ull * N * B)) +
              r4(2 * B)) +
      A + 1320u;
  // The second test catches a frame term that wrapped when it was narrowed to 32 bits and so looks
  // small in the total. Its limit of 0xFFFFFFF0 is the last value for which adding 12 and rounding
  // up still fits. On failure *size is left unchanged.
  if (total > 0xFFFFu || 2ull * R * (T + N) > 0xFFFFFFF0u) {
    LOG_LOG(3, "zeb_getLogPktSize() : packet of %llu bytes exceeds 16 bits", static_cast<unsigned long long>(total));
    return ZEB_S_EFAIL;
  }
  *size = static_cast<uint16_t>(total);
  return ZEB_S_SUCCESS;
}

// ---- writer ----

uint16_t zeb_fillAfeEntry(int8_t* payload, uint32_t dstSize, const void* frame, uint32_t frameSize,
                          AfeMemoryMappedBufferType map) {
  // Runs in a single pass, so when the destination is too small the payload may already be partly
  // written. A return of 0 means either that or that no region was usable. A null payload only
  // measures the length.
  PktWriter w(payload, dstSize);
  write_regions(w, frame, frameSize, map);
  return w.ok() && w.pos() <= 0xFFFFu ? static_cast<uint16_t>(w.pos()) : 0;
}

namespace {

// The whole packet through w (a counting pass first, then the real one).
void write_packet(PktWriter& w, const zebLogPktWriteParams* p, bool logged) {
  // Runs once to count and once to write, and both passes must take the same branches, or the
  // measured length would not hold for the real one. The logged flag may therefore change messages
  // only, never output.
  const kora_touch_output_type& t = p->pAlgoOutput->touchOutput;
  // Placeholders for the packet id, the sequence number and the total length; zeb_writeLogPkt
  // patches them once the second pass is done.
  w.room(12);
  for (int i = 0; i < 3; ++i) w.u32(0);

  // Frame block.
  const uint32_t frameBlock = w.pos();
  // The block length after the id starts as 0 and is patched at the end of the block, since the
  // touch and button entries vary it.
  w.u32(ZEB_LOG_FRAME_BLOCK_ID);
  w.u32(0);
  // First entry of the block: type 0, then its length of 24, which covers these two words and the
  // four that follow.
  w.u32(0);
  w.u32(24);
  w.u32(p->nFrameId);
  // Only the low 32 bits of the time are kept, so the logged value wraps and is not enough on its
  // own to order packets far apart.
  w.u32(lo32(p->nTime));
  w.u32(p->numRxLine);
  w.u32(p->numTxLine);
  w.u32(5);
  w.u32(24);
  w.u32(p->numRxLine);
  w.u32(p->nFrameHeight);
  w.u32(p->numRxLine);
  w.u32(p->nNoiseSenseUnitsFreqShift);
  entry2(w, 6, p->numRxLine, p->nFrameHeight);
  // The count of frame 0 alone decides how many touch entries follow. It is clamped to
  // 0..KORA_MAX_TOUCH because it indexes the pt arrays below; a negative count gives no entries.
  const kora_touch_output_frame_type& f0 = t.frame[0];
  const uint32_t numTouches =
      f0.numTouch < 0 ? 0u : static_cast<uint32_t>(f0.numTouch > KORA_MAX_TOUCH ? KORA_MAX_TOUCH : f0.numTouch);
  w.u32(2);
  w.u32(16);
  w.u32(numTouches);
  // One flag byte and three zero bytes fill the entry's fourth word, so it ends on a multiple of
  // four.
  w.u8(f0.isDropFrame);
  w.u8(0);
  w.u8(0);
  w.u8(0);
  for (uint32_t i = 0; i < numTouches; ++i) {
    w.u32(3);
    // 72 bytes are 18 words: type, length, frame count, eight for the x and y of four frames, and
    // seven for the details. Adding a field means changing this number too.
    w.u32(72);
    w.u32(static_cast<uint32_t>(t.numFrame));
    // All four frames are written whatever numFrame says, which keeps the entry at a fixed size;
    // numFrame, written just before, tells a reader how many count.
    for (int f = 0; f < 4; ++f) {
      w.u32(static_cast<uint32_t>(t.frame[f].pt[i].x));
      w.u32(static_cast<uint32_t>(t.frame[f].pt[i].y));
    }
    // The details after the coordinates come from frame 0 only.
    const kora_touch_output_point_type& pt = f0.pt[i];
    w.u32(static_cast<uint32_t>(pt.id));
    w.u32(static_cast<uint32_t>(pt.major));
    w.u32(static_cast<uint32_t>(pt.minor));
    w.u32(static_cast<uint32_t>(pt.orientation));
    w.u32(static_cast<uint32_t>(pt.hasOrientation));
    w.u32(static_cast<uint32_t>(pt.bStylus));
    w.u32(static_cast<uint32_t>(pt.area));
  }
  // These scan and button entries belong to the region form; a flat packet goes without them.
  if (p->bUseOffset != 0) {
    entry2(w, 7, p->numRxLine, p->numSelfRxScan);
    entry2(w, 8, p->numTxLine, p->numSelfTxScan);
    entry2(w, 9, p->numButton, p->numButtonPrimaryScan);
    entry2(w, 11, p->numButton, p->numSelfRxScan);
    entry2(w, 12, p->numButtonTx, p->numSelfTxScan);
    entry2(w, 13, p->numButton, p->numBkgndScan);
    // 16 bytes again: type, length, frame count, and one button status byte for each of the four
    // frames.
    w.u32(10);
    w.u32(16);
    w.u32(static_cast<uint32_t>(t.numFrame));
    for (int f = 0; f < 4; ++f) w.u8(t.frame[f].buttonStatus);
  }
  // The length runs from the block id to the current position, so it counts the id and the length
  // word as well.
  w.put32_at(frameBlock + 4, w.pos() - frameBlock);

  // AFE block.
  const uint32_t afeBlock = w.pos();
  // The id tells a reader whether the frames in this block are flat or split into regions.
  w.u32(p->bUseOffset == 0 ? ZEB_LOG_AFE_BLOCK_FLAT_ID : ZEB_LOG_AFE_BLOCK_REGION_ID);
  w.u32(0);
  // Optional: test frames leave this pointer and the capability pointer below null, and both kinds
  // of entry are then left out.
  if (p->pAfeParams != nullptr) {
    const zebLogAfeParams& a = *p->pAfeParams;
    w.u32(1);
    // Two head words and the ten values below make 48 bytes; the array and this number must change
    // together.
    w.u32(48);
    const uint32_t v[10] = {a.nScanRate, a.nReportRate, a.nTxVolt,    a.nIntTime, a.nIntGain,
                            a.eScanMode, a.nBurstFreq,  a.nMaxPulses, a.nOpPtIdx, a.ePowerMode};
    for (uint32_t x : v) w.u32(x);
  }
  if (p->pAfePowerModeCapability != nullptr) {
    for (uint32_t k = 0; k < AFE_HAL_NUM_POWER_MODES; ++k) {
      const afe_hal_power_mode_capability& pm = p->pAfePowerModeCapability[k];
      if (!pm.enabled) continue;
      // The length is computed before writing: 16 bytes of head, 12 for the closing default-class
      // sub-entry, and 16 for each noise mode that has classes. Two such modes give 60, and the
      // third word is 52.
      uint32_t entry = 16 + 12;
      for (int m = 0; m < AFE_HAL_NUM_NOISE_MODES; ++m) entry += pm.noise_mode[m].num_of_classes != 0 ? 16u : 0u;
      w.u32(7);
      w.u32(r4(entry));
      w.u32(r4(entry) - 8);
      w.u32(k);
      for (uint32_t m = 0; m < AFE_HAL_NUM_NOISE_MODES; ++m) {
        // Must skip exactly the modes that the sum above left out, or the entry's length no longer
        // matches its content.
        if (pm.noise_mode[m].num_of_classes == 0) continue;
        w.u32(1);
        w.u32(16);
        w.u32(m);
        w.u16(pm.noise_mode[m].num_of_classes);
        w.u16(pm.noise_mode[m].num_of_op_pts_per_class);
      }
      w.u32(2);
      w.u32(12);
      w.u16(pm.default_afe_op_pt_class);
      w.u16(0);
    }
  }
  bool known = true;
  const uint32_t ftype = frame_entry_type(p->afeFrameType, &known);
  if (!known && logged) {
    LOG_LOG(3, p->bUseOffset == 0 ? "zeb_formAfePkt() : Unknown AFE frame type!"
                                  : "zeb_formAfePktNest() : Unknown AFE frame type!");
  }
  write_frame_entry(w, ftype, p, p->pAfeRawFrame, p->dataOffsetSize);
  if (p->pAfeBaselineFrame != nullptr) {
    if (logged)
      LOG_LOG(2, p->bUseOffset == 0 ? "zeb_formAfePkt() : Log baseline frame from AFE!"
                                    : "zeb_formAfePktNest() : Log baseline frame from AFE!");
    // A baseline has entry type 4 whatever the frame's own type, and uses its own region map, but
    // is held to the same buffer size as the raw frame.
    write_frame_entry(w, 4, p, p->pAfeBaselineFrame, p->baselineOffsetSize);
  }
  // Patched before the algorithm data is added, so that data lies outside the AFE block and only
  // the packet's total length covers it.
  w.put32_at(afeBlock + 4, w.pos() - afeBlock);

  // Copied as it is, with no head and no padding, so the packet may end off a multiple of four. A
  // size without a buffer refuses the whole packet.
  if (p->nAlgoLogPktSize != 0) {
    if (p->pAlgoLogBuffer == nullptr) {
      w.room(UINT32_MAX);
    } else {
      w.bytes(p->pAlgoLogBuffer, p->nAlgoLogPktSize);
    }
  }
}

}  // namespace

zebStatus zeb_writeLogPkt(int8_t* buffer, uint32_t bufferSize, const zebLogPktWriteParams* p, uint16_t* size) {
  if (p == nullptr || p->pAlgoOutput == nullptr || buffer == nullptr || size == nullptr) {
    LOG_LOG(3, "zeb_writeLogPkt() : Invalid input parameters!");
    return ZEB_S_EBADPARAM;
  }
  // Never more than the buffer, never more than 16 bits can say; a packet
  // that does not fit leaves the buffer untouched.
  const uint32_t cap = bufferSize < 0xFFFFu ? bufferSize : 0xFFFFu;
  // The same cap is used for both passes, and it keeps the total within the 16-bit size handed
  // back.
  PktWriter count(nullptr, cap);
  write_packet(count, p, false);
  if (!count.ok()) {
    LOG_LOG(3, "zeb_writeLogPkt() : packet does not fit its buffer of %u bytes", bufferSize);
    return ZEB_S_EFAIL;
  }
  PktWriter w(buffer, cap);
  write_packet(w, p, true);
  const uint32_t total = w.pos();
  // Filled in last because the total is known only now. The sequence number moves on after it has
  // been stamped.
  w.put32_at(0, ZEB_LOG_PKT_ID);
  w.put32_at(4, nFrameId);
  w.put32_at(8, total);
  ++nFrameId;
  *size = static_cast<uint16_t>(total);
  return ZEB_S_SUCCESS;
}

// ---- buffer accounting ----

int ZebLog_NextFreeBuffer(zebHandle_bImg ctx) {
  // Searches round robin from nLogBufIdx: with 10 buffers and index 8 the order is 8, 9, 0, 1 and
  // so on. The buffer found is not reserved; it stays FREE until its event is queued, so callers
  // must hold mLogBufferLock from here through the write.
  zebLogging& l = ctx->sLogging;
  const uint32_t cnt = l.sLogParameters.bufCnt;
  // Without mapped memory there is nothing to hand out. The count is also held to the size of the
  // state table before it is used as a divisor and an index.
  if (l.sLogParameters.Vxdsp == 0 || cnt == 0 || cnt > ZEB_LOG_BUFFER_COUNT) return -1;
  const uint32_t start = l.nLogBufIdx >= 0 ? static_cast<uint32_t>(l.nLogBufIdx) % cnt : 0u;
  for (uint32_t k = 0; k < cnt; ++k) {
    const uint32_t b = (start + k) % cnt;
    if (l.nBufState[b] == ZEB_LOG_BUF_FREE) return static_cast<int>(b);
  }
  return -1;
}

// The inverse of record_packet: turns the host address in an event back into a buffer index, or
// -1. With 8192-byte buffers an offset of 24576 gives 3, while 24580 is not the start of a buffer
// and gives -1.
int ZebLog_BufferOfEvent(zebHandle_bImg ctx, const zebEvent* ev) {
  const zebLogParams& p = ctx->sLogging.sLogParameters;
  if (ev == nullptr || !ev->sLogInfoPresent || p.Vapps == 0 || p.bufSize == 0) return -1;
  // Must precede the subtraction, which is unsigned and would wrap for an address below the
  // region.
  if (ev->sLogEventInfo.pBufMem < p.Vapps) return -1;
  const uint64_t off = ev->sLogEventInfo.pBufMem - p.Vapps;
  if (off % p.bufSize != 0 || off / p.bufSize >= p.bufCnt) return -1;
  return static_cast<int>(off / p.bufSize);
}

namespace {

// Counts afresh from the states instead of adjusting the old number, so nFreeBuffers cannot drift
// from them. Every function that changes a state calls it afterwards. Without mapped memory the
// result is 0.
void recount(zebLogging& l) {
  uint32_t free = 0;
  for (uint32_t b = 0; b < l.sLogParameters.bufCnt && b < ZEB_LOG_BUFFER_COUNT; ++b) {
    free += l.nBufState[b] == ZEB_LOG_BUF_FREE ? 1u : 0u;
  }
  l.nFreeBuffers = l.sLogParameters.Vxdsp != 0 ? free : 0u;
}

}  // namespace

// The step that takes a buffer out of the free pool; events without a log packet are ignored. It
// also moves the search start past this buffer, wrapping from 9 to 0 when there are ten.
void ZebLog_OnEventQueued(zebHandle_bImg ctx, const zebEvent* ev) {
  const int b = ZebLog_BufferOfEvent(ctx, ev);
  if (b < 0) return;
  zebLogging& l = ctx->sLogging;
  l.nBufState[b] = ZEB_LOG_BUF_QUEUED;
  l.nLogBufIdx = static_cast<int32_t>((static_cast<uint32_t>(b) + 1u) % l.sLogParameters.bufCnt);
  recount(l);
}

// Only a QUEUED buffer goes back to FREE; one that the host already holds keeps its state.
void ZebLog_OnEventDropped(zebHandle_bImg ctx, const zebEvent* ev) {
  const int b = ZebLog_BufferOfEvent(ctx, ev);
  if (b < 0 || ctx->sLogging.nBufState[b] != ZEB_LOG_BUF_QUEUED) return;
  ctx->sLogging.nBufState[b] = ZEB_LOG_BUF_FREE;
  recount(ctx->sLogging);
}

// The bulk form of a drop, for when the whole queue is flushed. Buffers in the host's hands are
// not touched.
void ZebLog_ReleaseQueued(zebHandle_bImg ctx) {
  zebLogging& l = ctx->sLogging;
  for (uint8_t& s : l.nBufState) {
    if (s == ZEB_LOG_BUF_QUEUED) s = ZEB_LOG_BUF_FREE;
  }
  recount(l);
}

// From here the host may be reading the memory, so the buffer is kept from reuse until
// ZebLog_OnHostReturn.
void ZebLog_OnHostPop(zebHandle_bImg ctx, const zebEvent* ev) {
  const int b = ZebLog_BufferOfEvent(ctx, ev);
  if (b < 0 || ctx->sLogging.nBufState[b] != ZEB_LOG_BUF_QUEUED) return;
  ctx->sLogging.nBufState[b] = ZEB_LOG_BUF_HOST;
  recount(ctx->sLogging);
}

// Takes no event: it frees every buffer the host holds at once, so it must run before the next
// event is marked as popped.
void ZebLog_OnHostReturn(zebHandle_bImg ctx) {
  zebLogging& l = ctx->sLogging;
  for (uint8_t& s : l.nBufState) {
    if (s == ZEB_LOG_BUF_HOST) s = ZEB_LOG_BUF_FREE;
  }
  recount(l);
}

// Frees every buffer whatever its state, even one held by the host, so it fits only fresh memory.
// The states are single bytes, which is why memset can fill them.
void ZebLog_ResetBuffers(zebHandle_bImg ctx) {
  zebLogging& l = ctx->sLogging;
  std::memset(l.nBufState, ZEB_LOG_BUF_FREE, sizeof l.nBufState);
  l.nLogBufIdx = 0;
  recount(l);
}

// ---- host calls ----

namespace {

// Zeb_GetLogBufSize without the host-call hold: Zeb_Init's log buffers ask
// it while the init is under way.
zebStatus log_buf_size(zebHandle handle, uint32_t* pBufSizeTotal) {
  // Checks none of its pointers; both callers do that first.
  zebHandle_bImg ctx = handle->pBImgCtxt;
  const afe_hal_hw_cap& cap = ctx->sAfeHalHwCap;
  zebLogConfigParams c;
  c.numTxLine = static_cast<uint16_t>(ctx->mConfigParams.lcd.numTxLine);
  c.numRxLine = static_cast<uint16_t>(ctx->mConfigParams.lcd.numRxLine);
  c.numNoiseLine = cap.num_noise_unit;
  c.nAlgoLogPktSize = static_cast<uint16_t>(ZebAlgo_GetVisualizationPktSize(handle, 0));
  c.numSelfCapTxScan = cap.selfcap_tx_pulses;
  c.numSelfCapRxScan = cap.selfcap_rx_pulses;
  c.numButtons = cap.num_buttons;
  LOG_LOG(2, "Zeb_GetLogBufSize() : AlgoPktSize : %d", c.nAlgoLogPktSize);
  uint16_t size = 0;
  if (zeb_getLogPktSize(&c, &size) != ZEB_S_SUCCESS) {
    LOG_LOG(3, "Zeb_GetLogBufSize() : zeb_getLogPktSize failed");
    return ZEB_S_EFAIL;
  }
  LOG_LOG(2, "Zeb_GetLogBufSize() : LogPktSize : %d", size);
  LOG_LOG(2, "Zeb_GetLogBufSize() : X");
  *pBufSizeTotal = size;
  return ZEB_S_SUCCESS;
}

}  // namespace

zebStatus Zeb_GetLogBufSize(zebHandle handle, uint32_t* pBufSizeTotal) {
  LOG_LOG(2, "Zeb_GetLogBufSize() : E");
  // The hold and the lock below both need a valid handle and context, so these are checked before
  // either is taken.
  if (handle == nullptr || handle->pBImgCtxt == nullptr || pBufSizeTotal == nullptr) {
    LOG_LOG(3, "Zeb_GetLogBufSize() : ZEB Handle is NULL");
    return ZEB_S_EFAIL;
  }
  // The algorithm instance it asks goes with a de-init.
  const ZebCallHold hold(handle, "Zeb_GetLogBufSize");
  if (hold.status() != ZEB_S_SUCCESS) return hold.status();
  // A configuration packet rewrites the geometry under the state lock.
  MM_CriticalSection_Enter(handle->pBImgCtxt->mStateLock);
  const zebStatus st = log_buf_size(handle, pBufSizeTotal);
  MM_CriticalSection_Leave(handle->pBImgCtxt->mStateLock);
  return st;
}

// Measures a packet, maps one region for all the buffers, takes a DSP reference on it and only
// then publishes the addresses. Other functions take a nonzero Vxdsp as the sign that buffers
// exist, so it is set last.
zebStatus Zeb_AllocateLogBuffers(zebHandle handle) {
  LOG_LOG(2, "Zeb_AllocateLogBuffers() : Enter");
  if (handle == nullptr || handle->pBImgCtxt == nullptr) return ZEB_S_EFAIL;
  zebHandle_bImg ctx = handle->pBImgCtxt;
  uint32_t pkt = 0;
  LOG_LOG(2, "Zeb_GetLogBufSize() : E");
  if (log_buf_size(handle, &pkt) != ZEB_S_SUCCESS) {
    LOG_LOG(4, "Zeb_GetLogBufSize failed!");
    return ZEB_S_EFAIL;
  }
  zebLogParams& lp = ctx->sLogging.sLogParameters;
  lp.bufCnt = ZEB_LOG_BUFFER_COUNT;
  // Rounds up to whole 4096-byte units: a packet of 1464 bytes gets 4096, one of 5000 gets 8192.
  // Buffer n then starts at n times this size.
  lp.bufSize = (pkt + 4095u) & ~4095u;
  if (lp.bufSize == 0) lp.bufSize = 4096u;
  lp.totalAllocatedSize = ZEB_LOG_BUFFER_COUNT * lp.bufSize;
  LOG_LOG(2, "[Zeb_AllocateLogBuffers] actual bufSize : %d, allocated bufSize: %d, buffers allocated:%d ",
          static_cast<int>(pkt), static_cast<int>(lp.bufSize), static_cast<int>(ZEB_LOG_BUFFER_COUNT));
  ZebDebugData(ZEB_TRACE_AREA_FWK, ZEB_FILE_LOG, 1, lp.totalAllocatedSize);
  uint64_t vapps = 0, vxdsp = 0;
  if (apps_mem_request_map64(ctx->sFwkConfig.sGeneralConfig.nIonHeapId, 0, 0, 0, lp.totalAllocatedSize, &vapps,
                             &vxdsp) != 0) {
    LOG_LOG(4, "[Zeb_AllocateLogBuffers]: apps_mem_request_map64 failed, size:%d! Aborting!!!",
            static_cast<int>(lp.totalAllocatedSize));
    return ZEB_S_EFAIL;
  }
  LOG_LOG(2,
          "[Zeb_AllocateLogBuffers]: Logging buffer successfully allocated with %d Bytes. Apps virtual address: "
          "0x%x%x, DSP virtual address: 0x%x%x",
          static_cast<int>(lp.totalAllocatedSize), hi32(vapps), lo32(vapps), hi32(vxdsp), lo32(vxdsp));
  // The mapping calls for the DSP take a 32-bit address, so a higher one is refused rather than
  // cut short. The memory is already mapped at this point and has to be unmapped on this path.
  if (vxdsp > UINT32_MAX || xdsp_addref_mmap(static_cast<uint32_t>(vxdsp), lp.totalAllocatedSize, 0) != 0) {
    LOG_LOG(4, "[Zeb_AllocateLogBuffers]: xdsp_addref_mmap failed! Vxdsp:0x%x%x, size:%d", hi32(vxdsp), lo32(vxdsp),
            static_cast<int>(lp.totalAllocatedSize));
    apps_mem_request_unmap64(vxdsp, lp.totalAllocatedSize);
    return ZEB_S_EFAIL;
  }
  // Addresses and states change in one locked step, so the frame path cannot see new memory with
  // old states. The reset comes after Vxdsp is set, because the recount gives 0 free buffers while
  // it is 0.
  MM_CriticalSection_Enter(ctx->sLogging.mLogBufferLock);
  lp.Vxdsp = vxdsp;
  lp.Vapps = vapps;
  ZebLog_ResetBuffers(ctx);
  MM_CriticalSection_Leave(ctx->sLogging.mLogBufferLock);
  LOG_LOG(2, "Zeb_AllocateLogBuffers() : Exit");
  return ZEB_S_SUCCESS;
}

zebStatus Zeb_FreeLogBuffers(zebHandle handle) {
  LOG_LOG(2, "Zeb_FreeLogBuffers() : Enter");
  if (handle == nullptr || handle->pBImgCtxt == nullptr) return ZEB_S_EFAIL;
  zebHandle_bImg ctx = handle->pBImgCtxt;
  zebLogParams& lp = ctx->sLogging.sLogParameters;
  zebStatus st = ZEB_S_SUCCESS;
  if (lp.Vxdsp != 0) {
    // Undoes the allocation in reverse: the DSP reference goes first, and the memory is unmapped
    // only if that worked.
    if (xdsp_release_mmap(static_cast<uint32_t>(lp.Vxdsp), lp.totalAllocatedSize) != 0) {
      LOG_LOG(4, "[Zeb_FreeLogBuffers]: xdsp_release_mmap failed!pLogProp->Vxdsp:0x%x%x, size:%d", hi32(lp.Vxdsp),
              lo32(lp.Vxdsp), static_cast<int>(lp.totalAllocatedSize));
      st = ZEB_S_EFAIL;
    } else if (apps_mem_request_unmap64(lp.Vxdsp, lp.totalAllocatedSize) != 0) {
      LOG_LOG(4, "[Zeb_FreeLogBuffers]: apps_mem_request_unmap64 failed! pLogProp->Vxdsp:0x%x%x, size: %d",
              hi32(lp.Vxdsp), lo32(lp.Vxdsp), static_cast<int>(lp.totalAllocatedSize));
      st = ZEB_S_EFAIL;
    }
  }
  // Cleared even when a step above failed, so a second call finds nothing to free and returns
  // success. Logging is switched off with it and must be enabled again after a new allocation.
  lp.Vxdsp = 0;
  lp.Vapps = 0;
  ctx->sLogging.nFreeBuffers = 0;
  ctx->sLogging.sLoggingEnabled = false;
  ctx->sLogging.bLogBufSentToClient = false;
  std::memset(ctx->sLogging.nBufState, ZEB_LOG_BUF_FREE, sizeof ctx->sLogging.nBufState);
  LOG_LOG(2, "Zeb_FreeLogBuffers() : Exit");
  return st;
}

zebStatus Zeb_SetLogMask(zebHandle handle, uint32_t nLogMask) {
  LOG_LOG(2, "Zeb_SetLogMask() : Entered with mask 0x%x", nLogMask);
  if (handle == nullptr || handle->pBImgCtxt == nullptr) {
    LOG_LOG(3, "Zeb_SetLogMask() : ZEB Handle is NULL");
    return ZEB_S_EFAIL;
  }
  const ZebCallHold hold(handle, "Zeb_SetLogMask");
  if (hold.status() != ZEB_S_SUCCESS) return hold.status();
  // The mask goes to the algorithm, whose status is returned unchanged. The frame path reads
  // nLogMask to decide whether a packet carries visualization data.
  const zebStatus st = ZebAlgo_SetLogMask(handle, nLogMask);
  LOG_LOG(2, "Zeb_SetLogMask() : Returned with %d", static_cast<int>(st));
  return st;
}

zebStatus Zeb_ToggleLogging(zebHandle handle, uint8_t nEnableOrDisable) {
  LOG_LOG(2, "Zeb_ToggleLogging() : E, called with flag:%d", nEnableOrDisable);
  if (handle == nullptr || handle->pBImgCtxt == nullptr) {
    LOG_LOG(3, "Zeb_ToggleLogging() : ZEB Handle is NULL");
    return ZEB_S_EFAIL;
  }
  const ZebCallHold hold(handle, "Zeb_ToggleLogging");
  if (hold.status() != ZEB_S_SUCCESS) return hold.status();
  zebHandle_bImg ctx = handle->pBImgCtxt;
  zebLogging& l = ctx->sLogging;
  MM_CriticalSection_Enter(l.mLogBufferLock);
  // Applies to both directions: without buffers a request to disable fails as well.
  if (l.sLogParameters.Vxdsp == 0) {
    MM_CriticalSection_Leave(l.mLogBufferLock);
    LOG_LOG(3, "%s:Log buffers not allocated, cannot enable logging!", "Zeb_ToggleLogging");
    return ZEB_S_EFAIL;
  }
  const int8_t req = static_cast<int8_t>(nEnableOrDisable);
  const int cur = l.sLoggingEnabled ? 1 : 0;
  // Asking for the state that already holds is reported as a failure, so a caller must not read
  // this status as a broken logger.
  if (req == cur) {
    MM_CriticalSection_Leave(l.mLogBufferLock);
    LOG_LOG(3, "Zeb_ToggleLogging(): Logging already in correct state! Doing nothing! Current:%d, Requested:%d", cur,
            static_cast<int>(req));
    return ZEB_S_EFAIL;
  }
  l.sLoggingEnabled = !l.sLoggingEnabled;
  if (!l.sLoggingEnabled) {
    // Buffers whose events are still queued or held by the host stay counted
    // in use until the host gives them back.
    l.nLogBufIdx = 0;
    recount(l);
  }
  MM_CriticalSection_Leave(l.mLogBufferLock);
  LOG_LOG(2, "Zeb_ToggleLogging() : X");
  return ZEB_S_SUCCESS;
}

// ---- packets of the frame path and of test frames ----

namespace {

void fill_write_params(zebHandle_bImg ctx, const afe_hal_frame_data* r, zebLogPktWriteParams* p) {
  // Everything not set here stays zero or null, and write_packet leaves out the optional parts
  // accordingly. The caller still has to supply pAlgoOutput, or zeb_writeLogPkt refuses the
  // packet.
  std::memset(p, 0, sizeof *p);
  // The algorithm's panel lines are the AFE's once it is adapted.
  p->numTxLine = ctx->sAfeHalHwCap.tx_lines;
  p->numRxLine = ctx->sAfeHalHwCap.rx_lines;
  p->nFrameHeight = ctx->nFrameHeight;
  p->nFrameWidth = ctx->nFrameWidth;
  p->nNoiseSenseUnitsFreqShift = ctx->sAfeHalHwCap.num_noise_unit_freq_shift;
  p->nFrameId = r->frame_id;
  p->nTime = r->time_us;
  p->numSelfRxScan = r->numSelfRxScan;
  p->numSelfTxScan = r->numSelfTxScan;
  p->numBkgndScan = r->numBkgndScan;
  p->numButton = r->numButton;
  p->numButtonPrimaryScan = r->numButtonPrimaryScan;
  p->numButtonTx = r->numButtonTx;
  // Only the pointer is taken, so the record must not be released before the packet is written.
  p->pAfeRawFrame = r->frame;
  p->bUseOffset = r->bUseOffset;
  p->dataOffsetSize = r->dataOffsetSize;
  p->baselineOffsetSize = r->baselineOffsetSize;
  p->afeFrameType = r->frame_type;
  // Lets the writer check regions and flat frames against the size of the mapped frame buffer.
  p->nAfeFrameBufferSize = ctx->sAfeHalBufferSize.mmap_size;
}

// Writes into free buffer b; the packet's length, or 0 when the write failed.
uint16_t write_into(zebHandle_bImg ctx, int b, const zebLogPktWriteParams* p) {
  const zebLogParams& lp = ctx->sLogging.sLogParameters;
  // Added up in 64 bits so that an address past the 32-bit range shows and is refused below
  // instead of wrapping.
  const uint64_t addr = lp.Vxdsp + static_cast<uint64_t>(b) * lp.bufSize;
  int8_t* dst =
      addr > UINT32_MAX ? nullptr : static_cast<int8_t*>(remote_heap_dsp_ptr(static_cast<uint32_t>(addr), lp.bufSize));
  uint16_t len = 0;
  if (dst == nullptr || zeb_writeLogPkt(dst, lp.bufSize, p, &len) != ZEB_S_SUCCESS) return 0;
  return len;
}

void record_packet(zebHandle_bImg ctx, int b, uint16_t len) {
  // Stores the host's address of the buffer, not the DSP's, since the host reads it from the
  // event. The buffer is still FREE here; ZebLog_OnEventQueued changes that.
  zebEvent& ev = ctx->sCurrentTouchEvent;
  const zebLogParams& lp = ctx->sLogging.sLogParameters;
  ev.sLogInfoPresent = true;
  ev.sLogEventInfo.pBufMem = lp.Vapps + static_cast<uint64_t>(b) * lp.bufSize;
  ev.sLogEventInfo.pBufMemLen = len;
}

}  // namespace

// Returns 0 on every path; whether a packet was made shows only in sLogInfoPresent of the current
// touch event. The lock is held from the search to the record, so the chosen buffer cannot change
// hands in between.
int Zeb_CheckAndFormLogPacket(zebHandle handle, afe_hal_frame_data* record) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  zebLogging& l = ctx->sLogging;
  MM_CriticalSection_Enter(l.mLogBufferLock);
  // Cleared before any early return, so an event without a packet does not carry the buffer of an
  // earlier one.
  ctx->sCurrentTouchEvent.sLogInfoPresent = false;
  if (!l.sLoggingEnabled) {
    MM_CriticalSection_Leave(l.mLogBufferLock);
    return 0;
  }
  const int b = ZebLog_NextFreeBuffer(ctx);
  if (l.nFreeBuffers == 0 || b < 0) {
    MM_CriticalSection_Leave(l.mLogBufferLock);
    PKT_LOG(3, "No free log buffers to log data! Skipping logging!!");
    return 0;
  }
  // Points at this buffer, not the next; ZebLog_OnEventQueued moves it on. If the write fails, the
  // same buffer is tried first next time.
  l.nLogBufIdx = b;
  const env_afe_setting_type& cur = ctx->input.currAfeSetting;
  zebLogAfeParams afe;
  // Values that are not filled in below, such as nTxVolt and nIntTime, go out as 0.
  std::memset(&afe, 0, sizeof afe);
  afe.nScanRate = static_cast<uint32_t>(cur.reportRate);
  afe.nReportRate = static_cast<uint32_t>(cur.reportRate);
  afe.eScanMode = cur.scanMode;
  afe.nBurstFreq = record->burst_freq;
  afe.nOpPtIdx = cur.opPtIndex;
  afe.ePowerMode = cur.powerMode;
  zebLogPktWriteParams p;
  fill_write_params(ctx, record, &p);
  // The baseline is added only for frames that changed it, which keeps other packets smaller.
  p.pAfeBaselineFrame = record->bBlUpdate != 0 ? record->baseline : nullptr;
  const int visSize = l.nLogMask != 0 ? ZebAlgo_GetVisualizationPktSize(handle, 0) : 0;
  // Visualization data is taken only if its size is positive and within the buffer that holds it;
  // otherwise the size is 0 and the packet simply has no algorithm part.
  p.nAlgoLogPktSize =
      visSize > 0 && static_cast<uint32_t>(visSize) <= l.nVisualizationSize ? static_cast<uint16_t>(visSize) : 0;
  p.pAlgoLogBuffer = l.sVisualizationBuffer;
  p.pAfeParams = &afe;
  p.pAfePowerModeCapability = ctx->sAfeHalHwCap.power_mode;
  p.pAlgoOutput = &ctx->sOutput;
  const uint16_t len = write_into(ctx, b, &p);
  if (len == 0) {
    PKT_LOG(3, "ZebThread_ExecuteGetFrame() : Unable to write logpacket!");
  } else {
    record_packet(ctx, b, len);
  }
  MM_CriticalSection_Leave(l.mLogBufferLock);
  return 0;
}

void ZebThread_ExecuteTestDataFrame(zebHandle handle) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  if (!ZebThread_GetPoppedBuffer(handle)) {
    PKT_LOG(3, "ZebThread_ExecuteTestDataFrame() : failed to pop the buffer");
    return;
  }
  afe_hal_frame_data* r = ctx->sAfeHalFrameData;
  if (r == nullptr) {
    PKT_LOG(3, "ZebThread_ExecuteTestDataFrame() : sAfeHalFrameData is NULL");
    return;
  }
  // An empty algorithm output: one frame, no touch, nothing dropped, no key.
  static kora_output_type sEmpty;
  // Static, so it is cleared again on each call. The zero touch count makes the packet carry no
  // touch entries.
  std::memset(&sEmpty, 0, sizeof sEmpty);
  sEmpty.touchOutput.numFrame = 1;
  zebLogging& l = ctx->sLogging;
  MM_CriticalSection_Enter(l.mLogBufferLock);
  ctx->sCurrentTouchEvent.sLogInfoPresent = false;
  if (l.sLoggingEnabled) {
    // A test frame writes only into a free buffer, so a buffer the host
    // still holds or whose event waits in the queue is never overwritten.
    const int b = ZebLog_NextFreeBuffer(ctx);
    if (b < 0) {
      PKT_LOG(3, "No free log buffers to log data! Skipping logging!!");
    } else {
      zebLogPktWriteParams p;
      fill_write_params(ctx, r, &p);
      // A test frame brings its own dimensions, which replace the context's set by
      // fill_write_params.
      p.nFrameHeight = r->numTx;
      p.nFrameWidth = r->numRx;
      p.pAlgoOutput = &sEmpty;
      const uint16_t len = write_into(ctx, b, &p);
      // Moves on even if the write failed, unlike the frame path, which waits for the event to be
      // queued.
      l.nLogBufIdx = static_cast<int32_t>((static_cast<uint32_t>(b) + 1u) % l.sLogParameters.bufCnt);
      if (len == 0) {
        PKT_LOG(3, "ZebThread_ExecuteTestDataFrame() : Unable to write logpacket!");
      } else {
        record_packet(ctx, b, len);
      }
    }
  }
  MM_CriticalSection_Leave(l.mLogBufferLock);
  // Comes after the write, since the packet parameters point into this record, and runs with
  // logging off too. Clearing the pointer keeps a released record from being used again.
  ZebThread_ReleaseFrame(handle, r);
  ctx->sAfeHalFrameData = nullptr;
}
