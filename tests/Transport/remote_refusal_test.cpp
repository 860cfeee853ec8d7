// Hostile and malformed calls at the skeleton's entry: each is refused with
// the platform's number before any method runs, and nothing reaches the
// host's output buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Vornic_Touch.h"
#include "vornic_touch_client.h"
#include "vt_handles.h"

namespace {

// A raw call: primary input, input sequences, primary output, output
// sequences, as lengths (null pointers where the length is 0 unless given).
struct RawCall {
  std::string name;
  uint32_t field;  // scalars method field
  std::vector<uint8_t> in;
  std::vector<size_t> inSeqs;
  size_t out;
  std::vector<size_t> outSeqs;
  int expected;
};

void PrintTo(const RawCall& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> words(std::initializer_list<uint32_t> w, size_t len) {
  std::vector<uint8_t> v(len, 0);
  size_t off = 0;
  for (uint32_t x : w) {
    if (off + 4 <= len) memcpy(v.data() + off, &x, 4);
    off += 4;
  }
  return v;
}

int invoke(const RawCall& c, std::vector<std::vector<uint8_t>>& bufs) {
  std::vector<remote_arg> args;
  auto add = [&](size_t n, const uint8_t* init) {
    bufs.emplace_back(n, 0xA5);
    if (init != nullptr) memcpy(bufs.back().data(), init, n);
    remote_arg a{};
    a.buf = {n > 0 ? bufs.back().data() : nullptr, n};
    args.push_back(a);
  };
  bufs.reserve(16);
  if (!c.in.empty()) add(c.in.size(), c.in.data());
  for (size_t n : c.inSeqs) add(n, nullptr);
  const size_t nIn = args.size();
  if (c.out > 0) add(c.out, nullptr);
  for (size_t n : c.outSeqs) add(n, nullptr);
  const size_t nOut = args.size() - nIn;
  return Vornic_Touch_skel_handle_invoke(0, REMOTE_SCALARS_MAKEX(c.field, nIn, nOut, 0, 0),
                                         args.empty() ? nullptr : args.data());
}

class SkeletonRefuses : public ::testing::TestWithParam<RawCall> {};

TEST_P(SkeletonRefuses, WithItsNumberAndLeavesOutputsUntouched) {
  const RawCall& c = GetParam();
  std::vector<std::vector<uint8_t>> bufs;
  EXPECT_EQ(invoke(c, bufs), c.expected);
  // Output buffers (after the inputs) still hold the caller's bytes.
  const size_t firstOut = (c.in.empty() ? 0 : 1) + c.inSeqs.size();
  for (size_t i = firstOut; i < bufs.size(); ++i) {
    for (uint8_t b : bufs[i]) ASSERT_EQ(b, 0xA5) << "output buffer " << i;
  }
}

const uint32_t kBogus = 0x00012345u;  // never handed out

INSTANTIATE_TEST_SUITE_P(
    Table, SkeletonRefuses,
    ::testing::Values(RawCall{"EscapedIndex42", 31, words({42, kBogus, 1}, 12), {}, 0, {}, 20},
                      RawCall{"EscapedIndex30", 31, words({30, kBogus}, 8), {}, 0, {}, 20},
                      RawCall{"EscapedIndexHuge", 31, words({0xFFFFFFFFu, kBogus}, 8), {}, 0, {}, 20},
                      RawCall{"EscapeWithoutIndexWord", 31, std::vector<uint8_t>(3, 0), {}, 0, {}, 14},
                      RawCall{"GetTouchEventOutput2439", 12, words({kBogus}, 4), {}, 2439, {}, 14},
                      RawCall{"GetTouchEventNoOutput", 12, words({kBogus}, 4), {}, 0, {}, 14},
                      RawCall{
                          "SendCommandOutputCountOverBuffer", 19, words({kBogus, 5, 0, 64}, 17), {5, 0}, 8, {63}, 14},
                      RawCall{"SendCommandArgsCountOverBuffer", 19, words({kBogus, 5, 2, 8}, 17), {5, 7}, 8, {8}, 14},
                      RawCall{"SendCommandPrimaryInput16", 19, words({kBogus, 5, 0, 8}, 16), {5, 0}, 8, {8}, 14},
                      RawCall{"SetParamsCountOverBuffer", 11, words({kBogus, 100}, 8), {99}, 4, {}, 14},
                      RawCall{"SetParamsSequenceMissing", 11, words({kBogus, 100}, 8), {}, 4, {}, 14},
                      RawCall{"SetParamsCountOver2G", 11, words({kBogus, 0x80000000u}, 8), {16}, 4, {}, 14},
                      RawCall{"ReadAfeRegCountInRegisters", 17, words({kBogus, 0x000A0000u, 10}, 12), {}, 0, {19}, 14},
                      RawCall{"StartWithoutPrimaryInput", 5, {}, {}, 0, {}, 14},
                      RawCall{"UcInitShortPrimaryInput", 27, words({0, kBogus}, 8), {0}, 4, {}, 14},
                      RawCall{"GetEventShortBufferInfo", 25, words({kBogus, 0, 0}, 12), {}, 23, {0}, 14},
                      RawCall{"UnknownFrameworkHandle", 5, words({kBogus}, 4), {}, 0, {}, 1},
                      RawCall{"UnknownUseCaseHandleEscaped", 31, words({40, kBogus, 3}, 12), {}, 0, {}, 1},
                      RawCall{"ZeroHandle", 13, words({0}, 4), {}, 0, {}, 1}),
    [](const ::testing::TestParamInfo<RawCall>& i) { return i.param.name; });

TEST(SkeletonRefuses, ANullBufferListOrAShortOpen) {
  EXPECT_EQ(Vornic_Touch_skel_handle_invoke(0, REMOTE_SCALARS_MAKEX(5, 1, 0, 0, 0), nullptr), 14);
  // open with its uri but no output handle slot.
  uint32_t n = 4;
  char uri[4] = {'a', 'b', 'c', '\0'};
  remote_arg args[2] = {};
  args[0].buf = {&n, 4};
  args[1].buf = {uri, 4};
  EXPECT_EQ(Vornic_Touch_skel_handle_invoke(0, REMOTE_SCALARS_MAKEX(0, 2, 0, 0, 0), args), 14);
  // A uri whose last byte is not zero, and a count of 0.
  char bad[4] = {'a', 'b', 'c', 'd'};
  remote_arg args2[3] = {};
  args2[0].buf = {&n, 4};
  args2[1].buf = {bad, 4};
  EXPECT_EQ(Vornic_Touch_skel_handle_invoke(0, REMOTE_SCALARS_MAKEX(0, 2, 0, 0, 1), args2), 14);
  // The uri count beyond its buffer.
  n = 5;
  EXPECT_EQ(Vornic_Touch_skel_handle_invoke(0, REMOTE_SCALARS_MAKEX(0, 2, 0, 0, 1), args2), 14);
  n = 0;
  remote_arg args3[3] = {};
  args3[0].buf = {&n, 4};
  args3[1].buf = {uri, 4};
  EXPECT_EQ(Vornic_Touch_skel_handle_invoke(0, REMOTE_SCALARS_MAKEX(0, 2, 0, 0, 1), args3), 14);
}

TEST(ClientLayout, OpenAndCloseRoundTripTheModuleHandle) {
  remote_handle64 h = 0xDEAD;
  ASSERT_EQ(vtc_open("file:///libvornic_touch_skel.so?Vornic_Touch_skel_handle_invoke&_modver=1.0", &h), 0);
  EXPECT_EQ(vtc_close(h), 0);
}

TEST(ClientLayout, MethodsWithoutAFrameworkAnswerTheirFixedResults) {
  // FlushBuffer and FlushLog answer 0, GetConfigProperty 5, whatever the handle.
  uint8_t buf[16];
  memset(buf, 0x5A, sizeof buf);
  EXPECT_EQ(vtc_AUE_FlushBuffer(0, buf, sizeof buf), 0);
  EXPECT_EQ(vtc_ZEB_FlushLog(0, 0, buf, sizeof buf), 0);
  // The output sequence was cleared before the method ran.
  for (uint8_t b : buf) EXPECT_EQ(b, 0);
  Vornic_Touch_STATUS st = Vornic_TOUCH_S_EFAIL;
  EXPECT_EQ(vtc_ZEB_GetConfigProperty(0, 0, buf, sizeof buf, &st), 5);
  EXPECT_EQ(st, Vornic_TOUCH_S_EFAIL);  // not written after a nonzero result
}

}  // namespace

namespace {

TEST(HandleTable, AReusedSlotGetsANewNumberAndTheOldOneFindsNothing) {
  int a = 0, b = 0;
  const uint32_t first = VtHandle_Put(VT_HANDLE_ZEB, &a, 0);
  ASSERT_NE(first, 0u);
  VtHandle_Drop(first);
  const uint32_t second = VtHandle_Put(VT_HANDLE_ZEB, &b, 0);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(second & 0xFFu, first & 0xFFu) << "the freed slot is taken again";
  EXPECT_NE(second, first);
  EXPECT_EQ(VtHandle_Get(VT_HANDLE_ZEB, first), nullptr);
  EXPECT_EQ(VtHandle_Get(VT_HANDLE_ZEB, second), &b);
  // Kinds do not mix, and a slot index beyond the table finds nothing.
  EXPECT_EQ(VtHandle_Get(VT_HANDLE_AUE, second), nullptr);
  EXPECT_EQ(VtHandle_Get(VT_HANDLE_ZEB, (second & ~0xFFu) | 0xFFu), nullptr);
  VtHandle_Drop(second);
  EXPECT_EQ(VtHandle_LiveCount(), 0u);
}

// A close waits for the calls in flight; a call that comes meanwhile must not
// get in behind them, or a steady stream of calls keeps the close waiting.
TEST(HandleTable, ACallArrivingWhileItsHandleClosesIsRefused) {
  int obj = 0;
  const uint32_t h = VtHandle_Put(VT_HANDLE_ZEB, &obj, 0);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(VtHandle_Acquire(VT_HANDLE_ZEB, h, "in flight", false), &obj);
  auto closer = std::async(std::launch::async, [h] { return VtHandle_BeginClose(VT_HANDLE_ZEB, h, "close"); });
  while (!VtHandle_Closing(h)) std::this_thread::yield();
  for (const bool blocking : {false, true}) {
    void* late = VtHandle_Acquire(VT_HANDLE_ZEB, h, "late", blocking);
    EXPECT_EQ(late, nullptr) << (blocking ? "blocking" : "non-blocking");
    if (late != nullptr) VtHandle_Release(h, blocking);
  }
  VtHandle_Release(h, false);
  EXPECT_EQ(closer.get(), &obj);
  VtHandle_EndClose(h, true);
  EXPECT_EQ(VtHandle_Get(VT_HANDLE_ZEB, h), nullptr);
  EXPECT_EQ(VtHandle_LiveCount(), 0u);
}

TEST(HandleTable, AFullTableHandsOutNothingAndChildrenGoWithTheirParent) {
  int objs[VT_HANDLE_SLOTS];
  std::vector<uint32_t> hs;
  const uint32_t parent = VtHandle_Put(VT_HANDLE_AUE, &objs[0], 0);
  ASSERT_NE(parent, 0u);
  for (uint32_t i = 1; i < VT_HANDLE_SLOTS; ++i) {
    hs.push_back(VtHandle_Put(VT_HANDLE_UC, &objs[i], parent));
    ASSERT_NE(hs.back(), 0u);
  }
  int extra = 0;
  EXPECT_EQ(VtHandle_Put(VT_HANDLE_UC, &extra, 0), 0u);
  EXPECT_EQ(VtHandle_Put(VT_HANDLE_UC, nullptr, 0), 0u);
  VtHandle_Drop(parent);
  EXPECT_EQ(VtHandle_LiveCount(), 0u);
  for (uint32_t h : hs) EXPECT_EQ(VtHandle_Get(VT_HANDLE_UC, h), nullptr);
}

}  // namespace
