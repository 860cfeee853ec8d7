// The driver-invocation facility: opening by name through the generic
// handle, argument words in order for every arity, and the handles it
// refuses.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "nixo.h"

namespace {

// One object serves as the context of all three hooks. It keeps the last invocation for the tests
// to compare and supplies the result each hook returns, so a test scripts the driver by setting
// fields before a call.
struct Recorder {
  int method = -1;
  std::vector<nixo_ndi_arg_t> args;
  int result = 0;
  int refuse_open = 0;
  int refuse_close = 0;
  int opens = 0, closes = 0;
};

// The driver table points at this object, so SetUp resets it in place and each test starts with
// zero counts and no refusals.
Recorder g_rec;

int rec_open(void* ctx) {
  // The attempt is counted before the scripted refusal is returned, so refused opens count as
  // well.
  auto* r = static_cast<Recorder*>(ctx);
  ++r->opens;
  return r->refuse_open;
}

int rec_invoke(void* ctx, int method, const nixo_ndi_arg_t* args, int nargs) {
  auto* r = static_cast<Recorder*>(ctx);
  r->method = method;
  // The words are copied so they can still be compared after the call has returned. With nargs 0
  // the range is empty and earlier arguments are cleared.
  r->args.assign(args, args + nargs);
  return r->result;
}

int rec_close(void* ctx) {
  auto* r = static_cast<Recorder*>(ctx);
  // Refused closes are counted too.
  ++r->closes;
  return r->refuse_close;
}

constexpr char kName[] = "NDI_TEST_DEVICE";

class Ndi : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rec = Recorder{};
    const host_ndi_driver_t ops{&g_rec, rec_open, rec_invoke, rec_close};
    ASSERT_EQ(host_ndi_register(kName, &ops), NIXO_EOK);
  }
  // The result is ignored because a test may already have unregistered the name, and a second
  // unregistration returns NIXO_EINVALID.
  void TearDown() override { host_ndi_unregister(kName); }

  // The name travels as a single argument word holding its address.
  static int open_device(const char* name = kName) {
    return nixo_ndi_nhi4(NIXO_NDI_GENERIC_HANDLE, NIXO_NDI_METHOD_OPEN, reinterpret_cast<nixo_ndi_arg_t>(name));
  }
};

TEST_F(Ndi, EveryArityPassesItsArgumentsInOrder) {
  const int h = open_device();
  ASSERT_GT(h, 0);
  ASSERT_NE(h, NIXO_NDI_GENERIC_HANDLE);
  using A = nixo_ndi_arg_t;
  // All bits but the lowest are set, so a wrapper that narrowed the word would lose its upper bits
  // and fail the comparison.
  const A big = ~A{0} - 1;  // a full-width word (a pointer on the host)
  const std::vector<std::function<int()>> calls = {
      [&] { return nixo_ndi_nhi3(h, 300); },
      [&] { return nixo_ndi_nhi4(h, 301, big); },
      [&] { return nixo_ndi_nhi5(h, 302, big, 2); },
      [&] { return nixo_ndi_nhi6(h, 303, big, 2, 3); },
      [&] { return nixo_ndi_nhi7(h, 304, big, 2, 3, 4); },
      [&] { return nixo_ndi_nhi8(h, 305, big, 2, 3, 4, 5); },
      [&] { return nixo_ndi_nhi9(h, 306, big, 2, 3, 4, 5, 6); },
      [&] { return nixo_ndi_nhi10(h, 307, big, 2, 3, 4, 5, 6, 7); },
      [&] { return nixo_ndi_nhi11(h, 308, big, 2, 3, 4, 5, 6, 7, 8); },
      [&] { return nixo_ndi_nhi12(h, 309, big, 2, 3, 4, 5, 6, 7, 8, 9); },
  };
  // Here n is the number of argument words: n = 0 goes through nhi3 with method 300, and n = 9
  // through nhi12 with method 309.
  for (size_t n = 0; n < calls.size(); ++n) {
    SCOPED_TRACE("nhi" + std::to_string(n + 3));
    g_rec.result = static_cast<int>(40 + n);
    EXPECT_EQ(calls[n](), static_cast<int>(40 + n));  // the driver's result, unchanged
    EXPECT_EQ(g_rec.method, static_cast<int>(300 + n));
    std::vector<A> expected;
    // For n = 3 this builds big, 2, 3. The values all differ, so a swapped, lost or repeated
    // argument shows.
    for (size_t i = 0; i < n; ++i) expected.push_back(i == 0 ? big : static_cast<A>(i + 1));
    EXPECT_EQ(g_rec.args, expected);
  }
}

TEST_F(Ndi, OpenByName) {
  struct Row {
    const char* what;
    std::function<int()> open;
    bool ok;
  };
  const std::vector<Row> rows = {
      {"registered name", [] { return open_device(); }, true},
      {"unknown name", [] { return open_device("NO_SUCH_DEVICE"); }, false},
      {"null name", [] { return nixo_ndi_nhi4(NIXO_NDI_GENERIC_HANDLE, NIXO_NDI_METHOD_OPEN, 0); }, false},
      {"open without a name", [] { return nixo_ndi_nhi3(NIXO_NDI_GENERIC_HANDLE, NIXO_NDI_METHOD_OPEN); }, false},
      {"other method on the generic handle",
       [] { return nixo_ndi_nhi4(NIXO_NDI_GENERIC_HANDLE, 3, reinterpret_cast<nixo_ndi_arg_t>(kName)); }, false},
      {"refused by the driver",
       [] {
         g_rec.refuse_open = 7;
         const int h = open_device();
         // The refusal is withdrawn inside the row, so it cannot leak into a later open.
         g_rec.refuse_open = 0;
         return h;
       },
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const int h = r.open();
    if (r.ok) {
      EXPECT_GT(h, 0);
      // Accepted handles are closed at once, so the zero count after the loop also shows that no
      // refused open left a handle behind.
      EXPECT_EQ(nixo_ndi_close(h), NIXO_EOK);
    } else {
      EXPECT_LE(h, 0);  // never something that looks like a handle
    }
  }
  EXPECT_EQ(host_ndi_open_count(kName), 0);
}

TEST_F(Ndi, HandlesThatAreNotOpenAreRefused) {
  const int h = open_device();
  ASSERT_GT(h, 0);
  g_rec.refuse_close = 3;
  EXPECT_EQ(nixo_ndi_close(h), 3);  // refused: the handle stays
  // The 0 is the recorder's default result, so the call still reached the driver through the
  // handle whose close was refused.
  EXPECT_EQ(nixo_ndi_nhi3(h, 1), 0);
  g_rec.refuse_close = 0;
  EXPECT_EQ(nixo_ndi_close(h), NIXO_EOK);
  const int h2 = open_device();  // may reuse the slot
  ASSERT_GT(h2, 0);
  EXPECT_NE(h2, h);
  // The call on h above left method at 1. Resetting it and the statistics makes the later checks
  // cover the loop alone.
  g_rec.method = -1;
  host_ndi_reset_stats();
  // The list holds the closed handle, values that were never handles, and two near misses of the
  // open one: its successor and the same value with bit 20 flipped.
  for (int bad : {h, 0, -1, 1, 17, h2 + 1, h2 ^ (1 << 20)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(nixo_ndi_nhi3(bad, 1), NIXO_EINVALID);
    EXPECT_EQ(nixo_ndi_close(bad), NIXO_EINVALID);
  }
  EXPECT_EQ(g_rec.method, -1);  // none reached the driver
  // Seven values with two calls each give 14.
  EXPECT_EQ(host_ndi_bad_handle_calls(), 14u);
  EXPECT_EQ(host_ndi_open_count(kName), 1);
  // Unregistering the driver invalidates its handles.
  ASSERT_EQ(host_ndi_unregister(kName), NIXO_EOK);
  EXPECT_EQ(nixo_ndi_nhi3(h2, 1), NIXO_EINVALID);
  // The two closes are the refused and the accepted one on h; unregistering with h2 still open did
  // not run the close hook.
  EXPECT_EQ(g_rec.closes, 2);
}

TEST_F(Ndi, RegistrationChecksNames) {
  const host_ndi_driver_t ops{&g_rec, nullptr, rec_invoke, nullptr};
  const host_ndi_driver_t no_invoke{&g_rec, nullptr, nullptr, nullptr};
  // This name has HOST_NDI_NAME_LEN characters before its terminator, which is already too long.
  const std::string long_name(HOST_NDI_NAME_LEN, 'N');
  EXPECT_EQ(host_ndi_register(kName, &ops), NIXO_EINVALID);  // taken
  EXPECT_EQ(host_ndi_register("", &ops), NIXO_EINVALID);
  EXPECT_EQ(host_ndi_register(nullptr, &ops), NIXO_EINVALID);
  EXPECT_EQ(host_ndi_register(long_name.c_str(), &ops), NIXO_EINVALID);
  EXPECT_EQ(host_ndi_register("OTHER", &no_invoke), NIXO_EINVALID);
  // The same name was refused one line earlier for lack of an invoke hook, so a failed
  // registration must not occupy the name.
  EXPECT_EQ(host_ndi_register("OTHER", &ops), NIXO_EOK);
  // Optional hooks may be absent.
  const int h = open_device("OTHER");
  ASSERT_GT(h, 0);
  EXPECT_EQ(nixo_ndi_close(h), NIXO_EOK);
  EXPECT_EQ(host_ndi_unregister("OTHER"), NIXO_EOK);
  EXPECT_EQ(host_ndi_unregister("OTHER"), NIXO_EINVALID);
}

}  // namespace
