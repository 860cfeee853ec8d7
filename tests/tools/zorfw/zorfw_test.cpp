// zorfw as a program: the files it writes are what the driver downloads, and
// bad input is one line with the usage status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "program_run.h"
#include "sim_firmware.h"

namespace {

using Result = ProgramOutput;

Result program(const std::string& args) { return runProgramMerged("zorfw", args); }

// A path that cannot be opened gives an empty vector, so a missing output file shows up as a
// mismatch with the expected bytes.
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string temp_path(const char* name) { return std::string(TOUCH_BINARY_DIR) + "/" + name; }

TEST(ZorfwProgram, WritesTheImageAndTheContainerTheGeneratorBuilds) {
  const std::string bare = temp_path("zorfw_bare.bin");
  // Only -o is given, so the comparison below pins the defaults: one image of 10240 words and kind
  // 1, written bare, without a container.
  Result r = program("-o " + bare);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(file_bytes(bare), sim_firmware_bytes(sim_firmware_image(10240, 1)));

  const std::string blob = temp_path("zorfw_blob.bin");
  // Each --kind adds an image, and both share the one --words value. The container is expected to
  // hold them in command-line order, kind 1 before kind 4.
  r = program("--kind 1 --kind 4 --words 8192 --json -o " + blob);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\"images\":2"), std::string::npos) << r.out;
  EXPECT_EQ(file_bytes(blob), sim_firmware_container({sim_firmware_image(8192, 1), sim_firmware_image(8192, 4)}));
  std::remove(bare.c_str());
  std::remove(blob.c_str());
}

TEST(ZorfwProgram, BadInputIsRefusedWithTheUsageStatus) {
  EXPECT_EQ(program("--kind 3 -o x.bin").status, 2);
  EXPECT_EQ(program("--words 2 -o x.bin").status, 2);
  EXPECT_EQ(program("--kind 1 --kind 2 --kind 4 --kind 8 --words 20000 -o x.bin").status, 2);
  // Without arguments a non-zero status is enough, whereas the refusals above must give exactly 2.
  EXPECT_NE(program("").status, 0);
  EXPECT_EQ(program("--help").status, 0);
}

}  // namespace
