// Calls that must come back: a test that hangs would hold every later one,
// so a call that does not return in time ends the binary with its name.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

template <typename T>
T within(std::future<T>& f, const char* what) {
  if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return\n", what);
    std::_Exit(1);
  }
  return f.get();
}

// f run on a thread of its own, its result awaited as within() does.
template <typename F>
auto bounded(const char* what, F f) {
  auto fut = std::async(std::launch::async, f);
  return within(fut, what);
}
