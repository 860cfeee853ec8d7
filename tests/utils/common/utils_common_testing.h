// Exact-line checks over the shared log capture, for the container, trace
// and ring tests.
#pragma once

#include <cstddef>
#include <string>

#include "log_capture.h"

// Lines whose level and whole text match.
inline size_t countLines(const LogCapture& log, int level, const std::string& text) {
  size_t n = 0;
  for (const LoggedLine& l : log.lines()) {
    if (l.level == level && l.text == text) {
      ++n;
    }
  }
  return n;
}

inline bool hasLine(const LogCapture& log, int level, const std::string& text) {
  return countLines(log, level, text) > 0;
}
