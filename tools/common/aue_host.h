// The use-case engine on the host: the framework handle it needs (the
// frame-data callback slot it registers and the touch output the callback
// path hands over), the stroke use case detecting from a configuration
// packet, and each frame's touch output handed to the engine as the framework
// hands it (content bits 0x1F), one frame at a time.
//
//   AueHost aue;
//   aue.open(packet, 16, 28, error);
//   for each frame:  aue.frame(out.touchOutput, symbol, error) == 1  -> a symbol
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aueTypes.h"
#include "kora_types.h"

namespace touchtools {

// A stroke event the engine posted for the stroke use case.
struct StrokeSymbol {
  uint64_t frame = 0;  // input frame that finished it
  uint64_t timeUs = 0;
  int32_t symbolId = 0;
  std::vector<std::vector<StrokeTouchPoint>> strokes;  // screen pixels
};

// "double-tap", "circle", "C", ..., "user 1" .. "user 20", "none"; "?" for
// an id the engine does not give.
const char* strokeSymbolName(int32_t id);
// The strokes of an event record, each stroke's length checked against the
// room left in the record.
std::vector<std::vector<StrokeTouchPoint>> strokesOf(const StrokeEvent& ev);

// "stroke frame 40 t=1333333us symbol=257 double-tap strokes=2 points=5+7"
std::string strokeText(const StrokeSymbol& s);
// {"event":"stroke","frame":40,"timeUs":1333333,"symbolId":257,
//  "symbol":"double-tap","strokes":[[[x,y],...],...]}
std::string strokeJson(const StrokeSymbol& s);
// The report rate of the stroke use case in a configuration packet's
// use-case engine tables; false with a message when it has none the engine
// accepts.
bool strokeReportRateOf(const std::vector<uint8_t>& packet, int32_t& rateHz, std::string& error);
// Adds the count of stroke events to a summary line (text or JSON object).
void addStrokeEventCount(std::string& summaryLine, bool json, uint64_t count);

class AueHost {
 public:
  AueHost();
  ~AueHost();
  AueHost(const AueHost&) = delete;
  AueHost& operator=(const AueHost&) = delete;

  // Opens and initialises the engine for a panel of txLines x rxLines,
  // creates the stroke use case from the packet's use-case engine
  // sub-packets and starts its detection. false with a message. It installs
  // the host's touch driver afresh for the engine's trace markers, and the
  // recognizer's working memory is one per process: one AueHost at a time.
  bool open(const std::vector<uint8_t>& packet, int32_t txLines, int32_t rxLines, std::string& error);
  // The report rate the use case's collector counts its frames in.
  int32_t reportRateHz() const { return reportRateHz_; }
  // One frame's touch output through the framework's callback path; returns
  // once the engine thread has run it: 1 with the symbol it finished, 0
  // without, -1 with a message (no engine open, the engine thread stuck).
  int frame(const kora_touch_output_type& out, uint64_t frameIndex, uint64_t timeUs, StrokeSymbol& symbol,
            std::string& error);
  // Stops detection and closes the engine.
  void close();

 private:
  struct Fwk;
  std::unique_ptr<Fwk> fwk_;
  AueHandle aue_ = nullptr;
  AueUcHandle stroke_ = nullptr;
  int32_t reportRateHz_ = 0;
  std::unique_ptr<StrokeEvent> event_;
};

}  // namespace touchtools
