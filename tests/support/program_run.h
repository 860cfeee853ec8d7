// Runs a host program through the shell for tests of its command line: exit
// status, standard output and standard error, each split into lines.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::string errText() const;  // standard error joined by newlines
};

// `command` is a shell command line (redirections allowed); standard output
// and standard error are captured unless the command redirects them.
ProgramRun runProgram(const std::string& command);

// The path of a built host program: TOUCH_BINARY_DIR/tools/NAME/NAME.
std::string programPath(const std::string& name);

// What a program printed, standard error merged into its output as written.
struct ProgramOutput {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
};

// Runs the built host program NAME with `args` (a shell argument string).
ProgramOutput runProgramMerged(const std::string& name, const std::string& args);
