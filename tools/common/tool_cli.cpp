// Version text, log level and error lines of the host programs.
#include "tool_cli.h"

#include <cstdio>
#include <cstdlib>

#include "kora.h"

namespace touchtools {

std::string versionText(const std::string& program) {
  uint32_t major = 0, minor = 0, revision = 0;
  kora_get_version(&major, &minor, &revision);
  return program + " (touch algorithm " + std::to_string(major) + "." + std::to_string(minor) + "." +
         std::to_string(revision) + ")";
}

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

std::string jsonString(const std::string& s) {
  std::string out = "\"";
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
