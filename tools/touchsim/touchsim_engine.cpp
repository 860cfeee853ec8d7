// The engine link over the framework's own entry points.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "remote_heap.h"
#include "touch_driver_host.h"
#include "touchsim.h"

namespace touchsim {

namespace {

bool check(zebStatus st, const char* what, std::string& error) {
  if (st == ZEB_S_SUCCESS) return true;
  error = std::string(what) + " failed (" + std::to_string(static_cast<int>(st)) + ")";
  return false;
}

bool number(const std::string& word, long min, long max, long& out) {
  char* end = nullptr;
  const long v = std::strtol(word.c_str(), &end, 0);
  if (word.empty() || end == nullptr || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

}  // namespace

EngineLink::EngineLink() : event_(std::make_unique<zebEvent>()) {
  host_touch_driver_install();
  remote_heap_reset();
}

EngineLink::~EngineLink() {
  std::string ignored;
  if (h_ != nullptr) (void)close(ignored);
}

bool EngineLink::open(std::string& error) {
  zebOpenParams op{1, 0};
  return check(Zeb_Open(&op, &h_), "Zeb_Open", error);
}

bool EngineLink::configure(const std::vector<uint8_t>& packet, std::string& error) {
  std::vector<uint8_t> copy = packet;
  zebSetParams sp{copy.data(), static_cast<int32_t>(copy.size())};
  uint32_t bitmap = 0;
  if (!check(Zeb_SetParams(h_, &sp, &bitmap), "Zeb_SetParams", error)) return false;
  if (bitmap != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", bitmap);
    error = std::string("the engine refused sub-packets ") + hex;
    return false;
  }
  return true;
}

bool EngineLink::download_firmware(const std::vector<uint8_t>& image, std::string& error) {
  zeb_Talo_FW fw{image.data(), static_cast<uint32_t>(image.size())};
  return check(Zeb_TaloFirmwareDownload(h_, &fw), "firmware download", error);
}

bool EngineLink::init(std::string& error) {
  zebInitParams ip{0};
  return check(Zeb_Init(h_, &ip), "Zeb_Init", error);
}

bool EngineLink::start(std::string& error) { return check(Zeb_Start(h_), "Zeb_Start", error); }

bool EngineLink::next_event(zebTouchInfo& out) {
  if (Zeb_GetTouchEvent(h_, event_.get()) != ZEB_S_SUCCESS) return false;
  out = event_->sTouchEvent;
  return out.frameID != ZEB_STOP_EVENT_FRAME_ID;
}

bool EngineLink::stop(std::string& error) { return check(Zeb_Stop(h_), "Zeb_Stop", error); }
bool EngineLink::deinit(std::string& error) { return check(Zeb_DeInit(h_), "Zeb_DeInit", error); }

bool EngineLink::close(std::string& error) {
  const bool ok = check(Zeb_Close(h_), "Zeb_Close", error);
  h_ = nullptr;
  return ok;
}

bool EngineLink::console(const std::string& command, std::string& reply, std::string& error) {
  std::istringstream in(command);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  if (w.size() == 1 && w[0] == "version") {
    uint32_t a = 0, b = 0, c = 0;
    if (!check(Zeb_GetVersion(&a, &b, &c), "version", error)) return false;
    reply = std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
    return true;
  }
  long addr = 0, n = 0;
  if (w.size() == 4 && w[0] == "reg" && w[1] == "read" && number(w[2], 0, 0xFFFF, addr) && number(w[3], 1, 64, n)) {
    std::vector<uint16_t> words(static_cast<size_t>(n));
    if (!check(Zeb_Debug_ReadAfeReg(h_, static_cast<uint16_t>(addr), static_cast<uint16_t>(n), words.data()),
               "register read", error))
      return false;
    reply.clear();
    for (long i = 0; i < n; ++i) {
      char line[32];
      std::snprintf(line, sizeof line, "%s0x%04lX = 0x%04X", i == 0 ? "" : "\n", addr + i, words[i]);
      reply += line;
    }
    return true;
  }
  if (w.size() >= 4 && w.size() <= 67 && w[0] == "reg" && w[1] == "write" && number(w[2], 0, 0xFFFF, addr)) {
    std::vector<uint16_t> words;
    for (size_t i = 3; i < w.size(); ++i) {
      long v = 0;
      if (!number(w[i], 0, 0xFFFF, v)) {
        error = "console: '" + w[i] + "' is no 16-bit value";
        return false;
      }
      words.push_back(static_cast<uint16_t>(v));
    }
    if (!check(
            Zeb_Debug_WriteAfeReg(h_, static_cast<uint16_t>(addr), static_cast<uint16_t>(words.size()), words.data()),
            "register write", error))
      return false;
    reply = "ok";
    return true;
  }
  error = "console: unknown command '" + command + "' (version, reg read ADDR COUNT, reg write ADDR VALUE...)";
  return false;
}

}  // namespace touchsim
