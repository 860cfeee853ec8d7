// kora_init_config over hand-built algorithm payloads: what lands in the
// record, what is skipped with which message, and that a failed parse leaves
// the caller's record as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "failing_alloc.h"
#include "kora_config_table.h"
#include "log_capture.h"
#include "packet_builder.h"

namespace {

using Expect = std::function<void(kora_config_type&)>;

// expect receives a zeroed record and writes the fields that the payload should set. The whole
// record is compared afterwards, so a write to some other field fails the case too.
struct WalkCase {
  const char* name;
  EntryList payload;
  Expect expect;        // null: the parse fails
  const char* message;  // a log text the walk must produce, or null
};

// The values rise by 1 from first, so an element that lands in the wrong slot shows up as a wrong
// number. floats(100) gives 1 to 100.
EntryList floats(int n, float first = 1.0f) {
  EntryList l;
  for (int i = 0; i < n; ++i) l.f32(0, first + static_cast<float>(i));
  return l;
}

// memset clears the padding as well as the fields, because run compares records byte by byte with
// memcmp.
std::unique_ptr<kora_config_type> zeroed() {
  auto c = std::make_unique<kora_config_type>();
  std::memset(c.get(), 0, sizeof(*c));
  return c;
}

void run(const WalkCase& k) {
  SCOPED_TRACE(k.name);
  // The caller's record holds something else before the parse.
  auto got = zeroed();
  // The pattern serves both outcomes. After a success no 0x5A may remain where zero is due, and
  // after a failure each byte must still be 0x5A.
  std::memset(got.get(), 0x5A, sizeof(*got));
  LogCapture log;
  const std::vector<uint8_t>& bytes = k.payload.data();
  const int rc = kora_init_config(got.get(), bytes.data(), static_cast<uint32_t>(bytes.size()));
  // The message is looked for before the outcome splits, because skipped entries are logged in
  // parses that succeed and broken payloads in parses that fail.
  if (k.message) {
    EXPECT_TRUE(log.contains(k.message)) << log.dump();
  }
  // A case without expect is finished here: -1 is returned and the record still equals a second
  // one filled with the same pattern.
  if (!k.expect) {
    EXPECT_EQ(rc, -1);
    auto untouched = zeroed();
    std::memset(untouched.get(), 0x5A, sizeof(*untouched));
    EXPECT_EQ(std::memcmp(got.get(), untouched.get(), sizeof(*got)), 0) << "the caller's record changed";
    return;
  }
  ASSERT_EQ(rc, 0) << log.dump();
  // Everything the payload does not set is zero.
  auto want = zeroed();
  k.expect(*want);
  EXPECT_EQ(std::memcmp(got.get(), want.get(), sizeof(*got)), 0);
}

// Two of the skip cases put a valid 0x301 behind the entry under test. The 100 arriving in
// fingerDetectionThreshold shows that the walk steps over exactly the skipped entry and resumes at
// the next header.
TEST(ConfigWalker, EntriesLandInTheirFieldsOrAreSkipped) {
  const WalkCase cases[] = {
      {"empty main map and the version entries", EntryList().map(0x10, EntryList()).u32(0x0, 1).u32(0x1, 2),
       [](kora_config_type&) {}, nullptr},
      // A header that ends the data is whole: the empty payload loads.
      {"only the empty main map", EntryList().map(0x10, EntryList()), [](kora_config_type&) {}, nullptr},
      {"an empty gesture map closes the data",
       EntryList().map(0x10, EntryList().i32(0x301, 100)).map(0x11, EntryList()),
       [](kora_config_type& c) { c.touchDetection.fingerDetectionThreshold = 100; }, nullptr},
      {"a value-less entry at the end is judged and skipped",
       EntryList().map(0x10, EntryList().i32(0x301, 100).raw(0x777, TOOL_CFG_ENTRY_TYPE_UINT32, {})),
       [](kora_config_type& c) { c.touchDetection.fingerDetectionThreshold = 100; },
       "\t\tUnrecognized entry -- Value in config file, not found in code.\n"},
      {"0x100 as INT16 is rejected, numTxLine stays 0",
       EntryList().map(0x10, EntryList().i16(0x100, 16).i32(0x301, 100)),
       [](kora_config_type& c) { c.touchDetection.fingerDetectionThreshold = 100; },
       "\t\tValue in config file rejected -- incorrect size.\n"},
      {"an id no row carries is skipped, the next entry still applies",
       EntryList().map(0x10, EntryList().u32(0x777, 5).i32(0x301, 100)),
       [](kora_config_type& c) { c.touchDetection.fingerDetectionThreshold = 100; },
       "\t\tUnrecognized entry -- Value in config file, not found in code.\n"},
      {"entries outside the main map write the same record",
       EntryList().i32(0x300, 30).map(0x10, EntryList().i32(0x301, 100)),
       [](kora_config_type& c) {
         // 0x300 stands in front of the main map and still reaches the main record, so the main
         // map is not required for an entry to apply.
         c.touchDetection.noiseFloorThreshold = 30;
         c.touchDetection.fingerDetectionThreshold = 100;
       },
       nullptr},
      {"the later of two equal ids wins", EntryList().map(0x10, EntryList().i32(0x301, 1).i32(0x301, 2)),
       [](kora_config_type& c) { c.touchDetection.fingerDetectionThreshold = 2; }, nullptr},
      {"an out-of-range value is logged and kept", EntryList().map(0x10, EntryList().u8(0x201, 5)),
       [](kora_config_type& c) { c.reportMode = 5; }, "\t\tOut of bounds\n"},
      {"0x111f with 100 elements is accepted", EntryList().map(0x10, EntryList().array(0x111f, floats(100))),
       [](kora_config_type& c) {
         // These 100 floats make an entry of 8 + 100 * 12 = 1208 bytes, exactly the row's maximum.
         // The next case has one element more, 1220 bytes, and loses the whole array rather than
         // just the last element.
         for (int i = 0; i < 100; ++i) c.neural.g_b_layer_one[i] = 1.0f + static_cast<float>(i);
       },
       nullptr},
      {"0x111f with 101 elements is rejected as too large",
       EntryList().map(0x10, EntryList().array(0x111f, floats(101)).boolean(0x1115, 1)),
       [](kora_config_type& c) { c.neural.NeuralNet_Enable = 1; },
       "\t\tValue in config file rejected -- incorrect size.\n"},
      {"an element of another type is skipped and the next takes its slot",
       EntryList().map(0x10, EntryList().array(0x111f, EntryList().f32(0, 1.5f).i32(0, 7).f32(0, 2.5f))),
       [](kora_config_type& c) {
         // The INT32 between the two floats uses up no slot, so 2.5 lands at index 1 although it
         // is the third element of the payload.
         c.neural.g_b_layer_one[0] = 1.5f;
         c.neural.g_b_layer_one[1] = 2.5f;
       },
       nullptr},
      {"arrays of maps fill the element records in order",
       EntryList().map(0x10,
                       EntryList()
                           .array(0x1000b, EntryList()
                                               .map(0, EntryList().i32(0x1000e, 10))
                                               .map(0, EntryList())
                                               .map(0, EntryList().f32(0x1000d, 0.5f))
                                               .map(0, EntryList().i32(0x1000e, 44).i32(0x1000f, -3)))
                           .array(0x51a,
                                  EntryList()
                                      .map(0, EntryList().i16(0x531, 7))
                                      .map(0, EntryList().array(0x532, EntryList().i16(0, 1).i16(0, 2).i16(0, 3))))),
       [](kora_config_type& c) {
         // The second map of the array is empty yet takes up element 1, which is why 0.5 arrives
         // in element 2. This differs from an element of the wrong type, which takes no slot.
         c.envGov.afeOpPtThresholds[0].hwNoiseMitigationThresh = 10;
         c.envGov.afeOpPtThresholds[2].fwNoiseRecoveryThresh = 0.5f;
         c.envGov.afeOpPtThresholds[3].hwNoiseMitigationThresh = 44;
         c.envGov.afeOpPtThresholds[3].hwNoiseRecoveryThresh = -3;
         // The two elements set different members, so each must write relative to its own start;
         // signalPeaks is an array nested in the second one.
         c.imageNormalizationOpPt[0].targetPeak = 7;
         c.imageNormalizationOpPt[1].signalPeaks[0] = 1;
         c.imageNormalizationOpPt[1].signalPeaks[1] = 2;
         c.imageNormalizationOpPt[1].signalPeaks[2] = 3;
       },
       nullptr},
      {"envGov rows address the envGov group",
       EntryList().map(0x10, EntryList().boolean(0x10000, 1).u16(0x10012, 3).u32(0x1002b, 900)),
       [](kora_config_type& c) {
         // The offsets of these rows count from envGov. Added to the start of the main record
         // instead, they would write near its beginning, and the comparison of the full record
         // would show it.
         c.envGov.enabled = 1;
         c.envGov.currAfeSetting.opPtIndex = 3;
         c.envGov.noTouchThresh = 900;
       },
       nullptr},
      {"the gesture map is walked but leaves the main record alone",
       EntryList()
           .map(0x10, EntryList().i32(0x301, 100))
           .map(0x11, EntryList().i32(0x301, 999).boolean(0x10000, 1).u32(0x777, 1)),
       [](kora_config_type& c) { c.touchDetection.fingerDetectionThreshold = 100; },
       "\t\tUnrecognized entry -- Value in config file, not found in code.\n"},
      {"a main map inside the gesture map writes the main record",
       EntryList().map(0x11, EntryList().map(0x10, EntryList().i32(0x301, 5))),
       [](kora_config_type& c) { c.touchDetection.fingerDetectionThreshold = 5; }, nullptr},
  };
  for (const WalkCase& k : cases) run(k);
}

// Several payloads begin with a valid entry such as 0x300, so the failure comes after something
// has already been parsed. The caller's record must still be unchanged, which requires parsing
// into a separate copy and handing it over at the end.
TEST(ConfigWalker, BrokenPayloadsFailAndLeaveTheCallerRecordUnchanged) {
  const uint8_t four[4] = {1, 0, 0, 0};
  // Three bytes cannot hold the 8-byte header of an entry.
  const uint8_t three[3] = {1, 2, 3};
  EntryList deep = EntryList().i32(0x301, 1);
  // Eight main maps end up around one value. A single nesting, as in the gesture map case above,
  // is still accepted.
  for (int i = 0; i < 8; ++i) deep = EntryList().map(0x10, deep);
  // sized writes a claimed size that need not match the bytes behind it. In the case of the map
  // claiming 8 + 10 bytes, the inner entry needs 12, and the payload does hold them because
  // another entry follows. The entry must therefore be measured against the end of its map and not
  // just the end of the data.
  const WalkCase cases[] = {
      {"entry shorter than its header", EntryList().i32(0x300, 1).sized(0x301, TOOL_CFG_ENTRY_TYPE_INT32, 4, four),
       nullptr, "Unexpected size: 4\n"},
      {"map that claims more than the payload holds",
       EntryList().sized(0x10, TOOL_CFG_ENTRY_TYPE_MAP, 400, EntryList().i32(0x301, 1).data()), nullptr,
       "Overrun payload"},
      {"entry of a map running past the map",
       EntryList().sized(0x10, TOOL_CFG_ENTRY_TYPE_MAP, 8 + 10, EntryList().i32(0x301, 1).data()).i32(0x302, 1),
       nullptr, "Overrun payload"},
      {"truncated entry header", EntryList().i32(0x301, 1).bytes(three), nullptr, "Overrun payload"},
      {"last entry claims more than the data holds",
       EntryList().i32(0x300, 1).sized(0x301, TOOL_CFG_ENTRY_TYPE_INT32, 12, {}), nullptr, "Overrun payload"},
      {"array element shorter than its header",
       EntryList()
           .map(0x10, EntryList().array(0x111f, EntryList().sized(0, TOOL_CFG_ENTRY_TYPE_FLOAT, 2, {})))
           .i32(0x300, 1),
       nullptr, "Unexpected size: 2\n"},
      {"maps nested without end", deep, nullptr, "maps nested deeper than"},
  };
  for (const WalkCase& k : cases) run(k);
}

TEST(ConfigWalker, ArgumentsAndMemory) {
  auto c = zeroed();
  // One INT32 entry is 8 + 4 = 12 bytes. The first two calls below pass this true size, so the
  // null pointer is their one wrong argument.
  const std::vector<uint8_t> bytes = EntryList().i32(0x301, 1).data();
  EXPECT_EQ(kora_init_config(nullptr, bytes.data(), 12), -1);
  EXPECT_EQ(kora_init_config(c.get(), nullptr, 12), -1);
  EXPECT_EQ(kora_init_config(c.get(), bytes.data(), 0), -1);

  // Either work copy failing: "insufficient memory!", nothing leaks, record kept.
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    HeapSnapshot before;
    LogCapture log;
    {
      // The inner block ends the life of the failing allocator before the checks below, which may
      // allocate themselves.
      FailNthAlloc fail(k);
      EXPECT_EQ(kora_init_config(c.get(), bytes.data(), static_cast<uint32_t>(bytes.size())), -1);
      // Proves that the k-th allocation was really requested; without this, a -1 from another
      // cause would pass as well.
      EXPECT_TRUE(fail.fired());
    }
    EXPECT_EQ(log.count("insufficient memory!", 3), 1) << log.dump();
    EXPECT_EQ(before.leaked_blocks(), 0);
    // The payload would set this field to 1, so 0 shows that nothing was copied out.
    EXPECT_EQ(c->touchDetection.fingerDetectionThreshold, 0);
  }
  HeapSnapshot before;
  // The same bytes load when no allocation fails, so the two failures above came from the
  // allocations and not from the payload.
  EXPECT_EQ(kora_init_config(c.get(), bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  EXPECT_EQ(c->touchDetection.fingerDetectionThreshold, 1);
  EXPECT_EQ(before.leaked_blocks(), 0);
}

// The walk's own records: the version rows fill the status record and the
// walk tells which parts were present.
TEST(ConfigWalker, StatusRecordOfOneWalk) {
  // The caller of the walk supplies both target records here, while kora_init_config takes one
  // record from its caller.
  auto main = zeroed();
  auto gesture = zeroed();
  const std::vector<uint8_t> bytes = EntryList()
                                         .u32(0x0, 3)
                                         .u32(0x1, 7)
                                         .map(0x10, EntryList().i32(0x301, 100))
                                         .map(0x11, EntryList().i32(0x301, 50).boolean(0x10000, 1))
                                         .data();
  toolDataAccess_type access;
  toolDataMem_type mem;
  ASSERT_EQ(ToolDataInitMem(&access, &mem, bytes.data(), bytes.size()), TOOL_STATUS_SUCCESS);
  // Value-initialised, so the versions and the two present flags checked below can only come from
  // the walk.
  cfgStatusStruct_type status{};
  cfgEntryStructures_type entries{main.get(), gesture.get(), nullptr};
  EXPECT_EQ(ToolProcessCfgAlgoSubpkt(&access, TOOL_CFG_TYPE_CFG, config_entry_table.data(), 446, &status, &entries,
                                     static_cast<uint32_t>(bytes.size()), nullptr),
            TOOL_STATUS_SUCCESS);
  EXPECT_EQ(status.major_version, 3u);
  EXPECT_EQ(status.minor_version, 7u);
  EXPECT_EQ(status.algo_cfg_present, 1);
  EXPECT_EQ(status.gesture_cfg_present, 1);
  EXPECT_EQ(main->touchDetection.fingerDetectionThreshold, 100);
  // 0x10000 stands inside the gesture map, so it switches on enabled in the gesture copy and
  // leaves the main one at 0. The same split gives 0x301 the value 100 in one record and 50 in the
  // other.
  EXPECT_EQ(main->envGov.enabled, 0);
  // The gesture copy starts from the main copy as parsed so far.
  EXPECT_EQ(gesture->touchDetection.fingerDetectionThreshold, 50);
  EXPECT_EQ(gesture->envGov.enabled, 1);

  // Wrong walk arguments.
  cfgEntryStructures_type half{main.get(), nullptr, nullptr};
  EXPECT_EQ(
      ToolProcessCfgAlgoSubpkt(&access, TOOL_CFG_TYPE_CFG, config_entry_table.data(), 446, &status, &half, 8, nullptr),
      TOOL_STATUS_FAILURE);
  // The walk is refused when started with ENV_CFG as its type, and in the last call when the table
  // has 0 rows.
  EXPECT_EQ(ToolProcessCfgAlgoSubpkt(&access, TOOL_CFG_TYPE_ENV_CFG, config_entry_table.data(), 446, &status, &entries,
                                     8, nullptr),
            TOOL_STATUS_FAILURE);
  EXPECT_EQ(
      ToolProcessCfgAlgoSubpkt(&access, TOOL_CFG_TYPE_CFG, config_entry_table.data(), 0, &status, &entries, 8, nullptr),
      TOOL_STATUS_FAILURE);
}

}  // namespace
