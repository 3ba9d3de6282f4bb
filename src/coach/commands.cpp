#include "coach/commands.h"

#include "coach/coaching.h"
#include "coach/model_folder.h"
#include "coach/tts.h"

namespace velmora {

CommandTable coach_commands(CoachState& state) {
  using enum ArgType;
  using enum Runs;
  auto& cancel = state.download_cancelled;
  return {
      {"ai_greet_user",
       Async,
       {{"userName", Text}},
       [](CommandCall& c) {
         return as_reply(coach::ai_greet_user(c.app, c.args.text("userName")));
       }},
      {"ai_generate_insights",
       Async,
       {{"userStats", Json}},
       [](CommandCall& c) { return coach::ai_generate_insights(c.app, c.args.json("userStats")); }},
      {"ai_ask",
       Async,
       {{"prompt", Text}},
       [](CommandCall& c) { return as_reply(coach::ai_ask(c.app, c.args.text("prompt"))); }},
      {"ai_encourage_start",
       Async,
       {{"userName", Text}, {"sessionCompleted", U32, Optional}},
       [](CommandCall& c) {
         return as_reply(coach::generate_encourage_start_message(
             c.app, c.args.text("userName"), c.args.opt_u32("sessionCompleted")));
       }},
      {"ai_encourage_next_day",
       Async,
       {{"userName", Text}, {"sessionCompleted", U32, Optional}},
       [](CommandCall& c) {
         return as_reply(coach::generate_encourage_next_day_message(
             c.app, c.args.text("userName"), c.args.opt_u32("sessionCompleted")));
       }},
      {"download_model",
       Async,
       {{"modelId", I64}},
       [&cancel](CommandCall& c) {
         return as_reply(coach::download_model(c.app, c.args.i64("modelId"), cancel));
       }},
      {"cancel_model_download",
       Sync,
       {},
       [&cancel](CommandCall&) { return coach::cancel_model_download(cancel); }},
      {"get_downloaded_models",
       Sync,
       {},
       [](CommandCall& c) { return coach::get_downloaded_models(c.app); }},
      {"delete_model",
       Sync,
       {{"folderName", Text}},
       [](CommandCall& c) { return coach::delete_model(c.app, c.args.text("folderName")); }},
      {"test_model",
       Async,
       {},
       [](CommandCall& c) {
         auto path = coach::test_model_file(c.app);
         return as_reply(path ? coach::test_model(*path) : fail(path.error()));
       }},
      {"run_piper_to_file",
       Sync,
       {{"text", Text}},
       [](CommandCall& c) {
         return as_reply(coach::run_piper_to_file(c.app, c.args.text("text")));
       }},
  };
}

}  // namespace velmora
