// Console commands on the framework's settings and the algorithm, through
// Zeb_HandleCommand on a running framework.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "console_rig.h"
#include "fwk_rig.h"
#include "log_capture.h"

namespace {

// The tests send console commands to a running framework and compare the reply's status, result,
// text and byte count with the state the command should have changed. Status says whether the
// dispatcher delivered the command, while result carries the handler's own verdict, so a refused
// command still returns ZEB_S_SUCCESS with -1 in result. The fixture brings the framework up
// before the test body and holds a privileged session, which the commands with access 255 need.
// Several tests end by asking for the held locks, because an early return in a handler could leave
// one behind.
class ConsoleAlgo : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig.up()); }
  // For commands that are found but reject their arguments: the reply is then the usage text for
  // that name. The lock check covers the refusal path, which leaves a handler earlier than a
  // normal run does.
  void expect_refused(const std::string& name, const std::vector<int32_t>& args) {
    SCOPED_TRACE(name);
    const Reply r = console(rig.h, name, args);
    EXPECT_EQ(r.status, ZEB_S_SUCCESS);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.text, invalid_args_reply(name));
    EXPECT_EQ(held_locks(rig.ctx()), "");
  }
  FwkRig rig;
  // Privilege belongs to the thread, so it covers the commands sent from the test body. Members
  // are destroyed in reverse order, so this session ends before the framework in rig goes.
  PrivilegedSession admin;
};

TEST_F(ConsoleAlgo, IdleTimeoutTakesExactlyOneValueWhateverItIs) {
  // The command is open, so claim 0 is enough even here. A negative value is stored as given, and
  // success without text leaves the count at 0.
  Reply r = console(rig.h, "setIdleTimeout", {-1}, 0);
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.used, 0u);
  EXPECT_EQ(rig.ctx()->sFwkConfig.sGeneralConfig.nActiveIdleTime, -1);
  LogCapture log;
  expect_refused("setIdleTimeout", {});
  expect_refused("setIdleTimeout", {1, 2});
  EXPECT_EQ(log.count("Zeb_SetIdleTimeout: Arguments invalid", 3), 2);
  // The call with {1, 2} must not store its first value before it notices the second.
  EXPECT_EQ(rig.ctx()->sFwkConfig.sGeneralConfig.nActiveIdleTime, -1);
}

TEST_F(ConsoleAlgo, AlgorithmCommandsPassTheirIdAndValue) {
  // A required value that is missing is the algorithm's -2: the usage text.
  expect_refused("enableBaselineUpdate", {});
  Reply r = console(rig.h, "resetBaseline", {}, 0);
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.used, 0u);
  r = console(rig.h, "algoCommand", {1});
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.result, 0);
  // Id 1 was accepted above in the same form, without a value. Whether one argument is enough
  // therefore depends on the id and cannot be settled by a plain count.
  expect_refused("algoCommand", {0});
  // Only the low 8 bits of the id count: 0x105 is 5.
  r = console(rig.h, "algoCommand", {0x105, 1});
  EXPECT_EQ(r.result, 0);
  LogCapture log;
  // A command the algorithm rejects is not a usage error: result is -1 as before, but there is no
  // text, and the reason appears in the log alone.
  r = console(rig.h, "algoCommand", {9, 1});
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.used, 0u);
  EXPECT_TRUE(log.contains("kora_exec_command(9, 1) failed")) << log.dump();
  EXPECT_EQ(held_locks(rig.ctx()), "");
  r = console(rig.h, "disableTouchReport", {1});
  EXPECT_EQ(r.result, 0);
  // Zero is a real value here and must not be taken for a missing one.
  r = console(rig.h, "disableTouchReport", {0});
  EXPECT_EQ(r.result, 0);
}

TEST_F(ConsoleAlgo, AlgoCommandWithoutArgumentsIsRefusedWithoutTheFrameLock) {
  // Two flags order the threads: the command starts once holding shows that the lock is taken, and
  // the lock is released once done shows that the reply is back. A handler that entered the frame
  // lock would wait for a release that comes only after its own return, so the test would hang.
  std::atomic<bool> holding{false}, done{false};
  std::thread holder([&] {
    MM_CriticalSection_Enter(rig.ctx()->mFrameLock);
    holding = true;
    while (!done) std::this_thread::yield();
    MM_CriticalSection_Leave(rig.ctx()->mFrameLock);
  });
  while (!holding) std::this_thread::yield();
  const Reply r = console(rig.h, "algoCommand", {});
  done = true;
  // The checks come after the join, since destroying a std::thread that is still joinable ends the
  // process.
  holder.join();
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.text, invalid_args_reply("algoCommand"));
}

TEST_F(ConsoleAlgo, AGovernorRefusalIsTheReplyAndItsCountStaysInsideTheBuffer) {
  // Switching the search off first is what makes the trigger below come back with a refusal.
  Reply r = console(rig.h, "enableFrequencySearch", {0});
  ASSERT_EQ(r.status, ZEB_S_SUCCESS);
  r = console(rig.h, "triggerFrequencySearch", {}, 0);
  ASSERT_EQ(r.status, ZEB_S_SUCCESS);
  ASSERT_EQ(r.result, -1);
  ASSERT_FALSE(r.text.empty());
  // The count is the text and its zero, as for every other reply, also with
  // a buffer that holds exactly these.
  EXPECT_EQ(r.used, r.text.size() + 1);
  const int exact = static_cast<int>(r.text.size() + 1);
  // The second call has room for the text and its zero and no byte more. It must give the same
  // text, so the refusal neither needs spare space nor changes on repetition.
  const Reply fit = console(rig.h, "triggerFrequencySearch", {}, 0, exact);
  EXPECT_EQ(fit.status, ZEB_S_SUCCESS);
  EXPECT_EQ(fit.text, r.text);
  EXPECT_EQ(fit.used, static_cast<uint32_t>(exact));
  EXPECT_EQ(held_locks(rig.ctx()), "");
}

TEST_F(ConsoleAlgo, AlgorithmCommandsNeedAnInstanceAndAReplyBuffer) {
  LogCapture log;
  // A null buffer is a bad parameter even with size 0, while a real buffer of size 0 is only too
  // small. Both end before the algorithm is called, as the log check below shows.
  Reply r = console_into(rig.h, "triggerFrequencySearch", {}, 0, nullptr, 0);
  EXPECT_EQ(r.status, ZEB_S_EBADPARAM);
  EXPECT_EQ(r.used, 0u);
  char one[1];
  r = console_into(rig.h, "triggerFrequencySearch", {}, 0, one, 0);
  EXPECT_EQ(r.status, ZEB_S_ENOSWRES);
  EXPECT_FALSE(log.contains("kora_exec_command(")) << log.dump();

  // The second framework is opened but not brought up, so its handle works while no algorithm
  // configuration exists yet.
  ASSERT_TRUE(rig.down());
  FwkRig fresh;
  ASSERT_TRUE(fresh.open());
  for (const char* name : {"resetBaseline", "algoCommand", "triggerFrequencySearch"}) {
    SCOPED_TRACE(name);
    // Clearing for each name makes sure the message found below was logged by this command and not
    // by the one before.
    log.clear();
    r = console(fresh.h, name, {1});
    EXPECT_EQ(r.status, ZEB_S_EFAIL);
    EXPECT_EQ(r.used, 0u);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(log.contains("ZebAlgo_CommandHandler: Algo config not found"));
  }
  // The framework's own settings work before initialisation.
  EXPECT_EQ(console(fresh.h, "setIdleTimeout", {250}).status, ZEB_S_SUCCESS);
  EXPECT_EQ(fresh.ctx()->sFwkConfig.sGeneralConfig.nActiveIdleTime, 250);
}

TEST_F(ConsoleAlgo, UxEventBitsAreSetOneByOneAndShownTogether) {
  const std::string fresh =
      "GripRejectionEnable = 1\nGloveSupportEnable = 0\nUSBConnected = 0\nHDMIConnected = 0\nLowBatteryLevel = 0\n";
  // The argument 42 is ignored, so the command answers as it does without one.
  EXPECT_EQ(console(rig.h, "getUXEvent", {42}).text, fresh);
  // The switch takes exactly one value, 0 or 1. The three refusals cover too high, negative and
  // missing.
  expect_refused("enableGripRejection", {2});
  expect_refused("enableGripRejection", {-1});
  expect_refused("enableGripRejection", {});
  Reply r = console(rig.h, "enableGripRejection", {0}, 0);
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.used, 0u);
  // Only the USB event is raised. The reply must then show USB as 1 and still show the 0 set for
  // grip rejection, so one update leaves the other bits alone.
  zebInputEvent usb{ZEB_EVENT_USB, ZEB_USB_CONNECTED, ZEB_HDMI_DISCONNECTED};
  ASSERT_EQ(Zeb_SetInputEvent(rig.h, &usb), ZEB_S_SUCCESS);
  EXPECT_EQ(
      console(rig.h, "getUXEvent").text,
      "GripRejectionEnable = 0\nGloveSupportEnable = 0\nUSBConnected = 1\nHDMIConnected = 0\nLowBatteryLevel = 0\n");
  // A reply too small for all five lines fails, and the frame lock is free.
  EXPECT_EQ(console(rig.h, "getUXEvent", {}, 255, 30).status, ZEB_S_ENOSWRES);
  EXPECT_EQ(held_locks(rig.ctx()), "");
}

TEST_F(ConsoleAlgo, TouchToWakeMaskUsesTheLowEightBits) {
  // 352 is 0x160, and its low eight bits are 0x60. The reply, the AFE and the copy kept in the
  // handle must all agree on that masked value.
  const Reply r = console(rig.h, "setTTWMode", {352});
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.text, "touch-to-wake mask = 0x60");
  EXPECT_EQ(fake_afe::ttw_mask(), 0x60);
  EXPECT_EQ(rig.h->sZebAueInfo.TTWmask, 0x60);
  expect_refused("setTTWMode", {});
  expect_refused("setTTWMode", {1, 2});
}

TEST_F(ConsoleAlgo, GenericCommandTestEchoesItsArguments) {
  LogCapture log;
  // The greeting is followed by one line per argument, numbered from 0, and -7 must keep its sign.
  const Reply r = console(rig.h, "genericCommandTest", {5, -7});
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.text,
            "hello world!! from genericCommandTest\ngenericCommandTest: arg[0] = 5\ngenericCommandTest: arg[1] = -7\n");
  EXPECT_TRUE(log.contains("genericCommandTest: argsLen = 2"));
}

}  // namespace
