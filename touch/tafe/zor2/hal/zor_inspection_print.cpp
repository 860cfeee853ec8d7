// Report text of the inspection jobs, piece by piece into the caller's buffer.
#include <cstdarg>
#include <cstdio>

#include "afe_hal.h"
#include "zor_inspection.h"

int zor_inspection_print(zor_inspection_context* ctx, const char* fmt, ...) {
  if (ctx == nullptr || ctx->output == nullptr || ctx->output_offset >= ctx->output_size) return AFE_HAL_ENOMEM;
  const uint32_t room = ctx->output_size - ctx->output_offset;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(ctx->output + ctx->output_offset, room, fmt, ap);
  va_end(ap);
  if (n < 0) return AFE_HAL_EOTHER;
  if (room <= static_cast<uint32_t>(n)) return AFE_HAL_ENOMEM;
  ctx->output_offset += static_cast<uint32_t>(n);
  return AFE_HAL_OK;
}
