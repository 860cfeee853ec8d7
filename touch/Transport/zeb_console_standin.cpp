// Stand-in console until the command table lands: "help" and "version" only,
// with the dispatcher's rules (exact name, reply length plus its zero,
// unknown names answered with ZEB_S_EUNSUPPORTED). Delete this file when the
// console's own Zeb_HandleCommand is linked.
#include <cstdio>
#include <cstring>

#include "vsl.h"
#include "zeb.h"

zebStatus Zeb_HandleCommand(zebHandle handle, int32_t* result, const char* command, int commandLen, const int32_t* args,
                            int argsLen, char* output, int outputLen, uint32_t* outputUsed, uint8_t accessLevel) {
  (void)handle;
  (void)commandLen;
  (void)args;
  (void)argsLen;
  (void)accessLevel;
  char text[160];
  if (strcmp(command, "help") == 0) {
    snprintf(text, sizeof text, "%s\n%s\n", "version\n\tPrints version information.\n",
             "help\n\tPrints this help text.\n");
  } else if (strcmp(command, "version") == 0) {
    uint32_t major = 0, minor = 0, rev = 0;
    (void)Zeb_GetVersion(&major, &minor, &rev);
    snprintf(text, sizeof text, "Touch Framework:\n\tVersion: %lu.%lu.%lu\n\n", static_cast<unsigned long>(major),
             static_cast<unsigned long>(minor), static_cast<unsigned long>(rev));
  } else {
    TOUCH_LOG(3, "%s: Command not found", "Zeb_HandleCommand");
    return ZEB_S_EUNSUPPORTED;
  }
  *result = 0;
  *outputUsed = 0;
  if (output == nullptr) return ZEB_S_EBADPARAM;
  const size_t n = strlen(text);
  if (outputLen <= 0 || n + 1 > static_cast<size_t>(outputLen)) return ZEB_S_ENOSWRES;
  memcpy(output, text, n + 1);
  *outputUsed = static_cast<uint32_t>(n + 1);
  return ZEB_S_SUCCESS;
}
