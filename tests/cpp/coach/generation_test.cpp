#include "coach/generation.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/cores.h"
#include "coach/model.h"
#include "coach_test_support.h"
#include "pinned_thread.h"

namespace velmora::testing {
namespace {

using coach::generate_text;

// One model serves every case: each trigger tag that ends a prompt starts a
// scripted answer of its own.
TinyModelSpec scripted_model() {
  TinyModelSpec spec;
  for (const char* t : {"<t:eog>", "<t:split>", "<t:pipe>", "<t:loop>", "<t:order>", "<t:nl>",
                        "<t:cut3>", "<t:cont>", "<t:long>"})
    spec.tokens.push_back({t, TokenKind::user_defined});
  spec.next = {
      // After the assistant tag: " Great work today" and the end tag.
      {"<|assistant|>", spm("Great")},
      {spm("Great"), spm("work")},
      {spm("work"), spm("today")},
      {spm("today"), "<|end|>", TokenKind::control},
      {"<t:eog>", "</s>"},
      // " Keep", " going <|", "end|>": the marker arrives in halves.
      {"<t:split>", spm("Keep")},
      {spm("Keep"), spm("going") + spm("<|")},
      {spm("going") + spm("<|"), "end|>"},
      {"<t:pipe>", spm("x|>y")},
      {"<t:loop>", spm("la")},
      {spm("la"), spm("la")},
      // A bare "<|" stands before a full tag in the same piece.
      {"<t:order>", spm("a<|b<|user|>c")},
      // The newline token, then a byte token, which adds nothing.
      {"<t:nl>", "<0x0A>"},
      {"<0x0A>", "<0x41>"},
      // The first two bytes of "€" (E2 82 AC), and a lone continuation byte.
      {"<t:cut3>", "\xE2\x82"},
      {"<t:cont>",
       "\x80"
       "abc"},
      // A piece longer than the first buffer of 8 bytes.
      {"<t:long>", spm("extraordinarily")},
  };
  return spec;
}

class Generation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const auto path = dir_->path() / "tiny.gguf";
    ASSERT_EQ(write_tiny_model(path, scripted_model()), "");
    auto model = coach::load_model(path);
    ASSERT_TRUE(model) << model.error();
    model_ = new coach::Model(std::move(*model));
  }
  static void TearDownTestSuite() {
    delete model_;
    delete dir_;
  }
  static std::string chat(const std::string& tail) {
    return "<|system|>s<|end|>\n<|user|>u<|end|>\n<|assistant|>" + tail;
  }

  static TempDir* dir_;
  static coach::Model* model_;
};
TempDir* Generation::dir_ = nullptr;
coach::Model* Generation::model_ = nullptr;

TEST_F(Generation, AnswersAndStops) {
  struct Case {
    std::string tail;
    uint32_t limit;
    std::string answer;
  };
  const Case cases[] = {
      {"", 50, " Great work today"},      // the end tag is a control token that ends the turn
      {"<t:eog>", 50, ""},                // end of generation first
      {"<t:split>", 50, " Keep going "},  // cut at "<|" before "end|>" is sampled
      {"<t:pipe>", 50, " x"},             // "|>" without "<|"
      {"<t:loop>", 3, " la la la"},       // the limit, uncut and untrimmed
      {"<t:loop>", 0, ""},                // limit 0: the prompt is decoded, nothing sampled
      {"<t:order>", 50, " a<|b"},         // a full tag wins over a bare half before it
      {"<t:nl>", 50, "\n"},               // newline token gives a line feed, byte tokens nothing
      {"<t:long>", 50, " extraordinarily"},
  };
  for (const auto& c : cases) {
    auto answer = generate_text(*model_, chat(c.tail), c.limit);
    ASSERT_TRUE(answer) << c.tail << ": " << answer.error();
    EXPECT_EQ(*answer, c.answer) << c.tail;
  }
}

TEST_F(Generation, RefusesPiecesThatAreNotUtf8) {
  struct Case {
    std::string tail, error;
  };
  const Case cases[] = {
      {"<t:cut3>", "incomplete utf-8 byte sequence from index 0"},
      {"<t:cont>", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    auto answer = generate_text(*model_, chat(c.tail), 50);
    ASSERT_FALSE(answer) << c.tail;
    EXPECT_EQ(answer.error().rfind("Failed to decode: ", 0), 0u) << answer.error();
    EXPECT_NE(answer.error().find(c.error), std::string::npos) << answer.error();
  }
}

TEST_F(Generation, PromptLengthAndContextLimits) {
  // The start-of-text token plus n tags: n + 1 prompt tokens.
  auto tags = [](int n) {
    std::string p;
    for (int i = 0; i < n - 1; ++i) p += "<|user|>";
    return p + "<t:loop>";
  };
  auto full = generate_text(*model_, tags(511), 2);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, " la la");

  auto over = generate_text(*model_, tags(512), 2);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Failed to add token: Insufficient Space of 512");

  auto context = generate_text(*model_, tags(511), 1600);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error(), "Failed to decode: Decode Error 1: NoKvCacheSlot");

  // The context the model keeps starts empty again: a full one from the call before holds
  // nothing for the next.
  auto after = generate_text(*model_, chat(""), 50);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, " Great work today");
  auto full_again = generate_text(*model_, tags(511), 2);
  ASSERT_TRUE(full_again) << full_again.error();
  EXPECT_EQ(*full_again, " la la");
}

TEST_F(Generation, CallsAtOnceOnOneModel) {
  std::vector<std::thread> callers;
  std::vector<Result<std::string>> answers(4, fail("not run"));
  for (size_t i = 0; i < answers.size(); ++i)
    callers.emplace_back([&, i] { answers[i] = generate_text(*model_, chat("<t:loop>"), 20); });
  for (auto& t : callers) t.join();
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += " la";
  for (const auto& a : answers) {
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, twenty);
  }
}

TEST_F(Generation, ACallMakesItsOwnContextWhileAnotherHoldsTheKeptOne) {
  ASSERT_TRUE(generate_text(*model_, chat(""), 50));
  // As a call still running would: the kept context is out of the model.
  coach::ContextPtr running = model_->take_context();
  ASSERT_TRUE(running);
  const llama_context* first = running.get();

  auto answer = generate_text(*model_, chat(""), 50);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, " Great work today");

  // The later call gave its own back first; the running one's is then freed, not kept beside it.
  model_->keep_context(std::move(running));
  coach::ContextPtr kept = model_->take_context();
  ASSERT_TRUE(kept);
  EXPECT_NE(kept.get(), first);
  EXPECT_FALSE(model_->take_context()) << "one context is kept, not two";
  model_->keep_context(std::move(kept));
}

TEST_F(Generation, ComputesOnTheCoresTheCallMayUse) {
  // As in a process started on one core: a new context, then the kept one on two cores.
  auto threads_after_call = [&](unsigned cores) {
    std::pair<int32_t, int32_t> threads{-1, -1};
    const bool ran = run_pinned(cores, [&] {
      ASSERT_TRUE(generate_text(*model_, chat(""), 50));
      coach::ContextPtr kept = model_->take_context();
      ASSERT_TRUE(kept);
      threads = {llama_n_threads(kept.get()), llama_n_threads_batch(kept.get())};
      model_->keep_context(std::move(kept));
    });
    return ran ? threads : std::pair<int32_t, int32_t>{0, 0};
  };
  { coach::ContextPtr none = model_->take_context(); }
  EXPECT_EQ(threads_after_call(1), (std::pair<int32_t, int32_t>{1, 1}));
  const auto two = threads_after_call(2);
  if (two.first == 0) GTEST_SKIP() << "this process has one core";
  const auto cores = static_cast<int32_t>(std::min(2u, usable_cores()));
  EXPECT_EQ(two, (std::pair<int32_t, int32_t>{cores, cores}));
}

TEST(KeptContext, FreedWithItsModelAndNotReusedForAnother) {
  // Models freed and loaded in turn may come back at the same address; each must start afresh.
  TempDir dir;
  const auto path = dir.path() / "tiny.gguf";
  ASSERT_EQ(write_tiny_model(path, scripted_model()), "");
  for (int i = 0; i < 3; ++i) {
    auto model = coach::load_model(path);
    ASSERT_TRUE(model) << model.error();
    auto answer = generate_text(*model, "<|assistant|>", 50);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, " Great work today");
  }
}

TEST(KeptContext, AModelIsFreedWithItsContextWhileAnotherAnswers) {
  TempDir dir;
  const auto path = dir.path() / "tiny.gguf";
  ASSERT_EQ(write_tiny_model(path, scripted_model()), "");
  auto freed = coach::load_model(path);
  auto answering = coach::load_model(path);
  ASSERT_TRUE(freed && answering);
  ASSERT_TRUE(generate_text(*freed, "<|assistant|>", 50));  // now it keeps a context

  Result<std::string> answer = fail("not run");
  std::thread call([&] { answer = generate_text(*answering, "<t:loop>", 400); });
  { const coach::Model gone = std::move(*freed); }
  call.join();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->size(), 400u * 3);
  auto again = generate_text(*answering, "<|assistant|>", 50);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, " Great work today");
}

TEST_F(Generation, RefusesPromptsWithNul) {
  auto answer = generate_text(*model_, std::string("ab\0c", 4), 5);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Failed to tokenize: nul byte found in provided data at position: 2");
}

TEST(StopMarkers, CutAtTheFirstMarkerOfTheList) {
  struct Case {
    std::string in, out;
    bool cut;
  };
  const Case cases[] = {
      {"plain", "plain", false},
      {"a<|end|>b", "a", true},
      {"a|>b<|user|>", "a|>b", true},
      {"x<|y", "x", true},
      {"x|>y", "x", true},
      {"<|assistant|>", "", true},
      {"a<|system|>b<|end|>", "a<|system|>b", true},
      {"a<|end|>b<|end|>c", "a", true},  // the first occurrence of a repeated marker
      {"x|>y|>z", "x", true},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(coach::cut_at_stop_marker(s), c.cut) << c.in;
    EXPECT_EQ(s, c.out) << c.in;
  }
}

}  // namespace
}  // namespace velmora::testing
