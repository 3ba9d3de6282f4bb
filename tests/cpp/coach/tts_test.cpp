#include "coach/tts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "coach_test_support.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// A fake engine that records its arguments and input beside itself and
// ends with the code written in the file "code".
const char* const kRecordingEngine =
    "#!/bin/sh\n"
    "here=$(dirname \"$0\")\n"
    "printf '%s\\n' \"$@\" > \"$here/args\"\n"
    "cat > \"$here/stdin\"\n"
    "exit \"$(cat \"$here/code\" 2>/dev/null || echo 0)\"\n";
// Ends at once without reading its input.
const char* const kEarlyExitEngine = "#!/bin/sh\nexec 0<&-\nexit 0\n";

class Speech : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<FakeApp> app = std::make_unique<FakeApp>(dir.path() / "with blank");
  fs::path piper = app->folders().exe_dir / "binaries" / "piper";

  void install(const char* script) {
    fs::create_directories(piper);
    std::ofstream(piper / "piper") << script;
    fs::permissions(piper / "piper", fs::perms::owner_all);
  }
};

TEST_F(Speech, HandsTheTextToTheEngineByteForByte) {
  install(kRecordingEngine);
  LogCapture logs;
  for (const std::string text : {"Hello there.", "Two\nlines\n", ""}) {
    auto out = coach::run_piper_to_file(*app, text);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, (app->folders().app_local_data / "output.wav").string());
    EXPECT_EQ(read_file(piper / "stdin"), text);
  }
  EXPECT_EQ(read_file(piper / "args"),
            "-m\n" + (piper / "en_US-hfc_female-medium.onnx").string() + "\n-c\n" +
                (piper / "en_US-hfc_female-medium.json").string() + "\n-f\n" +
                (app->folders().app_local_data / "output.wav").string() + "\n");
  EXPECT_FALSE(fs::exists(app->folders().app_local_data / "output.wav"));  // success needs no file
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0].rfind(
                "INFO Spawned Piper at \"" + (piper / "piper").string() + "\" with model \"", 0),
            0u);
  EXPECT_EQ(lines[1].rfind("INFO Writing text to Piper stdin took ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("INFO Piper finished successfully in ", 0), 0u);
  EXPECT_NE(lines[2].find(". Output: \"" + (app->folders().app_local_data / "output.wav").string() +
                          "\""),
            std::string::npos);
}

TEST_F(Speech, ReportsTheEnginesExitCode) {
  install(kRecordingEngine);
  std::ofstream(piper / "code") << "3";
  LogCapture logs;
  EXPECT_EQ(coach::run_piper_to_file(*app, "x").error(), "Piper failed with exit code: 3");
  EXPECT_EQ(logs.lines().back().rfind("INFO Piper exited with failure after ", 0), 0u);
}

TEST_F(Speech, MissingEngine) {
  LogCapture logs;
  EXPECT_EQ(coach::run_piper_to_file(*app, "x").error(),
            "Failed to spawn Piper: No such file or directory");
  EXPECT_TRUE(fs::is_directory(app->folders().app_local_data));
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(Speech, FailuresBeforeTheEngineRuns) {
  install(kRecordingEngine);
  const Folders kept = app->folders();
  struct Case {
    const char* name;
    std::function<void(Folders&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"no local data folder", [](Folders& f) { f.app_local_data.clear(); },
       "Cannot get app local data dir: UnknownPath"},
      {"executable's path unknown", lose_exe_path,
       std::string("Cannot get current exe: ") + kExeUnreadable},
      {"executable's path without a folder", lose_exe_folder, "Cannot resolve current exe parent"},
  };
  for (const auto& c : cases) {
    app->edit_folders() = kept;
    c.change(app->edit_folders());
    LogCapture logs;
    EXPECT_EQ(coach::run_piper_to_file(*app, "x").error(), c.error) << c.name;
    EXPECT_TRUE(logs.lines().empty()) << c.name;
    EXPECT_FALSE(fs::exists(piper / "args")) << c.name;  // the engine never ran
  }
}

TEST_F(Speech, AnEngineThatCannotBeWaitedForIsAnError) {
  // With SIGCHLD ignored the system reaps the engine itself, so waiting for it fails.
  install(kEarlyExitEngine);
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
  LogCapture logs;
  const auto out = coach::run_piper_to_file(*app, "");
  ::sigaction(SIGCHLD, &before, nullptr);
  EXPECT_EQ(out.error(), "Wait error: No child processes (os error 10)");
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("INFO Writing text to Piper stdin took ", 0), 0u);
}

TEST_F(Speech, EngineThatStopsReadingEarly) {
  install(kEarlyExitEngine);
  const std::string large(4 << 20, 'a');
  EXPECT_EQ(coach::run_piper_to_file(*app, large).error(),
            "stdin error: Broken pipe (os error 32)");
}

TEST(SpeechEngineStandIn, WritesAWaveFile) {
  TempDir dir;
  const fs::path engine = fs::path(VELMORA_PIPER_DIR) / "piper";
  const fs::path out = dir.path() / "out.wav";
  const std::string cmd = "echo 'Time to focus.' | '" + engine.string() +
                          "' -m '" VELMORA_PIPER_DIR
                          "/en_US-hfc_female-medium.onnx' -c '" VELMORA_PIPER_DIR
                          "/en_US-hfc_female-medium.json' -f '" +
                          out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(out).substr(0, 4), "RIFF");
  EXPECT_NE(std::system(("'" + engine.string() + "' -m /none -c /none -f '" + out.string() +
                         "' </dev/null 2>/dev/null")
                            .c_str()),
            0);
}

}  // namespace
}  // namespace velmora::testing
