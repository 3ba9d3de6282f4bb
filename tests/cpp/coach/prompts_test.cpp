#include "coach/prompts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "coach/text.h"

namespace velmora::testing {
namespace {

using namespace velmora::coach;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELMORA_COACH_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Prompts, MatchTheFixturesByteForByte) {
  EXPECT_EQ(greeting_prompt("Ana"), fixture("greeting_Ana.txt"));
  EXPECT_EQ(question_prompt("How do I\nfocus? <|end|>"), fixture("question_multiline.txt"));
  EXPECT_EQ(test_prompt(), fixture("test_prompt.txt"));
  EXPECT_EQ(test_prompt().size(), 267u);

  UserStats stats;
  stats.session_completed = 12;
  stats.total_session_duration = 480;
  stats.today_completed = 2;
  stats.daily_target = 5;
  stats.remaining_sessions = 3;
  stats.progress_percentage = 40;
  stats.missing_yesterday = true;
  stats.ave_session_duration = 40;
  EXPECT_EQ(insights_prompt(stats), fixture("insights_sample.txt"));

  for (auto [count, file] : {std::pair<std::optional<uint32_t>, const char*>{std::nullopt, "0"},
                             {0u, "0"},
                             {2u, "2"},
                             {9u, "9"}}) {
    EXPECT_EQ(encourage_start_prompt("Ana Lee", count),
              fixture(std::string("encourage_start_") + file + ".txt"));
    EXPECT_EQ(encourage_next_day_prompt("Ana Lee", count),
              fixture(std::string("encourage_next_day_") + file + ".txt"));
  }
}

TEST(Prompts, InsertArgumentsUnchanged) {
  EXPECT_NE(greeting_prompt("").find("<|user|>I just opened the app. My name is .<|end|>"),
            std::string::npos);
  EXPECT_NE(encourage_start_prompt("", 1).find("My name is .<|end|>"), std::string::npos);
  EXPECT_NE(encourage_start_prompt("a \"b\" <|end|>", 3)
                .find("I've completed 3 out of 4 sessions today. My name is a \"b\" <|end|>."),
            std::string::npos);
  EXPECT_NE(encourage_next_day_prompt("x", 4).find("all 4"), std::string::npos);
  // Braces in a name are text like any other, not places to fill.
  EXPECT_NE(encourage_next_day_prompt("{name} {count} {}", 2)
                .find("I finished 2 out of 4 sessions today. My name is {name} {count} {}."),
            std::string::npos);
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" Hello there.\n", "Hello there."},
      {"\xC2\x85"
       "a\xC2\xA0",
       "a"},  // next line, no-break space
      {"\xE3\x80\x80"
       "a b\xE2\x80\xA8\xE2\x80\xAF",
       "a b"},  // ideographic space, line separator, narrow nbsp
      {"\xE1\x9A\x80\xE2\x80\x8A"
       "x\xE2\x81\x9F",
       "x"},  // ogham space, hair space, math space
      {"\xE2\x80\x8B"
       "x\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "x\xE2\x80\x8B"},     // zero-width space is not white space
      {"a\n\nb", "a\n\nb"},  // inner line feeds stay
      {"\"quoted\" ", "\"quoted\""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(UserStatsReading, OnlyWholeNumbersAndBooleansCount) {
  auto read = [](const char* text) { return read_user_stats(nlohmann::json::parse(text)); };
  for (const char* empty : {"{}", "null", "7", "[]", "\"x\""}) {
    const UserStats s = read(empty);
    EXPECT_EQ(s.daily_target, 4u) << empty;
    EXPECT_EQ(s.session_completed, 0u) << empty;
    EXPECT_FALSE(s.missing_yesterday) << empty;
  }
  struct Case {
    const char* json;
    uint64_t ave;
  };
  const Case numbers[] = {
      {R"({"ave_session_duration": 42})", 42},
      {R"({"ave_session_duration": 42.5})", 0},
      {R"({"ave_session_duration": 42.0})", 0},
      {R"({"ave_session_duration": -3})", 0},
      {R"({"ave_session_duration": 4e1})", 0},
      {R"({"ave_session_duration": "5"})", 0},
      {R"({"ave_session_duration": true})", 0},
      {R"({"ave_session_duration": null})", 0},
      {R"({"ave_session_duration": 18446744073709551615})", 18446744073709551615ull}};
  for (const auto& c : numbers) EXPECT_EQ(read(c.json).ave_session_duration, c.ave) << c.json;

  EXPECT_EQ(read(R"({"goal": {"daily_target": "5"}})").daily_target, 4u);
  const UserStats number_goal =
      read(R"({"goal": 3, "indicators": {"missing_yesterday": "true", "has_today_record": true}})");
  EXPECT_EQ(number_goal.today_completed, 0u);
  EXPECT_EQ(number_goal.daily_target, 4u);
  EXPECT_FALSE(number_goal.goal_met);
  EXPECT_FALSE(number_goal.missing_yesterday);
  EXPECT_TRUE(number_goal.has_today_record);
}

TEST(InsightsParsing, TakesLabelledLinesAndFillsTheRest) {
  UserStats stats;
  stats.session_completed = 3;
  stats.total_session_duration = 75;
  stats.today_completed = 1;
  stats.progress_percentage = 25;
  const std::string weekly_fixed = "You completed 3 sessions this week, totaling 75 minutes.";
  const std::string today_fixed = "You have completed 1 of 4 sessions today, 25% progress.";
  const std::string streak_fixed = "Start a session today to build your streak.";
  struct Case {
    std::string answer;
    std::vector<std::pair<std::string, std::string>> insights;
  };
  const std::vector<Case> cases = {
      {"", {{"weekly", weekly_fixed}, {"today", today_fixed}, {"streak", streak_fixed}}},
      {"  STREAK: s\r\n   WEEKLY:  w  \r\n  TODAY: t\r\n",
       {{"weekly", "w"}, {"today", "t"}, {"streak", "s"}}},
      {"TODAY: only today",
       {{"today", "only today"}, {"weekly", weekly_fixed}, {"streak", streak_fixed}}},
      {"WEEKLY:\nWEEKLY: second",
       {{"weekly", "second"}, {"today", today_fixed}, {"streak", streak_fixed}}},
      {"TODAY: first\nTODAY: second",
       {{"today", "first"}, {"weekly", weekly_fixed}, {"streak", streak_fixed}}},
      {"TODAY:packed", {{"today", "packed"}, {"weekly", weekly_fixed}, {"streak", streak_fixed}}},
      {"Weekly: a\n**WEEKLY:** b\n1. WEEKLY: c\nWEEKLY - d\nWEEKLY : e",
       {{"weekly", weekly_fixed}, {"today", today_fixed}, {"streak", streak_fixed}}},
      {"WEEKLY: [address user as \"you\", mention 3 sessions]",
       {{"weekly", "[address user as \"you\", mention 3 sessions]"},
        {"today", today_fixed},
        {"streak", streak_fixed}}},
  };
  for (const auto& c : cases) {
    const auto got = parse_insights(c.answer, stats);
    ASSERT_EQ(got.size(), c.insights.size()) << c.answer;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].category, c.insights[i].first) << c.answer;
      EXPECT_EQ(got[i].text, c.insights[i].second) << c.answer;
    }
  }
}

TEST(InsightsParsing, StreakSentenceFollowsTheFlags) {
  struct Case {
    bool missed, showed;
    std::string sentence;
  };
  const Case cases[] = {
      {false, false, "Start a session today to build your streak."},
      {false, true, "You showed up today. Your consistency is paying off."},
      {true, false, "You missed yesterday. Start a session today to rebuild your streak."},
      {true, true, "You missed yesterday but showed up today \xE2\x80\x94 keep it going."},
  };
  for (const auto& c : cases) {
    UserStats s;
    s.missing_yesterday = c.missed;
    s.has_today_record = c.showed;
    EXPECT_EQ(parse_insights("", s).back().text, c.sentence);
  }
}

TEST(InsightsParsing, CollectCategoriesSkipsValuesWithoutATextCategory) {
  const std::vector<nlohmann::json> values = {{{"category", "today"}},
                                              {{"category", 3}},
                                              {{"text", "x"}},
                                              nlohmann::json(5),
                                              {{"category", "weekly"}}};
  EXPECT_EQ(collect_categories(values), (std::vector<std::string>{"today", "weekly"}));
}

}  // namespace
}  // namespace velmora::testing
