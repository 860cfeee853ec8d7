// The calling client's privilege, per serving thread: the host client library
// enters the skeleton on its caller's thread, so the thread is the session.
#include "remote_session.h"

namespace {

thread_local int tPrivileged = 0;
thread_local uint32_t tClient = 0;

}  // namespace

extern "C" {

uint8_t remote_session_client_level(void) {
  return tPrivileged != 0 ? REMOTE_SESSION_LEVEL_PRIVILEGED : REMOTE_SESSION_LEVEL_DEFAULT;
}

uint32_t remote_session_client_id(void) { return tClient; }

uint32_t remote_session_set_client(uint32_t id) {
  const uint32_t previous = tClient;
  tClient = id;
  return previous;
}

int remote_session_set_privileged(int privileged) {
  const int previous = tPrivileged;
  tPrivileged = privileged != 0 ? 1 : 0;
  return previous;
}

}  // extern "C"
