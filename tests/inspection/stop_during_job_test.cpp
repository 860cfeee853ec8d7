// Touch stopped from the host while an inspection job runs, on every model
// and for every job: the stop ends the job before the controller goes down,
// the console answers with a report that says the test was stopped, no job
// starts while touch is stopped, and touch and the jobs work again after
// the next start.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "inspection_rig.h"
#include "panel_roads.h"
#include "zor_driver.h"
#include "zor_inspection_drv.h"

namespace {

struct Job {
  const char* name;
  const char* command;
  std::vector<int32_t> args;  // long enough to be running when the stop comes
};

const Job kJobs[] = {
    {"NoiseScan", "noiseScan", {1000, 2000, 20, 4}},
    {"SensorTuning", "sensorTuning", {1000, 0x3FF, 100}},
    {"ProductionTest", "productionTest", {0xFF}},
};

// The driver's job flag, read as the driver writes it.
bool job_running() {
  MM_CriticalSection_Enter(pAfeCtx->mutex_command);
  const bool running = pAfeCtx->Testing != 0;
  MM_CriticalSection_Leave(pAfeCtx->mutex_command);
  return running;
}

void PrintTo(const Job& j, std::ostream* os) { *os << j.name; }

class StopDuringJob : public ::testing::TestWithParam<std::tuple<SimModelCase, Job>> {};

TEST_P(StopDuringJob, EndsTheJobWithAStoppedReportAndTouchComesBack) {
  const SimModelCase& m = std::get<0>(GetParam());
  const Job& job = std::get<1>(GetParam());
  // The default no-progress time-out: the stop must not wait for it.
  zor_inspection_set_frame_timeout(0);
  InspectionRig rig(m.model, m.config);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  LogCapture log;

  Reply r{};
  std::thread host([&] { r = console(rig.h, job.command, job.args); });
  const bool started = sim_eventually([] { return job_running(); }, 5000);
  EXPECT_TRUE(started) << "the job never ran";
  EXPECT_TRUE(rig.stop()) << log.dump();
  host.join();
  ASSERT_TRUE(started);

  EXPECT_EQ(r.status, ZEB_S_SUCCESS) << "the report reaches the host";
  EXPECT_EQ(r.result, -1);
  EXPECT_NE(r.text.find("Test stopped: touch was stopped before the test ended\n"), std::string::npos) << r.text;
  EXPECT_TRUE(log.contains("afe_hal_test stopped: the controller goes down")) << log.dump();
  EXPECT_FALSE(log.contains("test abandoned")) << "ended by the stop, not by its time-out";
  EXPECT_FALSE(job_running());

  // Stopped, no job starts; started again, touch and the jobs are back.
  const Reply refused = console(rig.h, job.command, job.args);
  EXPECT_EQ(refused.result, -1);
  EXPECT_NE(refused.text.find("currently doesn't allow AFE test"), std::string::npos) << refused.text;
  ASSERT_TRUE(rig.start());
  EXPECT_TRUE(rig.wait_frames(3)) << "frames after the start";
  const Reply again = console(rig.h, "noiseScan", {1000, 1200, 100, 2});
  EXPECT_EQ(again.status, ZEB_S_SUCCESS) << again.text;
  EXPECT_TRUE(rig.down());
}

INSTANTIATE_TEST_SUITE_P(ModelsAndJobs, StopDuringJob,
                         ::testing::Combine(::testing::ValuesIn(kSimModelCases), ::testing::ValuesIn(kJobs)),
                         [](const ::testing::TestParamInfo<std::tuple<SimModelCase, Job>>& i) {
                           return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

}  // namespace
