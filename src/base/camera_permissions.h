#pragma once
// The web views' memory of each origin's camera decision. WebKit asks the shell whenever a page
// wants the camera; the shell answers from this memory and asks the user only for an origin with
// no remembered decision. Resetting an origin puts it back to that undecided state, so that the
// page's next request is decided anew instead of refused from memory. Safe from any thread.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace velmora {

enum class PermissionState { Default, Allowed, Denied };

class CameraPermissions {
 public:
  PermissionState state(std::string_view origin) const {
    std::lock_guard lock(mutex_);
    auto it = decisions_.find(origin);
    return it == decisions_.end() ? PermissionState::Default : it->second;
  }

  void remember(const std::string& origin, bool allowed) {
    update(
        [&](auto& d) { d[origin] = allowed ? PermissionState::Allowed : PermissionState::Denied; });
  }

  // Back to "not decided"; an origin that never asked changes nothing.
  void reset(std::string_view origin) {
    update([&](auto& d) {
      if (auto it = d.find(origin); it != d.end()) d.erase(it);
    });
  }

  std::map<std::string, PermissionState, std::less<>> all() const {
    std::lock_guard lock(mutex_);
    return decisions_;
  }

  // Replaces every decision (when the shell loads them) without telling the observer.
  void load(std::map<std::string, PermissionState, std::less<>> decisions) {
    std::lock_guard lock(mutex_);
    decisions_ = std::move(decisions);
  }

  // Called after every change (the shell keeps the decisions on disk).
  void on_change(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
  }

 private:
  template <class F>
  void update(F&& change) {
    std::function<void()> observer;
    {
      std::lock_guard lock(mutex_);
      change(decisions_);
      observer = observer_;
    }
    if (observer) observer();
  }

  mutable std::mutex mutex_;
  std::map<std::string, PermissionState, std::less<>> decisions_;
  std::function<void()> observer_;
};

// The decisions as a file keeps them, like a browser profile: a JSON object of origin and whether
// it may use the camera. Loading a file that is not there yet loads nothing; one that cannot be
// read (or is not a regular file) or holds anything else fails with the reason and loads nothing.
Result<void> load_camera_decisions(const std::filesystem::path& file, CameraPermissions& memory);
std::error_code save_camera_decisions(const std::filesystem::path& file,
                                      const CameraPermissions& memory);

}  // namespace velmora
