// Host programs run by tests, with their outputs captured in files.
#include "program_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// A last line without a newline still counts, and a file that cannot be opened gives no lines.
std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace

std::string ProgramRun::errText() const {
  std::string all;
  for (const std::string& l : err) all += l + "\n";
  return all;
}

ProgramRun runProgram(const std::string& command) {
  // The process id keeps parallel test processes apart, this counter the successive calls within
  // one.
  static int n = 0;
  const std::string base = (std::filesystem::temp_directory_path() /
                            ("program_run_" + std::to_string(::getpid()) + "_" + std::to_string(n++)))
                               .string();
  const std::string outFile = base + ".out", errFile = base + ".err";
  // The braces make the redirections cover a whole command line such as "a; b", while a
  // redirection inside it still takes precedence.
  const std::string cmd = "{ " + command + " ; } >" + outFile + " 2>" + errFile;
  const int st = std::system(cmd.c_str());
  ProgramRun r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = linesOf(outFile);
  r.err = linesOf(errFile);
  std::filesystem::remove(outFile);
  std::filesystem::remove(errFile);
  return r;
}

std::string programPath(const std::string& name) {
  return std::string(TOUCH_BINARY_DIR) + "/tools/" + name + "/" + name;
}

ProgramOutput runProgramMerged(const std::string& name, const std::string& args) {
  ProgramOutput r;
  FILE* p = ::popen((programPath(name) + " " + args + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The pipe was read to its end first, so a program with much output is not left blocked on a
  // full pipe while pclose waits for it.
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}
