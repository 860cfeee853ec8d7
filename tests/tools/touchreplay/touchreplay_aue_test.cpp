// touchreplay --aue: raw frames through the algorithm, each frame's touch
// output through the host-side framework handle into the stroke use case,
// and the stroke events it posts at the program's output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "program_run.h"
#include "touchreplay.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kReference = std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml";

struct Dir {
  fs::path path = fs::temp_directory_path() / ("touchreplay_aue_" + std::to_string(::getpid()));
  Dir() { fs::create_directories(path); }
  ~Dir() { fs::remove_all(path); }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

ProgramRun replay(const std::string& args) { return runProgram(programPath("touchreplay") + " " + args); }

std::vector<json> parse(const ProgramRun& r) {
  std::vector<json> lines;
  for (const std::string& l : r.out) lines.push_back(json::parse(l));
  return lines;
}

std::vector<json> ofKind(const std::vector<json>& lines, const char* kind) {
  std::vector<json> out;
  for (const json& j : lines)
    if (j["event"] == kind) out.push_back(j);
  return out;
}

struct Symbol {
  const char* name;
  const char* scenario;
  int symbolId;
  const char* symbol;
  size_t strokes;
};

class TouchreplayAueSymbols : public testing::TestWithParam<Symbol> {};

// The event comes after the frame that finished the drawing: at the second
// lift for a double tap, on the 15th frame without a touch (500 ms at 30 Hz,
// the lift counting as the first) for a drawing. Its points are the touch
// reports smoothed, so each lies near a reported position.
TEST_P(TouchreplayAueSymbols, DrawingIsOneStrokeEventWithItsTrajectory) {
  const Symbol& s = GetParam();
  const ProgramRun r = replay("-c " + kReference + " --scenario " + s.scenario + " --aue --json");
  ASSERT_EQ(r.status, 0) << r.errText();
  EXPECT_TRUE(r.err.empty()) << r.errText();
  const std::vector<json> lines = parse(r);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front()["reportRateHz"], 30);
  EXPECT_EQ(lines.back()["event"], "summary");
  EXPECT_EQ(lines.back()["strokeEvents"], 1);

  const std::vector<json> strokes = ofKind(lines, "stroke");
  ASSERT_EQ(strokes.size(), 1u) << r.out.back();
  const json& ev = strokes[0];
  EXPECT_EQ(ev["symbolId"], s.symbolId);
  EXPECT_EQ(ev["symbol"], s.symbol);
  ASSERT_EQ(ev["strokes"].size(), s.strokes);

  std::vector<std::pair<int, int>> reported;
  uint64_t lastTouch = 0;
  for (const json& f : ofKind(lines, "frame")) {
    for (const json& t : f["touches"]) {
      if (t["event"] == "up") continue;
      reported.emplace_back(t["x"].get<int>(), t["y"].get<int>());
      lastTouch = f["frame"].get<uint64_t>();
    }
  }
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(ev["frame"].get<uint64_t>(), lastTouch + 1 + (s.symbolId == 257 ? 0 : 14));
  // Distance of a point from the path of the reported positions.
  const auto offPath = [&](double px, double py) {
    double nearest = 1e9;
    for (size_t i = 0; i < reported.size(); ++i) {
      const auto [ax, ay] = reported[i];
      const auto [bx, by] = reported[i + 1 < reported.size() ? i + 1 : i];
      const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
      const double t = len2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0) : 0.0;
      nearest = std::min(nearest, std::hypot(px - (ax + t * dx), py - (ay + t * dy)));
    }
    return nearest;
  };
  for (const json& stroke : ev["strokes"]) {
    EXPECT_GE(stroke.size(), 3u);
    for (const json& p : stroke) EXPECT_LT(offPath(p[0].get<int>(), p[1].get<int>()), 8.0) << p.dump();
  }

  // The text line says the same.
  const ProgramRun text = replay("-c " + kReference + " --scenario " + s.scenario + " --aue");
  ASSERT_EQ(text.status, 0) << text.errText();
  std::vector<std::string> strokeLines;
  for (const std::string& l : text.out)
    if (l.rfind("stroke ", 0) == 0) strokeLines.push_back(l);
  ASSERT_EQ(strokeLines.size(), 1u);
  std::string points;
  for (const json& stroke : ev["strokes"]) points += (points.empty() ? "" : "+") + std::to_string(stroke.size());
  EXPECT_EQ(strokeLines[0], "stroke frame " + std::to_string(ev["frame"].get<uint64_t>()) +
                                " t=" + std::to_string(ev["timeUs"].get<uint64_t>()) +
                                "us symbol=" + std::to_string(s.symbolId) + " " + s.symbol +
                                " strokes=" + std::to_string(s.strokes) + " points=" + points);
  ASSERT_EQ(text.err.size(), 1u) << text.errText();
  EXPECT_NE(text.err[0].find(", 1 stroke event"), std::string::npos) << text.err[0];
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TouchreplayAueSymbols,
                         testing::Values(Symbol{"DoubleTap", "double-tap", 257, "double-tap", 2},
                                         Symbol{"C", "c", 270, "C", 1}, Symbol{"Circle", "circle", 258, "circle", 1}),
                         [](const auto& i) { return std::string(i.param.name); });

// Without --aue the symbols are plain touches; a touch gesture at 120 Hz
// reaches the use case at its 30 Hz and draws nothing it names.
TEST(TouchreplayAue, OnlyAskedForAndOnlyForSymbols) {
  const ProgramRun plain = replay("-c " + kReference + " --scenario c --json");
  ASSERT_EQ(plain.status, 0) << plain.errText();
  const std::vector<json> lines = parse(plain);
  EXPECT_TRUE(ofKind(lines, "stroke").empty());
  EXPECT_FALSE(lines.back().contains("strokeEvents"));
  const ProgramRun tap = replay("-c " + kReference + " --scenario tap --aue --json");
  ASSERT_EQ(tap.status, 0) << tap.errText();
  EXPECT_TRUE(ofKind(parse(tap), "stroke").empty());
  EXPECT_EQ(parse(tap).back()["strokeEvents"], 0);
}

// A recording four times faster than the use case's rate: it takes one frame
// in each of its periods. Fed every frame it would see 96 samples, past the
// 90 of its 3 s budget, and abort the drawing.
TEST(TouchreplayAue, FasterRecordingHandsTheUseCaseOneFramePerPeriod) {
  auto cfg = touchreplay::newConfig();
  std::string error;
  ASSERT_TRUE(touchreplay::loadConfig(kReference, *cfg, error)) << error;
  touchreplay::Recording c;
  ASSERT_TRUE(touchreplay::makeScenario("c", *cfg, c, error)) << error;
  ASSERT_EQ(c.reportRateHz, 30u);
  touchreplay::Recording fast = c;
  fast.reportRateHz = 120;
  fast.timesUs.clear();
  fast.samples.clear();
  for (size_t f = 0; f < c.frameCount(); ++f)
    for (int k = 0; k < 4; ++k)
      fast.append(fast.frameCount() * 1000000u / 120u,
                  std::span<const int16_t>(c.frame(f), c.frame(f) + c.frameSamples()));
  Dir dir;
  ASSERT_TRUE(touchreplay::writeRecording(dir / "c120.kfrm", fast, error)) << error;
  const ProgramRun r = replay("-c " + kReference + " --frames " + (dir / "c120.kfrm") + " --aue --json");
  ASSERT_EQ(r.status, 0) << r.errText();
  const std::vector<json> strokes = ofKind(parse(r), "stroke");
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0]["symbolId"], 270);
  ASSERT_EQ(strokes[0]["strokes"].size(), 1u);
  EXPECT_EQ(strokes[0]["strokes"][0].size(), 47u) << "24 samples and their midpoints, as at 30 Hz";
}

TEST(TouchreplayAue, ConfigurationWithoutItsTableOrASlowerRecordingIsRefused) {
  Dir dir;
  std::ifstream in(kReference);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t aue = text.find("\n[aue]");
  ASSERT_NE(aue, std::string::npos);
  std::ofstream(dir / "no_aue.toml") << text.substr(0, aue + 1);
  auto cfg = touchreplay::newConfig();
  std::string error;
  ASSERT_TRUE(touchreplay::loadConfig(kReference, *cfg, error)) << error;
  touchreplay::Recording slow;
  ASSERT_TRUE(touchreplay::makeScenario("double-tap", *cfg, slow, error)) << error;
  slow.reportRateHz = 20;
  ASSERT_TRUE(touchreplay::writeRecording(dir / "slow.kfrm", slow, error)) << error;

  const struct {
    std::string args;
    const char* message;
  } cases[] = {
      {"-c " + (dir / "no_aue.toml") + " --scenario c --aue", "no use-case engine table ([aue])"},
      {"-c " + kReference + " --frames " + (dir / "slow.kfrm") + " --aue",
       "the recording's report rate of 20 Hz is below the stroke use case's 30 Hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun r = replay(c.args);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.err.size(), 1u) << r.errText();
    EXPECT_EQ(r.err[0].rfind("touchreplay: ", 0), 0u) << r.err[0];
    EXPECT_NE(r.err[0].find(c.message), std::string::npos) << r.err[0];
    EXPECT_TRUE(r.out.empty());
  }
  // The same frames without --aue replay.
  EXPECT_EQ(replay("-c " + (dir / "no_aue.toml") + " --scenario c").status, 0);
}

}  // namespace
