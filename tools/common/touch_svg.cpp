// SVG of a run: the sensor cells are placed in screen pixels from the sensor
// pitch and offset (flipped and swapped as the engine reports positions).
#include "touch_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace touchtools {
namespace {

// Builds one SVG string from a run's touch events and an optional delta image. add() sorts events
// into one track per contact and setHeatMap() keeps a copy of one frame's samples; render() only
// reads that state, so it may be called at any time and more than once. Drawing coordinates are
// screen pixels, the unit of the viewBox, while the legend and its text are sized in output pixels
// and divided by the scale. The helpers before the class methods give the cell geometry, the
// colours and the text forms that render() joins.
struct Rect {
  double x, y, w, h;
};

// Screen rectangle of the sensor cell at Tx row `row`, Rx column `col`.
Rect cellOf(const Panel& p, int row, int col) {
  // Gives start and width of cell i along one axis, in screen pixels. Flipping only mirrors the
  // index: with n = 10, i = 0 becomes k = 9.
  const auto axis = [](int i, int n, bool flip, float pitch, float offset, float pixelPitch, int32_t pixels) {
    const int k = flip ? n - 1 - i : i;
    double pitchPx = 0, startPx = 0;
    if (pitch > 0 && pixelPitch > 0) {
      pitchPx = pitch / pixelPitch;
      startPx = offset / pixelPitch - pitchPx / 2;
    } else {
      // Without usable pitches the lines share the screen evenly, starting at 0.
      pitchPx = n > 0 ? static_cast<double>(pixels) / n : 0;
    }
    return std::pair<double, double>(startPx + k * pitchPx, pitchPx);
  };
  // With swapXY the Rx lines spread over the height, so the pixel counts change places here and
  // the rectangle's axes change places at the return.
  const int32_t rxPixels = p.swapXY ? p.height : p.width;
  const int32_t txPixels = p.swapXY ? p.width : p.height;
  const auto [cx, cw] =
      axis(col, p.rxLines, p.flipX, p.sensorPitchRxUm, p.sensorOffsetRxUm, p.pixelPitchRxUm, rxPixels);
  const auto [ry, rh] =
      axis(row, p.txLines, p.flipY, p.sensorPitchTxUm, p.sensorOffsetTxUm, p.pixelPitchTxUm, txPixels);
  if (p.swapXY) return {ry, cx, rh, cw};
  return {cx, ry, cw, rh};
}

std::string colourOf(size_t i) {
  // Hues a golden angle apart stay apart for any number of contacts.
  const double hue = std::fmod(150.0 + static_cast<double>(i) * 137.508, 360.0);  // green first, clear of the heat map
  // Contact 0 gets hue 150, contact 1 gets 288 and contact 2 gets 65, as 425 wraps at 360.
  char b[48];
  std::snprintf(b, sizeof b, "hsl(%.0f,90%%,30%%)", hue);
  return b;
}

std::string heatColour(int v, int vmax) {
  // A peak of 0 gives t = 0 and so white, without a division by zero. With a peak of 100, 50
  // becomes rgb(255,128,128) and -50 becomes rgb(128,128,255).
  const double t = vmax > 0 ? std::min(1.0, std::abs(v) / static_cast<double>(vmax)) : 0.0;
  const int fade = static_cast<int>(std::lround(255 * (1.0 - t)));
  char b[32];
  if (v >= 0)
    std::snprintf(b, sizeof b, "rgb(255,%d,%d)", fade, fade);
  else
    std::snprintf(b, sizeof b, "rgb(%d,%d,255)", fade, fade);
  return b;
}

std::string escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '<')
      o += "&lt;";
    else if (c == '>')
      o += "&gt;";
    else if (c == '&')
      o += "&amp;";
    else if (c == '"')
      o += "&quot;";
    else if (static_cast<unsigned char>(c) >= 0x20)
      o += c;
  }
  return o;
}

std::string f1(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

}  // namespace

// Tracks stay in the order their contacts first appear, and that position picks the colour in
// render(). A contact number seen again after its up extends the same track.
void SvgPicture::add(const FrameEvents& f) {
  for (const TouchEvent& e : f.events) {
    auto it = std::find_if(tracks_.begin(), tracks_.end(), [&](const Track& t) { return t.contact == e.contact; });
    if (it == tracks_.end()) {
      tracks_.push_back({e.contact, {}, false});
      // push_back may move the tracks, so the iterator is taken anew.
      it = tracks_.end() - 1;
    }
    // An up adds no point: the ring goes to the last position reported before it.
    if (e.action == TouchAction::Up) {
      it->lifted = true;
    } else {
      it->points.push_back({e.pt.x, e.pt.y});
    }
  }
}

void SvgPicture::setHeatMap(uint64_t frame, std::span<const int16_t> delta) {
  // The samples are copied, so the caller's buffer may go away. Their number is checked against
  // the panel only in render().
  heat_.assign(delta.begin(), delta.end());
  heatFrame_ = frame;
}

std::string SvgPicture::render(const std::string& title) const {
  // At least 1, so that the scale below never divides by zero.
  const double w = std::max(1, panel_.width), h = std::max(1, panel_.height);
  // The longer side comes out 800 output pixels wide: a 1792 x 1024 screen has scale 0.446 and is
  // shown 800 x 457, plus 60 for the legend.
  const double scale = 800.0 / std::max(w, h);
  const double stroke = std::max(w, h) / 400.0;
  const double legend = 60 / scale;
  std::string o = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  o += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + f1(w * scale) + "\" height=\"" +
       f1((h + legend) * scale) + "\" viewBox=\"0 0 " + f1(w) + " " + f1(h + legend) + "\">\n";
  o += "<title>" + escape(title) + "</title>\n";
  o += "<rect x=\"0\" y=\"0\" width=\"" + f1(w) + "\" height=\"" + f1(h) + "\" fill=\"white\"/>\n";

  // Sensor cells, filled with the delta image when there is one.
  int vmax = 0;
  // The peak is a magnitude, so positive and negative samples share one colour scale.
  for (int16_t v : heat_) vmax = std::max(vmax, std::abs(static_cast<int>(v)));
  // An image of any other size is not drawn: the cells stay unfilled and its legend line is left
  // out.
  const bool heat = heat_.size() == static_cast<size_t>(panel_.txLines) * static_cast<size_t>(panel_.rxLines);
  o += "<g stroke=\"#bbb\" stroke-width=\"" + f1(stroke / 2) + "\">\n";
  for (int r = 0; r < panel_.txLines; ++r) {
    for (int c = 0; c < panel_.rxLines; ++c) {
      const Rect q = cellOf(panel_, r, c);
      const std::string fill =
          heat ? heatColour(heat_[static_cast<size_t>(r) * static_cast<size_t>(panel_.rxLines) + c], vmax) : "none";
      o += "<rect x=\"" + f1(q.x) + "\" y=\"" + f1(q.y) + "\" width=\"" + f1(q.w) + "\" height=\"" + f1(q.h) +
           "\" fill=\"" + fill + "\"/>\n";
    }
  }
  o += "</g>\n";
  // The outline comes after the cells so that their borders and fills do not cover it.
  o += "<rect x=\"0\" y=\"0\" width=\"" + f1(w) + "\" height=\"" + f1(h) + "\" fill=\"none\" stroke=\"black\" " +
       "stroke-width=\"" + f1(stroke) + "\"/>\n";

  // Trajectories: a line per contact, a filled dot at its down, a ring at its up.
  for (size_t i = 0; i < tracks_.size(); ++i) {
    const Track& t = tracks_[i];
    // A contact with nothing but an up has no first or last point to mark. It still counts in the
    // legend and uses up its colour.
    if (t.points.empty()) continue;
    const std::string col = colourOf(i);
    o += "<g><title>contact " + std::to_string(t.contact) + "</title>\n";
    o += "<polyline fill=\"none\" stroke=\"" + col + "\" stroke-width=\"" + f1(stroke * 1.5) + "\" points=\"";
    for (const Point& p : t.points) o += std::to_string(p.x) + "," + std::to_string(p.y) + " ";
    o += "\"/>\n";
    const Point& d = t.points.front();
    o += "<circle class=\"down\" cx=\"" + std::to_string(d.x) + "\" cy=\"" + std::to_string(d.y) + "\" r=\"" +
         f1(stroke * 4) + "\" fill=\"" + col + "\"/>\n";
    // Drawn after the dot and filled white, so a contact that never moved shows the ring alone.
    if (t.lifted) {
      const Point& u = t.points.back();
      o += "<circle class=\"up\" cx=\"" + std::to_string(u.x) + "\" cy=\"" + std::to_string(u.y) + "\" r=\"" +
           f1(stroke * 4) + "\" fill=\"white\" stroke=\"" + col + "\" stroke-width=\"" + f1(stroke) + "\"/>\n";
    }
    o += "</g>\n";
  }

  // Legend under the screen, two lines.
  const double fs = 14 / scale;
  const std::string first = std::to_string(tracks_.size()) + (tracks_.size() == 1 ? " contact" : " contacts") +
                            " (dot: down, ring: up); screen " + std::to_string(panel_.width) + " x " +
                            std::to_string(panel_.height) + " pixels, " + std::to_string(panel_.txLines) + " Tx x " +
                            std::to_string(panel_.rxLines) + " Rx lines";
  const std::string second = heat ? "delta image of frame " + std::to_string(heatFrame_) +
                                        " under it (red positive, blue negative, peak " + std::to_string(vmax) + ")"
                                  : std::string();
  for (int line = 0; line < 2; ++line) {
    const std::string& t = line == 0 ? first : second;
    if (t.empty()) continue;
    // The baselines lie 25 and 47 output pixels below the screen, inside the 60 reserved for the
    // legend.
    o += "<text x=\"" + f1(fs / 2) + "\" y=\"" + f1(h + (25 + 22 * line) / scale) +
         "\" font-family=\"sans-serif\" font-size=\"" + f1(fs) + "\">" + escape(t) + "</text>\n";
  }
  o += "</svg>\n";
  return o;
}

}  // namespace touchtools
