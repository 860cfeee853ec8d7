// touchcfg: TOML -> packet -> TOML round trips, refusals with their lines,
// and the check report.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "configParser.h"
#include "packet_builder.h"
#include "program_run.h"
#include "touchcfg.h"
#include "vsl.h"
#include "zeb_config.h"

namespace {

// A kind with every shape the tool handles: a transparent map around the
// fields, a keyed map, scalar arrays, an array of element maps, a string.
struct TElem {
  // Each member of this struct has two rows in kTestSpec, once for the elements of filters and
  // once for single, with different ids and ranges: sigma is 0 .. 10 under 0x104 but -1 .. 1 under
  // 0x108. The offsets in those rows count from the start of a TElem, not of a TRec.
  float sigma;
  int32_t half;
};
// Reached through nested offsets such as offsetof(TRec, lcd.numTx), so the "lcd." in its keys is
// part of the row's name and no map entry of its own, unlike single, which has the map 0x108.
struct TPanel {
  int32_t numTx;
  float pitch;
  uint8_t flip;
};
// The record the engine's walk fills. The rows hold offsets into it, so a moved or resized member
// must still agree with its row's offset, count and element type in kTestSpec.
struct TRec {
  // Its row allows the full unsigned range, so a value above 2147483647 shows whether a signed
  // 32-bit step creeps in anywhere between text and field.
  uint32_t major;
  TPanel lcd;
  int16_t table[4];
  TElem filters[3];
  // Eight bytes, while its row lets the text hold up to eight characters: a string of full length
  // fits the packet but not this field together with its terminator.
  char name[8];
  TElem single;
  uint16_t small;
};

// Parent of the rows that sit in no map, here version.major, the map 0x10 and small.
constexpr uint32_t kTop = TOOL_CFG_PARENT_TOP;
constexpr toolCfgType_type kC = TOOL_CFG_TYPE_CFG;

// Each line joins an engine row to the id of its parent map and to its key in text. The map 0x10
// has an empty key, so it adds nothing to the keys of its members: entry 0x100 is written
// test.nested.lcd.numTx although it lies inside 0x10. A member's parent must be the id of the map
// that holds it, or the entry is looked up at the wrong level.
constexpr toolCfgFieldSpec kTestSpec[] = {
    {toolCfgScalar(0x0, TOOL_CFG_TYPE_VERSION, TOOL_CFG_ENTRY_TYPE_UINT32, offsetof(TRec, major), 0, 4294967295LL),
     kTop, "version.major"},
    {toolCfgMap(0x10, kC, 0, 0), kTop, ""},
    {toolCfgScalar(0x100, kC, TOOL_CFG_ENTRY_TYPE_INT32, offsetof(TRec, lcd.numTx), 1, 64), 0x10, "lcd.numTx"},
    {toolCfgFloat(0x101, kC, offsetof(TRec, lcd.pitch), 0.0f, 100.0f), 0x10, "lcd.pitch"},
    {toolCfgBool(0x102, kC, offsetof(TRec, lcd.flip)), 0x10, "lcd.flip"},
    {toolCfgArray(0x103, kC, offsetof(TRec, table), TOOL_CFG_ENTRY_TYPE_INT16, 4, 2, -100, 100), 0x10, "table"},
    {toolCfgMapArray(0x104, kC, offsetof(TRec, filters), 3, sizeof(TElem), 8 + 12 + 12), 0x10, "filters"},
    {toolCfgFloat(0x105, kC, offsetof(TElem, sigma), 0.0f, 10.0f), 0x104, "sigma"},
    {toolCfgScalar(0x106, kC, TOOL_CFG_ENTRY_TYPE_INT32, offsetof(TElem, half), 0, 8), 0x104, "half"},
    {toolCfgString(0x107, kC, offsetof(TRec, name), 8, 1), 0x10, "name"},
    {toolCfgMap(0x108, kC, offsetof(TRec, single), sizeof(TElem)), 0x10, "single"},
    {toolCfgFloat(0x109, kC, offsetof(TElem, sigma), -1.0f, 1.0f), 0x108, "sigma"},
    {toolCfgScalar(0x10A, kC, TOOL_CFG_ENTRY_TYPE_INT32, offsetof(TElem, half), -8, 8), 0x108, "half"},
    {toolCfgScalar(0x10B, kC, TOOL_CFG_ENTRY_TYPE_UINT16, offsetof(TRec, small), 0, 65535), kTop, "small"},
};
// Parents are named by id, so a repeated id would make it unclear which map a row belongs to. Keys
// may repeat, as sigma does in 0x105 and 0x109.
static_assert(toolCfgIdsUnique(kTestSpec));
// The rows and the names both come from the one spec, which keeps them in step. They live at
// namespace scope because testKinds hands out spans of them, and a span does not keep its array
// alive.
const auto kTestRows = toolCfgRowsOf(kTestSpec);
const auto kTestNames = toolCfgNamesOf(kTestSpec);

// Must differ from the id of every registered kind, because testKinds puts this kind in the same
// list as those.
constexpr uint32_t kTestId = 0x7E570001;

// Copies the registered kinds before adding the test one, so a single list serves cases on
// [framework] and [meta] as well as on [test.nested]. Calls that leave the list out work without
// test.nested, so a test using that table has to pass it to build, dump and check alike.
std::vector<touchcfg::SubPacketKind> testKinds() {
  std::vector<touchcfg::SubPacketKind> k(touchcfg::subPacketKinds().begin(), touchcfg::subPacketKinds().end());
  k.push_back({"test.nested", kTestId, std::span(kTestRows), std::span(kTestNames), sizeof(TRec), nullptr, nullptr});
  return k;
}

// Values are picked at the edges: 4000000000 is above the signed 32-bit maximum, 100, -8 and 65535
// sit exactly on a limit, and name uses all 8 characters. The table gives three of four numbers,
// and the second filter leaves out sigma, to show what becomes of values that the text omits.
const char* const kNestedToml = R"([test.nested]
version.major = 4000000000
lcd.numTx = 16
lcd.pitch = 62.5
lcd.flip = true
table = [1, -2, 100]
name = "abcdefgh"
single.sigma = -0.25
single.half = -8
small = 65535

[[test.nested.filters]]
sigma = 1.5
half = 3

[[test.nested.filters]]
half = 4
)";

// The payload of the first sub-packet of a packet.
std::vector<uint8_t> firstPayload(const std::vector<uint8_t>& packet) {
  // The packet head takes 4 + 12 = 16 bytes, then the sub-packet starts with a 4-byte id and this
  // 4-byte size, lowest byte first. The top byte is cast before its shift because a byte of 128 or
  // more moved up by 24 does not fit a signed int.
  const uint32_t size = packet[4 + 12 + 4] | packet[4 + 12 + 5] << 8 | packet[4 + 12 + 6] << 16 |
                        static_cast<uint32_t>(packet[4 + 12 + 7]) << 24;
  // The stored size counts the sub-packet's own 8-byte header, so the end is 16 + size while the
  // data starts at 16 + 8. A size of 20 gives 12 bytes of payload. The packet must hold at least
  // one complete sub-packet.
  return std::vector<uint8_t>(packet.begin() + 4 + 12 + 8, packet.begin() + 4 + 12 + size);
}

// Reads through stream buffer iterators, which skip no white space, so line numbers in later error
// messages match the file. A file that cannot be opened gives an empty string and no error.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Goes from text to packet to text to packet and compares the two packets. The texts are not
// compared, since a dump need not repeat the comments and layout of the file.
TEST(Touchcfg, RoundTripsTheReferenceConfiguration) {
  const std::string file = std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml";
  const std::string text = readText(file);
  // Stops here when the file is missing or empty, which would otherwise show up as a confusing
  // build error further down.
  ASSERT_FALSE(text.empty());
  std::vector<uint8_t> first;
  std::string error;
  ASSERT_TRUE(touchcfg::buildPacket(text, file, first, error)) << error;
  std::string dumped;
  ASSERT_TRUE(touchcfg::dumpPacket(first, "reference.bin", dumped, error)) << error;
  std::vector<uint8_t> second;
  ASSERT_TRUE(touchcfg::buildPacket(dumped, "dumped.toml", second, error)) << error << "\n" << dumped;
  EXPECT_EQ(first, second);

  // The engine takes the packet: every registered sub-packet is accepted.
  const touchcfg::CheckReport report = touchcfg::checkPacket(first);
  EXPECT_TRUE(report.ok()) << touchcfg::formatCheckText(report, file);
  // A clean verdict is checked row by row as well, so a failure names the table whose entries were
  // skipped or out of range.
  for (const touchcfg::CheckRow& r : report.rows) {
    EXPECT_TRUE(r.known);
    EXPECT_EQ(r.stats.skipped, 0u) << r.table;
    EXPECT_EQ(r.stats.outOfRange, 0u) << r.table;
  }
}

// A round trip alone could hide a mistake that build and dump share. The payload is therefore also
// decoded by the engine's own walk and compared field by field with the values in the text.
TEST(Touchcfg, NestedShapesRoundTripAndDecodeInTheEngine) {
  const auto kinds = testKinds();
  std::vector<uint8_t> first;
  std::string error;
  ASSERT_TRUE(touchcfg::buildPacket(kNestedToml, "nested.toml", first, error, kinds)) << error;
  std::string dumped;
  ASSERT_TRUE(touchcfg::dumpPacket(first, "nested.bin", dumped, error, kinds)) << error;
  std::vector<uint8_t> second;
  ASSERT_TRUE(touchcfg::buildPacket(dumped, "dumped.toml", second, error, kinds)) << error << "\n" << dumped;
  EXPECT_EQ(first, second) << dumped;

  // What the engine's walk makes of the payload.
  const std::vector<uint8_t> payload = firstPayload(first);
  TRec rec;
  // Gives the fields that the text omits a known start value. The zeros expected below for
  // table[3] and filters[1].sigma rest on this unless the walk writes them itself.
  std::memset(&rec, 0, sizeof rec);
  // Uses the same rows that testKinds registers, so the tool and the engine are held to one
  // description of the payload.
  ASSERT_EQ(
      ParserGetConfigEntries(&rec, sizeof rec, payload.data(), payload.size(), kTestRows.data(), kTestRows.size()),
      PARSER_STATUS_SUCCESS);
  EXPECT_EQ(rec.major, 4000000000u);
  EXPECT_EQ(rec.lcd.numTx, 16);
  EXPECT_EQ(rec.lcd.pitch, 62.5f);
  EXPECT_EQ(rec.lcd.flip, 1);
  EXPECT_EQ(rec.table[0], 1);
  EXPECT_EQ(rec.table[1], -2);
  EXPECT_EQ(rec.table[2], 100);
  // The text has three numbers for four places, and a short array is allowed: the last place must
  // stay 0 and not pick up bytes of the next entry.
  EXPECT_EQ(rec.table[3], 0);
  EXPECT_EQ(rec.filters[0].sigma, 1.5f);
  EXPECT_EQ(rec.filters[0].half, 3);
  // The second element sets half alone. A 1.5 here would mean that the value of the first element
  // had leaked into it.
  EXPECT_EQ(rec.filters[1].sigma, 0.0f);
  EXPECT_EQ(rec.filters[1].half, 4);
  // The packet carries all eight letters, as the round trip above shows, but the 8-byte field has
  // room for seven and the final zero, so the h is dropped on decoding.
  EXPECT_EQ(std::string(rec.name), "abcdefg");  // the field keeps its terminator
  EXPECT_EQ(rec.single.sigma, -0.25f);
  EXPECT_EQ(rec.single.half, -8);
  EXPECT_EQ(rec.small, 65535);

  // Floats print so that they read back to the same bits.
  const char* const floats = "[test.nested]\nlcd.pitch = 0.1\nsingle.sigma = -0.3333333\n";
  // Neither value has an exact 32-bit form, so a dump with too few digits would read back as a
  // neighbouring float and change the bytes of the second packet.
  ASSERT_TRUE(touchcfg::buildPacket(floats, "f.toml", first, error, kinds)) << error;
  ASSERT_TRUE(touchcfg::dumpPacket(first, "f.bin", dumped, error, kinds)) << error;
  ASSERT_TRUE(touchcfg::buildPacket(dumped, "f2.toml", second, error, kinds)) << error;
  EXPECT_EQ(first, second) << dumped;
  // The nearest float to 0.1 is about 0.100000001490116. The dump must find the short form that
  // reads back to it and not print the digits of the value widened to a double.
  EXPECT_NE(dumped.find("lcd.pitch = 0.1\n"), std::string::npos) << dumped;
}

// One text that must be refused. The message is compared as a substring, so a case may leave out
// the file and line, as "at most 3" does, or a suggestion that follows the message.
struct RefusalCase {
  const char* name;
  const char* toml;
  const char* error;  // expected part of the message, "file:line: ..."
};

TEST(Touchcfg, RefusesBadTextNamingFileAndLine) {
  const RefusalCase cases[] = {
      {"unknown key", "[test.nested]\nlcd.numTx = 3\nlcd.numTX = 4\n",
       "bad.toml:3: unknown key 'test.nested.lcd.numTX'"},
      {"unknown key in a keyed map", "[test.nested]\n\nsingle.sgma = 1.0\n",
       "bad.toml:3: unknown key 'test.nested.single.sgma'"},
      {"unknown key in an element map", "[[test.nested.filters]]\nsigma = 1.0\nsigmas = 2.0\n",
       "bad.toml:3: unknown key 'test.nested.filters[0].sigmas'"},
      {"unknown table", "[framework]\nsVersionInfo.majorVersion = 1\n[frameworks]\nx = 1\n",
       "bad.toml:3: unknown table 'frameworks'"},
      {"unknown nested table", "[test.other]\nx = 1\n", "bad.toml:1: unknown table 'test.other'"},
      {"wrong type: integer for a boolean", "[test.nested]\nlcd.flip = 1\n",
       "bad.toml:2: 'test.nested.lcd.flip' must be true or false"},
      {"wrong type: string for an integer", "[framework]\nsGeneralConfig.nIonHeapId = \"25\"\n",
       "bad.toml:2: 'framework.sGeneralConfig.nIonHeapId' must be an integer"},
      {"wrong type: float for an integer", "[test.nested]\nlcd.numTx = 1.5\n",
       "bad.toml:2: 'test.nested.lcd.numTx' must be an integer"},
      {"wrong element type", "[test.nested]\ntable = [1,\n 2.5]\n",
       "bad.toml:3: 'test.nested.table[1]' must be an integer"},
      {"array too long", "[test.nested]\n\ntable = [1, 2, 3, 4, 5]\n",
       "bad.toml:3: 'test.nested.table' has 5 elements, at most 4"},
      {"array of tables too long",
       "[[test.nested.filters]]\nhalf=1\n[[test.nested.filters]]\nhalf=1\n[[test.nested.filters]]\nhalf=1\n"
       "[[test.nested.filters]]\nhalf=1\n",
       "at most 3"},
      {"integer out of range", "[framework]\nsPowerConfig.nMipsActiveState = 41\n",
       "bad.toml:2: 'framework.sPowerConfig.nMipsActiveState' = 41 is outside 0 .. 40"},
      {"negative for an unsigned entry", "[meta]\nsProjectInfo.customVersion = -1\n",
       "bad.toml:2: 'meta.sProjectInfo.customVersion' = -1 is outside 0 .. 4294967295"},
      {"too large for 32 bits", "[meta]\nsProjectInfo.customVersion = 4294967296\n", "is outside 0 .. 4294967295"},
      {"element out of range", "[test.nested]\ntable = [101]\n",
       "bad.toml:2: 'test.nested.table[0]' = 101 is outside -100 .. 100"},
      {"float out of range", "[test.nested]\nsingle.sigma = 1.5\n",
       "bad.toml:2: 'test.nested.single.sigma' = 1.5 is outside -1 .. 1"},
      {"float beyond 32 bits", "[test.nested]\nlcd.pitch = 1e300\n", "does not fit a 32-bit float"},
      {"string too long", "[test.nested]\nname = \"123456789\"\n",
       "bad.toml:2: 'test.nested.name' must have 1 to 8 characters, has 9"},
      {"empty string", "[test.nested]\nname = \"\"\n", "must have 1 to 8 characters, has 0"},
      {"table where a value belongs", "[test.nested]\nname.x = 1\n", "'test.nested.name' must be a string"},
      {"value where a map belongs", "[test.nested]\nsingle = 1\n", "'test.nested.single' must be a table"},
      {"value where a group of fields belongs", "[meta]\nsVersionInfo = 3\n",
       "bad.toml:2: 'meta.sVersionInfo' must be a table"},
      {"key outside every table", "foo = 1\n[meta]\nsVersionInfo.majorVersion = 1\n", "bad.toml:1: unknown key 'foo'"},
      {"empty table", "[meta]\nsVersionInfo.majorVersion = 1\n\n[framework]\n",
       "bad.toml:4: [framework] has no entries"},
      {"syntax error", "[meta]\nsVersionInfo.majorVersion = = 1\n", "bad.toml:2:"},
      {"nothing to build", "# only a comment\n", "bad.toml: no configuration table to build"},
  };
  const auto kinds = testKinds();
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with stale bytes so that the last check of the loop proves that a refused build
    // empties the packet, and not merely that nothing was added to it.
    std::vector<uint8_t> packet{1, 2, 3};
    std::string error;
    EXPECT_FALSE(touchcfg::buildPacket(c.toml, "bad.toml", packet, error, kinds));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_TRUE(packet.empty());
  }
}

// These packets hold something that no key or value in text stands for, so dumping them would lose
// it without notice. An error is expected in each case.
TEST(Touchcfg, DumpRefusesWhatTextCannotCarry) {
  const auto kinds = testKinds();
  // Holds finished bytes and not an entry list, because the first case is no packet at all and
  // could not come from PacketBuilder.
  struct DumpCase {
    const char* name;
    std::vector<uint8_t> blob;
    const char* error;
  };
  // Position matters as well as id: 0x100 is a known row of the test kind, but only inside the map
  // 0x10, so at the top level it has no name. The boolean of 2 is refused because text has just
  // true and false, and building either would give back a different byte.
  const DumpCase cases[] = {
      {"not a packet", {1, 2, 3, 4, 5}, "not a valid configuration packet"},
      {"unregistered sub-packet", PacketBuilder().subPacket(0x1234, EntryList().u32(1, 1)).build(),
       "sub-packet 0x1234 has no registered table"},
      {"unknown entry", PacketBuilder().subPacket(ZEB_SUBPKT_ID_FRAMEWORK, EntryList().u32(0x999, 1)).build(),
       "entry 0x999 has no name"},
      {"entry of another type", PacketBuilder().subPacket(ZEB_SUBPKT_ID_FRAMEWORK, EntryList().i16(0x100, 1)).build(),
       "does not carry the type of its row"},
      {"duplicate entry",
       PacketBuilder().subPacket(ZEB_SUBPKT_ID_FRAMEWORK, EntryList().i32(0x100, 1).i32(0x100, 2)).build(),
       "appears twice"},
      {"member outside its map", PacketBuilder().subPacket(kTestId, EntryList().i32(0x100, 1)).build(),
       "entry 0x100 has no name"},
      {"boolean of 2", PacketBuilder().subPacket(kTestId, EntryList().map(0x10, EntryList().boolean(0x102, 2))).build(),
       "holds a boolean of 2"},
  };
  for (const DumpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Has content beforehand so that the check for an empty string shows that a failed dump clears
    // its output.
    std::string toml = "stale";
    std::string error;
    EXPECT_FALSE(touchcfg::dumpPacket(c.blob, "x.bin", toml, error, kinds));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_TRUE(toml.empty());
  }
}

TEST(Touchcfg, CheckReportsEachSubPacket) {
  EntryList fw;
  // Five entries with different fates: 0x000 and 0x001 form version 1.2, which the owner refuses,
  // 5000 is above the limit of 4000 for 0x100, and 0x777 has no row.
  fw.u32(0x000, 1).u32(0x001, 2).i32(0x100, 5000).u32(0x777, 3).u32(0x203, 10);
  EntryList meta;
  meta.u32(0x6, 1).str(0x9, "p");
  const std::vector<uint8_t> blob = PacketBuilder()
                                        .subPacket(ZEB_SUBPKT_ID_META, meta)
                                        .subPacket(0x12345678, EntryList().u32(1, 1))
                                        .subPacket(ZEB_SUBPKT_ID_FRAMEWORK, fw)
                                        .build();
  const touchcfg::CheckReport report = touchcfg::checkPacket(blob);
  ASSERT_EQ(report.container, PARSER_STATUS_SUCCESS);
  // Rows follow the order of the sub-packets in the packet, and one without a table still gets its
  // row. The assertion guards the indexing below.
  ASSERT_EQ(report.rows.size(), 3u);
  EXPECT_EQ(report.rows[0].table, "meta");
  EXPECT_EQ(report.rows[0].stats.accepted, 2u);
  EXPECT_EQ(report.rows[0].handler, 0);
  EXPECT_FALSE(report.rows[1].known);
  const touchcfg::CheckRow& f = report.rows[2];
  // Parsing and the owner's verdict are separate results. The entries parse here, yet the handler
  // status below is a failure, and ok() has to take both into account.
  EXPECT_EQ(f.parse, PARSER_STATUS_SUCCESS);
  // The counts are not parts of a sum: 4 accepted, 1 skipped and 1 out of range make six for five
  // entries, so the out-of-range entry is also counted under one of the other two.
  EXPECT_EQ(f.stats.accepted, 4u);
  EXPECT_EQ(f.stats.skipped, 1u);
  EXPECT_EQ(f.stats.outOfRange, 1u);
  EXPECT_EQ(f.handler, ZEB_S_EFAIL);  // version 1.2
  EXPECT_FALSE(report.ok());
  const std::string text = touchcfg::formatCheckText(report, "p.bin");
  // A single line carries every reason for the failure: the counts, the owner's refusal and what
  // text cannot carry. Its wording is compared in full, so a change to the report's text has to be
  // made here too.
  EXPECT_NE(text.find("p.bin: sub-packet 0x3D314216 [framework]: 4 accepted, 1 skipped, 1 out of range; refused by "
                      "its owner (status 1); text cannot carry it: entry 0x100 holds 5000, outside its range -1 .. "
                      "4000 (the engine skips it) -- FAILED"),
            std::string::npos)
      << text;
  // The 12 bytes are the payload of one u32 entry, without the header of the sub-packet. A
  // sub-packet that has no table is reported as skipped, without a FAILED verdict being expected
  // for it.
  EXPECT_NE(text.find("p.bin: sub-packet 0x12345678 (no table): 12 bytes skipped"), std::string::npos) << text;
  const std::string json = touchcfg::formatCheckJson(report, "p.bin");
  // Three sub-packets give four lines, so the output is read line by line and has one line more
  // than there are rows.
  EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 4);
  EXPECT_NE(json.find("\"ok\":false"), std::string::npos);

  std::vector<uint8_t> broken = blob;
  // With two bytes cut off, the packet is refused as a whole. The reason then stands in container
  // and not in a row, so ok() must look there as well.
  broken.resize(broken.size() - 2);
  const touchcfg::CheckReport bad = touchcfg::checkPacket(broken);
  EXPECT_NE(bad.container, PARSER_STATUS_SUCCESS);
  EXPECT_FALSE(bad.ok());
}

// The program itself: exit status, nothing written on error, --help.
TEST(Touchcfg, ProgramExitStatusAndOutputFiles) {
  namespace fs = std::filesystem;
  const std::string exe = std::string(TOUCH_BINARY_DIR) + "/tools/touchcfg/touchcfg";
  // Without this stop a missing program would satisfy the checks below that expect a non-zero
  // status, because the shell itself fails when it finds nothing to run.
  ASSERT_TRUE(fs::exists(exe)) << exe;
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  const fs::path dir = fs::temp_directory_path() / ("touchcfg_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string bad = (dir / "bad.toml").string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program is started on it.
  std::ofstream(bad) << "[framework]\nsGeneralConfig.nActiveIdleTime = 9000\n";
  const std::string out = (dir / "out.bin").string();
  // std::system returns a wait status, not an exit status, so it has to be unpacked. The result is
  // -1 when the shell did not exit normally, which no real exit status equals. Output is thrown
  // away since this test looks at statuses and files alone.
  auto run = [](const std::string& cmd) {
    const int st = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };

  EXPECT_NE(run(exe + " build " + bad + " -o " + out), 0);
  // A refused build must leave neither the output nor the .tmp file beside it. This has to be
  // checked before the next build, which creates the same output.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(out + ".tmp"));

  const std::string ref = std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml";
  // Writes the packet that the check and dump commands below read, so it must come first.
  EXPECT_EQ(run(exe + " build " + ref + " -o " + out), 0);
  EXPECT_TRUE(fs::exists(out));
  EXPECT_EQ(run(exe + " check " + out), 0);
  EXPECT_EQ(run(exe + " check --json " + out), 0);
  EXPECT_EQ(run(exe + " dump " + out + " -o " + (dir / "back.toml").string()), 0);
  // The input is TOML text and not a packet, and check must report that with status 1.
  EXPECT_EQ(run(exe + " check " + bad), 1);
  EXPECT_EQ(run(exe + " --help"), 0);
  EXPECT_NE(run(exe), 0);
  EXPECT_NE(run(exe + " build"), 0);
  fs::remove_all(dir);
}

// ---- every error, the engine's verdict, checks across fields ----

TEST(Touchcfg, BuildReportsEveryErrorInLineOrderWithTheNearestKey) {
  // One text with six faults, all of which must be reported in a single run, so that a user need
  // not fix and rebuild for each.
  const auto kinds = testKinds();
  const char* const text =
      "[test.nested]\n"
      "lcd.numTX = 4\n"
      "lcd.pitch = nan\n"
      "name = \"a\\u0000b\"\n"
      "table = [1, 200]\n"
      "[test.nested.singel]\n"
      "sigma = 1.0\n"
      "[tset.nested]\n"
      "x = 1\n";
  std::vector<uint8_t> packet;
  std::string error;
  ASSERT_FALSE(touchcfg::buildPacket(text, "bad.toml", packet, error, kinds));
  EXPECT_TRUE(packet.empty());
  // One message for each fault, in line order. For [tset.nested] the first unknown part, tset, is
  // named, and the suggestion is for that part alone.
  const std::vector<std::string> expected = {
      "bad.toml:2: unknown key 'test.nested.lcd.numTX' (did you mean 'test.nested.lcd.numTx'?)",
      "bad.toml:3: 'test.nested.lcd.pitch' is nan, which passes no range check",
      "bad.toml:4: 'test.nested.name' holds a NUL character, which ends the engine's string",
      "bad.toml:5: 'test.nested.table[1]' = 200 is outside -100 .. 100",
      "bad.toml:6: unknown table 'test.nested.singel' (did you mean 'test.nested.single'?)",
      "bad.toml:8: unknown table 'tset' (did you mean 'test'?)",
  };
  std::vector<std::string> got;
  std::istringstream in(error);
  // Splitting into lines and comparing whole lists makes an extra, missing or misplaced message
  // fail, which a search for substrings would not notice.
  for (std::string l; std::getline(in, l);) got.push_back(l);
  EXPECT_EQ(got, expected) << error;
  // -nan and infinities outside the range are refused too; no suggestion for
  // a key far from every known one.
  ASSERT_FALSE(
      touchcfg::buildPacket("[test.nested]\nlcd.pitch = -nan\nzzzzzzzzzz = 1\n", "b.toml", packet, error, kinds));
  EXPECT_NE(error.find("b.toml:2: 'test.nested.lcd.pitch' is nan"), std::string::npos) << error;
  // Matching the end of the text shows that no suggestion follows the key, which a plain search
  // could not tell.
  EXPECT_TRUE(error.ends_with("b.toml:3: unknown key 'test.nested.zzzzzzzzzz'")) << error;
  // Infinity is a valid TOML float and can be compared, unlike nan, so it is refused by the
  // ordinary range check with the ordinary message.
  ASSERT_FALSE(touchcfg::buildPacket("[test.nested]\nlcd.pitch = inf\n", "b.toml", packet, error, kinds));
  EXPECT_NE(error.find("is outside 0 .. 100"), std::string::npos) << error;
}

// The reference panel with one line changed: what the engine's reader
// refuses and what the engine relies on without checking are build errors at
// the changed line.
TEST(Touchcfg, BuildRefusesWhatTheEngineWouldAndBrokenRulesAcrossFields) {
  const std::string file = std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml";
  const std::string reference = readText(file);
  // Each replacement passes the range of its own key and fails later. A pitch of 0.0 lies within 0
  // .. 100 but the engine's reader refuses it. With 900 pixels the screen is 900 x 62.5 = 56250
  // um, while 16 lines x 4000 um make 64000, which 1024 pixels match exactly. 6 and 48 are not
  // powers of two, as 8 and 64 are.
  const struct {
    const char* from;
    const char* to;
    const char* error;
  } cases[] = {
      {"pixelPitchTxUm = 62.5", "pixelPitchTxUm = 0.0",
       "[algorithm] the engine refuses 'lcd.pixelPitchTxUm': kora_init_config: lcd.pixelPitchTxUm = 0.000000 refused"},
      {"numRxLineNoiseSensing = 28", "numRxLineNoiseSensing = 27",
       "[algorithm] 'lcd.numRxLineNoiseSensing' = 27 must equal lcd.numRxLine (28)"},
      {"numTxPixel = 1024", "numTxPixel = 900",
       "[algorithm] 'lcd.numTxPixel' x lcd.pixelPitchTxUm: a screen of 56250 um does not match 16 lines x 4000 um"},
      {"numRxPixel = 1792", "numRxPixel = 1700", "[algorithm] 'lcd.numRxPixel' x lcd.pixelPitchRxUm"},
      {"updateFrameCount = 8", "updateFrameCount = 6",
       "[algorithm] 'baselineProcess.updateFrameCount' = 6 must be a power of two"},
      {"recoveryFrameCount = 64", "recoveryFrameCount = 48",
       "[algorithm] 'baselineProcess.recoveryFrameCount' = 48 must be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const size_t at = reference.find(c.from);
    // The search relies on the exact spelling in the reference file. When that file changes, the
    // case stops here, before npos can be used as a position.
    ASSERT_NE(at, std::string::npos);
    std::string text = reference;
    text.replace(at, std::strlen(c.from), c.to);
    // The expected line is one more than the number of newlines before the change. It is computed,
    // so edits elsewhere in the reference file do not break the case. Counting in the changed text
    // is fine because everything before the position is untouched.
    const long line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n');
    std::vector<uint8_t> packet;
    std::string error;
    EXPECT_FALSE(touchcfg::buildPacket(text, "bad.toml", packet, error));
    EXPECT_NE(error.find("bad.toml:" + std::to_string(line) + ": " + c.error), std::string::npos) << error;
    EXPECT_TRUE(packet.empty());
  }
  // A log capture that a caller runs is left running, with the engine's line in it.
  {
    std::string text = reference;
    // 21 is the length of "pixelPitchTxUm = 62.5". It must change together with that string, or
    // part of the old line stays behind.
    text.replace(text.find("pixelPitchTxUm = 62.5"), 21, "pixelPitchTxUm = 0.0");
    // The build error quotes a line logged by the engine, so the log matters to buildPacket as
    // well. This capture, begun by the caller, must still be active after the call and must not
    // have lost the line.
    host_log_capture_begin();
    std::vector<uint8_t> packet;
    std::string error;
    EXPECT_FALSE(touchcfg::buildPacket(text, "bad.toml", packet, error));
    EXPECT_EQ(host_log_capture_active(), 1);
    bool seen = false;
    // The captured lines are read before the capture is ended, and the flag is checked afterwards,
    // so the capture is closed whether or not the line was found.
    for (size_t i = 0; i < host_log_capture_count(); ++i)
      seen = seen || std::string(host_log_capture_line(i, nullptr)).find("pixelPitchTxUm") != std::string::npos;
    host_log_capture_end();
    EXPECT_TRUE(seen);
  }
  // 0 turns a tick off and is no power of two, but allowed.
  std::string text = reference;
  // 20 is the length of "updateFrameCount = 8".
  text.replace(text.find("updateFrameCount = 8"), 20, "updateFrameCount = 0");
  std::vector<uint8_t> packet;
  std::string error;
  EXPECT_TRUE(touchcfg::buildPacket(text, "ok.toml", packet, error)) << error;
}

// ---- dump and check agree: what check accepts, dump carries back ----

TEST(Touchcfg, DumpAndCheckRefuseTogetherWhatTextCannotCarry) {
  // If check passed a packet that dump then refuses, its verdict would mislead, so each case
  // expects the same reason from both.
  const auto kinds = testKinds();
  // 0xFF occurs in no UTF-8 text. Positions count from 0, so with the letter a at 0 the message
  // names character 1.
  const uint8_t bad[] = {'a', 0xFF};
  // The string with a zero is given its length of 3, since without it the view would end after the
  // a. Elements normally carry the id 0, and text has no place for another, so 7 and 5 would be
  // lost. The two maps 0x10 hold different fields, yet text would merge them under the same keys
  // and a rebuild could not tell them apart.
  const struct {
    const char* name;
    EntryList payload;
    const char* error;
  } cases[] = {
      {"integer outside its range", EntryList().map(0x10, EntryList().i32(0x100, 65)),
       "holds 65, outside its range 1 .. 64"},
      {"float outside its range", EntryList().map(0x10, EntryList().f32(0x101, 101.0f)),
       "holds 101.0, outside its range 0.0 .. 100.0"},
      {"nan", EntryList().map(0x10, EntryList().f32(0x101, std::nanf(""))), "holds nan"},
      {"string with a NUL", EntryList().map(0x10, EntryList().str(0x107, std::string_view("a\0b", 3))), "holds a NUL"},
      {"string that is not UTF-8",
       EntryList().map(0x10, EntryList().str(0x107, std::string_view(reinterpret_cast<const char*>(bad), 2))),
       "is not UTF-8 at character 1"},
      {"element map with an id",
       EntryList().map(0x10, EntryList().array(0x104, EntryList().map(7, EntryList().i32(0x106, 1)))),
       "carries the id 0x7"},
      {"scalar element with an id", EntryList().map(0x10, EntryList().array(0x103, EntryList().i16(5, 1))),
       "carries the id 0x5"},
      {"element outside its range", EntryList().map(0x10, EntryList().array(0x103, EntryList().i16(0, 101))),
       "holds 101, outside its range -100 .. 100"},
      {"a group of fields twice", EntryList().map(0x10, EntryList().i32(0x100, 1)).map(0x10, EntryList().f32(0x101, 1)),
       "map 0x10 appears twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> blob = PacketBuilder().subPacket(kTestId, c.payload).build();
    std::string toml, error;
    EXPECT_FALSE(touchcfg::dumpPacket(blob, "x.bin", toml, error, kinds));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    const touchcfg::CheckReport report = touchcfg::checkPacket(blob, kinds);
    EXPECT_FALSE(report.ok());
    ASSERT_EQ(report.rows.size(), 1u);
    // The reason is kept in the row, where ok() and the text report pick it up. It is the same
    // fragment that was sought in the dump's error.
    EXPECT_NE(report.rows[0].textError.find(c.error), std::string::npos) << report.rows[0].textError;
    EXPECT_NE(touchcfg::formatCheckText(report, "x.bin").find("text cannot carry it"), std::string::npos);
  }
}

TEST(Touchcfg, APacketInAnyEntryOrderDumpsToTextThatBuildsTheSameBytes) {
  const auto kinds = testKinds();
  // Table order is version, the group (numTx, pitch, ...), small; this packet
  // has them the other way round, and the group's members reversed.
  const std::vector<uint8_t> blob =
      PacketBuilder()
          .subPacket(kTestId, EntryList()
                                  .u16(0x10B, 7)
                                  .map(0x10, EntryList()
                                                 .map(0x108, EntryList().i32(0x10A, -2).f32(0x109, 0.5f))
                                                 .array(0x104, EntryList()
                                                                   .map(0, EntryList().i32(0x106, 2))
                                                                   .map(0, EntryList().i32(0x106, 1).f32(0x105, 1.0f)))
                                                 .f32(0x101, 2.5f)
                                                 .i32(0x100, 3))
                                  .u32(0x0, 1))
          .build();
  // The engine does not depend on the order of entries, so check must accept this packet before
  // the round trip says anything.
  ASSERT_TRUE(touchcfg::checkPacket(blob, kinds).ok())
      << touchcfg::formatCheckText(touchcfg::checkPacket(blob, kinds), "p");
  std::string toml, error;
  ASSERT_TRUE(touchcfg::dumpPacket(blob, "p.bin", toml, error, kinds)) << error;
  std::vector<uint8_t> back;
  ASSERT_TRUE(touchcfg::buildPacket(toml, "p.toml", back, error, kinds)) << error << "\n" << toml;
  // The text is all that the second build receives, so equal bytes mean that the order survives in
  // it: small first and version last, and in the second filter half before sigma.
  EXPECT_EQ(back, blob) << toml;
}

// Text has one [algorithm] table, so two such sub-packets cannot both be written. The second is
// made by copying the bytes of a valid one, which leaves the repetition as the reason for refusal.
TEST(Touchcfg, TwoAlgorithmSubPacketsAreRefusedByCheckAndDump) {
  const std::string file = std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml";
  std::vector<uint8_t> packet;
  std::string error;
  ASSERT_TRUE(touchcfg::buildPacket(readText(file), file, packet, error)) << error;
  // The sub-packets follow the 16-byte packet head; copy the algorithm one.
  std::vector<uint8_t> algo;
  // Steps from header to header by the stored size, which includes the 8 header bytes. The
  // condition makes sure that id and size can be read before they are used.
  for (size_t at = 16; at + 8 <= packet.size();) {
    const uint32_t id =
        packet[at] | packet[at + 1] << 8 | packet[at + 2] << 16 | static_cast<uint32_t>(packet[at + 3]) << 24;
    const uint32_t size =
        packet[at + 4] | packet[at + 5] << 8 | packet[at + 6] << 16 | static_cast<uint32_t>(packet[at + 7]) << 24;
    // Copies header and payload together, since rawSubPacket is given a complete sub-packet.
    if (id == ZEB_SUBPKT_ID_ALGO)
      algo.assign(packet.begin() + static_cast<long>(at), packet.begin() + static_cast<long>(at + size));
    at += size;
  }
  ASSERT_FALSE(algo.empty());
  const std::vector<uint8_t> twice = PacketBuilder().rawSubPacket(algo).rawSubPacket(algo).build();
  const touchcfg::CheckReport report = touchcfg::checkPacket(twice);
  ASSERT_EQ(report.rows.size(), 2u);
  // The mark goes to the later one, so the report can call it a second sub-packet while the first
  // is still judged as usual.
  EXPECT_FALSE(report.rows[0].duplicate);
  EXPECT_TRUE(report.rows[1].duplicate);
  EXPECT_FALSE(report.ok());
  EXPECT_NE(touchcfg::formatCheckText(report, "two.bin").find("a second [algorithm] sub-packet"), std::string::npos);
  std::string toml;
  EXPECT_FALSE(touchcfg::dumpPacket(twice, "two.bin", toml, error));
  EXPECT_NE(error.find("sub-packet [algorithm] appears twice"), std::string::npos) << error;
}

TEST(Touchcfg, KeysListTypeRangeUnitAndDefault) {
  // A pattern without a star matches any part of a key and ignores case, which is why the longer
  // numTxLineNoiseSensing is found too.
  const std::vector<touchcfg::KeyInfo> lcd = touchcfg::listKeys("LCD.NUMTXLINE");
  ASSERT_EQ(lcd.size(), 2u);  // numTxLine and numTxLineNoiseSensing
  EXPECT_EQ(touchcfg::formatKeyText(lcd[0]), "algorithm.lcd.numTxLine  int32  1 .. 64  lines  default 0");
  // The star stands for any run of characters. Checking the unit on each hit ties the ending Us to
  // microseconds in the list.
  const std::vector<touchcfg::KeyInfo> us = touchcfg::listKeys("algorithm.debounce.*Us");
  ASSERT_FALSE(us.empty());
  for (const auto& k : us) EXPECT_EQ(k.unit, "us") << k.key;
  const std::vector<touchcfg::KeyInfo> pitch = touchcfg::listKeys("algorithm.lcd.pixelPitchTxUm");
  ASSERT_EQ(pitch.size(), 1u);
  EXPECT_EQ(touchcfg::formatKeyText(pitch[0]), "algorithm.lcd.pixelPitchTxUm  float  0 .. 100  um  default 0.0");
  const auto kinds = testKinds();
  const std::vector<touchcfg::KeyInfo> nested = touchcfg::listKeys("test.nested.*", kinds);
  std::vector<std::string> names;
  for (const auto& k : nested) names.push_back(touchcfg::formatKeyText(k));
  // Elements of an array of tables are listed once, with [] in place of an index, and the type
  // tells how many there may be.
  EXPECT_NE(
      std::find(names.begin(), names.end(), "test.nested.filters[].half  int32 (in up to 3)  0 .. 8  -  default 0"),
      names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "test.nested.table  int16[4]  -100 .. 100  -  default []"),
            names.end());
  // For a string the range counts characters and is not a range of values, matching the 1 to 8 in
  // the error for a wrong length.
  EXPECT_NE(std::find(names.begin(), names.end(), "test.nested.name  string (characters)  1 .. 8  -  default \"\""),
            names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "test.nested.lcd.flip  bool  false .. true  -  default false"),
            names.end());
  EXPECT_TRUE(touchcfg::listKeys("noSuchKeyAnywhere").empty());
  // Every key of every table is listed, none twice.
  const std::vector<touchcfg::KeyInfo> all = touchcfg::listKeys("");
  std::set<std::string> unique;
  // insert reports false in its second result when the key is already there, so a repeated key
  // fails and is named.
  for (const auto& k : all) EXPECT_TRUE(unique.insert(k.key).second) << k.key;
  EXPECT_GT(all.size(), 400u);
}

// ---- the program: exit status, standard input and output, safe files ----

TEST(TouchcfgProgram, StandardInputAndOutputAndTheKeysCommand) {
  const std::string exe = programPath("touchcfg");
  const std::string ref = std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml";
  // A single dash means standard input or output. The status of a pipeline is that of its last
  // command, here check, which fails if build sent it no valid packet.
  const ProgramRun piped = runProgram(exe + " build - -o - < " + ref + " | " + exe + " check -");
  EXPECT_EQ(piped.status, 0) << piped.errText();
  ASSERT_EQ(piped.out.size(), 4u);  // meta, framework, algorithm, aue
  // rfind with position 0 tests for a prefix. The input is called "standard input" in the report
  // because it has no file name.
  EXPECT_EQ(piped.out[0].rfind("standard input: sub-packet 0x6174656D [meta]: ", 0), 0u) << piped.out[0];
  const std::string first = std::filesystem::temp_directory_path() / ("touchcfg_rt_" + std::to_string(::getpid()));
  // Dumps and rebuilds through pipes without a file between, and cmp then compares the bytes with
  // the first build. The status is that of cmp, so a difference or a missing stream makes it
  // non-zero.
  const ProgramRun round = runProgram(exe + " build " + ref + " -o " + first + " && " + exe + " dump - < " + first +
                                      " | " + exe + " build - -o - | cmp - " + first);
  std::filesystem::remove(first);
  EXPECT_EQ(round.status, 0) << round.errText();
  const ProgramRun keys = runProgram(exe + " keys numRxLine");
  EXPECT_EQ(keys.status, 0);
  ASSERT_EQ(keys.out.size(), 2u);
  const ProgramRun json = runProgram(exe + " keys --json algorithm.lcd.numTxPixel");
  ASSERT_EQ(json.out.size(), 1u);
  EXPECT_EQ(
      json.out[0],
      R"({"key":"algorithm.lcd.numTxPixel","type":"int32","min":"1","max":"4000","unit":"pixels","default":"0"})");
  const ProgramRun version = runProgram(exe + " --version");
  EXPECT_EQ(version.status, 0);
  ASSERT_EQ(version.out.size(), 1u);
  EXPECT_EQ(version.out[0], "touchcfg (touch algorithm 4.0.0)");
}

TEST(TouchcfgProgram, BadInputIsAnErrorLineNamingTheProgramWithTheRightStatus) {
  namespace fs = std::filesystem;
  const std::string exe = programPath("touchcfg");
  const fs::path dir = fs::temp_directory_path() / ("touchcfg_cli_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string ref = std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml";
  std::ofstream(dir / "two.toml") << "[algorithm]\nmaxTuch = 1\nmaxTouch = 99\n";
  std::ofstream(dir / "junk.bin") << "junk";
  // A copy, so the case that names one file as both input and output cannot damage the reference
  // in the source tree.
  fs::copy_file(ref, dir / "copy.toml");
  // The link points to a file that does not exist. If the program wrote through it, target.bin
  // would appear and the directory check at the end would find it.
  fs::create_symlink(dir / "target.bin", dir / "link.bin");
  // Status 2 stands for a command line that cannot be used, including an output equal to the
  // input, and status 1 for a command that was understood but failed on its data or files. args
  // goes to the shell as it is, which is how one case sends its output to /dev/full.
  const struct {
    std::string args;
    int status;
    std::vector<std::string> errors;  // one per line, each a part of it
  } cases[] = {
      {"", 2, {"A subcommand is required"}},
      {"frobnicate x", 2, {"subcommand"}},
      {"build " + ref, 2, {"--output is required"}},
      {"build " + ref + " -o x --bogus", 2, {"bogus"}},
      {"--log-level 200 keys", 2, {"log-level"}},
      {"build copy.toml -o copy.toml", 2, {"the output would replace the input"}},
      {"build /nonexistent.toml -o x.bin", 1, {"/nonexistent.toml: cannot open: No such file or directory"}},
      {"build " + dir.string() + " -o x.bin", 1, {"is a directory, not a regular file"}},
      {"check /dev/zero", 1, {"/dev/zero: is a device, not a regular file"}},
      {"dump " + (dir / "junk.bin").string(), 1, {"junk.bin: not a valid configuration packet"}},
      {"build " + (dir / "two.toml").string() + " -o x.bin",
       1,
       {"two.toml:2: unknown key 'algorithm.maxTuch' (did you mean 'algorithm.maxTouch'?)",
        "two.toml:3: 'algorithm.maxTouch' = 99 is outside"}},
      {"build " + ref + " -o " + (dir / "link.bin").string(),
       1,
       {"link.bin: is a symbolic link; only a regular file is replaced"}},
      {"build " + ref + " -o /dev/null", 1, {"/dev/null: is a device"}},
      {"build " + ref + " -o " + dir.string(), 1, {"is a directory; only a regular file is replaced"}},
      {"build " + ref + " -o - > /dev/full", 1, {"standard output: write error: No space left on device"}},
      {"keys noSuchKeyAnywhere", 1, {"no key matches 'noSuchKeyAnywhere'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Runs inside the temporary directory, so relative names such as x.bin and copy.toml land
    // where the final check looks for stray files.
    const ProgramRun r = runProgram("cd " + dir.string() + " && " + exe + " " + c.args);
    EXPECT_EQ(r.status, c.status);
    // The number of lines must match exactly, so usage text or a second message on the error
    // stream fails the case. It also keeps the indexes in the loop valid.
    ASSERT_EQ(r.err.size(), c.errors.size()) << r.errText();
    for (size_t i = 0; i < c.errors.size(); ++i) {
      EXPECT_EQ(r.err[i].rfind("touchcfg: ", 0), 0u) << r.err[i];
      EXPECT_NE(r.err[i].find(c.errors[i]), std::string::npos) << r.err[i];
    }
  }
  // Nothing written beside the refused targets; the link is still a link.
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    // Just the four files made by the test may remain. An x.bin, a temporary file or target.bin
    // would mean that a refused command had written something.
    EXPECT_TRUE(n == "two.toml" || n == "junk.bin" || n == "link.bin" || n == "copy.toml") << n;
  }
  // A program that replaced the link by a regular file would keep the name link.bin and pass the
  // loop above, so the kind of file is checked too.
  EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
  fs::remove_all(dir);
}

}  // namespace
