/*
 * Sends single console commands through Zeb_HandleCommand and packs what comes back into a Reply.
 * console owns the buffer for one call and passes it to console_into, which checks the terminator
 * before it copies any text. PrivilegedSession changes the session flag that such calls run under
 * and puts the earlier value back, so scopes can nest. The remaining helpers probe the framework
 * locks and build expected replies from the command table.
 */
#include "console_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "remote_session.h"

Reply console_into(zebHandle h, const std::string& name, const std::vector<int32_t>& args, uint8_t level, char* out,
                   int outLen) {
  Reply r{};
  // Non-zero start values make a call that writes neither output visible to the test, where a zero
  // would look like a real answer.
  r.result = 0x5A5A;
  r.used = 0xA5A5;
  r.status = Zeb_HandleCommand(h, &r.result, name.c_str(), static_cast<int>(name.size() + 1), args.data(),
                               static_cast<int>(args.size()), out, outLen, &r.used, level);
  if (r.status == ZEB_S_SUCCESS && r.used > 0 && out != nullptr) {
    EXPECT_LE(r.used, static_cast<uint32_t>(outLen));
    EXPECT_EQ(out[r.used - 1], '\0') << "reply of " << name << " is not terminated where its count ends";
    r.text.assign(out, strnlen(out, r.used));
  }
  return r;
}

Reply console(zebHandle h, const std::string& name, const std::vector<int32_t>& args, uint8_t level, int outLen) {
  // The non-zero fill keeps a missing terminator from being hidden by zeroed memory. One byte is
  // allocated even for outLen 0, while outLen itself is passed on unchanged.
  std::vector<char> out(static_cast<size_t>(outLen > 0 ? outLen : 1), '\x7f');
  return console_into(h, name, args, level, out.data(), outLen);
}

PrivilegedSession::PrivilegedSession() : previous_(remote_session_set_privileged(1)) {}
PrivilegedSession::~PrivilegedSession() { remote_session_set_privileged(previous_); }

std::string held_locks(const ZebCtxt_bImg* ctx) {
  std::string held;
  // The probe runs on its own thread because a recursive lock held by the caller would let the
  // caller in again and look free.
  std::thread t([&] {
    const struct {
      const char* name;
      MM_HANDLE lock;
    } locks[] = {{"state ", ctx->mStateLock}, {"frame ", ctx->mFrameLock}, {"afe-busy ", ctx->mAfeBusyLock}};
    for (const auto& l : locks) {
      if (l.lock == nullptr) continue;
      if (MM_CriticalSection_TryEnter(l.lock) == 1) {
        MM_CriticalSection_Leave(l.lock);
      } else {
        held += l.name;
      }
    }
  });
  t.join();
  return held;
}

const cmd_handler* entry_named(const std::string& name) {
  for (size_t i = 0; i < cmd_count; ++i) {
    if (name == cmd_list[i]->name) return cmd_list[i];
  }
  ADD_FAILURE() << "no command " << name;
  return nullptr;
}

std::string help_piece(const cmd_handler* c) { return std::string(c->description) + "\n"; }

std::string invalid_args_reply(const std::string& name) {
  const cmd_handler* c = entry_named(name);
  return "Invalid arguments\n\n" + std::string(c != nullptr ? c->description : "") + "\n";
}
