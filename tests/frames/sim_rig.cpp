/*
 * Builds a complete engine around a simulated controller, runs it and collects what it delivers
 * for the tests to check. A configuration file is turned into a packet by the touchcfg tool, and
 * the rig then opens, configures, loads firmware, initialises and starts, in that order. Once
 * started, data arrives on two paths: on_frame stores frames, touches and touch-to-wake records,
 * while a reader thread pops touch events until the stop event. Both write under m_, and the
 * getters return copies taken under the same lock. Stopping must come before joining the reader,
 * because the stop event is what ends its loop.
 */
#include "sim_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "remote_heap.h"
#include "sim_core.h"
#include "sim_firmware.h"
#include "touch_driver_host.h"
#include "zor_chip.h"
#include "zor_driver.h"

namespace {

// The reference configuration with some keys given other values; `temporary`
// tells whether the path is a file of this process's that the caller removes.
std::string touchsim_toml(const SimRigOptions& options, bool* temporary) {
  const std::string reference = std::string(TOUCH_SOURCE_DIR) + "/config/" + options.config_file;
  *temporary = false;
  // Without overrides the reference file itself is returned with temporary false, so the caller
  // must not remove it.
  if (options.config.empty()) return reference;
  std::ifstream in(reference);
  const std::string path = ::testing::TempDir() + "frames_" + std::to_string(getpid()) + ".toml";
  std::ofstream out(path);
  *temporary = true;
  std::string line;
  while (std::getline(in, line)) {
    for (const auto& [key, value] : options.config) {
      // Only a line that starts with the key followed by " =" is replaced, and the whole line
      // goes: with {"info.routing", "2"}, a line "info.routing = 0" becomes "info.routing = 2". A
      // key the reference does not hold is not added.
      if (line.rfind(key + " =", 0) == 0) line = key + " = " + value;
    }
    out << line << "\n";
  }
  // The output stream closes as the function returns, so the tool that reads the path next finds
  // the whole file on disk.
  return path;
}

std::vector<uint8_t> touchsim_packet(const SimRigOptions& options) {
  const std::string bin = ::testing::TempDir() + "frames_" + std::to_string(getpid()) + ".bin";
  bool temporary = false;
  const std::string toml = touchsim_toml(options, &temporary);
  // The paths are quoted because the command goes through the shell, which would split a path at
  // its spaces.
  const std::string cmd =
      std::string("\"") + TOUCH_BINARY_DIR + "/tools/touchcfg/touchcfg\" build \"" + toml + "\" -o \"" + bin + "\"";
  const int status = std::system(cmd.c_str());
  if (temporary) std::remove(toml.c_str());
  std::vector<uint8_t> packet;
  if (status != 0) {
    // The failure is recorded without ending the test here, and the caller gets an empty packet.
    ADD_FAILURE() << cmd << " failed";
  } else {
    std::ifstream f(bin, std::ios::binary);
    packet.assign(std::istreambuf_iterator<char>(f), {});
  }
  std::remove(bin.c_str());
  return packet;
}

// Returns a value only so that the constructor can call it inside the initialiser of sim.
int install() {
  host_touch_driver_install();
  remote_heap_reset();
  return 0;
}

}  // namespace

std::vector<uint8_t> sim_rig_packet(const SimRigOptions& options) { return touchsim_packet(options); }

std::vector<uint8_t> sim_rig_firmware(const SimRigOptions& options) {
  // The image size follows the model, so the same options with another model give a blob of
  // another length.
  const uint16_t words = sim_core_registers(options.model).image_words;
  if (!options.image_set) return sim_firmware_bytes(sim_firmware_image(words, 1));
  std::vector<std::vector<uint16_t>> images{sim_firmware_image(words, 1), sim_firmware_image(words, 2),
                                            sim_firmware_image(words, 4)};
  // ZOR401A's and ZOR400B's touch-to-wake image sits in the fourth slot.
  if (options.model == SimModel::ZOR401A || options.model == SimModel::ZOR400B)
    images.push_back(sim_firmware_image(words, 8));
  return sim_firmware_container(images);
}

SimRig::SimRig(SimModel model, const char* config) : SimRig(SimRigOptions{model, config, {}, false}) {}

// sim is the first member declared, so the comma expression installs the host driver and resets
// the remote heap before any part of the rig exists. The model is read from options before
// options_ moves from it, which also relies on the declaration order.
SimRig::SimRig(SimRigOptions options)
    : sim((install(), options.model), {.irq_gpio = 11, .reset_gpio = 12}), panel(sim), options_(std::move(options)) {
  panel.set_baseline(2000);
  panel.set_size(options_.panel_tx, options_.panel_rx);
  if (options_.model == SimModel::ZOR401A)
    panel.set_extra_rows({.background = 3, .self_rx = 1, .self_tx = 1}, 5, 900, 700);
  // The panel starts last, once its baseline, size and extra rows are set.
  panel.start();
}

// down() joins the reader, since destroying a std::thread that is still joinable ends the process.
// It does nothing more if the test already called it.
SimRig::~SimRig() {
  down();
  panel.stop();
}

bool SimRig::open_and_configure() {
  zebOpenParams op{1, 0};
  if (Zeb_Open(&op, &h) != ZEB_S_SUCCESS || h == nullptr) return false;
  std::vector<uint8_t> packet = touchsim_packet(options_);
  zebSetParams sp{packet.data(), static_cast<int32_t>(packet.size())};
  // Starts as a nonzero value, so a call that succeeds without writing the bitmap still counts as
  // a failure.
  uint32_t bitmap = 0xDEAD;
  if (Zeb_SetParams(h, &sp, &bitmap) != ZEB_S_SUCCESS || bitmap != 0) return false;
  return true;
}

bool SimRig::init_and_start() {
  // The controller keeps no firmware over a close: it comes with every init.
  const std::vector<uint8_t> fw = sim_rig_firmware(options_);
  zeb_Talo_FW image{fw.data(), static_cast<uint32_t>(fw.size())};
  if (Zeb_TaloFirmwareDownload(h, &image) != ZEB_S_SUCCESS) return false;
  zebInitParams ip{0};
  if (Zeb_Init(h, &ip) != ZEB_S_SUCCESS) return false;
  // The callback lives with the initialised framework; a second start keeps it.
  const zebStatus cb = Zeb_RegisterCallback(h, &SimRig::on_frame, this);
  (void)cb;
  if (Zeb_Start(h) != ZEB_S_SUCCESS) return false;
  // A reader from an earlier run must be joined first, as assigning to a joinable std::thread ends
  // the process.
  join_reader();
  reader_ = std::thread([this] { read_events(); });
  return true;
}

bool SimRig::stop() {
  const bool ok = Zeb_Stop(h) == ZEB_S_SUCCESS;
  join_reader();
  return ok;
}

bool SimRig::start() {
  if (Zeb_Start(h) != ZEB_S_SUCCESS) return false;
  join_reader();
  reader_ = std::thread([this] { read_events(); });
  return true;
}

// The lock is taken only to store an id, not while waiting for an event; otherwise on_frame and
// the getters would block behind an idle reader. The stop event ends the loop and its id is not
// stored.
void SimRig::read_events() {
  auto ev = std::make_unique<zebEvent>();
  while (Zeb_GetTouchEvent(h, ev.get()) == ZEB_S_SUCCESS && ev->sTouchEvent.frameID != ZEB_STOP_EVENT_FRAME_ID) {
    std::lock_guard<std::mutex> l(m_);
    event_ids_.push_back(ev->sTouchEvent.frameID);
  }
}

void SimRig::join_reader() {
  if (reader_.joinable()) reader_.join();
}

std::vector<uint32_t> SimRig::event_ids() {
  std::lock_guard<std::mutex> l(m_);
  return event_ids_;
}

bool SimRig::stop_and_deinit() {
  const bool stopped = Zeb_Stop(h) == ZEB_S_SUCCESS;
  join_reader();
  if (!stopped) return false;
  return Zeb_DeInit(h) == ZEB_S_SUCCESS;
}

// Stop and deinit results are ignored because the engine may already be stopped, deinitialised or
// never started; only the close decides the result. Clearing h makes a second call return true at
// once.
bool SimRig::down() {
  if (h == nullptr) return true;
  (void)Zeb_Stop(h);
  join_reader();
  (void)Zeb_DeInit(h);
  const bool ok = Zeb_Close(h) == ZEB_S_SUCCESS;
  h = nullptr;
  return ok;
}

zebStatus SimRig::on_frame(zebFrameDataEvent event, void* user) {
  SimRig& r = *static_cast<SimRig*>(user);
  std::lock_guard<std::mutex> l(r.m_);
  // Touch-to-wake records return early: they neither count as frames nor wake wait_frames.
  if ((event.nFrameDataBitMap & (AFE_HAL_TTW_DOUBLE_TAP | AFE_HAL_TTW_STROKES)) != 0) {
    SimTtwEvent t{event.nFrameDataBitMap, {}, {}, event.TTWerr};
    size_t points = 0;
    for (uint16_t k = 0; k < event.NoOfStroke && k < 30 && event.StrokeLength != nullptr; ++k) {
      t.stroke_lengths.push_back(event.StrokeLength[k]);
      points += event.StrokeLength[k];
    }
    // Each point is two values and four bytes, so the sum of the stroke lengths is capped at what
    // the coordinate buffer holds. Strokes of 10 and 5 points give 15 points and 30 copied values.
    points = std::min<size_t>(points, ZEB_TTW_COORDINATES_BYTES / 4);
    if (event.CoOrdinates != nullptr) t.coordinates.assign(event.CoOrdinates, event.CoOrdinates + 2 * points);
    r.ttw_.push_back(std::move(t));
    return ZEB_S_SUCCESS;
  }
  r.ids_.push_back(event.sTouchInfo.frameID);
  // A missing or shorter raw frame leaves the previous one in raw_.
  if (event.sRawFrame.pFrameStart != nullptr && event.sRawFrame.nFrameSize >= kSimTx * kSimRx) {
    const int16_t* p = reinterpret_cast<const int16_t*>(event.sRawFrame.pFrameStart);
    r.raw_.assign(p, p + kSimTx * kSimRx);
  }
  const zebTouchOutput& out = event.sTouchInfo.sTouchOutput;
  for (int f = 0; f < out.numFrame && f < ZEB_MAX_OUTPUT_FRAMES; ++f) {
    for (int k = 0; k < out.frame[f].numTouch && k < ZEB_MAX_TOUCH; ++k) {
      const zebTouchOutputPoint& pt = out.frame[f].pt[k];
      r.touches_.push_back({event.sTouchInfo.frameID, pt.id, pt.x, pt.y});
    }
  }
  // Counted last and under m_, so a waiter cannot miss the notification between its check and its
  // sleep, and finds the frame's data already stored.
  r.frames_.fetch_add(1);
  r.counted_.notify_all();
  return ZEB_S_SUCCESS;
}

// With 7 frames counted and n = 5 this waits for more than 11, that is the 12th. The zero case
// returns first, as n - 1 would wrap around.
bool SimRig::wait_frames(uint64_t n, int ms) { return n == 0 || wait_frames_beyond(frames_.load() + n - 1, ms); }

bool SimRig::wait_frames_beyond(uint64_t count, int ms) {
  std::unique_lock<std::mutex> l(m_);
  return counted_.wait_for(l, std::chrono::milliseconds(ms), [&] { return frames_.load() > count; });
}

std::vector<SimTouch> SimRig::touches() {
  std::lock_guard<std::mutex> l(m_);
  return touches_;
}

std::vector<uint32_t> SimRig::frame_ids() {
  std::lock_guard<std::mutex> l(m_);
  return ids_;
}

std::vector<int16_t> SimRig::last_raw() {
  std::lock_guard<std::mutex> l(m_);
  return raw_;
}

std::vector<int16_t> SimRig::decoded() {
  // The decoder gets a buffer of the full frame size; the result is cut to the 16 x 12 = 192 panel
  // values afterwards.
  std::vector<int16_t> out(ZOR_FRAME_BUFFER_BYTES / 2, 0);
  if (pAfeCtx == nullptr) return {};
  // Both mutexes are held during the decode, command before data, and left in reverse order.
  MM_CriticalSection_Enter(pAfeCtx->mutex_command);
  MM_CriticalSection_Enter(pAfeCtx->mutex_data);
  if (chip != nullptr) chip->frame_process.pre_process(out.data(), pAfeCtx->frame.data);
  MM_CriticalSection_Leave(pAfeCtx->mutex_data);
  MM_CriticalSection_Leave(pAfeCtx->mutex_command);
  out.resize(kSimTx * kSimRx);
  return out;
}

std::vector<SimTtwEvent> SimRig::ttw_events() {
  std::lock_guard<std::mutex> l(m_);
  return ttw_;
}

// n is the total since the rig was built, not a number of further records. It polls because
// on_frame does not notify for these records, and it frees the lock before sleeping so that they
// can be added.
bool SimRig::wait_ttw_events(size_t n, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    {
      std::lock_guard<std::mutex> l(m_);
      if (ttw_.size() >= n) return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
