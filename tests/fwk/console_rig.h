// Console calls through Zeb_HandleCommand for the framework tests: one call
// with its reply, a privileged client session for a scope, and a check that
// no framework lock is left held.
//
//   PrivilegedSession admin;
//   Reply r = console(rig.h, "getAfeIrqState");
//   EXPECT_EQ(r.text, "IRQ pin state: HIGH\n");
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zeb.h"
#include "zeb_cmd.h"

struct Reply {
  zebStatus status;
  int32_t result;
  uint32_t used;     // as the dispatcher reported it
  std::string text;  // the reply up to its zero (empty when used is 0)
};

inline constexpr int kReplyBytes = 64 * 1024;

// One command as the host sends it; level is the caller's claim.
Reply console(zebHandle h, const std::string& name, const std::vector<int32_t>& args = {}, uint8_t level = 255,
              int outLen = kReplyBytes);
// The same into the caller's buffer (may be null).
Reply console_into(zebHandle h, const std::string& name, const std::vector<int32_t>& args, uint8_t level, char* out,
                   int outLen);

// The calling thread serves a privileged client for the scope.
class PrivilegedSession {
 public:
  PrivilegedSession();
  ~PrivilegedSession();
  PrivilegedSession(const PrivilegedSession&) = delete;
  PrivilegedSession& operator=(const PrivilegedSession&) = delete;

 private:
  int previous_;
};

// Names of the framework locks (state, frame, AFE busy) that another thread
// cannot take right now; empty when all are free.
std::string held_locks(const ZebCtxt_bImg* ctx);

// The help text of one entry as "help" prints it.
std::string help_piece(const cmd_handler* c);
// The invalid-arguments reply of the named entry.
std::string invalid_args_reply(const std::string& name);
const cmd_handler* entry_named(const std::string& name);
