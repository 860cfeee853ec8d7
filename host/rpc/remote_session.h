// Client sessions of the remote-call framework: each client opens its session
// as privileged or not (unprivileged unless it asks), and the framework
// serves the client's calls on a thread that knows whose call it is serving.
// The engine asks for the calling client's level where a method's argument
// claims one of its own (the console's access level) or a method needs a
// privileged caller, and for the calling session where an object it handed
// out must stay that session's.
#pragma once

#include <cstdint>

extern "C" {

inline constexpr uint8_t REMOTE_SESSION_LEVEL_DEFAULT = 0;
inline constexpr uint8_t REMOTE_SESSION_LEVEL_PRIVILEGED = 255;

// Engine side: the access level granted to the client whose call the calling
// thread is serving; REMOTE_SESSION_LEVEL_DEFAULT when the session is not
// privileged or the thread serves no call.
uint8_t remote_session_client_level(void);

// Engine side: the number of the session whose call the calling thread is
// serving (never 0 for a session); 0 when the thread serves no call.
uint32_t remote_session_client_id(void);

// ---- host hooks (the client library and tests; not part of the platform) ----

// The calling thread now serves calls of a session opened as privileged
// (nonzero) or not. Returns the previous setting, so a caller can restore it
// around one call.
int remote_session_set_privileged(int privileged);

// The calling thread now serves calls of session `id` (0: none). Returns the
// previous number.
uint32_t remote_session_set_client(uint32_t id);

}  // extern "C"
