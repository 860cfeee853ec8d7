/*
 * Hands the host log's capture to a test as an object: the constructor begins it, the destructor
 * ends it, and the queries between them read what was logged. Nothing is cached: each query goes
 * through lines(), which copies the lines out afresh, so a line logged between two queries shows
 * up in the second.
 */
#include "log_capture.h"

#include "vsl.h"

LogCapture::LogCapture() { host_log_capture_begin(); }
LogCapture::~LogCapture() { host_log_capture_end(); }

std::vector<LoggedLine> LogCapture::lines() const {
  std::vector<LoggedLine> out;
  // The end is found by the null the host returns, not by a count.
  for (size_t i = 0;; ++i) {
    int level = 0;
    const char* t = host_log_capture_line(i, &level);
    if (t == nullptr) break;
    out.push_back(LoggedLine{level, t});
  }
  return out;
}

bool LogCapture::contains(std::string_view text) const { return count(text) > 0; }

int LogCapture::count(std::string_view text) const {
  int n = 0;
  for (const LoggedLine& l : lines()) n += l.text.find(text) != std::string::npos ? 1 : 0;
  return n;
}

int LogCapture::count(std::string_view text, int level) const {
  int n = 0;
  for (const LoggedLine& l : lines()) n += (l.level == level && l.text.find(text) != std::string::npos) ? 1 : 0;
  return n;
}

int LogCapture::count_at_level(int level) const {
  int n = 0;
  for (const LoggedLine& l : lines()) n += l.level == level ? 1 : 0;
  return n;
}

void LogCapture::clear() { host_log_capture_begin(); }

std::string LogCapture::dump() const {
  std::string s;
  for (const LoggedLine& l : lines()) s += "[" + std::to_string(l.level) + "] " + l.text + "\n";
  return s;
}
