// A controller model that only records: every chip operation the production
// test calls lands in a call log, `deconvolve` keeps a copy of its input and
// writes a scripted decoded frame. The panel is D x E lines wired 1:1 to the
// chip's first lines, with optional button lines.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "afe_config.h"
#include "inspection_jobs.h"
#include "production_test.h"
#include "zor_chip.h"
#include "zor_driver.h"

// Installs itself as the chip behind the globals the production test uses, so a job runs unchanged
// on a host. The constructor fills the limits, the panel size and the callbacks, then points
// `chip` and `pAfeCtx` at its own members and resets the sensor and mode configurations. The
// callbacks capture nothing and reach the instance through `self`, so one FakeChip may live at a
// time. run_job then drives the job's entries and supplies raw frames, while the callbacks append
// to `calls` for the tests to compare.
struct FakeChip {
  inline static FakeChip* self = nullptr;

  zor_chip rec{};
  sAfeContext afe{};
  std::vector<std::string> calls;
  std::vector<std::vector<int16_t>> deconvolve_inputs;
  // The decoded frame deconvolve writes (frame_data_size samples); default
  // the first samples of its input.
  std::function<void(int16_t* out, const int16_t* in)> decode;
  uint16_t scan_type = ZOR_NORMAL_SCAN;
  int fail_next_step_on_drive_line = -1;  // set_drive_channel fails for this line's word

  FakeChip(uint16_t d, uint16_t e) {
    self = this;
    std::strcpy(rec.hal_info.vendor, "FAKEVENDOR");
    std::strcpy(rec.hal_info.hal_version, "9.9");
    rec.limits.tx_max_count = 30;
    rec.limits.rx_max_count = 22;
    rec.limits.tx_phase_delay_count = 4;
    rec.limits.correlation_phase_delay_count = 4;
    rec.limits.offset_block_count = 2;
    rec.limits.xcfg_group_count = 2;
    rec.limits.ycfg_group_count = 2;
    set_panel(d, e);
    rec.config.update_inuse_param = [](uint16_t t) {
      self->scan_type = t;
      self->log("update_inuse_param " + std::to_string(t));
    };
    rec.config.get_inuse_scan_mode = [] { return self->scan_type; };
    rec.init.init_drive_channel = [](uint8_t* m, uint16_t* w, channel_config_t*) { words(m, 64, w, 15); };
    rec.init.init_sense_channel = [](uint8_t* m, uint16_t* w, channel_config_t*) { words(m, 32, w, 11); };
    rec.frame_process.deconvolve = [](int16_t* out, int16_t* in) {
      // Copies a fixed 2240 samples whatever the panel size, so a test can also check what lies
      // beyond the frame. The input buffer must be at least that long.
      self->deconvolve_inputs.emplace_back(in, in + 2240);
      if (self->decode) {
        self->decode(out, in);
      } else {
        std::memcpy(out, in, frame_data_size * sizeof *out);
      }
    };
    rec.scan.start_scan = [](bool) { return self->log("start_scan"), 0; };
    rec.scan.set_scan_mode = [](zor400x_scan_mode m, bool) {
      return self->log("set_scan_mode " + std::to_string(m)), 0;
    };
    // The log holds the position of the mode in `tsc_config.op_modes`, found by pointer
    // subtraction, so `m` must point into that array.
    rec.op_pt.set = [](tsc_op_mode_s* m, bool) {
      return self->log("op_pt.set " + std::to_string(m - tsc_config.op_modes)), 0;
    };
    rec.op_pt.set_mc_frequency = [](uint16_t f, uint16_t) { return self->log("freq " + std::to_string(f)), 0; };
    rec.op_pt.set_mc_cycle = [](uint8_t) { return 0; };
    rec.op_pt.set_mc_gain_selection = [](uint16_t g) { return self->log("gsel " + std::to_string(g)), 0; };
    rec.op_pt.set_mc_drive_phase = [](int16_t*, uint16_t*, size_t) { return 0; };
    rec.op_pt.set_mc_offset_waveform = [](int16_t*, int16_t*, size_t, int16_t) { return 0; };
    rec.op_pt.set_mc_correlation_phase = [](int16_t*, int16_t*, size_t) { return 0; };
    rec.op_pt.set_mc_gain_offset = [](uint16_t*, uint16_t* o, size_t) {
      // Only the first offset picks the label. The constructor sets the sensor's offsets to 7, so
      // zeroed offsets and the sensor's own can be told apart in the log.
      return self->log(std::string("gain_offset ") + (o[0] == 0 ? "zero" : "sensor")), 0;
    };
    rec.op_pt.set_polarity_ram = [](polarity_ram_mode m) { return self->log("polarity " + std::to_string(m)), 0; };
    rec.op_pt.set_drive_channel = [](uint16_t* w, size_t) {
      const int f = self->fail_next_step_on_drive_line;
      const bool fail = f >= 0 && w[f / 15] == (1u << (f % 15));
      self->log("drive " + std::to_string(w[0]) + " " + std::to_string(w[1]));
      return fail ? 3 : 0;
    };
    rec.op_pt.set_sense_channel = [](uint16_t* w, size_t) {
      return self->log("sense " + std::to_string(w[0]) + " " + std::to_string(w[1])), 0;
    };
    chip = &rec;
    pAfeCtx = &afe;
    // Each new FakeChip wipes the configuration, so a test must set its limits after constructing
    // it.
    std::memset(&sensor_config, 0, sizeof sensor_config);
    std::memset(&tsc_config, 0, sizeof tsc_config);
    Best_freq_Index = 1;
    sensor_config.info.panel_id = 0x1234;
    sensor_config.op_mode.mc.gsel = 5;
    for (uint16_t& o : sensor_config.op_mode.mc.offset) o = 7;
    wire(d, e);
    for (int i = 0; i < 64; ++i) production_row_map[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 32; ++i) production_col_map[i] = static_cast<uint8_t>(i);
  }
  ~FakeChip() {
    chip = nullptr;
    pAfeCtx = nullptr;
    self = nullptr;
  }

  void log(std::string s) { calls.push_back(std::move(s)); }

  // D x E panel; in-use counts and frame sizes follow.
  void set_panel(uint16_t d, uint16_t e) {
    // Sets the panel and the in-use counts alike. A test with button lines has to enlarge the
    // in-use counts and the frame sizes itself afterwards.
    rec.config.display2d = {d, e, {0, 0}, {0, 0}};
    rec.config.inusecfg = {d, e, {0, 0}, {0, 0}};
    rec.config.inuseparsedframe.primarycap_data = static_cast<uint16_t>(d * e);
    rec.config.inuserawframe.frame_data = static_cast<uint16_t>(d * e);
    frame_data_size = static_cast<uint16_t>(d * e);
  }
  static void wire(uint16_t d, uint16_t e) {
    std::memset(sensor_config.info.tx_mapping, 0xFF, sizeof sensor_config.info.tx_mapping);
    std::memset(sensor_config.info.rx_mapping, 0xFF, sizeof sensor_config.info.rx_mapping);
    for (uint16_t i = 0; i < d; ++i) sensor_config.info.tx_mapping[i] = static_cast<uint8_t>(i);
    for (uint16_t i = 0; i < e; ++i) sensor_config.info.rx_mapping[i] = static_cast<uint8_t>(i);
    std::memset(sensor_config.button.tx_mapping, 0xFF, sizeof sensor_config.button.tx_mapping);
    std::memset(sensor_config.button.rx_mapping, 0xFF, sizeof sensor_config.button.rx_mapping);
  }
  // Sets one bit for each used entry of `m`, `per` bits to a word, over two words at most. With 15
  // per word, entry 16 becomes bit 1 of word 1. Bits are only added, so the caller must clear `w`
  // first.
  static void words(const uint8_t* m, int n, uint16_t* w, int per) {
    for (int i = 0; i < n && i < 2 * per; ++i) {
      if (m[i] != 0xFF) w[i / per] = static_cast<uint16_t>(w[i / per] | (1u << (i % per)));
    }
  }
  bool called(const std::string& s) const {
    for (const auto& c : calls) {
      if (c == s) return true;
    }
    return false;
  }
};

// Runs one job as the AFE's test entry does, on this thread: config, init,
// run, then per frame process and run (or complete). `frame` fills the raw
// frame of the running mode's step.
struct JobRun {
  // A value of -1 means that the stage was never reached.
  int config = -1, init = -1, failed = 0, complete = -1;
  int32_t result = -1;
  std::string text;
  uint32_t used = 0;
  int frames = 0;
};

inline JobRun run_job(std::vector<int32_t> args, size_t out_size,
                      const std::function<void(uint16_t mode, uint16_t step, int16_t* raw)>& frame,
                      std::vector<char>* buffer = nullptr) {
  JobRun j;
  zor_inspection_context ctx{};
  std::vector<char> local;
  std::vector<char>& out = buffer != nullptr ? *buffer : local;
  // The job is told `out_size` only. The 64 extra pattern bytes let a test see a write past the
  // end.
  out.assign(out_size + 64, '\x5A');
  j.config =
      production_test.config(&ctx, args.data(), static_cast<int>(args.size()), out.data(), static_cast<int>(out_size));
  if (j.config != 0) {
    j.used = ctx.output_offset;
    j.text.assign(out.data(), ctx.output_offset);
    return j;
  }
  j.init = production_test.init(&ctx);
  if (j.init != 0) return j;
  // The first run comes before any frame; after that, each processed frame is followed by another
  // run until the job is done.
  if ((j.failed = production_test.run(&ctx)) != 0) return j;
  std::vector<int16_t> raw(4096);
  for (int guard = 0; guard < 10000; ++guard) {
    // Read before `process`, which may move the job on to its next mode or to the done state.
    const uint16_t mode = ctx.state;
    const production_test_mode* m = production_test_modes[mode];
    // Clearing the buffer for each frame lets a callback write only the samples that matter to it.
    std::fill(raw.begin(), raw.end(), int16_t{0});
    // The remainder gives the step within a pass: with 3 steps, a sub-state of 4 is step 1. A mode
    // with no steps counts as one, which avoids a division by zero.
    frame(mode, static_cast<uint16_t>(ctx.sub_state % (m->steps != 0 ? m->steps : 1)), raw.data());
    ++j.frames;
    if ((j.failed = production_test.process(&ctx, raw.data())) != 0) return j;
    if (ctx.state == ZOR_INSPECTION_DONE) {
      j.complete = production_test.complete(&ctx);
      j.result = ctx.result;
      j.used = ctx.output_offset;
      j.text.assign(out.data(), ctx.output_offset);
      return j;
    }
    if ((j.failed = production_test.run(&ctx)) != 0) return j;
  }
  ADD_FAILURE() << "job did not end";
  return j;
}
