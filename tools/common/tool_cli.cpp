// Version text, log level and error lines of the host programs.
#include "tool_cli.h"

#include <cstdio>
#include <cstdlib>

#include "kora.h"
#include "tool_files.h"

namespace touchtools {

std::string versionText(const std::string& program) {
  uint32_t major = 0, minor = 0, revision = 0;
  kora_get_version(&major, &minor, &revision);
  return program + " (touch algorithm " + std::to_string(major) + "." + std::to_string(minor) + "." +
         std::to_string(revision) + ")";
}

// The level goes into the environment, so it has effect only when set before the engine reads
// TOUCH_LOG_LEVEL. The last argument 1 lets the option replace a value inherited from the shell.
bool setLogLevel(int level) {
  if (level < 0 || level > 100) return false;
  return ::setenv("TOUCH_LOG_LEVEL", std::to_string(level).c_str(), 1) == 0;
}

void printError(const std::string& program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
}

int failWith(const std::string& program, const std::string& message, int status) {
  printError(program, message);
  return status;
}

int finish(const std::string& program, int status) {
  // A loss is told once, however often a program finishes its output.
  static bool lost = false;
  std::string error;
  // Once a loss is recorded the flush is skipped, so later calls return kExitFailure silently,
  // whatever status they were given.
  if (!lost && flushStandardOutput(error)) return status;
  if (!lost) printError(program, error);
  lost = true;
  return kExitFailure;
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up are copied as they are; as negative chars they
  // would pass the control character test below.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace touchtools
