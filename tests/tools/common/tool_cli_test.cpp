// The command line every host program shares: --version, a usage error as
// one line with the program's name and status 2, and nothing printed that
// is lost without a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_run.h"

namespace {

// Runs the host programs with real command lines and holds them to one contract: status 2 for a
// usage error, status 1 for output that is lost, and a single error line that begins with the
// program's name. The tests loop over this list or over a table of arguments, and assert that the
// error stream holds one line before they read it. The last test calls the touch event printers
// directly and compares their text and JSON for contacts with and without a meaningful
// orientation.
constexpr const char* kPrograms[] = {"blobscenario", "strokes", "touchcfg", "touchreplay", "touchsim", "zorfw"};

TEST(ToolCommandLine, EveryProgramHasVersionAndNamesItselfInUsageErrors) {
  // The loop variable is a std::string and not the array's const char*, so that name + "..." below
  // joins text.
  for (const std::string name : kPrograms) {
    SCOPED_TRACE(name);
    const ProgramRun version = runProgram(programPath(name) + " --version");
    EXPECT_EQ(version.status, 0);
    ASSERT_EQ(version.out.size(), 1u);
    EXPECT_EQ(version.out[0], name + " (touch algorithm 4.0.0)");

    const ProgramRun bogus = runProgram(programPath(name) + " --bogus");
    EXPECT_EQ(bogus.status, 2);
    ASSERT_EQ(bogus.err.size(), 1u) << bogus.errText();
    EXPECT_EQ(bogus.err[0], name + ": The following argument was not expected: --bogus (see --help)")
        << "the unknown argument is named before any option the program misses";
    EXPECT_TRUE(bogus.out.empty());
  }
}

TEST(ToolCommandLine, HelpOrAReportThatCannotBeWrittenFails) {
  for (const std::string name : kPrograms) {
    SCOPED_TRACE(name);
    // /dev/full can be opened but fails the writes, so a program notices the loss only if it
    // checks its output up to the last flush.
    const ProgramRun r = runProgram(programPath(name) + " --help > /dev/full");
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.err.size(), 1u) << r.errText();
    // rfind() with position 0 can match at the start alone, so this tests for a prefix and leaves
    // the system's reason after it open.
    EXPECT_EQ(r.err[0].rfind(name + ": standard output: write error", 0), 0u) << r.err[0];
  }
  // zorfw writes its file, then its report line: the lost line fails the run.
  const std::string file = std::string(TOUCH_BINARY_DIR) + "/tool_cli_zorfw.bin";
  for (const char* json : {"", " --json"}) {
    const ProgramRun r = runProgram(programPath("zorfw") + json + " -o " + file + " > /dev/full");
    EXPECT_EQ(r.status, 1) << json;
    ASSERT_EQ(r.err.size(), 1u) << r.errText();
    EXPECT_EQ(r.err[0].rfind("zorfw: standard output: write error", 0), 0u) << r.err[0];
  }
  std::filesystem::remove(file);
}

TEST(ToolCommandLine, UsageErrorsOfSubcommandsAndNamesExitWithTwo) {
  const struct {
    const char* program;
    const char* args;
    const char* message;
  } cases[] = {
      {"strokes", "", "strokes: A subcommand is required (see --help)"},
      {"strokes", "try", "strokes: FILE is required"},
      {"strokes", "synth Q", "strokes: unknown symbol Q"},
      {"blobscenario", "--scenario tap", "blobscenario: unknown scenario 'tap'"},
      {"touchsim", "--scenario tap", "touchsim: --config is required"},
      {"touchsim", "-c - --scenario-file -", "touchsim: only one input can be standard input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    const ProgramRun r = runProgram(programPath(c.program) + " " + c.args);
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(r.err.size(), 1u) << r.errText();
    EXPECT_EQ(r.err[0].rfind(c.message, 0), 0u) << r.err[0];
  }
}

}  // namespace

#include "touch_events.h"

namespace {

// A round contact (equal axes) prints no orientation: the engine gives one
// to every shape it computes, and with equal axes it is the angle of noise.
TEST(TouchEventText, ARoundContactPrintsNoOrientation) {
  // An orientation is shown when the axes differ and hasOrientation is set; 30/20 without the flag
  // stays hidden just as 20/20 with it does.
  const struct {
    int32_t major, minor, hasOrientation, orientation;
    bool shown;
  } cases[] = {
      {20, 20, 1, -89, false}, {30, 30, 1, -29, false}, {30, 20, 1, -36, true},
      {30, 20, 0, 0, false},   {0, 0, 0, 0, false},
  };
  touchtools::Panel panel;
  panel.pitchXUm = panel.pitchYUm = 62.5;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "/" + std::to_string(c.minor) + " " + std::to_string(c.hasOrientation));
    touchtools::FrameEvents f;
    kora_touch_output_point_type pt{};
    pt.x = 100, pt.y = 200, pt.major = c.major, pt.minor = c.minor;
    pt.hasOrientation = c.hasOrientation, pt.orientation = c.orientation;
    f.events.push_back({touchtools::TouchAction::Down, 1, pt});
    const std::string text = touchtools::frameText(f, panel, {});
    const std::string json = touchtools::frameJson(f, panel, {});
    // The closing space here and the comma in the JSON search end the number, so -36 is not found
    // in a longer value such as -360.
    const std::string orientation = " orientation=" + std::to_string(c.orientation) + " ";
    EXPECT_EQ(text.find(orientation) != std::string::npos, c.shown) << text;
    EXPECT_EQ(json.find("\"orientation\":" + std::to_string(c.orientation) + ",") != std::string::npos, c.shown)
        << json;
    // The two formats hide the value differently: the text drops the field altogether, while the
    // JSON keeps the key and gives it null.
    if (!c.shown) {
      EXPECT_EQ(text.find("orientation="), std::string::npos) << text;
      EXPECT_NE(json.find("\"orientation\":null"), std::string::npos) << json;
    }
  }
}

}  // namespace
