// The windows: each a GTK window holding one web view, created from the configuration, shown,
// hidden and closed at the pages' and the core's request.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <malloc.h>

#include <map>

#include "shell/gtk_app.h"
#include "shell/page_binding.h"
#include "shell/shell_events.h"
#include "shell/shell_window.h"

namespace velmora {
using nlohmann::json;

bool own_page(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return u == kAppOrigin || u.starts_with(std::string(kAppOrigin) + "/");
}

void free_bound(gpointer data, GClosure*) {
  delete static_cast<Bound*>(data);
}

namespace {

// A window made visible comes on screen once its page has loaded, or failed to, or lost its web
// process: mapped at once, it would stand empty for as long as its web process takes to start and
// run the page, which is seconds on a busy machine.
void on_first_load(WebKitWebView* view, WebKitLoadEvent event, gpointer focus);
void on_gone_before_load(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer focus);

void reveal_window(WebKitWebView* view, gpointer focus) {
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_first_load), focus);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_gone_before_load),
                                       focus);
  GtkWidget* win = gtk_widget_get_toplevel(GTK_WIDGET(view));
  gtk_widget_show(win);
  if (GPOINTER_TO_INT(focus)) gtk_window_present(GTK_WINDOW(win));
}

void on_first_load(WebKitWebView* view, WebKitLoadEvent event, gpointer focus) {
  if (event == WEBKIT_LOAD_FINISHED) reveal_window(view, focus);
}

void on_gone_before_load(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer focus) {
  reveal_window(view, focus);
}

// A window of fixed size is made resizable for as long as it is maximised (window managers refuse
// to maximise a window that may not be resized); its fixed size is kept here meanwhile.
constexpr const char* kFixedSize = "velmora-fixed-size";

struct FixedSize {
  int width = 0;
  int height = 0;
};

gboolean on_restored_state(GtkWidget* widget, GdkEventWindowState* e, gpointer);
gboolean on_restored_size(GtkWidget* widget, GdkEventConfigure* e, gpointer);

void stop_waiting_for_restore(GtkWidget* widget) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_restored_state),
                                       nullptr);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_restored_size),
                                       nullptr);
}

// Fixes a window being restored once it is no longer maximised and the window manager has given
// back its fixed size. Fixed while it still has the size of the screen, it can keep that size and
// cover the screen. The new state and the new size come in two events (openbox sends the state
// first), so both events ask.
void fix_when_restored(GtkWidget* widget, bool maximized, int width, int height) {
  const auto* fixed = static_cast<FixedSize*>(g_object_get_data(G_OBJECT(widget), kFixedSize));
  if (!fixed || maximized || width != fixed->width || height != fixed->height) return;
  stop_waiting_for_restore(widget);
  g_object_set_data(G_OBJECT(widget), kFixedSize, nullptr);
  gtk_window_set_resizable(GTK_WINDOW(widget), FALSE);
}

gboolean on_restored_state(GtkWidget* widget, GdkEventWindowState* e, gpointer) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  fix_when_restored(widget, e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED, width, height);
  return FALSE;
}

gboolean on_restored_size(GtkWidget* widget, GdkEventConfigure* e, gpointer) {
  fix_when_restored(widget, gtk_window_is_maximized(GTK_WINDOW(widget)), e->width, e->height);
  return FALSE;
}

// The window around a page, as configured; not yet on screen.
GtkWidget* new_toplevel(const WindowConfig& config) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(win);
  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_default_size(w, config.width, config.height);
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_decorated(w, config.decorations);
  gtk_window_set_keep_above(w, config.always_on_top);
  gtk_window_set_focus_on_map(w, config.focus);
  gtk_window_set_deletable(w, config.closable);
  if (config.x && config.y)
    gtk_window_move(w, *config.x, *config.y);
  else if (config.center)
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (!config.minimizable || !config.maximizable)
    gtk_window_set_type_hint(
        w, config.minimizable ? GDK_WINDOW_TYPE_HINT_NORMAL : GDK_WINDOW_TYPE_HINT_DIALOG);
  if (config.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win)))
      gtk_widget_set_visual(win, visual);
    gtk_widget_set_app_paintable(win, TRUE);
  }
  return win;
}

}  // namespace

Result<void> ShellWindow::on_ui(std::function<void(ShellWindow&)> work) {
  app_.post_to_ui([self = shared_from_this(), work = std::move(work)] {
    if (self->window_) work(*self);
  });
  return {};
}

Result<void> ShellWindow::show() {
  return on_ui([](ShellWindow& w) { w.show_now(); });
}

Result<void> ShellWindow::hide() {
  return on_ui([](ShellWindow& w) { w.hide_now(); });
}

Result<void> ShellWindow::set_focus() {
  return on_ui([](ShellWindow& w) { gtk_window_present(GTK_WINDOW(w.window_)); });
}

Result<void> ShellWindow::minimize() {
  return on_ui([](ShellWindow& w) { w.minimize_now(); });
}

Result<void> ShellWindow::eval(const std::string& script) {
  return on_ui([script](ShellWindow& w) {
    webkit_web_view_evaluate_javascript(w.view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

bool ShellWindow::shows_own_page() const {
  return view_ && own_page(webkit_web_view_get_uri(view_));
}

void ShellWindow::show_now() {
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void ShellWindow::hide_now() {
  gtk_widget_hide(window_);
}

void ShellWindow::minimize_now() {
  gtk_window_iconify(GTK_WINDOW(window_));
}

// A window of fixed size (the main window) is still maximised by its own title bar: window
// managers refuse to maximise a window that may not be resized, so it may be while maximised.
void ShellWindow::maximize() {
  GtkWindow* w = GTK_WINDOW(window_);
  if (gtk_window_get_resizable(w)) return gtk_window_maximize(w);
  auto* fixed = new FixedSize;
  gtk_window_get_size(w, &fixed->width, &fixed->height);
  g_object_set_data_full(
      G_OBJECT(w), kFixedSize, fixed, +[](gpointer p) { delete static_cast<FixedSize*>(p); });
  gtk_window_set_resizable(w, TRUE);
  // The new size hints reach the window manager in the layout of the window's next frame; the
  // request to maximise must come after them, or it is refused for a window of fixed size. (An
  // idle callback can run before that frame on a busy machine.) A window not on screen sends its
  // hints and its state together when it is mapped.
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window_);
  if (!clock || !gtk_widget_get_mapped(window_)) return gtk_window_maximize(w);
  g_signal_connect_data(
      clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* frames, gpointer data) {
        gtk_window_maximize(GTK_WINDOW(data));
        g_signal_handlers_disconnect_by_data(frames, data);
      }),
      g_object_ref(w), +[](gpointer data, GClosure*) { g_object_unref(data); }, GConnectFlags{});
}

void ShellWindow::unmaximize() {
  if (g_object_get_data(G_OBJECT(window_), kFixedSize)) {
    // Fixed again once restored; one wait, however often restore is pressed.
    stop_waiting_for_restore(window_);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_restored_state), nullptr);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_restored_size), nullptr);
  }
  gtk_window_unmaximize(GTK_WINDOW(window_));
}

bool ShellWindow::is_maximized() const {
  return gtk_window_is_maximized(GTK_WINDOW(window_));
}

void ShellWindow::set_fullscreen(bool fullscreen) {
  if (fullscreen)
    gtk_window_fullscreen(GTK_WINDOW(window_));
  else
    gtk_window_unfullscreen(GTK_WINDOW(window_));
}

void ShellWindow::close() {
  gtk_widget_destroy(window_);
}

WindowSize ShellWindow::inner_size() const {
  const int scale = gtk_widget_get_scale_factor(window_);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return {width * scale, height * scale};
}

Result<void> ShellWindow::set_size(double width, double height) {
  if (width < 1 || height < 1) return fail("the size must be positive");
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  GtkWindow* win = GTK_WINDOW(window_);
  // A window of fixed size takes its size from its view's request.
  if (!gtk_window_get_resizable(win)) gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
  gtk_window_resize(win, w, h);
  return {};
}

void ShellWindow::set_position(double x, double y) {
  gtk_window_move(GTK_WINDOW(window_), static_cast<int>(x), static_cast<int>(y));
}

Result<void> ShellWindow::move_to(std::string_view place) {
  GtkWindow* win = GTK_WINDOW(window_);
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* gdk = gtk_widget_get_window(window_);
  GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                      : gdk_display_get_primary_monitor(display);
  if (!m) m = gdk_display_get_monitor(display, 0);
  if (!m) return fail("no monitor");
  GdkRectangle area;
  gdk_monitor_get_workarea(m, &area);
  int width = 0, height = 0;
  gtk_window_get_size(win, &width, &height);
  const int left = area.x, right = area.x + area.width - width;
  const int top = area.y, bottom = area.y + area.height - height;
  const int cx = area.x + (area.width - width) / 2, cy = area.y + (area.height - height) / 2;
  const std::map<std::string_view, std::pair<int, int>> places = {
      {"TopLeft", {left, top}},       {"TopRight", {right, top}},
      {"BottomLeft", {left, bottom}}, {"BottomRight", {right, bottom}},
      {"TopCenter", {cx, top}},       {"BottomCenter", {cx, bottom}},
      {"LeftCenter", {left, cy}},     {"RightCenter", {right, cy}},
      {"Center", {cx, cy}},
  };
  auto it = places.find(place);
  if (it == places.end()) return fail(fmt::format("unknown position {}", place));
  gtk_window_move(win, it->second.first, it->second.second);
  return {};
}

void ShellWindow::start_dragging() {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

Result<void> ShellWindow::set_zoom(double zoom) {
  if (zoom <= 0) return fail("the zoom must be positive");
  webkit_web_view_set_zoom_level(view_, zoom);
  return {};
}

void ShellWindow::show_inspector() {
  webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
}

void ShellWindow::clear_browsing_data(std::function<void(Result<void>)> done) {
  webkit_website_data_manager_clear(
      webkit_web_view_get_website_data_manager(view_), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<void>)>> done(
            static_cast<std::function<void(Result<void>)>*>(data));
        GError* error = nullptr;
        if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                     &error)) {
          (*done)({});
        } else {
          (*done)(fail(error ? error->message : "the browsing data could not be cleared"));
          if (error) g_error_free(error);
        }
      },
      new std::function<void(Result<void>)>(std::move(done)));
}

std::optional<Monitor> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!m && display) m = gdk_display_get_monitor(display, 0);
  if (!m) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  const int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return Monitor{model ? model : "", r.width * scale, r.height * scale, scale};
}

std::vector<std::string> GtkApp::labels() {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> out;
  for (auto& [label, _] : windows_) out.push_back(label);
  return out;
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) {
  return shell_window(label);
}

std::shared_ptr<ShellWindow> GtkApp::shell_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void GtkApp::window_destroyed(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    it->second->window_ = nullptr;
    it->second->view_ = nullptr;
    windows_.erase(it);
    last = windows_.empty();
  }
  // The program ends with its last window.
  if (last && running_ && gtk_main_level() > 0) gtk_main_quit();
  if (last) return;
  release_freed_memory();
  keep_process_warm(false);
}

void GtkApp::release_freed_memory() {
  // A closed window leaves its web view's memory, and the start-up's passing allocations before
  // it, free inside the heap, where the allocator keeps it for reuse: hand the free pages back to
  // the system once the view's deferred clean-up has run.
  if (trim_source_ != 0) return;
  trim_source_ = g_timeout_add(
      kTrimDelayMs,
      +[](gpointer data) {
        static_cast<GtkApp*>(data)->trim_source_ = 0;
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkApp::follow_window(GtkWidget* win, const std::string& label) {
  g_signal_connect_data(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                          auto* bound = static_cast<Bound*>(data);
                          bound->app->window_destroyed(bound->label);
                        }),
                        new Bound{this, label}, free_bound, GConnectFlags(0));
  g_signal_connect_data(
      win, "configure-event",
      G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure* e, gpointer data) -> gboolean {
        auto* bound = static_cast<Bound*>(data);
        const int scale = gtk_widget_get_scale_factor(widget);
        json size = json::object();
        size["width"] = e->width * scale;
        size["height"] = e->height * scale;
        bound->app->emit_to(bound->label, shell_events::kWindowResized, size);
        return FALSE;
      }),
      new Bound{this, label}, free_bound, GConnectFlags(0));
  // A window that came on screen has its page standing: the next window's process may start.
  g_signal_connect(win, "map", G_CALLBACK(+[](GtkWidget*, gpointer app) {
                     static_cast<GtkApp*>(app)->keep_process_warm(true);
                   }),
                   this);
}

Result<void> GtkApp::create_window(const WindowConfig& config) {
  if (shell_window(config.label))
    return fail(fmt::format("a window with the label {} already exists", config.label));
  GtkWidget* win = new_toplevel(config);
  WebKitWebView* view = new_page_view(config);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  follow_window(win, config.label);

  auto shell = std::make_shared<ShellWindow>(*this, config.label);
  shell->window_ = win;
  shell->view_ = view;
  {
    std::lock_guard lock(windows_mutex_);
    windows_[config.label] = shell;
  }
  std::string url = config.url.empty() || config.url.front() != '/' ? "/" + config.url : config.url;
  webkit_web_view_load_uri(view, (std::string(kAppOrigin) + url).c_str());
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_realize(win);
  if (config.visible) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_first_load),
                     GINT_TO_POINTER(config.focus));
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_gone_before_load),
                     GINT_TO_POINTER(config.focus));
  }
  return {};
}

}  // namespace velmora
