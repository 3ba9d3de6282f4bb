#include "coach/coaching.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "coach/backend.h"
#include "coach/prompts.h"
#include "coach_test_support.h"

namespace velmora::testing {
namespace {

// A model that answers every chat prompt with `answer` as one piece.
TinyModelSpec answering(const std::string& answer, std::vector<std::string> corpus = {}) {
  TinyModelSpec spec;
  spec.corpus = std::move(corpus);
  spec.next = {{"<|assistant|>", answer}};
  return spec;
}

class Coaching : public ::testing::Test {
 protected:
  TempDir dir;
  FakeApp app{dir.path()};
};

TEST_F(Coaching, GreetingAndQuestionAreTrimmed) {
  install_model(app, answering(" \xE2\x96\x81Hello\xE2\x96\x81"
                               "Ana.\n\n"));
  auto greeting = coach::ai_greet_user(app, "Ana");
  ASSERT_TRUE(greeting) << greeting.error();
  EXPECT_EQ(*greeting, "Hello Ana.");

  LogCapture logs;
  auto answer = coach::ai_ask(app, "How?\n<|end|>");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Hello Ana.");
  const auto lines = logs.lines();
  const auto model_path = app.folders().exe_dir / "models" / "tiny" / "tiny.gguf";
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO Model Path: " + model_path.string()),
            lines.end());
}

TEST_F(Coaching, WhiteSpaceOnlyAnswerIsAnEmptySuccess) {
  install_model(app, answering("\xE2\x96\x81\xE2\x96\x81"));
  auto answer = coach::generate_encourage_start_message(app, "Ana", 2);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "");
}

TEST_F(Coaching, FailuresPassTheirTextOn) {
  LogCapture logs;
  EXPECT_EQ(coach::ai_ask(app, "hi").error(), "No active model configured in store.json");
  EXPECT_TRUE(logs.lines().empty());  // no "Model Path" without a path
  EXPECT_EQ(coach::ai_greet_user(app, "x").error(), "No active model configured in store.json");
  EXPECT_EQ(coach::generate_encourage_next_day_message(app, "x", std::nullopt).error(),
            "No active model configured in store.json");
  EXPECT_EQ(coach::ai_generate_insights(app, {}).error(),
            "No active model configured in store.json");

  // A model file that does not load: the question has already logged its path.
  const auto broken = app.folders().exe_dir / "models" / "broken" / "m.gguf";
  std::filesystem::create_directories(broken.parent_path());
  std::ofstream(broken, std::ios::binary) << "GGUF garbage that is no model";
  EXPECT_TRUE(app.store().set("ai_active_model", "broken/m.gguf"));
  LogCapture load_logs;
  EXPECT_EQ(coach::ai_ask(app, "hi").error(), "Failed to load model: null result from llama cpp");
  const auto lines = load_logs.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO Model Path: " + broken.string()),
            lines.end());

  // A prompt beyond 512 tokens: every character of the tiny model's
  // vocabulary-less text is one byte token.
  install_model(app, answering("x"));
  EXPECT_EQ(coach::ai_ask(app, std::string(600, 'q')).error(),
            "Failed to add token: Insufficient Space of 512");
}

TEST_F(Coaching, InsightsTakeTheModelsLinesAndFillTheRest) {
  const auto stats =
      nlohmann::json::parse(R"({"session_completed": 5, "total_session_duration": 125,
      "goal": {"today_completed": 2, "daily_target": 4, "progress_percentage": 50},
      "indicators": {"missing_yesterday": true, "has_today_record": true}})");
  // The vocabulary holds the prompt's words so the prompt fits one batch.
  const std::string prompt = coach::insights_prompt(coach::read_user_stats(stats));
  install_model(app, answering("\xE2\x96\x81TODAY: You did 2 of 4.\r\n", {prompt}));
  auto insights = coach::ai_generate_insights(app, stats);
  ASSERT_TRUE(insights) << insights.error();
  EXPECT_EQ(*insights, nlohmann::json::parse(R"([
      {"category": "today", "text": "You did 2 of 4."},
      {"category": "weekly", "text": "You completed 5 sessions this week, totaling 125 minutes."},
      {"category": "streak", "text": "You missed yesterday but showed up today \u2014 keep it going."}])"));
  EXPECT_EQ((*insights)[0].begin().key(), "category");  // members in this order
}

TEST_F(Coaching, TheModelTestReadsTheNamedFileOrTheDownloadedPhi) {
  const char* saved = std::getenv("VELMORA_TEST_MODEL_PATH");
  const std::optional<std::string> before =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  const auto downloaded = app.folders().exe_dir / "models" / "Phi-4-mini-instruct-Q4_K_M" /
                          "microsoft_Phi-4-mini-instruct-Q4_K_M.gguf";
  struct Case {
    std::optional<std::string> named;
    std::filesystem::path file;
  };
  const Case cases[] = {
      {std::nullopt, downloaded},
      {"", downloaded},
      {"/elsewhere/m.gguf", "/elsewhere/m.gguf"},
  };
  for (const auto& c : cases) {
    if (c.named)
      ::setenv("VELMORA_TEST_MODEL_PATH", c.named->c_str(), 1);
    else
      ::unsetenv("VELMORA_TEST_MODEL_PATH");
    auto file = coach::test_model_file(app);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(*file, c.file) << c.named.value_or("(unset)");
  }
  if (before)
    ::setenv("VELMORA_TEST_MODEL_PATH", before->c_str(), 1);
  else
    ::unsetenv("VELMORA_TEST_MODEL_PATH");
}

TEST(TestModel, RunsTheWholePathOnAFixedFile) {
  TempDir dir;
  const auto path = dir.path() / "Phi" / "model.gguf";
  {
    // Each test runs in a process of its own under ctest, where the backend
    // starts out uninitialised.
    const bool started = coach::llama_backend_started();
    LogCapture logs;
    EXPECT_EQ(coach::test_model(path).error(), "Model file not found at: " + path.string());
    EXPECT_EQ(logs.lines(), std::vector<std::string>{"INFO === Starting coach session ==="});
    EXPECT_EQ(coach::llama_backend_started(), started) << "a failed check started the backend";
  }
  std::filesystem::create_directories(path.parent_path());
  ASSERT_EQ(write_tiny_model(path, answering("\xE2\x96\x81\xE2\x96\x81Welcome back.\n")), "");
  LogCapture logs;
  auto greeting = coach::test_model(path);
  ASSERT_TRUE(greeting) << greeting.error();
  EXPECT_EQ(*greeting, "Welcome back.");
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1].rfind("INFO Model size: 0.", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "INFO Model loaded!");
  EXPECT_EQ(lines[3], "INFO Coach: Welcome back.");
  EXPECT_EQ(lines[4], "INFO === Done ===");
  EXPECT_TRUE(coach::llama_backend_started());
}

}  // namespace
}  // namespace velmora::testing
