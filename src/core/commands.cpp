#include "app/command.h"
#include "core/camera_permission.h"
#include "core/desktop_notification.h"
#include "core/presence.h"
#include "core/timer.h"

namespace velmora {
namespace {

using nlohmann::json;

// A body's outcome as its reply: null for success without a value.
Result<json> reply(Result<void> outcome) {
  if (!outcome.ok()) return fail(outcome.error());
  return json();
}

Result<json> reply(Result<std::string> outcome) {
  if (!outcome.ok()) return fail(outcome.error());
  return json(std::move(outcome).value());
}

}  // namespace

void register_core_commands(CommandRegistry& r) {
  r["start_timer"] = [](CommandCall& c) -> Result<json> {
    start_timer(c.app, timer_handle(), c.args.u64("initialSeconds"));
    return json();
  };
  r["stop_timer"] = [](CommandCall&) { return reply(stop_timer(timer_handle())); };
  r["get_remaining_seconds"] = [](CommandCall& c) -> Result<json> {
    return json(get_remaining_seconds(c.args.text("startDate"), c.args.text("endDate")));
  };
  r["get_elapsed_seconds"] = [](CommandCall& c) -> Result<json> {
    return json(get_elapsed_seconds(c.args.text("startDate"), c.args.text("endDate")));
  };

  r["start_presence_detector"] = [](CommandCall& c) {
    return reply(start_presence_detector(c.app, presence_state(), c.args.opt_text("cameraIndex")));
  };
  r["stop_presence_detector"] = [](CommandCall& c) {
    return Result<json>(stop_presence_detector(c.app, *presence_state()));
  };
  r["is_presence_detector_running"] = [](CommandCall&) -> Result<json> {
    return json(is_presence_detector_running(*presence_state()));
  };

  r["send_notification"] = [](CommandCall& c) {
    return reply(send_notification(c.app, c.args.text("title"), c.args.text("body")));
  };
  r["schedule_invite_reminder"] = [](CommandCall& c) {
    return reply(
        schedule_invite_reminder(c.app, c.args.text("reminderType"), c.args.opt_u64("days")));
  };

  r["reset_camera_permission"] = [](CommandCall& c) {
    return reply(reset_camera_permission(c.app, c.args.text("origin")));
  };
}

}  // namespace velmora
