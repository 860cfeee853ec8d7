// libFuzzer target: the remote interface's invoke entry. The input is the
// scalars word (buffer and handle counts folded into a small range) and then
// the buffers: each input buffer a 16-bit length and its bytes, each output
// buffer a 16-bit length. One framework instance is open, so its handle can
// be named; methods that would start the AFE or leave objects behind per
// input are skipped.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Vornic_Touch.h"
#include "touch_driver_host.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  template <typename T>
  T take() {
    T v = 0;
    const size_t k = n < sizeof v ? n : sizeof v;
    memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
  uint16_t u16() { return take<uint16_t>(); }
  uint32_t u32() { return take<uint32_t>(); }
};

bool skipped(uint32_t field, const std::vector<uint8_t>& primary) {
  uint32_t m = field;
  if (field == Vornic_Touch_METHOD_ESCAPE && primary.size() >= 4) memcpy(&m, primary.data(), 4);
  // A new framework per input would outlive it; Init and Start run the AFE
  // and the worker; close would end the one
  // instance; a blocking wait, a firmware download and a new engine per
  // input are out of the loop's reach.
  switch (m) {
    case 2:
    case 3:
    case 5:
    case 12:
    case 13:
    case 15:
    case 21: return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  host_touch_driver_install();
  // The framework's wire handle is the first one handed out (0x100).
  remote_arg args[1] = {};
  uint8_t out[8] = {};
  args[0].buf = {out, sizeof out};
  (void)Vornic_Touch_skel_handle_invoke(0, REMOTE_SCALARS_MAKEX(2, 0, 1, 0, 0), args);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  const uint32_t raw = r.u32();
  const uint32_t field = REMOTE_SCALARS_METHOD(raw);
  const uint32_t nIn = REMOTE_SCALARS_INBUFS(raw) % 5;
  const uint32_t nOut = REMOTE_SCALARS_OUTBUFS(raw) % 4;
  const uint32_t nHin = REMOTE_SCALARS_INHANDLES(raw) % 2;
  const uint32_t nHout = REMOTE_SCALARS_OUTHANDLES(raw) % 2;
  std::vector<std::vector<uint8_t>> bufs(nIn + nOut);
  std::vector<remote_arg> args(nIn + nOut + nHin + nHout);
  for (uint32_t i = 0; i < nIn; ++i) {
    const size_t len = r.u16() % 4096;
    const size_t k = len < r.n ? len : r.n;
    bufs[i].assign(r.p, r.p + k);
    r.p += k;
    r.n -= k;
    args[i].buf = {bufs[i].empty() ? nullptr : bufs[i].data(), bufs[i].size()};
  }
  for (uint32_t i = nIn; i < nIn + nOut; ++i) {
    bufs[i].assign(r.u16() % 32768, 0xA5);
    args[i].buf = {bufs[i].empty() ? nullptr : bufs[i].data(), bufs[i].size()};
  }
  for (uint32_t i = nIn + nOut; i < args.size(); ++i) args[i].h64 = r.u32();
  if (skipped(field, nIn > 0 ? bufs[0] : std::vector<uint8_t>{})) return 0;
  (void)Vornic_Touch_skel_handle_invoke(0, REMOTE_SCALARS_MAKEX(field, nIn, nOut, nHin, nHout),
                                        args.empty() ? nullptr : args.data());
  return 0;
}
