// The stroke use case as the application processor runs it through the
// remote client library: started on an open framework handle, its event
// looked for in the engine, and the use-case side closed again.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "aueInf.h"
#include "vornic_touch_client.h"
#include "vt_handles.h"

// Opens the use-case engine on `zeb` for the panel in `ip`, starts the stroke
// use case from `pkt` with a model buffer of the size it asks for (kept in
// `model` while the use case runs), and starts its detection. Call through
// ASSERT_NO_FATAL_FAILURE.
inline void remote_stroke_start(remote_handle64 mh, Vornic_Touch_ZEB_HANDLE zeb, Vornic_Touch_AUE_INIT_PARAMS ip,
                                const std::vector<uint8_t>& pkt, Vornic_Touch_AUE_HANDLE& aue,
                                Vornic_Touch_AUE_CS_HANDLE& stroke, std::vector<uint8_t>& model, uint64_t& model_addr) {
  Vornic_Touch_AUE_INTERFACE_VER ver{1, 0};
  ASSERT_EQ(vtc_AUE_OpenSys(mh, &ver, zeb, &aue), 0);
  ASSERT_EQ(vtc_AUE_Init(mh, aue, &ip), 0);
  ASSERT_EQ(vtc_AUE_UcInit(mh, Vornic_TOUCH_AUE_UC_STROKE, aue, pkt.data(), static_cast<int>(pkt.size()), &stroke), 0);
  uint32_t size = 0, cnt = 0;
  ASSERT_EQ(vtc_AUE_UcGetModelInfo(mh, stroke, &size, &cnt, &model_addr), 0);
  model.assign(size, 0);
  ASSERT_EQ(vtc_AUE_UcSetModel(mh, stroke, model.data(), static_cast<int>(model.size()), cnt), 0);
  ASSERT_EQ(vtc_AUE_UcStartDetect(mh, stroke), 0);
}

// Whether the stroke use case holds an event for the host to fetch.
inline bool remote_stroke_event_waiting(Vornic_Touch_AUE_HANDLE aue) {
  AueHandle a = static_cast<AueHandle>(VtHandle_Get(VT_HANDLE_AUE, aue));
  if (a == nullptr) return false;
  MM_CriticalSection_Enter(a->mEventLock[AUE_UC_STROKE]);
  const bool v = a->sEventInfo[AUE_UC_STROKE].isValid != 0;
  MM_CriticalSection_Leave(a->mEventLock[AUE_UC_STROKE]);
  return v;
}

// Ends the stroke use case and the use-case engine, each where it was opened.
inline void remote_stroke_close(remote_handle64 mh, Vornic_Touch_AUE_HANDLE aue, Vornic_Touch_AUE_CS_HANDLE stroke) {
  if (stroke != 0) {
    EXPECT_EQ(vtc_AUE_UcDeInit(mh, stroke), 0);
  }
  if (aue != 0) {
    EXPECT_EQ(vtc_AUE_DeInit(mh, aue), 0);
    EXPECT_EQ(vtc_AUE_CloseSys(mh, aue), 0);
  }
}
