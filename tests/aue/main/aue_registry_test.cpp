// The model-buffer registry against the remote heap's counts.
#include <gtest/gtest.h>

#include <cstring>

#include "aue_rig.h"
#include "log_capture.h"
#include "remote_heap.h"

namespace {

// The registry is reached through free functions and outlives a single test, so entries are popped
// both before and after each one. ctx holds hand-made contexts of use case 0 whose addresses serve
// as handles; nothing here goes through AueInit or AueUcInit.
class Registry : public testing::Test {
 protected:
  void SetUp() override {
    // Pops come before the heap reset, so that buffers still registered are released against the
    // heap that mapped them.
    clear();
    remote_heap_reset();
    ASSERT_TRUE(rig.open());
    // Has to follow open(), which sets the engine handle stored in the contexts.
    for (int i = 0; i < 4; ++i) ctx[i] = {0, rig.h};
  }
  void TearDown() override {
    // Runs while the rig member still exists, so the contexts being popped still point to an open
    // engine.
    clear();
    remote_heap_reset();
  }
  static void clear() {
    for (int i = 0; i < AUE_ION_ENTRIES; ++i) {
      // A copy of the entry, so the pop can change the slot without affecting the handle passed to
      // it.
      const IonMemType e = AueIonBufferEntry(i);
      if (e.ucHdl != nullptr) {
        EXPECT_EQ(AueIonBufferPop(e.ucHdl), 0);
      }
    }
  }
  AueRig rig;
  AueUcCommonContext ctx[4];
};

TEST_F(Registry, FourthPushIsRefusedAndFreedEntriesAreReusedInSlotOrder) {
  EXPECT_EQ(AueIonBufferPush(&ctx[0], 0), 0);
  EXPECT_EQ(AueIonBufferPush(&ctx[1], 2), 0);
  EXPECT_EQ(AueIonBufferPush(&ctx[2], 0), 0);
  LogCapture log;
  EXPECT_EQ(AueIonBufferPush(&ctx[3], 0), AUE_ENOSWRES);
  EXPECT_TRUE(log.contains("[AueIonBufferPush]: Exceed maximum user case than supported!"));
  clear();
  // H1 (use case 0), H2 (use case 2), pop H1, H3 (use case 0): H3 takes entry 0.
  ASSERT_EQ(AueIonBufferPush(&ctx[0], 0), 0);
  ASSERT_EQ(AueIonBufferPush(&ctx[1], 2), 0);
  ASSERT_EQ(AueIonBufferPop(&ctx[0]), 0);
  ASSERT_EQ(AueIonBufferPush(&ctx[2], 0), 0);
  EXPECT_EQ(AueIonBufferEntry(0).ucHdl, &ctx[2]);
  // Popping a neighbour does not move the remaining entries: the second handle stays in entry 1.
  EXPECT_EQ(AueIonBufferEntry(1).ucHdl, &ctx[1]);
  // Popping an unknown handle counts as success, so callers may pop without knowing whether a push
  // took place.
  EXPECT_EQ(AueIonBufferPop(&ctx[3]), 0) << "a handle never pushed";
}

TEST_F(Registry, BufferLifecycleAndAFreedEntryTakenByAnotherUseCase) {
  ASSERT_EQ(AueIonBufferPush(&ctx[0], AUE_UC_STROKE), 0);
  uint64_t vapps = 0;
  ASSERT_EQ(AueIonBufferAlloc(&ctx[0], 8192, &vapps), 0);
  remote_heap_counts c = remote_heap_get_counts();
  EXPECT_EQ(c.live_areas, 1u);
  EXPECT_EQ(c.live_refs, 1u);
  // FakeFwk's constructor puts this id into the general configuration.
  EXPECT_EQ(c.last_heap_id, 25) << "heap id of the framework configuration";
  // vapps is an address of the remote heap, so it is translated to a host pointer before the test
  // reads the bytes, which must start out zeroed.
  const uint8_t* host = static_cast<const uint8_t*>(remote_heap_host_ptr(vapps, 8192));
  ASSERT_NE(host, nullptr);
  for (int i = 0; i < 8192; ++i) ASSERT_EQ(host[i], 0) << i;
  uint64_t gotApps = 0;
  int gotSize = 0;
  // This lookup goes by use case id, while AueIonBufferGetVxdsp below goes by handle; both must
  // find the same entry.
  ASSERT_EQ(AueIonBufferGetVapps(AUE_UC_STROKE, &gotApps, &gotSize), 0);
  EXPECT_EQ(gotApps, vapps);
  EXPECT_EQ(gotSize, 8192);
  uint32_t dsp = 0;
  ASSERT_EQ(AueIonBufferGetVxdsp(&ctx[0], &dsp), 0);
  EXPECT_NE(remote_heap_dsp_ptr(dsp, 8192), nullptr);

  ASSERT_EQ(AueIonBufferPop(&ctx[0]), 0);
  c = remote_heap_get_counts();
  EXPECT_EQ(c.live_areas, 0u);
  EXPECT_EQ(c.unmaps, 1u);
  EXPECT_EQ(AueIonBufferGetVapps(AUE_UC_STROKE, &gotApps, &gotSize), AUE_EFAIL) << "a freed entry answers nothing";

  // The blob use case takes the freed entry: it inherits no buffer.
  ASSERT_EQ(AueIonBufferPush(&ctx[1], AUE_UC_BLOB), 0);
  EXPECT_EQ(AueIonBufferEntry(0).ucHdl, &ctx[1]);
  // An address left over from the first owner would make the next pop unmap the same buffer twice.
  // With 0 here that pop logs size 0 and the unmap count stays at 1.
  EXPECT_EQ(AueIonBufferEntry(0).Vxdsp, 0u);
  LogCapture log;
  ASSERT_EQ(AueIonBufferPop(&ctx[1]), 0);
  EXPECT_TRUE(log.contains("[AueIonBufferPop]: model buffer free succeeded @0x0(xdsp), size: 0")) << log.dump();
  c = remote_heap_get_counts();
  EXPECT_EQ(c.unmaps, 1u) << "no second unmap";
  EXPECT_EQ(c.refused, 0u);
}

TEST_F(Registry, FailedAllocationsLeaveNoMappingAndKeepThePreviousBuffer) {
  uint64_t vapps = 0;
  {
    SCOPED_TRACE("handle not recorded");
    LogCapture log;
    // The context was not pushed, so the allocation fails at the point of recording its result,
    // and the counts of 0 show that the mapping and its reference were given back.
    EXPECT_EQ(AueIonBufferAlloc(&ctx[0], 8192, &vapps), AUE_ENOSWRES);
    EXPECT_TRUE(log.contains("[AueAllocIonMem]: AueIonBufferSet failed!"));
    EXPECT_EQ(remote_heap_get_counts().live_areas, 0u);
    EXPECT_EQ(remote_heap_get_counts().live_refs, 0u);
  }
  ASSERT_EQ(AueIonBufferPush(&ctx[0], AUE_UC_STROKE), 0);
  ASSERT_EQ(AueIonBufferAlloc(&ctx[0], 8192, &vapps), 0);
  // Kept to compare with after each failure: the entry must still describe the 8192-byte buffer,
  // since that one remains mapped.
  const IonMemType first = AueIonBufferEntry(0);
  struct Case {
    remote_heap_op op;
    const char* log;
  };
  // The two refusals hit different depths. When the map fails there is nothing to undo; when the
  // reference fails the new area is already mapped and must be released, or live_areas would be 2.
  for (Case c : {Case{REMOTE_HEAP_OP_MAP, "[AueAllocIonMem]: apps_mem_request_map64 failed, size:4096"},
                 Case{REMOTE_HEAP_OP_ADDREF, "[AueAllocIonMem]: xdsp_addref_mmap failed!"}}) {
    SCOPED_TRACE(c.log);
    LogCapture log;
    remote_heap_refuse_next(c.op);
    uint64_t other = 0;
    EXPECT_EQ(AueIonBufferAlloc(&ctx[0], 4096, &other), AUE_ENOSWRES);
    EXPECT_TRUE(log.contains(c.log)) << log.dump();
    EXPECT_EQ(remote_heap_get_counts().live_areas, 1u) << "only the earlier buffer is mapped";
    const IonMemType now = AueIonBufferEntry(0);
    EXPECT_EQ(now.Vxdsp, first.Vxdsp);
    EXPECT_EQ(now.nSize, first.nSize);
    EXPECT_EQ(now.Vapps, first.Vapps);
  }
  {
    SCOPED_TRACE("a second alloc replaces the buffer and releases the old one");
    uint64_t second = 0;
    // Now that nothing is refused the same call succeeds, and a single live area of 4096 bytes
    // shows that the 8192-byte one is gone.
    ASSERT_EQ(AueIonBufferAlloc(&ctx[0], 4096, &second), 0);
    EXPECT_EQ(remote_heap_get_counts().live_areas, 1u);
    EXPECT_EQ(remote_heap_get_counts().live_refs, 1u);
    EXPECT_EQ(AueIonBufferEntry(0).nSize, 4096u);
  }
  EXPECT_EQ(AueIonBufferAlloc(nullptr, 4096, &vapps), AUE_EBADPARAM);
  EXPECT_EQ(AueIonBufferAlloc(&ctx[0], 0, &vapps), AUE_EBADPARAM);
  // A valid pointer without an engine handle is refused like a null one.
  AueUcCommonContext unbound{0, nullptr};
  EXPECT_EQ(AueIonBufferAlloc(&unbound, 4096, &vapps), AUE_EBADPARAM);
  uint32_t dsp = 0;
  LogCapture log;
  // This context was not pushed either. The 0 in the message is its use case id.
  EXPECT_EQ(AueIonBufferGetVxdsp(&ctx[3], &dsp), AUE_EFAIL);
  EXPECT_TRUE(log.contains("User case 0 not initialized yet!"));
}

TEST_F(Registry, PopFailuresKeepTheEntry) {
  ASSERT_EQ(AueIonBufferPush(&ctx[0], AUE_UC_STROKE), 0);
  uint64_t vapps = 0;
  ASSERT_EQ(AueIonBufferAlloc(&ctx[0], 8192, &vapps), 0);
  // The refusal applies to the next release alone. The entry keeps its handle after the failed
  // pop, so the second pop can find the buffer again and free it; an entry cleared too early would
  // leave the area mapped.
  remote_heap_refuse_next(REMOTE_HEAP_OP_RELEASE);
  EXPECT_EQ(AueIonBufferPop(&ctx[0]), AUE_EFAIL);
  EXPECT_EQ(AueIonBufferEntry(0).ucHdl, &ctx[0]);
  EXPECT_EQ(AueIonBufferPop(&ctx[0]), 0);
  EXPECT_EQ(remote_heap_get_counts().live_areas, 0u);
}

}  // namespace
