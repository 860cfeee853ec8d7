// Every touch_ operation against the stand-in "TOUCH_DRIVER": the method it
// invokes, its argument words in order, what the driver did with them, and
// how a driver failure comes back (mapped to EOTHER with a log line, or passed
// on unchanged). The same table, before the device is open, shows that
// nothing is invoked at all.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "platform_test_fixture.h"

namespace {

// The kind of a row selects what the failure tests expect: the returned value, and whether an
// error line is logged.
enum class Kind {
  Mapped,  // 0 -> OK; other -> EOTHER and a log line
  Pass,    // the driver's int unchanged, no log
  Pass8,   // the driver's result cut to 8 bits, no log
  Vcx,     // messaging client: EOTHER and a log line with the driver's result
};

// An argument word that must be a non-null pointer to a copy made by the
// operation (its content is checked through the driver's state instead).
constexpr uintptr_t kAnyPointer = ~uintptr_t{0};

// Gives a pointer the form in which the driver records it, so expected and received arguments
// compare as plain words.
template <typename T>
uintptr_t P(T* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// Only the address matters, as an argument word to be found again in the recorded call; the body
// has nothing to do.
void vcx_callback(void) {}

// Storage for everything the operations read or write. The rows keep references to it and expected
// argument words that are addresses inside it, so it must stay in place, neither copied nor moved,
// for as long as the rows are used.
struct Ctx {
  ScriptedDevice* dev = nullptr;
  uint32_t major = 0, minor = 0;
  TouchHwCfg hw{};
  uint8_t tx[3] = {0xA1, 0xA2, 0xA3};
  uint8_t rx[2] = {0, 0};
  // The start value differs from the 0 that gpio_get is expected to deliver, so an operation that
  // never writes the level is noticed.
  uint8_t level = 0x55;
  uint32_t tick = 0, diff = 0;
  uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t dst[8] = {};
  int samples = 0, num_values = 0;
  unsigned num_entries = 0, num_services = 0, instance = 0;
  int obj[5] = {};
  const char* rail_name = "vdd_touch";
  const char* marker = "ZEB_START_CMD_RECEIVED: ENTER; ID : %d";
  TouchPinCtrl pin{1, 2, 3, 4};

  Ctx() {
    auto* b = reinterpret_cast<uint8_t*>(&hw);
    // The bytes run 1, 8, 15 and so on, modulo 256. As 7 is odd the pattern repeats only after 256
    // bytes, so a copy that is shifted by a few bytes or cut short fails the memcmp in the open
    // checks.
    for (size_t i = 0; i < sizeof hw; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    // Set after the fill, which would otherwise overwrite them, so that the record carries the
    // same version 2.4 that the open row passes as arguments.
    hw.VersionMajor = 2;
    hw.VersionMinor = 4;
  }
};

// One operation with everything the three tests need. All of them use call; the success test
// compares args and natural and runs check, while the forced-failure test uses kind and fail_log
// instead.
struct OpRow {
  const char* name;
  int method;
  Kind kind;
  std::function<int()> call;
  std::vector<uintptr_t> args;
  int natural;  // result in the session below
  // May be null, where the result and the arguments are all there is to verify.
  std::function<void(Ctx&)> check;
  std::string fail_log;  // Mapped and Vcx: the line a driver failure logs
};

// The line with the method number. It is also expected from the messaging operations when the
// device is not open, although their driver failures are logged under their own names.
std::string invoke_failed(int method) { return "NDI invoke " + std::to_string(method) + " failed!"; }

// Fetches the driver's state anew at each use, so a check sees the effect of the call just made.
HostTouchDriverState st() { return host_touch_driver_state(); }

// The rows in an order in which each operation finds the driver in a state
// where it succeeds (a session of the controller driver, roughly).
std::vector<OpRow> make_rows(Ctx& c) {
  const int OK = RET_TS_PLATFORM_OK;
  const int EOTHER = RET_TS_PLATFORM_EOTHER;
  // The pattern of -1 as a 32-bit value, without sign extension. On a 64-bit host it differs from
  // kAnyPointer, which has every bit set, so the row using it is still compared exactly.
  const uintptr_t minus_one = 0xFFFFFFFFu;
  // The calls refer to c after this function has returned, so the caller's Ctx must outlive the
  // rows. Order matters as well: opens precede uses and closes follow them, and some rows consume
  // what the row before them left.
  std::vector<OpRow> r = {
      {"platform_version",
       257,
       Kind::Mapped,
       [&] { return (int)touch_platform_version(&c.major, &c.minor); },
       {P(&c.major), P(&c.minor)},
       OK,
       [](Ctx& c) {
         EXPECT_EQ(c.major, 2u);
         EXPECT_EQ(c.minor, 4u);
       },
       "touch_platform_version() : NDI invoke of PLATFORM_GET_VERSION method failed!"},
      {"platform_open",
       258,
       Kind::Mapped,
       [&] { return (int)touch_platform_open(2, 4, &c.hw, sizeof c.hw); },
       {2, 4, P(&c.hw), 556},
       OK,
       [](Ctx& c) {
         const auto s = st();
         EXPECT_TRUE(s.platform_open);
         EXPECT_EQ(s.opened_major, 2u);
         EXPECT_EQ(s.opened_minor, 4u);
         ASSERT_EQ(s.hw_cfg.size(), sizeof c.hw);
         // The whole record is compared, so the driver must have received every byte of the filled
         // structure and not just the version fields.
         EXPECT_EQ(std::memcmp(s.hw_cfg.data(), &c.hw, sizeof c.hw), 0);
       },
       "touch_platform_open() : NDI invoke of PLATFORM_OPEN method failed!"},
      {"spi_open",
       260,
       Kind::Mapped,
       [&] { return (int)touch_spi_open(&c.hw.sTouchSpiCfg); },
       {P(&c.hw.sTouchSpiCfg)},
       OK,
       [](Ctx& c) {
         const auto s = st();
         EXPECT_TRUE(s.spi_open);
         ASSERT_EQ(s.spi_cfg.size(), 116u);
         EXPECT_EQ(std::memcmp(s.spi_cfg.data(), &c.hw.sTouchSpiCfg, 116), 0);
       },
       invoke_failed(260)},
      {"spi_xfer",
       262,
       Kind::Mapped,
       [&] {
         // The reply is queued inside the call, right before the transfer that is to fetch it, so
         // the check knows which two bytes must arrive in rx.
         c.dev->queue_reply({0xAB, 0xCD});
         return (int)touch_spi_xfer(c.tx, 3, c.rx, 2);
       },
       {P(c.tx), 3, P(c.rx), 2},
       OK,
       [](Ctx& c) {
         EXPECT_EQ(c.rx[0], 0xAB);
         EXPECT_EQ(c.rx[1], 0xCD);
         const auto t = c.dev->transfers();
         ASSERT_FALSE(t.empty());
         // The device must have seen exactly the three bytes sent, and a read length of 2 taken
         // from the last argument rather than from the reply.
         EXPECT_EQ(t.back().tx, (std::vector<uint8_t>{0xA1, 0xA2, 0xA3}));
         EXPECT_EQ(t.back().rx_len, 2u);
       },
       invoke_failed(262)},
      {"spi_suspend",
       263,
       Kind::Mapped,
       [] { return (int)touch_spi_suspend(); },
       {},
       OK,
       [](Ctx& c) {
         EXPECT_TRUE(st().spi_suspended);
         EXPECT_EQ(c.dev->spi_suspends(), 1);
       },
       invoke_failed(263)},
      {"gpio_config",
       264,
       Kind::Mapped,
       [&] { return (int)touch_gpio_config(9, c.pin); },
       {9, kAnyPointer},
       OK,
       [](Ctx&) {
         const auto s = st();
         ASSERT_EQ(s.gpio_configs.size(), 1u);
         EXPECT_EQ(s.gpio_configs[0].gpio, 9u);
         // The four fields were set to 1, 2, 3 and 4, so two of them exchanged on the way to the
         // driver would show here.
         const HostPinCtrl& p = s.gpio_configs[0].ctrl;
         EXPECT_EQ(p.function, 1);
         EXPECT_EQ(p.direction, 2);
         EXPECT_EQ(p.pull, 3);
         EXPECT_EQ(p.drive_strength, 4);
       },
       invoke_failed(264)},
      {"gpio_set",
       265,
       Kind::Mapped,
       [&] { return (int)touch_gpio_set(9, c.pin, 0); },
       {9, kAnyPointer, 0},
       OK,
       [](Ctx& c) { EXPECT_EQ(c.dev->pin(9), 0); },
       invoke_failed(265)},
      {"gpio_get",
       266,
       Kind::Mapped,
       [&] { return (int)touch_gpio_get(9, c.pin, &c.level); },
       {9, kAnyPointer, P(&c.level)},
       OK,
       [](Ctx& c) { EXPECT_EQ(c.level, 0); },
       invoke_failed(266)},
      {"irq_open",
       267,
       Kind::Mapped,
       [] { return (int)touch_irq_open(11, 3); },
       {11, 3},
       OK,
       [](Ctx&) {
         const auto s = st();
         // The operation has to pass on both the line and the trigger, since the driver stores
         // them separately.
         EXPECT_TRUE(s.irq_open);
         EXPECT_EQ(s.irq_gpio, 11u);
         EXPECT_EQ(s.irq_trigger, 3u);
       },
       invoke_failed(267)},
      {"irq_disable",
       270,
       Kind::Mapped,
       [] { return (int)touch_irq_disable(11); },
       {11},
       OK,
       [](Ctx&) { EXPECT_FALSE(st().irq_enabled); },
       invoke_failed(270)},
      {"irq_enable",
       269,
       Kind::Mapped,
       [] { return (int)touch_irq_enable(11); },
       {11},
       OK,
       [](Ctx&) { EXPECT_TRUE(st().irq_enabled); },
       invoke_failed(269)},
      {"irq_stop",
       302,
       Kind::Pass8,
       [] { return (int)touch_irq_stop(); },
       {},
       0,
       [](Ctx&) { EXPECT_TRUE(st().stop_pending); },
       ""},
      // The latched stop releases this wait at once.
      {"irq_wait",
       271,
       Kind::Pass,
       [] { return touch_irq_wait(); },
       {},
       TOUCH_IRQ_WAIT_STOPPED,
       [](Ctx&) { EXPECT_FALSE(st().stop_pending); },
       ""},
      {"irq_close",
       268,
       Kind::Mapped,
       [] { return (int)touch_irq_close(11); },
       {11},
       OK,
       [](Ctx&) { EXPECT_FALSE(st().irq_open); },
       invoke_failed(268)},
      {"irq_open_timg",
       267,
       Kind::Mapped,
       [] { return (int)touch_irq_open_timg(12, 1); },
       {12, 1},
       OK,
       [](Ctx&) {
         EXPECT_TRUE(st().irq_open);
         EXPECT_EQ(st().irq_gpio, 12u);
       },
       invoke_failed(267)},
      {"kwv_open",
       272,
       Kind::Mapped,
       [&] { return (int)touch_kwv_open(TS_POWER_RAIL_DIGITAL, c.rail_name); },
       {2, P(c.rail_name)},
       OK,
       [](Ctx&) {
         // Index 2 is the word that TS_POWER_RAIL_DIGITAL becomes in the argument list of this
         // row.
         EXPECT_TRUE(st().rails[2].open);
         EXPECT_EQ(st().rails[2].name, "vdd_touch");
       },
       invoke_failed(272)},
      {"kwv_set",
       274,
       Kind::Mapped,
       [] { return (int)touch_kwv_set(TS_POWER_RAIL_DIGITAL, TS_POWER_MODE_ON); },
       {2, 2},
       OK,
       [](Ctx& c) {
         EXPECT_EQ(st().rails[2].mode, 2);
         // The list must hold exactly one entry, rail 2 to mode 2, which also shows that opening
         // the rail did not change its power.
         EXPECT_EQ(c.dev->power_changes(), (std::vector<std::pair<uint32_t, int>>{{2, 2}}));
       },
       invoke_failed(274)},
      {"kwv_close",
       273,
       Kind::Mapped,
       [] { return (int)touch_kwv_close(TS_POWER_RAIL_DIGITAL); },
       {2},
       OK,
       [](Ctx& c) {
         EXPECT_FALSE(st().rails[2].open);
         // Closing must also switch the rail off: the device sees a last change of rail 2 to mode
         // 0.
         EXPECT_EQ(c.dev->power_changes().back(), (std::pair<uint32_t, int>{2, 0}));
       },
       invoke_failed(273)},
      {"trax_tracer_register",
       275,
       Kind::Mapped,
       [] { return (int)touch_trax_tracer_register(); },
       {},
       OK,
       [](Ctx&) { EXPECT_TRUE(st().tracer_registered); },
       invoke_failed(275)},
      {"trax_send_data",
       277,
       Kind::Mapped,
       [&] { return (int)touch_trax_send_data(c.marker, 7); },
       {P(c.marker), 7},
       OK,
       [](Ctx&) {
         const auto m = host_touch_driver_trace_markers();
         ASSERT_FALSE(m.empty());
         // The format string and the number travel as separate words, and the driver joins them:
         // %d with 7 ends the marker in "ID : 7".
         EXPECT_EQ(m.back(), "ZEB_START_CMD_RECEIVED: ENTER; ID : 7");
       },
       invoke_failed(277)},
      {"trax_tracer_unregister",
       276,
       Kind::Mapped,
       [] { return (int)touch_trax_tracer_unregister(); },
       {},
       OK,
       [](Ctx&) { EXPECT_FALSE(st().tracer_registered); },
       invoke_failed(276)},
      {"timer_open",
       278,
       Kind::Mapped,
       [] { return (int)touch_timer_open(); },
       {},
       OK,
       [](Ctx&) { EXPECT_TRUE(st().timer_open); },
       invoke_failed(278)},
      {"set_timeout",
       282,
       Kind::Mapped,
       [] { return (int)touch_set_timeout(0, 333, 1); },
       {0, 333, 1},
       OK,
       [](Ctx&) {
         // Setting the time-out arms the timer at once. The rows that follow stop it and start it
         // again without giving a period.
         EXPECT_TRUE(st().timers[0].armed);
         EXPECT_EQ(st().timers[0].period_ms, 333u);
       },
       invoke_failed(282)},
      {"timer_stop",
       281,
       Kind::Mapped,
       [] { return (int)touch_timer_stop(0); },
       {0},
       OK,
       [](Ctx&) { EXPECT_FALSE(st().timers[0].armed); },
       invoke_failed(281)},
      // A negative int travels as its 32-bit pattern; the driver refuses it.
      {"timer_stop_negative",
       281,
       Kind::Mapped,
       [] { return (int)touch_timer_stop(-1); },
       {minus_one},
       EOTHER,
       nullptr,
       invoke_failed(281)},
      {"timer_start",
       280,
       Kind::Mapped,
       [] { return (int)touch_timer_start(0); },
       {0},
       OK,
       [](Ctx&) { EXPECT_TRUE(st().timers[0].armed); },
       invoke_failed(280)},
      {"timer_close",
       279,
       Kind::Mapped,
       [] { return (int)touch_timer_close(); },
       {},
       OK,
       [](Ctx&) { EXPECT_FALSE(st().timer_open); },
       invoke_failed(279)},
      {"get_time",
       283,
       Kind::Mapped,
       [&] {
         host_clock_use_virtual(true);
         // Auto-step 0 keeps the clock from moving between setting and reading it, so the result
         // is exact: 96000 ticks at 19200 per millisecond are 5 ms, or 5000 us. The clock stays
         // virtual for the rest of the test, until TearDown restores it.
         host_clock_set_auto_step(0);
         host_clock_set_ticks(96 * 1000);  // 5000 us
         return (int)touch_get_time(&c.tick);
       },
       {P(&c.tick)},
       OK,
       [](Ctx& c) { EXPECT_EQ(c.tick, 5000u); },
       invoke_failed(283)},
      {"get_timediff",
       284,
       Kind::Mapped,
       [&] { return (int)touch_get_timediff(&c.diff, 1000, 251000, T_MSEC); },
       {P(&c.diff), 1000, 251000, 2},
       OK,
       [](Ctx& c) { EXPECT_EQ(c.diff, 250u); },
       invoke_failed(284)},
      {"sensor_set_src_length",
       301,
       Kind::Pass,
       [] { return touch_sensor_set_src_length(8); },
       {8},
       0,
       [](Ctx&) { EXPECT_EQ(st().sensor_src_length, 8); },
       ""},
      {"sensor_copy_to_user",
       300,
       Kind::Pass,
       [&] { return touch_sensor_copy_to_user(c.dst, c.src, 8); },
       {P(c.dst), P(c.src), 8},
       0,
       [](Ctx& c) { EXPECT_EQ(std::memcmp(c.dst, c.src, 8), 0); },
       ""},
      {"pmux_wait",
       299,
       Kind::Pass,
       [&] { return touch_pmux_wait(&c.samples, &c.num_values); },
       {P(&c.samples), P(&c.num_values)},
       HOST_TD_EUNSUPPORTED,
       nullptr,
       ""},
      {"vcx_client_get_service_list",
       289,
       Kind::Vcx,
       [&] { return (int)touch_vcx_client_get_service_list(&c.obj[0], &c.obj[1], &c.num_entries, &c.num_services); },
       {P(&c.obj[0]), P(&c.obj[1]), P(&c.num_entries), P(&c.num_services)},
       EOTHER,
       nullptr,
       "touch_vcx_client_get_service_list() : NDI invoke failed! 9"},
      {"vcx_client_notifier_init",
       290,
       Kind::Vcx,
       [&] { return (int)touch_vcx_client_notifier_init(&c.obj[0], &c.obj[1], &c.obj[2]); },
       {P(&c.obj[0]), P(&c.obj[1]), P(&c.obj[2])},
       EOTHER,
       nullptr,
       "touch_vcx_client_notifier_init() : NDI invoke failed! 9"},
      {"vcx_client_init",
       291,
       Kind::Vcx,
       [&] { return (int)touch_vcx_client_init(&c.obj[0], &c.obj[1], vcx_callback, &c.obj[2], &c.obj[3], &c.obj[4]); },
       {P(&c.obj[0]), P(&c.obj[1]), reinterpret_cast<uintptr_t>(&vcx_callback), P(&c.obj[2]), P(&c.obj[3]),
        P(&c.obj[4])},
       EOTHER,
       nullptr,
       "touch_vcx_client_init() : NDI invoke failed! 9"},
      {"vcx_client_send_msg_async",
       292,
       Kind::Vcx,
       [&] {
         // This call has nine argument words, as many as nhi12, the widest call in the facility's
         // own test, carries. The sizes 16 and 32 and the object addresses all differ, so an
         // exchange between them is visible.
         return (int)touch_vcx_client_send_msg_async(&c.obj[0], 0x21, &c.obj[1], 16, &c.obj[2], 32, vcx_callback,
                                                     &c.obj[3], &c.obj[4]);
       },
       {P(&c.obj[0]), 0x21, P(&c.obj[1]), 16, P(&c.obj[2]), 32, reinterpret_cast<uintptr_t>(&vcx_callback),
        P(&c.obj[3]), P(&c.obj[4])},
       EOTHER,
       nullptr,
       "touch_vcx_client_send_msg_async() : NDI invoke failed! 9"},
      {"vcx_csi_send_ind",
       293,
       Kind::Vcx,
       [&] { return (int)touch_vcx_csi_send_ind(&c.obj[0], 0x22, &c.obj[1], 8); },
       {P(&c.obj[0]), 0x22, P(&c.obj[1]), 8},
       EOTHER,
       nullptr,
       "touch_vcx_csi_send_ind() : NDI invoke failed! 9"},
      {"vcx_client_message_decode",
       294,
       Kind::Vcx,
       [&] { return (int)touch_vcx_client_message_decode(&c.obj[0], 1, 0x23, &c.obj[1], 4, &c.obj[2], 5); },
       {P(&c.obj[0]), 1, 0x23, P(&c.obj[1]), 4, P(&c.obj[2]), 5},
       EOTHER,
       nullptr,
       "touch_vcx_client_message_decode() : NDI invoke failed! 9"},
      {"vcx_client_get_instance_id",
       295,
       Kind::Vcx,
       [&] { return (int)touch_vcx_client_get_instance_id(&c.obj[0], &c.instance); },
       {P(&c.obj[0]), P(&c.instance)},
       EOTHER,
       nullptr,
       "touch_vcx_client_get_instance_id() : NDI invoke failed! 9"},
      {"vcx_cci_os_signal_wait",
       296,
       Kind::Vcx,
       [&] { return (int)touch_vcx_cci_os_signal_wait(&c.obj[0], 100); },
       {P(&c.obj[0]), 100},
       EOTHER,
       nullptr,
       "touch_vcx_cci_os_signal_wait() : NDI invoke failed! 9"},
      {"vcx_cci_os_signal_clear",
       297,
       Kind::Vcx,
       [&] { return (int)touch_vcx_cci_os_signal_clear(&c.obj[0]); },
       {P(&c.obj[0])},
       EOTHER,
       nullptr,
       "touch_vcx_cci_os_signal_clear() : NDI invoke failed! 9"},
      {"vcx_client_init_instance",
       298,
       Kind::Vcx,
       [&] { return (int)touch_vcx_client_init_instance(&c.obj[0], 3, &c.obj[1], &c.obj[2], 500, &c.obj[3]); },
       {P(&c.obj[0]), 3, P(&c.obj[1]), P(&c.obj[2]), 500, P(&c.obj[3])},
       EOTHER,
       nullptr,
       "touch_vcx_client_init_instance() : NDI invoke failed! 9"},
      {"spi_close",
       261,
       Kind::Mapped,
       [&] { return (int)touch_spi_close(&c.hw.sTouchSpiCfg); },
       {P(&c.hw.sTouchSpiCfg)},
       OK,
       [](Ctx&) { EXPECT_FALSE(st().spi_open); },
       invoke_failed(261)},
  };
  return r;
}

// These two methods belong to the operations that open the device on demand, so they cannot take
// part in the test of what happens while it is closed.
bool opens_the_device(const OpRow& row) { return row.method == 257 || row.method == 258; }

// Builds the table once per test around a Ctx of its own, so no test sees buffers changed by
// another.
class PlatformOps : public PlatformTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it creates the device that c_ points to.
    PlatformTest::SetUp();
    c_.dev = device_.get();
    rows_ = make_rows(c_);
  }
  // Declared before rows_, and so destroyed after it: the rows hold references into this object.
  Ctx c_;
  std::vector<OpRow> rows_;
};

TEST_F(PlatformOps, EachOperationInvokesItsMethodWithItsArgumentsInOrder) {
  for (const OpRow& row : rows_) {
    SCOPED_TRACE(row.name);
    // The record is emptied for each row, so the size check below means that this operation made
    // one call and no extra ones.
    host_touch_driver_clear_calls();
    EXPECT_EQ(row.call(), row.natural);
    const auto calls = host_touch_driver_calls();
    // These size checks are assertions because the lines after them index into the lists.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, row.method);
    ASSERT_EQ(calls[0].args.size(), row.args.size());
    for (size_t i = 0; i < row.args.size(); ++i) {
      SCOPED_TRACE("argument " + std::to_string(i));
      if (row.args[i] == kAnyPointer) {
        // The address of the operation's own copy cannot be known in advance, so only null is
        // ruled out; the row's check compares the content.
        EXPECT_NE(calls[0].args[i], 0u);
      } else {
        EXPECT_EQ(calls[0].args[i], row.args[i]);
      }
    }
    // Runs before the next row's call, while the driver is still in the state this operation left.
    if (row.check) row.check(c_);
  }
  // The lazy open went through the generic handle once for the whole session.
  EXPECT_EQ(host_ndi_open_calls(), 1u);
}

TEST_F(PlatformOps, DriverFailuresAreMappedOrPassedOnAsSpecified) {
  // With the device opened in advance, an EOTHER in the loop comes from the forced driver result
  // and not from a missing handle.
  ASSERT_EQ(touch_platform_version(&c_.major, &c_.minor), RET_TS_PLATFORM_OK);  // opens the device
  for (const OpRow& row : rows_) {
    SCOPED_TRACE(row.name);
    // 0x1FF does not fit in 8 bits: cut down it is 0xFF, so a result passed on uncut would be
    // noticed. The 9 for the other kinds is the number that ends the fail_log of the messaging
    // rows.
    const int forced = row.kind == Kind::Pass8 ? 0x1FF : 9;
    host_touch_driver_force_result(row.method, forced);
    host_touch_driver_clear_calls();
    // A capture per row matters because several rows log the same text, such as both that open an
    // interrupt line, and each must find its line exactly once.
    LogCapture log;
    const int result = row.call();
    // Cleared straight after the call, so the forced result is gone even if one of the assertions
    // below ends the test.
    host_touch_driver_clear_forced();
    // A forced failure still counts as a call, which proves that the operation reached the driver
    // and did not fail earlier.
    ASSERT_EQ(host_touch_driver_calls().size(), 1u);
    switch (row.kind) {
      case Kind::Mapped:
      case Kind::Vcx:
        EXPECT_EQ(result, RET_TS_PLATFORM_EOTHER);
        EXPECT_EQ(log.count(row.fail_log, 3), 1) << log.dump();
        break;
      case Kind::Pass:
        EXPECT_EQ(result, 9);
        // The raw result is left to the caller to judge, so the operation itself must not log an
        // error.
        EXPECT_EQ(log.count_at_level(3), 0) << log.dump();
        break;
      case Kind::Pass8:
        EXPECT_EQ(result, 0xFF);
        EXPECT_EQ(log.count_at_level(3), 0) << log.dump();
        break;
    }
  }
}

TEST_F(PlatformOps, BeforeTheDeviceIsOpenNothingIsInvoked) {
  for (const OpRow& row : rows_) {
    if (opens_the_device(row)) continue;
    SCOPED_TRACE(row.name);
    host_touch_driver_clear_calls();
    LogCapture log;
    // This holds for the pass-through kinds too: with no driver result to hand on, they return the
    // platform's own error.
    EXPECT_EQ(row.call(), RET_TS_PLATFORM_EOTHER);
    EXPECT_TRUE(host_touch_driver_calls().empty());
    if (row.kind == Kind::Mapped || row.kind == Kind::Vcx) {
      // The text is built from the method number instead of taken from fail_log, because without a
      // device the messaging operations log this general line too.
      EXPECT_EQ(log.count(invoke_failed(row.method), 3), 1) << log.dump();
    } else {
      EXPECT_EQ(log.count_at_level(3), 0) << log.dump();
    }
  }
  // Only the two skipped operations may open the device; a row that did so by itself would be
  // counted here.
  EXPECT_EQ(host_ndi_open_calls(), 0u);
  EXPECT_EQ(host_ndi_bad_handle_calls(), 0u);  // not even an invalid handle
}

}  // namespace
