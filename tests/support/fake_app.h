#pragma once
// An App for tests: records events, notifications and opened addresses, keeps the store in a
// temporary folder, and runs UI-thread work only when the test drains the queue.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/app.h"

namespace velmora::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  Result<void> show() override { return record("show"); }
  Result<void> hide() override { return record("hide"); }
  Result<void> set_focus() override { return record("set_focus"); }
  Result<void> minimize() override { return record("minimize"); }
  Result<void> eval(const std::string& script) override { return record("eval:" + script); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  Result<void> record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    return {};
  }
  std::string label_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeApp : public App {
 public:
  // Every folder lies below `root`, which the test owns (see TempDir).
  explicit FakeApp(const std::filesystem::path& root, unsigned workers = 4);
  ~FakeApp() override;

  void emit(std::string_view event, const nlohmann::json& payload) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  Store& store() override { return *store_; }
  const Folders& folders() const override { return folders_; }
  Result<void> notify(const std::string& title, const std::string& body) override;
  Result<void> open_url(const std::string& url) override;
  Runtime& runtime() override { return runtime_; }
  CameraPermissions& camera_permissions() override { return camera_; }
  void post_to_ui(std::function<void()> work) override;
  void exit(int code) override;

  // Test controls.
  Folders& edit_folders() { return folders_; }
  std::shared_ptr<FakeWindow> add_window(const std::string& label);
  void remove_window(const std::string& label);
  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(std::string_view name) const;
  void clear_events();
  // Waits up to `limit` until `count` events named `name` were sent.
  bool wait_for_events(std::string_view name, size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::vector<std::pair<std::string, std::string>> notifications() const;
  void fail_notifications(std::string error);  // every notify() fails with this text
  std::vector<std::string> opened_urls() const;
  std::optional<int> exit_code() const;
  size_t drain_ui();  // runs the queued UI work; returns how many ran

 private:
  Folders folders_;
  std::shared_ptr<Store> store_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::vector<RecordedEvent> events_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::optional<std::string> notify_error_;
  std::vector<std::string> opened_;
  std::deque<std::function<void()>> ui_;
  std::optional<int> exit_code_;
  CameraPermissions camera_;
  Runtime runtime_;  // last: its workers stop before the rest goes
};

// The two ways the executable's folder can be unknown: its own path could not be read (the system
// said kExeUnreadable), or that path has no folder.
inline constexpr const char* kExeUnreadable = "Permission denied (os error 13)";
inline void lose_exe_path(Folders& folders) {
  folders.exe_dir.clear();
  folders.exe_error = kExeUnreadable;
}
inline void lose_exe_folder(Folders& folders) {
  folders.exe_dir.clear();
}
// Calls `check` with the expected error text under each of the two, worded `no_exe` (followed by
// the system's text) and `no_parent`; the app has its folders back afterwards.
inline void for_each_lost_exe(FakeApp& app, const std::string& no_exe, const std::string& no_parent,
                              const std::function<void(const std::string& error)>& check) {
  const Folders kept = app.folders();
  lose_exe_path(app.edit_folders());
  check(no_exe + kExeUnreadable);
  app.edit_folders() = kept;
  lose_exe_folder(app.edit_folders());
  check(no_parent);
  app.edit_folders() = kept;
}

// A fresh temporary folder, removed at the end of the test. HOME and the XDG folders can be
// pointed into it with point_home_here().
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  void point_home_here() const;

 private:
  std::filesystem::path path_;
};

// A file's whole content, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace velmora::testing
