#pragma once
// The coach's chat prompts and the reading of the insights answer. Every
// prompt has the form "<|system|>…<|end|>\n<|user|>…<|end|>\n<|assistant|>".

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::coach {

std::string greeting_prompt(std::string_view user_name);
std::string question_prompt(std::string_view message);
// The developer's model test: a greeting without a name.
std::string test_prompt();

// The ten values of the insights prompt, read from the user's statistics.
struct UserStats {
  uint64_t session_completed = 0;
  uint64_t total_session_duration = 0;
  uint64_t today_completed = 0;
  uint64_t daily_target = 4;
  uint64_t remaining_sessions = 0;
  uint64_t progress_percentage = 0;
  bool missing_yesterday = false;
  bool has_today_record = false;
  uint64_t ave_session_duration = 0;
  bool goal_met = false;
};

// Only whole non-negative JSON numbers and JSON booleans count; anything
// else takes the default.
UserStats read_user_stats(const nlohmann::json& stats);
std::string insights_prompt(const UserStats& stats);

struct Insight {
  std::string category;  // "weekly", "today", "streak"
  std::string text;
};

// The labelled lines of the answer, then a fixed sentence for each category
// the answer lacks: always weekly, today and streak once each.
std::vector<Insight> parse_insights(std::string_view answer, const UserStats& stats);

// The `category` texts of the values, in order.
std::vector<std::string> collect_categories(const std::vector<nlohmann::json>& insights);

// Focus sessions that make a full day.
inline constexpr uint32_t kDailySessionTarget = 4;

std::string encourage_start_prompt(std::string_view user_name,
                                   std::optional<uint32_t> sessions_today);
std::string encourage_next_day_prompt(std::string_view user_name,
                                      std::optional<uint32_t> sessions_today);

}  // namespace velmora::coach
