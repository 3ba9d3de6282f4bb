#include "coach/model.h"

#include <gtest/gtest.h>

#include <fstream>

#include "coach_test_support.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class ActiveModel : public ::testing::Test {
 protected:
  TempDir dir;
  FakeApp app{dir.path()};
  fs::path models = app.folders().exe_dir / "models";
};

TEST_F(ActiveModel, ResolvesBothSeparatorsAndValidatesTheFile) {
  write_file(models / "phi" / "model.gguf", "GGUF+");
  for (const char* stored : {"phi/model.gguf", "phi\\model.gguf"}) {
    EXPECT_TRUE(app.store().set("ai_active_model", stored));
    LogCapture logs;
    auto path = coach::active_model_path(app);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, models / "phi" / "model.gguf");
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], std::string("INFO Active model from store: ") + stored);
    EXPECT_EQ(lines[1], "INFO Using model at: " + path->string());
    EXPECT_EQ(lines[2], "INFO Model file size: 0.00 MB");
    EXPECT_EQ(lines[3], "INFO GGUF magic number validated successfully");
    EXPECT_EQ(lines[4],
              "INFO Path length: " + std::to_string(path->string().size()) + " characters");
    EXPECT_EQ(lines[5], "INFO Successfully read 5 bytes from model file for validation");
  }
}

TEST_F(ActiveModel, RefusesBadChoicesAndBadFiles) {
  write_file(models / "empty" / "m.gguf", "");
  write_file(models / "two" / "m.gguf", "GG");
  write_file(models / "ggml" / "m.gguf", "GGMLxxxxxxxxxxxx");
  write_file(models / "bytes" / "m.gguf", "\xFF\xFEGU");
  fs::create_directories(models / "phi");
  write_file(models / "phi" / "ok.gguf", "GGUF+");
  struct Case {
    nlohmann::json stored;
    std::string error;
    void (*folders)(Folders&) = nullptr;
  };
  const std::string format = ". Expected format: folder_name/model_file.gguf";
  const Folders kept = app.folders();
  const Case cases[] = {
      {nullptr, "No active model configured in store.json"},
      {3, "No active model configured in store.json"},
      {nullptr, "No active model configured in store.json", lose_exe_path},
      {"phi/ok.gguf", std::string("Cannot get current exe: ") + kExeUnreadable, lose_exe_path},
      {"phi/ok.gguf", "Cannot resolve current exe parent", lose_exe_folder},
      {"model.gguf", "Cannot resolve current exe parent", lose_exe_folder},
      {"model.gguf", "Invalid model path format: model.gguf" + format},
      {"a/b/model.gguf", "Invalid model path format: a/b/model.gguf" + format},
      {"a//model.gguf", "Invalid model path format: a//model.gguf" + format},
      {"none/m.gguf", "Model file not found at: " + (models / "none" / "m.gguf").string() +
                          ". Please download the model first."},
      {"phi/", "Path exists but is not a file: " + (models / "phi" / "").string()},
      {"empty/m.gguf", "Model file is empty (0 bytes): " + (models / "empty" / "m.gguf").string()},
      {"two/m.gguf", "Cannot read file header: failed to fill whole buffer"},
      {"ggml/m.gguf",
       "Invalid GGUF file: magic number mismatch. Expected 'GGUF', got 'GGML'. File may be "
       "corrupted. "
       "File size: 0.00 MB. Please re-download the model."},
      {"bytes/m.gguf",
       "Invalid GGUF file: magic number mismatch. Expected 'GGUF', got "
       "'\xEF\xBF\xBD\xEF\xBF\xBDGU'. "
       "File may be corrupted. File size: 0.00 MB. Please re-download the model."},
  };
  for (const auto& c : cases) {
    app.edit_folders() = kept;
    if (c.folders) c.folders(app.edit_folders());
    EXPECT_TRUE(app.store().set("ai_active_model", c.stored));
    auto path = coach::active_model_path(app);
    ASSERT_FALSE(path) << c.stored;
    EXPECT_EQ(path.error(), c.error);
  }
  app.edit_folders() = kept;
  app.store().remove("ai_active_model");
  EXPECT_EQ(coach::active_model_path(app).error(), "No active model configured in store.json");
}

TEST_F(ActiveModel, SizeIsShownInMebibytesWithTwoDecimals) {
  write_file(models / "big" / "m.gguf", "GGML" + std::string(1572864 - 4, 'x'));
  EXPECT_TRUE(app.store().set("ai_active_model", "big/m.gguf"));
  EXPECT_NE(coach::active_model_path(app).error().find("File size: 1.50 MB."), std::string::npos);
}

TEST(LoadModel, FailsWithoutAModelAndLogsItsSteps) {
  TempDir dir;
  write_file(dir.path() / "bad.gguf", "GGUF garbage that is no model");
  LogCapture logs;
  auto model = coach::load_model(dir.path() / "bad.gguf");
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error(), "Failed to load model: null result from llama cpp");
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO Loading model from: \"" + (dir.path() / "bad.gguf").string() + "\"");
  EXPECT_EQ(lines[1], "INFO Attempting to load model with GPU acceleration (n_gpu_layers=999)");

  EXPECT_EQ(
      coach::load_model(fs::path(std::string("a\0b", 3))).error(),
      "Failed to load model: null byte in string nul byte found in provided data at position: 1");
  EXPECT_EQ(coach::load_model(fs::path("bad\xFF.gguf")).error(),
            "Failed to load model: failed to convert path \"bad\\xFF.gguf\" to str");
}

TEST(LoadModel, LoadsTheTinyModel) {
  TempDir dir;
  ASSERT_EQ(write_tiny_model(dir.path() / "m.gguf", {}), "");
  LogCapture logs;
  auto model = coach::load_model(dir.path() / "m.gguf");
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(logs.lines().back(),
            "INFO Model loaded successfully from: \"" + (dir.path() / "m.gguf").string() + "\"");
}

TEST(AiEnabled, OnlyTheJsonValueTrue) {
  TempDir dir;
  FakeApp app(dir.path());
  EXPECT_FALSE(coach::is_ai_enabled(app));
  const std::pair<nlohmann::json, bool> cases[] = {
      {true, true}, {false, false}, {"true", false}, {1, false}, {nullptr, false}};
  for (const auto& [value, enabled] : cases) {
    EXPECT_TRUE(app.store().set("ai_enabled", value));
    EXPECT_EQ(coach::is_ai_enabled(app), enabled) << value;
  }
}

}  // namespace
}  // namespace velmora::testing
