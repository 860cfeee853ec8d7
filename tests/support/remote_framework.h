// A framework handle taken down through the client library the way a host
// ends its session: stop and de-init (either may be refused when the
// framework never got that far), then the close, which must work.
#pragma once

#include <gtest/gtest.h>

#include "vornic_touch_client.h"

inline void remote_framework_down(remote_handle64 mh, Vornic_Touch_ZEB_HANDLE zeb) {
  (void)vtc_ZEB_Stop(mh, zeb);
  (void)vtc_ZEB_DeInit(mh, zeb);
  EXPECT_EQ(vtc_ZEB_CloseSys(mh, zeb), 0);
}
