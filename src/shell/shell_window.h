#pragma once
// One window of the program and its web view (windows.cpp). As a Window it takes requests from
// any thread; the pages' window commands act on it on the UI thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace velmora {

class GtkApp;

struct WindowSize {
  int width = 0;
  int height = 0;
};

class ShellWindow final : public Window, public std::enable_shared_from_this<ShellWindow> {
 public:
  ShellWindow(App& app, std::string label) : app_(app), label_(std::move(label)) {}

  // Window: requests to the UI thread.
  const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> minimize() override;
  Result<void> eval(const std::string& script) override;

  // The rest: UI thread only, done when they return.
  // False once the window is gone.
  bool is_open() const { return window_ != nullptr; }
  // Whether its page is one of the application's own (only those may make requests).
  bool shows_own_page() const;
  // Shown, raised and focused; hidden; minimised.
  void show_now();
  void hide_now();
  void minimize_now();
  // A window of fixed size is maximised too: it may be resized for as long as it is maximised.
  void maximize();
  void unmaximize();
  bool is_maximized() const;
  void set_fullscreen(bool fullscreen);
  // Destroys the window.
  void close();
  // Physical pixels.
  WindowSize inner_size() const;
  // Logical pixels; refused unless at least 1 each.
  Result<void> set_size(double width, double height);
  void set_position(double x, double y);
  // To a named place of its monitor's work area: "TopLeft", "TopCenter", "TopRight",
  // "LeftCenter", "Center", "RightCenter", "BottomLeft", "BottomCenter" or "BottomRight".
  Result<void> move_to(std::string_view place);
  // A move of the window with the pressed pointer.
  void start_dragging();
  // Refused unless positive.
  Result<void> set_zoom(double zoom);
  void show_inspector();
  // Clears the cookies, storage and cache of the web views' data; `done` runs on the UI thread.
  void clear_browsing_data(std::function<void(Result<void>)> done);

 private:
  friend class GtkApp;
  Result<void> on_ui(std::function<void(ShellWindow&)> work);

  App& app_;
  const std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// The primary monitor (else the first one) in physical pixels; none without a display.
struct Monitor {
  std::string name;
  int width = 0;
  int height = 0;
  int scale = 1;
};
std::optional<Monitor> primary_monitor();

}  // namespace velmora
