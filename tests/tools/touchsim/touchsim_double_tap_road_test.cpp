// Double taps on the whole road: the reference use-case engine settings,
// the simulated controller scanning at 120 Hz, the framework, the use-case
// engine and its stroke events read at the remote interface, as touchsim
// --aue runs them. The taps come from a seeded generator of people's taps
// (lengths, pauses and scatter drawn afresh, not the cases the settings were
// chosen on), all played in one run on one timeline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>

#include "aueTypes.h"
#include "program_run.h"
#include "touchcfg.h"
#include "touchsim.h"

namespace {

constexpr uint64_t kMs = 1000;
// One report of the stroke use case (30 Hz).
constexpr uint64_t kReportUs = 33333;
// A drawing ends 500 ms after its last lift; a trial leaves room for that.
constexpr uint64_t kRestUs = 650 * kMs;
// One sensor line of the simulated panel is 64 px, 4 mm.
constexpr double kLinePx = 64.0;

enum class Kind { DoubleTap, SingleTap, TapThenSwipe, TapsFarApart };

struct Trial {
  Kind kind;
  uint64_t from_us, to_us;  // the trial's slot on the timeline
  int doubleTaps = 0;       // double-tap events that fell in the slot
};

std::vector<uint8_t> packetOf(const char* file) {
  std::vector<uint8_t> toml, packet;
  std::string error;
  EXPECT_TRUE(touchcfg::readFile(std::string(TOUCH_SOURCE_DIR) + "/config/" + file, toml, error)) << error;
  EXPECT_TRUE(touchcfg::buildPacket(std::string(toml.begin(), toml.end()), file, packet, error)) << error;
  return packet;
}

SimContact still(uint64_t t0, uint64_t t1, double x, double y) {
  return {.t0_us = t0, .t1_us = t1, .x0 = x, .y0 = y, .x1 = x, .y1 = y};
}

// Lays the trials on the scenario's timeline: people's double taps (each tap
// 1 to 6 reports long, 80 to 400 ms between them, the second up to 4 mm from
// the first), then single taps, taps followed by a short swipe, and pairs of
// taps 200 px apart.
std::vector<Trial> layOut(uint32_t seed, int doubleTaps, int eachOther, touchsim::Scenario& s) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> reports(1, 6);
  std::uniform_int_distribution<int> pauseMs(80, 400);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<double> px(2.5, 8.5), py(2.5, 12.5);  // sensor lines, away from the edges
  std::vector<Trial> trials;
  uint64_t t = 400 * kMs;  // the engine's baseline settles first
  const auto add = [&](Kind kind) {
    const uint64_t from = t;
    const double x = px(rng), y = py(rng);
    const uint64_t first = static_cast<uint64_t>(reports(rng)) * kReportUs;
    const uint64_t pause = static_cast<uint64_t>(pauseMs(rng)) * kMs;
    const uint64_t second = static_cast<uint64_t>(reports(rng)) * kReportUs;
    s.contacts.push_back(still(t, t + first, x, y));
    t += first + pause;
    switch (kind) {
      case Kind::DoubleTap: {
        const double r = unit(rng) * 4000.0 / 62.5 / kLinePx, a = unit(rng) * 6.2831853;
        s.contacts.push_back(still(t, t + second, x + r * std::cos(a), y + r * std::sin(a)));
        t += second;
        break;
      }
      case Kind::SingleTap: t -= pause; break;
      case Kind::TapThenSwipe:
        // 150 px in five reports, starting on the tap.
        s.contacts.push_back(
            {.t0_us = t, .t1_us = t + 5 * kReportUs, .x0 = x, .y0 = y, .x1 = x + 150.0 / kLinePx, .y1 = y});
        t += 5 * kReportUs;
        break;
      case Kind::TapsFarApart:
        s.contacts.push_back(still(t, t + second, x + (x < 5.5 ? 1 : -1) * 200.0 / kLinePx, y));
        t += second;
        break;
    }
    t += kRestUs;
    trials.push_back({kind, from, t});
  };
  for (int i = 0; i < doubleTaps; ++i) add(Kind::DoubleTap);
  for (Kind k : {Kind::SingleTap, Kind::TapThenSwipe, Kind::TapsFarApart})
    for (int i = 0; i < eachOther; ++i) add(k);
  s.name = "double taps";
  s.duration_us = t + 200 * kMs;
  return trials;
}

TEST(RoadDoubleTaps, PeoplesDoubleTapsAreFoundAndOtherTouchesAreNot) {
  touchsim::RunOptions o;
  o.packet = packetOf("touchsim.toml");
  o.aue = true;
  o.aue_packet = packetOf("reference.toml");  // the reference use-case engine settings
  o.aue_tx = 16, o.aue_rx = 12;
  ASSERT_FALSE(o.packet.empty());
  ASSERT_FALSE(o.aue_packet.empty());

  touchsim::Scenario s;
  std::vector<Trial> trials = layOut(0x5EED7A95u, 40, 5, s);
  std::mutex m;
  int strayEvents = 0;
  o.on_stroke = [&](const touchtools::StrokeSymbol& e) {
    std::lock_guard<std::mutex> l(m);
    if (e.symbolId != STROKE_SYMBOL_ID_DOUBLE_TAP) return;
    for (Trial& tr : trials)
      if (e.timeUs >= tr.from_us && e.timeUs < tr.to_us) {
        ++tr.doubleTaps;
        return;
      }
    ++strayEvents;
  };
  touchtools::Summary summary;
  std::string error;
  ASSERT_TRUE(touchsim::run(s, o, summary, error)) << error;

  int found = 0, doubleTaps = 0, falseOnes[4] = {};
  for (const Trial& tr : trials) {
    if (tr.kind == Kind::DoubleTap) {
      ++doubleTaps;
      found += tr.doubleTaps == 1;
    } else {
      falseOnes[static_cast<int>(tr.kind)] += tr.doubleTaps;
    }
  }
  std::printf("double taps found: %d of %d; false: single %d, tap then swipe %d, 200 px apart %d; stray %d\n", found,
              doubleTaps, falseOnes[1], falseOnes[2], falseOnes[3], strayEvents);
  EXPECT_GE(found * 100, doubleTaps * 95) << found << " of " << doubleTaps;
  EXPECT_EQ(falseOnes[static_cast<int>(Kind::SingleTap)], 0);
  EXPECT_EQ(falseOnes[static_cast<int>(Kind::TapThenSwipe)], 0);
  EXPECT_EQ(falseOnes[static_cast<int>(Kind::TapsFarApart)], 0);
  EXPECT_EQ(strayEvents, 0);
}

// The program: --aue prints each stroke event in touchreplay's format, text
// and JSON, and counts them in the summary; a configuration without
// use-case engine tables is refused.
TEST(TouchsimAue, PrintsTheStrokeEventsOfTheRunAsTouchreplayDoes) {
  const std::string touchsim = programPath("touchsim") + " -c " + TOUCH_SOURCE_DIR + "/config/touchsim.toml";
  const std::string aue = std::string(" --aue --aue-config ") + TOUCH_SOURCE_DIR + "/config/reference.toml";
  const auto strokeLines = [](const std::vector<std::string>& lines, const std::string& start) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.rfind(start, 0) == 0) out.push_back(l);
    return out;
  };

  const ProgramRun text = runProgram(touchsim + aue + " --scenario double-tap");
  ASSERT_EQ(text.status, 0) << text.errText();
  const std::vector<std::string> strokes = strokeLines(text.out, "stroke frame ");
  ASSERT_EQ(strokes.size(), 1u) << text.errText();
  EXPECT_NE(strokes[0].find(" symbol=257 double-tap strokes=2 points="), std::string::npos) << strokes[0];
  EXPECT_NE(text.errText().find(", 1 stroke event"), std::string::npos) << text.errText();

  const ProgramRun json = runProgram(touchsim + aue + " --scenario double-tap --json");
  ASSERT_EQ(json.status, 0) << json.errText();
  const std::vector<std::string> events = strokeLines(json.out, R"({"event":"stroke",)");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(R"("symbolId":257,"symbol":"double-tap","strokes":[[[)"), std::string::npos) << events[0];
  ASSERT_FALSE(json.out.empty());
  EXPECT_NE(json.out.back().find(R"("strokeEvents":1})"), std::string::npos) << json.out.back();

  const ProgramRun refused = runProgram(touchsim + " --aue --scenario double-tap");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.errText().find("no use-case engine table ([aue])"), std::string::npos) << refused.errText();
}

}  // namespace
