// Debug log of the support-library stand-in, with an in-memory capture.
#include "vsl.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace {

struct Line {
  int level;
  std::string text;
};

std::mutex g_lock;
// Atomic because it is read outside g_lock.
std::atomic<void (*)(int, const char*)> g_hook{nullptr};
std::atomic<bool> g_capturing{false};
std::deque<Line> g_lines;

// The environment is read once, at the first call, so later changes to the variable have no
// effect. Unset, empty, non-numeric or outside 0 to 100 gives 3.
int threshold() {
  static const int level = [] {
    const char* v = std::getenv("TOUCH_LOG_LEVEL");
    if (v == nullptr || *v == '\0') return 3;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (end == v || n < 0 || n > 100) return 3;
    return static_cast<int>(n);
  }();
  return level;
}

const char* base_name(const char* path) {
  if (path == nullptr) return "?";
  const char* s = std::strrchr(path, '/');
  return s != nullptr ? s + 1 : path;
}

void emit(int level, const char* file, int line, const char* text) {
  // The hook runs before g_lock is taken, so it may call the capture functions without deadlocking
  // on this mutex.
  if (void (*hook)(int, const char*) = g_hook.load()) hook(level, text);
  // Held over both the capture and the print, so the two keep the same order of messages across
  // threads.
  std::lock_guard<std::mutex> g(g_lock);
  if (g_capturing) g_lines.push_back(Line{level, text});
  if (level >= threshold()) {
    if (file != nullptr) {
      std::fprintf(stderr, "[%d] %s:%d: %s\n", level, base_name(file), line, text);
    } else {
      std::fprintf(stderr, "[%d] %s\n", level, text);
    }
  }
}

}  // namespace

extern "C" {

void VSL_debug_v2(int level, const char* file, int line, const char* fmt, ...) {
  // A message nobody prints, captures or hooks is not formatted: the frame
  // path logs its progress at a level the default threshold hides.
  if (level < threshold() && !g_capturing.load() && g_hook.load() == nullptr) return;
  char buf[1024];
  if (fmt == nullptr) {
    buf[0] = '\0';
  } else {
    va_list ap;
    va_start(ap, fmt);
    // Text longer than 1023 characters is cut to fit, and the result is still terminated.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
  }
  emit(level, file, line, buf);
}

void VSL_debug(int level, const char* msg) { emit(level, nullptr, 0, msg != nullptr ? msg : ""); }

void host_log_set_hook(void (*hook)(int level, const char* text)) { g_hook.store(hook); }

// Starting a capture drops the lines of the previous one; ending it keeps them, so they can be
// read afterwards.
void host_log_capture_begin(void) {
  std::lock_guard<std::mutex> g(g_lock);
  g_lines.clear();
  g_capturing = true;
}

void host_log_capture_end(void) {
  std::lock_guard<std::mutex> g(g_lock);
  g_capturing = false;
}

int host_log_capture_active(void) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_capturing ? 1 : 0;
}

size_t host_log_capture_count(void) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_lines.size();
}

const char* host_log_capture_line(size_t i, int* level) {
  std::lock_guard<std::mutex> g(g_lock);
  if (i >= g_lines.size()) return nullptr;
  if (level != nullptr) *level = g_lines[i].level;
  // The pointer refers to the stored string itself. Lines appended later do not move it, but the
  // next host_log_capture_begin() destroys it, so copy the text if it must live longer.
  return g_lines[i].text.c_str();
}

}  // extern "C"
