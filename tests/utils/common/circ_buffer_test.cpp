// Circular buffer of 16-bit samples: read-out order around the wrap, the
// byte offset, refusals, and rings without storage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils_common_testing.h"
#include "zeb_circ_buffer.h"

namespace {

// Lies outside the sample values 1 to 23 written below, so an unwritten slot can be told from a
// sample.
constexpr int16_t kUnwritten = -7777;

TEST(CircBuffer, TransferReturnsTheWholeRingOldestFirst) {
  constexpr int kSize = 8;
  struct Case {
    int writes;
    std::vector<int16_t> expect;  // what the transfer yields
    // The expected write offset in bytes, which returns to 0 at the wrap: 11 writes into 8 slots
    // leave 3 samples past the start, hence 6 bytes.
    uint32_t bytes;
  };
  const Case cases[] = {
      // Before the first wrap the unwritten rest comes first.
      {0, {kUnwritten, kUnwritten, kUnwritten, kUnwritten, kUnwritten, kUnwritten, kUnwritten, kUnwritten}, 0},
      {3, {kUnwritten, kUnwritten, kUnwritten, kUnwritten, kUnwritten, 1, 2, 3}, 6},
      {kSize, {1, 2, 3, 4, 5, 6, 7, 8}, 0},
      {kSize + 3, {4, 5, 6, 7, 8, 9, 10, 11}, 6},
      {2 * kSize, {9, 10, 11, 12, 13, 14, 15, 16}, 0},
      {3 * kSize - 1, {16, 17, 18, 19, 20, 21, 22, 23}, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("writes " + std::to_string(c.writes));
    // The transfer copies slots whether or not they were written, so they are filled with a known
    // value first.
    std::vector<int16_t> storage(kSize, kUnwritten);
    zeb_circular_buffer_type cb{};
    // The storage has to be attached before the init call, which works out end_ptr from it.
    cb.data = storage.data();
    zeb_circ_buffer_init(&cb, kSize);
    EXPECT_EQ(cb.size, static_cast<uint32_t>(kSize));
    EXPECT_EQ(cb.end_ptr, storage.data() + kSize);
    for (int i = 1; i <= c.writes; ++i) {
      zeb_circ_buffer_write(&cb, static_cast<int16_t>(i));
    }
    EXPECT_EQ(cb.bytes, c.bytes);
    EXPECT_EQ(cb.write_ptr, storage.data() + c.bytes / 2);
    // Two samples longer than the ring, so a copy that runs too far changes the fill value checked
    // at the end.
    std::vector<int16_t> out(kSize + 2, 0x5555);
    ASSERT_EQ(zeb_circ_buffer_transfer(&cb, out.data()), 0);
    // Reading starts at the write position and wraps. After 11 writes that is index 3: slots 3 to
    // 7 give 4 to 8, then slots 0 to 2 give 9 to 11.
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + kSize), c.expect);
    EXPECT_EQ(out[kSize], 0x5555) << "transfer wrote past size samples";
  }
}

// The transfer reports a null argument with -1 and a message; init, state log and write return
// silently, as the empty log at the end shows.
TEST(CircBuffer, NullArgumentsAreRefusedWithTheirMessages) {
  int16_t storage[4] = {};
  zeb_circular_buffer_type cb{};
  cb.data = storage;
  zeb_circ_buffer_init(&cb, 4);
  int16_t out[4];
  LogCapture log;
  EXPECT_EQ(zeb_circ_buffer_transfer(nullptr, out), -1);
  EXPECT_EQ(zeb_circ_buffer_transfer(&cb, nullptr), -1);
  EXPECT_TRUE(hasLine(log, 3, "zeb_circ_buffer_transfer: cb_ptr NULL \n")) << log.dump();
  EXPECT_TRUE(hasLine(log, 3, "zeb_circ_buffer_transfer: final output buffer pointer NULL \n")) << log.dump();
  log.clear();
  zeb_circ_buffer_init(nullptr, 4);
  zeb_circ_buffer_log_state(nullptr);
  zeb_circ_buffer_write(nullptr, 1);
  EXPECT_EQ(log.lines().size(), 0u) << log.dump();
}

TEST(CircBuffer, InitAndStateLogTexts) {
  int16_t storage[5] = {};
  zeb_circular_buffer_type cb{};
  cb.data = storage;
  LogCapture log;
  zeb_circ_buffer_init(&cb, 5);
  // The first number is the size of the data pointer, not of the storage, so it depends on the
  // platform.
  EXPECT_TRUE(hasLine(log, 2, "\n Sizeof data: " + std::to_string(sizeof(int16_t*)) + ", sizeof element: 2 \n"))
      << log.dump();
  EXPECT_TRUE(hasLine(log, 2, "\n ACCEL CIRCULAR BUFFER SIZE: 5 \n")) << log.dump();
  zeb_circ_buffer_write(&cb, 1);
  zeb_circ_buffer_write(&cb, 2);
  // Drops the lines logged by init, so that the count of four belongs to the state log alone.
  log.clear();
  zeb_circ_buffer_log_state(&cb);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u) << log.dump();
  EXPECT_EQ(lines[0].text, " circular buffer state:");
  // Two samples of 2 bytes are written, and the capacity is 5 * 2 = 10 bytes.
  EXPECT_EQ(lines[1].text, "   4 / 10 bytes");
  // rfind with position 0 tests for a prefix. The addresses differ from run to run, so only the
  // text around them is compared.
  EXPECT_EQ(lines[2].text.rfind("   start = 0x", 0), 0u);
  EXPECT_NE(lines[2].text.find(", end   = 0x"), std::string::npos);
  EXPECT_EQ(lines[3].text.rfind("   write = 0x", 0), 0u);
}

// A ring without capacity or storage takes nothing and writes nowhere.
TEST(CircBuffer, RingWithoutStorageTakesNoSamples) {
  struct Case {
    const char* name;
    bool storage;
    int size;
  };
  const Case cases[] = {{"size 0", true, 0}, {"negative size", true, -3}, {"no storage", false, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Doubles as the ring's storage in the first two cases, where a write that ignores the size
    // would replace 11 or 22 with 99.
    int16_t guard[4] = {11, 22, 33, 44};
    zeb_circular_buffer_type cb{};
    cb.data = c.storage ? guard : nullptr;
    zeb_circ_buffer_init(&cb, c.size);
    // The size field is unsigned, so -3 has to be turned into 0; converted directly it would
    // become a huge capacity.
    EXPECT_EQ(cb.size, 0u);
    for (int i = 0; i < 6; ++i) {
      zeb_circ_buffer_write(&cb, 99);
    }
    EXPECT_EQ(guard[0], 11);
    EXPECT_EQ(guard[1], 22);
    int16_t out[4] = {1, 2, 3, 4};
    // An empty ring is not an error: the transfer reports success and copies nothing.
    EXPECT_EQ(zeb_circ_buffer_transfer(&cb, out), 0);
    EXPECT_EQ(out[0], 1);
  }
}

}  // namespace
