// The engine link over the remote interface's client library, as the
// application processor's stub reaches the engine.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "remote_heap.h"
#include "touch_driver_host.h"
#include "touchsim.h"
#include "vornic_touch_client.h"

namespace touchsim {

namespace {

// A return code of 0 is success; any other code becomes "WHAT failed (CODE)". The error text stays
// untouched on success, so checks chained with || leave the message of the first call that failed.
bool check(int r, const char* what, std::string& error) {
  if (r == 0) return true;
  error = std::string(what) + " failed (" + std::to_string(r) + ")";
  return false;
}

// Takes the whole word or nothing. Base 0 makes strtol read "0x10" as 16 and "010" as 8, while
// "12k" is refused for the character left over. A value too large for long is clamped by strtol
// and then meets the same range test. `out` is written only on success.
bool number(const std::string& word, long min, long max, long& out) {
  char* end = nullptr;
  const long v = std::strtol(word.c_str(), &end, 0);
  if (word.empty() || end == nullptr || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

constexpr const char* kRegisterHint = " (register access needs a privileged session: --privileged)";

}  // namespace

// Fetches the session's "help" text and looks for the name as the first word of a paragraph. When
// the text cannot be fetched the answer is true, so console() keeps the engine's own error instead
// of denying that the command exists.
bool EngineLink::offersCommand(const std::string& name) {
  std::vector<char> out(40960);
  int32_t result = -1;
  uint32_t used = 0;
  static const char kHelp[] = "help";
  if (vtc_ZEB_SendCommand(mh_, zeb_, &result, kHelp, sizeof kHelp, nullptr, 0, &used, out.data(),
                          static_cast<int>(out.size()), 255) != 0 ||
      used == 0 || used > out.size())
    return true;  // no list to tell by
  // Each description starts a paragraph with the command's name.
  const std::string help(out.data(), used - 1);
  // Whole words are compared, so "ver" does not match a paragraph that starts with "version". Each
  // pass then jumps two characters past the next "\n\n", which is the start of the following
  // description.
  for (size_t at = 0; at < help.size();) {
    const size_t end = help.find_first_of(" \n", at);
    if (help.compare(at, (end == std::string::npos ? help.size() : end) - at, name) == 0) return true;
    const size_t next = help.find("\n\n", at);
    if (next == std::string::npos) break;
    at = next + 2;
  }
  return false;
}

// The driver and the remote heap are set up with the link itself, so both are in place before
// open() makes the first client call.
EngineLink::EngineLink() : event_(std::make_unique<zebEvent>()) {
  host_touch_driver_install();
  remote_heap_reset();
}

// The use-case engine was opened on zeb_, so it has to go first. After an explicit close_strokes()
// and close() all handles are 0 and nothing is called again.
EngineLink::~EngineLink() {
  std::string ignored;
  (void)close_strokes(ignored);
  if (zeb_ != 0) (void)close(ignored);
}

// mh_ is the session that every later call passes, and zeb_ is the framework opened in it.
// privileged_ is kept to choose the hints in console()'s error messages.
bool EngineLink::open(bool privileged, std::string& error) {
  privileged_ = privileged;
  const int r = privileged ? vtc_open_privileged("vornic_touch", &mh_) : vtc_open("vornic_touch", &mh_);
  if (!check(r, "opening the remote interface", error)) return false;
  Vornic_Touch_ZEB_OPEN_PARAMS op{};
  return check(vtc_ZEB_OpenSys(mh_, &op, &zeb_), "ZEB_OpenSys", error);
}

bool EngineLink::configure(const std::vector<uint8_t>& packet, std::string& error) {
  uint32_t bitmap = 0;
  if (!check(vtc_ZEB_SetParams(mh_, zeb_, packet.data(), static_cast<int>(packet.size()), &bitmap), "ZEB_SetParams",
             error))
    return false;
  // The call can return 0 and still have refused part of the packet, so the bitmap is a second way
  // to fail. A bitmap of 5 reads "refused sub-packets 0x5"; the 16 bytes hold "0x", eight digits
  // and the terminator.
  if (bitmap != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", bitmap);
    error = std::string("the engine refused sub-packets ") + hex;
    return false;
  }
  return true;
}

bool EngineLink::download_firmware(const std::vector<uint8_t>& image, std::string& error) {
  return check(vtc_ZEB_DownloadFirmware(mh_, zeb_, image.data(), static_cast<int>(image.size())), "firmware download",
               error);
}

bool EngineLink::init(std::string& error) {
  Vornic_Touch_ZEB_INIT_PARAMS ip{};
  return check(vtc_ZEB_Init(mh_, zeb_, &ip), "ZEB_Init", error);
}

bool EngineLink::start(std::string& error) { return check(vtc_ZEB_Start(mh_, zeb_), "ZEB_Start", error); }

bool EngineLink::start_logging(std::string& error) {
  return check(vtc_ZEB_ToggleLogging(mh_, zeb_, 1), "switching the frame log on", error);
}

// False covers both a failed call and the stop event. In the first case `out` and `log` are left
// as they were; in the second they have been filled before the frame id is tested.
bool EngineLink::next_event(zebTouchInfo& out, std::vector<uint8_t>* log) {
  Vornic_Touch_ZEB_EVENT ev{};
  Vornic_Touch_ZEB_LOG_INFO li{};
  if (vtc_ZEB_GetTouchEvent(mh_, zeb_, &ev, &li) != 0) return false;
  // Cleared before looking for a packet, so an event without one gives an empty vector and not the
  // bytes of the event before it.
  if (log != nullptr) {
    log->clear();
    // The buffer is the framework's again at the next call: copy it now.
    const void* p = ev.sLogInfoPresent != 0 && li.nLogBufferSize != 0
                        ? remote_heap_host_ptr(li.nLogBufferAppsAddr, li.nLogBufferSize)
                        : nullptr;
    if (p != nullptr) log->assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + li.nLogBufferSize);
  }
  const Vornic_Touch_ZEB_TOUCH_INFO& in = ev.sTouchEvent;
  out.frameID = in.frameID;
  out.sTouchOutput.numFrame = in.sTouchOutput.numFrame;
  // Every frame and point slot is copied, not just the numFrame and numTouch ones, so a reused
  // `out` keeps nothing from an earlier event.
  for (int f = 0; f < ZEB_MAX_OUTPUT_FRAMES; ++f) {
    const Vornic_Touch_ZEB_TOUCH_OUTPUT_FRAME& a = in.sTouchOutput.frame[f];
    zebTouchOutputFrame& b = out.sTouchOutput.frame[f];
    b.isDropFrame = a.isDropFrame != 0;
    b.hasTouch = a.hasTouch != 0;
    b.numTouch = a.numTouch;
    b.buttonStatus = a.buttonStatus;
    for (int i = 0; i < ZEB_MAX_TOUCH; ++i) {
      const Vornic_Touch_ZEB_TOUCH_OUTPUT_POINT& p = a.pt[i];
      // The braces fill the point by position: this order must follow the member order of the
      // target's declaration.
      b.pt[i] = {p.id, p.x, p.y, p.bStylus, p.major, p.minor, p.orientation, p.hasOrientation, p.area};
    }
  }
  return out.frameID != ZEB_STOP_EVENT_FRAME_ID;
}

bool EngineLink::stop(std::string& error) { return check(vtc_ZEB_Stop(mh_, zeb_), "ZEB_Stop", error); }
bool EngineLink::deinit(std::string& error) { return check(vtc_ZEB_DeInit(mh_, zeb_), "ZEB_DeInit", error); }

// The session is closed and both handles are zeroed even when ZEB_CloseSys fails; the result
// speaks for that call alone. A zero zeb_ is what keeps the destructor from closing a second time.
bool EngineLink::close(std::string& error) {
  const bool ok = check(vtc_ZEB_CloseSys(mh_, zeb_), "ZEB_CloseSys", error);
  zeb_ = 0;
  (void)vtc_close(mh_);
  mh_ = 0;
  return ok;
}

// Needs an open framework, since zeb_ is passed on. The steps build on each other: the engine
// handle, its line counts, the stroke use case, the model buffer, then detection. A failure after
// the first step is unwound through close_strokes().
bool EngineLink::start_strokes(const std::vector<uint8_t>& packet, int32_t txLines, int32_t rxLines,
                               std::string& error) {
  Vornic_Touch_AUE_INTERFACE_VER ver{1, 0};
  Vornic_Touch_AUE_INIT_PARAMS ip{txLines, rxLines};
  if (!check(vtc_AUE_OpenSys(mh_, &ver, zeb_, &aue_), "AUE_OpenSys", error)) {
    aue_ = 0;
    return false;
  }
  if (!check(vtc_AUE_Init(mh_, aue_, &ip), "AUE_Init", error) ||
      !check(vtc_AUE_UcInit(mh_, Vornic_TOUCH_AUE_UC_STROKE, aue_, packet.data(), static_cast<int>(packet.size()),
                            &stroke_),
             "the stroke use case's AUE_UcInit", error)) {
    // The clean-up gets its own string, so that a second failure there cannot overwrite the one
    // the caller has to see.
    std::string ignored;
    (void)close_strokes(ignored);
    return false;
  }
  uint32_t size = 0, count = 0;
  uint64_t address = 0;
  if (!check(vtc_AUE_UcGetModelInfo(mh_, stroke_, &size, &count, &address), "AUE_UcGetModelInfo", error)) {
    std::string ignored;
    (void)close_strokes(ignored);
    return false;
  }
  // The buffer has the size the use case just reported and goes back with the reported count. It
  // is a member because it has to outlive this function while detection runs; close_strokes()
  // clears it after the use case has ended.
  model_.assign(size, 0);
  if (!check(vtc_AUE_UcSetModel(mh_, stroke_, model_.data(), static_cast<int>(model_.size()), count), "AUE_UcSetModel",
             error) ||
      !check(vtc_AUE_UcStartDetect(mh_, stroke_), "AUE_UcStartDetect", error)) {
    std::string ignored;
    (void)close_strokes(ignored);
    return false;
  }
  return true;
}

bool EngineLink::next_stroke(StrokeEvent& out) {
  // The event travels as plain bytes. They are copied into `out` only once the call has succeeded
  // and the id is the stroke use case's, so `out` is unchanged when the result is false.
  std::vector<uint8_t> bytes(sizeof(StrokeEvent), 0);
  uint32_t uc = 0;
  Vornic_Touch_AUE_BUFFER_INFO info{};
  if (vtc_AUE_GetEvent(mh_, aue_, Vornic_TOUCH_AUE_UC_STROKE, &uc, bytes.data(), static_cast<int>(bytes.size()),
                       &info) != 0 ||
      uc != static_cast<uint32_t>(Vornic_TOUCH_AUE_UC_STROKE))
    return false;
  std::memcpy(&out, bytes.data(), sizeof out);
  return true;
}

// Without a use case there is nothing to stop, which counts as success. The handle stays set,
// because close_strokes() still needs it.
bool EngineLink::stop_strokes(std::string& error) {
  return stroke_ == 0 || check(vtc_AUE_UcStopDetect(mh_, stroke_), "AUE_UcStopDetect", error);
}

// Undoes start_strokes() in reverse order. Each check stands to the left of "&& ok", so its call
// is made even after an earlier failure; `error` then holds the last failure. The handles end at
// 0, which makes a repeated call succeed without reaching the engine.
bool EngineLink::close_strokes(std::string& error) {
  bool ok = true;
  if (stroke_ != 0) ok = check(vtc_AUE_UcDeInit(mh_, stroke_), "AUE_UcDeInit", error) && ok;
  stroke_ = 0;
  if (aue_ != 0) {
    ok = check(vtc_AUE_DeInit(mh_, aue_), "AUE_DeInit", error) && ok;
    ok = check(vtc_AUE_CloseSys(mh_, aue_), "AUE_CloseSys", error) && ok;
  }
  aue_ = 0;
  model_.clear();
  return ok;
}

bool EngineLink::console(const std::string& command, std::string& reply, std::string& error) {
  std::istringstream in(command);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  long addr = 0, n = 0;
  // The register commands are the tool's own: a malformed one is refused
  // with what is wrong in it, never passed on as an engine command.
  if (w.size() >= 2 && w[0] == "reg" && (w[1] == "read" || w[1] == "write")) {
    const bool read = w[1] == "read";
    // The bound of 67 is the three words "reg write ADDR" plus 64 values, the same limit as the
    // count of a read.
    if (read ? w.size() != 4 : (w.size() < 4 || w.size() > 67)) {
      error = read ? "reg read takes an address and a count" : "reg write takes an address and 1..64 values";
      return false;
    }
    if (!number(w[2], 0, 0xFFFF, addr)) {
      error = "register address '" + w[2] + "' is not in 0..0xFFFF";
      return false;
    }
    if (read && !number(w[3], 1, 64, n)) {
      error = "register count '" + w[3] + "' is not in 1..64";
      return false;
    }
  }
  // The address and count were range-checked above, so the casts to 16 bits lose nothing.
  if (w.size() == 4 && w[0] == "reg" && w[1] == "read") {
    std::vector<uint16_t> words(static_cast<size_t>(n));
    if (!check(vtc_ZEB_Debug_ReadAfeReg(mh_, zeb_, static_cast<uint16_t>(addr), static_cast<uint16_t>(n), words.data(),
                                        static_cast<int>(words.size())),
               "register read", error)) {
      if (!privileged_) error += kRegisterHint;
      return false;
    }
    reply.clear();
    // Gives one line per register with no trailing newline: address 0x10 and count 2 give lines
    // for 0x0010 and 0x0011.
    for (long i = 0; i < n; ++i) {
      char line[32];
      std::snprintf(line, sizeof line, "%s0x%04lX = 0x%04X", i == 0 ? "" : "\n", addr + i, words[i]);
      reply += line;
    }
    return true;
  }
  if (w.size() >= 4 && w[0] == "reg" && w[1] == "write") {
    std::vector<uint16_t> words;
    // All values are converted before the engine is called, so one bad value means that no
    // register is written.
    for (size_t i = 3; i < w.size(); ++i) {
      long v = 0;
      if (!number(w[i], 0, 0xFFFF, v)) {
        error = "'" + w[i] + "' is no 16-bit value";
        return false;
      }
      words.push_back(static_cast<uint16_t>(v));
    }
    if (!check(vtc_ZEB_Debug_WriteAfeReg(mh_, zeb_, static_cast<uint16_t>(addr), static_cast<uint16_t>(words.size()),
                                         words.data(), static_cast<int>(words.size())),
               "register write", error)) {
      if (!privileged_) error += kRegisterHint;
      return false;
    }
    reply = "ok";
    return true;
  }
  // Everything else is the engine's console: a command name and its
  // numeric arguments ("noiseScan 1000 1200 100 2"). The register commands
  // want a reply buffer of at least 36 KiB (their words wait at its back).
  std::vector<char> reply_buffer(40960);
  char* out = reply_buffer.data();
  const size_t out_size = reply_buffer.size();
  int32_t result = -1;
  uint32_t used = 0;
  if (w.empty()) {
    error = "no command";
    return false;
  }
  const std::string& name = w[0];
  // With its terminator the name takes at most 1024 bytes, and 65 words are the name and 64
  // arguments.
  if (name.size() >= 1024 || w.size() > 65) {
    error = "the command is too long";
    return false;
  }
  std::vector<int32_t> args;
  for (size_t i = 1; i < w.size(); ++i) {
    long v = 0;
    // The range test comes before the cast, so a number that does not fit is refused and not cut
    // to 32 bits.
    if (!number(w[i], INT32_MIN, INT32_MAX, v)) {
      error = "'" + w[i] + "' is no 32-bit number";
      return false;
    }
    args.push_back(static_cast<int32_t>(v));
  }
  if (!check(vtc_ZEB_SendCommand(mh_, zeb_, &result, name.c_str(), static_cast<int>(name.size() + 1),
                                 args.empty() ? nullptr : args.data(), static_cast<int>(args.size()), &used, out,
                                 static_cast<int>(out_size), 255),
             "console", error)) {
    // The engine answers a command the session may not run as one it does
    // not have; the session's own help tells which it was.
    if (!offersCommand(name)) {
      error = "'" + name + "' is no command of this session";
      error += privileged_ ? " (\"help\" lists them)"
                           : " (privileged commands run only on a privileged session, --privileged; \"help\" lists "
                             "this session's)";
    }
    return false;
  }
  // `used` counts the terminating zero: a reply "ok" has used 3 and length 2. A count of 0 or one
  // beyond the buffer gives an empty reply.
  const size_t length = used > 0 && used <= out_size ? used - 1 : 0;
  reply.assign(out, length);
  // A nonzero result from the command itself is not an error here. It is added to the reply and
  // the function still returns true, so the caller gets the text as well.
  if (result != 0) reply += "\n(result " + std::to_string(result) + ")";
  return true;
}

}  // namespace touchsim
