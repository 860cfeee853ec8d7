// The simulated touch controller's register interface: SPI frame codec,
// word store with hooks, interrupt status and line, reset, rails, boot and
// the fault knobs.
#include "sim_controller.h"

#include <algorithm>

#include "nixo.h"
#include "sim_core.h"

namespace {

// The rate is kept times ten so 19.2 stays an integer. Conversions multiply before dividing: 10 us
// is 10 * 192 / 10 = 192 ticks, and 1 us truncates to 19.
constexpr uint64_t kTicksPerUsX10 = 192;  // 19.2 MHz
constexpr size_t kLogCap = 4096;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Takes the byte most significant bit first: it is XORed into the high half, then each of eight
// shifts folds in 0x1021 when a set top bit falls out. The casts drop what is shifted past bit 15.
uint16_t crc_byte(uint16_t crc, uint8_t b) {
  crc = static_cast<uint16_t>(crc ^ (b << 8));
  for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : (crc << 1));
  return crc;
}

}  // namespace

// Works on decoded words, high byte first, while the wire carries the low byte first, so raw frame
// bytes cannot be fed in as they lie. Zero words give 0xFFFF.
uint16_t sim_crc16(const uint16_t* words, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc = crc_byte(crc, static_cast<uint8_t>(words[i] >> 8));
    crc = crc_byte(crc, static_cast<uint8_t>(words[i] & 0xFF));
  }
  return crc;
}

SimModelInfo sim_model_info(SimModel model) {
  switch (model) {
    case SimModel::ZOR400A: return {0xB1, 0x6040, 0x7D80, false};
    case SimModel::ZOR400B: return {0xC1, 0x6037, 0x7180, false};
    case SimModel::ZOR401A: return {0xB3, 0x604A, 0x6D80, true};
  }
  // Reached only by a value outside the enum; it has no error bits and no CRC word.
  return {0, 0, 0, false};
}

// ---- virtual clock ----------------------------------------------------------

SimVirtualClock::SimVirtualClock(uint32_t us_per_read) {
  host_clock_use_virtual(true);
  // The product is formed in 64 bits, so a large step does not overflow. The default of 10 us
  // makes the step 192 ticks.
  host_clock_set_auto_step(static_cast<uint64_t>(us_per_read) * kTicksPerUsX10 / 10);
}

SimVirtualClock::~SimVirtualClock() { host_clock_use_virtual(false); }

void SimVirtualClock::advance_us(uint64_t us) { host_clock_advance_ticks(us * kTicksPerUsX10 / 10); }

// ---- controller ---------------------------------------------------------------

SimController::SimController(SimModel model, SimPins pins)
    : model_(model), info_(sim_model_info(model)), pins_(pins), store_(sim_reg::kWords, 0) {
  using namespace sim_reg;
  // The ZOR401A error mask 0x6D80 lacks the pause bit 0x1000, so it is added here; the whole mask
  // then comes to 0xFFF4.
  reportable_ =
      static_cast<uint16_t>(kStatusReset | kStatusReadyA | kStatusReadyB | kStatusThreshold | kStatusLnaSaturation |
                            kStatusMcu | info_.error_mask | (model == SimModel::ZOR401A ? kStatusSelfcapPause : 0));
  // Powered and booted: the power-on reset is behind it.
  clear_store();
  // Stored directly, without update_line, so construction gives no edge although the interrupt pin
  // already reads low.
  store_[kIrqStatus] = kStatusReset;
  boots_ = 1;
  // Created after clear_store, which therefore has to cope with a null core_ on that first call.
  core_ = std::make_unique<SimCore>(*this);
  // Attached last, so the driver never reaches a half-built controller.
  host_touch_driver_attach(this);
}

// Detached in the body, before any member is destroyed, so no transfer is routed to a dying
// object.
SimController::~SimController() { host_touch_driver_attach(nullptr); }

uint64_t SimController::now_us() const { return host_clock_peek_ticks() * 10 / kTicksPerUsX10; }

uint16_t SimController::peek(uint16_t address) const {
  std::lock_guard<std::recursive_mutex> l(m_);
  // Addresses from 0x8000 up wrap around: 0x8001 reads word 1.
  return store_[address % sim_reg::kWords];
}

void SimController::poke(uint16_t address, uint16_t value) {
  std::lock_guard<std::recursive_mutex> l(m_);
  // Taken before the store, because update_line needs the old state to tell a new interrupt from
  // one already pending.
  const bool was = pending();
  store_[address % sim_reg::kWords] = value;
  if (address == sim_reg::kIrqStatus) update_line(was);
}

void SimController::peek_words(uint16_t address, uint16_t* out, size_t n) const {
  std::lock_guard<std::recursive_mutex> l(m_);
  for (size_t k = 0; k < n; ++k) out[k] = store_[(address + k) % sim_reg::kWords];
}

void SimController::poke_words(uint16_t address, const uint16_t* words, size_t n) {
  std::lock_guard<std::recursive_mutex> l(m_);
  for (size_t k = 0; k < n; ++k) {
    const uint16_t a = static_cast<uint16_t>(address + k);
    // Only the status word can move the line, so the old state is looked up just for it, at its
    // turn in the range.
    const bool was = a == sim_reg::kIrqStatus && pending();
    store_[a % sim_reg::kWords] = words[k];
    if (a == sim_reg::kIrqStatus) update_line(was);
  }
}

void SimController::on_read(uint16_t address, ReadHook hook) {
  std::lock_guard<std::recursive_mutex> l(m_);
  if (hook)
    read_hooks_[address] = std::move(hook);
  else
    read_hooks_.erase(address);
}

void SimController::on_write(uint16_t address, WriteHook hook) {
  std::lock_guard<std::recursive_mutex> l(m_);
  if (hook)
    write_hooks_[address] = std::move(hook);
  else
    write_hooks_.erase(address);
}

// While the controller does not answer, nothing is pending whatever bits are stored, so the line
// reads high. The caller holds m_.
bool SimController::pending() const { return answering() && (store_[sim_reg::kIrqStatus] & reportable_) != 0; }

// Every caller holds m_ and passes the state from before its change. Raising 0x0020 while 0x0010
// is still uncleared gives no second edge.
void SimController::update_line(bool was_pending) {
  if (!was_pending && pending()) raise_interrupt();
}

void SimController::exclusive(const std::function<void()>& f) {
  std::lock_guard<std::recursive_mutex> l(m_);
  f();
}

void SimController::raise_status(uint16_t bits) {
  std::lock_guard<std::recursive_mutex> l(m_);
  // A boot whose time is up must end first. Otherwise the bits would be dropped as if the
  // controller were still booting.
  settle();
  if (!answering()) return;
  const bool was = pending();
  store_[sim_reg::kIrqStatus] = static_cast<uint16_t>(store_[sim_reg::kIrqStatus] | bits);
  update_line(was);
}

uint16_t SimController::status() const { return peek(sim_reg::kIrqStatus); }

void SimController::set_reportable_mask(uint16_t mask) {
  std::lock_guard<std::recursive_mutex> l(m_);
  // Widening the mask can make bits that are already stored pending, which counts as an edge like
  // any other.
  const bool was = pending();
  reportable_ = mask;
  update_line(was);
}

bool SimController::irq_asserted() const {
  std::lock_guard<std::recursive_mutex> l(m_);
  // Boots end only when somebody looks, so even this const query may complete one and change the
  // registers.
  const_cast<SimController*>(this)->settle();
  return pending();
}

// Does not look at the clock: booting_ stays set until settle clears it, so callers that need the
// current state settle first.
bool SimController::answering() const { return powered_ && reset_level_ != 0 && !booting_; }

bool SimController::running() const {
  std::lock_guard<std::recursive_mutex> l(m_);
  const_cast<SimController*>(this)->settle();
  return answering();
}

bool SimController::in_reset() const {
  std::lock_guard<std::recursive_mutex> l(m_);
  return reset_level_ == 0;
}

bool SimController::powered() const {
  std::lock_guard<std::recursive_mutex> l(m_);
  return powered_;
}

unsigned SimController::boots() const {
  std::lock_guard<std::recursive_mutex> l(m_);
  const_cast<SimController*>(this)->settle();
  return boots_;
}

void SimController::set_boot_time_us(uint32_t us) {
  std::lock_guard<std::recursive_mutex> l(m_);
  boot_time_us_ = us;
}

void SimController::poll() {
  std::lock_guard<std::recursive_mutex> l(m_);
  settle();
}

// The status word is zeroed too, so pending interrupts vanish without an edge. The core drops its
// own state along with the registers.
void SimController::clear_store() {
  std::fill(store_.begin(), store_.end(), 0);
  store_[sim_reg::kProductId] = info_.product_id;
  if (core_) core_->booted();
}

void SimController::start_boot() {
  clear_store();
  booting_ = true;
  // A restart in the middle of a boot sets a new deadline. With the default boot time, a start at
  // 5000 us ends at 6000 us.
  boot_done_us_ = now_us() + boot_time_us_;
  settle();  // a zero boot time ends at once
}

// Ends a boot whose deadline has passed. There is no timer; transfers, pin accesses and several
// queries call this to catch up with the clock.
void SimController::settle() {
  if (!booting_ || !powered_ || reset_level_ == 0) return;
  if (now_us() < boot_done_us_) return;
  // Cleared before update_line, since pending() is false for as long as booting_ is set.
  booting_ = false;
  ++boots_;
  store_[sim_reg::kIrqStatus] = sim_reg::kStatusReset;
  // Nothing was pending during the boot, so false is the true old state and the reset bit gives an
  // edge if it is reportable.
  update_line(false);
}

void SimController::lose_power() {
  powered_ = false;
  // Drops a boot under way, so it cannot complete or be counted once power is gone.
  booting_ = false;
  clear_store();
}

void SimController::require_rails(uint32_t mask) {
  std::lock_guard<std::recursive_mutex> l(m_);
  required_rails_ = mask;
  // The rail number lies just past the table, so no mode is recorded. Rails start at mode 0, so
  // requiring one that was never switched on cuts the power here.
  power_changed(HOST_TD_RAIL_COUNT, 0);  // re-evaluate
}

void SimController::power_changed(uint32_t rail, int mode) {
  std::lock_guard<std::recursive_mutex> l(m_);
  if (rail < HOST_TD_RAIL_COUNT) rail_mode_[rail] = mode;
  // Rails outside the mask are ignored: mask 0x5 looks at rails 0 and 2 only. A mask of 0 leaves
  // this true.
  bool on = true;
  for (uint32_t r = 0; r < HOST_TD_RAIL_COUNT; ++r)
    if ((required_rails_ & (1u << r)) && rail_mode_[r] == 0) on = false;
  // Acts on transitions only, so a required rail moving between two nonzero modes does not reboot
  // the controller.
  if (on && !powered_) {
    powered_ = true;
    start_boot();
  } else if (!on && powered_) {
    lose_power();
  }
}

int SimController::gpio_set(uint32_t gpio, uint8_t level) {
  std::lock_guard<std::recursive_mutex> l(m_);
  // Completes a boot that is already due before the pin can cancel it, so it still counts in
  // boots_.
  settle();
  if (gpio == pins_.reset_gpio) {
    const uint8_t before = reset_level_;
    reset_level_ = level ? 1 : 0;
    // Only a change from low to high boots; writing high again does nothing. The registers keep
    // their contents while reset is held and are cleared here.
    if (before == 0 && reset_level_ == 1 && powered_) start_boot();
    if (reset_level_ == 0) booting_ = false;
    return 0;
  }
  pins_out_[gpio] = level ? 1 : 0;
  return 0;
}

int SimController::gpio_get(uint32_t gpio, uint8_t* level) {
  std::lock_guard<std::recursive_mutex> l(m_);
  settle();
  if (gpio == pins_.irq_gpio) {
    *level = pending() ? 0 : 1;
  } else if (gpio == pins_.reset_gpio) {
    *level = reset_level_;
  } else {
    // A pin that was never driven reads high.
    auto it = pins_out_.find(gpio);
    *level = it == pins_out_.end() ? 1 : it->second;
  }
  return 0;
}

// ---- register words -------------------------------------------------------------

uint16_t SimController::read_word(uint16_t address) {
  // The value passes from the store through the identity faults and the core to the read hook,
  // which has the last word.
  uint16_t v = store_[address];
  if (address == sim_reg::kProductId) {
    // Not-ready reads go before the wrong id: with two of them set, two reads answer 0 and the
    // third gives the wrong id.
    if (id_not_ready_ > 0) {
      --id_not_ready_;
      v = 0;
    } else if (wrong_id_ != 0) {
      v = wrong_id_;
    }
  }
  // The result can be ignored because v keeps its value when the core does not answer.
  if (core_) (void)core_->read(address, &v);
  auto it = read_hooks_.find(address);
  if (it != read_hooks_.end()) v = it->second(address, v);
  return v;
}

void SimController::write_word(uint16_t address, uint16_t value) {
  auto it = write_hooks_.find(address);
  if (it != write_hooks_.end()) {
    // The hook may reach back into the controller; it may also remove itself.
    WriteHook hook = it->second;
    // A refused word goes no further: neither the core nor the register rules below see it.
    if (!hook(address, value)) return;
  }
  if (core_ && core_->write(address, value)) return;
  if (address == sim_reg::kProductId) return;  // read-only
  if (address == sim_reg::kIrqStatus) {
    // Writing 0x0010 to a stored 0x8010 leaves 0x8000.
    store_[address] = static_cast<uint16_t>(store_[address] & ~value);  // write 1 to clear
    return;
  }
  if (address == info_.soft_reset_register && (value & sim_reg::kSoftResetValue)) {
    // The boot clears the store, so the written value itself is not kept.
    start_boot();
    return;
  }
  store_[address] = value;
}

bool SimController::faulted(uint16_t first, uint16_t count) {
  // With 3 armed, two transfers pass and the third fails. The count then rests at 0, which means
  // disarmed.
  if (fail_nth_ > 0 && --fail_nth_ == 0) return true;
  // The range is compared in 32 bits so its end cannot wrap: first 0x7FFE with count 4 covers up
  // to 0x8001.
  for (const auto& [a, on] : fail_addresses_)
    if (on && a >= first && static_cast<uint32_t>(a) < static_cast<uint32_t>(first) + count) return true;
  return false;
}

void SimController::do_write(const uint8_t* tx, size_t tx_len) {
  const uint16_t cmd = le16(tx);
  const uint16_t n = le16(tx + 2);
  const uint16_t address = static_cast<uint16_t>(cmd >> 1);
  // Three words on ZOR401A make 4 + 6 + 2 = 12 bytes.
  const size_t expected = 4u + 2u * n + (info_.crc_frames ? 2u : 0u);
  // Checked before any word is applied, so a bad frame changes no register. Address 0x7FFF with
  // two words would run past the store and is refused.
  if (n == 0 || tx_len != expected || static_cast<uint32_t>(address) + n > sim_reg::kWords) {
    ++frame_errors_;
    return;
  }
  if (info_.crc_frames) {
    std::vector<uint16_t> words(2u + n);
    // Command and count are part of the checksum, hence 2 + n words from the start of the frame.
    for (size_t i = 0; i < words.size(); ++i) words[i] = le16(tx + 2 * i);
    if (sim_crc16(words.data(), words.size()) != le16(tx + 4 + 2u * n)) {
      ++crc_errors_;
      return;
    }
  }
  // Comes after the checks, so malformed frames are counted even when the controller is not
  // answering.
  if (!answering()) return;
  const bool was = pending();
  // Asked again for each word, because a soft reset within the frame can start a boot, and the
  // words behind it are then lost.
  for (uint16_t i = 0; i < n && answering(); ++i) write_word(static_cast<uint16_t>(address + i), le16(tx + 4 + 2u * i));
  update_line(was);
}

void SimController::do_read(const uint8_t* tx, size_t tx_len, uint8_t* rx, size_t rx_len) {
  // Zeros are the reply whenever the function returns early.
  std::fill(rx, rx + rx_len, 0);
  const uint16_t cmd = le16(tx);
  const uint16_t n = le16(tx + 2);
  const uint16_t address = static_cast<uint16_t>(cmd >> 1);
  // A reply without its CRC word is still a reply: the driver reads the
  // product id with a plain read before it knows the model.
  const size_t words_end = 4u + 2u * n;
  // One word on ZOR401A accepts 6 to 8 reply bytes, on the other models exactly 6.
  const size_t crc_end = words_end + (info_.crc_frames ? 2u : 0u);
  if (tx_len != 4 || n == 0 || rx_len < words_end || rx_len > crc_end ||
      static_cast<uint32_t>(address) + n > sim_reg::kWords) {
    ++frame_errors_;
    // A wrong reply length or range is counted but still answered as far as the buffer reaches;
    // only an unusable header or buffer ends here.
    if (tx_len != 4 || n == 0 || rx_len < 4) return;
  }
  if (!answering()) return;
  std::vector<uint16_t> frame{cmd, n};
  frame.reserve(2u + n);
  for (uint16_t i = 0; i < n; ++i) {
    const uint16_t a = static_cast<uint16_t>(address + i);
    const uint16_t v = a < sim_reg::kWords ? read_word(a) : 0;
    frame.push_back(v);
    // Word i ends at byte 6 + 2 * i, so the second word needs 8 bytes. A word that does not fit
    // has still been read, with its side effects.
    if (4u + 2u * i + 2u <= rx_len) put16(rx + 4 + 2u * i, v);
  }
  if (info_.crc_frames && 6u + 2u * n <= rx_len) {
    // Computed over the words as sent, so values changed by a hook carry a matching CRC.
    uint16_t crc = sim_crc16(frame.data(), frame.size());
    // Only replies with room for the CRC word use up the count.
    if (corrupt_crc_ > 0) {
      --corrupt_crc_;
      crc = static_cast<uint16_t>(crc ^ 0x0001);
    }
    put16(rx + 4 + 2u * n, crc);
  }
}

int SimController::spi_transfer(const uint8_t* tx, size_t tx_len, uint8_t* rx, size_t rx_len) {
  std::lock_guard<std::recursive_mutex> l(m_);
  settle();
  Transfer t{std::vector<uint8_t>(tx, tx + tx_len), rx_len, {}, false};
  int result = 0;
  // Too short to hold command and count, so neither may be decoded. Such a transfer does not count
  // towards fail_transfer either.
  if (tx_len < 4) {
    ++frame_errors_;
    if (rx_len) std::fill(rx, rx + rx_len, 0);
  } else {
    const uint16_t cmd = le16(tx);
    const bool read = (cmd & 1) != 0;
    // Asked before the frame is carried out, so a failed transfer touches no register and leaves
    // rx as it was. It is the only case that returns -1.
    if (faulted(static_cast<uint16_t>(cmd >> 1), le16(tx + 2))) {
      t.failed = true;
      result = -1;
    } else if (read) {
      do_read(tx, tx_len, rx, rx_len);
    } else {
      do_write(tx, tx_len);
    }
  }
  // A failed transfer is logged with an empty reply.
  if (rx_len && result == 0) t.rx.assign(rx, rx + rx_len);
  if (log_.size() >= kLogCap) log_.pop_front();
  log_.push_back(std::move(t));
  return result;
}

// ---- faults and traffic --------------------------------------------------------

void SimController::fail_transfer(unsigned nth) {
  std::lock_guard<std::recursive_mutex> l(m_);
  fail_nth_ = nth;
}

void SimController::fail_address(uint16_t address, bool on) {
  std::lock_guard<std::recursive_mutex> l(m_);
  // Switching off keeps the entry as false, which faulted skips.
  fail_addresses_[address] = on;
}

void SimController::corrupt_crc(unsigned replies) {
  std::lock_guard<std::recursive_mutex> l(m_);
  corrupt_crc_ = replies;
}

void SimController::identity_not_ready(unsigned reads) {
  std::lock_guard<std::recursive_mutex> l(m_);
  id_not_ready_ = reads;
}

void SimController::wrong_identity(uint16_t product_id) {
  std::lock_guard<std::recursive_mutex> l(m_);
  wrong_id_ = product_id;
}

void SimController::clear_faults() {
  std::lock_guard<std::recursive_mutex> l(m_);
  // Resets the knobs only; hooks, the log and the error counters stay.
  fail_nth_ = 0;
  fail_addresses_.clear();
  corrupt_crc_ = 0;
  id_not_ready_ = 0;
  wrong_id_ = 0;
}

std::vector<SimController::Transfer> SimController::transfers() const {
  std::lock_guard<std::recursive_mutex> l(m_);
  // A copy made under the lock, so later traffic does not change what the caller holds.
  return {log_.begin(), log_.end()};
}

void SimController::clear_transfers() {
  std::lock_guard<std::recursive_mutex> l(m_);
  log_.clear();
}

unsigned SimController::crc_errors() const {
  std::lock_guard<std::recursive_mutex> l(m_);
  return crc_errors_;
}

unsigned SimController::frame_errors() const {
  std::lock_guard<std::recursive_mutex> l(m_);
  return frame_errors_;
}
