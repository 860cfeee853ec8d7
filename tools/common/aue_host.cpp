// The use-case engine behind a host-side framework handle: the framework's
// own callback calls over a handle that holds only what they touch.
#include "aue_host.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "aueCfg.h"
#include "aueInf.h"
#include "tool_cli.h"
#include "touch_driver_host.h"
#include "touch_platform.h"
#include "zeb.h"
#include "zeb_impl.h"

namespace touchtools {

namespace {

// How long one frame may take the engine thread before the run gives up.
constexpr auto kFrameLimit = std::chrono::seconds(5);

}  // namespace

// Both tables are indexed by the distance from the first id of their range, so their order must
// follow the id constants. With double-tap at 257, id 258 gives entry 1, "circle".
const char* strokeSymbolName(int32_t id) {
  static const char* const kNames[] = {"double-tap",
                                       "circle",
                                       "chevron-down",
                                       "chevron-right",
                                       "chevron-left",
                                       "chevron-up",
                                       "pause",
                                       "swipe-right",
                                       "swipe-left",
                                       "swipe-up",
                                       "swipe-down",
                                       "M",
                                       "W",
                                       "C",
                                       "E",
                                       "V",
                                       "S",
                                       "Z"};
  static const char* const kUser[] = {"user 1",  "user 2",  "user 3",  "user 4",  "user 5",  "user 6",  "user 7",
                                      "user 8",  "user 9",  "user 10", "user 11", "user 12", "user 13", "user 14",
                                      "user 15", "user 16", "user 17", "user 18", "user 19", "user 20"};
  if (id >= STROKE_SYMBOL_ID_DOUBLE_TAP && id <= STROKE_SYMBOL_ID_Z) return kNames[id - STROKE_SYMBOL_ID_DOUBLE_TAP];
  if (id >= STROKE_SYMBOL_ID_USER_DEFINED_1 && id <= STROKE_SYMBOL_ID_USER_DEFINED_20)
    return kUser[id - STROKE_SYMBOL_ID_USER_DEFINED_1];
  if (id == STROKE_SYMBOL_ID_INVALID) return "none";
  return "?";
}

// The record keeps the points of all strokes end to end in one array, with the lengths apart.
// Lengths 5 and 7 therefore become points 0 to 4 and 5 to 11.
std::vector<std::vector<StrokeTouchPoint>> strokesOf(const StrokeEvent& ev) {
  std::vector<std::vector<StrokeTouchPoint>> out;
  const StrokesTouchTrajectory& t = ev.sTouchTrj;
  // The count is clamped to the size of the length array before it bounds the loop, so a negative
  // or oversized count cannot index outside it.
  const int32_t n =
      t.nNumStrokes < 0 ? 0 : (t.nNumStrokes > AUE_STROKE_MAX_STROKES ? AUE_STROKE_MAX_STROKES : t.nNumStrokes);
  int32_t at = 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t len = t.aStrokeLen[k];
    // A bad length ends the walk instead of being skipped, because the start of every later stroke
    // depends on it. Strokes already taken are kept. Comparing with the room left also avoids
    // overflowing at + len.
    if (len < 0 || len > AUE_STROKE_MAX_POINTS - at) break;
    out.emplace_back(t.aTouchPt + at, t.aTouchPt + at + len);
    at += len;
  }
  return out;
}

std::string strokeText(const StrokeSymbol& s) {
  std::string points;
  // Joins the point counts with plus signs, so strokes of 5 and 7 points print as 5+7; with no
  // strokes the text below falls back to 0.
  for (const auto& k : s.strokes) points += (points.empty() ? "" : "+") + std::to_string(k.size());
  return "stroke frame " + std::to_string(s.frame) + " t=" + std::to_string(s.timeUs) +
         "us symbol=" + std::to_string(s.symbolId) + " " + strokeSymbolName(s.symbolId) +
         " strokes=" + std::to_string(s.strokes.size()) + " points=" + (points.empty() ? "0" : points);
}

std::string strokeJson(const StrokeSymbol& s) {
  std::string strokes;
  for (const auto& k : s.strokes) {
    std::string pts;
    for (const StrokeTouchPoint& p : k)
      pts += (pts.empty() ? "[" : ",[") + std::to_string(p.x) + "," + std::to_string(p.y) + "]";
    // Separators are chosen by whether text has been gathered yet. The outermost brackets come
    // from the literals below, so a symbol without strokes still gives an empty array.
    strokes += (strokes.empty() ? "[" : ",[") + pts + "]";
  }
  return R"({"event":"stroke","frame":)" + std::to_string(s.frame) + R"(,"timeUs":)" + std::to_string(s.timeUs) +
         R"(,"symbolId":)" + std::to_string(s.symbolId) + R"(,"symbol":)" + jsonString(strokeSymbolName(s.symbolId)) +
         R"(,"strokes":[)" + strokes + "]}";
}

// Parses the packet into a scratch structure and keeps only the rate. open calls this first, so a
// packet without a usable table fails before any driver, lock or engine exists.
bool strokeReportRateOf(const std::vector<uint8_t>& packet, int32_t& rateHz, std::string& error) {
  if (packet.empty() || packet.size() > INT32_MAX) {
    error = "the use-case engine needs a configuration packet";
    return false;
  }
  // The packet structure takes a non-const pointer, hence the cast. It refers to the caller's
  // bytes without copying them, so the vector must stay alive and unchanged while it is in use.
  AueCfgParamPkt pkt{const_cast<uint8_t*>(packet.data()), static_cast<int32_t>(packet.size())};
  auto cfg = std::make_unique<AueConfigParams>();
  // All zeros to start with, so a major version the parser did not fill in reads 0 and fails the
  // test for 1.
  std::memset(cfg.get(), 0, sizeof(AueConfigParams));
  if (AueParseConfigParams(&pkt, cfg.get()) != AUE_SUCCESS || cfg->sAueVersion.majorVersion != 1) {
    error = "the configuration has no use-case engine table ([aue]) the engine accepts";
    return false;
  }
  rateHz = cfg->sStrokeParams.sPreProcParams.nReportRate;
  return true;
}

// For JSON the member goes in just before the last character, so the line must end in its closing
// brace with no newline after it and already hold a member for the comma to follow. {"frames":9}
// with 2 events becomes {"frames":9,"strokeEvents":2}.
void addStrokeEventCount(std::string& summaryLine, bool json, uint64_t count) {
  const std::string n = std::to_string(count);
  if (json)
    summaryLine.insert(summaryLine.size() - 1, ",\"strokeEvents\":" + n);
  else
    summaryLine += ", " + n + (count == 1 ? " stroke event" : " stroke events");
}

// The framework handle: the callback slot and its lock, and the main context
// whose touch output and line counts the callback path reads.
struct AueHost::Fwk {
  // Its pBImgCtxt points into ctx below, and the engine is opened on the address of h, so the
  // whole Fwk must outlive the engine.
  zeb h{};
  std::unique_ptr<ZebCtxt_bImg> ctx = std::make_unique<ZebCtxt_bImg>();
  // True once the callback lock has been created; close releases the lock only then.
  bool lock = false;
};

AueHost::AueHost() : event_(std::make_unique<StrokeEvent>()) {}

AueHost::~AueHost() { close(); }

// Closes any earlier session first, then builds up in dependency order: driver, framework handle
// and lock, engine, use case, detection. A failure from AueOpen onwards falls through to the
// shared close at the end, which takes down only what was reached.
bool AueHost::open(const std::vector<uint8_t>& packet, int32_t txLines, int32_t rxLines, std::string& error) {
  close();
  if (packet.empty() || packet.size() > INT32_MAX) {
    error = "the use-case engine needs a configuration packet";
    return false;
  }
  // The upper limit keeps the casts to uint16_t below from losing bits.
  if (txLines < 1 || rxLines < 1 || txLines > 0xFFFF || rxLines > 0xFFFF) {
    error = "the use-case engine needs a panel of 1 .. 65535 lines each way";
    return false;
  }
  // The collector counts frames at the rate of the configuration's own
  // stroke section.
  if (!strokeReportRateOf(packet, reportRateHz_, error)) return false;
  AueCfgParamPkt pkt{const_cast<uint8_t*>(packet.data()), static_cast<int32_t>(packet.size())};

  // The engine's trace markers go to the platform's touch driver, which the
  // framework opens first.
  uint32_t major = 0, minor = 0;
  if (host_touch_driver_install() != 0 || touch_platform_version(&major, &minor) != RET_TS_PLATFORM_OK) {
    error = "the host's touch driver did not install";
    return false;
  }
  fwk_ = std::make_unique<Fwk>();
  if (MM_CriticalSection_Create_tImg(&fwk_->h.sCallback.mLock) != 0) {
    error = "no memory for the framework's callback lock";
    // The lock does not exist yet, so the handle is dropped directly, without a release.
    fwk_.reset();
    return false;
  }
  fwk_->lock = true;
  fwk_->h.pBImgCtxt = fwk_->ctx.get();
  fwk_->ctx->sAfeHalHwCap.tx_lines = static_cast<uint16_t>(txLines);
  fwk_->ctx->sAfeHalHwCap.rx_lines = static_cast<uint16_t>(rxLines);

  AueVer ver{1, 0};
  AueParam params{txLines, rxLines, 0, 0};
  if (AueOpen(&ver, &fwk_->h, &aue_) != AUE_SUCCESS) {
    // Cleared on failure so that close does not pass a handle that never opened to AueClose.
    aue_ = nullptr;
    error = "the use-case engine did not open (AueOpen failed)";
  } else if (AueInit(aue_, &params) != AUE_SUCCESS) {
    error = "the use-case engine did not start (AueInit failed)";
  } else if (AueUcInit(AUE_UC_STROKE, aue_, &pkt, &stroke_) != AUE_SUCCESS || stroke_ == nullptr) {
    stroke_ = nullptr;
    error = "the stroke use case refused the configuration (AueUcInit failed)";
  } else if (AueUcStartDetect(stroke_) != AUE_SUCCESS) {
    error = "the stroke use case did not start detecting (AueUcStartDetect failed)";
  } else {
    return true;
  }
  close();
  return false;
}

// Turns the engine's asynchronous work into one blocking step: copy the output into the context,
// run the callback, wait for the queue to drain, then look for a posted event. The symbol is
// written only when 1 is returned; with 0 or -1 it keeps its old contents.
int AueHost::frame(const kora_touch_output_type& out, uint64_t frameIndex, uint64_t timeUs, StrokeSymbol& symbol,
                   std::string& error) {
  if (aue_ == nullptr || stroke_ == nullptr) {
    error = "the use-case engine is not open";
    return -1;
  }
  zebTouchOutput& to = fwk_->ctx->sCurrentTouchEvent.sTouchEvent.sTouchOutput;
  (void)ZebAlgo_CopyTouchOutput(&out, &to);
  // Only the touch output is handed over, so the context carries no delta image.
  fwk_->ctx->pDeltaFrame = nullptr;
  // The framework's own hand-over picks the frames that carry a touch
  // report, so a recording faster than the use case's rate is thinned as on
  // the engine's road.
  fwk_->h.sZebAueInfo.AUEDataType = ZebThread_TouchFrameDataBits(fwk_->ctx.get(), timeUs);
  if (ZebThread_ExecuteCallback(&fwk_->h) != ZEB_S_SUCCESS) {
    error = "the use-case engine refused frame " + std::to_string(frameIndex);
    return -1;
  }
  // The engine thread takes every queued frame and runs it under the engine
  // lock: an empty ring seen under that lock means this frame has run.
  const auto end = std::chrono::steady_clock::now() + kFrameLimit;
  // Polls every 50 microseconds for at most five seconds. The lock is released before the sleep,
  // because the engine thread needs it to run the very frame being waited for.
  for (;;) {
    MM_CriticalSection_Enter(aue_->mLock);
    const uint32_t queued = aue_->nFrameRingCount;
    MM_CriticalSection_Leave(aue_->mLock);
    if (queued == 0) break;
    if (std::chrono::steady_clock::now() > end) {
      error = "the use-case engine's thread did not take frame " + std::to_string(frameIndex);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  MM_CriticalSection_Enter(aue_->mEventLock[AUE_UC_STROKE]);
  // Looking at the flag first separates the ordinary case, no symbol on this frame, from a failed
  // fetch: the first returns 0, the second is an error.
  const bool posted = aue_->sEventInfo[AUE_UC_STROKE].isValid != 0;
  MM_CriticalSection_Leave(aue_->mEventLock[AUE_UC_STROKE]);
  if (!posted) return 0;
  int uc = -1;
  if (AueGetEvent(aue_, AUE_UC_STROKE, &uc, event_.get()) != AUE_SUCCESS || uc != AUE_UC_STROKE) {
    error = "the stroke event of frame " + std::to_string(frameIndex) + " could not be fetched";
    return -1;
  }
  symbol.frame = frameIndex;
  symbol.timeUs = timeUs;
  symbol.symbolId = event_->nSymbolId;
  symbol.strokes = strokesOf(*event_);
  return 1;
}

// Tears down in the reverse order of open. The use case goes before its engine, and the engine
// before the lock and handle it was opened on. The pointers are cleared on the way, so a second
// call, such as the destructor's after an explicit close, finds nothing left to do.
void AueHost::close() {
  if (stroke_ != nullptr) {
    (void)AueUcStopDetect(stroke_);
    (void)AueUcDeInit(stroke_);
    stroke_ = nullptr;
  }
  if (aue_ != nullptr) (void)AueClose(aue_);
  aue_ = nullptr;
  if (fwk_ && fwk_->lock) (void)MM_CriticalSection_Release_tImg(fwk_->h.sCallback.mLock);
  fwk_.reset();
}

}  // namespace touchtools
