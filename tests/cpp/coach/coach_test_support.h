#pragma once
// What the coach tests share: the tiny chat model and a capture of log lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"
#include "coach/model.h"
#include "fake_app.h"
#include "log_capture.h"
#include "tiny_model.h"

namespace velmora::testing {

// "▁" + word: how the vocabulary stores a word that follows a blank.
inline std::string spm(const std::string& word) {
  return "\xE2\x96\x81" + word;
}

// Writes the model into the FakeApp's models folder as `folder/file` and
// selects it in the settings store.
inline std::filesystem::path install_model(FakeApp& app, const TinyModelSpec& spec,
                                           const std::string& folder = "tiny",
                                           const std::string& file = "tiny.gguf") {
  const auto dir = app.folders().exe_dir / "models" / folder;
  std::filesystem::create_directories(dir);
  const auto path = dir / file;
  const std::string error = write_tiny_model(path, spec);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(app.store().set("ai_active_model", folder + "/" + file));
  return path;
}

}  // namespace velmora::testing
