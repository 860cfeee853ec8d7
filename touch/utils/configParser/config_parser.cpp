// Configuration packet container: memory reader, reader primitives and the
// parser instance that splits a blob into its sub-packets.
#include "configParser.h"

#include <bit>
#include <climits>
#include <cstring>

#include "mmOSAL.h"
#include "vsl.h"

// Reads a configuration blob held in memory and lists its sub-packets as rows of id, data pointer
// and size. At the bottom sits a bounds-checked cursor over the blob; the Tool* primitives reach
// it through the function pointers of an access record, and BlobWalk uses those primitives to step
// through packets and sub-packets. An instance ties the cursor, the access record and the last
// table together, so create it first, then fetch the table, then destroy it. Nothing copies the
// blob: rows point into the caller's memory, which must outlive them.
static_assert(std::endian::native == std::endian::little, "the packet is read in place as little-endian");

#define PARSER_LOG_ERROR(...) TOUCH_LOG(3, __VA_ARGS__)

// ---- memory reader ---------------------------------------------------------

static bool memStateValid(const toolDataMem_type* mem) {
  return mem->position >= 0 && static_cast<uint32_t>(mem->position) <= mem->filesize &&
         (mem->buffer != nullptr || mem->filesize == 0);
}

// Copies size bytes and advances, or changes nothing on an error. END_OF_DATA is not a failure:
// the bytes were delivered and they were the last ones. With filesize 12 and position 8, a read of
// 4 fills the buffer, moves to 12 and returns END_OF_DATA; a read of 5 returns BADINPUT and stays
// at 8.
toolStatus_type ToolDataReadMem(void* buffer, int size, void* handle) {
  if (buffer == nullptr || handle == nullptr || size < 0) return TOOL_STATUS_FAILURE;
  toolDataMem_type* mem = static_cast<toolDataMem_type*>(handle);
  if (!memStateValid(mem)) return TOOL_STATUS_FAILURE;
  const uint32_t remaining = mem->filesize - static_cast<uint32_t>(mem->position);
  if (static_cast<uint32_t>(size) > remaining) {
    // A short read would hand back a value that is partly stale: refuse it.
    PARSER_LOG_ERROR("ToolDataReadMem: short read: %d bytes wanted, %u left", size, remaining);
    return TOOL_STATUS_BADINPUT;
  }
  // A zero-length read skips the copy because mem->buffer may be null for an empty blob.
  if (size > 0) std::memcpy(buffer, mem->buffer + mem->position, static_cast<size_t>(size));
  mem->position += size;
  return static_cast<uint32_t>(size) < remaining ? TOOL_STATUS_SUCCESS : TOOL_STATUS_END_OF_DATA;
}

// Moves relative to the current position, backwards for a negative size. Landing exactly on the
// end is allowed and reported as END_OF_DATA; a target outside the data leaves the position as it
// was.
toolStatus_type ToolDataSeekMem(int size, void* handle) {
  if (handle == nullptr) return TOOL_STATUS_FAILURE;
  toolDataMem_type* mem = static_cast<toolDataMem_type*>(handle);
  if (!memStateValid(mem)) return TOOL_STATUS_FAILURE;
  // Summed in 64 bits, since position + size could overflow an int before the range check sees it.
  const int64_t target = static_cast<int64_t>(mem->position) + size;
  if (target < 0 || target > static_cast<int64_t>(mem->filesize)) {
    PARSER_LOG_ERROR("ToolDataSeekMem: seek by %d from %d leaves the data (%u bytes)", size, mem->position,
                     mem->filesize);
    return TOOL_STATUS_BADINPUT;
  }
  mem->position = static_cast<int32_t>(target);
  return target < static_cast<int64_t>(mem->filesize) ? TOOL_STATUS_SUCCESS : TOOL_STATUS_END_OF_DATA;
}

// Binds a caller-owned cursor to the data. The access record keeps the address of mem, so mem and
// the data must both live as long as access is used. Sizes above INT32_MAX are refused because
// position is a signed 32-bit value.
toolStatus_type ToolDataInitMem(toolDataAccess_type* access, toolDataMem_type* mem, const void* data, size_t size) {
  if (access == nullptr || mem == nullptr || size > static_cast<size_t>(INT32_MAX) || (data == nullptr && size != 0))
    return TOOL_STATUS_FAILURE;
  mem->filesize = static_cast<uint32_t>(size);
  mem->buffer = static_cast<const char*>(data);
  mem->position = 0;
  access->read_fn = ToolDataReadMem;
  // With no write function set, ToolWrite on this record returns FAILURE.
  access->write_fn = nullptr;
  access->seek_fn = ToolDataSeekMem;
  access->handle = mem;
  return TOOL_STATUS_SUCCESS;
}

// These three fail for every argument; the working memory versions are the ones ToolDataInitMem
// and setMemoryReader install.
toolStatus_type ToolDataRead(void*, int, void*) { return TOOL_STATUS_FAILURE; }
toolStatus_type ToolDataWrite(void*, int, void*) { return TOOL_STATUS_FAILURE; }
toolStatus_type ToolDataSeek(int, void*) { return TOOL_STATUS_FAILURE; }

// ---- reader primitives -----------------------------------------------------

toolStatus_type ToolRead(toolDataAccess_type* handle, void* buffer, int size) {
  if (handle == nullptr || handle->read_fn == nullptr) return TOOL_STATUS_FAILURE;
  return handle->read_fn(buffer, size, handle->handle);
}

toolStatus_type ToolWrite(toolDataAccess_type* handle, void* buffer, int size) {
  if (handle == nullptr || handle->write_fn == nullptr) return TOOL_STATUS_FAILURE;
  return handle->write_fn(buffer, size, handle->handle);
}

toolStatus_type ToolSeek(toolDataAccess_type* handle, int offset) {
  if (handle == nullptr || handle->seek_fn == nullptr) return TOOL_STATUS_FAILURE;
  return handle->seek_fn(offset, handle->handle);
}

// Reads the next word and steps back over it, so the following read sees the same four bytes. The
// step back happens only after SUCCESS, and that is the only status with which packets() goes on.
toolStatus_type ToolPeekID(toolDataAccess_type* handle, uint32_t* ID) {
  if (ID == nullptr) return TOOL_STATUS_FAILURE;
  const toolStatus_type st = ToolRead(handle, ID, 4);
  if (st == TOOL_STATUS_SUCCESS) (void)ToolSeek(handle, -4);
  return st;
}

// Reads count 32-bit words; the first status other than SUCCESS, else the
// status of the last read.
static toolStatus_type readWords(toolDataAccess_type* handle, uint32_t* const* words, int count) {
  // A count of zero would return this FAILURE.
  toolStatus_type st = TOOL_STATUS_FAILURE;
  for (int i = 0; i < count; ++i) {
    if (words[i] == nullptr) return TOOL_STATUS_FAILURE;
    st = ToolRead(handle, words[i], 4);
    // END_OF_DATA also stops the loop, so words after the one that reached the end keep their old
    // values. Callers that accept END_OF_DATA must know beforehand that enough bytes are left for
    // all words.
    if (st != TOOL_STATUS_SUCCESS) return st;
  }
  return st;
}

toolStatus_type ToolGetPktHeader(toolDataAccess_type* handle, toolPktHeader_type* pkt_header) {
  if (pkt_header == nullptr) return TOOL_STATUS_FAILURE;
  uint32_t* const words[] = {&pkt_header->id, &pkt_header->pkt_number, &pkt_header->pkt_size};
  return readWords(handle, words, 3);
}

toolStatus_type ToolGetID(toolDataAccess_type* handle, uint32_t* id, uint32_t* size) {
  uint32_t* const words[] = {id, size};
  return readWords(handle, words, 2);
}

toolStatus_type ToolGetSubpkt(toolDataAccess_type* handle, toolSubpktID_type* subpktID, uint32_t* size) {
  if (subpktID == nullptr) return TOOL_STATUS_FAILURE;
  // Starts at zero so that a failed read falls into the default case and gives TOOL_SUBPKT_UNKNOWN
  // instead of a random id. The caller still has to look at the returned status.
  uint32_t id = 0;
  const toolStatus_type st = ToolGetID(handle, &id, size);
  switch (id) {
    case 0xA100u: *subpktID = TOOL_SUBPKT_COMMON; break;
    case 0xA200u: *subpktID = TOOL_SUBPKT_AFE; break;
    case 0xA300u: *subpktID = TOOL_SUBPKT_ALGO; break;
    case 0x6F544350u: *subpktID = TOOL_SUBPKT_TOOL; break;
    case 0x53676643u: *subpktID = TOOL_SUBPKT_CFG; break;
    case 0xC100u: *subpktID = TOOL_SUBPKT_CFG_ALGO; break;
    case 0xC200u: *subpktID = TOOL_SUBPKT_CFG_AFE; break;
    case 0xC300u: *subpktID = TOOL_SUBPKT_CFG_DAEMON; break;
    case 0x73455253u: *subpktID = TOOL_SUBPKT_CFG_SRE; break;
    case 0x6D536B43u: *subpktID = TOOL_SUBPKT_CFG_CKSM; break;
    default: *subpktID = TOOL_SUBPKT_UNKNOWN; break;
  }
  return st;
}

// ---- parser instance -------------------------------------------------------

static void setMemoryReader(parserHandleType* inst, toolDataMem_type* mem) {
  inst->toolHandle.read_fn = ToolDataReadMem;
  inst->toolHandle.write_fn = nullptr;
  inst->toolHandle.seek_fn = ToolDataSeekMem;
  inst->toolHandle.handle = mem;
}

// Works in two ways, chosen by *iHandle: null allocates a new instance, anything else is taken as
// an existing instance and rebound to the new blob. The caller's variable must therefore be null
// or a live instance, because the magic is read through it. Only the pointer to the blob is
// stored.
parserStatusType ParserCreateInstance(void** iHandle, void* config, size_t configSize) {
  if (iHandle == nullptr) return PARSER_STATUS_INVHANDLE;
  // The reader keeps positions in 32 bits; a null blob cannot have bytes.
  if (configSize > static_cast<size_t>(INT32_MAX) || (config == nullptr && configSize != 0)) {
    PARSER_LOG_ERROR("ParserCreateInstance: invalid blob (%zu bytes)", configSize);
    return PARSER_STATUS_BADINPUT;
  }

  if (*iHandle == nullptr) {
    parserHandleType* inst = static_cast<parserHandleType*>(MM_MALLOC(sizeof(parserHandleType)));
    if (inst == nullptr) return PARSER_STATUS_MEM;
    toolDataMem_type* mem = static_cast<toolDataMem_type*>(MM_MALLOC(sizeof(toolDataMem_type)));
    if (mem == nullptr) {
      // *iHandle is still null here, so the half-built instance has to be freed now or it is lost.
      MM_FREE(inst);
      return PARSER_STATUS_MEM;
    }
    mem->filesize = static_cast<uint32_t>(configSize);
    mem->buffer = static_cast<const char*>(config);
    mem->position = 0;
    setMemoryReader(inst, mem);
    inst->configSubPktTableSize = 0;
    inst->configSubPktTable = nullptr;
    // The mark that later calls check before they use the handle.
    inst->magic = PARSER_INSTANCE_MAGIC;
    *iHandle = inst;
    return PARSER_STATUS_SUCCESS;
  }

  parserHandleType* inst = static_cast<parserHandleType*>(*iHandle);
  if (inst->magic != PARSER_INSTANCE_MAGIC) {
    PARSER_LOG_ERROR("invalid magic number");
    return PARSER_STATUS_INVHANDLE;
  }
  if (inst->toolHandle.read_fn != ToolDataReadMem || inst->toolHandle.seek_fn != ToolDataSeekMem ||
      inst->toolHandle.write_fn != nullptr) {
    PARSER_LOG_ERROR("BUG: invalid handle! Forcing handle state!");
    // Resets only the function pointers; the cursor record already attached is kept and refilled
    // below.
    setMemoryReader(inst, static_cast<toolDataMem_type*>(inst->toolHandle.handle));
  }
  toolDataMem_type* mem = static_cast<toolDataMem_type*>(inst->toolHandle.handle);
  if (mem == nullptr) {
    PARSER_LOG_ERROR("BUG: handle incomplete!");
    mem = static_cast<toolDataMem_type*>(MM_MALLOC(sizeof(toolDataMem_type)));
    if (mem == nullptr) return PARSER_STATUS_MEM;
    inst->toolHandle.handle = mem;
  }
  mem->filesize = static_cast<uint32_t>(configSize);
  mem->buffer = static_cast<const char*>(config);
  mem->position = 0;
  // The old rows point into the previous blob, so rebinding drops them. Table pointers handed out
  // earlier are dangling from here on.
  if (inst->configSubPktTable != nullptr) MM_FREE(inst->configSubPktTable);
  inst->configSubPktTable = nullptr;
  inst->configSubPktTableSize = 0;
  return PARSER_STATUS_SUCCESS;
}

namespace {

// Outcome of the container walk.
enum class Walk { Ok, Fail, Truncated };

// The reader reports BADINPUT when a read or seek would leave the data, which counts as
// truncation. ParserGetSubPktTable later turns Truncated into PARSER_STATUS_BADINPUT and Fail into
// PARSER_STATUS_FAILURE.
Walk walkFail(toolStatus_type st) { return st == TOOL_STATUS_BADINPUT ? Walk::Truncated : Walk::Fail; }

// State of one pass over the blob. pos has to match the position inside the reader, because row
// pointers are computed from it; each read or seek that consumes bytes is therefore paired with an
// update of pos. Rows are collected in a fixed array and copied to the heap once their number is
// known.
struct BlobWalk {
  toolDataAccess_type* acc;
  const char* buffer;
  uint64_t filesize;
  uint64_t pos;  // bytes consumed by the reader so far
  parserConfigSubPktTableType rows[PARSER_MAX_SUBPKTS];
  size_t nRows;
  bool full;
  bool ended;  // a read or seek reached the end of the blob

  // Seeks n bytes (n ≤ bytes left, checked by the caller). END_OF_DATA ends
  // the walk cleanly; any other status other than SUCCESS fails it.
  Walk seek(uint64_t n) {
    // The cast cannot lose bits: n is at most the blob size, which is limited to INT32_MAX.
    const toolStatus_type st = ToolSeek(acc, static_cast<int>(n));
    if (st == TOOL_STATUS_SUCCESS || st == TOOL_STATUS_END_OF_DATA) {
      pos += n;
      ended = st == TOOL_STATUS_END_OF_DATA;
      return Walk::Ok;
    }
    return walkFail(st);
  }

  // Walks one packet whose header is already consumed; pkt_size must have been checked to cover
  // that header, or the subtraction wraps. Example: pkt_size 36 with a 12-byte header read at
  // offset 4 gives payload 24, pos 16 and pktEnd 40. A first sub-packet of size 16 has its 8-byte
  // header at 16 and yields a row for the 8 bytes at offset 24; used becomes 16, which leaves room
  // for one of size 8.
  Walk subPackets(const toolPktHeader_type& h) {
    const uint64_t payload = static_cast<uint64_t>(h.pkt_size) - PARSER_PKT_HEADER_SIZE;
    const uint64_t pktEnd = pos + payload;
    uint64_t used = 0;
    while (used < payload) {
      if (payload - used < PARSER_SUBPKT_HEADER_SIZE) {
        // Not even a sub-packet header fits in what is left of the packet.
        PARSER_LOG_ERROR("Overrun payload: %d, %d\n", static_cast<int>(h.pkt_size),
                         static_cast<int>(used + PARSER_SUBPKT_HEADER_SIZE));
        return Walk::Truncated;
      }
      uint32_t id = 0;
      uint32_t size = 0;
      const toolStatus_type st = ToolGetID(acc, &id, &size);
      // END_OF_DATA is accepted because the check above ensures that both words were available.
      if (st != TOOL_STATUS_SUCCESS && st != TOOL_STATUS_END_OF_DATA) return walkFail(st);
      pos += PARSER_SUBPKT_HEADER_SIZE;
      // size counts the sub-packet's own header. A smaller value would wrap the subtraction for
      // the row, and zero would keep used from growing.
      if (size < PARSER_SUBPKT_HEADER_SIZE) {
        PARSER_LOG_ERROR("Unexpected size: %d\n", static_cast<int>(size));
        return Walk::Fail;
      }
      // used is 64 bits wide, so a huge size cannot wrap the sum past this check.
      if (used + size > payload) {
        // pkt_size and the payload bytes used with this sub-packet.
        PARSER_LOG_ERROR("Overrun payload: %d, %d\n", static_cast<int>(h.pkt_size), static_cast<int>(used + size));
        return Walk::Fail;
      }
      used += size;
      if (st == TOOL_STATUS_END_OF_DATA) {
        // An empty sub-packet that closes the blob yields no row.
        ended = true;
        return Walk::Ok;
      }
      if (nRows == PARSER_MAX_SUBPKTS) {
        PARSER_LOG_ERROR("Configuration table FULL!!");
        full = true;
        // Leaves only this packet's loop: the seek below skips its remaining bytes and the walk
        // goes on with the next packet. The rows gathered so far stay valid.
        break;
      }
      // The row refers to the data inside the blob, just behind the sub-packet header. The cast
      // drops const only to fit the row's pointer type; nothing is written through it here.
      rows[nRows++] = {id, const_cast<char*>(buffer + pos), size - PARSER_SUBPKT_HEADER_SIZE};
      const Walk w = seek(size - PARSER_SUBPKT_HEADER_SIZE);
      if (w != Walk::Ok || ended) return w;
    }
    // Zero after a normal loop, since the sub-packets fill the payload exactly; it is larger only
    // when the full table cut the loop short.
    return seek(pktEnd - pos);
  }

  Walk packets() {
    uint32_t magic = 0;
    toolStatus_type st = ToolPeekID(acc, &magic);
    // A blob shorter than four bytes ends as Truncated, while one of exactly four bytes gives
    // END_OF_DATA and so ends as Fail.
    if (st != TOOL_STATUS_SUCCESS) return walkFail(st);
    if (magic != PARSER_BLOB_MAGIC) return Walk::Fail;
    // The peek did not consume the magic, so it is stepped over here.
    Walk w = seek(4);
    if (w != Walk::Ok) return w;
    while (!ended && pos + PARSER_PKT_HEADER_SIZE <= filesize) {
      toolPktHeader_type h{};
      st = ToolGetPktHeader(acc, &h);
      if (st != TOOL_STATUS_SUCCESS && st != TOOL_STATUS_END_OF_DATA) return walkFail(st);
      const uint64_t start = pos;
      pos += PARSER_PKT_HEADER_SIZE;
      // pkt_size counts from the start of the header. The lower bound protects the subtractions
      // that follow, the upper one keeps the whole packet inside the blob.
      if (h.pkt_size < PARSER_PKT_HEADER_SIZE || start + h.pkt_size > filesize) {
        PARSER_LOG_ERROR("Unexpected size: %d\n", static_cast<int>(h.pkt_size));
        return Walk::Fail;
      }
      // The header ended the blob, so by the check above pkt_size equals the header size and there
      // is no payload to walk.
      if (st == TOOL_STATUS_END_OF_DATA) return Walk::Ok;
      if (h.id != PARSER_PKT_ID_CFG && h.id != PARSER_PKT_ID_LEGACY) {
        PARSER_LOG_ERROR("Unrecognized pkt found\n");
        // A packet with another id is logged and stepped over by its size, so it does not stop the
        // packets behind it from being read.
        w = seek(h.pkt_size - PARSER_PKT_HEADER_SIZE);
      } else {
        w = subPackets(h);
      }
      if (w != Walk::Ok) return w;
    }
    // Fewer than 12 trailing bytes are ignored.
    return Walk::Ok;
  }
};

}  // namespace

// Walks the blob from the start on each call and returns a table that the instance owns. The
// caller must not free it; it lasts until the next call of this function, a rebind through
// ParserCreateInstance or ParserDestroyInstance.
parserStatusType ParserGetSubPktTable(void* iHandle, parserConfigSubPktTableType** configSubPktTable,
                                      size_t* configSubPktTableSize) {
  parserHandleType* inst = static_cast<parserHandleType*>(iHandle);
  if (inst == nullptr || inst->magic != PARSER_INSTANCE_MAGIC) return PARSER_STATUS_INVHANDLE;
  // A table of an earlier walk would be lost otherwise.
  if (inst->configSubPktTable != nullptr) MM_FREE(inst->configSubPktTable);
  // The old table goes before the other arguments are checked, so even a failing call invalidates
  // rows returned earlier.
  inst->configSubPktTable = nullptr;
  inst->configSubPktTableSize = 0;
  if (configSubPktTable == nullptr || configSubPktTableSize == nullptr) return PARSER_STATUS_BADINPUT;
  *configSubPktTable = nullptr;
  *configSubPktTableSize = 0;
  if (inst->toolHandle.read_fn == nullptr || inst->toolHandle.seek_fn == nullptr) return PARSER_STATUS_INVHANDLE;
  toolDataMem_type* mem = static_cast<toolDataMem_type*>(inst->toolHandle.handle);
  if (mem == nullptr) return PARSER_STATUS_INVHANDLE;
  // An earlier walk left the cursor somewhere in the blob; the walk counts its own pos from zero
  // and needs both to agree.
  mem->position = 0;

  BlobWalk walk{};
  walk.acc = &inst->toolHandle;
  walk.buffer = mem->buffer;
  walk.filesize = mem->filesize;
  const Walk w = walk.packets();
  if (w != Walk::Ok) {
    PARSER_LOG_ERROR("unable to parse configuration (%d)!!", 1);
    return w == Walk::Truncated ? PARSER_STATUS_BADINPUT : PARSER_STATUS_FAILURE;
  }
  // Well-formed packets without a single row still count as a failure, so a successful table has
  // at least one row.
  if (walk.nRows == 0) {
    PARSER_LOG_ERROR("invalid configuration data!!");
    return PARSER_STATUS_FAILURE;
  }
  auto* table = static_cast<parserConfigSubPktTableType*>(MM_MALLOC(walk.nRows * sizeof(parserConfigSubPktTableType)));
  if (table == nullptr) {
    PARSER_LOG_ERROR("insufficient memory!");
    return PARSER_STATUS_MEM;
  }
  std::memcpy(table, walk.rows, walk.nRows * sizeof(parserConfigSubPktTableType));
  inst->configSubPktTable = table;
  inst->configSubPktTableSize = walk.nRows;
  *configSubPktTable = table;
  *configSubPktTableSize = walk.nRows;
  // BUFFULL comes with a usable table holding the first PARSER_MAX_SUBPKTS rows, so callers should
  // not treat it like the statuses that leave the table null.
  return walk.full ? PARSER_STATUS_BUFFULL : PARSER_STATUS_SUCCESS;
}

// Frees the table, the cursor and last the instance that holds their pointers; the blob stays with
// the caller. The handle is passed by value, so the caller's variable must be set to null before
// it goes to ParserCreateInstance again, or it would be taken for a live instance.
void ParserDestroyInstance(void* iHandle) {
  parserHandleType* inst = static_cast<parserHandleType*>(iHandle);
  if (inst == nullptr) {
    PARSER_LOG_ERROR("invalid instance!");
    return;
  }
  if (inst->configSubPktTable != nullptr) MM_FREE(inst->configSubPktTable);
  if (inst->toolHandle.handle != nullptr) {
    MM_FREE(inst->toolHandle.handle);
  } else {
    PARSER_LOG_ERROR("incomplete handler!!");
  }
  inst->magic = 0;
  MM_FREE(inst);
}
