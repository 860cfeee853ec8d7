// The link from signal conditioning to the pipeline's context.
#include "kora_sc_links.h"

namespace {

// One slot serves the whole process: linking a second handle displaces the first, whose lookups
// then return null.
kora_handle_type s_handle = nullptr;
signal_conditioning_links_type s_links = {};

}  // namespace

int signal_conditioning_link(kora_handle_type handle, const signal_conditioning_links_type* links) {
  if (handle == nullptr) return -1;
  if (links == nullptr) {
    // A handle that does not own the slot leaves the other handle's link in place and still gets
    // 0.
    if (s_handle == handle) signal_conditioning_unlink();
    return 0;
  }
  s_handle = handle;
  // Copies only the pointers: *links may be a local, but what it points to must outlive the link.
  s_links = *links;
  return 0;
}

const signal_conditioning_links_type* signal_conditioning_links(kora_handle_type handle) {
  return (handle != nullptr && handle == s_handle) ? &s_links : nullptr;
}

kora_normalization_type* signal_conditioning_normalization(kora_handle_type handle) {
  const signal_conditioning_links_type* l = signal_conditioning_links(handle);
  return l != nullptr ? l->imageNormalization : nullptr;
}

void signal_conditioning_unlink(void) {
  s_handle = nullptr;
  s_links = signal_conditioning_links_type{};
}
