#include "fake_app.h"

#include <stdlib.h>

#include <condition_variable>
#include <fstream>
#include <iterator>

namespace velmora::testing {
namespace fs = std::filesystem;

FakeApp::FakeApp(const fs::path& root, unsigned workers) : runtime_(workers) {
  folders_.exe_dir = root / "exe";
  folders_.app_data = root / "data";
  folders_.app_local_data = root / "data";
  folders_.app_log = root / "data" / "logs";
  folders_.temp = root / "tmp";
  folders_.runtime = root / "run";
  for (auto* p : {&folders_.exe_dir, &folders_.app_data, &folders_.temp, &folders_.runtime})
    fs::create_directories(*p);
  store_ = std::make_shared<Store>(folders_.app_data / "store.json");
}

FakeApp::~FakeApp() {
  runtime_.shutdown();
}

void FakeApp::emit(std::string_view event, const nlohmann::json& payload) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
  }
  cv_.notify_all();
}

std::shared_ptr<Window> FakeApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

Result<void> FakeApp::notify(const std::string& title, const std::string& body) {
  std::lock_guard lock(mutex_);
  if (notify_error_) return fail(*notify_error_);
  notifications_.emplace_back(title, body);
  return {};
}

Result<void> FakeApp::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  return {};
}

void FakeApp::post_to_ui(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  ui_.push_back(std::move(work));
}

void FakeApp::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto w = std::make_shared<FakeWindow>(label);
  windows_[label] = w;
  return w;
}

void FakeApp::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

std::vector<RecordedEvent> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> FakeApp::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

void FakeApp::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool FakeApp::wait_for_events(std::string_view name, size_t count,
                              std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] {
    size_t n = 0;
    for (auto& e : events_) n += e.name == name;
    return n >= count;
  });
}

std::vector<std::pair<std::string, std::string>> FakeApp::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

void FakeApp::fail_notifications(std::string error) {
  std::lock_guard lock(mutex_);
  notify_error_ = std::move(error);
}

std::vector<std::string> FakeApp::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

size_t FakeApp::drain_ui() {
  size_t ran = 0;
  while (true) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (ui_.empty()) return ran;
      work = std::move(ui_.front());
      ui_.pop_front();
    }
    work();
    ++ran;
  }
}

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
  path_ = ::mkdtemp(templ.data());
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempDir::point_home_here() const {
  ::setenv("HOME", (path_ / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (path_ / "home/.local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (path_ / "home/.config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (path_ / "home/.cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (path_ / "run").c_str(), 1);
  fs::create_directories(path_ / "home/.local/share");
  fs::create_directories(path_ / "run");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace velmora::testing
