// The console's dispatcher: the table of 31 commands against the caller's
// level and the client's session, the reply append rule, help and version.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>

#include "console_rig.h"
#include "fwk_rig.h"
#include "log_capture.h"
#include "remote_session.h"
#include "touch_driver_host.h"

namespace {

// The tests compare the dispatcher's command table with a separate copy kept here, then call the
// commands by name under different claims and sessions. A command is looked up at the lower of the
// level the caller claims and the level its session has, and one above that level is answered like
// an unknown name. Expected help text is built from the live table, so the table test, which pins
// names, levels and usage lines as literals, is what catches a change in the table itself. The
// remaining tests fix how replies are appended and counted and what version prints.
struct Expected {
  const char* name;
  // Lowest effective level at which the command is found: 0 is open to every client, 255 needs a
  // privileged session that also claims 255.
  uint8_t access;
  const char* usage;  // first line of the help text
};

// The table as the host tool knows it, in table order.
constexpr Expected kTable[] = {
    {"setIdleTimeout", 0, "setIdleTimeout timeout"},
    {"resetBaseline", 0, "resetBaseline"},
    {"enableBaselineUpdate", 255, "enableBaselineUpdate enable"},
    {"enableFrequencySearch", 255, "enableFrequencySearch enable"},
    {"triggerFrequencySearch", 0, "triggerFrequencySearch"},
    {"disableTouchReport", 255, "disableTouchReport disable"},
    {"algoCommand", 255, "algoCommand id [val]"},
    {"enableGripRejection", 0, "enableGripRejection enable"},
    {"getUXEvent", 255, "getUXEvent"},
    {"setTTWMode", 255, "setTTWMode mask"},
    {"disablePanelNormalization", 255, "disablePanelNormalization disable"},
    {"setAfePowerMode", 0, "setAfePowerMode mode"},
    {"setAfeOpPt", 0, "setAfeOpPt  "},
    {"getAfeHwCap", 255, "getAfeHwCap"},
    {"getAfeOpPts", 0, "getAfeOpPts"},
    {"setAfeParams", 255, "setAfeParams id0 val0 id1 val1 ..."},
    {"getAfeParams", 255, "getAfeParams arg0 arg1 ..."},
    {"getAfeParamsList", 255, "getAfeParamsList"},
    {"runAFETest", 255, "runAFETest test_id arg0 arg1 arg2 ..."},
    {"noiseScan", 0, "noiseScan start end interval iteration"},
    {"sensorTuning", 0, "sensorTuning frequency mask [iteration]"},
    {"productionTest", 0, "productionTest mask [time]"},
    {"afeRead", 255, "afeRead address number_of_words"},
    {"afeRegdump", 255, "afeRegdump "},
    {"afeWrite", 255, "afeWrite address word0 word1 word2 ..."},
    {"getAfeIrqState", 255, "getAfeIrqState"},
    {"setAfeIrqTimeout", 255, "setAfeIrqTimeout timeout"},
    {"genericCommandTest", 255, "genericCommandTest arg0 arg1 arg2 ..."},
    {"dumpDebugTrace", 255, "dumpDebugTrace"},
    {"version", 0, "version"},
    {"help", 0, "help"},
};
// The loops index this array by the live table's cmd_count, so the two lengths have to agree. A
// command added to the dispatcher needs a row here at the same position.
static_assert(sizeof(kTable) / sizeof(kTable[0]) == 31);

// A description without a newline is its own usage line.
std::string usage_line(const char* description) {
  const char* nl = std::strchr(description, '\n');
  return nl != nullptr ? std::string(description, nl) : std::string(description);
}

// What "help" prints for a level: every description the level may run.
std::string help_for(uint8_t level) {
  std::string text;
  for (size_t i = 0; i < cmd_count; ++i) {
    // Pieces are joined in table order, so a comparison with the real help also checks the order.
    // At level 0 this picks the 12 open commands, at 255 all 31.
    if (cmd_list[i]->access <= level) text += help_piece(cmd_list[i]);
  }
  return text;
}

TEST(ConsoleTable, HoldsTheThirtyOneCommandsInOrderWithTheirLevelsAndUsage) {
  // This has to stop the test on a mismatch: with more live commands than rows, the loop would
  // read past the end of kTable.
  ASSERT_EQ(cmd_count, 31u);
  int open = 0;
  for (size_t i = 0; i < cmd_count; ++i) {
    SCOPED_TRACE(kTable[i].name);
    EXPECT_STREQ(cmd_list[i]->name, kTable[i].name);
    EXPECT_EQ(cmd_list[i]->access, kTable[i].access);
    EXPECT_EQ(usage_line(cmd_list[i]->description), kTable[i].usage);
    open += kTable[i].access == 0 ? 1 : 0;
  }
  // The total guards the split between levels: 12 open commands leave 19 that need 255.
  EXPECT_EQ(open, 12);
  // The loop compared first lines only. These check whole descriptions or later parts of them,
  // including tabs, trailing spaces and newlines that reach the user as they are.
  EXPECT_STREQ(entry_named("help")->description, "help\n\tPrints this help text.\n");
  EXPECT_STREQ(entry_named("version")->description, "version\n\tPrints version information.\n");
  EXPECT_STREQ(entry_named("afeRegdump")->description, "afeRegdump \n\tDumps AFE Registers\n");
  EXPECT_STREQ(entry_named("setAfePowerMode")->description,
               "setAfePowerMode mode\n\tmode\n\t\t1\tidle\n\t\t2\tactive\n");
  EXPECT_NE(std::strstr(entry_named("setAfeOpPt")->description,
                        "\t\t\"getAfeOpPts\".\n\t\tIf you are choosing the 2nd Operating Point for a\n"),
            nullptr);
  EXPECT_NE(std::strstr(entry_named("productionTest")->description, "\t\tUse $(date +%s)\n"), nullptr);
  // Ids are separate from table positions: noiseScan sits at index 19 but has id 1. Reordering the
  // table must therefore leave them unchanged.
  EXPECT_EQ(entry_named("noiseScan")->id, 1);
  EXPECT_EQ(entry_named("sensorTuning")->id, 2);
  EXPECT_EQ(entry_named("productionTest")->id, 3);
  EXPECT_EQ(entry_named("algoCommand")->id, 6);
  EXPECT_EQ(entry_named("disablePanelNormalization")->id, 5);
}

// Every name at the claimed levels 0 and 255, from an unprivileged and a
// privileged client: a command is found only when both the claim and the
// session allow it; help lists exactly what the call may run; no lock stays
// held whatever the command did.
TEST(ConsoleTable, EveryNameIsFoundOnlyWithinTheLowerOfClaimAndSession) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  for (const bool privileged : {false, true}) {
    // The call returns the earlier setting, which is put back after the inner loops so that this
    // thread's privilege does not carry over into the next test.
    const int previous = remote_session_set_privileged(privileged ? 1 : 0);
    for (const uint8_t claim : {uint8_t{0}, uint8_t{255}}) {
      // Of the four combinations only a privileged client claiming 255 reaches 255. An
      // unprivileged claim of 255 falls to 0, and a privileged claim of 0 stays at 0.
      const uint8_t level = privileged ? claim : 0;
      for (const Expected& e : kTable) {
        SCOPED_TRACE(std::string(e.name) + " claim " + std::to_string(claim) + (privileged ? " privileged" : ""));
        LogCapture log;
        // No arguments are passed, so a command that is found may still refuse or fail. The checks
        // below ask only whether it was found, not whether it succeeded.
        const Reply r = console(rig.h, e.name, {}, claim, 100000);
        const bool found = e.access <= level;
        EXPECT_EQ(log.count("Zeb_HandleCommand: Command not found", 3), found ? 0 : 1);
        if (!found) {
          EXPECT_EQ(r.status, ZEB_S_EUNSUPPORTED);
          // The result and the count hold marker values before the call. A name that is not found
          // must leave both as they were, while a command that is found must overwrite the result.
          EXPECT_EQ(r.result, 0x5A5A);  // untouched
          EXPECT_EQ(r.used, 0xA5A5u);
        } else {
          EXPECT_NE(r.status, ZEB_S_EUNSUPPORTED);
          EXPECT_NE(r.result, 0x5A5A);
        }
        EXPECT_EQ(held_locks(rig.ctx()), "");
      }
      const Reply help = console(rig.h, "help", {}, claim);
      ASSERT_EQ(help.status, ZEB_S_SUCCESS);
      // The list must follow the effective level and not the claim, otherwise it would show an
      // unprivileged client commands it cannot run.
      EXPECT_EQ(help.text, help_for(level));
      EXPECT_EQ(help.used, help.text.size() + 1);
    }
    remote_session_set_privileged(previous);
  }
  // After every name was tried in all four combinations, the framework must still be in its active
  // state.
  EXPECT_EQ(rig.sub_state(), SUB_STATE_ACTIVE);
}

TEST(ConsoleSession, PrivilegedCommandsAreRefusedForAnUnprivilegedClientClaiming255) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  LogCapture log;
  const Reply w = console(rig.h, "afeWrite", {0x100, 0x1234}, 255);
  EXPECT_EQ(w.status, ZEB_S_EUNSUPPORTED);
  // The fake register starts out holding its own address, so reading 0x100 back means that 0x1234
  // was not written. The call counter also rules out a write that merely had no effect.
  EXPECT_EQ(fake_afe::reg(0x100), 0x100);
  EXPECT_EQ(fake_afe::calls(fake_afe::Op::ChipWrite), 0);
  const Reply p = console(rig.h, "setAfeParams", {FINGER_THRESHOLD, 77}, 255);
  EXPECT_EQ(p.status, ZEB_S_EUNSUPPORTED);
  EXPECT_EQ(fake_afe::calls(fake_afe::Op::SetParam), 0);
  // The claim is lowered, not rejected outright, and the log tells the operator why the command
  // then was not found.
  EXPECT_TRUE(log.contains("access level 255 limited to 0 for this client"));
  // The same client asking as what it is gets the same answer as for a name
  // that does not exist.
  EXPECT_EQ(console(rig.h, "getUXEvent", {}, 0).status, ZEB_S_EUNSUPPORTED);
  EXPECT_EQ(console(rig.h, "noSuchCommand", {}, 0).status, ZEB_S_EUNSUPPORTED);

  // From here to the end of the test the same thread is privileged, and the write that was refused
  // above goes through.
  PrivilegedSession admin;
  EXPECT_EQ(console(rig.h, "afeWrite", {0x100, 0x1234}, 255).status, ZEB_S_SUCCESS);
  EXPECT_EQ(fake_afe::reg(0x100), 0x1234);
  // A privileged client that claims 0 runs at 0.
  EXPECT_EQ(console(rig.h, "afeWrite", {0x100, 0x4321}, 0).status, ZEB_S_EUNSUPPORTED);
  // The register keeps the value of the accepted write, so the privileged client's own lower claim
  // did hold the second one back.
  EXPECT_EQ(fake_afe::reg(0x100), 0x1234);
}

TEST(ConsoleSession, ThePrivilegeBelongsToTheThreadServingTheClient) {
  EXPECT_EQ(remote_session_client_level(), REMOTE_SESSION_LEVEL_DEFAULT);
  EXPECT_EQ(remote_session_set_privileged(1), 0);
  EXPECT_EQ(remote_session_client_level(), REMOTE_SESSION_LEVEL_PRIVILEGED);
  uint8_t other = 1;
  // The new thread starts while this one is privileged and must still see the default level:
  // privilege is not inherited. Joining before the comparison makes its write to other visible
  // here.
  std::thread([&] { other = remote_session_client_level(); }).join();
  EXPECT_EQ(other, REMOTE_SESSION_LEVEL_DEFAULT);
  // Returns the setting being replaced, 1 here against 0 on the first call, which lets callers
  // restore what they found.
  EXPECT_EQ(remote_session_set_privileged(0), 1);
  EXPECT_EQ(remote_session_client_level(), REMOTE_SESSION_LEVEL_DEFAULT);
}

TEST(ConsoleDispatch, NamesMatchExactlyAndWithinTheirLength) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  // These cover a different case, a trailing space, a prefix, an empty name and a longer name. A
  // comparison that ignored case or stopped at the shorter length would accept some of them.
  for (const char* name : {"Help", "help ", "hel", "", "helpx"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(console(rig.h, name, {}, 0).status, ZEB_S_EUNSUPPORTED);
  }
  // A name the host sent without its zero ends at commandLen.
  const std::array<char, 4> bare = {'h', 'e', 'l', 'p'};
  std::vector<char> out(8192);
  int32_t result = 1;
  uint32_t used = 0;
  // With length 4 the lookup must not read a fifth byte, as none belongs to the array. The count
  // shows that the full level 0 help was produced.
  EXPECT_EQ(Zeb_HandleCommand(rig.h, &result, bare.data(), 4, nullptr, 0, out.data(), 8192, &used, 0), ZEB_S_SUCCESS);
  EXPECT_EQ(used, help_for(0).size() + 1);
  // No name at all is treated as an unknown command, not as a bad parameter.
  EXPECT_EQ(Zeb_HandleCommand(rig.h, &result, nullptr, 0, nullptr, 0, out.data(), 8192, &used, 0), ZEB_S_EUNSUPPORTED);
  // Argument arrays the count does not describe are refused before any handler.
  EXPECT_EQ(Zeb_HandleCommand(rig.h, &result, "help", 5, nullptr, 2, out.data(), 8192, &used, 0), ZEB_S_EBADPARAM);
  EXPECT_EQ(Zeb_HandleCommand(rig.h, &result, "help", 5, nullptr, -1, out.data(), 8192, &used, 0), ZEB_S_EBADPARAM);
}

TEST(ConsoleReply, TheAppendRuleNeedsRoomForTheTextAndItsZero) {
  char out[16];
  uint32_t used = 0;
  EXPECT_EQ(zeb_cmd_append(nullptr, 16, &used, "x"), ZEB_S_EBADPARAM);
  // The running count leaves out the zero: ten characters make it 10, and the next append starts
  // on top of that zero.
  EXPECT_EQ(zeb_cmd_append(out, 16, &used, "%s", "0123456789"), ZEB_S_SUCCESS);
  EXPECT_EQ(used, 10u);
  // Six bytes of room: five characters and the zero fit, six do not.
  EXPECT_EQ(zeb_cmd_append(out, 16, &used, "%s", "abcdef"), ZEB_S_ENOSWRES);
  // A failed append leaves the count where it was, so the shorter text below can still be added at
  // the same place.
  EXPECT_EQ(used, 10u);
  // 10 + 5 + 1 is exactly 16, the size of the buffer.
  EXPECT_EQ(zeb_cmd_append(out, 16, &used, "%s", "abcde"), ZEB_S_SUCCESS);
  EXPECT_EQ(used, 15u);
  EXPECT_STREQ(out, "0123456789abcde");
  // An empty text still needs a byte for its zero. At a count of 15 that byte is there, at 16 it
  // is not.
  EXPECT_EQ(zeb_cmd_append(out, 16, &used, "%s", ""), ZEB_S_SUCCESS);
  used = 16;
  EXPECT_EQ(zeb_cmd_append(out, 16, &used, "%s", ""), ZEB_S_ENOSWRES);
  used = 0;
  EXPECT_EQ(zeb_cmd_append(out, 0, &used, "%s", ""), ZEB_S_ENOSWRES);
  // A negative size must count as no room. Converted to an unsigned type it would look like a very
  // large buffer.
  EXPECT_EQ(zeb_cmd_append(out, -4, &used, "%s", ""), ZEB_S_ENOSWRES);
}

TEST(ConsoleReply, TheReplyCountIsTheTextAndItsZeroOrNothing) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  PrivilegedSession admin;
  const std::string greeting = "hello world!! from genericCommandTest\n";
  // The greeting has 38 characters, so 39 bytes is the smallest buffer that works.
  Reply r = console(rig.h, "genericCommandTest", {}, 255, static_cast<int>(greeting.size() + 1));
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.text, greeting);
  EXPECT_EQ(r.used, greeting.size() + 1);
  // One byte less: the text would be cut, so there is no reply.
  r = console(rig.h, "genericCommandTest", {}, 255, static_cast<int>(greeting.size()));
  EXPECT_EQ(r.status, ZEB_S_ENOSWRES);
  EXPECT_EQ(r.used, 0u);
  // The stated size of 100 does not help when there is no buffer: the pointer is checked as well,
  // and the count is 0 after this failure too.
  r = console_into(rig.h, "genericCommandTest", {}, 255, nullptr, 100);
  EXPECT_EQ(r.status, ZEB_S_EBADPARAM);
  EXPECT_EQ(r.used, 0u);
  // Success without text leaves the count at 0; ten characters make it 11.
  r = console(rig.h, "setIdleTimeout", {500}, 0);
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.used, 0u);
  EXPECT_EQ(r.result, 0);
  r = console(rig.h, "setTTWMode", {0x20}, 255);
  EXPECT_EQ(r.text, "touch-to-wake mask = 0x20");
  // The text has 25 characters, and the zero makes 26.
  EXPECT_EQ(r.used, 26u);
}

TEST(ConsoleHelp, ListsWhatTheLevelMayRunEachWithAnExtraNewline) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  const Reply open = console(rig.h, "help", {}, 0);
  ASSERT_EQ(open.status, ZEB_S_SUCCESS);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(open.text.rfind("setIdleTimeout timeout\n\ttimeout\n", 0), 0u);
  // A description ends in its own newline and help adds one more, which gives the blank line
  // between entries. It is spelled out here because help_for takes its pieces from the same table
  // as the command.
  EXPECT_NE(open.text.find("\t\tSet to negative value to disable idle timeout\n\nresetBaseline\n"), std::string::npos);
  EXPECT_EQ(open.text.find("getUXEvent"), std::string::npos);
  EXPECT_NE(open.text.find("version\n\tPrints version information.\n\nhelp\n\tPrints this help text.\n\n"),
            std::string::npos);
  EXPECT_EQ(open.text, help_for(0));
  {
    // The inner scope confines the privileged session to the full listing. The first listing was
    // taken before it, at level 0.
    PrivilegedSession admin;
    const Reply all = console(rig.h, "help", {}, 255);
    EXPECT_EQ(all.text, help_for(255));
    EXPECT_GT(all.text.size(), open.text.size());
  }
  EXPECT_EQ(console_into(rig.h, "help", {}, 0, nullptr, 0).status, ZEB_S_EBADPARAM);
  // A list that does not fit is an error and not a shortened list, so a caller cannot mistake part
  // of it for the whole.
  EXPECT_EQ(console(rig.h, "help", {}, 0, 100).status, ZEB_S_ENOSWRES);
}

TEST(ConsoleVersion, ReportsEveryComponentAndSurvivesAMissingAfe) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  host_touch_driver_set_version(3, 7);
  afe_hal_info& info = fake_afe::info();
  // The structure belongs to the fake AFE and is edited in place. Zeroing it first ends each
  // string copied below and leaves nothing over from the fake's defaults.
  std::memset(&info, 0, sizeof info);
  std::strcpy(info.vendor, "Acme");
  std::strcpy(info.product_name, "Panel 9");
  std::strcpy(info.hal_version, "2.1");
  // A product name without its zero is cut at its field.
  std::memset(info.product_name, 'P', sizeof info.product_name);
  // Chosen to show the formatting: the firmware version prints as four hex digits with its leading
  // zero and no prefix, 012A, while the AFE id carries 0x.
  info.fw_version = 0x012A;
  info.afe_id = 0x400B;
  const std::string head =
      "Touch Platform:\n\tVersion: 3.7\n\n"
      "Touch Framework:\n\tVersion: 6.4.1\n\n"
      "Core Algorithms:\n\tVersion: 4.0.0\n\n"
      "Advanced Use Case Engine:\n\tVersion: 1.31\n\n"
      "Analog Front End:\n";
  // The arguments 7 and 8 are ignored, and the command is open to level 0.
  Reply r = console(rig.h, "version", {7, 8}, 0);
  ASSERT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.text, head + "\tVendor: Acme\n\tProduct Name: " + std::string(32, 'P') +
                        "\n\tHAL version: 2.1\n\tFirmware version: 012A\n\tAFE ID: 0x400B\n");
  // When the AFE cannot report its details, the other four components are still printed and the
  // command succeeds, with one line in place of the AFE fields.
  fake_afe::fail(fake_afe::Op::GetInfo);
  r = console(rig.h, "version", {}, 0);
  ASSERT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.text, head + "\tInformation unavailable\n\n");
  EXPECT_EQ(r.result, 0);
}

}  // namespace
