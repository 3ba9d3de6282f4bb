#include "online/commands.h"

#include "online/plavex.h"
#include "online/profile.h"
#include "online/sign_in.h"
#include "online/slack.h"
#include "online/tracks.h"

namespace velmora {

CommandTable online_commands(OnlineState& state) {
  using enum ArgType;
  using enum Runs;
  const auto& slack = state.slack;
  return {
      {"exchange_code_for_token",
       Async,
       {{"code", Text}},
       [](CommandCall& c) {
         return as_reply(online::exchange_code_for_token(c.app, c.args.text("code")));
       }},
      {"who_am_i",
       Async,
       {},
       [](CommandCall& c) { return as_reply(online::fetch_user_profile(c.app)); }},
      {"set_presence",
       Async,
       {{"duration", U64}},
       [&slack](CommandCall& c) {
         return as_reply(online::set_presence(c.app, slack, c.args.u64("duration")));
       }},
      {"open_slack_oauth",
       Sync,
       {{"clientId", Text}, {"redirectUri", Text}, {"userScope", Text}},
       [&slack](CommandCall& c) {
         return as_reply(online::open_slack_oauth(c.app, slack, c.args.text("clientId"),
                                                  c.args.text("redirectUri"),
                                                  c.args.text("userScope")));
       }},
      {"sync_org_uuid",
       Async,
       {},
       [](CommandCall& c) { return as_reply(online::sync_org_uuid(c.app)); }},
      {"get_huddles",
       Async,
       {},
       [](CommandCall& c) { return as_reply(online::get_huddles(c.app)); }},
      {"get_tasks",
       Async,
       {{"huddleId", I32}},
       [](CommandCall& c) { return as_reply(online::get_tasks(c.app, c.args.i32("huddleId"))); }},
      {"get_tracks", Async, {}, [](CommandCall& c) { return as_reply(online::get_tracks(c.app)); }},
      {"download_track",
       Async,
       {{"trackId", I64}},
       [](CommandCall& c) {
         return as_reply(online::download_track(c.app, c.args.i64("trackId")));
       }},
  };
}

}  // namespace velmora
