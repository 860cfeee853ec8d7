// A picture of a run as SVG (opens in any browser): the screen outline with
// its sensor grid, every contact's trajectory in its own colour with its
// down and up points marked, and optionally one frame's delta image as a
// heat map under it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "touch_events.h"

namespace touchtools {

class SvgPicture {
 public:
  explicit SvgPicture(const Panel& panel) : panel_(panel) {}
  // The events of one output frame.
  void add(const FrameEvents& f);
  // The delta image of input frame `frame`: Tx rows of Rx samples.
  void setHeatMap(uint64_t frame, std::span<const int16_t> delta);
  bool hasHeatMap() const { return !heat_.empty(); }
  std::string render(const std::string& title) const;

 private:
  struct Point {
    int32_t x, y;
  };
  struct Track {
    uint32_t contact;
    std::vector<Point> points;
    bool lifted = false;
  };
  Panel panel_;
  std::vector<Track> tracks_;
  std::vector<int16_t> heat_;
  uint64_t heatFrame_ = 0;
};

}  // namespace touchtools
