// Console commands that run an AFE inspection job (noise scan, sensor tuning,
// production test) and that dump the debug-trace rings as hexadecimal text.
//
// An AFE test moves the sub-state for the length of the job:
//
//   ACTIVE_IDLE / ACTIVE --test starts--> AFE_TEST --job ends (any result)--> the sub-state before
//
// A stop of touch ends a running job; the host then gets the job's report,
// which says so, with the result -1, as for a test the state refuses.
//
// mFrameLock is held from the checks to the end of the job, so no normal
// frame is processed meanwhile; mStateLock only around the checks and the two
// sub-state changes.
#include <cstring>

#include "vsl.h"
#include "zeb_cmd.h"
#include "zeb_debug_trace.h"
#include "zeb_impl.h"

namespace {

// The framework state at the change.
StateType set_sub_state(zebHandle handle, SubStateType to) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  MM_CriticalSection_Enter(ctx->mStateLock);
  handle->mSubState = to;
  const StateType now = ctx->mState;
  MM_CriticalSection_Leave(ctx->mStateLock);
  return now;
}

}  // namespace

ZEB_CMD_HANDLER(ZebAfe_Test) {
  static const char* const fn = "ZebAfe_Test";
  zebHandle_bImg ctx = zeb_cmd_context(handle, fn);
  if (ctx == nullptr) return ZEB_S_EFAIL;
  // The job writes its report without the append rule: it needs a buffer.
  if (out == nullptr) return ZEB_S_EBADPARAM;
  if (outLen < 1) return ZEB_S_ENOSWRES;

  ZebCmdLocks frame(Zeb_FrameBoundaryLock(ctx));
  SubStateType before = SUB_STATE_NONE;
  {
    ZebCmdLocks state(ctx->mStateLock);
    bool refused = true;
    int st = ZEB_S_SUCCESS;
    if (ctx->mState != STATE_STARTED) {
      const unsigned now = ctx->mState;
      ZEB_CMD_ERR("%s: Cannot run AFE test while framework is in state %u", fn, now);
      st = zeb_cmd_append(out, outLen, outUsed,
                          "Framework state %u currently doesn't allow AFE test, please try again later. \"kora_tool "
                          "lcd on\" might help",
                          now);
    } else if (handle->mSubState != SUB_STATE_ACTIVE_IDLE && handle->mSubState != SUB_STATE_ACTIVE) {
      const unsigned sub = handle->mSubState;
      ZEB_CMD_ERR("%s: Cannot run AFE test while framework is in substate %u", fn, sub);
      st = zeb_cmd_append(out, outLen, outUsed,
                          "Framework substate %u currently doesn't allow AFE test, please try again later.", sub);
    } else {
      refused = false;
      before = handle->mSubState;
      handle->mSubState = SUB_STATE_AFE_TEST;
    }
    if (refused) {
      state.release();
      *result = -1;
      return st;
    }
  }

  zebStatus st = ZEB_S_EBADPARAM;
  if (self->id > 0 || argsLen > 0) {
    const int32_t testId = self->id > 0 ? self->id : args[0];
    const int32_t* jobArgs = self->id > 0 ? args : args + 1;
    const int jobArgsLen = self->id > 0 ? argsLen : argsLen - 1;
    ZebThread_FlushFrames(handle);
    st = ZebAfe_Inspection(handle, result, testId, jobArgs, jobArgsLen, out, outLen, outUsed);
  }
  // A stop waits for the job it ends, and holds the state lock until it is
  // done: a failed job that finds touch stopped was ended by that stop.
  if (set_sub_state(handle, before) != STATE_STARTED && st == ZEB_S_EFAIL) {
    ZEB_CMD_ERR("%s: AFE test ended by a stop of touch", fn);
    *result = -1;
    return ZEB_S_SUCCESS;
  }
  if (st != ZEB_S_EBADPARAM) return st;

  // Refused: the job's reason text, if any, then the usage text.
  ZEB_CMD_ERR("%s: Arguments invalid", fn);
  const int ast = zeb_cmd_append(out, outLen, outUsed, "\n%s\n", self->description);
  *result = -1;
  return ast;
}

// ---- trace dump ----
namespace {

struct RingPrint {
  const char* title;
  uint32_t presentWord;
  uint32_t headWord;
  uint32_t words;
};

// Appends one ring of a dump block (its words start at `ring`).
int print_ring(char* out, int outLen, uint32_t* outUsed, const uint32_t* block, const RingPrint& r,
               const uint32_t* ring) {
  int st = zeb_cmd_append(out, outLen, outUsed, "%s", r.title);
  if (st == ZEB_S_SUCCESS) {
    st = zeb_cmd_append(out, outLen, outUsed, "Head = %08lX\n", static_cast<unsigned long>(block[r.headWord]));
  }
  for (uint32_t i = 0; i < r.words && st == ZEB_S_SUCCESS; ++i) {
    st = zeb_cmd_append(out, outLen, outUsed, "%08lX\n", static_cast<unsigned long>(ring[i]));
  }
  if (st == ZEB_S_SUCCESS) st = zeb_cmd_append(out, outLen, outUsed, "\n");
  return st;
}

// Appends every present ring of one dump block.
int print_block(char* out, int outLen, uint32_t* outUsed, const uint32_t* block, const uint32_t (&words)[3]) {
  const RingPrint rings[3] = {
      {"Error Log------\n", ZEB_DUMP_WORD_ERR_PRESENT, ZEB_DUMP_WORD_ERR_HEAD, words[0]},
      {"Info Log-------\n", ZEB_DUMP_WORD_INFO_PRESENT, ZEB_DUMP_WORD_INFO_HEAD, words[1]},
      {"Data Log-------\n", ZEB_DUMP_WORD_DATA_PRESENT, ZEB_DUMP_WORD_DATA_HEAD, words[2]},
  };
  const uint32_t* ring = block + ZEB_DEBUG_DUMP_HEADER_BYTES / sizeof(uint32_t);
  for (const RingPrint& r : rings) {
    if (block[r.presentWord] != 0) {
      const int st = print_ring(out, outLen, outUsed, block, r, ring);
      if (st != ZEB_S_SUCCESS) return st;
    }
    ring += r.words;
  }
  return ZEB_S_SUCCESS;
}

}  // namespace

ZEB_CMD_HANDLER(Zeb_DumpDebugTrace) {
  VSL_debug_v2(2, __FILE__, __LINE__, "Dumping Debug Trace buffer: E");
  VSL_debug_v2(2, __FILE__, __LINE__, "Required print buffer size = %d", ZEB_CMD_TRACE_PRINT_BYTES);
  VSL_debug_v2(2, __FILE__, __LINE__, "Required trace buffer size = %d", static_cast<int>(ZEB_DEBUG_DUMP_TOTAL_BYTES));
  VSL_debug_v2(2, __FILE__, __LINE__, "Provided input buffer size = %d", outLen);
  if (outLen < ZEB_CMD_TRACE_REPLY_MIN) {
    ZEB_CMD_ERR("Output buffer from caller is too small!");
    const int st = zeb_cmd_append(out, outLen, outUsed, "Output buffer from caller is too small!\n");
    return st != ZEB_S_SUCCESS ? st : ZEB_S_EFAIL;
  }
  if (out == nullptr) return ZEB_S_EBADPARAM;
  // The blocks sit in the buffer's tail, behind the longest text the dump
  // can print, and end at least 5 bytes before the buffer's end.
  uintptr_t at = reinterpret_cast<uintptr_t>(out + outLen - (ZEB_DEBUG_DUMP_TOTAL_BYTES + 5));
  at &= ~static_cast<uintptr_t>(3);
  uint32_t* big = reinterpret_cast<uint32_t*>(at);
  uint32_t* island = big + ZEB_DEBUG_DUMP_BIMG_BYTES / sizeof(uint32_t);
  const size_t got = ZebDebugTraceDump(big, ZEB_DEBUG_DUMP_BIMG_BYTES, island, ZEB_DEBUG_DUMP_TIMG_BYTES);
  VSL_debug_v2(2, __FILE__, __LINE__, "Dump collected (%d bytes)", static_cast<int>(got));
  if (got == 0) {
    VSL_debug_v2(3, __FILE__, __LINE__, "Nothing was dumped");
    const int st = zeb_cmd_append(out, outLen, outUsed, "Nothing was dumped.\n");
    return st != ZEB_S_SUCCESS ? st : ZEB_S_EFAIL;
  }
  int st = ZEB_S_SUCCESS;
  if (big[ZEB_DUMP_WORD_INITIALIZED] != 0) {
    VSL_debug_v2(2, __FILE__, __LINE__, "Printing bImage dump");
    constexpr uint32_t words[3] = {ZEB_DEBUG_ERR_BUF_WORDS, ZEB_DEBUG_INFO_BUF_WORDS, ZEB_DEBUG_DATA_BUF_WORDS};
    st = zeb_cmd_append(out, outLen, outUsed, "**bImage Dump**\n");
    if (st == ZEB_S_SUCCESS) st = print_block(out, outLen, outUsed, big, words);
    if (st != ZEB_S_SUCCESS) return st;
  }
  if (island[ZEB_DUMP_WORD_INITIALIZED] != 0) {
    VSL_debug_v2(2, __FILE__, __LINE__, "Printing tImage dump");
    constexpr uint32_t words[3] = {ZEB_DEBUG_ERR_BUF_WORDS_TIMG, ZEB_DEBUG_INFO_BUF_WORDS_TIMG,
                                   ZEB_DEBUG_DATA_BUF_WORDS_TIMG};
    st = zeb_cmd_append(out, outLen, outUsed, "**tImage Dump**\n");
    if (st == ZEB_S_SUCCESS) st = print_block(out, outLen, outUsed, island, words);
    if (st != ZEB_S_SUCCESS) return st;
  }
  VSL_debug_v2(2, __FILE__, __LINE__, "Dumping Debug Trace buffer: X");
  return ZEB_S_SUCCESS;
}
