// Working memory of the recognizer: the island record, the sixteen training
// buffers and the training scratch, created at the classifier's init and freed
// at its de-init.
#include "vammem.h"

#include <cstring>

#include "mmOSAL.h"
#include "vsl.h"

// Creates, clears and frees the recognizer's working memory: one record from the island allocator
// and a set of ordinary heap buffers reached through global pointers. A table pairs each global
// pointer with its size, so allocating and freeing walk the same list. vammem_alloc has to succeed
// before the record or the buffers are used, and vammem_free sets all the pointers back to null,
// after which a new allocation may follow.
float* vectConcatenatedInput = nullptr;
StrokesMultiTouchTrajectory* MultiStrokeSampleSet = nullptr;
ContinuousTouchTrajectory* ContinuousSampleSet = nullptr;
float* vectCurrentTraj = nullptr;
float* AllTrajs = nullptr;
int32_t* nSeqLength = nullptr;
double* mBMat = nullptr;
int32_t* vExtractedSeq = nullptr;
double* mSumGammaKMat = nullptr;
double* vScale = nullptr;
double* mAlpha = nullptr;
double* mBeta = nullptr;
double* mGammaMat = nullptr;
double* mGammaLCkSum = nullptr;
double* vLCscale = nullptr;
int32_t* aSingleSample = nullptr;
sVamTrainScratch* vamTrainScratch = nullptr;

namespace {

sVammemHeap* mem_heap = nullptr;

// Holds the address of a global pointer, not its value, so the loops can store a new block in the
// global or clear it. The size is the whole block in bytes: 2000 floats of 4 bytes give 8000.
struct TrainingBuffer {
  void** ptr;
  int32_t bytes;
};

// Allocation order of the training buffers.
const TrainingBuffer kTrainingBuffers[] = {
    {reinterpret_cast<void**>(&vectConcatenatedInput), sizeof(float) * 2000},
    {reinterpret_cast<void**>(&MultiStrokeSampleSet), sizeof(StrokesMultiTouchTrajectory) * 5},
    {reinterpret_cast<void**>(&ContinuousSampleSet), sizeof(ContinuousTouchTrajectory) * 5},
    {reinterpret_cast<void**>(&vectCurrentTraj), sizeof(float) * 400},
    {reinterpret_cast<void**>(&AllTrajs), sizeof(float) * 2000},
    {reinterpret_cast<void**>(&nSeqLength), sizeof(int32_t) * 5},
    {reinterpret_cast<void**>(&mBMat), sizeof(double) * 800},
    {reinterpret_cast<void**>(&vExtractedSeq), sizeof(int32_t) * 200},
    {reinterpret_cast<void**>(&mSumGammaKMat), sizeof(double) * 256},
    {reinterpret_cast<void**>(&vScale), sizeof(double) * 200},
    {reinterpret_cast<void**>(&mAlpha), sizeof(double) * 800},
    {reinterpret_cast<void**>(&mBeta), sizeof(double) * 800},
    {reinterpret_cast<void**>(&mGammaMat), sizeof(double) * 800},
    {reinterpret_cast<void**>(&mGammaLCkSum), sizeof(double) * 256},
    {reinterpret_cast<void**>(&vLCscale), sizeof(double) * 200},
    {reinterpret_cast<void**>(&aSingleSample), sizeof(int32_t) * 400},
    {reinterpret_cast<void**>(&vamTrainScratch), sizeof(sVamTrainScratch)},
};

// Skips null entries and clears each pointer after freeing it, so it works on a partly filled set
// and may be repeated.
void freeTrainingBuffers() {
  for (const TrainingBuffer& b : kTrainingBuffers) {
    if (*b.ptr != nullptr) MM_free(*b.ptr, __FILE__, __LINE__);
    *b.ptr = nullptr;
  }
}

}  // namespace

int32_t vammem_alloc() {
  if (mem_heap != nullptr) {
    TOUCH_LOG(3, "vammem_alloc: working memory already exists");
    return 1;
  }
  // Buffers a failed earlier life may have left.
  freeTrainingBuffers();
  // The record comes from the island allocator and has to go back through MM_free_timg, while the
  // training buffers pair MM_malloc with MM_free.
  mem_heap = static_cast<sVammemHeap*>(MM_malloc_timg(vammem_size(), __FILE__, __LINE__));
  if (mem_heap == nullptr) {
    TOUCH_LOG(3, "vammem_alloc: working memory allocation failed");
    return 1;
  }
  // No constructor runs on the record, so zero bytes are its starting state. The manager inside it
  // thus begins with a null model pointer and its slot calls do nothing until SetModelPtr.
  std::memset(static_cast<void*>(mem_heap), 0, sizeof(sVammemHeap));
  for (const TrainingBuffer& b : kTrainingBuffers) {
    *b.ptr = MM_malloc(b.bytes, __FILE__, __LINE__);
    if (*b.ptr == nullptr) {
      TOUCH_LOG(3, "vammem_alloc: training buffer allocation failed");
      // Undoes the partial work: entries after the failed one are still null from the clearing
      // above, so just the blocks obtained so far are freed.
      vammem_free();
      return 1;
    }
    std::memset(*b.ptr, 0, static_cast<size_t>(b.bytes));
  }
  return 0;
}

void vammem_free() {
  if (mem_heap != nullptr) MM_free_timg(mem_heap, __FILE__, __LINE__);
  mem_heap = nullptr;
  freeTrainingBuffers();
}

int32_t vammem_size() { return static_cast<int32_t>(sizeof(sVammemHeap)); }

// Null before a successful vammem_alloc and again after vammem_free.
sVammemHeap* vammem_get() { return mem_heap; }
