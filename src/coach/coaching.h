#pragma once
// The coach's texts: each request finds, checks and loads the active model,
// generates once and frees the model. No model is kept between requests.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/app.h"
#include "base/result.h"

namespace velmora::coach {

Result<std::string> ai_greet_user(App& app, const std::string& user_name);
Result<std::string> ai_ask(App& app, const std::string& prompt);
// Always three insights (weekly, today, streak) as an array of
// {"category", "text"} objects, unless the model cannot be run.
Result<nlohmann::json> ai_generate_insights(App& app, const nlohmann::json& user_stats);

Result<std::string> generate_encourage_start_message(App& app, const std::string& user_name,
                                                     std::optional<uint32_t> sessions_today);
Result<std::string> generate_encourage_next_day_message(App& app, const std::string& user_name,
                                                        std::optional<uint32_t> sessions_today);

// The developer's check of the whole generation path on a fixed model file.
Result<std::string> test_model(const std::filesystem::path& model_path);

// The file the developer's model test reads: the one `VELMORA_TEST_MODEL_PATH` names, or else the
// Phi-4 mini model in the models folder, where downloads put it.
Result<std::filesystem::path> test_model_file(App& app);

}  // namespace velmora::coach
