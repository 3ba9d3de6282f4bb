#include "core/commands.h"

#include "core/camera_permission.h"
#include "core/desktop_notification.h"

namespace velmora {

using nlohmann::json;

CommandTable core_commands(CoreState& state) {
  using enum ArgType;
  using enum Runs;
  auto& timer = state.timer;
  auto& presence = state.presence;
  return {
      {"start_timer",
       Async,
       {{"initialSeconds", U64}},
       [&timer](CommandCall& c) -> Result<json> {
         start_timer(c.app, timer, c.args.u64("initialSeconds"));
         return json();
       }},
      {"stop_timer", Async, {}, [&timer](CommandCall&) { return as_reply(stop_timer(timer)); }},
      {"get_remaining_seconds",
       Sync,
       {{"startDate", Text}, {"endDate", Text}},
       [](CommandCall& c) -> Result<json> {
         return json(get_remaining_seconds(c.args.text("startDate"), c.args.text("endDate")));
       }},
      {"get_elapsed_seconds",
       Sync,
       {{"startDate", Text}, {"endDate", Text}},
       [](CommandCall& c) -> Result<json> {
         return json(get_elapsed_seconds(c.args.text("startDate"), c.args.text("endDate")));
       }},
      {"start_presence_detector",
       Async,
       {{"cameraIndex", Text, Optional}},
       [&presence](CommandCall& c) {
         return as_reply(start_presence_detector(c.app, presence, c.args.opt_text("cameraIndex")));
       }},
      {"stop_presence_detector",
       Async,
       {},
       [&presence](CommandCall& c) -> Result<json> {
         return json(stop_presence_detector(c.app, *presence));
       }},
      {"is_presence_detector_running",
       Sync,
       {},
       [&presence](CommandCall&) -> Result<json> {
         return json(is_presence_detector_running(*presence));
       }},
      {"send_notification",
       Async,
       {{"title", Text}, {"body", Text}},
       [](CommandCall& c) {
         return as_reply(send_notification(c.app, c.args.text("title"), c.args.text("body")));
       }},
      {"schedule_invite_reminder",
       Async,
       {{"reminderType", Text}, {"days", U64, Optional}},
       [](CommandCall& c) {
         return as_reply(
             schedule_invite_reminder(c.app, c.args.text("reminderType"), c.args.opt_u64("days")));
       }},
      {"reset_camera_permission",
       Sync,
       {{"origin", Text}},
       [](CommandCall& c) {
         return as_reply(reset_camera_permission(c.app, c.args.text("origin")));
       }},
  };
}

}  // namespace velmora
