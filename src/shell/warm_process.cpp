#include "shell/warm_process.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/logging.h"
#include "shell/page_binding.h"

namespace velmora {
namespace {

constexpr const char* kTarget = "velmora_lib";

}  // namespace

WarmProcess::~WarmProcess() {
  drop();
}

void WarmProcess::prepare(unsigned delay_ms, std::function<bool()> wanted) {
  if (holder_ || pending_) return;
  wanted_ = std::move(wanted);
  pending_ = g_timeout_add(
      delay_ms,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<WarmProcess*>(data);
        self->pending_ = 0;
        if (self->wanted_ && self->wanted_()) self->start();
        return G_SOURCE_REMOVE;
      },
      this);
}

void WarmProcess::start() {
  // A blank page is enough to start the process and leaves it free for any page to come: it
  // commits no site of its own.
  holder_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr));
  g_object_ref_sink(holder_);
  // A process that ends before it is used is no longer ready.
  g_signal_connect(
      holder_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        log::warn(kTarget,
                  "The web process kept ready for the next window ended "
                  "(reason {})",
                  static_cast<int>(reason));
        static_cast<WarmProcess*>(data)->let_go_of_ended();
      }),
      this);
  webkit_web_view_load_uri(holder_, "about:blank");
}

void WarmProcess::drop() {
  if (pending_) g_source_remove(pending_);
  pending_ = 0;
  if (!holder_) return;
  WebKitWebView* holder = std::exchange(holder_, nullptr);
  g_signal_handlers_disconnect_by_data(holder, this);
  gtk_widget_destroy(GTK_WIDGET(holder));
  g_object_unref(holder);
}

void WarmProcess::let_go_of_ended() {
  WebKitWebView* holder = std::exchange(holder_, nullptr);
  g_signal_handlers_disconnect_by_data(holder, this);
  // WebKit still uses the view after the handlers of its process's end return: it goes once the
  // main loop is back.
  g_idle_add(
      +[](gpointer view) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(view));
        g_object_unref(view);
        return G_SOURCE_REMOVE;
      },
      holder);
}

WebKitWebView* WarmProcess::new_view(WebKitUserContentManager* content, WebKitSettings* settings,
                                     WebKitWebsitePolicies* policies) {
  if (!holder_)
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                        "user-content-manager", content, "settings", settings,
                                        "website-policies", policies, nullptr));
  // A related view shares its relative's process (and so its context); the process stays with the
  // new view when the blank page goes.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", holder_,
                                            "user-content-manager", content, "settings", settings,
                                            "website-policies", policies, nullptr));
  drop();
  return view;
}

bool page_opens_windows(const char* uri) {
  if (!uri) return false;
  const std::string session = std::string(kAppOrigin) + "/session/";
  const std::string_view u(uri);
  return u.starts_with(session) && !u.substr(session.size()).starts_with("celebrate/");
}

}  // namespace velmora
