#pragma once
// What a feature module sees of the program: one small interface. The desktop shell implements it
// with GTK and WebKit; tests use FakeApp. Feature modules never include GTK or WebKit headers.

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/camera_permissions.h"
#include "base/folders.h"
#include "base/result.h"
#include "base/runtime.h"
#include "base/store.h"

namespace velmora {

// A window of the program, looked up by its label ("main", "mini", "updater"). Operations are
// asynchronous requests to the UI thread; they may be called from any thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> eval(const std::string& script) = 0;
};

class App {
 public:
  virtual ~App() = default;

  // Sends an event to every page of every window (from any thread; never blocks).
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // Sends the event only while the window "main" exists (still to every window); false when
  // nothing was sent.
  bool emit_via_main(std::string_view event, const nlohmann::json& payload) {
    if (!window("main")) return false;
    emit(event, payload);
    return true;
  }

  // The window with this label, or null when it does not exist.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;

  // The settings store `store.json` shared with the pages.
  virtual Store& store() = 0;

  virtual const Folders& folders() const = 0;

  // A desktop notification.
  virtual Result<void> notify(const std::string& title, const std::string& body) = 0;

  // Opens an address in the user's default browser.
  virtual Result<void> open_url(const std::string& url) = 0;

  // The shared asynchronous runtime.
  virtual Runtime& runtime() = 0;

  // The web views' memory of each origin's camera decision.
  virtual CameraPermissions& camera_permissions() = 0;

  // Runs `work` on the UI thread, after everything posted before it.
  virtual void post_to_ui(std::function<void()> work) = 0;

  // Ends the program with this exit code.
  virtual void exit(int code) = 0;
};

}  // namespace velmora
