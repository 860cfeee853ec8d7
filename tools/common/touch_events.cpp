// The contact tracker and the text and JSON forms of its events.
#include "touch_events.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "kora.h"

namespace touchtools {
namespace {

// Shortest text that reads back to the same double.
std::string num(double v) {
  // JSON has no notation for NaN or infinity, so null takes their place.
  if (!std::isfinite(v)) return "null";
  char buf[64];
  // to_chars ignores the locale, so the decimal separator is a point everywhere, as JSON requires.
  // It writes no terminator; the string ends at r.ptr.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string position(int32_t px, float pitchUm, Format fmt) {
  if (!fmt.mm) return std::to_string(px);
  // Micrometres to millimetres: pixel 100 at a pitch of 62.5 um gives 6.25. Without fmt.mm the
  // integer pixel is printed and the pitch is not used.
  return num(static_cast<double>(px) * static_cast<double>(pitchUm) / 1000.0);
}

}  // namespace

Panel panelOf(const kora_config_type& cfg, uint32_t reportRateHz) {
  const kora_config_lcd_type& l = cfg.lcd;
  Panel p;
  p.txLines = l.numTxLine;
  p.rxLines = l.numRxLine;
  p.backgroundRows = l.numBackgroundScanLine;
  p.swapXY = l.coordSwapXY != 0;
  p.flipX = l.sensorFlipX != 0;
  p.flipY = l.sensorFlipY != 0;
  // Screen axes are settled here once: x takes the Rx values, or the Tx values when the axes are
  // swapped. Width, height and both pitches must follow the same choice, or millimetre positions
  // would be scaled with the wrong axis.
  p.width = p.swapXY ? l.numTxPixel : l.numRxPixel;
  p.height = p.swapXY ? l.numRxPixel : l.numTxPixel;
  p.pitchXUm = p.swapXY ? l.pixelPitchTxUm : l.pixelPitchRxUm;
  p.pitchYUm = p.swapXY ? l.pixelPitchRxUm : l.pixelPitchTxUm;
  // From here on the values stay in sensor space, named by Tx and Rx, and are not exchanged by
  // swapXY.
  p.sensorPitchTxUm = l.sensorPitchTxUm;
  p.sensorPitchRxUm = l.sensorPitchRxUm;
  p.sensorOffsetTxUm = l.sensorToPixelSpaceOffsetTxUm;
  p.sensorOffsetRxUm = l.sensorToPixelSpaceOffsetRxUm;
  p.pixelPitchTxUm = l.pixelPitchTxUm;
  p.pixelPitchRxUm = l.pixelPitchRxUm;
  p.reportRateHz = reportRateHz;
  return p;
}

const char* actionName(TouchAction a) {
  switch (a) {
    case TouchAction::Down: return "down";
    case TouchAction::Move: return "move";
    case TouchAction::Up: return "up";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so a compiler can
  // warn about an action added later.
  return "?";
}

int FrameEvents::touches() const {
  // An up is left out because its point is the contact's old one, not something the engine
  // reported in this frame.
  return static_cast<int>(
      std::count_if(events.begin(), events.end(), [](const TouchEvent& e) { return e.action != TouchAction::Up; }));
}

bool FrameEvents::worthPrinting() const { return !events.empty() || dropped || hasTouch || buttons != 0; }

void EventTracker::output(const kora_touch_output_type& t, uint64_t frameIndex, uint64_t timeUs,
                          std::vector<FrameEvents>& out) {
  // The caller's vector is refilled on each call, so events of the previous input frame must be
  // used before the next call. With numFrame 0 it stays empty, though the input frame is still
  // counted.
  out.clear();
  ++summary_.frames;
  // Clamped because numFrame bounds the index into the fixed array t.frame; a negative count is
  // taken as 0.
  const int n = std::clamp(t.numFrame, 0, KORA_MAX_OUTPUT_FRAMES);
  for (int k = 0; k < n; ++k) {
    FrameEvents fe;
    // Output frames of one input share its index and timestamp and differ only in output. They
    // must go through frame() in this order, since each is compared with the contacts the one
    // before it left in live_.
    fe.frame = frameIndex;
    fe.output = k;
    fe.timeUs = timeUs;
    frame(t.frame[k], fe);
    out.push_back(std::move(fe));
  }
}

void EventTracker::frame(const kora_touch_output_frame_type& f, FrameEvents& out) {
  ++summary_.outputFrames;
  // The flags are copied before the test for a drop, so a dropped frame still shows its hasTouch
  // and key state.
  out.dropped = f.isDropFrame != 0;
  out.hasTouch = f.hasTouch != 0;
  out.buttons = f.buttonStatus;
  if (out.dropped) {
    // No report: the contacts neither move nor lift.
    ++summary_.drops;
    // live_ is left as it was: an identifier seen before the drop and again after it gives a move
    // of the same contact, not an up and a new down.
    return;
  }
  // As with numFrame, the count is limited to the size of the array f.pt before it is used as a
  // bound.
  const int n = std::clamp(f.numTouch, 0, KORA_MAX_TOUCH);
  std::vector<Live> next;
  next.reserve(static_cast<size_t>(n));
  // Marks which old contacts are claimed by a point of this frame; those left over have lifted.
  // Example with identifiers per frame {3}, {3, 5}, {5}, {3}: down 1; move 1, down 2; move 2, up
  // 1; down 3, up 2. Identifier 3 returns as contact 3, not 1.
  std::vector<bool> matched(live_.size(), false);
  for (int i = 0; i < n; ++i) {
    const kora_touch_output_point_type& pt = f.pt[i];
    size_t j = 0;
    while (j < live_.size() && (matched[j] || live_[j].id != pt.id)) ++j;
    // An old contact can be claimed once only. If a frame carries the same identifier twice and
    // one contact has it, the first point moves that contact and the second starts a new one.
    if (j < live_.size()) {
      matched[j] = true;
      out.events.push_back({TouchAction::Move, live_[j].contact, pt});
      // The new point replaces the stored one, so a later up reports the latest position.
      next.push_back({pt.id, live_[j].contact, pt});
    } else {
      // The number only grows within a tracker, so a contact number is not handed to a later touch
      // that gets the same identifier.
      const uint32_t contact = nextContact_++;
      ++summary_.contacts;
      out.events.push_back({TouchAction::Down, contact, pt});
      next.push_back({pt.id, contact, pt});
    }
  }
  // Ups come after the downs and moves of the frame and reuse the last stored point, because the
  // engine no longer reports one. Comparing with live_ must be finished before the next line
  // replaces it.
  for (size_t j = 0; j < live_.size(); ++j)
    if (!matched[j]) out.events.push_back({TouchAction::Up, live_[j].contact, live_[j].last});
  live_ = std::move(next);
  // Counts reported points, not the hasTouch flag: a frame with hasTouch set but no point is not
  // included.
  if (n > 0) ++summary_.framesWithTouches;
  summary_.maxTouches = std::max(summary_.maxTouches, n);
}

bool orientationShown(const kora_touch_output_point_type& t) {
  // The engine gives every shape it computes an orientation; with equal axes
  // (at their resolution of a tenth of a pitch) the angle is that of noise.
  return t.hasOrientation != 0 && t.major != t.minor;
}

std::string frameText(const FrameEvents& f, const Panel& p, Format fmt) {
  std::string o = "frame " + std::to_string(f.frame);
  // The first output frame has no suffix: input 12 with two output frames prints as "frame 12" and
  // "frame 12.1".
  if (f.output != 0) o += "." + std::to_string(f.output);
  o += " t=" + std::to_string(f.timeUs) + "us";
  if (f.dropped) o += " dropped";
  o += f.hasTouch ? " touch=1" : " touch=0";
  if (f.buttons != 0)
    o += " keys=0x" + [&] {
      char b[8];
      // Two digits always, so keys 0 and 2 together print as keys=0x05. The lambda gives the
      // buffer a place inside the expression.
      std::snprintf(b, sizeof b, "%02X", f.buttons);
      return std::string(b);
    }();
  for (const TouchEvent& e : f.events) {
    const kora_touch_output_point_type& t = e.pt;
    o += "  ";
    o += actionName(e.action);
    o += " contact=" + std::to_string(e.contact) + " id=" + std::to_string(t.id);
    o += " x=" + position(t.x, p.pitchXUm, fmt) + " y=" + position(t.y, p.pitchYUm, fmt);
    o += " raw=" + position(t.unfiltered_x, p.pitchXUm, fmt) + "," + position(t.unfiltered_y, p.pitchYUm, fmt);
    o += t.bStylus != 0 ? " stylus" : " finger";
    o += " major=" + std::to_string(t.major) + " minor=" + std::to_string(t.minor);
    // Left out entirely when it would mean nothing, so a reader of the text must go by the field
    // names and not by their position in the line.
    if (orientationShown(t)) o += " orientation=" + std::to_string(t.orientation);
    o += " area=" + std::to_string(t.area);
  }
  return o;
}

std::string frameJson(const FrameEvents& f, const Panel& p, Format fmt) {
  // Unlike the text form, each frame object has the same fields whatever their values, so keys are
  // present even when buttonStatus is 0 and touches may be an empty array.
  std::string o = "{\"event\":\"frame\",\"frame\":" + std::to_string(f.frame) +
                  ",\"output\":" + std::to_string(f.output) + ",\"timeUs\":" + std::to_string(f.timeUs) +
                  ",\"isDropFrame\":" + (f.dropped ? "true" : "false") +
                  ",\"hasTouch\":" + (f.hasTouch ? "true" : "false") +
                  ",\"buttonStatus\":" + std::to_string(f.buttons) + ",\"touches\":[";
  for (size_t i = 0; i < f.events.size(); ++i) {
    const TouchEvent& e = f.events[i];
    const kora_touch_output_point_type& t = e.pt;
    if (i != 0) o += ",";
    // hasOrientation passes on the engine's flag while orientation follows orientationShown: a
    // contact with major 12 and minor 12 can have hasOrientation true and orientation null.
    o += "{\"event\":\"" + std::string(actionName(e.action)) + "\",\"contact\":" + std::to_string(e.contact) +
         ",\"id\":" + std::to_string(t.id) + ",\"x\":" + position(t.x, p.pitchXUm, fmt) +
         ",\"y\":" + position(t.y, p.pitchYUm, fmt) + ",\"unfilteredX\":" + position(t.unfiltered_x, p.pitchXUm, fmt) +
         ",\"unfilteredY\":" + position(t.unfiltered_y, p.pitchYUm, fmt) +
         ",\"stylus\":" + (t.bStylus != 0 ? "true" : "false") + ",\"major\":" + std::to_string(t.major) +
         ",\"minor\":" + std::to_string(t.minor) + ",\"hasOrientation\":" + (t.hasOrientation != 0 ? "true" : "false") +
         ",\"orientation\":" + (orientationShown(t) ? std::to_string(t.orientation) : std::string("null")) +
         ",\"area\":" + std::to_string(t.area) + "}";
  }
  return o + "]}";
}

std::string headerJson(const std::string& program, const Panel& p, Format fmt) {
  uint32_t major = 0, minor = 0, revision = 0;
  kora_get_version(&major, &minor, &revision);
  const char* pos = fmt.mm ? "mm" : "pixel";
  // The axis texts name the sensor lines that x and y run across after the swap, matching the
  // choice made in panelOf.
  const std::string xLines = p.swapXY ? "Tx" : "Rx";
  const std::string yLines = p.swapXY ? "Rx" : "Tx";
  // The flip flags belong to the sensor axes, so a swap exchanges them as well: with swapXY set,
  // flipY marks x as flipped and flipX marks y. The unit strings must stay in step with what
  // position() prints for the same fmt.
  return "{\"event\":\"header\",\"program\":\"" + program + "\",\"algorithmVersion\":\"" + std::to_string(major) + "." +
         std::to_string(minor) + "." + std::to_string(revision) +
         "\",\"panel\":{\"txLines\":" + std::to_string(p.txLines) + ",\"rxLines\":" + std::to_string(p.rxLines) +
         ",\"backgroundRows\":" + std::to_string(p.backgroundRows) +
         "},\"screen\":{\"width\":" + std::to_string(p.width) + ",\"height\":" + std::to_string(p.height) +
         ",\"pixelPitchXUm\":" + num(p.pitchXUm) + ",\"pixelPitchYUm\":" + num(p.pitchYUm) +
         "},\"axes\":{\"x\":\"across the " + xLines + " lines (" + xLines + " line index grows with x)" +
         (p.swapXY ? (p.flipY ? ", flipped" : "") : (p.flipX ? ", flipped" : "")) + "\",\"y\":\"across the " + yLines +
         " lines (" + yLines + " line index grows with y)" +
         (p.swapXY ? (p.flipX ? ", flipped" : "") : (p.flipY ? ", flipped" : "")) +
         "\",\"origin\":\"top left corner of the screen\"},\"units\":{\"x\":\"" + pos + "\",\"y\":\"" + pos +
         "\",\"major\":\"0.1 sensor pitch\",\"minor\":\"0.1 sensor pitch\",\"orientation\":\"degree\","
         "\"area\":\"delta counts x areaFactor / 256\",\"timeUs\":\"microsecond\"},\"reportRateHz\":" +
         std::to_string(p.reportRateHz) + "}";
}

std::string summaryText(const Summary& s) {
  // Only the number 1 takes the singular. One frame without contacts gives "1 frame, 0 with
  // touches, 0 contacts, 0 dropped, at most 0 touches at once".
  auto plural = [](uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return plural(s.frames, "frame", "frames") + ", " + std::to_string(s.framesWithTouches) + " with touches, " +
         plural(s.contacts, "contact", "contacts") + ", " + std::to_string(s.drops) + " dropped, " +
         (s.refused != 0 ? std::to_string(s.refused) + " refused, " : std::string()) + "at most " +
         plural(static_cast<uint64_t>(s.maxTouches), "touch", "touches") + " at once";
}

std::string summaryJson(const Summary& s) {
  // refused appears only when it is not 0, here as in the text, so a reader must take a missing
  // field as 0. EventTracker does not raise this count itself.
  return "{\"event\":\"summary\",\"frames\":" + std::to_string(s.frames) +
         ",\"outputFrames\":" + std::to_string(s.outputFrames) +
         ",\"framesWithTouches\":" + std::to_string(s.framesWithTouches) +
         ",\"contacts\":" + std::to_string(s.contacts) + ",\"drops\":" + std::to_string(s.drops) +
         (s.refused != 0 ? ",\"refused\":" + std::to_string(s.refused) : std::string()) +
         ",\"maxTouches\":" + std::to_string(s.maxTouches) + "}";
}

const char* fieldsHelp() {
  // These names and units are written out by hand and must be changed together with frameText,
  // frameJson and headerJson.
  return "Output, one line per output frame that carries events, is dropped, or has something touching:\n"
         "  frame N[.K]    input frame N (K: output frame of that input when it gives several)\n"
         "  t=...us        the frame's timestamp in microseconds\n"
         "  dropped        the engine dropped the frame (no touch report; contacts stay as they are)\n"
         "  touch=0|1      hasTouch: something touches the panel, also when no point is reported\n"
         "  keys=0xNN      buttonStatus, one bit per capacitive key (printed when a key is down)\n"
         "then per touch:\n"
         "  down|move|up   its event: down on its first frame, move after, up on the frame it is gone\n"
         "  contact=N      unique for the contact's life within the run\n"
         "  id=N           the engine's identifier (a slot the engine reuses)\n"
         "  x= y=          filtered position, screen pixels from the top left corner (--mm: millimetres);\n"
         "                 x runs across the Rx lines and y across the Tx lines (exchanged by coordSwapXY)\n"
         "  raw=X,Y        unfiltered position, same units\n"
         "  finger|stylus  the stylus flag\n"
         "  major= minor=  axes of the contact ellipse, tenths of a sensor pitch\n"
         "  orientation=   degrees; not printed for a round contact (major equal to minor) or one the engine\n"
         "                 gives none (JSON: null; hasOrientation is the engine's flag)\n"
         "  area=          signal volume: delta counts x areaFactor / 256\n"
         "A summary ends the run (standard error; with --json the last line). With --json the first\n"
         "line is a header with the panel, screen size, pixel pitch, axes, units and report rate.";
}

}  // namespace touchtools
