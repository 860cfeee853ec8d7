// touchreplay: the recorded-frame file, the built-in scenarios through the
// algorithm into touch events, and the program's output, pictures, files and
// exit status.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "touchcfg.h"
#include "touch_svg.h"
#include "touchreplay.h"

namespace {

namespace fs = std::filesystem;

// Checks touchreplay at two levels. The first half calls the library in process: a scenario
// becomes a Recording, the recording goes through the algorithm, and the resulting frames and
// events are compared with what the scenario draws; the tracker and the SVG picture are also fed
// by hand. The other tests run the program itself through a shell command line and look at its
// output lines, the files it leaves and its exit status. Nearly all of them start from the
// reference configuration, so expected numbers such as 16 x 28 lines, 64 pixels per line and 120
// Hz come from there.
const std::string kReference = std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml";

// Loads the reference configuration afresh for each caller, so a test may change its copy. The
// check is an EXPECT because an ASSERT can't return from a function with a result; after a failed
// load the caller still gets the object, and the test is already marked as failed.
std::unique_ptr<kora_config_type> reference() {
  auto cfg = touchreplay::newConfig();
  std::string error;
  EXPECT_TRUE(touchreplay::loadConfig(kReference, *cfg, error)) << error;
  return cfg;
}

// Reads n bytes at `at` as a little-endian number, starting from the highest byte. The bytes 10 27
// 00 00 give 0, 0, 0x27 and then 0x2710, which is 10000. The caller keeps at + n within the vector
// and n at 8 or less, since there is no range check here.
uint64_t le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

TEST(TouchreplayRecording, RoundTripsThroughBytesAndFiles) {
  auto cfg = reference();
  touchreplay::Recording rec;
  std::string error;
  ASSERT_TRUE(touchreplay::makeScenario("pinch", *cfg, rec, error)) << error;
  // Guards the writes below, which need a last timestamp and the first samples to exist.
  ASSERT_GT(rec.frameCount(), 10u);
  rec.timesUs.back() = 0x0123456789ABCDEFull;  // all eight bytes of a timestamp
  // The two ends of the sample range, placed in the first frame, show that the sign and both bytes
  // of a sample survive the trip.
  rec.samples[1] = -32768;
  rec.samples[2] = 32767;

  const std::vector<uint8_t> bytes = touchreplay::serializeRecording(rec);
  // Header: magic, version 1, Tx, Rx, background rows, rate; then frames.
  ASSERT_EQ(bytes.size(), 16 + rec.frameCount() * (8 + 2 * (16 + 1) * 28));
  // The offsets are written out as numbers instead of being taken from the library. A writer and a
  // reader that changed together would still pass the round trip, but not these checks.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "KFRM");
  EXPECT_EQ(le(bytes, 4, 2), 1u);
  EXPECT_EQ(le(bytes, 6, 2), 16u);
  EXPECT_EQ(le(bytes, 8, 2), 28u);
  EXPECT_EQ(le(bytes, 10, 2), 1u);
  EXPECT_EQ(le(bytes, 12, 4), 120u);
  EXPECT_EQ(le(bytes, 16, 8), rec.timesUs[0]);
  // Frame 0 starts at byte 16 with its 8-byte timestamp, so its samples start at 24 and samples[1]
  // lies 2 bytes further. The cast turns the unsigned 0x8000 back into -32768.
  EXPECT_EQ(static_cast<int16_t>(le(bytes, 24 + 2, 2)), -32768);

  touchreplay::Recording back;
  ASSERT_TRUE(touchreplay::parseRecording(bytes, back, error)) << error;
  EXPECT_EQ(back.numTx, rec.numTx);
  EXPECT_EQ(back.numRx, rec.numRx);
  EXPECT_EQ(back.numBackground, rec.numBackground);
  EXPECT_EQ(back.reportRateHz, rec.reportRateHz);
  EXPECT_EQ(back.timesUs, rec.timesUs);
  EXPECT_EQ(back.samples, rec.samples);

  // The process id in the name keeps test processes running at the same time from writing to one
  // file.
  const fs::path file = fs::temp_directory_path() / ("touchreplay_rt_" + std::to_string(::getpid()) + ".kfrm");
  ASSERT_TRUE(touchreplay::writeRecording(file.string(), rec, error)) << error;
  touchreplay::Recording fromFile;
  ASSERT_TRUE(touchreplay::readRecording(file.string(), fromFile, error)) << error;
  EXPECT_EQ(fromFile.samples, rec.samples);
  EXPECT_EQ(fromFile.timesUs, rec.timesUs);
  fs::remove(file);
}

TEST(TouchreplayRecording, RefusesBadHeadersAndTruncatedFrames) {
  auto cfg = reference();
  touchreplay::Recording rec;
  std::string error;
  ASSERT_TRUE(touchreplay::makeScenario("tap", *cfg, rec, error)) << error;
  const std::vector<uint8_t> good = touchreplay::serializeRecording(rec);
  // Gives a copy of the good bytes with one byte changed, so each case differs from a valid file
  // in a single field and its message can be tied to that field.
  const auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> b = good;
    b[at] = v;
    return b;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"empty", {}, "KFRM"},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 15), "KFRM"},
      {"bad magic", with(3, 'X'), "KFRM"},
      {"version 2", with(4, 2), "version 2"},
      {"no Tx lines",
       [&] {
         // Header fields are two bytes wide with the low byte first, so a zero needs both bytes
         // cleared: 6 and 7 for the Tx lines, and likewise 8 and 9 for the Rx lines.
         auto b = with(6, 0);
         b[7] = 0;
         return b;
       }(),
       "geometry"},
      {"no Rx lines",
       [&] {
         auto b = with(8, 0);
         b[9] = 0;
         return b;
       }(),
       "geometry"},
      {"65535 Rx lines",
       [&] {
         auto b = with(8, 0xFF);
         b[9] = 0xFF;
         return b;
       }(),
       "more than 256 each"},
      {"300 background rows",
       [&] {
         // The bytes 2C 01 make 0x012C, which is 300 and so above the limit of 256. The limit
         // applies to the background rows as well as to the lines.
         auto b = with(10, 0x2C);
         b[11] = 0x01;
         return b;
       }(),
       "more than 256 each"},
      {"zero rate",
       [&] {
         // The rate takes four bytes, 12 to 15, and all of them must be zero for a rate of 0.
         auto b = with(12, 0);
         b[13] = b[14] = b[15] = 0;
         return b;
       }(),
       "report rate"},
      {"last frame cut by a byte", std::vector<uint8_t>(good.begin(), good.end() - 1), "ends inside a frame"},
      {"only a timestamp", std::vector<uint8_t>(good.begin(), good.begin() + 16 + 8), "ends inside a frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    touchreplay::Recording out;
    // A leftover value that no case contains: it must be gone afterwards, which shows that a
    // refused parse resets the recording and doesn't leave a half-filled one behind.
    out.numTx = 99;
    // Without this the message of the case before could satisfy the search below.
    error.clear();
    EXPECT_FALSE(touchreplay::parseRecording(c.bytes, out, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(out.frameCount(), 0u);
    EXPECT_EQ(out.numTx, 0);
  }
  // A header with no frames is a valid, empty recording.
  touchreplay::Recording headerOnly;
  // The 16 header bytes alone parse, while one byte less is refused in the table above. That is
  // the boundary between a recording without frames and a broken file.
  EXPECT_TRUE(touchreplay::parseRecording(std::span(good.data(), 16), headerOnly, error)) << error;
  EXPECT_EQ(headerOnly.frameCount(), 0u);
}

// Every point of a frame, in event order, without the ups.
std::vector<touchtools::TouchEvent> points(const touchtools::FrameEvents& f) {
  // An up event repeats the last point of a finger that is gone, so counting it would show a touch
  // on a frame that has none.
  std::vector<touchtools::TouchEvent> p;
  for (const auto& e : f.events)
    if (e.action != touchtools::TouchAction::Up) p.push_back(e);
  return p;
}

// Runs the list given by scenarioNames(), so a new scenario is covered without a change here. A
// name without a branch of its own falls into the last one, which expects a symbol recorded at
// kStrokeRateHz with one contact.
TEST(TouchreplayScenario, EveryScenarioRunsThroughTheAlgorithm) {
  auto cfg = reference();
  std::string error;
  for (std::string_view name : touchreplay::scenarioNames()) {
    SCOPED_TRACE(std::string(name));
    touchreplay::Recording rec;
    ASSERT_TRUE(touchreplay::makeScenario(name, *cfg, rec, error)) << error;
    std::vector<touchtools::FrameEvents> frames;
    touchtools::Summary sum;
    ASSERT_TRUE(touchreplay::replay(*cfg, rec, frames, error, &sum)) << error;
    EXPECT_EQ(sum.frames, rec.frameCount());
    // The first frame after init becomes the baseline: one dropped frame.
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames[0].dropped);
    // The palm is left out of the exact count. For the other scenarios the baseline frame must be
    // the single drop, so a drop in the middle of a gesture fails here.
    if (name != "palm") {
      EXPECT_EQ(sum.drops, 1u);
    }
    std::vector<touchtools::FrameEvents> touched;
    for (const auto& f : frames) {
      for (const auto& e : points(f)) {
        EXPECT_GE(e.pt.x, 0);
        EXPECT_LT(e.pt.x, cfg->lcd.numRxPixel);
        EXPECT_GE(e.pt.y, 0);
        EXPECT_LT(e.pt.y, cfg->lcd.numTxPixel);
      }
      // Collects the frames that hold a touch, both to check the summary's own count and to give
      // the branches below a first and a last touched frame.
      if (f.touches() > 0) touched.push_back(f);
    }
    EXPECT_EQ(sum.framesWithTouches, touched.size());
    if (name == "tap") {
      EXPECT_EQ(sum.contacts, 1u);
      EXPECT_GE(touched.size(), 10u);
      // 13.8, 7.7 sensors: the centre, a little off.
      EXPECT_NEAR(points(touched.back())[0].pt.x, 13.8 * 64 + 32, 16);
      EXPECT_NEAR(points(touched.back())[0].pt.y, 7.7 * 64 + 32, 16);
    } else if (name == "drag") {
      EXPECT_EQ(sum.contacts, 1u);
      ASSERT_GE(touched.size(), 50u);
      // x may stand still between two frames but must not go back. The length check before this
      // loop also keeps front() and back() below from being used on an empty list.
      for (size_t i = 1; i < touched.size(); ++i) EXPECT_GE(points(touched[i])[0].pt.x, points(touched[i - 1])[0].pt.x);
      // 1200 pixels are 18.75 of the panel's 28 lines, so a drag that is lost halfway doesn't
      // pass.
      EXPECT_GT(points(touched.back())[0].pt.x - points(touched.front())[0].pt.x, 1200);
    } else if (name == "pinch") {
      EXPECT_EQ(sum.contacts, 2u);
      EXPECT_EQ(sum.maxTouches, 2);
    } else if (name == "palm") {
      EXPECT_EQ(sum.contacts, 0u) << "a palm is not a touch";
    } else {
      // The symbols drawn on a dark screen: a double tap is two contacts.
      EXPECT_EQ(rec.reportRateHz, touchreplay::kStrokeRateHz);
      EXPECT_EQ(sum.contacts, name == "double-tap" ? 2u : 1u);
    }
  }
  touchreplay::Recording rec;
  // The unknown name must fail with a message of its own and not fall back to some built-in
  // scenario.
  EXPECT_FALSE(touchreplay::makeScenario("swipe", *cfg, rec, error));
  EXPECT_NE(error.find("unknown scenario"), std::string::npos);
}

// A drag is one contact: down on its first frame, a move on every frame after
// and an up on the frame where the finger is gone, carrying the last point.
TEST(TouchreplayEvents, DragIsOneDownMovesAndOneUp) {
  auto cfg = reference();
  touchreplay::Recording rec;
  std::string error;
  ASSERT_TRUE(touchreplay::makeScenario("drag", *cfg, rec, error)) << error;
  std::vector<touchtools::FrameEvents> frames;
  ASSERT_TRUE(touchreplay::replay(*cfg, rec, frames, error)) << error;
  // One letter per event, d, m or u, turns the whole order of the drag into a string that can be
  // checked at once.
  std::string actions;
  // Points into `frames`, which isn't changed during the loop, so the pointer stays valid from one
  // frame to the next.
  const touchtools::TouchEvent* last = nullptr;
  for (const auto& f : frames) {
    for (const auto& e : f.events) {
      actions += touchtools::actionName(e.action)[0];
      EXPECT_EQ(e.contact, 1u);
      if (e.action == touchtools::TouchAction::Up) {
        // An up as the very first event would have no earlier point to be compared with.
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(e.pt.x, last->pt.x);
        EXPECT_EQ(e.pt.y, last->pt.y);
        EXPECT_EQ(f.touches(), 0);
      }
      last = &e;
    }
  }
  ASSERT_GE(actions.size(), 50u);
  EXPECT_EQ(actions.front(), 'd');
  EXPECT_EQ(actions.back(), 'u');
  // The first letter after the d that isn't an m must be the last one. For dmmmu the search gives
  // 4, which is the size of 5 less one; a lift in the middle would give a smaller index.
  EXPECT_EQ(actions.find_first_not_of('m', 1), actions.size() - 1) << actions;
}

// Two taps one after the other: the engine gives both the identifier 0, the
// events two contacts.
TEST(TouchreplayEvents, ReusedIdentifiersAreTwoContacts) {
  auto cfg = reference();
  touchreplay::Recording tap, twice;
  std::string error;
  ASSERT_TRUE(touchreplay::makeScenario("tap", *cfg, tap, error)) << error;
  // Copying the whole recording takes over geometry and rate. The frames are then cleared and
  // appended twice with new times, because the second pass must go on where the first ended: tap
  // has 27 frames at 120 Hz, so its second copy starts at 27 * 1000000 / 120 = 225000 us.
  twice = tap;
  twice.timesUs.clear();
  twice.samples.clear();
  for (int k = 0; k < 2; ++k)
    for (size_t f = 0; f < tap.frameCount(); ++f)
      twice.append(twice.frameCount() * 1000000ull / tap.reportRateHz, {tap.frame(f), tap.frameSamples()});
  std::vector<touchtools::FrameEvents> frames;
  touchtools::Summary sum;
  ASSERT_TRUE(touchreplay::replay(*cfg, twice, frames, error, &sum)) << error;
  // Contact number and engine identifier of each down, side by side: the identifiers must be equal
  // and the contact numbers must not.
  std::vector<std::pair<uint32_t, int32_t>> downs;
  int ups = 0;
  for (const auto& f : frames)
    for (const auto& e : f.events) {
      if (e.action == touchtools::TouchAction::Down) downs.push_back({e.contact, e.pt.id});
      ups += e.action == touchtools::TouchAction::Up;
    }
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].second, downs[1].second) << "the engine reuses its slot";
  EXPECT_EQ(downs[0].first, 1u);
  EXPECT_EQ(downs[1].first, 2u);
  EXPECT_EQ(ups, 2);
  EXPECT_EQ(sum.contacts, 2u);
}

// The tracker on hand-made output frames: drops keep contacts, a missing
// identifier lifts, several output frames of one input are each tracked.
TEST(TouchreplayEvents, TrackerFollowsIdentifiersAcrossDropsAndOutputFrames) {
  // No algorithm runs here. The output structure is filled by hand, so each sequence of
  // identifiers is exactly the one written in the feed calls.
  auto out = std::make_unique<kora_touch_output_type>();
  touchtools::EventTracker tracker;
  std::vector<touchtools::FrameEvents> got;
  std::string trace;
  // One call stands for one input frame. Each inner list is an output frame holding those
  // identifiers, and `drop` marks all of them as dropped. What the tracker reports is added to the
  // trace, with a bar after each output frame.
  auto feed = [&](std::vector<std::vector<int32_t>> frames, bool drop = false) {
    // The structure is reused, so points and flags of the call before have to go first.
    std::memset(out.get(), 0, sizeof *out);
    out->numFrame = static_cast<int32_t>(frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
      out->frame[k].isDropFrame = drop;
      out->frame[k].numTouch = static_cast<int32_t>(frames[k].size());
      for (size_t i = 0; i < frames[k].size(); ++i) out->frame[k].pt[i].id = frames[k][i];
    }
    tracker.output(*out, 0, 0, got);
    for (const auto& f : got) {
      trace += f.dropped ? "D" : "";
      for (const auto& e : f.events)
        trace += std::string(touchtools::actionName(e.action)) + std::to_string(e.contact) + " ";
      trace += "|";
    }
  };
  feed({{0}});
  feed({{0, 3}});
  feed({{}}, true);
  feed({{3}, {3, 0}});
  feed({{}});
  // Step by step: identifier 0 becomes contact 1 and 3 becomes contact 2. The dropped frame lifts
  // neither, although it lists no touch. When 0 is then missing, contact 1 goes up, and its return
  // one output frame later is a new contact 3. The empty frame at the end lifts both that remain,
  // which a drop did not.
  EXPECT_EQ(trace, "down1 |move1 down2 |D|move2 up1 |move2 down3 |up2 up3 |");
  EXPECT_EQ(tracker.summary().frames, 5u);
  // Five calls, one of which carried two output frames, make 5 input and 6 output frames.
  EXPECT_EQ(tracker.summary().outputFrames, 6u);
  EXPECT_EQ(tracker.summary().contacts, 3u);
  EXPECT_EQ(tracker.summary().drops, 1u);
  EXPECT_EQ(tracker.summary().maxTouches, 2);
  // numFrame outside 0 .. 20 is clamped.
  out->numFrame = 1000;
  tracker.output(*out, 1, 0, got);
  EXPECT_EQ(got.size(), static_cast<size_t>(KORA_MAX_OUTPUT_FRAMES));
}

TEST(TouchreplayScenario, ReplayRefusesARecordingThatDoesNotFit) {
  auto cfg = reference();
  touchreplay::Recording rec;
  std::string error;
  ASSERT_TRUE(touchreplay::makeScenario("tap", *cfg, rec, error)) << error;
  std::vector<touchtools::FrameEvents> frames;
  touchreplay::Recording other = rec;
  // Changes the declared geometry and leaves the samples alone, so the refusal has to come from
  // comparing it with the configuration.
  other.numRx = 27;
  EXPECT_FALSE(touchreplay::replay(*cfg, other, frames, error));
  EXPECT_NE(error.find("differs"), std::string::npos) << error;
  // Faster than maxReportRate (120) stops the engine's clock.
  for (uint32_t rate : {121u, 10000u, 0xFFFFFFFFu}) {
    other = rec;
    other.reportRateHz = rate;
    error.clear();
    EXPECT_FALSE(touchreplay::replay(*cfg, other, frames, error)) << rate;
    EXPECT_NE(error.find("outside the engine's range 1 .. 120 Hz"), std::string::npos) << error;
  }
  other = rec;
  // Half the configured rate is accepted, so the maximum is a limit and not the one rate allowed.
  other.reportRateHz = 60;
  EXPECT_TRUE(touchreplay::replay(*cfg, other, frames, error)) << error;
}

// ---- the program ----

const std::string kExe = programPath("touchreplay");

// A directory that lives as long as its test. The destructor also runs when a failed ASSERT leaves
// the test early, so the next test in this process, which gets the same path, starts with an empty
// one. The slash gives a string, ready to be joined into a command line.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("touchreplay_test_" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// The arguments go to a shell as they are, so a case may contain a redirection such as >
// /dev/full. Paths are not quoted.
ProgramRun replayRun(const std::string& args) { return runProgram(kExe + " " + args); }

TEST(TouchreplayProgram, TextLinesCarryEveryFieldAndASummary) {
  const ProgramRun text = replayRun("-c " + kReference + " --scenario drag");
  ASSERT_EQ(text.status, 0) << text.errText();
  ASSERT_GE(text.out.size(), 50u);
  // A touch starts with two spaces, which sets it apart from the fields of the frame. The
  // orientation is optional and may be negative, while coordinates and sizes have no sign in this
  // pattern.
  const std::string touch =
      R"(  (down|move|up) contact=\d+ id=\d+ x=\d+ y=\d+ raw=\d+,\d+ (finger|stylus) major=\d+ minor=\d+( orientation=-?\d+)? area=\d+)";
  const std::regex line(R"(frame \d+(\.\d+)? t=\d+us( dropped)? touch=[01]( keys=0x[0-9A-F]{2})?()" + touch + ")*");
  // regex_match needs the whole line to fit, so an extra or misplaced field fails as much as a
  // missing one.
  for (const auto& l : text.out) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_EQ(text.out[0], "frame 0 t=0us dropped touch=0");
  // The finger is gone by the end of the scenario, so the last line must carry its up event.
  EXPECT_NE(text.out.back().find("  up contact=1 id=0"), std::string::npos) << text.out.back();
  // In text mode the summary goes to standard error and leaves frame lines alone on standard
  // output. With --json it is the last output line, and standard error stays empty.
  ASSERT_EQ(text.err.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      text.err[0],
      std::regex(R"(touchreplay: 76 frames, \d+ with touches, 1 contact, 1 dropped, at most 1 touch at once)")))
      << text.err[0];
  // A palm: nothing reported, and the summary says so.
  const ProgramRun palm = replayRun("-c " + kReference + " --scenario palm");
  ASSERT_EQ(palm.status, 0);
  EXPECT_NE(palm.errText().find("0 contacts"), std::string::npos) << palm.errText();
}

TEST(TouchreplayProgram, JsonIsAHeaderFramesAndASummary) {
  const ProgramRun json = replayRun("-c " + kReference + " --scenario pinch --json");
  ASSERT_EQ(json.status, 0) << json.errText();
  EXPECT_TRUE(json.err.empty()) << json.errText();
  ASSERT_GE(json.out.size(), 3u);
  EXPECT_EQ(json.out[0].rfind(R"({"event":"header","program":"touchreplay","algorithmVersion":"4.0.0",)", 0), 0u);
  for (const char* part :
       {R"("panel":{"txLines":16,"rxLines":28,"backgroundRows":1})",
        R"("screen":{"width":1792,"height":1024,"pixelPitchXUm":62.5,"pixelPitchYUm":62.5})", R"("x":"pixel")",
        R"("major":"0.1 sensor pitch")", R"("orientation":"degree")", R"("reportRateHz":120})"})
    EXPECT_NE(json.out[0].find(part), std::string::npos) << part;
  // The order of the fields is fixed by this pattern too, so moving one in the output fails the
  // test even though the JSON would mean the same. An orientation may be null.
  const std::string point =
      R"re(\{"event":"(down|move|up)","contact":\d+,"id":\d+,"x":\d+,"y":\d+,"unfilteredX":\d+,"unfilteredY":\d+,)re"
      R"re("stylus":(true|false),"major":\d+,"minor":\d+,"hasOrientation":(true|false),"orientation":(-?\d+|null),)re"
      R"re("area":\d+\})re";
  // The list of touches may be empty, and further touches must be parted by a comma with no space.
  const std::regex frame(
      R"(\{"event":"frame","frame":\d+,"output":\d+,"timeUs":\d+,"isDropFrame":(true|false),"hasTouch":(true|false),"buttonStatus":\d+,"touches":\[()" +
      point + "(," + point + R"()*)?\]\})");
  int twoTouches = 0;
  // Leaves out the first line, the header, and the last, the summary, which have forms of their
  // own.
  for (size_t i = 1; i + 1 < json.out.size(); ++i) {
    EXPECT_TRUE(std::regex_match(json.out[i], frame)) << json.out[i];
    // Inside a frame line the text },{ can stand between two touches alone, so it marks a frame
    // with both fingers down.
    twoTouches += json.out[i].find("\"move\"") != std::string::npos && json.out[i].find("},{") != std::string::npos;
  }
  EXPECT_GT(twoTouches, 50);
  EXPECT_TRUE(std::regex_match(
      json.out.back(),
      std::regex(
          R"(\{"event":"summary","frames":96,"outputFrames":96,"framesWithTouches":\d+,"contacts":2,"drops":1,"maxTouches":2\})")))
      << json.out.back();

  // --mm: positions in millimetres at the 62.5 um pitch.
  const ProgramRun px = replayRun("-c " + kReference + " --scenario tap --json");
  const ProgramRun mm = replayRun("-c " + kReference + " --scenario tap --json --mm");
  ASSERT_EQ(mm.status, 0);
  ASSERT_EQ(px.out.size(), mm.out.size());
  EXPECT_NE(mm.out[0].find(R"("x":"mm")"), std::string::npos);
  // The quote before the x keeps the pattern from matching the unfiltered coordinate, and the
  // search takes the first touch of the line.
  const std::regex xOf(R"re("x":([0-9.]+))re");
  std::smatch a, b;
  ASSERT_TRUE(std::regex_search(px.out[3], a, xOf)) << px.out[3];
  ASSERT_TRUE(std::regex_search(mm.out[3], b, xOf)) << mm.out[3];
  // At 62.5 um a pixel is 0.0625 mm, so x = 64 becomes 4 mm. The printed number must carry enough
  // digits for the two values to be equal as doubles.
  EXPECT_DOUBLE_EQ(std::stod(b[1]), std::stod(a[1]) * 0.0625);
}

TEST(TouchreplayProgram, RecordedFramesReplayTheSameFromFilesAndPipes) {
  TempDir dir;
  const std::string file = dir / "drag.kfrm";
  // Records and prints in one run, so its lines are the standard that each replay below is
  // measured by.
  const ProgramRun recorded = replayRun("-c " + kReference + " --scenario drag --record " + file);
  ASSERT_EQ(recorded.status, 0) << recorded.errText();
  const ProgramRun replayed = replayRun("-c " + kReference + " --frames " + file);
  ASSERT_EQ(replayed.status, 0) << replayed.errText();
  EXPECT_EQ(replayed.out, recorded.out);
  // Standard input for the frames, then for the configuration.
  const ProgramRun piped = runProgram("cat " + file + " | " + kExe + " -c " + kReference + " -f -");
  ASSERT_EQ(piped.status, 0) << piped.errText();
  EXPECT_EQ(piped.out, recorded.out);
  const ProgramRun cfgIn = runProgram(kExe + " -c - -f " + file + " < " + kReference);
  ASSERT_EQ(cfgIn.status, 0) << cfgIn.errText();
  EXPECT_EQ(cfgIn.out, recorded.out);
  // -o writes the lines to a file, --record - to standard output.
  const ProgramRun toFile = replayRun("-c " + kReference + " -f " + file + " -o " + (dir / "lines.txt"));
  ASSERT_EQ(toFile.status, 0) << toFile.errText();
  std::ifstream lines(dir / "lines.txt");
  std::vector<std::string> written;
  for (std::string l; std::getline(lines, l);) written.push_back(l);
  EXPECT_EQ(written, recorded.out);
  // With --record - the frame bytes take standard output, so the lines have to go to a file. The
  // status of a pipeline is that of its last command, here cmp, and 0 means that the bytes are the
  // same as in the recorded file.
  const ProgramRun toStdout = runProgram(kExe + " -c " + kReference + " --scenario drag -o " + (dir / "l2.txt") +
                                         " --record - | cmp - " + file);
  EXPECT_EQ(toStdout.status, 0) << toStdout.errText();
}

// Largest resident size in kB of one run of the program (stdout discarded).
long maxRssKb(const std::vector<std::string>& args) {
  // execv wants pointers to writable characters and a null pointer at the end. The pointers refer
  // to kExe and to the caller's strings, which outlive the call.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kExe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The child is started by hand because wait4 then gives the usage of this one process, not a
  // figure over all children so far.
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execv(kExe.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  // Anything but a normal exit with status 0 gives -1, also the 127 of a program that couldn't be
  // started. The caller's check for a value above 0 thus keeps a failed run from passing as a
  // small one.
  if (pid < 0 || ::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_maxrss;
}

// A recording is read frame by frame: 40,000 frames (38 MB) take no more
// memory than 27.
TEST(TouchreplayProgram, MemoryDoesNotGrowWithTheRecording) {
  auto cfg = reference();
  touchreplay::Recording tap, long_;
  std::string error;
  ASSERT_TRUE(touchreplay::makeScenario("tap", *cfg, tap, error)) << error;
  long_ = tap;
  long_.timesUs.clear();
  long_.samples.clear();
  // Adds whole copies of the tap until the limit is reached: 1482 copies of 27 frames make 40014.
  // At 960 bytes a frame, 8 for the time and 952 for 17 rows of 28 samples, that is about 38 MB.
  while (long_.frameCount() < 40000)
    for (size_t f = 0; f < tap.frameCount(); ++f)
      long_.append(long_.frameCount() * 8333ull, {tap.frame(f), tap.frameSamples()});
  TempDir dir;
  ASSERT_TRUE(touchreplay::writeRecording(dir / "short.kfrm", tap, error)) << error;
  ASSERT_TRUE(touchreplay::writeRecording(dir / "long.kfrm", long_, error)) << error;
  // Gives the memory back before the children are forked. Usage figures survive an exec on Linux,
  // so a child could start with this process's 38 MB in its peak, and both runs would look equally
  // large.
  long_ = touchreplay::Recording{};
  const long small = maxRssKb({"-c", kReference, "-f", dir / "short.kfrm"});
  const long large = maxRssKb({"-c", kReference, "-f", dir / "long.kfrm"});
  ASSERT_GT(small, 0);
  ASSERT_GT(large, 0);
  // The margin is 8 MB, as the figures are in kB. That is room for noise between runs, yet far
  // below the 38 MB that holding the whole recording would add.
  EXPECT_LT(large, small + 8 * 1024) << "the 38 MB recording is not held in memory";
}

TEST(TouchreplayProgram, SvgDrawsTrajectoriesAndTheHeatMap) {
  TempDir dir;
  const std::string svg = dir / "pinch.svg";
  const ProgramRun r = replayRun("-c " + kReference + " --scenario pinch --svg " + svg + " --frame 40");
  ASSERT_EQ(r.status, 0) << r.errText();
  std::ifstream in(svg);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("<?xml", 0), 0u);
  EXPECT_NE(text.find("viewBox=\"0 0 1792.0 "), std::string::npos);
  // Counts how often a piece of text occurs, going on one character after each hit. Picture
  // elements are counted this way without parsing the SVG.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<polyline"), 2u) << "one trajectory per contact";
  EXPECT_EQ(count("class=\"down\""), 2u);
  EXPECT_EQ(count("class=\"up\""), 2u);
  // 16 * 28 = 448 cells and two more rectangles make 450, so each cell is drawn, including those
  // without a signal.
  EXPECT_EQ(count("<rect"), 16u * 28u + 2u) << "the sensor grid and the screen";
  EXPECT_NE(text.find("delta image of frame 40"), std::string::npos);
  EXPECT_NE(text.find("rgb(255,0,0)"), std::string::npos) << "the peak cell is full red";
  EXPECT_EQ(text.substr(text.size() - 7), "</svg>\n");
  // Without --frame there is no heat map.
  ASSERT_EQ(replayRun("-c " + kReference + " --scenario drag --svg " + svg).status, 0);
  std::ifstream in2(svg);
  const std::string plain((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>());
  EXPECT_EQ(plain.find("delta image"), std::string::npos);
  EXPECT_EQ(plain.find("rgb("), std::string::npos);
}

// The sensor cells sit where the engine reports positions: a swapped panel
// draws x along the Tx lines, a flipped one puts line 0 at the far edge.
TEST(TouchreplayPicture, CellsFollowSwapAndFlip) {
  touchtools::Panel p;
  p.txLines = 2;
  p.rxLines = 3;
  p.pixelPitchTxUm = p.pixelPitchRxUm = 100;
  p.sensorPitchTxUm = p.sensorPitchRxUm = 1000;
  p.sensorOffsetTxUm = p.sensorOffsetRxUm = 500;  // line 0 half a pitch inside
  // Gives the corner and size of the cell for Tx 0, Rx 0. It has the only signal, so it is the one
  // cell in full red and the pattern can find it by its colour. If there is none the result is
  // "none", which matches no expectation.
  auto firstCell = [](const touchtools::Panel& q) {
    touchtools::SvgPicture svg(q);
    const std::vector<int16_t> delta = {100, 0, 0, 0, 0, 0};  // only Tx 0, Rx 0
    svg.setHeatMap(0, delta);
    // Has to be a named string that lives to the end of the lambda, since the match results refer
    // to its characters.
    const std::string text = svg.render("t");
    const std::smatch m = [&] {
      std::smatch r;
      std::regex_search(
          text, r,
          std::regex(
              R"re(<rect x="([0-9.]+)" y="([0-9.]+)" width="([0-9.]+)" height="([0-9.]+)" fill="rgb\(255,0,0\)")re"));
      return r;
    }();
    return m.empty() ? std::string("none") : m[1].str() + "," + m[2].str() + " " + m[3].str() + "x" + m[4].str();
  };
  p.width = 30;  // Rx: 3 lines x 10 pixels
  p.height = 20;
  EXPECT_EQ(firstCell(p), "0.0,0.0 10.0x10.0");
  p.flipX = true;
  EXPECT_EQ(firstCell(p), "20.0,0.0 10.0x10.0");
  p.flipX = false;
  p.flipY = true;
  EXPECT_EQ(firstCell(p), "0.0,10.0 10.0x10.0");
  p.flipY = false;
  p.swapXY = true;
  // After the swap x runs along the two Tx lines and y along the three Rx lines, so width and
  // height change places as well.
  p.width = 20;
  p.height = 30;
  EXPECT_EQ(firstCell(p), "0.0,0.0 10.0x10.0");
  p.flipY = true;  // Tx 0 at the far end of x
  // flipY still belongs to the Tx lines after the swap, and these now run along x. The cell
  // therefore moves sideways to 10 and not down.
  EXPECT_EQ(firstCell(p), "10.0,0.0 10.0x10.0");
}

// Bad input: one line on standard error naming the program, status 2 for a
// usage error and 1 for any other failure, and no output file left behind.
TEST(TouchreplayProgram, BadInputIsOneLineAndTheRightStatus) {
  TempDir dir;
  const std::string good = dir / "tap.kfrm";
  ASSERT_EQ(replayRun("-c " + kReference + " --scenario tap --record " + good).status, 0);
  std::ifstream src(good, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(src)), std::istreambuf_iterator<char>());
  // Writes an edited copy of the good recording and returns its path, so each broken file differs
  // from a valid one by its edit alone.
  auto variant = [&](const std::string& name, auto edit) {
    std::vector<uint8_t> b = bytes;
    edit(b);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return dir / name;
  };
  const std::string rate10k = variant("10k.kfrm", [](auto& b) {
    // 0x2710 is 10000, low byte first. The two upper bytes of the rate are already 0, because the
    // good file says 120.
    b[12] = 0x10;
    b[13] = 0x27;
  });
  const std::string rateMax = variant("max.kfrm", [](auto& b) { b[12] = b[13] = b[14] = b[15] = 0xFF; });
  // The tap has 27 frames, numbered from 0, so a cut of three bytes falls in frame 26, the number
  // the message must name.
  const std::string cut = variant("cut.kfrm", [](auto& b) { b.resize(b.size() - 3); });
  std::ofstream(dir / "junk.bin") << "\x01\x02 not a configuration [";
  // The case that names one file as input and output works on a copy, so a program that did
  // overwrite it would not destroy the reference used by the other tests.
  fs::copy_file(kReference, dir / "copy.toml");
  std::ofstream(dir / "sparse");
  fs::resize_file(dir / "sparse", 2ull << 30);  // 2 GiB of holes
  // The target doesn't exist, so the link dangles. A program that followed it would create
  // lines.txt instead of refusing.
  fs::create_symlink(dir / "lines.txt", dir / "link.txt");
  // Nobody writes to this pipe. An ordinary open for reading would wait for a writer and hang the
  // test, so the case also shows that the program returns by itself.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  // CFG and DIR stand for the reference configuration and the temporary directory, and are filled
  // in below. Each message is a part of the expected line, chosen to name the cause.
  const struct {
    const char* args;
    int status;
    const char* message;
  } cases[] = {
      {"--scenario tap", 2, "--config is required"},
      {"-c CFG", 2, "give --frames FILE or --scenario NAME"},
      {"-c CFG --scenario tap --frames x.kfrm", 2, "excludes"},
      {"-c CFG --scenario tap --bogus", 2, "bogus"},
      {"-c CFG --scenario tap --frame 3", 2, "--frame"},
      {"-c CFG --scenario tap --log-level 101", 2, "log-level"},
      {"-c - -f -", 2, "only one input can be standard input"},
      {"-c CFG --scenario tap --record - --svg -", 2, "only one output can be standard output"},
      {"-c DIR/copy.toml --scenario tap -o DIR/copy.toml", 2, "the output would replace the input"},
      {"-c /nonexistent.toml --scenario tap", 1, "/nonexistent.toml: cannot open: No such file or directory"},
      {"-c DIR --scenario tap", 1, "is a directory, not a regular file"},
      {"-c /dev/zero --scenario tap", 1, "/dev/zero: is a device, not a regular file"},
      {"-c DIR/junk.bin --scenario tap", 1, "junk.bin: neither a TOML configuration nor a configuration packet"},
      {"-c DIR/sparse --scenario tap", 1, "sparse: larger than 16777216 bytes"},
      {"-c CFG --frames DIR/sparse", 1, "sparse: not a recorded-frame file (no KFRM header)"},
      {"-c CFG --scenario swipe", 1, "unknown scenario"},
      {"-c CFG --frames /nonexistent.kfrm", 1, "nonexistent"},
      {"-c CFG --frames DIR", 1, "is a directory"},
      {"-c CFG --frames /dev/zero", 1, "/dev/zero: is a device"},
      {"-c CFG --frames DIR/fifo", 1, "no KFRM header"},
      {"-c CFG --frames DIR/10k.kfrm", 1, "report rate of 10000 Hz is outside the engine's range 1 .. 120 Hz"},
      {"-c CFG --frames DIR/max.kfrm", 1, "report rate of 4294967295 Hz"},
      {"-c CFG --frames DIR/cut.kfrm", 1, "ends inside frame 26"},
      {"-c CFG --scenario tap -o DIR/link.txt", 1, "link.txt: is a symbolic link; only a regular file is replaced"},
      {"-c CFG --scenario tap -o /dev/null", 1, "/dev/null: is a device"},
      {"-c CFG --scenario tap --record DIR", 1, "is a directory; only a regular file is replaced"},
      {"-c CFG --scenario tap -o /dev/stdout", 1, "is a symbolic link"},
      {"-c CFG --scenario tap > /dev/full", 1, "standard output: write error: No space left on device"},
      {"-c CFG --scenario tap --svg DIR/x.svg --frame 1000", 1, "--frame 1000: the run has only 27 frames"},
  };
  for (const auto& c : cases) {
    std::string args = c.args;
    // Replaces each placeholder until none is found. This ends because the new text doesn't
    // contain the placeholder itself; a directory with CFG or DIR in its path would break that
    // rule.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"CFG", kReference}, {"DIR", dir.path.string()}})
      for (size_t at; (at = args.find(from)) != std::string::npos;) args.replace(at, from.size(), to);
    SCOPED_TRACE(args);
    const ProgramRun r = replayRun(args);
    EXPECT_EQ(r.status, c.status);
    // Exactly one line: a second message from the engine or the option parser would fail here.
    ASSERT_EQ(r.err.size(), 1u) << r.errText();
    EXPECT_EQ(r.err[0].rfind("touchreplay: ", 0), 0u) << r.err[0];
    EXPECT_NE(r.err[0].find(c.message), std::string::npos) << r.err[0];
  }
  // Nothing left beside the refused targets; the link still points where it did.
  for (const auto& e : fs::directory_iterator(dir.path))
    EXPECT_EQ(e.path().filename().string().find(".txt."), std::string::npos) << e.path();
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  // The run with --frame 1000 asked for this picture and failed, so no file may have been created
  // for it.
  EXPECT_FALSE(fs::exists(dir / "x.svg"));

  const ProgramRun version = replayRun("--version");
  EXPECT_EQ(version.status, 0);
  ASSERT_EQ(version.out.size(), 1u);
  EXPECT_EQ(version.out[0], "touchreplay (touch algorithm 4.0.0)");
}

TEST(TouchreplayProgram, HelpExplainsFieldsAndLogLevelReachesTheEngine) {
  const ProgramRun help = replayRun("--help");
  ASSERT_EQ(help.status, 0);
  std::string all;
  for (const auto& l : help.out) all += l + "\n";
  for (const char* part : {"--mm", "--svg", "--frame", "--log-level", "--version", "tenths of a sensor pitch",
                           "degrees", "down|move|up", "contact=N"})
    EXPECT_NE(all.find(part), std::string::npos) << part;
  // A packet the engine refuses (a pixel pitch of 0): the engine's own line
  // comes at the default level and goes at --log-level 99.
  std::vector<uint8_t> packet;
  std::string error;
  std::ifstream in(kReference);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The packet is built from the text by the library, so the engine gets a complete one in which
  // the test then spoils a single value.
  ASSERT_TRUE(touchcfg::buildPacket(text, kReference, packet, error)) << error;
  // As a 32-bit float 62.5 is 0x427A0000, stored low byte first. The search takes the first place
  // where these four bytes occur.
  const uint8_t pitch[] = {0x00, 0x00, 0x7A, 0x42};  // 62.5f, the first float of 62.5 is pixelPitchTxUm
  auto at = std::search(packet.begin(), packet.end(), std::begin(pitch), std::end(pitch));
  ASSERT_NE(at, packet.end());
  // Four zero bytes are the float 0, and the length of the packet stays the same.
  std::fill(at, at + 4, 0);
  TempDir dir;
  std::ofstream(dir / "p0.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
  const ProgramRun loud = replayRun("-c " + (dir / "p0.bin") + " --scenario tap");
  const ProgramRun quiet = replayRun("-c " + (dir / "p0.bin") + " --scenario tap --log-level 99");
  EXPECT_EQ(loud.status, 1);
  EXPECT_EQ(quiet.status, 1);
  // The loud run must name the field, which comes from the engine. The quiet run may keep just the
  // program's own line, so lowering the log output never hides that the run failed.
  EXPECT_NE(loud.errText().find("pixelPitchTxUm"), std::string::npos) << loud.errText();
  ASSERT_EQ(quiet.err.size(), 1u) << quiet.errText();
  EXPECT_EQ(quiet.err[0], "touchreplay: " + (dir / "p0.bin") + ": the algorithm refused its sub-packet");
}

}  // namespace
