#include "base/command.h"
#include "coach/coaching.h"
#include "coach/download.h"
#include "coach/model_folder.h"
#include "coach/tts.h"

namespace velmora {
namespace {

Result<nlohmann::json> as_json(Result<std::string> text) {
  if (!text) return fail(text.error());
  return nlohmann::json(std::move(*text));
}

}  // namespace

void register_coach_commands(CommandRegistry& registry) {
  registry["ai_greet_user"] = [](CommandCall& c) {
    return as_json(coach::ai_greet_user(c.app, c.args.text("userName")));
  };
  registry["ai_ask"] = [](CommandCall& c) {
    return as_json(coach::ai_ask(c.app, c.args.text("prompt")));
  };
  registry["ai_generate_insights"] = [](CommandCall& c) {
    return coach::ai_generate_insights(c.app, c.args.json("userStats"));
  };
  registry["ai_encourage_start"] = [](CommandCall& c) {
    return as_json(coach::generate_encourage_start_message(c.app, c.args.text("userName"),
                                                           c.args.opt_u32("sessionCompleted")));
  };
  registry["ai_encourage_next_day"] = [](CommandCall& c) {
    return as_json(coach::generate_encourage_next_day_message(c.app, c.args.text("userName"),
                                                              c.args.opt_u32("sessionCompleted")));
  };
  registry["test_model"] = [](CommandCall&) {
    return as_json(coach::test_model(VELMORA_TEST_MODEL_PATH));
  };
  registry["download_model"] = [](CommandCall& c) {
    return as_json(coach::download_model(c.app, c.args.i64("modelId")));
  };
  registry["cancel_model_download"] = [](CommandCall&) { return coach::cancel_model_download(); };
  registry["get_downloaded_models"] = [](CommandCall& c) {
    return coach::get_downloaded_models(c.app);
  };
  registry["delete_model"] = [](CommandCall& c) {
    return coach::delete_model(c.app, c.args.text("folderName"));
  };
  registry["run_piper_to_file"] = [](CommandCall& c) {
    return as_json(coach::run_piper_to_file(c.app, c.args.text("text")));
  };
}

}  // namespace velmora
