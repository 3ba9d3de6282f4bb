#include "coach/coaching.h"

#include <cstdlib>
#include <system_error>

#include "base/logging.h"
#include "coach/backend.h"
#include "coach/generation.h"
#include "coach/model.h"
#include "coach/prompts.h"
#include "coach/text.h"

namespace velmora::coach {
namespace fs = std::filesystem;

namespace {

// Loads the model at `path`, runs one generation and frees the model.
Result<std::string> generate_once(const fs::path& path, const std::string& prompt, uint32_t limit) {
  auto model = load_model(path);
  if (!model) return fail(model.error());
  return generate_text(*model, prompt, limit);
}

Result<std::string> trimmed_answer(App& app, const std::string& prompt, uint32_t limit) {
  auto path = active_model_path(app);
  if (!path) return fail(path.error());
  auto answer = generate_once(*path, prompt, limit);
  if (!answer) return fail(answer.error());
  return trim_white_space(*answer);
}

}  // namespace

Result<std::string> ai_greet_user(App& app, const std::string& user_name) {
  return trimmed_answer(app, greeting_prompt(user_name), 50);
}

Result<std::string> ai_ask(App& app, const std::string& prompt) {
  auto path = active_model_path(app);
  if (!path) return fail(path.error());
  log::info(kAgentTarget, "Model Path: {}", path->string());
  auto answer = generate_once(*path, question_prompt(prompt), 100);
  if (!answer) return fail(answer.error());
  return trim_white_space(*answer);
}

Result<nlohmann::json> ai_generate_insights(App& app, const nlohmann::json& user_stats) {
  auto path = active_model_path(app);
  if (!path) return fail(path.error());
  // The model is loaded before the statistics are read, as every request does.
  auto model = load_model(*path);
  if (!model) return fail(model.error());
  const UserStats stats = read_user_stats(user_stats);
  auto answer = generate_text(*model, insights_prompt(stats), 150);
  { const Model done = std::move(*model); }  // the model is freed before its answer is read
  if (!answer) return fail(answer.error());
  nlohmann::json reply = nlohmann::json::array();
  for (const auto& insight : parse_insights(*answer, stats))
    reply.push_back({{"category", insight.category}, {"text", insight.text}});
  return reply;
}

Result<std::string> generate_encourage_start_message(App& app, const std::string& user_name,
                                                     std::optional<uint32_t> sessions_today) {
  return trimmed_answer(app, encourage_start_prompt(user_name, sessions_today), 50);
}

Result<std::string> generate_encourage_next_day_message(App& app, const std::string& user_name,
                                                        std::optional<uint32_t> sessions_today) {
  return trimmed_answer(app, encourage_next_day_prompt(user_name, sessions_today), 50);
}

Result<fs::path> test_model_file(App& app) {
  if (const char* named = std::getenv("VELMORA_TEST_MODEL_PATH"); named && *named)
    return fs::path(named);
  auto models = models_folder(app.folders());
  if (!models) return fail(models.error());
  return *models / "Phi-4-mini-instruct-Q4_K_M" / "microsoft_Phi-4-mini-instruct-Q4_K_M.gguf";
}

Result<std::string> test_model(const fs::path& model_path) {
  log::info(kAgentTarget, "=== Starting coach session ===");
  std::error_code ec;
  if (const auto status = fs::status(model_path, ec); ec || !fs::exists(status))
    return fail("Model file not found at: " + model_path.string());
  const auto size = fs::file_size(model_path, ec);
  if (ec)
    return fail(fmt::format("Cannot read metadata: {} (os error {})", ec.message(), ec.value()));
  log::info(kAgentTarget, "Model size: {} MB", mebibytes(size));
  ensure_llama_backend();
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = 999;
  llama_model* loaded = llama_model_load_from_file(model_path.c_str(), params);
  if (!loaded) return fail("Failed to load model: null result from llama cpp");
  Model model(loaded);
  log::info(kAgentTarget, "Model loaded!");
  auto answer = generate_text(model, test_prompt(), 120);
  if (!answer) return fail(answer.error());
  std::string greeting = trim_white_space(*answer);
  log::info(kAgentTarget, "Coach: {}", greeting);
  log::info(kAgentTarget, "=== Done ===");
  return greeting;
}

}  // namespace velmora::coach
