// RAII capture of the platform debug log for tests.
//
//   LogCapture log;
//   ...code under test...
//   EXPECT_TRUE(log.contains("ZEB power voting failed"));
//   EXPECT_EQ(log.count_at_level(3), 1);
//
// One capture is active at a time; constructing one drops earlier lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct LoggedLine {
  int level;
  std::string text;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LoggedLine> lines() const;
  // Lines whose text contains `text` (any level, or the given level).
  bool contains(std::string_view text) const;
  int count(std::string_view text) const;
  int count(std::string_view text, int level) const;
  int count_at_level(int level) const;
  // Drops the lines captured so far; capturing goes on.
  void clear();
  // All lines, one per row with their level, for failure messages.
  std::string dump() const;
};
