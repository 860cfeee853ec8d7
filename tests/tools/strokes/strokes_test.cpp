// The strokes program: try on a drawing file, its SVG, bad input, and the
// regeneration check of the committed tables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "VAMTypes.h"
#include "models.h"
#include "program_run.h"
#include "strokes.h"

namespace {

namespace fs = std::filesystem;

using ToolRun = ProgramOutput;

// Runs the strokes program on files in a temporary directory and checks what it prints, its exit
// status and the files it leaves. The usual chain is that synth prints a drawing as JSON, the
// fixture saves it, and try or train reads it back; train writes the model buffer that a later try
// or dump takes. This helper merges the two output streams, and tests that look at error lines
// alone call runProgram() instead. A drawing that gives no gesture still ends with status 0, a
// refused training with a non-zero one.
ToolRun run(const std::string& args) { return runProgramMerged("strokes", args); }

// Gives each test a fresh directory, named after the process id so that test processes running
// side by side do not share files, and deletes it with its contents afterwards.
class StrokesTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("strokes_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before the path is handed to a program.
    std::ofstream(p) << text;
    return p.string();
  }
  // The reference configuration with the test-time user thresholds of
  // multi-stroke symbols replaced.
  std::string config(const std::string& name, const std::string& distMax, const std::string& pathThresh,
                     const std::string& flex) {
    std::ifstream in(std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml");
    std::stringstream t;
    t << in.rdbuf();
    std::string text = t.str();
    // Replaces one array of the configuration by five copies of v: "0.03" becomes [0.03, 0.03,
    // 0.03, 0.03, 0.03]. The leading newline ties the match to the start of a line, and the old
    // array may run over several lines, as the pattern takes everything up to the closing bracket.
    // A key the file does not have leaves the text as it was.
    auto set = [&](const std::string& key, const std::string& v) {
      text = std::regex_replace(
          text, std::regex("\\nsTestCustomParams\\." + key + " = \\[[^\\]]*\\]"),
          "\nsTestCustomParams." + key + " = [" + v + ", " + v + ", " + v + ", " + v + ", " + v + "]");
    };
    set("vCustomMulti_DistMax", distMax);
    set("vCustomMulti_PathThresh", pathThresh);
    set("vCustomMulti_FlexibilityVar", flex);
    return write(name, text);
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
  // The pattern fixes the form of the score, negative with three decimals, and not its value, so
  // retrained tables may change the number without failing the test.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(1\. model 0 C +-[0-9]+\.[0-9]{3})"))) << r.out;
  for (int i = 1; i <= 5; ++i) EXPECT_NE(r.out.find("  " + std::to_string(i) + ". "), std::string::npos) << i;

  const ToolRun j = run("try --json " + file);
  ASSERT_EQ(j.status, 0) << j.out;
  EXPECT_NE(j.out.find("\"gesture\":1"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"symbol\":\"C\""), std::string::npos) << j.out;
}

TEST_F(StrokesTool, SvgDrawsTheTrajectoryOverTheCandidatesCentroids) {
  const std::string file = write("w.json", run("synth W --seed 4").out);
  const std::string svg = (dir / "w.svg").string();
  ASSERT_EQ(run("try " + file + " --svg " + svg).status, 0);
  std::ifstream in(svg);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  EXPECT_NE(text.find("<polyline"), std::string::npos);
  size_t circles = 0;
  // Each search starts one past the last hit, which counts the occurrences. Twelve is the number
  // of path centroids a model holds, so one circle is expected for each centroid of a single
  // model.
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

TEST_F(StrokesTool, ModelBufferBringsUserSymbols) {
  // Slot 1: a two-stroke "X" whose HMM is the built-in V's, accepted on geometry.
  TrainedModelType buf{};
  // h refers into buf, as g does further down, so later changes to h reach the file once buf is
  // written again.
  HMMParamSetFLOAT& h = buf.vTrainedHMMModel[1];
  std::memcpy(h.vPrior, g_PriorVectors[6], sizeof(h.vPrior));
  std::memcpy(h.mTransMat, g_TransmatMatrix[6], sizeof(h.mTransMat));
  std::memcpy(h.mSObsMat, g_ObsmatMatrix[6], sizeof(h.mSObsMat));
  std::memcpy(h.vfPathCentroids, g_PathMatrix[6], sizeof(h.vfPathCentroids));
  CustGestVarContainer& g = buf.vTrainedVAMModel[1];
  g.GestID = 1;
  g.nNumStrokes = 2;
  // Angles and directions are those of the drawing below. Stroke one runs from (100,100) to
  // (250,250), both coordinates higher, at 45 degrees; stroke two runs from (250,100) to
  // (100,250), x lower and y higher, which is 135 degrees with y growing downwards.
  g.aTrainedStrokeAngles[0] = 45.0f;
  g.aTrainedStrokeAngles[1] = 135.0f;
  g.aTrainedStrokeSeq[0] = {HIGHER, HIGHER};
  g.aTrainedStrokeSeq[1] = {LOWER, HIGHER};
  buf.vDefinedSymbols[1] = 1;
  const std::string bin = (dir / "models.bin").string();
  // A model buffer file is the raw bytes of the struct, so it has the struct's memory layout and
  // exactly sizeof(TrainedModelType) bytes.
  std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(&buf), sizeof(buf));
  // A thick X: every centroid of the V is far, so its path test fails ...
  const std::string file = write("x.json", R"({"strokes": [[[100,100],[150,150],[200,200],[250,250]],
                                                          [[250,100],[200,150],[150,200],[100,250]]]})");
  const std::string svg = (dir / "x.svg").string();
  const std::string tight = config("tight.toml", "0.03", "4", "1");
  ToolRun r = run("try " + file + " --model-buffer " + bin + " --svg " + svg + " -c " + tight);
  ASSERT_EQ(r.status, 0) << r.out;
  // ... and passes once the centroids lie on the X.
  EXPECT_NE(r.out.find("gesture -1 (none)"), std::string::npos) << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("user slot 1: score -[0-9.]+, .*refused by its (path centroids|state medians)")))
      << r.out;
  h.vectMinMedians[0] = h.vectMinMedians[1] = h.vectMinMedians[2] = h.vectMinMedians[3] = 0.0f;
  // These are the drawing's own points with its box scaled to 0 .. 1: the coordinates 100, 150,
  // 200 and 250 become 0, 1/3, 2/3 and 1. The second stroke's (200,150), for example, is {2/3,
  // 1/3}.
  const float xs[8][2] = {{0, 0}, {1 / 3.f, 1 / 3.f}, {2 / 3.f, 2 / 3.f}, {1, 1},
                          {1, 0}, {2 / 3.f, 1 / 3.f}, {1 / 3.f, 2 / 3.f}, {0, 1}};
  for (int k = 0; k < 12; ++k) {
    // The last four centroids sit at (5,5), far outside the unit box, so no point of the drawing
    // comes within 0.03 of them. With a PathThresh of 4 the eight centroids on the X are enough;
    // with the 0 used further down all twelve are needed and the same eight hits are refused.
    h.vfPathCentroids[k][0] = k < 8 ? xs[k][0] : 5.0f;
    h.vfPathCentroids[k][1] = k < 8 ? xs[k][1] : 5.0f;
  }
  std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(&buf), sizeof(buf));
  r = run("try " + file + " --model-buffer " + bin + " --svg " + svg + " -c " + tight);
  ASSERT_EQ(r.status, 0) << r.out;
  // Gesture numbers of user symbols start at 15 for slot 0, so slot 1 is reported as 16.
  EXPECT_NE(r.out.find("gesture 16 (user 1)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1. user slot 1"), std::string::npos) << r.out;
  // The configuration's thresholds judge: all twelve centroids asked for,
  // the four far ones refuse it.
  r = run("try " + file + " --model-buffer " + bin + " -c " + config("all.toml", "0.03", "0", "1"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("gesture -1 (none)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("path centroids 8 of 12 needed: refused by its path centroids"), std::string::npos) << r.out;
}

// A straight run of n screen points, one per report.
std::string runOfPoints(int n) {
  // For n = 2 the result is {"strokes": [[[100,400],[105,400]]]}: x grows by 5 with each point and
  // y stays the same, so the drawing is a horizontal line whose length depends on n.
  std::string pts;
  for (int i = 0; i < n; ++i) pts += (i ? "," : "") + std::string("[") + std::to_string(100 + 5 * i) + ",400]";
  return "{\"strokes\": [[" + pts + "]]}";
}

TEST_F(StrokesTool, ADrawingLongerThanTheEngineTakesIsRefusedWithTheReason) {
  // The reference collects at most 90 samples (3000 ms at 30 Hz) ...
  ToolRun r = run("try " + write("long.json", runOfPoints(91)));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("at most 90 samples per drawing (3000 ms at 30 Hz); this one has 91"), std::string::npos)
      << r.out;
  // ... and a configuration that collects more is still held to the
  // recognizer's 198 points, not cut.
  std::ifstream in(std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml");
  std::stringstream t;
  t << in.rdbuf();
  // At 30 Hz, 5000 ms give room for 150 samples. The drawing of 120 points therefore passes the
  // collection limit that stopped 91 points before, and meets the recognizer's own limit instead;
  // the one of 90 points passes both.
  const std::string longer =
      write("long.toml", std::regex_replace(t.str(), std::regex("nStrokeLenMaxMs = 3000"), "nStrokeLenMaxMs = 5000"));
  r = run("try -c " + longer + " " + write("long2.json", runOfPoints(120)));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("the recognizer reads at most 198 points"), std::string::npos) << r.out;
  EXPECT_EQ(run("try -c " + longer + " " + write("ok.json", runOfPoints(90))).status, 0);
}

TEST_F(StrokesTool, ARejectionNamesEachCandidatesCheck) {
  // A straight line: too short for every built-in model.
  const ToolRun r = run("try " + write("line.json", runOfPoints(20)));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("gesture -1 (none)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("candidates (config/reference.toml):"), std::string::npos) << r.out;
  for (const char* m : {"model 0 C", "model 5 Z", "model 11 W2"}) {
    EXPECT_TRUE(std::regex_search(
        r.out,
        std::regex(std::string(m) + R"(: refused by its length check, length [0-9.]+ outside [0-9.]+ \.\. [0-9.]+)")))
        << m << "\n"
        << r.out;
  }
  const ToolRun j = run("try --json " + write("line.json", runOfPoints(20)));
  EXPECT_NE(j.out.find("\"check\":\"length\""), std::string::npos) << j.out;
}

TEST_F(StrokesTool, TrainNamesTheDrawingAndTheSymbolThatRefusedIt) {
  // Circles are the built-in circle's: the first such drawing is named.
  std::string files;
  std::string first;
  for (int seed = 1; seed <= 3; ++seed) {
    const std::string f =
        write("o" + std::to_string(seed) + ".json", run("synth O --seed " + std::to_string(seed)).out);
    // A synthetic circle need not be recognised as one, so the loop looks for a drawing that is.
    // Without it the training would have no reason to be refused, and the assertion after the loop
    // stops the test.
    if (first.empty() && run("try " + f).out.rfind("gesture 8 (circle)", 0) == 0) first = f;
    files += " " + f;
  }
  ASSERT_FALSE(first.empty());
  const ToolRun t = run("train" + files + " -m " + (dir / "m.bin").string());
  EXPECT_EQ(t.status, 1);
  EXPECT_NE(t.out.find("training refused: "), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("is taken for the built-in circle"), std::string::npos) << t.out;
  EXPECT_FALSE(fs::exists(dir / "m.bin"));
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
    // Both streams are merged here, so exactly one newline shows that neither a partial result nor
    // a second message was printed beside the error.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
  EXPECT_NE(run("try " + (dir / "missing.json").string()).status, 0);
  EXPECT_NE(run("synth Q").status, 0);
  EXPECT_NE(run("try " + write("c.json", run("synth C").out) + " --model-buffer " + write("short.bin", "abc")).status,
            0);
  EXPECT_EQ(run("--help").status, 0);
}

TEST_F(StrokesTool, CheckFailsWhenTheTablesDiffer) {
  // The program regenerates the tables and compares them with the named file, so a file holding
  // nothing but a comment line is enough to make the check fail.
  const ToolRun r = run("train-builtin --check " + write("models.cpp", "// not the tables\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("differs from the regenerated tables"), std::string::npos) << r.out;
}

}  // namespace

namespace {

TEST_F(StrokesTool, TrainWritesAModelBufferThatTryAndDumpRead) {
  std::string samples;
  for (int seed = 1; seed <= 3; ++seed) {
    const ToolRun s = run("synth infinity --seed " + std::to_string(seed));
    ASSERT_EQ(s.status, 0) << s.out;
    samples += " " + write("inf" + std::to_string(seed) + ".json", s.out);
  }
  const std::string model = (dir / "model.bin").string();
  const ToolRun t = run("train" + samples + " -m " + model);
  ASSERT_EQ(t.status, 0) << t.out;
  EXPECT_NE(t.out.find("trained symbol 513 (slot 0)"), std::string::npos) << t.out;
  EXPECT_EQ(fs::file_size(model), sizeof(TrainedModelType));

  // Seed 77 is not among the training seeds 1 to 3, so a match shows that the model fits a new
  // drawing and not just its own samples.
  const ToolRun held = run("synth infinity --seed 77");
  const ToolRun r = run("try " + write("held.json", held.out) + " --model " + model);
  ASSERT_EQ(r.status, 0) << r.out;
  // Searching backwards from position 0 matches at the start alone, so the gesture has to be the
  // first thing printed.
  EXPECT_EQ(r.out.rfind("gesture 15 (user 0)", 0), 0u) << r.out;

  const ToolRun d = run("dump " + model);
  ASSERT_EQ(d.status, 0) << d.out;
  // Slots and symbol numbers run in parallel, slot 0 being symbol 513 and slot 1 symbol 514.
  EXPECT_NE(d.out.find("slot 0 (symbol 513): defined, strokes 1"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("slot 1 (symbol 514): free"), std::string::npos) << d.out;

  // The same samples again are taken for the symbol just trained: refused,
  // the buffer unchanged.
  std::ifstream before(model, std::ios::binary);
  // The bytes are taken before the second training because that run names the same file. The
  // parentheses around the first iterator keep the compiler from reading the line as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
  const ToolRun again = run("train" + samples + " -m " + model);
  EXPECT_NE(again.status, 0);
  EXPECT_NE(again.out.find("strokes: training refused"), std::string::npos) << again.out;
  std::ifstream after(model, std::ios::binary);
  EXPECT_EQ(bytes, std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()));
}

// A drawing file far larger than any drawing the engine takes is refused by
// its size, before it is read and parsed; one that fits is judged by its
// points.
TEST_F(StrokesTool, AHugeDrawingFileIsRefusedByItsSize) {
  const std::string huge = write("huge.json", runOfPoints(100000));  // 1.3 MB
  // The test rests on this: a file of 1048576 bytes or less would get past the size check and be
  // refused for its points instead.
  ASSERT_GT(fs::file_size(huge), 1u << 20);
  for (const std::string& args : {"try " + huge, "train " + huge + " -m " + (dir / "m.bin").string()}) {
    SCOPED_TRACE(args);
    const ProgramRun r = runProgram(programPath("strokes") + " " + args);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.err.size(), 1u) << r.errText();
    EXPECT_EQ(r.err[0],
              "strokes: " + huge + ": larger than 1048576 bytes (a drawing the engine takes has at most 360 points)");
  }
  EXPECT_FALSE(fs::exists(dir / "m.bin"));
  // 2000 points make about 22 KB, well below the size limit, so this file is read and parsed and
  // then fails on its number of samples.
  const ToolRun fits = run("try " + write("fits.json", runOfPoints(2000)));
  EXPECT_EQ(fits.status, 1);
  EXPECT_NE(fits.out.find("the engine takes at most 90 samples per drawing"), std::string::npos) << fits.out;
}

// A refused training is told once, by the tool, with its reason; the
// engine's own log lines stay out unless asked for.
TEST_F(StrokesTool, ARefusedTrainingIsOneErrorLine) {
  const std::string c = write("c1.json", run("synth C").out);
  const ProgramRun r = runProgram(programPath("strokes") + " train " + c + " -m " + (dir / "m.bin").string());
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(r.err.size(), 1u) << r.errText();
  EXPECT_EQ(r.err[0], "strokes: training refused: " + c + " (drawing 1) is taken for the built-in C");
  // With --log-level 3 the engine's own lines join the tool's message, so the text is looked for
  // in the whole error stream and not in a single line.
  const ProgramRun logged =
      runProgram(programPath("strokes") + " --log-level 3 train " + c + " -m " + (dir / "m.bin").string());
  EXPECT_EQ(logged.status, 1);
  EXPECT_NE(logged.errText().find("Symbol training failed!"), std::string::npos) << logged.errText();
  EXPECT_FALSE(fs::exists(dir / "m.bin"));
}

TEST_F(StrokesTool, DumpRefusesAFileOfTheWrongSize) {
  const ToolRun d = run("dump " + write("short.bin", "abc"));
  EXPECT_NE(d.status, 0);
  EXPECT_NE(d.out.find("a model buffer holds 7520 bytes"), std::string::npos) << d.out;
  // A "strokes" member of the wrong kind is refused before the model file is created, so the
  // failed run leaves nothing behind.
  const ToolRun t = run("train " + write("bad.json", "{\"strokes\": 3}") + " -m " + (dir / "m.bin").string());
  EXPECT_NE(t.status, 0);
  EXPECT_FALSE(fs::exists(dir / "m.bin"));
}

}  // namespace

namespace {

// Files: inputs only from regular files (or standard input) of bounded size,
// outputs only over a regular file or none, through a new file renamed at
// the end, and a lost write to standard output is a failure.
TEST_F(StrokesTool, FilesFollowTheRulesOfTheOtherTools) {
  const std::string drawing = write("c.json", run("synth C").out);
  std::string samples;
  for (int seed = 1; seed <= 3; ++seed) {
    samples +=
        " " + write("inf" + std::to_string(seed) + ".json", run("synth infinity --seed " + std::to_string(seed)).out);
  }
  const std::string model = (dir / "model.bin").string();
  // This training has to succeed, since the dump case with lost output and the link.bin case below
  // need a real model buffer to work on.
  ASSERT_EQ(run("train" + samples + " -m " + model).status, 0);
  std::ofstream(dir / "target.svg") << "keep";
  fs::create_symlink(dir / "target.svg", dir / "link.svg");
  fs::create_symlink(model, dir / "link.bin");
  std::ofstream(dir / "sparse");
  // The file is large in size alone and takes next to no disk space. A program that read it before
  // checking its size would go through the whole 4 GiB.
  fs::resize_file(dir / "sparse", 4ull << 30);  // 4 GiB of holes
  // Opening a FIFO for reading normally blocks until a writer comes, so a program that opened it
  // before looking at its type would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string d = dir.string();
  const struct {
    std::string args;
    const char* message;
  } cases[] = {
      {"try " + drawing + " --svg " + d + "/link.svg", "link.svg: is a symbolic link; only a regular file is replaced"},
      {"try " + drawing + " --svg " + d, "is a directory; only a regular file is replaced"},
      {"try " + drawing + " --svg /dev/null", "/dev/null: is a device"},
      {"try /dev/zero", "/dev/zero: is a device, not a regular file"},
      {"try " + d + "/fifo", "fifo: is a FIFO, not a regular file"},
      {"try " + d + "/sparse", "sparse: larger than 1048576 bytes"},
      {"try " + d, "is a directory, not a regular file"},
      {"try " + drawing + " --model /dev/zero", "/dev/zero: is a device"},
      {"try " + drawing + " --model " + d + "/fifo", "fifo: is a FIFO"},
      {"try " + drawing + " --model " + d + "/sparse", "sparse: a model buffer holds 7520 bytes"},
      {"dump /dev/zero", "/dev/zero: is a device"},
      {"dump " + d + "/fifo", "fifo: is a FIFO"},
      {"dump " + d + "/sparse", "sparse: a model buffer holds 7520 bytes"},
      {"train /dev/zero -m " + d + "/new.bin", "/dev/zero: is a device"},
      {"train " + d + "/fifo -m " + d + "/new.bin", "fifo: is a FIFO"},
      {"train" + samples + " -m /dev/full", "/dev/full: is a device; only a regular file is replaced"},
      {"train" + samples + " -m " + d + "/fifo", "fifo: is a FIFO; only a regular file is replaced"},
      {"train" + samples + " -m " + d + "/link.bin", "link.bin: is a symbolic link"},
      {"train" + samples + " -m " + d + "/sparse", "sparse: a model buffer holds 7520 bytes"},
      {"train-builtin --samples 20 --check /dev/zero", "/dev/zero: is a device"},
      {"train-builtin --samples 20 --out " + d + "/link.svg", "link.svg: is a symbolic link"},
      {"synth C > /dev/full", "standard output: write error: No space left on device"},
      {"dump " + model + " > /dev/full", "standard output: write error: No space left on device"},
      {"try " + drawing + " --json > /dev/full", "standard output: write error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun r = runProgram(programPath("strokes") + " " + c.args);
    // Refused files and lost output are failures of the run, so they end with status 1 and not
    // with the 2 of a usage error.
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.err.empty());  // train-builtin names its models first
    EXPECT_EQ(r.err.back().rfind("strokes: ", 0), 0u) << r.errText();
    EXPECT_NE(r.err.back().find(c.message), std::string::npos) << r.errText();
  }
  // The refused targets are as they were, and no new file is left beside them.
  std::ifstream kept(dir / "target.svg");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "keep");
  EXPECT_TRUE(fs::is_symlink(dir / "link.svg"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
  EXPECT_FALSE(fs::exists(dir / "new.bin"));
  // A leftover would carry the target's name with something appended, so ".bin." or ".svg." inside
  // a name gives it away, while the finished files end in .bin or .svg.
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".bin."), std::string::npos) << name;
    EXPECT_EQ(name.find(".svg."), std::string::npos) << name;
  }
  // Standard input is a drawing too.
  const ToolRun piped = run("try - < " + drawing);
  EXPECT_EQ(piped.status, 0) << piped.out;
  EXPECT_EQ(piped.out.rfind("gesture 1 (C)", 0), 0u) << piped.out;
}

}  // namespace
