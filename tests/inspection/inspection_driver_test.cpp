// The inspection driver on the running engine: a scripted job stands in for
// the model's job of test id 1, so that every way a job can end (report,
// failure in each operation, silence, an AFE test interrupt, a second caller)
// is driven through afe_hal_test, the receiver thread and the framework.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "inspection_jobs.h"
#include "inspection_rig.h"
#include "zor_chip.h"
#include "zor_driver.h"
#include "zor_inspection_drv.h"

namespace {

// What the scripted job does; counters of what it was asked.
struct Script {
  int frames = 5;           // frames to the end
  int send_every = 2;       // frame k goes on to the framework when k % send_every == 0
  int fail_process_at = 0;  // process fails on this frame (0: never)
  int testint_at = 0;       // the AFE test interrupt comes with this frame
  // Zero lets a step go on. A non-zero run_code is returned before a scan is started, and a
  // non-zero complete_code before the result and the text are written.
  int init_code = 0, run_code = 0, complete_code = 0;
  bool stall = false;  // run starts no scan
  // Atomic because a test may read the counters while a job runs on another thread, as
  // ASecondCallerIsRefusedWhileAJobRuns does with processed.
  std::atomic<int> processed{0};
  std::atomic<int> runs{0};
  std::atomic<int> completes{0};
  std::atomic<int> testints{0};
};
// The job functions get no pointer to the test, so they reach its script through this global. It
// must point to a live Script whenever a job can run.
Script* script;

// Hands the caller's buffer to the context, where the text printed by job_complete ends up.
int job_config(zor_inspection_context* ctx, const int32_t*, int, char* out, int out_size) {
  ctx->output = out;
  ctx->output_size = static_cast<uint32_t>(out_size);
  return 0;
}
int job_init(zor_inspection_context*) { return script->init_code; }
// Counts the call before it can fail. With stall set it reports success though no scan was
// started, so no frame follows and the frame timeout has to end the job.
int job_run(zor_inspection_context*) {
  ++script->runs;
  if (script->run_code != 0) return script->run_code;
  return script->stall ? 0 : chip->scan.start_scan(false);
}
// With the defaults, frames 2 and 4 set frame_complete and frame 5 sets the state to done without
// being marked. Counting starts at 1, so a fail_process_at or testint_at of 0 never matches.
int job_process(zor_inspection_context* ctx, int16_t*) {
  const int k = ++script->processed;
  if (k == script->fail_process_at) return AFE_HAL_EDATA;
  if (k == script->testint_at) zor_inspection_raise_testint();
  ctx->frame_complete = k % script->send_every == 0;
  if (k >= script->frames) ctx->state = ZOR_INSPECTION_DONE;
  return 0;
}
int job_complete(zor_inspection_context* ctx) {
  ++script->completes;
  if (script->complete_code != 0) return script->complete_code;
  ctx->result = 0x55;
  return zor_inspection_print(ctx, "done %d\n", script->processed.load());
}
int job_testint(zor_inspection_context*) {
  ++script->testints;
  return 1;
}

// The initializers are positional, so their order must follow the fields of zor_inspection_item.
zor_inspection_item scripted = {job_config, job_init, job_run, job_process, job_complete, job_testint};
zor_inspection_item scripted_no_testint = {job_config, job_init, job_run, job_process, job_complete, nullptr};
zor_inspection_item* selected = &scripted;

// The id arrives as 16 bits: 65537 cut down to uint16_t would be 1 and find the job. The caller
// must therefore refuse such an id before narrowing it, which the test of ids without a job
// checks.
zor_inspection_item* select_scripted(uint16_t id) { return id == 1 ? selected : nullptr; }

struct Result {
  afe_hal_err e;
  int32_t result = 0;
  // Starts at a value other than 0, so that a test expecting 0 proves that afe_hal_test wrote it.
  uint32_t used = 0xFFFF;
  std::string text;
};

// The buffer has at least one byte, while out_size is passed on unchanged. The text is cut to the
// buffer, so a used count left at 0xFFFF gives 256 characters by default and no read past the end.
Result run_test(int32_t id = 1, int out_size = 256) {
  Result r;
  std::vector<char> out(static_cast<size_t>(out_size > 0 ? out_size : 1), '\0');
  r.e = afe_hal_test(&r.result, id, nullptr, 0, out.data(), out_size, &r.used);
  r.text.assign(out.data(), std::min<size_t>(r.used, out.size()));
  return r;
}

// Each test runs on a live engine whose job selector is replaced by select_scripted. The selector
// is swapped in and back under mutex_command.
class InspectionDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.up());
    ASSERT_TRUE(rig_.wait_frames(3));
    script = &script_;
    // Reset for each test, because selected is a global that a test may have pointed at the job
    // without a handler.
    selected = &scripted;
    MM_CriticalSection_Enter(pAfeCtx->mutex_command);
    real_select_ = chip->test.select_inspection;
    chip->test.select_inspection = select_scripted;
    MM_CriticalSection_Leave(pAfeCtx->mutex_command);
  }
  void TearDown() override {
    zor_inspection_set_frame_timeout(0);
    // TearDown also runs when SetUp stopped at a failed ASSERT, so the engine's globals may still
    // be null here.
    if (pAfeCtx != nullptr && chip != nullptr) {
      MM_CriticalSection_Enter(pAfeCtx->mutex_command);
      chip->test.select_inspection = real_select_;
      MM_CriticalSection_Leave(pAfeCtx->mutex_command);
    }
    EXPECT_TRUE(rig_.down());
  }
  // Normal frames reach the framework again and a second job runs.
  void expect_back_to_normal() {
    EXPECT_EQ(pAfeCtx->Testing, 0);
    EXPECT_TRUE(rig_.wait_frames(3)) << "scanning goes on";
    zor_inspection_set_frame_timeout(0);
    // The second job counts in its own script, so script_ keeps the numbers of the job under test
    // for later checks. The pointer must go back to script_ before fresh goes out of scope.
    Script fresh;
    script = &fresh;
    const Result again = run_test();
    script = &script_;
    EXPECT_EQ(again.e, AFE_HAL_OK) << "the driver is free for the next job";
  }

  InspectionRig rig_;
  Script script_;
  zor_inspection_item* (*real_select_)(uint16_t) = nullptr;
};

TEST_F(InspectionDriver, TestIdsWithoutAJobAreRefusedAtOnceWithoutALog) {
  LogCapture log;
  for (int32_t id : {0, 4, -1, 65536 + 1}) {
    const Result r = run_test(id);
    EXPECT_EQ(r.e, AFE_HAL_EINVAL) << id;
    EXPECT_EQ(r.used, 0u) << id;
  }
  EXPECT_EQ(log.count_at_level(3), 0) << log.dump();
  EXPECT_EQ(script_.runs, 0);
}

// Each call spoils one thing: no result pointer, no used pointer, a negative buffer size, and a
// count of 2 without an argument array.
TEST_F(InspectionDriver, BadCallerArgumentsAreRefusedBeforeAnyJobStarts) {
  int32_t result = 0;
  uint32_t used = 0;
  char out[16];
  const int32_t args[2] = {1, 2};
  EXPECT_EQ(afe_hal_test(nullptr, 1, args, 2, out, sizeof out, &used), AFE_HAL_EINVAL);
  EXPECT_EQ(afe_hal_test(&result, 1, args, 2, out, sizeof out, nullptr), AFE_HAL_EINVAL);
  EXPECT_EQ(afe_hal_test(&result, 1, args, 2, out, -1, &used), AFE_HAL_EINVAL);
  EXPECT_EQ(afe_hal_test(&result, 1, nullptr, 2, out, sizeof out, &used), AFE_HAL_EINVAL);
  EXPECT_EQ(script_.runs, 0);
  EXPECT_EQ(pAfeCtx->Testing, 0);
}

TEST_F(InspectionDriver, AFinishedJobHandsBackItsResultAndReportAndOnlyTheFramesItMarks) {
  LogCapture log;
  const Result r = run_test();
  EXPECT_EQ(r.e, AFE_HAL_OK) << log.dump();
  EXPECT_EQ(r.result, 0x55);
  EXPECT_EQ(r.text, "done 5\n");
  EXPECT_EQ(script_.processed, 5);
  EXPECT_EQ(script_.runs, 5) << "the first run on the caller, one after each frame but the last";
  EXPECT_EQ(script_.completes, 1);
  // The marked frames may reach the framework after afe_hal_test has returned, hence the wait. A
  // frame logged as lost for want of memory counts too: one seen and one lost still make 2.
  EXPECT_TRUE(wait_test_frames(log, 2)) << "frames 2 and 4 are marked for the framework";
  EXPECT_EQ(test_frames_seen(log) + frames_lost_logged(log), 2);
  expect_back_to_normal();
}

// One way for a job to fail. arrange is a plain function pointer, so its lambdas can't capture
// anything.
struct Ending {
  const char* name;
  void (*arrange)(Script&);
  afe_hal_err expected;
  const char* log;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const Ending& c, std::ostream* os) { *os << c.name; }

class InspectionDriverEnding : public InspectionDriver, public ::testing::WithParamInterface<Ending> {};

TEST_P(InspectionDriverEnding, FailsCleanlyAndScanningGoesOn) {
  const Ending& c = GetParam();
  c.arrange(script_);
  // Must be set before the job starts, since the stalled case ends through this timeout alone.
  zor_inspection_set_frame_timeout(200);
  LogCapture log;
  const Result r = run_test();
  EXPECT_EQ(r.e, c.expected) << log.dump();
  EXPECT_EQ(r.used, 0u) << "a failed job hands back no text";
  EXPECT_EQ(r.result, 0) << "nor a result";
  EXPECT_TRUE(log.contains(c.log)) << log.dump();
  EXPECT_TRUE(log.contains("[TouchAFE] test failed"));
  // Taken before the second job and compared after it: a late frame given to the ended job would
  // raise the count.
  const int processed = script_.processed;
  expect_back_to_normal();
  EXPECT_EQ(script_.processed, processed) << "no frame reaches a job that ended";
}

// Codes from init and the first run come back unchanged. Failures in process and complete come
// back as AFE_HAL_EIO whatever the job returned: EDATA in one case, ENOMEM in the other.
INSTANTIATE_TEST_SUITE_P(Table, InspectionDriverEnding,
                         ::testing::Values(Ending{"InitFails", [](Script& s) { s.init_code = AFE_HAL_EOTHER; },
                                                  AFE_HAL_EOTHER, "[TouchAFE] test failed"},
                                           Ending{"FirstRunFails", [](Script& s) { s.run_code = AFE_HAL_EDATA; },
                                                  AFE_HAL_EDATA, "[TouchAFE] test failed"},
                                           Ending{"ProcessFails", [](Script& s) { s.fail_process_at = 3; }, AFE_HAL_EIO,
                                                  "[TouchAFE] test callback failed"},
                                           Ending{"CompleteFails", [](Script& s) { s.complete_code = AFE_HAL_ENOMEM; },
                                                  AFE_HAL_EIO, "afe_hal_test error encountered during test"},
                                           Ending{"NoFrameComes", [](Script& s) { s.stall = true; }, AFE_HAL_ETIMEOUT,
                                                  "test abandoned"}),
                         [](const ::testing::TestParamInfo<Ending>& i) { return std::string(i.param.name); });

// The interrupt is raised from inside job_process on frame 2. The handler returns 1, yet frames 3
// to 5 must still be processed for the text to read "done 5".
TEST_F(InspectionDriver, AnAfeTestInterruptRunsTheJobsHandlerOnTheCaller) {
  script_.testint_at = 2;
  const Result r = run_test();
  EXPECT_EQ(r.e, AFE_HAL_OK);
  EXPECT_EQ(script_.testints, 1) << "its result is ignored: the job goes on";
  EXPECT_EQ(r.text, "done 5\n");
}

TEST_F(InspectionDriver, AnAfeTestInterruptIsIgnoredByAJobWithoutAHandler) {
  selected = &scripted_no_testint;
  script_.testint_at = 2;
  const Result r = run_test();
  EXPECT_EQ(r.e, AFE_HAL_OK);
  EXPECT_EQ(script_.testints, 0);
}

TEST_F(InspectionDriver, ASecondCallerIsRefusedWhileAJobRuns) {
  // Sixty frames keep the first job busy while the second call is made. Waiting for two processed
  // frames makes sure that the first caller holds the driver; otherwise the second call could get
  // in first.
  script_.frames = 60;
  std::thread first([] {
    const Result r = run_test();
    EXPECT_EQ(r.e, AFE_HAL_OK);
  });
  while (script_.processed < 2) std::this_thread::yield();
  const Result second = run_test();
  EXPECT_EQ(second.e, AFE_HAL_ESTATE);
  EXPECT_EQ(second.used, 0u);
  first.join();
  EXPECT_EQ(script_.processed, 60) << "the running job is not disturbed";
}

// Calls the real job's handler directly with a null context, so it needs no engine.
TEST(NoiseScanJob, RefusesAnAfeTestInterrupt) {
  LogCapture log;
  EXPECT_EQ(noise_scan.process_afe_testint(nullptr), 1);
  EXPECT_TRUE(log.contains("noise_scan_process_afe_testint: noise scan incorrectly received afe test interrupt"));
}

}  // namespace
