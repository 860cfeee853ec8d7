// One of the driver's locks (command or data) held for a scope; the critical
// sections are recursive, so a holder may take it again.
#pragma once

#include "mmOSAL.h"

class ZorLock {
 public:
  explicit ZorLock(MM_HANDLE h) : h_(h) { (void)MM_CriticalSection_Enter(h_); }
  ~ZorLock() { (void)MM_CriticalSection_Leave(h_); }
  ZorLock(const ZorLock&) = delete;
  ZorLock& operator=(const ZorLock&) = delete;

 private:
  MM_HANDLE h_;
};
