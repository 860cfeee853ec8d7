// Debug-trace rings of the big and the island image.
//
// Lifetime of the ring locks: every tracer and the dump pass a gate as
// "users" for as long as they may touch a lock; initialisation and
// de-initialisation pass it alone, after the users present have left. So two
// threads tracing first at the same moment initialise once, and
// de-initialisation never releases a lock that a tracer is about to take.
#include "zeb_debug_trace.h"

#include <atomic>
#include <bit>
#include <cstring>

#include "mmOSAL.h"
#include "vsl.h"

// Records packed trace words and word/value pairs in rings that overwrite their oldest entries,
// with one set of rings per image, and copies them out on request. A tracer enters the shared
// gate, checks that its image is ready and takes the ring's lock for the store; the dump takes the
// same path for each ring. The first big-image trace sets up both images, whereas an island trace
// is dropped until that has happened. The gate guards the lock handles and ready flags, the locks
// guard ring contents and heads, and the gate comes first.
static_assert(std::endian::native == std::endian::little, "dump words are little-endian");

namespace {

constexpr int kLevelError = 3;

// Big-image rings.
uint32_t zeb_debug_err_buf[ZEB_DEBUG_ERR_BUF_WORDS];
uint32_t zeb_debug_err_buf_head;
uint32_t zeb_debug_info_buf[ZEB_DEBUG_INFO_BUF_WORDS];
uint32_t zeb_debug_info_buf_head;
uint32_t zeb_debug_data_buf[ZEB_DEBUG_DATA_BUF_WORDS];
uint32_t zeb_debug_data_buf_head;
MM_HANDLE g_log_mutex;
MM_HANDLE g_dlog_mutex;
uint8_t g_initialized;

// Island rings.
uint32_t zeb_debug_err_buf_timg[ZEB_DEBUG_ERR_BUF_WORDS_TIMG];
uint32_t zeb_debug_err_buf_head_timg;
uint32_t zeb_debug_info_buf_timg[ZEB_DEBUG_INFO_BUF_WORDS_TIMG];
uint32_t zeb_debug_info_buf_head_timg;
uint32_t zeb_debug_data_buf_timg[ZEB_DEBUG_DATA_BUF_WORDS_TIMG];
uint32_t zeb_debug_data_buf_head_timg;
MM_HANDLE g_log_mutex_timg;
MM_HANDLE g_dlog_mutex_timg;
uint8_t g_initialized_timg;

// The store functions wrap with head & (words - 1), which works only for powers of two.
static_assert((ZEB_DEBUG_ERR_BUF_WORDS & (ZEB_DEBUG_ERR_BUF_WORDS - 1)) == 0);
static_assert((ZEB_DEBUG_INFO_BUF_WORDS & (ZEB_DEBUG_INFO_BUF_WORDS - 1)) == 0);
static_assert((ZEB_DEBUG_DATA_BUF_WORDS & (ZEB_DEBUG_DATA_BUF_WORDS - 1)) == 0);
static_assert((ZEB_DEBUG_ERR_BUF_WORDS_TIMG & (ZEB_DEBUG_ERR_BUF_WORDS_TIMG - 1)) == 0);
static_assert((ZEB_DEBUG_INFO_BUF_WORDS_TIMG & (ZEB_DEBUG_INFO_BUF_WORDS_TIMG - 1)) == 0);
static_assert((ZEB_DEBUG_DATA_BUF_WORDS_TIMG & (ZEB_DEBUG_DATA_BUF_WORDS_TIMG - 1)) == 0);

// Gate: the low bits count the users inside, the top bit marks a set-up or
// tear-down in progress (which admits no new user and waits for the users
// inside to leave).
constexpr uint32_t kGateExclusive = 0x80000000u;
std::atomic<uint32_t> s_gate{0};

void gateEnterShared() {
  uint32_t s = s_gate.load(std::memory_order_acquire);
  for (;;) {
    if ((s & kGateExclusive) != 0) {
      // The wake-up may come from a user leaving rather than from the end of the set-up, so the
      // top bit is tested again.
      s_gate.wait(s, std::memory_order_acquire);
      s = s_gate.load(std::memory_order_acquire);
      continue;
    }
    // A failed exchange reloads s, so the loop checks the top bit again and no user can slip in
    // after it is set.
    if (s_gate.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_acquire)) {
      return;
    }
  }
}

void gateLeaveShared() {
  const uint32_t prev = s_gate.fetch_sub(1, std::memory_order_release);
  // Threads sleep on the gate only while the top bit is set, so other exits need no wake-up. When
  // the last user leaves, the value goes from 0x80000001 to 0x80000000, which gateEnterExclusive
  // is waiting for.
  if ((prev & kGateExclusive) != 0) {
    s_gate.notify_all();
  }
}

// Works in two steps: claim the top bit, then wait for the users inside. The caller must not hold
// the shared gate itself, or the count would never reach zero.
void gateEnterExclusive() {
  uint32_t s = s_gate.load(std::memory_order_acquire);
  for (;;) {
    if ((s & kGateExclusive) != 0) {
      s_gate.wait(s, std::memory_order_acquire);
      s = s_gate.load(std::memory_order_acquire);
      continue;
    }
    if (s_gate.compare_exchange_weak(s, s | kGateExclusive, std::memory_order_acquire, std::memory_order_acquire)) {
      break;
    }
  }
  s = s_gate.load(std::memory_order_acquire);
  // Equality means the top bit is set and the user count is zero. No new user is admitted by now,
  // so the count can only fall.
  while (s != kGateExclusive) {
    s_gate.wait(s, std::memory_order_acquire);
    s = s_gate.load(std::memory_order_acquire);
  }
}

void gateLeaveExclusive() {
  s_gate.fetch_and(~kGateExclusive, std::memory_order_release);
  // Waiting users and other exclusive callers sleep on the same value, so all of them are woken to
  // compete again.
  s_gate.notify_all();
}

// Ties the shared gate to a scope, so that early returns leave it too. Copies are forbidden
// because each one would leave the gate once more than it was entered.
struct SharedGate {
  SharedGate() { gateEnterShared(); }
  ~SharedGate() { gateLeaveShared(); }
  SharedGate(const SharedGate&) = delete;
  SharedGate& operator=(const SharedGate&) = delete;
};

// Holds addresses of the handles and the flag, since their values change after these tables are
// built. Create and release are paired so that a lock is given back through the same family that
// made it.
struct ImageLocks {
  MM_HANDLE* logMutex;
  MM_HANDLE* dataMutex;
  uint8_t* initialized;
  int (*create)(MM_HANDLE*);
  int (*release)(MM_HANDLE);
};

const ImageLocks kBigLocks = {&g_log_mutex, &g_dlog_mutex, &g_initialized, MM_CriticalSection_Create,
                              MM_CriticalSection_Release};
const ImageLocks kIslandLocks = {&g_log_mutex_timg, &g_dlog_mutex_timg, &g_initialized_timg,
                                 MM_CriticalSection_Create_tImg, MM_CriticalSection_Release_tImg};

// Skips null handles and clears the rest, so it handles a partial set and does nothing when called
// twice.
void releaseLocks(const ImageLocks& img) {
  if (*img.logMutex != nullptr) {
    img.release(*img.logMutex);
    *img.logMutex = nullptr;
  }
  if (*img.dataMutex != nullptr) {
    img.release(*img.dataMutex);
    *img.dataMutex = nullptr;
  }
}

// Exclusive gate held. An image that is ready keeps its locks; otherwise
// fresh ones are made, and a partial set is given back on failure.
bool setUpLocks(const ImageLocks& img) {
  // The flag is only read here; initLocked sets it after the rings have been cleared.
  if (*img.initialized != 0) {
    return true;
  }
  releaseLocks(img);
  if (img.create(img.logMutex) != 0) {
    *img.logMutex = nullptr;
    VSL_debug_v2(kLevelError, __FILE__, __LINE__, "%s: Cannot create ZEB Debug Trace Mutex", "ZebDebugTraceInit");
    return false;
  }
  if (img.create(img.dataMutex) != 0) {
    *img.dataMutex = nullptr;
    VSL_debug_v2(kLevelError, __FILE__, __LINE__, "%s: Cannot create ZEB Debug Data Mutex", "ZebDebugTraceInit");
    releaseLocks(img);
    return false;
  }
  return true;
}

// Exclusive gate held.
void initLocked() {
  // The big image goes first, and its failure skips the island, so a ready island implies a ready
  // big image. An island failure leaves the big image usable.
  if (!setUpLocks(kBigLocks)) {
    return;
  }
  // The ring locks are not needed for clearing, because the exclusive gate keeps tracers and the
  // dump out.
  std::memset(zeb_debug_err_buf, 0, sizeof(zeb_debug_err_buf));
  std::memset(zeb_debug_info_buf, 0, sizeof(zeb_debug_info_buf));
  std::memset(zeb_debug_data_buf, 0, sizeof(zeb_debug_data_buf));
  g_initialized = 1;

  if (!setUpLocks(kIslandLocks)) {
    return;
  }
  std::memset(zeb_debug_err_buf_timg, 0, sizeof(zeb_debug_err_buf_timg));
  std::memset(zeb_debug_info_buf_timg, 0, sizeof(zeb_debug_info_buf_timg));
  std::memset(zeb_debug_data_buf_timg, 0, sizeof(zeb_debug_data_buf_timg));
  g_initialized_timg = 1;
}

// Shared gate held on entry and on return. Initialises the rings when the
// big image is not ready; true when it is ready afterwards.
bool ensureBigImageReady() {
  if (g_initialized != 0) {
    return true;
  }
  // The shared gate has to be left first: going exclusive while still counted as a user would wait
  // for itself forever.
  gateLeaveShared();
  gateEnterExclusive();
  // Another thread may have finished the set-up between the two gates, and repeating it would wipe
  // the entries written since.
  if (g_initialized == 0) {
    initLocked();
  }
  gateLeaveExclusive();
  gateEnterShared();
  // The flag is read afresh because a de-initialisation can run in the gap before the shared gate
  // is regained.
  return g_initialized != 0;
}

struct WordRing {
  uint32_t* buf;
  uint32_t* head;
  uint32_t words;
};

// Lock of the ring held.
inline void storeWord(const WordRing& r, uint32_t word) {
  const uint32_t mask = r.words - 1u;
  const uint32_t h = *r.head & mask;
  // The head names the slot to write next: in a ring of 8 words, a head of 7 fills the last slot
  // and returns to 0.
  r.buf[h] = word;
  *r.head = (h + 1u) & mask;
}

inline void storePair(const WordRing& r, uint32_t word, uint32_t value) {
  const uint32_t mask = r.words - 1u;
  // Clearing the low bit starts each pair on an even slot, so its two words are never split across
  // the wrap. In a ring of 8 words a head of 6 fills slots 6 and 7 and returns to 0.
  const uint32_t h = *r.head & mask & ~1u;
  r.buf[h] = word;
  r.buf[h + 1u] = value;
  *r.head = (h + 2u) & mask;
}

const WordRing kErr = {zeb_debug_err_buf, &zeb_debug_err_buf_head, ZEB_DEBUG_ERR_BUF_WORDS};
const WordRing kInfo = {zeb_debug_info_buf, &zeb_debug_info_buf_head, ZEB_DEBUG_INFO_BUF_WORDS};
const WordRing kData = {zeb_debug_data_buf, &zeb_debug_data_buf_head, ZEB_DEBUG_DATA_BUF_WORDS};
const WordRing kErrTimg = {zeb_debug_err_buf_timg, &zeb_debug_err_buf_head_timg, ZEB_DEBUG_ERR_BUF_WORDS_TIMG};
const WordRing kInfoTimg = {zeb_debug_info_buf_timg, &zeb_debug_info_buf_head_timg, ZEB_DEBUG_INFO_BUF_WORDS_TIMG};
const WordRing kDataTimg = {zeb_debug_data_buf_timg, &zeb_debug_data_buf_head_timg, ZEB_DEBUG_DATA_BUF_WORDS_TIMG};

void writeTrace(MM_HANDLE lock, const WordRing& err, const WordRing& info, uint8_t area, uint8_t file, uint16_t code) {
  const uint32_t word = ZebDebugTraceWord(area, file, code);
  MM_CriticalSection_Enter(lock);
  // Error and info rings share one lock, so it can be taken before the area bit picks the ring.
  storeWord((area & ZEB_TRACE_INFO) != 0 ? info : err, word);
  MM_CriticalSection_Leave(lock);
}

void writeData(MM_HANDLE lock, const WordRing& data, uint8_t area, uint8_t file, uint16_t code, uint32_t value) {
  const uint32_t word = ZebDebugTraceWord(area, file, code);
  MM_CriticalSection_Enter(lock);
  storePair(data, word, value);
  MM_CriticalSection_Leave(lock);
}

// presentWord and headWord count 32-bit words from the start of the block, while offset counts
// bytes. The lock is kept by address because its handle is created after these tables.
struct DumpRing {
  const WordRing* ring;
  MM_HANDLE* lock;
  uint32_t presentWord;
  uint32_t headWord;
  size_t offset;  // byte offset inside the block
  const char* shortMsg;
};

// The gap to the next offset is the room a ring has: 8224 - 32 gives 8192 bytes, or 2048 words,
// for errors, and 12320 - 8224 gives 4096 bytes for info. Enlarging a ring means moving the
// offsets behind it.
const DumpRing kBigDump[3] = {
    {&kErr, &g_log_mutex, ZEB_DUMP_WORD_ERR_PRESENT, ZEB_DUMP_WORD_ERR_HEAD, 32,
     "Cannot collect bImage ERR_LOG due to limited space: Used %d / Free %d"},
    {&kInfo, &g_log_mutex, ZEB_DUMP_WORD_INFO_PRESENT, ZEB_DUMP_WORD_INFO_HEAD, 8224,
     "Cannot collect bImage INFO_LOG due to limited space: Used %d / Free %d"},
    {&kData, &g_dlog_mutex, ZEB_DUMP_WORD_DATA_PRESENT, ZEB_DUMP_WORD_DATA_HEAD, 12320,
     "Cannot collect bImage DATA_LOG due to limited space: Used %d / Free %d"},
};
// Here errors and info have 2048 bytes each (2080 - 32 and 4128 - 2080), room for 512 words.
const DumpRing kIslandDump[3] = {
    {&kErrTimg, &g_log_mutex_timg, ZEB_DUMP_WORD_ERR_PRESENT, ZEB_DUMP_WORD_ERR_HEAD, 32,
     "Cannot collect tImage ERR_LOG due to limited space: Used %d / Free %d"},
    {&kInfoTimg, &g_log_mutex_timg, ZEB_DUMP_WORD_INFO_PRESENT, ZEB_DUMP_WORD_INFO_HEAD, 2080,
     "Cannot collect tImage INFO_LOG due to limited space: Used %d / Free %d"},
    {&kDataTimg, &g_dlog_mutex_timg, ZEB_DUMP_WORD_DATA_PRESENT, ZEB_DUMP_WORD_DATA_HEAD, 4128,
     "Cannot collect tImage DATA_LOG due to limited space: Used %d / Free %d"},
};

// Copies one ring with its head; false when the block has no room for it.
bool dumpRing(const DumpRing& d, uint32_t* block, size_t blockSize, size_t used) {
  const size_t bytes = static_cast<size_t>(d.ring->words) * sizeof(uint32_t);
  // The first test keeps the unsigned subtraction from wrapping. A block of 10000 bytes has 1776
  // left at offset 8224, too few for a ring of 4096 bytes.
  if (blockSize < d.offset || blockSize - d.offset < bytes) {
    VSL_debug_v2(kLevelError, __FILE__, __LINE__, d.shortMsg, static_cast<int>(used),
                 static_cast<int>(blockSize - d.offset));
    return false;
  }
  // Set only once the room is confirmed, so that a reader can tell a ring that was left out from
  // one that is empty.
  block[d.presentWord] = 1;
  // Head and contents are copied under one hold of the lock, so the head matches the words beside
  // it.
  MM_CriticalSection_Enter(*d.lock);
  block[d.headWord] = *d.ring->head;
  // The pointer steps in words, so byte offset 8224 becomes word 2056.
  std::memcpy(block + d.offset / sizeof(uint32_t), d.ring->buf, bytes);
  MM_CriticalSection_Leave(*d.lock);
  return true;
}

}  // namespace

void ZebDebugTraceInit(void) {
  gateEnterExclusive();
  // A ready image keeps its locks; the rings of both start empty again.
  initLocked();
  gateLeaveExclusive();
}

void ZebDebugTraceDeInit(void) {
  gateEnterExclusive();
  // With the gate held alone, no tracer holds or awaits these locks. A later big-image trace sets
  // everything up again with empty rings.
  releaseLocks(kBigLocks);
  releaseLocks(kIslandLocks);
  g_initialized = 0;
  g_initialized_timg = 0;
  gateLeaveExclusive();
}

void ZebDebugTrace(uint8_t area, uint8_t file, uint16_t code) {
  SharedGate gate;
  if (!ensureBigImageReady()) {
    return;
  }
  // The handle is read only after the readiness check, which may just have created it.
  writeTrace(g_log_mutex, kErr, kInfo, area, file, code);
}

void ZebDebugData(uint8_t area, uint8_t file, uint16_t code, uint32_t data) {
  SharedGate gate;
  if (!ensureBigImageReady()) {
    return;
  }
  writeData(g_dlog_mutex, kData, area, file, code, data);
}

void ZebDebugTrace_tImg(uint8_t area, uint8_t file, uint16_t code) {
  SharedGate gate;
  // No set-up is attempted from this path; the entry is dropped without a log line.
  if (g_initialized_timg == 0) {
    return;
  }
  writeTrace(g_log_mutex_timg, kErrTimg, kInfoTimg, area, file, code);
}

void ZebDebugData_tImg(uint8_t area, uint8_t file, uint16_t code, uint32_t data) {
  SharedGate gate;
  if (g_initialized_timg == 0) {
    return;
  }
  writeData(g_dlog_mutex_timg, kDataTimg, area, file, code, data);
}

size_t ZebDebugTraceDump(uint32_t* pTraceBuf, size_t nTraceBufSize, uint32_t* pTraceBufIsland,
                         size_t nTraceBufIslandSize) {
  if (pTraceBuf == nullptr || nTraceBufSize == 0 || nTraceBufSize < ZEB_DEBUG_DUMP_HEADER_BYTES) {
    VSL_debug_v2(kLevelError, __FILE__, __LINE__, "Invalid Input: pTraceBuf = 0x%08lX / nTraceBufSize = %d",
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pTraceBuf)), static_cast<int>(nTraceBufSize));
    return 0;
  }
  // Zeroing the block first makes rings that are not copied read as absent. It happens before the
  // island arguments are checked, so a refusal there still leaves this block cleared.
  std::memset(pTraceBuf, 0, nTraceBufSize);
  if (pTraceBufIsland == nullptr || nTraceBufIslandSize == 0 || nTraceBufIslandSize < ZEB_DEBUG_DUMP_HEADER_BYTES) {
    VSL_debug_v2(kLevelError, __FILE__, __LINE__, "Invalid Input: pTraceBufIsland = 0x%08lX / nTraceBufIslandSize = %d",
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pTraceBufIsland)),
                 static_cast<int>(nTraceBufIslandSize));
    return 0;
  }
  std::memset(pTraceBufIsland, 0, nTraceBufIslandSize);

  // One hold spans both images, so no lock can be released midway. Tracers may still run between
  // two rings, so the rings can show slightly different moments.
  SharedGate gate;
  size_t count = 2 * ZEB_DEBUG_DUMP_HEADER_BYTES;
  if (g_initialized != 0) {
    pTraceBuf[ZEB_DUMP_WORD_INITIALIZED] = 1;
    for (const DumpRing& d : kBigDump) {
      // A ring without room ends the whole dump: rings already copied stay in the block, and the
      // island block stays zeroed.
      if (!dumpRing(d, pTraceBuf, nTraceBufSize, d.offset)) {
        return d.offset;
      }
      count += static_cast<size_t>(d.ring->words) * sizeof(uint32_t);
    }
  }
  if (g_initialized_timg == 0) {
    return count;
  }
  pTraceBufIsland[ZEB_DUMP_WORD_INITIALIZED] = 1;
  for (const DumpRing& d : kIslandDump) {
    // count already includes the island header, and so does the offset, so one of the two is
    // subtracted.
    const size_t used = count + (d.offset - ZEB_DEBUG_DUMP_HEADER_BYTES);
    if (!dumpRing(d, pTraceBufIsland, nTraceBufIslandSize, used)) {
      return used;
    }
  }
  return count + (ZEB_DEBUG_DUMP_TIMG_BYTES - ZEB_DEBUG_DUMP_HEADER_BYTES);
}
