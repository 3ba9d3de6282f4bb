#include "coach/prompts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "coach/text.h"

namespace velmora::coach {
namespace {

std::string chat(std::string_view system, std::string_view user) {
  return fmt::format("<|system|>{}<|end|>\n<|user|>{}<|end|>\n<|assistant|>", system, user);
}

const char* const kCoachSystem =
    "You are an expert deep work coach with years of experience helping professionals achieve peak "
    "productivity. "
    "You analyze patterns, provide accountability, and deliver personalized guidance. Your "
    "responses are concise, "
    "data-driven, and action-oriented. You balance warmth with directness, celebrating wins while "
    "addressing "
    "challenges honestly.";

uint64_t read_unsigned(const nlohmann::json& object, const char* key, uint64_t fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  // A whole number of 0 or more; a fraction (also 25.0), a sign or an exponent is not.
  if (it == object.end() || !it->is_number_integer()) return fallback;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  const auto v = it->get<int64_t>();
  return v < 0 ? fallback : static_cast<uint64_t>(v);
}

bool read_flag(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

std::string streak_sentence(const UserStats& s) {
  if (s.missing_yesterday && s.has_today_record)
    return "You missed yesterday but showed up today \xE2\x80\x94 keep it going.";
  if (s.missing_yesterday)
    return "You missed yesterday. Start a session today to rebuild your streak.";
  if (s.has_today_record) return "You showed up today. Your consistency is paying off.";
  return "Start a session today to build your streak.";
}

// The lines of the answer: split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// The day so far, as the encourage messages tell it apart.
enum class Case { NotStarted, Partial, AllDone };
Case case_of(std::optional<uint32_t> count) {
  const uint32_t c = count.value_or(0);
  if (c == 0) return Case::NotStarted;
  return c < kDailySessionTarget ? Case::Partial : Case::AllDone;
}

// One encourage message: its system and user texts for each Case, in the order of Case, filled
// with {count}, {target} and {name}; and the instruction that closes its system part.
struct EncourageTexts {
  struct Texts {
    std::string_view system;
    std::string_view user;
  };
  std::array<Texts, 3> by_case;
  std::string_view closing;
};

constexpr EncourageTexts kEncourageStart = {
    {{
        {"The user has not started any focus session yet. Nudge them to begin their first "
         "session. Tone: gentle but direct.",
         "I haven't started any session yet today. My name is {name}."},
        {"The user has completed {count} out of {target} focus sessions today. Encourage them to "
         "keep going. Tone: calm, motivating, no pressure.",
         "I've completed {count} out of {target} sessions today. My name is {name}."},
        {"The user has completed all {target} focus sessions today. Congratulate them sincerely "
         "and tell them to rest. Tone: warm, proud, calm.",
         "I just finished all {target} sessions today. My name is {name}."},
    }},
    "No filler words.",
};

constexpr EncourageTexts kEncourageNextDay = {
    {{
        {"The user did not start any focus session today at all. Acknowledge it without guilt, "
         "remind them tomorrow is a fresh start. Tone: warm, non-judgmental.",
         "I didn't start any session today. My name is {name}."},
        {"The user completed {count} out of {target} focus sessions today. Acknowledge the "
         "partial progress positively, and set up tomorrow. Tone: encouraging, no guilt, "
         "forward-looking.",
         "I finished {count} out of {target} sessions today. My name is {name}."},
        {"The user completed all {target} focus sessions today \xE2\x80\x94 a perfect day. "
         "Celebrate it and tell them to rest well tonight. Tone: proud, calm, warm.",
         "I completed all {target} sessions today. My name is {name}."},
    }},
    "Warm but not patronizing.",
};

std::string encourage_prompt(const EncourageTexts& message, std::string_view name,
                             std::optional<uint32_t> sessions_today) {
  const auto& texts = message.by_case[static_cast<size_t>(case_of(sessions_today))];
  // The name is an argument, never part of a format: braces in it stay as they are.
  const auto fill = [&](std::string_view text) {
    return fmt::format(fmt::runtime(text), fmt::arg("count", sessions_today.value_or(0)),
                       fmt::arg("target", kDailySessionTarget), fmt::arg("name", name));
  };
  return chat(fmt::format("You are a calm productivity coach inside a deep work app. {} One "
                          "sentence. No questions. No exclamation marks. {}",
                          fill(texts.system), message.closing),
              fill(texts.user));
}

}  // namespace

std::string greeting_prompt(std::string_view user_name) {
  return chat(
      "You are an upbeat productivity coach inside a deep work app. Greet the user by name and "
      "tell them to start "
      "their session. One sentence. No questions. No exclamation marks. Talk like a calm, "
      "confident human.",
      fmt::format("I just opened the app. My name is {}.", user_name));
}

std::string question_prompt(std::string_view message) {
  return chat(kCoachSystem, message);
}

std::string test_prompt() {
  return chat(
      "You are an upbeat productivity coach inside a deep work app. Greet the user and tell them "
      "to start their "
      "session. One sentence. No questions. No exclamation marks. Talk like a calm, confident "
      "human.",
      "I just opened the app.");
}

UserStats read_user_stats(const nlohmann::json& stats) {
  const auto& goal = member(stats, "goal");
  const auto& indicators = member(stats, "indicators");
  UserStats s;
  s.session_completed = read_unsigned(stats, "session_completed", 0);
  s.total_session_duration = read_unsigned(stats, "total_session_duration", 0);
  s.today_completed = read_unsigned(goal, "today_completed", 0);
  s.daily_target = read_unsigned(goal, "daily_target", 4);
  s.remaining_sessions = read_unsigned(goal, "remaining_sessions", 0);
  s.progress_percentage = read_unsigned(goal, "progress_percentage", 0);
  s.missing_yesterday = read_flag(indicators, "missing_yesterday");
  s.has_today_record = read_flag(indicators, "has_today_record");
  s.ave_session_duration = read_unsigned(stats, "ave_session_duration", 0);
  s.goal_met = read_flag(goal, "goal_met");
  return s;
}

std::string insights_prompt(const UserStats& s) {
  return fmt::format(
      "<|system|>You are a data-driven productivity coach speaking directly to the user. Address "
      "them as \"you\" in "
      "every insight. Generate exactly 3 insights based on the stats below. Each insight MUST "
      "reference the actual "
      "numbers from the data. Never be vague or generic. Each insight must be on its own line with "
      "this exact "
      "format:\n"
      "WEEKLY: [address user as \"you\", mention {0} sessions and {1} min total]\n"
      "TODAY: [address user as \"you\", mention {2} of {3} done, {4} left, {5}% progress]\n"
      "STREAK: [address user as \"you\", mention if yesterday was missed={6} and today showed "
      "up={7}]\n"
      "\n"
      "RULES:\n"
      "- Always use \"you\" or \"your\" \xE2\x80\x94 speak directly to the user\n"
      "- Max 15 words per insight\n"
      "- Include the actual numbers in the sentence\n"
      "- No emojis, no questions, no exclamation marks\n"
      "- Conversational tone, like a coach talking to you\n"
      "- No extra text before or after the 3 lines<|end|>\n"
      "<|user|>Sessions this week: {0}. Avg duration: {8} min. Total time: {1} min. Today: {2}/{3} "
      "({5}%). "
      "Remaining: {4}. Goal met: {9}. Showed up today: {7}. Missed yesterday: {6}.<|end|>\n"
      "<|assistant|>",
      s.session_completed, s.total_session_duration, s.today_completed, s.daily_target,
      s.remaining_sessions, s.progress_percentage, s.missing_yesterday, s.has_today_record,
      s.ave_session_duration, s.goal_met);
}

std::vector<Insight> parse_insights(std::string_view answer, const UserStats& stats) {
  struct Label {
    std::string_view prefix;
    const char* category;
  };
  static constexpr Label labels[] = {
      {"WEEKLY:", "weekly"}, {"TODAY:", "today"}, {"STREAK:", "streak"}};
  const std::string trimmed = trim_white_space(answer);
  const auto lines = lines_of(trimmed);
  std::vector<nlohmann::json> found;
  for (const Label& label : labels) {
    for (std::string_view raw : lines) {
      const std::string line = trim_white_space(raw);
      if (line.rfind(label.prefix, 0) != 0) continue;
      std::string rest = trim_white_space(std::string_view(line).substr(label.prefix.size()));
      if (rest.empty()) continue;
      found.push_back({{"category", label.category}, {"text", std::move(rest)}});
      break;
    }
  }
  const auto present = collect_categories(found);
  auto missing = [&](const char* category) {
    return std::find(present.begin(), present.end(), category) == present.end();
  };
  std::vector<Insight> out;
  for (const auto& f : found)
    out.push_back({f["category"].get<std::string>(), f["text"].get<std::string>()});
  if (missing("weekly"))
    out.push_back(
        {"weekly", fmt::format("You completed {} sessions this week, totaling {} minutes.",
                               stats.session_completed, stats.total_session_duration)});
  if (missing("today"))
    out.push_back({"today", fmt::format("You have completed {} of {} sessions today, {}% progress.",
                                        stats.today_completed, stats.daily_target,
                                        stats.progress_percentage)});
  if (missing("streak")) out.push_back({"streak", streak_sentence(stats)});
  return out;
}

std::vector<std::string> collect_categories(const std::vector<nlohmann::json>& insights) {
  std::vector<std::string> categories;
  for (const auto& insight : insights) {
    if (!insight.is_object()) continue;
    auto it = insight.find("category");
    if (it != insight.end() && it->is_string()) categories.push_back(it->get<std::string>());
  }
  return categories;
}

std::string encourage_start_prompt(std::string_view name, std::optional<uint32_t> sessions_today) {
  return encourage_prompt(kEncourageStart, name, sessions_today);
}

std::string encourage_next_day_prompt(std::string_view name,
                                      std::optional<uint32_t> sessions_today) {
  return encourage_prompt(kEncourageNextDay, name, sessions_today);
}

}  // namespace velmora::coach
