// Touch events as people who debug touch read them: each reported point of
// the engine becomes a down, move or up of one contact, numbered once for its
// whole life (the engine's identifiers are slots that it reuses). Writers
// for text lines, JSON lines (a header with the panel and the units first, a
// summary last) and the units people need to read them.
//
// Contact life, per engine identifier, over the output frames of a run:
//
//   identifier seen, not seen in the previous frame  -> down, new contact
//   seen in the previous frame and now               -> move, same contact
//   seen in the previous frame, gone now             -> up (last position)
//   dropped frame (no report)                        -> contacts kept as they are
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kora_config.h"
#include "kora_types.h"

namespace touchtools {

// The panel as the outputs need it. x runs along the Rx-line index and y
// along the Tx-line index, exchanged when coordSwapXY is set.
struct Panel {
  int32_t txLines = 0;
  int32_t rxLines = 0;
  int32_t backgroundRows = 0;
  int32_t width = 0;   // screen pixels along x
  int32_t height = 0;  // screen pixels along y
  float pitchXUm = 0;  // screen pixel pitch along x
  float pitchYUm = 0;
  // Sensor lines in sensor space (before the swap): pitch and the offset of
  // line 0 from the screen edge.
  float sensorPitchTxUm = 0;
  float sensorPitchRxUm = 0;
  float sensorOffsetTxUm = 0;
  float sensorOffsetRxUm = 0;
  float pixelPitchTxUm = 0;
  float pixelPitchRxUm = 0;
  bool swapXY = false;
  bool flipX = false;
  bool flipY = false;
  uint32_t reportRateHz = 0;
};
Panel panelOf(const kora_config_type& cfg, uint32_t reportRateHz);

enum class TouchAction : uint8_t { Down, Move, Up };
const char* actionName(TouchAction a);

struct TouchEvent {
  TouchAction action;
  uint32_t contact;                 // 1, 2, ... unique within the run
  kora_touch_output_point_type pt;  // an up carries the contact's last point
};

// One output frame of the engine.
struct FrameEvents {
  uint64_t frame = 0;  // input frame index
  int output = 0;      // output frame of that input (0 .. numFrame - 1)
  uint64_t timeUs = 0;
  bool dropped = false;
  bool hasTouch = false;
  uint8_t buttons = 0;  // one bit per capacitive key
  std::vector<TouchEvent> events;
  int touches() const;  // downs and moves: points the engine reported
  // Whether a line is worth printing: events, a drop, something touching or
  // a key pressed.
  bool worthPrinting() const;
};

struct Summary {
  uint64_t frames = 0;        // input frames
  uint64_t outputFrames = 0;  // output frames
  uint64_t framesWithTouches = 0;
  uint64_t contacts = 0;
  uint64_t drops = 0;
  uint64_t refused = 0;  // frames the framework refused before the algorithm saw them
  int maxTouches = 0;    // most touches in one output frame
};

class EventTracker {
 public:
  // The output record of one input frame: one FrameEvents per output frame
  // (numFrame, clamped to 0 .. KORA_MAX_OUTPUT_FRAMES) in out.
  void output(const kora_touch_output_type& t, uint64_t frame, uint64_t timeUs, std::vector<FrameEvents>& out);
  const Summary& summary() const { return summary_; }

 private:
  struct Live {
    int32_t id;
    uint32_t contact;
    kora_touch_output_point_type last;
  };
  void frame(const kora_touch_output_frame_type& f, FrameEvents& out);
  std::vector<Live> live_;
  uint32_t nextContact_ = 1;
  Summary summary_;
};

// How positions are printed: screen pixels, or millimetres from the screen's
// corner (pixel x pitch).
struct Format {
  bool mm = false;
};

// Whether a point's orientation is printed: the engine gives one, and the
// contact is not round (major differs from minor).
bool orientationShown(const kora_touch_output_point_type& t);
std::string frameText(const FrameEvents& f, const Panel& p, Format fmt);
std::string frameJson(const FrameEvents& f, const Panel& p, Format fmt);
// The first JSON line: the panel, the axes, the units and the report rate.
std::string headerJson(const std::string& program, const Panel& p, Format fmt);
std::string summaryText(const Summary& s);
std::string summaryJson(const Summary& s);
// The fields and their units, for --help and the README.
const char* fieldsHelp();

}  // namespace touchtools
