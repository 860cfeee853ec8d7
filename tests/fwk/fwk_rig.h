// A framework instance on the fake AFE: the reference configuration packet
// (config/reference.toml through touchcfg, plus an AFE platform sub-packet
// when the file has none), synthetic frames of the reference panel, and
// waits for the worker to finish with them.
//
//   FwkRig rig;
//   ASSERT_TRUE(rig.up());                 // open, set parameters, init, start
//   rig.settle();
//   rig.frame({synth_finger(5.0, 7.0, 800)});
//   zebEvent ev;
//   ASSERT_EQ(Zeb_GetTouchEvent(rig.h, &ev), ZEB_S_SUCCESS);
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fake_afe.h"
#include "frame_synth.h"
#include "zeb.h"
#include "zeb_impl.h"

// The reference packet with each (from, to) text of reference.toml replaced.
std::vector<uint8_t> reference_packet(const std::vector<std::pair<std::string, std::string>>& edits = {});

class FwkRig {
 public:
  FwkRig();
  ~FwkRig();
  FwkRig(const FwkRig&) = delete;
  FwkRig& operator=(const FwkRig&) = delete;

  bool open();
  zebStatus configure(const std::vector<uint8_t>& packet, uint32_t* bitmap = nullptr);
  // open + configure(reference) + init + start.
  bool up(const std::vector<std::pair<std::string, std::string>>& edits = {});
  // Stop (if started), de-init (if initialised), close; true when all went.
  bool down();

  ZebCtxt_bImg* ctx() const { return h->pBImgCtxt; }
  StateType state() const;
  SubStateType sub_state() const;
  void set_sub_state(SubStateType s);

  // A raw hybrid frame of the reference panel (16 x 28 and a background row).
  std::vector<int16_t> raw(const std::vector<SynthBlob>& blobs);
  fake_afe::Frame touch_frame(const std::vector<SynthBlob>& blobs);
  // Delivers one frame and waits until the worker has given every buffer back.
  bool deliver(const fake_afe::Frame& f);
  bool frame(const std::vector<SynthBlob>& blobs, uint32_t notify = 0);
  // The baseline frame and n empty ones; then the touch-event queue is drained.
  void settle(int n = 8);
  // Waits until the AFE queues are idle: every buffer free, the FIFO empty.
  bool worker_idle();
  uint32_t queued_events() const;
  // Pops every queued event.
  std::vector<zebEvent> drain();

  zebHandle h = nullptr;
  uint32_t nextId = 1;
  uint64_t timeUs = 0;
};
