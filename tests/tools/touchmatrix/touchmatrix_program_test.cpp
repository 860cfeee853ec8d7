// The touchmatrix program: another build's touchreplay scores the same
// recordings as this build's engine in process, the recordings it writes
// replay through touchreplay, and bad command lines are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "program_run.h"
#include "touchmatrix.h"

namespace {

// Starts the touchmatrix program as a separate process and judges it by its exit status, standard
// output and standard error. Command lines are put together from kConfig and options, and the
// results are held against the functions and constants of touchmatrix.h. One test goes a step
// further and feeds the files the program wrote to touchreplay, so both must agree on format and
// configuration.
const std::string kConfig = std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml";

// Puts back the line ends, so whole outputs compare in one check and go to parseTableJson as one
// text. No lines give an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

TEST(TouchmatrixProgram, TouchreplayScoresTheRecordingsAsTheEngineInProcess) {
  // Categories with identifier changes today (and spikes, which once had ghosts).
  const std::string part = " --panel 16x28 --panel 40x52 --category spikes-drag --category stylus-draw --json";
  const ProgramRun inProcess = runProgram(programPath("touchmatrix") + " -c " + kConfig + part);
  const ProgramRun viaProgram =
      runProgram(programPath("touchmatrix") + " -c " + kConfig + part + " --touchreplay " + programPath("touchreplay"));
  ASSERT_EQ(inProcess.status, 0) << inProcess.errText();
  ASSERT_EQ(viaProgram.status, 0) << viaProgram.errText();
  // The count is fixed before the comparison, or two empty outputs would pass as equal.
  ASSERT_EQ(inProcess.out.size(), 4u);
  EXPECT_EQ(joined(viaProgram.out), joined(inProcess.out));
  std::vector<touchmatrix::Row> rows;
  std::string error;
  ASSERT_TRUE(touchmatrix::parseTableJson(joined(inProcess.out), rows, error)) << error;
  // Equal tables of zeros would prove little, so the part must hold at least one ghost frame or
  // identifier change.
  uint64_t faults = 0;
  for (const touchmatrix::Row& r : rows) faults += r.total.ghostFrames + r.total.idChanges;
  EXPECT_GT(faults, 0u) << "the part shows no fault to compare";
}

TEST(TouchmatrixProgram, WrittenRecordingsReplayThroughTouchreplay) {
  const std::filesystem::path dir = std::filesystem::path(TOUCH_BINARY_DIR) / "tests" / "touchmatrix_written";
  // A failed ASSERT leaves the test before the removal at its end, so files of an earlier run may
  // still be here and could satisfy the exists check.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const ProgramRun w = runProgram(programPath("touchmatrix") + " -c " + kConfig + " --write " + dir.string() +
                                  " --category taps --panel 40x52 --half tune");
  ASSERT_EQ(w.status, 0) << w.errText();
  ASSERT_EQ(w.out.size(), static_cast<size_t>(touchmatrix::kSeedsPerHalf));
  EXPECT_EQ(w.out[0], "taps-40x52-0");
  for (const std::string& name : w.out) {
    ASSERT_TRUE(std::filesystem::exists(dir / (name + ".truth.json"))) << name;
    // The configuration is the one written next to the recordings: they have 40 x 52 lines, and
    // touchreplay refuses frames whose geometry differs from its configuration.
    const ProgramRun r = runProgram(programPath("touchreplay") + " -c " + (dir / "40x52.toml").string() + " -f " +
                                    (dir / (name + ".kfrm")).string() + " --json");
    ASSERT_EQ(r.status, 0) << name << ": " << r.errText();
    // Eight taps, each its own contact.
    ASSERT_FALSE(r.out.empty()) << name;
    EXPECT_NE(r.out.back().find("\"contacts\":8"), std::string::npos) << name << ": " << r.out.back();
  }
  std::filesystem::remove_all(dir);
}

TEST(TouchmatrixProgram, RefusesWhatItCannotRun) {
  struct Bad {
    std::string args;
    int status;
  } const bad[] = {
      {"--category drag", 2},                       // no configuration
      {"-c " + kConfig + " --category nosuch", 2},  // unknown category
      {"-c " + kConfig + " --panel 10x10", 2},      // unknown panel
      {"-c " + kConfig + " --half middle", 2},      // unknown half
      {"-c /nonexistent.toml --category drag", 1},  // unreadable configuration
      {"-c " + kConfig + " --category drag --touchreplay /nonexistent", 1},
  };
  for (const Bad& b : bad) {
    const ProgramRun r = runProgram(programPath("touchmatrix") + " " + b.args);
    EXPECT_EQ(r.status, b.status) << b.args << ": " << r.errText();
    ASSERT_FALSE(r.err.empty()) << b.args;
    // rfind at position 0 matches at the start alone, so this asks for a prefix. The ASSERT before
    // it keeps err[0] from being read when nothing was printed.
    EXPECT_EQ(r.err[0].rfind("touchmatrix: ", 0), 0u) << b.args << ": " << r.err[0];
  }
}

TEST(TouchmatrixProgram, ListsEveryCategory) {
  const ProgramRun r = runProgram(programPath("touchmatrix") + " -c " + kConfig + " --list");
  ASSERT_EQ(r.status, 0) << r.errText();
  ASSERT_EQ(r.out.size(), touchmatrix::categories().size());
  for (size_t i = 0; i < r.out.size(); ++i)
    EXPECT_EQ(r.out[i].rfind(std::string(touchmatrix::categories()[i].name) + ": ", 0), 0u) << r.out[i];
}

}  // namespace
