#include "coach/model_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "coach_test_support.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

class ModelFolder : public ::testing::Test {
 protected:
  TempDir dir;
  FakeApp app{dir.path()};
  fs::path models = app.folders().exe_dir / "models";
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  std::vector<std::string> listed() {
    auto r = coach::get_downloaded_models(app);
    EXPECT_TRUE(r) << r.error();
    auto names = r->get<std::vector<std::string>>();
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ModelFolder, ListsFoldersWithATokenizerAndAGgufEntry) {
  LogCapture logs;
  EXPECT_TRUE(listed().empty());  // no models folder
  fs::create_directories(models);
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(logs.lines().empty());

  touch(models / "ok" / "tokenizer.json");
  touch(models / "ok" / "m.gguf");
  touch(models / "no-tokenizer" / "m.gguf");
  touch(models / "upper" / "tokenizer.json");
  touch(models / "upper" / "m.GGUF");
  touch(models / "bare" / "tokenizer.json");
  touch(models / "bare" / ".gguf");  // nothing before the extension
  touch(models / "subdir" / "tokenizer.json");
  fs::create_directories(models / "subdir" / "x.gguf");
  touch(models / "partial" / "tokenizer.json");
  touch(models / "partial" / "m.gguf");  // a file cut short still counts by name
  touch(models / "plain.gguf");
  fs::create_directory_symlink(models / "ok", models / "link");
  touch(dir.path() / "elsewhere" / "tokenizer.json");
  touch(dir.path() / "elsewhere" / "m.gguf");
  fs::create_directory_symlink(dir.path() / "elsewhere", models / "outside");
  touch(models / "linked-tokenizer" / "m.gguf");
  fs::create_symlink(dir.path() / "elsewhere" / "tokenizer.json",
                     models / "linked-tokenizer" / "tokenizer.json");
  touch(models / "bad\xFFname" / "tokenizer.json");
  touch(models / "bad\xFFname" / "m.gguf");

  EXPECT_EQ(listed(), (std::vector<std::string>{"linked-tokenizer", "ok", "partial", "subdir"}));
}

TEST_F(ModelFolder, UnlistableModelsFolderIsEmptyWithAWarning) {
  touch(models);  // a file where the folder should be
  LogCapture logs;
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{
                "WARN Failed to read models directory: Not a directory (os error 20)"});
}

TEST_F(ModelFolder, UnknownExecutableFolderFailsListingAndDeletionWithItsCause) {
  touch(models / "ok" / "tokenizer.json");
  touch(models / "ok" / "m.gguf");
  for_each_lost_exe(app, "Cannot get current exe: ", "Cannot resolve current exe parent",
                    [&](const std::string& error) {
                      EXPECT_EQ(coach::get_downloaded_models(app).error(), error);
                      EXPECT_EQ(coach::delete_model(app, "ok").error(), error);
                      EXPECT_EQ(coach::delete_model(app, "..").error(), error);
                    });
  EXPECT_TRUE(fs::exists(models / "ok" / "m.gguf"));
}

TEST_F(ModelFolder, DeletesOneFolderAndNothingElse) {
  touch(models / "ok" / "m.gguf");
  touch(dir.path() / "keep" / "precious");
  fs::create_directory_symlink(dir.path() / "keep", models / "ok" / "inner-link");
  fs::create_directory_symlink(dir.path() / "keep", models / "outer-link");
  touch(models / "plain");
  touch(dir.path() / "exe" / "sibling");

  struct Case {
    std::string name, error;
  };
  const Case refused[] = {
      {"", "Model folder not found: "},
      {".", "Model folder not found: ."},
      {"..", "Model folder not found: .."},
      {"a/b", "Model folder not found: a/b"},
      {"../exe", "Model folder not found: ../exe"},
      {"a\\b", "Model folder not found: a\\b"},
      {"c:", "Model folder not found: c:"},
      {"none", "Model folder not found: none"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(coach::delete_model(app, c.name).error(), c.error) << c.name;
  EXPECT_EQ(coach::delete_model(app, "plain").error(),
            "Failed to delete model folder: Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(models / "plain"));

  LogCapture logs;
  ASSERT_TRUE(coach::delete_model(app, "ok"));
  EXPECT_FALSE(fs::exists(models / "ok"));
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{"INFO Deleted model folder: " + (models / "ok").string()});
  ASSERT_TRUE(coach::delete_model(app, "outer-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(models / "outer-link")));
  EXPECT_TRUE(fs::exists(dir.path() / "keep" / "precious"));  // links were removed as links
  EXPECT_TRUE(fs::exists(dir.path() / "exe" / "sibling"));
}

}  // namespace
}  // namespace velmora::testing
