// Allocation failure injection and leak checks over the platform heap
// (__wrap_malloc and friends, which every MM_malloc reaches).
//
//   HeapSnapshot before;
//   { FailNthAlloc fail(2); EXPECT_EQ(Create(&h), 1); }   // 2nd allocation fails
//   EXPECT_EQ(before.leaked_blocks(), 0);
//
// Sweep every allocation of an operation until one run sees no failure:
//   for (int k = 1;; ++k) { FailNthAlloc fail(k); run(); if (!fail.fired()) break; }
#pragma once

#include <cstddef>
#include <cstdint>

class FailNthAlloc {
 public:
  explicit FailNthAlloc(int k);  // the k-th allocation from now fails once
  ~FailNthAlloc();               // disarms a failure that did not happen
  FailNthAlloc(const FailNthAlloc&) = delete;
  FailNthAlloc& operator=(const FailNthAlloc&) = delete;
  bool fired() const;  // the failure has happened
};

class HeapSnapshot {
 public:
  HeapSnapshot();  // records live blocks and bytes now
  // Blocks and bytes live now beyond the snapshot (negative: more released).
  long long leaked_blocks() const;
  long long leaked_bytes() const;

 private:
  size_t blocks_;
  size_t bytes_;
};
