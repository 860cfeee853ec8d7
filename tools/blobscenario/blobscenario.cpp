// Blob scenarios: frames rendered here, events from the blob controller.
#include "blobscenario.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include "aueBlobController.h"
#include "nixo.h"

namespace blobscenario {

namespace {

constexpr int kRows = BLOB_DEFAULT_HEIGHT;  // Tx lines
constexpr int kCols = BLOB_DEFAULT_WIDTH;   // Rx lines
constexpr uint32_t kFrameMs = 16;
constexpr uint64_t kTicksPerMs = NIXO_SYSCLOCK_HZ / 1000;
// The contact: about 25 mm x 14 mm on the 4.085 x 3.48 mm pitch, upright.
constexpr double kPeak = 1500.0;
// Gaussian sigmas counted in sensors, not millimetres, so a change of pitch means working both out
// again.
constexpr double kSigmaRows = 2.8;
constexpr double kSigmaCols = 1.3;

constexpr std::array<std::string_view, 3> kNames = {"press", "long-press", "swipe"};

// A contact at (col, row), or none.
struct Contact {
  bool down;
  double col, row;
};

// Writes every sensor on each call, so nothing of the previous frame's contact survives and a
// frame without contact is all zeros. The frame must already hold kRows * kCols values, because
// nothing here resizes it.
void render(const Contact& k, std::vector<int16_t>& frame) {
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      double v = 0.0;
      if (k.down) {
        const double dc = (c - k.col) / kSigmaCols;
        const double dr = (r - k.row) / kSigmaRows;
        // Three rows off centre in the contact's own column, dr is 3 / 2.8 and the value is 1500 *
        // exp(-0.574), which rounds to 845.
        v = kPeak * std::exp(-(dc * dc + dr * dr) / 2.0);
      }
      frame[static_cast<size_t>(r) * kCols + c] = static_cast<int16_t>(std::lround(v));
    }
  }
}

// Lays out one Contact per frame: five empty frames, the gesture, then six empty ones, which gives
// 26 frames for press, 101 for long-press and 30 for swipe. Any name other than the first two
// yields the swipe, so runScenario checks the name before it calls this.
std::vector<Contact> script(std::string_view name) {
  std::vector<Contact> s(5, Contact{false, 0, 0});
  auto hold = [&](int frames, double col, double row) { s.insert(s.end(), frames, Contact{true, col, row}); };
  if (name == "press") {
    hold(15, 9, 14);
  } else if (name == "long-press") {
    hold(90, 9, 14);  // 1.4 s
  } else {
    hold(11, 15, 14);
    // Steps of 1.5 are exact in binary, so the loop does reach 3.0: eight frames from 13.5 down to
    // 3.0, after eleven frames at rest on column 15.
    for (double col = 13.5; col >= 3.0; col -= 1.5) hold(1, col, 14);
  }
  s.insert(s.end(), 6, Contact{false, 0, 0});
  return s;
}

// Flattens one controller event into plain values, so the result stays valid when the controller's
// record is used again for the next frame.
Event summarise(std::string_view name, int frame, uint32_t tMs, const BlobEvent& ev) {
  Event e{};
  e.scenario = std::string(name);
  e.frame = frame;
  e.tMs = tMs;
  const BlobMotionEvent& m = ev.motionEvent;
  e.eventTimeMs = m.eventTime;
  e.eventType = ev.eventType;
  e.action = m.action;
  e.id = m.id;
  e.historySize = m.historySize;
  // The newest box is the last one in the history, so a history of 3 reads entry 2. With an empty
  // history entry 0 is read instead of index -1.
  const BlobBoundingBox& b = m.bBox[m.historySize > 0 ? m.historySize - 1 : 0];
  const BlobCoord* corners[4] = {&b.upperLeft, &b.upperRight, &b.lowerRight, &b.lowerLeft};
  float* out[4] = {e.ul, e.ur, e.lr, e.ll};
  for (int i = 0; i < 4; ++i) {
    out[i][0] = corners[i]->x;
    out[i][1] = corners[i]->y;
  }
  e.rotation = b.rotation;
  e.gesture = ev.gestureEvent.gestureType;
  e.orientation = ev.gestureEvent.toolOrientation;
  e.distX = ev.gestureEvent.distX;
  e.distY = ev.gestureEvent.distY;
  return e;
}

}  // namespace

std::span<const std::string_view> scenarioNames() { return kNames; }

// Events are appended, so the caller passes an empty vector to get this run alone. An unknown name
// is refused before the clock is touched; past that point both exits put the clock mode back.
bool runScenario(std::string_view name, std::vector<Event>& events, std::string& error) {
  if (std::find(kNames.begin(), kNames.end(), name) == kNames.end()) {
    error = "unknown scenario '" + std::string(name) + "' (press, long-press, swipe)";
    return false;
  }
  const bool wasVirtual = host_clock_is_virtual();
  host_clock_use_virtual(true);
  host_clock_set_auto_step(0);
  // The run starts at tick 0 and the loop advances the clock by one frame period each time, which
  // is why tMs can be worked out from the frame index.
  host_clock_set_ticks(0);
  BlobParams params{};
  BlobCtrlCtxHandle h = nullptr;
  if (Aue_Blob_Controller_Init(&params, &h) != 0) {
    host_clock_use_virtual(wasVirtual);
    error = "cannot create the blob controller";
    return false;
  }
  auto ev = std::make_unique<BlobEvent>();
  std::vector<int16_t> frame(static_cast<size_t>(kRows) * kCols);
  const std::vector<Contact> s = script(name);
  for (size_t i = 0; i < s.size(); ++i) {
    // The clock moves before the frame is processed, so frame 0 is at 16 ms and frame 5, the first
    // with a contact, at 96 ms.
    host_clock_advance_ticks(kFrameMs * kTicksPerMs);
    render(s[i], frame);
    Aue_Blob_Controller_Proc(h, frame.data(), ev.get());
    if (ev->eventType != AUE_BLOB_EVENT_NONE) {
      const uint32_t tMs = static_cast<uint32_t>((i + 1) * kFrameMs);
      events.push_back(summarise(name, static_cast<int>(i), tMs, *ev));
    }
  }
  Aue_Blob_Controller_Deinit(&h);
  host_clock_use_virtual(wasVirtual);
  return true;
}

std::string formatText(const Event& e) {
  char buf[320];
  std::snprintf(
      buf, sizeof buf,
      "%-10s frame %3d  %5u ms (contact %5u ms)  event %d  %-4s id %d history %d  box ul (%.0f, %.0f) ur (%.0f, %.0f) "
      "lr (%.0f, %.0f) ll (%.0f, %.0f) %.1f deg  gesture %s %s  dist (%.1f, %.1f)",
      e.scenario.c_str(), e.frame, static_cast<unsigned>(e.tMs), static_cast<unsigned>(e.eventTimeMs), e.eventType,
      BlobAction_to_str(e.action), e.id, e.historySize, e.ul[0], e.ul[1], e.ur[0], e.ur[1], e.lr[0], e.lr[1], e.ll[0],
      e.ll[1], e.rotation, BlobGestureType_to_str(e.gesture), BlobToolOrientation_to_str(e.orientation), e.distX,
      e.distY);
  return buf;
}

// The scenario name goes in without JSON escaping, which holds for the built-in names because they
// are only letters and hyphens. A new field must also fit the fixed buffer, since snprintf cuts
// whatever exceeds it.
std::string formatJson(const Event& e) {
  char buf[512];
  std::snprintf(
      buf, sizeof buf,
      "{\"scenario\":\"%s\",\"frame\":%d,\"timeMs\":%u,\"eventTimeMs\":%u,\"eventType\":%d,\"action\":\"%s\",\"id\":%d,"
      "\"historySize\":%d,\"box\":{\"ul\":[%.2f,%.2f],\"ur\":[%.2f,%.2f],\"lr\":[%.2f,%.2f],"
      "\"ll\":[%.2f,%.2f],\"rotation\":%.2f},\"gesture\":\"%s\",\"orientation\":\"%s\",\"distX\":%.2f,"
      "\"distY\":%.2f}",
      e.scenario.c_str(), e.frame, static_cast<unsigned>(e.tMs), static_cast<unsigned>(e.eventTimeMs), e.eventType,
      BlobAction_to_str(e.action), e.id, e.historySize, e.ul[0], e.ul[1], e.ur[0], e.ur[1], e.lr[0], e.lr[1], e.ll[0],
      e.ll[1], e.rotation, BlobGestureType_to_str(e.gesture), BlobToolOrientation_to_str(e.orientation), e.distX,
      e.distY);
  return buf;
}

}  // namespace blobscenario
