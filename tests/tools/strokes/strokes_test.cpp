// The strokes program: try on a drawing file, its SVG, bad input, and the
// regeneration check of the committed tables.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "strokes.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status;
  std::string out;
};

ToolRun run(const std::string& args) {
  const std::string exe = std::string(TOUCH_BINARY_DIR) + "/tools/strokes/strokes";
  FILE* p = ::popen((exe + " " + args + " 2>&1").c_str(), "r");
  ToolRun r{-1, ""};
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class StrokesTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("strokes_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    std::ofstream(p) << text;
    return p.string();
  }
  fs::path dir;
};

TEST_F(StrokesTool, TryPrintsTheGestureAndFiveRankedCandidates) {
  const ToolRun synth = run("synth C --seed 3");
  ASSERT_EQ(synth.status, 0) << synth.out;
  const std::string file = write("c.json", synth.out);
  const ToolRun r = run("try " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("gesture 1 (C)"), std::string::npos) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(1\. model 0 C +-[0-9]+\.[0-9]{3})"))) << r.out;
  for (int i = 1; i <= 5; ++i) EXPECT_NE(r.out.find("  " + std::to_string(i) + ". "), std::string::npos) << i;

  const ToolRun j = run("try --json " + file);
  ASSERT_EQ(j.status, 0) << j.out;
  EXPECT_NE(j.out.find("\"gesture\":1"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"symbol\":\"C\""), std::string::npos) << j.out;
}

TEST_F(StrokesTool, SvgDrawsTheTrajectoryOverTheCandidatesCentroids) {
  const std::string file = write("w.json", run("synth W --seed 5").out);
  const std::string svg = (dir / "w.svg").string();
  ASSERT_EQ(run("try " + file + " --svg " + svg).status, 0);
  std::ifstream in(svg);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  EXPECT_NE(text.find("<polyline"), std::string::npos);
  size_t circles = 0;
  for (size_t at = text.find("fill-opacity"); at != std::string::npos; at = text.find("fill-opacity", at + 1)) {
    ++circles;
  }
  EXPECT_EQ(circles, 12u);
  EXPECT_NE(text.find("gesture 9 (W)"), std::string::npos);
}

TEST_F(StrokesTool, TwoStrokesWithoutUserSymbolsAreNoGesture) {
  const std::string file = write("x.json", R"({"strokes": [[[100,100],[150,150],[200,200],[250,250]],
                                                          [[250,100],[200,150],[150,200],[100,250]]]})");
  const ToolRun r = run("try " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("gesture -1 (none)"), std::string::npos) << r.out;
}

TEST_F(StrokesTool, BadInputIsOneLineAndNonZero) {
  const std::pair<const char*, const char*> cases[] = {
      {"{\"strokes\": [[[1,2],[3]]]}", "a point must be [x, y]"},
      {"{\"strokes\": [[[1,2],[-5,4]]]}", "screen pixels"},
      {"[[[1,2]", "not valid JSON"},
      {"{\"points\": []}", "no \"strokes\" member"},
      {"[]", "non-empty array"},
  };
  for (auto [text, msg] : cases) {
    const ToolRun r = run("try " + write("bad.json", text));
    EXPECT_NE(r.status, 0) << text;
    EXPECT_NE(r.out.find(msg), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
  EXPECT_NE(run("try " + (dir / "missing.json").string()).status, 0);
  EXPECT_NE(run("synth Q").status, 0);
  EXPECT_NE(run("try " + write("c.json", run("synth C").out) + " --model-buffer " + write("short.bin", "abc")).status,
            0);
  EXPECT_EQ(run("--help").status, 0);
}

TEST_F(StrokesTool, CheckFailsWhenTheTablesDiffer) {
  const ToolRun r = run("train-builtin --check " + write("models.cpp", "// not the tables\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("differs from the regenerated tables"), std::string::npos) << r.out;
}

}  // namespace
