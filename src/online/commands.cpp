#include "base/command.h"
#include "online/plavex.h"
#include "online/profile.h"
#include "online/sign_in.h"
#include "online/slack.h"
#include "online/tracks.h"

namespace velmora {

namespace {

using nlohmann::json;

// A body's value as the reply: errors pass through unchanged.
template <class T>
Result<json> reply(Result<T> result) {
  if (!result) return fail(result.error());
  return json(std::move(*result));
}

Result<json> reply_null(Result<void> result) {
  if (!result) return fail(result.error());
  return json();
}

}  // namespace

void register_online_commands(CommandRegistry& registry) {
  registry["exchange_code_for_token"] = [](CommandCall& call) {
    return reply_null(online::exchange_code_for_token(call.app, call.args.text("code")));
  };
  registry["who_am_i"] = [](CommandCall& call) {
    return reply(online::fetch_user_profile(call.app));
  };
  registry["set_presence"] = [](CommandCall& call) {
    return reply(online::set_presence(call.app, call.args.u64("duration")));
  };
  registry["open_slack_oauth"] = [](CommandCall& call) {
    return reply(online::open_slack_oauth(call.app, call.args.text("clientId"),
                                          call.args.text("redirectUri"),
                                          call.args.text("userScope")));
  };
  registry["sync_org_uuid"] = [](CommandCall& call) {
    return reply_null(online::sync_org_uuid(call.app));
  };
  registry["get_huddles"] = [](CommandCall& call) { return reply(online::get_huddles(call.app)); };
  registry["get_tasks"] = [](CommandCall& call) {
    return reply(online::get_tasks(call.app, call.args.i32("huddleId")));
  };
  registry["get_tracks"] = [](CommandCall& call) { return reply(online::get_tracks(call.app)); };
  registry["download_track"] = [](CommandCall& call) {
    return reply(online::download_track(call.app, call.args.i64("trackId")));
  };
}

}  // namespace velmora
