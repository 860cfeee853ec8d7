// Accelerometer circular buffer of 16-bit samples.
#include "zeb_circ_buffer.h"

#include <cstddef>
#include <cstring>

#include "vsl.h"

namespace {

// Keeps the latest samples in caller-supplied storage by overwriting the oldest one, and unrolls
// them into time order on request. The caller sets data and then calls zeb_circ_buffer_init, which
// derives the remaining fields that writes and transfers rely on. Nothing here locks, so calls on
// one ring must not overlap.
constexpr int kLevelProgress = 2;
constexpr int kLevelError = 3;

// A ring without storage or capacity takes no samples.
bool hasStorage(const zeb_circular_buffer_type* cb) {
  return cb->data != nullptr && cb->size > 0 && cb->write_ptr >= cb->data && cb->write_ptr < cb->end_ptr;
}

}  // namespace

void zeb_circ_buffer_init(zeb_circular_buffer_type* cb_ptr, int bufferSize) {
  if (cb_ptr == nullptr) {
    return;
  }
  TOUCH_LOG(kLevelProgress, "\n Sizeof data: %d, sizeof element: %d \n", static_cast<int>(sizeof(cb_ptr->data)),
            static_cast<int>(sizeof(*cb_ptr->data)));
  // Bad storage becomes capacity 0 rather than an error result: later writes are ignored and
  // transfers copy nothing.
  if (bufferSize < 0 || (bufferSize > 0 && cb_ptr->data == nullptr)) {
    TOUCH_LOG(kLevelError, "zeb_circ_buffer_init: invalid storage (size %d)", bufferSize);
    bufferSize = 0;
  }
  cb_ptr->size = static_cast<uint32_t>(bufferSize);
  TOUCH_LOG(kLevelProgress, "\n ACCEL CIRCULAR BUFFER SIZE: %u \n", cb_ptr->size);
  // The samples are not cleared, so a transfer before the first wrap also returns what the storage
  // held earlier.
  cb_ptr->write_ptr = cb_ptr->data;
  cb_ptr->bytes = 0;
  cb_ptr->count = 0;
  cb_ptr->end_ptr = cb_ptr->data != nullptr ? cb_ptr->data + cb_ptr->size : nullptr;
}

void zeb_circ_buffer_write(zeb_circular_buffer_type* cb_ptr, int16_t value) {
  if (cb_ptr == nullptr || !hasStorage(cb_ptr)) {
    return;
  }
  *cb_ptr->write_ptr = value;
  cb_ptr->bytes += static_cast<uint32_t>(sizeof(int16_t));
  ++cb_ptr->write_ptr;
  // With size 4 the fourth write wraps to the start, and the fifth leaves write_ptr at index 1 and
  // bytes at 2.
  if (cb_ptr->write_ptr == cb_ptr->end_ptr) {
    cb_ptr->write_ptr = cb_ptr->data;
    cb_ptr->bytes = 0;
  }
}

int zeb_circ_buffer_transfer(zeb_circular_buffer_type* cb_ptr, int16_t* final) {
  if (cb_ptr == nullptr) {
    TOUCH_LOG(kLevelError, "zeb_circ_buffer_transfer: cb_ptr NULL \n");
    return -1;
  }
  if (final == nullptr) {
    TOUCH_LOG(kLevelError, "zeb_circ_buffer_transfer: final output buffer pointer NULL \n");
    return -1;
  }
  if (!hasStorage(cb_ptr)) {
    return 0;
  }
  if (cb_ptr->write_ptr == cb_ptr->data) {
    std::memcpy(final, cb_ptr->data, static_cast<size_t>(cb_ptr->size) * sizeof(int16_t));
    return 0;
  }
  // With size 4 and samples 1 to 5 written, the storage holds 5 2 3 4 and write_ptr is at index 1.
  // So older is 3 (2 3 4), newer is 1 (5), and final receives 2 3 4 5.
  const size_t older = static_cast<size_t>(cb_ptr->end_ptr - cb_ptr->write_ptr);
  const size_t newer = static_cast<size_t>(cb_ptr->write_ptr - cb_ptr->data);
  std::memcpy(final, cb_ptr->write_ptr, older * sizeof(int16_t));
  std::memcpy(final + older, cb_ptr->data, newer * sizeof(int16_t));
  return 0;
}

void zeb_circ_buffer_log_state(zeb_circular_buffer_type* cb_ptr) {
  if (cb_ptr == nullptr) {
    return;
  }
  // The addresses print as 32-bit values, as on the DSP.
  auto addr = [](const int16_t* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 0xFFFFFFFFu); };
  TOUCH_LOG(kLevelProgress, " circular buffer state:");
  // The first number is the write offset, not the fill level; it is 0 again after each wrap.
  TOUCH_LOG(kLevelProgress, "   %d / %d bytes", static_cast<int>(cb_ptr->bytes),
            static_cast<int>(cb_ptr->size * static_cast<uint32_t>(sizeof(int16_t))));
  TOUCH_LOG(kLevelProgress, "   start = 0x%08x, end   = 0x%08x", addr(cb_ptr->data), addr(cb_ptr->end_ptr));
  TOUCH_LOG(kLevelProgress, "   write = 0x%08x", addr(cb_ptr->write_ptr));
}
