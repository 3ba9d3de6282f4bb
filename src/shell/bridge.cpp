// The bridge: a page's requests (JSON {cmd, args}) go to the desktop facilities or the program's
// commands, and their answers and the core's events go back into the pages.
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "shell/embedded.h"
#include "shell/facilities.h"
#include "shell/gtk_app.h"
#include "shell/page_binding.h"
#include "shell/page_request.h"

namespace velmora {
using nlohmann::json;

namespace {

std::string dump(const json& value) {
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// A bridge request waiting for its answer, which may come from any thread. WebKit's objects are
// touched on the UI thread only, also when the request is dropped unanswered.
struct PendingReply {
  PendingReply(GtkApp* a, WebKitScriptMessageReply* r, JSCContext* c)
      : app(a), reply(r), context(c) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  GtkApp* app;
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  ~PendingReply() {
    if (!reply) return;
    app->post_to_ui([r = reply, c = context] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }

  // UI thread.
  void answer(const Result<json>& result) {
    const json out = result.ok() ? json{{"ok", true}, {"payload", result.value()}}
                                 : json{{"ok", false}, {"error", result.error()}};
    JSCValue* value = jsc_value_new_string(context, dump(out).c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
    reply = nullptr;
    context = nullptr;
  }
};

}  // namespace

WebKitUserContentManager* GtkApp::page_bridge(const std::string& label) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string shim(embedded::bridge_script());
  auto put = [&shim](std::string_view marker, const std::string& value) {
    if (auto at = shim.find(marker); at != std::string::npos)
      shim.replace(at, marker.size(), value);
  };
  put("__VELMORA_LABEL__", dump(label));
  put("__VELMORA_SERVICES__", dump(settings_.services));
  put("__VELMORA_MAX_REQUEST_BYTES__", std::to_string(kMaxPageRequestBytes));
  auto add_script = [content](const std::string& source, WebKitUserScriptInjectionTime when) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add_script(shim, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  if (!settings_.test_script.empty())
    add_script(settings_.test_script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmora",
                                                                         nullptr);
  g_signal_connect_data(content, "script-message-with-reply-received::velmora",
                        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                          auto* bound = static_cast<Bound*>(data);
                          return bound->app->receive(bound->label, value, reply);
                        }),
                        new Bound{this, label}, free_bound, GConnectFlags(0));

  return content;
}

bool GtkApp::receive(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto window = shell_window(label);
  if (!window || !window->is_open()) return false;
  auto pending =
      std::make_shared<PendingReply>(this, webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Reply send = [this, pending, answered](Result<json> result) {
    if (answered->exchange(true)) return;
    post_to_ui([pending, result = std::move(result)] { pending->answer(result); });
  };
  char* text = jsc_value_to_string(value);
  // The page's origin comes from the web view, never from the message.
  if (!window->shows_own_page())
    send(fail("Requests are accepted from the application's own pages only"));
  else
    handle_request(*window, text ? text : "", send);
  g_free(text);
  return true;
}

void GtkApp::deliver(ShellWindow& w, std::string_view event, const json& payload) {
  if (!w.view_) return;
  const std::string script =
      fmt::format("window.__velmora_deliver && window.__velmora_deliver({}, {});",
                  dump(json(event)), dump(payload));
  webkit_web_view_evaluate_javascript(w.view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void GtkApp::emit(std::string_view event, const json& payload) {
  post_to_ui([this, event = std::string(event), payload] {
    for (auto& label : labels())
      if (auto w = shell_window(label)) deliver(*w, event, payload);
  });
}

void GtkApp::emit_to(std::string_view label, std::string_view event, const json& payload) {
  post_to_ui([this, label = std::string(label), event = std::string(event), payload] {
    if (auto w = shell_window(label)) deliver(*w, event, payload);
  });
}

void GtkApp::forward_log(int level, const std::string& message) {
  const char* method = level == 0 ? "error" : level == 1 ? "warn" : "info";
  const std::string script = fmt::format("console.{}({});", method, dump(json(message)));
  post_to_ui([this, script] {
    for (auto& label : labels())
      if (auto w = shell_window(label); w && w->view_)
        webkit_web_view_evaluate_javascript(w->view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
  });
}

void GtkApp::handle_request(ShellWindow& w, const std::string& message, Reply reply) {
  auto request = read_page_request(message);
  if (!request) {
    reply(fail(request.error()));
    return;
  }
  const std::string& cmd = request->cmd;
  if (cmd.starts_with("plugin:")) {
    if (auto allowed = context_.acl.check(cmd, w.label()); !allowed) {
      reply(fail(allowed.error()));
      return;
    }
    run_facility(*this, *this, cmd, request->args, w.label(), std::move(reply));
    return;
  }
  if (!commands_ || !commands_(cmd, request->args, w.label(), reply))
    reply(fail(fmt::format("Command {} not found", cmd)));
}

}  // namespace velmora
