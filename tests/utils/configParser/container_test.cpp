// Packet container walk and parser instance.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "configParser.h"
#include "failing_alloc.h"
#include "log_capture.h"
#include "packet_builder.h"

namespace {

// The blob in an allocation of exactly its size, so that the sanitizer sees
// every read past its end.
struct ExactBlob {
  // An empty blob still gets one byte, and the copy is skipped because data() of an empty vector
  // may be null.
  explicit ExactBlob(const std::vector<uint8_t>& b) : size(b.size()), data(new uint8_t[b.size() ? b.size() : 1]) {
    if (!b.empty()) std::memcpy(data.get(), b.data(), b.size());
  }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

std::vector<uint8_t> bytesOf(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) pb_put32(out, w);
  return out;
}

std::vector<uint8_t> payloadOf(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

constexpr uint32_t kCfg = PacketBuilder::kPacketId;
constexpr uint32_t kMagic = PacketBuilder::kMagic;

struct Row {
  uint32_t id;
  // The first payload starts at 24: 4 bytes of magic, 12 of packet header and 8 of sub-packet
  // header. With a 4-byte payload a sub-packet takes 12 bytes, so the next payload starts at 36.
  size_t offset;  // of the payload in the blob
  // Payload bytes alone, whereas the size field inside the blob also counts the 8-byte sub-packet
  // header.
  size_t size;
};

struct ContainerCase {
  const char* name;
  std::vector<uint8_t> blob;
  parserStatusType status;
  std::vector<Row> rows;
  const char* log;  // expected message (null: none checked)
  int logCount;
};

std::vector<ContainerCase> containerCases() {
  std::vector<ContainerCase> c;
  const std::vector<uint8_t> p4 = payloadOf(4, 0xAB);
  const std::vector<uint8_t> empty;

  // Two bytes cannot hold the four-byte magic, which is BADINPUT; a complete magic with nothing
  // behind it is FAILURE.
  c.push_back({"short blob", {0x49, 0x6D}, PARSER_STATUS_BADINPUT, {}, "unable to parse configuration (1)!!", 1});
  c.push_back({"magic alone", bytesOf({kMagic}), PARSER_STATUS_FAILURE, {}, "unable to parse configuration", 1});
  // The rest is well formed, so the magic alone can cause the refusal.
  c.push_back({"wrong magic",
               PacketBuilder().magic(0x12345678).subPacket(0x1, p4).build(),
               PARSER_STATUS_FAILURE,
               {},
               "unable to parse configuration",
               1});
  c.push_back({"packet ends exactly at the end",
               PacketBuilder().subPacket(0x11, p4).subPacket(0x22, p4).build(),
               PARSER_STATUS_SUCCESS,
               {{0x11, 4 + 12 + 8, 4}, {0x22, 4 + 12 + 12 + 8, 4}},
               nullptr,
               0});
  c.push_back({"legacy packet id is walked",
               PacketBuilder().packet(0xA000).subPacket(0x33, p4).build(),
               PARSER_STATUS_SUCCESS,
               {{0x33, 24, 4}},
               nullptr,
               0});
  // The unknown packet takes 12 + 12 = 24 bytes, so the next one starts at 28 and its payload at
  // 28 + 12 + 8 = 48. Sub-packet 0x99 must not appear, which shows that the contents of an unknown
  // packet are not walked.
  c.push_back({"unknown packet skipped whole",
               PacketBuilder().packet(0x1234).subPacket(0x99, p4).packet().subPacket(0x44, p4).build(),
               PARSER_STATUS_SUCCESS,
               {{0x44, 4 + 24 + 12 + 8, 4}},
               "Unrecognized pkt found",
               1});
  // An unknown packet is no error in itself, but a blob without a single known one is.
  c.push_back({"only unknown packets",
               PacketBuilder().packet(0x1234).subPacket(0x99, p4).build(),
               PARSER_STATUS_FAILURE,
               {},
               "invalid configuration data!!",
               1});
  // The empty payload would start right at the end of the blob, so no row points there; the walk
  // still succeeds.
  c.push_back({"last empty sub-packet yields no row",
               PacketBuilder().subPacket(0x11, p4).subPacket(0x55, empty).build(),
               PARSER_STATUS_SUCCESS,
               {{0x11, 24, 4}},
               nullptr,
               0});
  // With no payload at 24 the next header starts there, which puts the following payload at 24 + 8
  // = 32.
  c.push_back({"empty sub-packet inside the blob yields a row",
               PacketBuilder().subPacket(0x55, empty).subPacket(0x11, p4).build(),
               PARSER_STATUS_SUCCESS,
               {{0x55, 24, 0}, {0x11, 32, 4}},
               nullptr,
               0});
  // Three bytes are too few for another packet id, so they end the walk without an error.
  c.push_back({"three trailing bytes ignored",
               PacketBuilder().subPacket(0x11, p4).trailing(std::vector<uint8_t>{1, 2, 3}).build(),
               PARSER_STATUS_SUCCESS,
               {{0x11, 24, 4}},
               nullptr,
               0});
  {
    // sub-packet claims 16 bytes in a packet with 12 bytes of payload
    PacketBuilder b;
    // Header and payload make a 24-byte packet. The sub-packet starts at 12 and claims 16, and 12
    // + 16 = 28 passes the end of the packet.
    b.rawSubPacket(bytesOf({0x11, 16, 0}));
    c.push_back(
        {"sub-packet overruns its packet", b.build(), PARSER_STATUS_FAILURE, {}, "Overrun payload: 24, 16\n", 1});
  }
  {
    // This blob is 28 bytes long, 4 of magic and 24 of packet, and the size field is the third
    // word of the packet header.
    std::vector<uint8_t> blob = PacketBuilder().subPacket(0x11, p4).build();
    blob[4 + 8] = 200;  // pkt_size beyond the blob
    c.push_back({"packet overruns the blob", blob, PARSER_STATUS_FAILURE, {}, "Unexpected size: 200", 1});
  }
  // A packet size counts its own 12-byte header, so 11 is impossible and would let the walk step
  // into the middle of that header.
  c.push_back(
      {"packet size below 12", bytesOf({kMagic, kCfg, 0, 11, 0}), PARSER_STATUS_FAILURE, {}, "Unexpected size: 11", 1});
  // Added to the offset 4 in 32 bits, this size wraps to 3 and would look as if it fitted into the
  // blob.
  c.push_back({"packet size wraps",
               bytesOf({kMagic, kCfg, 0, 0xFFFFFFFFu, 0x11, 8}),
               PARSER_STATUS_FAILURE,
               {},
               "Unexpected size",
               1});
  // The size includes the 8-byte sub-packet header; 7 would leave a negative payload size.
  c.push_back({"sub-packet size below 8",
               bytesOf({kMagic, kCfg, 0, 12 + 8, 0x11, 7}),
               PARSER_STATUS_FAILURE,
               {},
               "Unexpected size: 7",
               1});
  // In 32 bits 12 + 0xFFFFFFF8 wraps to 4, which is below the packet size of 28, so a check on a
  // wrapped sum would accept it.
  c.push_back({"sub-packet size wraps",
               bytesOf({kMagic, kCfg, 0, 12 + 16, 0x11, 0xFFFFFFF8u, 0, 0}),
               PARSER_STATUS_FAILURE,
               {},
               "Overrun payload",
               1});
  {
    // 4 bytes of the packet's payload left: a sub-packet header cut short
    PacketBuilder b;
    // The first sub-packet is intact, yet no rows are expected: an error in the walk returns no
    // partial table. Only a full table keeps its rows.
    b.subPacket(0x11, p4).rawSubPacket(bytesOf({0x22}));
    c.push_back({"truncated sub-packet header", b.build(), PARSER_STATUS_BADINPUT, {}, "unable to parse", 1});
  }
  {
    PacketBuilder b;
    std::vector<Row> rows;
    for (uint32_t i = 0; i < 51; ++i) {
      b.subPacket(0x100 + i, p4);
      // The table holds 50 rows, so the last sub-packet gets none. For i = 49 the payload lies at
      // 4 + 12 + 588 + 8 = 612.
      if (i < 50) rows.push_back({0x100 + i, 4 + 12 + i * 12 + 8, 4});
    }
    c.push_back({"51 sub-packets", b.build(), PARSER_STATUS_BUFFULL, rows, "Configuration table FULL!!", 1});
    // Packets after the one that filled the table are still walked; each
    // logs the full message once.
    b.packet().subPacket(0x200, p4).subPacket(0x201, p4).packet(0x777).subPacket(0x300, p4);
    // Three full messages are expected: one from the first packet, one from the packet with 0x200
    // and 0x201 although both are turned away, and one from this packet. The unknown 0x777 adds
    // none. The builder keeps its contents after build(), so the same rows apply.
    b.packet().subPacket(0x202, p4);
    c.push_back(
        {"later packets after a full table", b.build(), PARSER_STATUS_BUFFULL, rows, "Configuration table FULL!!", 3});
  }
  return c;
}

TEST(ParserContainer, WalksTheCasesOfTheFormat) {
  for (const ContainerCase& tc : containerCases()) {
    SCOPED_TRACE(tc.name);
    ExactBlob blob(tc.blob);
    LogCapture log;
    void* h = nullptr;
    ASSERT_EQ(ParserCreateInstance(&h, blob.data.get(), blob.size), PARSER_STATUS_SUCCESS);
    // Neither start value can be a valid result, so a refusal passes only if the call really wrote
    // null and 0.
    parserConfigSubPktTableType* table = reinterpret_cast<parserConfigSubPktTableType*>(0x1);
    size_t n = 99;
    EXPECT_EQ(ParserGetSubPktTable(h, &table, &n), tc.status) << log.dump();
    // Must stop the test on a mismatch, because the loop below indexes the table by the expected
    // rows.
    ASSERT_EQ(n, tc.rows.size());
    if (tc.rows.empty()) {
      EXPECT_EQ(table, nullptr);
    }
    for (size_t i = 0; i < tc.rows.size(); ++i) {
      EXPECT_EQ(table[i].id, tc.rows[i].id) << i;
      // Compares addresses, not bytes: a table holding copies of the payloads would fail.
      EXPECT_EQ(table[i].config, blob.data.get() + tc.rows[i].offset) << i;
      EXPECT_EQ(table[i].size, tc.rows[i].size) << i;
    }
    if (tc.log) {
      EXPECT_EQ(log.count(tc.log), tc.logCount) << log.dump();
    }
    // A full table still returns usable rows, so it is not required to log at level 3 as the
    // refusals are.
    if (tc.status != PARSER_STATUS_SUCCESS && tc.status != PARSER_STATUS_BUFFULL) {
      EXPECT_GE(log.count_at_level(3), 1);
    }
    ParserDestroyInstance(h);
  }
}

TEST(ParserContainer, RowsPointIntoTheCallersBlob) {
  std::vector<uint8_t> blob = PacketBuilder().subPacket(0x11, payloadOf(4, 0x00)).build();
  void* h = nullptr;
  ASSERT_EQ(ParserCreateInstance(&h, blob.data(), blob.size()), PARSER_STATUS_SUCCESS);
  parserConfigSubPktTableType* table = nullptr;
  size_t n = 0;
  ASSERT_EQ(ParserGetSubPktTable(h, &table, &n), PARSER_STATUS_SUCCESS);
  // Changes the first payload byte after the walk. The row shows the change because nothing was
  // copied, so the blob has to outlive the table.
  blob[24] = 0x5A;
  EXPECT_EQ(static_cast<uint8_t*>(table[0].config)[0], 0x5A);
  ParserDestroyInstance(h);
}

TEST(ParserInstance, ArgumentAndHandleChecks) {
  std::vector<uint8_t> blob = PacketBuilder().subPacket(0x11, payloadOf(4, 0)).build();
  LogCapture log;
  EXPECT_EQ(ParserCreateInstance(nullptr, blob.data(), blob.size()), PARSER_STATUS_INVHANDLE);
  void* h = nullptr;
  EXPECT_EQ(ParserCreateInstance(&h, nullptr, 16), PARSER_STATUS_BADINPUT);
  EXPECT_EQ(h, nullptr);
  // One more than a signed 32-bit position can reach. The size is refused before the data is read,
  // so the small blob behind it does no harm.
  EXPECT_EQ(ParserCreateInstance(&h, blob.data(), size_t{1} << 31), PARSER_STATUS_BADINPUT);

  parserConfigSubPktTableType* table = nullptr;
  size_t n = 0;
  EXPECT_EQ(ParserGetSubPktTable(nullptr, &table, &n), PARSER_STATUS_INVHANDLE);
  ASSERT_EQ(ParserCreateInstance(&h, blob.data(), blob.size()), PARSER_STATUS_SUCCESS);
  EXPECT_EQ(ParserGetSubPktTable(h, nullptr, &n), PARSER_STATUS_BADINPUT);
  EXPECT_EQ(ParserGetSubPktTable(h, &table, nullptr), PARSER_STATUS_BADINPUT);

  // Walking twice gives the same table and frees the first one.
  HeapSnapshot before;
  ASSERT_EQ(ParserGetSubPktTable(h, &table, &n), PARSER_STATUS_SUCCESS);
  ASSERT_EQ(ParserGetSubPktTable(h, &table, &n), PARSER_STATUS_SUCCESS);
  EXPECT_EQ(n, 1u);
  // The one block is the second table, which belongs to the instance: callers do not free it, and
  // a pointer from an earlier walk is dead after the next.
  EXPECT_EQ(before.leaked_blocks(), 1);

  // An instance re-pointed at another blob drops its table.
  std::vector<uint8_t> other =
      PacketBuilder().subPacket(0x22, payloadOf(8, 0)).subPacket(0x23, payloadOf(0, 0)).build();
  // A non-null handle asks for that instance to be reused rather than for a new one.
  void* same = h;
  ASSERT_EQ(ParserCreateInstance(&same, other.data(), other.size()), PARSER_STATUS_SUCCESS);
  EXPECT_EQ(same, h);
  // The old table is gone already, so the table pointer must not be used until the next walk sets
  // it.
  EXPECT_EQ(before.leaked_blocks(), 0);
  ASSERT_EQ(ParserGetSubPktTable(h, &table, &n), PARSER_STATUS_SUCCESS);
  EXPECT_EQ(table[0].id, 0x22u);

  // A corrupted instance is refused, a corrupted reader slot is repaired.
  parserHandleType* inst = static_cast<parserHandleType*>(h);
  // The memory reader has no write function, so any value in this slot counts as corruption.
  inst->toolHandle.write_fn = ToolDataReadMem;
  ASSERT_EQ(ParserCreateInstance(&same, blob.data(), blob.size()), PARSER_STATUS_SUCCESS);
  EXPECT_TRUE(log.contains("BUG: invalid handle! Forcing handle state!"));
  EXPECT_EQ(inst->toolHandle.write_fn, nullptr);
  inst->magic = 0;
  EXPECT_EQ(ParserCreateInstance(&same, blob.data(), blob.size()), PARSER_STATUS_INVHANDLE);
  EXPECT_TRUE(log.contains("invalid magic number"));
  EXPECT_EQ(ParserGetSubPktTable(h, &table, &n), PARSER_STATUS_INVHANDLE);
  // Restored so that the destroy call gets a valid instance and can release it.
  inst->magic = PARSER_INSTANCE_MAGIC;
  ParserDestroyInstance(h);
  ParserDestroyInstance(nullptr);
  EXPECT_TRUE(log.contains("invalid instance!"));
}

TEST(ParserInstance, AllocationFailuresLeaveNothingBehind) {
  std::vector<uint8_t> blob = PacketBuilder().subPacket(0x11, payloadOf(4, 0)).build();
  HeapSnapshot before;
  // Creating an instance needs two allocations. When the second fails, the first must be given
  // back and the handle left null.
  for (int k = 1; k <= 2; ++k) {
    FailNthAlloc fail(k);
    void* h = nullptr;
    EXPECT_EQ(ParserCreateInstance(&h, blob.data(), blob.size()), PARSER_STATUS_MEM) << k;
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_EQ(before.leaked_blocks(), 0);

  void* h = nullptr;
  ASSERT_EQ(ParserCreateInstance(&h, blob.data(), blob.size()), PARSER_STATUS_SUCCESS);
  LogCapture log;
  parserConfigSubPktTableType* table = nullptr;
  // Starts at 7 so that the check for 0 proves the failed walk reset it. The instance itself
  // survives and is destroyed normally.
  size_t n = 7;
  {
    FailNthAlloc fail(1);
    EXPECT_EQ(ParserGetSubPktTable(h, &table, &n), PARSER_STATUS_MEM);
  }
  EXPECT_TRUE(log.contains("insufficient memory!"));
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(n, 0u);
  ParserDestroyInstance(h);
  EXPECT_EQ(before.leaked_blocks(), 0);
}

// The memory reader refuses what would leave the data instead of handing
// back a partial value or a negative position.
TEST(ParserReader, RefusesShortReadsAndSeeksOutsideTheData) {
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  toolDataMem_type mem{};
  toolDataAccess_type acc{};
  ASSERT_EQ(ToolDataInitMem(&acc, &mem, data, sizeof data), TOOL_STATUS_SUCCESS);
  LogCapture log;
  uint8_t buf[8] = {};
  struct Step {
    const char* what;
    // True reads n bytes; false seeks by n, counted from the current position and not from the
    // start.
    bool read;
    int n;
    toolStatus_type status;
    int position;
  };
  // One reader runs through all rows, so each starts at the position of the row before. At 4, two
  // of the six bytes are left: reading 3 is refused and leaves the position alone, reading 2
  // succeeds. END_OF_DATA is no refusal here; it reports that the step was done and ended at 6.
  const Step steps[] = {
      {"read 4", true, 4, TOOL_STATUS_SUCCESS, 4},
      {"short read refused", true, 3, TOOL_STATUS_BADINPUT, 4},
      {"negative read refused", true, -1, TOOL_STATUS_FAILURE, 4},
      {"seek before the start refused", false, -5, TOOL_STATUS_BADINPUT, 4},
      {"seek past the end refused", false, 3, TOOL_STATUS_BADINPUT, 4},
      {"seek back", false, -4, TOOL_STATUS_SUCCESS, 0},
      {"seek to the end", false, 6, TOOL_STATUS_END_OF_DATA, 6},
      {"zero read at the end", true, 0, TOOL_STATUS_END_OF_DATA, 6},
      {"seek back 2", false, -2, TOOL_STATUS_SUCCESS, 4},
      {"read the last bytes exactly", true, 2, TOOL_STATUS_END_OF_DATA, 6},
      {"seek by INT32_MIN", false, INT32_MIN, TOOL_STATUS_BADINPUT, 6},
      {"seek by INT32_MAX", false, INT32_MAX, TOOL_STATUS_BADINPUT, 6},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.read ? ToolRead(&acc, buf, s.n) : ToolSeek(&acc, s.n), s.status);
    EXPECT_EQ(mem.position, s.position);
  }
  EXPECT_EQ(buf[0], 5);  // the last read copied bytes 5 and 6
  EXPECT_EQ(buf[1], 6);
  EXPECT_TRUE(log.contains("short read"));

  uint32_t id = 0;
  // Set directly, past the checks of ToolSeek, to return to the first byte.
  mem.position = 0;
  EXPECT_EQ(ToolPeekID(&acc, &id), TOOL_STATUS_SUCCESS);
  // The bytes 1, 2, 3, 4 form a little-endian word, and peeking must leave the position where it
  // was.
  EXPECT_EQ(id, 0x04030201u);
  EXPECT_EQ(mem.position, 0);
  EXPECT_EQ(ToolWrite(&acc, buf, 1), TOOL_STATUS_FAILURE);
  EXPECT_EQ(ToolRead(nullptr, buf, 1), TOOL_STATUS_FAILURE);
  EXPECT_EQ(ToolDataRead(buf, 1, &mem), TOOL_STATUS_FAILURE);
}

TEST(ParserReader, SubPacketKinds) {
  struct Kind {
    uint32_t id;
    toolSubpktID_type kind;
  };
  const Kind kinds[] = {
      {0xA100, TOOL_SUBPKT_COMMON},       {0xA200, TOOL_SUBPKT_AFE},        {0xA300, TOOL_SUBPKT_ALGO},
      {0x6F544350, TOOL_SUBPKT_TOOL},     {0x53676643, TOOL_SUBPKT_CFG},    {0xC100, TOOL_SUBPKT_CFG_ALGO},
      {0xC200, TOOL_SUBPKT_CFG_AFE},      {0xC300, TOOL_SUBPKT_CFG_DAEMON}, {0x73455253, TOOL_SUBPKT_CFG_SRE},
      {0x6D536B43, TOOL_SUBPKT_CFG_CKSM}, {0x1234, TOOL_SUBPKT_UNKNOWN}};
  for (const Kind& k : kinds) {
    // The size field says 20 although the blob holds 12 bytes. ToolGetSubpkt reports the field as
    // it stands, so checking it against the data is left to the caller.
    const std::vector<uint8_t> b = bytesOf({k.id, 20, 0});
    toolDataMem_type mem{};
    toolDataAccess_type acc{};
    ASSERT_EQ(ToolDataInitMem(&acc, &mem, b.data(), b.size()), TOOL_STATUS_SUCCESS);
    toolSubpktID_type kind = TOOL_SUBPKT_COMMON;
    uint32_t size = 0;
    // An unknown id also succeeds; it shows only in the kind, so callers have to test for
    // TOOL_SUBPKT_UNKNOWN.
    EXPECT_EQ(ToolGetSubpkt(&acc, &kind, &size), TOOL_STATUS_SUCCESS);
    EXPECT_EQ(kind, k.kind) << std::hex << k.id;
    EXPECT_EQ(size, 20u);
  }
}

}  // namespace
