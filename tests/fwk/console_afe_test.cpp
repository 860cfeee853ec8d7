// Console commands on the AFE, its inspection jobs and the trace dump,
// through Zeb_HandleCommand on a running framework over the fake AFE.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "console_rig.h"
#include "fwk_rig.h"
#include "log_capture.h"

namespace {

// Sends console commands by name to a framework brought up afresh for each test, then compares the
// reply's status, result, text and used length with what the fake AFE recorded. A test usually
// plants state in the fake first (parameters, registers, capability, a failing operation), issues
// the command, and reads the fake back. A declined command answers ZEB_S_SUCCESS with result -1
// and an explaining text, while a failing AFE call mostly surfaces as an error status with an
// empty reply; setAfeParams is the exception and reports a failed update in its text. Checks for
// held locks follow many of the commands, since an early return is where a lock could be left
// behind.
class ConsoleAfe : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a framework that
  // did not come up.
  void SetUp() override { ASSERT_TRUE(rig.up()); }
  void expect_free() { EXPECT_EQ(held_locks(rig.ctx()), ""); }
  // Expects a refusal over the arguments: the call itself succeeds, the result is -1, and the text
  // is the command's own message, if it has one, directly followed by the standard
  // invalid-arguments reply. The comparison is exact, so a stray newline fails it. Commands with a
  // minimum reply size, such as afeRead, need outLen raised, or the size check answers instead.
  void expect_refused(const std::string& name, const std::vector<int32_t>& args, const std::string& before = "",
                      int outLen = kReplyBytes) {
    // Failures inside the helper are reported at the helper's lines; the trace tells which command
    // was being refused.
    SCOPED_TRACE(name);
    const Reply r = console(rig.h, name, args, 255, outLen);
    EXPECT_EQ(r.status, ZEB_S_SUCCESS);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.text, before + invalid_args_reply(name));
    expect_free();
  }
  // Declared before admin, so it is constructed first and destroyed last: the session exists
  // before SetUp brings the framework up and ends before the rig goes away.
  FwkRig rig;
  PrivilegedSession admin;
};

// State 4 is what the framework reports after Zeb_Stop. The text has no trailing newline and no
// usage text after it, unlike an argument refusal, because the arguments were fine.
const std::string kPowerRefusal = "Framework state 4 currently doesn't allow power mode change, please try again later";

// Argument 1 is valid for both commands, so the stopped state is the sole ground for refusal, and
// both must answer with the same sentence.
TEST_F(ConsoleAfe, PowerModeIsRefusedUnlessStarted) {
  ASSERT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
  LogCapture log;
  const Reply r = console(rig.h, "setAfePowerMode", {1}, 0);
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.text, kPowerRefusal);
  EXPECT_TRUE(log.contains("ZebAfe_PowerModeCommand: Cannot change sub-state while framework is in state 4"));
  expect_free();
  EXPECT_EQ(console(rig.h, "setAfeOpPt", {1}, 0).text, kPowerRefusal);
  expect_free();
}

// The command merely records a target sub-state; processing a frame performs the switch. That is
// why the test reads mTargetSubState before the frame and the sub-state after it.
TEST_F(ConsoleAfe, IdlePowerModeIsTakenOnTheNextFrameOnlyFromActive) {
  rig.settle();
  Reply r = console(rig.h, "setAfePowerMode", {1}, 0);
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.used, 0u);
  EXPECT_EQ(rig.ctx()->mTargetSubState, SUB_STATE_ACTIVE_IDLE);
  ASSERT_TRUE(rig.frame({}));
  EXPECT_EQ(rig.sub_state(), SUB_STATE_ACTIVE_IDLE);
  // Asked again while already idle, the command still reports success but leaves no target, so
  // nothing is pending for the next frame.
  r = console(rig.h, "setAfePowerMode", {1}, 0);
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(rig.ctx()->mTargetSubState, SUB_STATE_NONE);
  expect_refused("setAfePowerMode", {3});
  expect_refused("setAfePowerMode", {});
}

// Unlike the idle request, this one goes to the AFE as a scan mode parameter within the command,
// with no frame in between. The scan mode is first set to idle so that a leftover normal mode
// cannot satisfy the check.
TEST_F(ConsoleAfe, ActivePowerModeRequestsTheMutualScan) {
  fake_afe::set_applied(SCAN_MODE, AFE_HAL_SCAN_MODE_IDLE);
  EXPECT_EQ(console(rig.h, "setAfePowerMode", {2}, 0).status, ZEB_S_SUCCESS);
  EXPECT_EQ(fake_afe::applied(SCAN_MODE), AFE_HAL_SCAN_MODE_NORMAL);
  LogCapture log;
  fake_afe::fail(fake_afe::Op::UpdateParams);
  const Reply r = console(rig.h, "setAfePowerMode", {2}, 0);
  EXPECT_EQ(r.status, ZEB_S_EFAIL);
  EXPECT_EQ(r.used, 0u);
  EXPECT_TRUE(log.contains("ZebAfe_PowerModeCommand: Failed to update AFE parameter"));
  expect_free();
}

// Checks run in layers: a fixed range first, then the capability of the active power mode, then
// the current scan mode. Each layer has its own answer, and the test passes through them in that
// order.
TEST_F(ConsoleAfe, OperatingPointIsCheckedAgainstTheActivePowerMode) {
  // Indices 10 and -1 must be turned away without asking the AFE for its capability, which the
  // unchanged call count shows.
  const int capCalls = fake_afe::calls(fake_afe::Op::GetHwCap);
  expect_refused("setAfeOpPt", {10});
  expect_refused("setAfeOpPt", {-1});
  EXPECT_EQ(fake_afe::calls(fake_afe::Op::GetHwCap), capCalls);
  // One class of four points leaves indices 0 to 3. So 5 and 4 are refused, 4 being the first
  // index past the end, and 3 is accepted further down.
  fake_afe::hw_cap().power_mode[AFE_HAL_POWER_MODE_ACTIVE].noise_mode[0] = {1, 4};
  expect_refused("setAfeOpPt", {5});
  expect_refused("setAfeOpPt", {4});

  // The frequency scan blocks the change even for a valid index. The refusal carries the mode's
  // number, 16, and no usage text, since trying again later can succeed with the same argument.
  fake_afe::set_applied(SCAN_MODE, AFE_HAL_SCAN_MODE_FREQ_SCAN);
  Reply r = console(rig.h, "setAfeOpPt", {3}, 0);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(
      r.text,
      "AFE is currently in a scan mode (16) that doesn't allow changing operating points, please try again later");
  expect_free();

  // From the idle scan, choosing a point also switches to the active scan.
  fake_afe::set_applied(SCAN_MODE, AFE_HAL_SCAN_MODE_IDLE);
  r = console(rig.h, "setAfeOpPt", {3}, 0);
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.used, 0u);
  EXPECT_EQ(fake_afe::applied(OP_PT_IDX), 3);
  EXPECT_EQ(fake_afe::applied(SCAN_MODE), AFE_HAL_SCAN_MODE_NORMAL);

  // A capability that cannot be read gives ZEB_S_EINVALSTATE, not the ZEB_S_EFAIL of a failed
  // parameter request; getAfeHwCap answers the same way.
  fake_afe::fail(fake_afe::Op::GetHwCap);
  EXPECT_EQ(console(rig.h, "setAfeOpPt", {3}, 0).status, ZEB_S_EINVALSTATE);
  expect_free();
}

// Choosing a point takes two parameter requests, and a failure does not cut the sequence short.
// The count is compared with its value before the command, so earlier requests do not matter.
TEST_F(ConsoleAfe, AFailedOperatingPointRequestReportsItsOwnStatus) {
  const int before = fake_afe::calls(fake_afe::Op::SetParam);
  fake_afe::fail(fake_afe::Op::SetParam);
  LogCapture log;
  const Reply r = console(rig.h, "setAfeOpPt", {2}, 0);
  // Both requests were made; the status is the failure's, not a mix of two.
  EXPECT_EQ(fake_afe::calls(fake_afe::Op::SetParam), before + 2);
  EXPECT_EQ(r.status, ZEB_S_EFAIL);
  EXPECT_TRUE(log.contains("ZebAfe_SetOpPt: Failed to set AFE parameter"));
  expect_free();
}

TEST_F(ConsoleAfe, CapabilityListsScanModesAndPowerModes) {
  // This is a reference into the fake, so each later change to it shows up in the next command
  // without setting anything again.
  afe_hal_hw_cap& cap = fake_afe::hw_cap();
  cap.num_buttons = 3;
  cap.pitch_size_um = 4000;
  cap.num_sig_ranges = 2;
  cap.support_freq_shift = true;
  cap.power_mode[AFE_HAL_POWER_MODE_ACTIVE_IDLE].enabled = true;
  // The pair is the number of classes and the points per class: {1, 2} prints as one class with
  // two points. ACTIVE_IDLE is enabled above without such a pair, so it prints its heading and
  // nothing below it.
  cap.power_mode[AFE_HAL_POWER_MODE_ACTIVE].noise_mode[1] = {1, 2};
  Reply r = console(rig.h, "getAfeHwCap");
  EXPECT_EQ(r.text,
            "txLines = 16\nrxLines = 28\nnumButtons = 3\npitchSizeUm = 4000\nscanMode = MUTUAL, NOISE_SENSING\n"
            "numOpPts = 8\nnumSigRanges = 2\nsupportFreqShift = true\nnumNoiseUnit = 1\nnumNoiseUnitFreqShift = 1\n"
            "numNoiseFrameFreqShift = 0\npowerModeOpPts =\n\tACTIVE_IDLE:\n\tACTIVE:\n\t\tnoiseHandlingMode[0]:\n"
            "\t\t\tnumOfClasses = 2\n\t\t\tnumOfOpPtsPerClass = 4\n\t\tnoiseHandlingMode[1]:\n\t\t\tnumOfClasses = 1\n"
            "\t\t\tnumOfOpPtsPerClass = 2\n");
  // With no scan mode bit set the line must still have a value, hence the fallback sentence. Value
  // 3 below sets two bits and prints both names, joined by a comma.
  cap.scan_mode = 0;
  r = console(rig.h, "getAfeHwCap");
  EXPECT_NE(r.text.find("scanMode = No scan mode specified\nnumOpPts"), std::string::npos);
  cap.scan_mode = 3;
  EXPECT_NE(console(rig.h, "getAfeHwCap").text.find("scanMode = SELF, MUTUAL\n"), std::string::npos);
  fake_afe::fail(fake_afe::Op::GetHwCap);
  r = console(rig.h, "getAfeHwCap");
  EXPECT_EQ(r.status, ZEB_S_EINVALSTATE);
  EXPECT_EQ(r.used, 0u);
}

// Ten frequencies is the largest table accepted, so the text is checked at that limit and the
// refusal one above it.
TEST_F(ConsoleAfe, OperatingPointsPrintEveryFrequencyAndRefuseBadTables) {
  fake_afe::hw_cap().num_op_pts = 1;
  afe_hal_op_pt& op = fake_afe::op_pts()[0];
  op.scan_interval_us = 8333;
  op.report_interval_us = 8333;
  op.tx_volt_mv = 3300;
  op.int_time_ns = 500;
  op.int_gain = 7;
  op.scan_mode = AFE_HAL_CAP_SCAN_MUTUAL;
  op.afe_mode = 1;
  op.sig_range_idx = 2;
  op.finger_threshold = 90;
  op.num_freq = 10;
  // Each entry gets its own pair of values, such as 103 and 23 for index 3, so a skipped, repeated
  // or swapped entry changes the text.
  for (int j = 0; j < 10; ++j) op.freq[j] = {static_cast<uint16_t>(100 + j), static_cast<uint16_t>(20 + j)};
  Reply r = console(rig.h, "getAfeOpPts", {}, 0);
  ASSERT_EQ(r.status, ZEB_S_SUCCESS);
  std::string expected =
      "Operating Point #0:\n\tscanInterval = 8333\n\treportInterval = 8333\n\ttxVolt = 3300\n\tintTime = 500\n"
      "\tintGain = 7\n\tscanMode = MUTUAL\n\tafeMode = 1\n\tsigRangeIdx = 2\n\tfingerThreshold = 90\n\tnumFreq = "
      "10\n\n";
  for (int j = 0; j < 10; ++j) {
    expected += "\tFrequency Index #" + std::to_string(j) + ":\n\t\tburstFrequency = " + std::to_string(100 + j) +
                "\n\t\tpulseNum = " + std::to_string(20 + j) + "\n\n";
  }
  // Each frequency block ends with an empty line, and the operating point adds one more newline
  // after the last block.
  EXPECT_EQ(r.text, expected + "\n");
  // One entry over the limit fails the whole command: the reply stays empty, without the part of
  // the point that could have been printed.
  op.num_freq = 11;
  LogCapture log;
  r = console(rig.h, "getAfeOpPts", {}, 0);
  EXPECT_EQ(r.status, ZEB_S_EFAIL);
  EXPECT_EQ(r.used, 0u);
  EXPECT_TRUE(log.contains("print_operating_point: operating point invalid!"));
  // The number of points has its own limit, and its own log message tells this check from the one
  // on num_freq, which is still 11 here.
  fake_afe::hw_cap().num_op_pts = 11;
  EXPECT_EQ(console(rig.h, "getAfeOpPts", {}, 0).status, ZEB_S_EFAIL);
  EXPECT_TRUE(log.contains("ZebAfe_CommandGetOpPts: invalid hardware capability"));
  // No operating points is a valid answer, not an error: success with nothing written. The bad
  // num_freq of point 0 is never looked at.
  fake_afe::hw_cap().num_op_pts = 0;
  r = console(rig.h, "getAfeOpPts", {}, 0);
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.used, 0u);
}

TEST_F(ConsoleAfe, ParametersAreSetPairByPairThenUpdated) {
  Reply r = console(rig.h, "setAfeParams", {SCAN_MODE, 2});
  EXPECT_EQ(r.text, "scanMode = 2\nSUCCESS\n");
  EXPECT_EQ(r.result, 0);
  // A bad pair is reported and skipped, and the pairs after it are still applied. The command as a
  // whole still ends in SUCCESS.
  r = console(rig.h, "setAfeParams", {99, 1, FINGER_THRESHOLD, 70});
  EXPECT_EQ(r.text, "[99, 1] was bad\nfingerThreshold = 70\nSUCCESS\n");
  EXPECT_EQ(fake_afe::applied(FINGER_THRESHOLD), 70);
  // Ids without a name that the AFE serves are printed by number.
  r = console(rig.h, "setAfeParams", {NUM_DISABLED_EDGE_RX, 1});
  EXPECT_EQ(r.text, "[14, 1] was bad\nSUCCESS\n");
  // An odd count is refused as a whole; the pair 1, 2 at the front gets no line in the reply.
  expect_refused("setAfeParams", {1, 2, 3}, "Odd number of arguments! Arguments should be in id-value pair");
  expect_refused("setAfeParams", {});
  // The parameter line is printed before the update is tried, so the text shows the new value and
  // then the failure. The status stays ZEB_S_SUCCESS and result -1 carries the failure, where
  // setAfePowerMode returns ZEB_S_EFAIL.
  fake_afe::fail(fake_afe::Op::UpdateParams);
  r = console(rig.h, "setAfeParams", {FINGER_THRESHOLD, 71});
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.text, "fingerThreshold = 71\nParameter update FAILED!!!\n");
  expect_free();
  // A reply too small for the text still applies the whole command.
  r = console(rig.h, "setAfeParams", {FINGER_THRESHOLD, 72, INT_GAIN, 5}, 255, 8);
  EXPECT_EQ(r.status, ZEB_S_ENOSWRES);
  EXPECT_EQ(fake_afe::applied(FINGER_THRESHOLD), 72);
  EXPECT_EQ(fake_afe::applied(INT_GAIN), 5);
  expect_free();
}

// Another thread holds the busy lock while the command is issued; no parameter may reach the AFE
// until it is released.
TEST_F(ConsoleAfe, ParametersWaitForTheAfeBusyLock) {
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    MM_CriticalSection_Enter(rig.ctx()->mAfeBusyLock);
    holding = true;
    while (!release) std::this_thread::yield();
    MM_CriticalSection_Leave(rig.ctx()->mAfeBusyLock);
  });
  while (!holding) std::this_thread::yield();
  const int before = fake_afe::calls(fake_afe::Op::SetParam);
  Reply r{};
  // The command blocks on the lock, so it needs its own thread: issued from this one, it would
  // never return to the line that sets release.
  std::thread command([&] {
    PrivilegedSession s;
    r = console(rig.h, "setAfeParams", {FINGER_THRESHOLD, 60});
  });
  // Gives a command that ignored the lock time to reach the AFE. A correct command cannot fail the
  // check below, however the threads are scheduled.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(fake_afe::calls(fake_afe::Op::SetParam), before);
  release = true;
  holder.join();
  // The reply is a plain variable written by the command's thread; the join is what makes reading
  // it afterwards well defined.
  command.join();
  EXPECT_EQ(r.text, "fingerThreshold = 60\nSUCCESS\n");
  expect_free();
}

TEST_F(ConsoleAfe, ParametersAreReadByIdOrAllKnownOnes) {
  fake_afe::set_applied(FINGER_THRESHOLD, 80);
  // An unreadable parameter is left out without an error: burstFreq is missing from the full list
  // below, and asking for it by id adds no line either.
  fake_afe::set_unreadable(BURST_FREQ);
  Reply r = console(rig.h, "getAfeParams");
  EXPECT_EQ(r.text,
            "scanInterval = 0\nreportInterval = 8333\npulseNum = 0\ntxVolt = 0\nintTime = 0\nintGain = 0\nscanMode = "
            "2\nsigRangeIdx = 0\nfingerThreshold = 80\nthrottleDriver = 0\nafeMode = 0\nopPtIdx = 0\nimageMask = 0\n");
  // Four ids give two lines: the threshold by name, the unreadable one nothing, FREQ_IDX by its
  // number 15 because it has no name, and the unknown 99 nothing.
  r = console(rig.h, "getAfeParams", {FINGER_THRESHOLD, BURST_FREQ, FREQ_IDX, 99});
  EXPECT_EQ(r.text, "fingerThreshold = 80\n[15] = 0\n");
  // The argument 5 does not narrow the list; the whole table is printed.
  r = console(rig.h, "getAfeParamsList", {5});
  EXPECT_EQ(r.text,
            "[ID]\t[Name]\n0\tscanInterval\n1\treportInterval\n2\tburstFreq\n3\tpulseNum\n4\ttxVolt\n5\tintTime\n"
            "6\tintGain\n7\tscanMode\n8\tsigRangeIdx\n9\tfingerThreshold\n10\tthrottleDriver\n11\tafeMode\n"
            "12\topPtIdx\n13\timageMask\n");
}

TEST_F(ConsoleAfe, RegisterReadsNeedALargeReplyAndStayInsideTheRegisterSpace) {
  LogCapture log;
  // 36864 is one byte short of the minimum reply. The minimum holds even for a single word, whose
  // line takes just 16 bytes.
  Reply r = console(rig.h, "afeRead", {0x6000, 1}, 255, 36864);
  EXPECT_EQ(r.status, ZEB_S_EFAIL);
  EXPECT_TRUE(log.contains("ZebAfe_Read: Output buffer from caller is too small!"));
  fake_afe::set_reg(0x6000, 0xBEEF);
  // The address is cut to its low sixteen bits, so 0x16000 reads and prints register 0x6000.
  r = console(rig.h, "afeRead", {0x16000, 1}, 255, 36865);
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.text, "0x6000 = 0xBEEF\n");
  expect_refused("afeRead", {0, 3000}, "Maximum 2048 words supported\n", 36865);
  expect_refused("afeRead", {0, 0}, "", 36865);
  expect_refused("afeRead", {0}, "", 36865);
  expect_refused("afeRead", {0, -1}, "", 36865);
  // The last register is readable; a range past it is refused before the AFE
  // is asked (it would wrap to register 0).
  r = console(rig.h, "afeRead", {0xFFFF, 1}, 255, 36865);
  EXPECT_EQ(r.text, "0xFFFF = 0xFFFF\n");
  // The refusal has to come before any chip access; the read count is what shows it.
  const int reads = fake_afe::calls(fake_afe::Op::ChipRead);
  expect_refused("afeRead", {0xFFFF, 2}, "Registers end at 0xFFFF: 0xFFFF + 2 words does not fit\n", 36865);
  EXPECT_EQ(fake_afe::calls(fake_afe::Op::ChipRead), reads);
  fake_afe::fail(fake_afe::Op::ChipRead);
  r = console(rig.h, "afeRead", {0x10, 2}, 255, 36865);
  EXPECT_EQ(r.status, ZEB_S_EFAIL);
  EXPECT_EQ(r.used, 0u);
}

// Reads the largest range allowed, 2048 words from 0xF800, which ends exactly at 0xFFFF. At 16
// bytes a line the text takes 32768 of the 36865 bytes.
TEST_F(ConsoleAfe, AFullReadPrintsEveryWordAtTheSmallestReplyWhateverItsAlignment) {
  for (uint32_t i = 0; i < 2048; ++i)
    fake_afe::set_reg(static_cast<uint16_t>(0xF800 + i), static_cast<uint16_t>(i * 7));
  std::string expected;
  char line[32];
  for (uint32_t i = 0; i < 2048; ++i) {
    std::snprintf(line, sizeof line, "0x%04X = 0x%04X\n", 0xF800 + i, (i * 7) & 0xFFFF);
    expected += line;
  }
  // Shift 1 starts the reply at an odd address, so the command may not rely on the caller's buffer
  // being aligned for 16-bit words.
  for (const int shift : {0, 1}) {
    SCOPED_TRACE(shift);
    // The eight extra bytes keep their fill pattern unless the command writes past the length it
    // was given; the first of them is checked below.
    std::vector<char> buf(36865 + 8, '\x55');
    const Reply r = console_into(rig.h, "afeRead", {0xF800, 2048}, 255, buf.data() + shift, 36865);
    ASSERT_EQ(r.status, ZEB_S_SUCCESS);
    EXPECT_EQ(r.text, expected);
    EXPECT_EQ(buf[static_cast<size_t>(shift) + 36865], '\x55');
  }
}

TEST_F(ConsoleAfe, RegisterDumpWalksItsRecordWithinTheDumpBuffer) {
  // The first word counts the records, and each record is a word count, a start address and that
  // many values. The count here is 2: two values at 0x0010, then an empty record at 0x0100. The
  // last three words lie beyond the count and must not be printed.
  fake_afe::set_reg_dump({2, 2, 0x0010, 0xAAAA, 0xBBBB, 0, 0x0100, 1, 0xFFFF, 0x1234});
  Reply r = console(rig.h, "afeRegdump", {}, 255, 36865);
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.text, "0x0010 = 0xAAAA\n0x0011 = 0xBBBB\n");
  // With the count raised to 3 the last record is read too. Its second value follows register
  // 0xFFFF, so the printed address wraps to 0x0000.
  fake_afe::set_reg_dump({3, 2, 0x0010, 0xAAAA, 0xBBBB, 0, 0x0100, 2, 0xFFFF, 0x1234, 0x5678});
  r = console(rig.h, "afeRegdump", {}, 255, 36865);
  EXPECT_EQ(r.text, "0x0010 = 0xAAAA\n0x0011 = 0xBBBB\n0xFFFF = 0x1234\n0x0000 = 0x5678\n");
  // A count that runs past the dump buffer is a bad record, not a read
  // beyond it.
  fake_afe::set_reg_dump({1, 2000, 0x0000});
  LogCapture log;
  r = console(rig.h, "afeRegdump", {}, 255, 36865);
  EXPECT_EQ(r.status, ZEB_S_EFAIL);
  EXPECT_EQ(r.used, 0u);
  EXPECT_TRUE(log.contains("ZebAfe_Regdump: register dump record runs past its buffer"));
  fake_afe::set_reg_dump({1000});
  EXPECT_EQ(console(rig.h, "afeRegdump", {}, 255, 36865).status, ZEB_S_EFAIL);
  fake_afe::set_reg_dump({});
  r = console(rig.h, "afeRegdump", {}, 255, 36865);
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.used, 0u);
  expect_refused("afeRegdump", {1}, "", 36865);
  EXPECT_EQ(console(rig.h, "afeRegdump", {}, 255, 36864).status, ZEB_S_EFAIL);
}

TEST_F(ConsoleAfe, RegisterWritesTakeTheLowSixteenBitsAndStayInsideTheRegisterSpace) {
  // Address and values keep their low sixteen bits: 0x10100 becomes 0x0100, 0x1ABCD becomes
  // 0xABCD, and -1 becomes 0xFFFF in the register after it.
  Reply r = console(rig.h, "afeWrite", {0x10100, 0x1ABCD, -1});
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.used, 0u);
  EXPECT_EQ(fake_afe::reg(0x100), 0xABCD);
  EXPECT_EQ(fake_afe::reg(0x101), 0xFFFF);
  expect_refused("afeWrite", {0x100});
  // The first argument is the address, so 2050 arguments carry 2049 values, one over the limit.
  // The 2049 arguments further down carry exactly 2048 and are accepted.
  expect_refused("afeWrite", std::vector<int32_t>(2050, 1), "Maximum 2048 words supported\n");
  expect_refused("afeWrite", {0xFFFF, 1, 2}, "Registers end at 0xFFFF: 0xFFFF + 2 words does not fit\n");
  // Had the address wrapped, the second value, 2, would have landed in register 0.
  EXPECT_EQ(fake_afe::reg(0), 0);
  r = console(rig.h, "afeWrite", std::vector<int32_t>(2049, 9));
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(fake_afe::reg(2047), 9);
  fake_afe::fail(fake_afe::Op::ChipWrite);
  EXPECT_EQ(console(rig.h, "afeWrite", {0x100, 1}).status, ZEB_S_EFAIL);
}

TEST_F(ConsoleAfe, InterruptLineStateAndTimeout) {
  EXPECT_EQ(console(rig.h, "getAfeIrqState").text, "IRQ pin state: HIGH\n");
  fake_afe::set_irq_state(0);
  EXPECT_EQ(console(rig.h, "getAfeIrqState").text, "IRQ pin state: LOW\n");
  fake_afe::fail(fake_afe::Op::GetIrqState);
  EXPECT_EQ(console(rig.h, "getAfeIrqState").status, ZEB_S_EFAIL);
  Reply r = console(rig.h, "setAfeIrqTimeout", {50});
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.used, 0u);
  EXPECT_EQ(fake_afe::irq_timeout(), 50u);
  expect_refused("setAfeIrqTimeout", {0});
  expect_refused("setAfeIrqTimeout", {});
  fake_afe::fail(fake_afe::Op::SetIrqTimeout);
  EXPECT_EQ(console(rig.h, "setAfeIrqTimeout", {20}).status, ZEB_S_EFAIL);
}

// ---- AFE tests ----
TEST_F(ConsoleAfe, AnAfeTestRunsInTheTestSubStateAndReturnsTheJobsReport) {
  SubStateType during = SUB_STATE_NONE;
  fake_afe::on_test([&] { during = rig.sub_state(); });
  // The 7 is the job's own result and comes back as the command's result, while its text is passed
  // on unchanged.
  fake_afe::set_test_job({AFE_HAL_OK, 7, "Noise scan done\n"});
  const Reply r = console(rig.h, "noiseScan", {250, 4000, 10, 4}, 0);
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.result, 7);
  EXPECT_EQ(r.text, "Noise scan done\n");
  EXPECT_EQ(during, SUB_STATE_AFE_TEST);
  EXPECT_EQ(rig.sub_state(), SUB_STATE_ACTIVE);
  ASSERT_EQ(fake_afe::test_calls().size(), 1u);
  EXPECT_EQ(fake_afe::test_calls()[0].id, 1);
  EXPECT_EQ(fake_afe::test_calls()[0].args, (std::vector<int32_t>{250, 4000, 10, 4}));
  expect_free();
}

// runAFETest {3, 0xFF} and productionTest {0xFF} must reach the AFE as the same job: the first
// takes id 3 off the front of its arguments, the second has that id built in. Starting from
// ACTIVE_IDLE also shows that the earlier sub-state is restored, not a fixed ACTIVE.
TEST_F(ConsoleAfe, RunAfeTestTakesTheTestIdFromItsFirstArgument) {
  rig.set_sub_state(SUB_STATE_ACTIVE_IDLE);
  EXPECT_EQ(console(rig.h, "runAFETest", {3, 0xFF}).status, ZEB_S_SUCCESS);
  EXPECT_EQ(console(rig.h, "productionTest", {0xFF}, 0).status, ZEB_S_SUCCESS);
  const auto calls = fake_afe::test_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, 3);
  EXPECT_EQ(calls[0].args, calls[1].args);
  EXPECT_EQ(calls[1].id, 3);
  EXPECT_EQ(rig.sub_state(), SUB_STATE_ACTIVE_IDLE);

  // Without an id there is nothing to run: the reply is the command's description, and the job
  // count stays at two.
  const Reply r = console(rig.h, "runAFETest");
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.text, "\n" + std::string(entry_named("runAFETest")->description) + "\n");
  EXPECT_EQ(fake_afe::test_calls().size(), 2u);
  EXPECT_EQ(rig.sub_state(), SUB_STATE_ACTIVE_IDLE);
  expect_free();
}

// Two separate conditions are tested: a sub-state that does not allow tests while the framework
// runs, and a stopped framework. Each has its own message, and neither may let a job reach the
// AFE.
TEST_F(ConsoleAfe, AnAfeTestIsRefusedOutsideTheRunningActiveSubStates) {
  rig.set_sub_state(SUB_STATE_NOISE_MITIGATION);
  Reply r = console(rig.h, "productionTest", {1}, 0);
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.text, "Framework substate 5 currently doesn't allow AFE test, please try again later.");
  EXPECT_EQ(rig.sub_state(), SUB_STATE_NOISE_MITIGATION);
  expect_free();
  rig.set_sub_state(SUB_STATE_ACTIVE);
  ASSERT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
  r = console(rig.h, "noiseScan", {250, 4000, 10, 4}, 0);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.text,
            "Framework state 4 currently doesn't allow AFE test, please try again later. \"kora_tool lcd on\" might "
            "help");
  EXPECT_TRUE(fake_afe::test_calls().empty());
  expect_free();
}

TEST_F(ConsoleAfe, ARefusedOrFailedJobRestoresTheSubState) {
  // A job that rejects its arguments counts as a refusal: its own text comes first, then the
  // command's description. An AFE error, as with AFE_HAL_EIO below, gives ZEB_S_EFAIL and an empty
  // reply instead. The sub-state must be restored on both paths.
  fake_afe::set_test_job({AFE_HAL_EINVAL, 0, "start out of range\n"});
  Reply r = console(rig.h, "noiseScan", {1, 2, 3, 4}, 0);
  EXPECT_EQ(r.status, ZEB_S_SUCCESS);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.text, "start out of range\n\n" + std::string(entry_named("noiseScan")->description) + "\n");
  EXPECT_EQ(rig.sub_state(), SUB_STATE_ACTIVE);
  expect_free();
  fake_afe::set_test_job({});
  r = console(rig.h, "runAFETest", {9});
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.text, "\n" + std::string(entry_named("runAFETest")->description) + "\n");
  fake_afe::fail(fake_afe::Op::Test, AFE_HAL_EIO);
  r = console(rig.h, "sensorTuning", {100, 1}, 0);
  EXPECT_EQ(r.status, ZEB_S_EFAIL);
  EXPECT_EQ(r.used, 0u);
  EXPECT_EQ(rig.sub_state(), SUB_STATE_ACTIVE);
  expect_free();
  EXPECT_EQ(console_into(rig.h, "noiseScan", {}, 0, nullptr, 0).status, ZEB_S_EBADPARAM);
}

// ---- trace dump ----
TEST_F(ConsoleAfe, TheTraceDumpNeedsItsMinimumBuffer) {
  // One byte under the minimum of 93528 is refused with nothing written. A null buffer is a bad
  // parameter even when the stated length would do.
  const Reply r = console(rig.h, "dumpDebugTrace", {}, 255, 93527);
  EXPECT_EQ(r.status, ZEB_S_EFAIL);
  EXPECT_EQ(r.used, 0u);
  EXPECT_EQ(console_into(rig.h, "dumpDebugTrace", {}, 255, nullptr, 93528).status, ZEB_S_EBADPARAM);
}

TEST_F(ConsoleAfe, TheTraceDumpPrintsEveryRingWordInsideTheBuffer) {
  for (const int shift : {0, 1, 3}) {
    SCOPED_TRACE(shift);
    std::vector<char> buf(93528 + 8, '\x55');
    char* out = buf.data() + shift;
    // The last five bytes stay untouched: the blocks end before them.
    const Reply r = console_into(rig.h, "dumpDebugTrace", {}, 255, out, 93528);
    ASSERT_EQ(r.status, ZEB_S_SUCCESS);
    // A reverse search limited to position 0 can match only at the start, so this tests that the
    // text begins with the heading.
    EXPECT_EQ(r.text.rfind("**bImage Dump**\nError Log------\nHead = ", 0), 0u);
    // Six 16-byte head lines make the longest text 64742 bytes, inside the
    // 64784-byte budget in front of the dump blocks.
    EXPECT_EQ(r.text.size(), 64742u);
    // Covers the five spare bytes inside the stated length and the guard bytes behind it;
    // subtracting the shift keeps the index inside the vector.
    for (int i = 93528 - 5; i < 93528 + 8 - shift; ++i) EXPECT_EQ(out[i], '\x55') << i;
    int ringLines = 0;
    size_t at = 0;
    while (at < r.text.size()) {
      const size_t nl = r.text.find('\n', at);
      // Each line must end in a newline. The assertion also ends the loop, because npos + 1 is 0
      // and the scan would start over from the beginning.
      ASSERT_NE(nl, std::string::npos);
      const std::string line = r.text.substr(at, nl - at);
      // Ring words are the lines of exactly eight uppercase hex digits, which leaves out headings,
      // head lines and empty lines. The 7168 expected below is seven times 1024 words.
      if (line.size() == 8 && line.find_first_not_of("0123456789ABCDEF") == std::string::npos) ++ringLines;
      at = nl + 1;
    }
    EXPECT_EQ(ringLines, 7168);
    const size_t island = r.text.find("**tImage Dump**\nError Log------\n");
    ASSERT_NE(island, std::string::npos);
    // The island's data ring comes last: its head, 1024 words, an empty line.
    const size_t data = r.text.find("Data Log-------\n", island);
    ASSERT_NE(data, std::string::npos);
    // Skips the heading itself, which is 16 bytes long with its newline.
    const std::string tail = r.text.substr(data + 16);
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 1026);
    EXPECT_EQ(tail.substr(tail.size() - 2), "\n\n");
  }
}

}  // namespace
