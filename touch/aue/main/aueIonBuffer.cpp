// Model-buffer registry: per created use case, the host-shared buffer that
// holds its trained models (host address, DSP address, size). The table
// outlives engine open and close; a spin lock guards it, since the event path
// reads it on another host thread than the lifecycle calls that change it.
// Platform calls happen outside the lock.
#include <atomic>
#include <cstring>

#include "aueInf.h"
#include "aueMainThread.h"
#include "remote_heap.h"
#include "vsl.h"

namespace {

IonMemType sIonTrngModel[AUE_ION_ENTRIES];
std::atomic_flag sIonLock = ATOMIC_FLAG_INIT;

struct IonGuard {
  IonGuard() {
    while (sIonLock.test_and_set(std::memory_order_acquire)) {}
  }
  ~IonGuard() { sIonLock.clear(std::memory_order_release); }
  IonGuard(const IonGuard&) = delete;
  IonGuard& operator=(const IonGuard&) = delete;
};

// Entry of a handle; -1 when not recorded. Callers hold the lock.
int findEntry(AueUcHandle ucHdl) {
  if (ucHdl == nullptr) return -1;
  for (int i = 0; i < AUE_ION_ENTRIES; ++i)
    if (sIonTrngModel[i].ucHdl == ucHdl) return i;
  return -1;
}

int ucIdOf(AueUcHandle ucHdl) { return ucHdl != nullptr ? ucHdl->nUcId : -1; }

// Drops the DSP reference and unmaps; 0, or 1 (logged) when a step failed.
int releaseMapping(uint32_t vxdsp, uint32_t size) {
  if (xdsp_release_mmap(vxdsp, size) != 0) {
    AUE_LOG(4, "[AueIonBufferPop]: xdsp_release_mmap failed!");
    return 1;
  }
  if (apps_mem_request_unmap64(vxdsp, size) != 0) {
    AUE_LOG(4, "[AueIonBufferPop]: apps_mem_request_map64 failed, size: %d", static_cast<int>(size));
    return 1;
  }
  return 0;
}

}  // namespace

int AueIonBufferPush(AueUcHandle ucHdl, int nUcId) {
  if (ucHdl == nullptr || nUcId < 0 || nUcId >= AUE_UC_MAXUSERCASES) return AUE_EBADPARAM;
  IonGuard g;
  for (IonMemType& e : sIonTrngModel) {
    if (e.ucHdl != nullptr) continue;
    std::memset(&e, 0, sizeof e);
    e.ucHdl = ucHdl;
    e.nUcId = static_cast<uint32_t>(nUcId);
    return AUE_SUCCESS;
  }
  AUE_LOG(4, "[AueIonBufferPush]: Exceed maximum user case than supported!");
  return AUE_ENOSWRES;
}

int AueIonBufferAlloc(AueUcHandle ucHdl, int nIonAllocBufSize, uint64_t* bufferAddr) {
  if (ucHdl == nullptr || ucHdl->pAueHdl == nullptr || bufferAddr == nullptr) return AUE_EBADPARAM;
  if (nIonAllocBufSize <= 0) {
    AUE_LOG(4, "[AueAllocIonMem]: apps_mem_request_map64 failed, size:%d", nIonAllocBufSize);
    return AUE_EBADPARAM;
  }
  const ZebHandle zeb = ucHdl->pAueHdl->mZebHdl;
  const int heapId =
      (zeb != nullptr && zeb->pBImgCtxt != nullptr) ? zeb->pBImgCtxt->sFwkConfig.sGeneralConfig.nIonHeapId : 0;
  const uint32_t size = static_cast<uint32_t>(nIonAllocBufSize);
  uint64_t vapps = 0;
  uint64_t vxdsp = 0;
  if (apps_mem_request_map64(heapId, 0, 0, 0, static_cast<int64_t>(size), &vapps, &vxdsp) != 0) {
    AUE_LOG(4, "[AueAllocIonMem]: apps_mem_request_map64 failed, size:%d", nIonAllocBufSize);
    return AUE_ENOSWRES;
  }
  // The DSP is 32-bit: an address beyond that cannot be recorded.
  if (vxdsp > 0xFFFFFFFFu) {
    AUE_LOG(4, "[AueAllocIonMem]: apps_mem_request_map64 failed, size:%d", nIonAllocBufSize);
    (void)apps_mem_request_unmap64(vxdsp, size);
    return AUE_ENOSWRES;
  }
  const uint32_t dsp = static_cast<uint32_t>(vxdsp);
  if (xdsp_addref_mmap(dsp, size, 0) != 0) {
    AUE_LOG(4, "[AueAllocIonMem]: xdsp_addref_mmap failed!");
    (void)apps_mem_request_unmap64(vxdsp, size);
    return AUE_ENOSWRES;
  }
  // The buffer is reached only through its DSP address.
  void* mem = remote_heap_dsp_ptr(dsp, size);
  if (mem != nullptr) std::memset(mem, 0, size);
  AUE_LOG(2, "[AueAllocIonMem]: model buffer is %d Bytes @0x%x%x(apps) @0x%x%x(xdsp):", nIonAllocBufSize,
          static_cast<unsigned>(vapps >> 32), static_cast<unsigned>(vapps & 0xFFFFFFFFu),
          static_cast<unsigned>(vxdsp >> 32), static_cast<unsigned>(vxdsp & 0xFFFFFFFFu));
  IonMemType old{};
  bool found = false;
  {
    IonGuard g;
    const int i = findEntry(ucHdl);
    if (i >= 0) {
      found = true;
      old = sIonTrngModel[i];
      sIonTrngModel[i].Vapps = vapps;
      sIonTrngModel[i].Vxdsp = dsp;
      sIonTrngModel[i].nSize = size;
    }
  }
  if (!found) {
    AUE_LOG(4, "[AueIonBufferSet]: User case %d not initialized yet!", ucIdOf(ucHdl));
    AUE_LOG(4, "[AueAllocIonMem]: AueIonBufferSet failed!");
    (void)releaseMapping(dsp, size);
    return AUE_ENOSWRES;
  }
  // A buffer the entry held before is given back, not leaked.
  if (old.Vxdsp != 0) (void)releaseMapping(old.Vxdsp, old.nSize);
  *bufferAddr = vapps;
  return AUE_SUCCESS;
}

int AueIonBufferGetVxdsp(AueUcHandle ucHdl, uint32_t* pBufferXdspAddr) {
  if (pBufferXdspAddr == nullptr) return AUE_EBADPARAM;
  {
    IonGuard g;
    const int i = findEntry(ucHdl);
    if (i >= 0) {
      *pBufferXdspAddr = sIonTrngModel[i].Vxdsp;
      return AUE_SUCCESS;
    }
  }
  AUE_LOG(4, "User case %d not initialized yet!", ucIdOf(ucHdl));
  return AUE_EFAIL;
}

int AueIonBufferGetVapps(int nUcId, uint64_t* pBufferAppsAddr, int* pBufferSize) {
  if (pBufferAppsAddr == nullptr || pBufferSize == nullptr) return AUE_EBADPARAM;
  {
    IonGuard g;
    for (const IonMemType& e : sIonTrngModel) {
      // Freed entries answer nothing.
      if (e.ucHdl == nullptr || static_cast<int64_t>(e.nUcId) != nUcId) continue;
      *pBufferAppsAddr = e.Vapps;
      *pBufferSize = static_cast<int>(e.nSize);
      return AUE_SUCCESS;
    }
  }
  AUE_LOG(4, "User case %d not initialized yet!", nUcId);
  return AUE_EFAIL;
}

int AueIonBufferSet(AueUcHandle ucHdl, uint64_t appsAddr, uint64_t dspAddr, int size) {
  {
    IonGuard g;
    const int i = findEntry(ucHdl);
    if (i >= 0 && size >= 0) {
      sIonTrngModel[i].Vapps = appsAddr;
      sIonTrngModel[i].Vxdsp = static_cast<uint32_t>(dspAddr);
      sIonTrngModel[i].nSize = static_cast<uint32_t>(size);
      return AUE_SUCCESS;
    }
  }
  AUE_LOG(4, "[AueIonBufferSet]: User case %d not initialized yet!", ucIdOf(ucHdl));
  return AUE_EFAIL;
}

int AueIonBufferPop(AueUcHandle ucHdl) {
  IonMemType e{};
  {
    IonGuard g;
    const int i = findEntry(ucHdl);
    if (i < 0) return AUE_SUCCESS;
    e = sIonTrngModel[i];
  }
  if (e.Vxdsp != 0 && releaseMapping(e.Vxdsp, e.nSize) != 0) return AUE_EFAIL;
  AUE_LOG(2, "[AueIonBufferPop]: model buffer free succeeded @0x%x(xdsp), size: %d", static_cast<unsigned>(e.Vxdsp),
          static_cast<int>(e.nSize));
  {
    IonGuard g;
    const int i = findEntry(ucHdl);
    // The whole entry goes: the next push starts from nothing.
    if (i >= 0) std::memset(&sIonTrngModel[i], 0, sizeof sIonTrngModel[i]);
  }
  return AUE_SUCCESS;
}

IonMemType AueIonBufferEntry(int index) {
  IonMemType e{};
  if (index < 0 || index >= AUE_ION_ENTRIES) return e;
  IonGuard g;
  return sIonTrngModel[index];
}
