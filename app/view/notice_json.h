// What the service reports, as the payload of the page's "engine-event" and as the "event" of the
// attention and activity entries: one object, "perimeter" and "space" first when set, then the
// body's "type" and members. An engine event's body is the engine's own form; a fleet notice's is
// written here:
//   {"perimeter":"ws:7","space":"Team","type":"workspace_renamed","from":"Team","to":"Team 2"}
//   {"type":"device_wipe_requested"}
// and the upload-guard alert of the status:
//   {"modified":12,"suspicious":3,"ransomware":0,"encrypted":3,"reported":true,
//    "restore_point_url":null,"restore_point_known":false,"paths":["a.docx"]}
#pragma once

#include <string>

#include "app/core/encodings.h"
#include "service/notice_view.h"
#include "service/service_event.h"
#include "service/views/member_views.h"

namespace app::view {

// The event as a value: what the text carries, for callers that read members.
Json service_event_value(const service::ServiceEvent& event);
// The event's text.
std::string write_notice(const service::ServiceEvent& event);

Json write_upload_guard(const service::UploadGuardView& guard);

}  // namespace app::view
