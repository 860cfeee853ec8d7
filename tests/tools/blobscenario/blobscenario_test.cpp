// blobscenario: the built-in scenarios' events, and the program's command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "aueBlobController.h"
#include "blobscenario.h"
#include "program_run.h"

namespace {

// Runs the built-in blob scenarios in two ways: by the library call, where the recorded events are
// checked field by field, and by the program, where exit status and printed text count. This
// helper returns a scenario's events and serves both halves, as the number of lines the program
// prints is compared with it. A scenario that fails is reported but does not stop the helper, so
// the tests assert the number of events before they index them.
std::vector<blobscenario::Event> run(std::string_view name) {
  std::vector<blobscenario::Event> events;
  std::string error;
  EXPECT_TRUE(blobscenario::runScenario(name, events, error)) << error;
  return events;
}

TEST(BlobScenario, PressGivesDownWithPressThenUp) {
  const auto ev = run("press");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].eventType, AUE_BLOB_EVENT_BOTH);
  EXPECT_EQ(ev[0].action, AUE_BLOB_ACTION_DOWN);
  EXPECT_EQ(ev[0].gesture, AUE_BLOB_GESTURE_PRESS);
  EXPECT_EQ(ev[0].orientation, AUE_BLOB_ORIENTATION_VERTICAL);
  EXPECT_EQ(ev[0].frame, 15);  // five empty frames, ten of debounce
  EXPECT_EQ(ev[1].eventType, AUE_BLOB_EVENT_MOTION);
  EXPECT_EQ(ev[1].action, AUE_BLOB_ACTION_UP);
  EXPECT_EQ(ev[1].historySize, 2);
  EXPECT_EQ(ev[1].ul[0], ev[0].ul[0]);
}

TEST(BlobScenario, LongPressComesOnceAfterOneSecond) {
  const auto ev = run("long-press");
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[1].eventType, AUE_BLOB_EVENT_GESTURE);
  EXPECT_EQ(ev[1].gesture, AUE_BLOB_GESTURE_LONG_PRESS);
  // The event must come more than 1000 ms after the press and within 16 ms of that point:
  // differences of 1001 to 1016 ms pass, 1017 does not.
  EXPECT_GE(ev[1].tMs - ev[0].tMs, 1001u);
  EXPECT_LT(ev[1].tMs - ev[0].tMs, 1001u + 16u);
  EXPECT_EQ(ev[2].action, AUE_BLOB_ACTION_UP);
}

TEST(BlobScenario, SwipeEndsWithASwipeTowardSmallerX) {
  const auto ev = run("swipe");
  ASSERT_GE(ev.size(), 3u);
  const blobscenario::Event& last = ev.back();
  EXPECT_EQ(last.eventType, AUE_BLOB_EVENT_BOTH);
  EXPECT_EQ(last.action, AUE_BLOB_ACTION_UP);
  EXPECT_EQ(last.gesture, AUE_BLOB_GESTURE_SWIPE);
  // The expected travel is -12 * 54 = -648, so values from -654 to -642 pass.
  EXPECT_NEAR(last.distX, -12 * 54, 6);
  EXPECT_NEAR(last.distY, 0, 6);
}

TEST(BlobScenario, UnknownScenarioIsRefused) {
  std::vector<blobscenario::Event> events;
  std::string error;
  EXPECT_FALSE(blobscenario::runScenario("tap", events, error));
  EXPECT_NE(error.find("unknown scenario"), std::string::npos);
}

using Result = ProgramOutput;

Result program(const std::string& args) { return runProgramMerged("blobscenario", args); }

TEST(BlobScenarioProgram, PrintsOneJsonLinePerEvent) {
  const Result r = program("--scenario swipe --json");
  EXPECT_EQ(r.status, 0);
  int lines = 0;
  size_t pos = 0;
  while (pos < r.out.size()) {
    const size_t end = r.out.find('\n', pos);
    const std::string line = r.out.substr(pos, end - pos);
    EXPECT_EQ(line.front(), '{') << line;
    EXPECT_EQ(line.back(), '}') << line;
    EXPECT_NE(line.find("\"eventType\":"), std::string::npos);
    ++lines;
    // Output without a closing newline is still read to its end: find() gives npos, substr() takes
    // the rest, and pos moves to the end of the text.
    pos = end == std::string::npos ? r.out.size() : end + 1;
  }
  EXPECT_EQ(lines, static_cast<int>(run("swipe").size()));
  EXPECT_NE(r.out.find("\"gesture\":\"SWIPE\""), std::string::npos);
}

TEST(BlobScenarioProgram, HelpAndBadInput) {
  EXPECT_EQ(program("--help").status, 0);
  const Result bad = program("--scenario tap");
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(bad.out, "blobscenario: unknown scenario 'tap' (press, long-press, swipe)\n");
  EXPECT_NE(program("--frobnicate").status, 0);
}

// Events that cannot be written are a failure, not a run that printed them.
TEST(BlobScenarioProgram, LostOutputIsAnError) {
  for (const char* args : {"> /dev/full", "--json > /dev/full", "--scenario press > /dev/full"}) {
    SCOPED_TRACE(args);
    // Writes to /dev/full fail with "no space left", and the error stream is captured apart from
    // the redirected output, so the one message can still be read.
    const ProgramRun r = runProgram(programPath("blobscenario") + " " + args);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.err.size(), 1u) << r.errText();
    EXPECT_EQ(r.err[0], "blobscenario: standard output: write error: No space left on device");
  }
}

}  // namespace
