/* The peer of the start-up and front-end benchmarks: a bare WebKitGTK window that serves
 * front-end files from disk on the program's scheme and reports the page's load event, nothing
 * else. A script file, when given, runs at document start too; what it posts to
 * webkit.messageHandlers.bench is printed as "BENCH <text>".
 *
 *     bare_window <front-end folder> <page address> <window label> <width> <height> [script]
 */
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char* root;

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  gchar* file = g_build_filename(root, path, NULL);
  if (g_file_test(file, G_FILE_TEST_IS_DIR)) {
    gchar* index = g_build_filename(file, "index.html", NULL);
    g_free(file);
    file = index;
  }
  gchar* body = NULL;
  gsize size = 0;
  if (!g_file_get_contents(file, &body, &size, NULL)) {
    g_free(file);
    file = g_build_filename(root, "index.html", NULL);
    g_file_get_contents(file, &body, &size, NULL);
  }
  const char* type = g_str_has_suffix(file, ".js")     ? "text/javascript"
                     : g_str_has_suffix(file, ".css")  ? "text/css"
                     : g_str_has_suffix(file, ".wasm") ? "application/wasm"
                     : g_str_has_suffix(file, ".svg")  ? "image/svg+xml"
                                                       : "text/html";
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, type);
  g_object_unref(stream);
  g_free(file);
}

static void posted(WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer d) {
  (void)m, (void)d;
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  g_print("BENCH %s\n", text);
  g_free(text);
}

static void add_script(WebKitUserContentManager* content, const gchar* source) {
  WebKitUserScript* script =
      webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 6 && argc != 7) {
    g_printerr(
        "usage: bare_window <front-end folder> <page address> <label> <width> <height> "
        "[script]\n");
    return 2;
  }
  root = argv[1];
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "app");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(posted), NULL);
  /* The same page code runs as in the program: a stand-in bridge keeps the settings store in the
   * page (an empty store at start, as on a first start) and answers every other command with null
   * (for the updater page: no update; no certificate). Answering the store with null too would
   * stop the page's start-up and show the error page instead of the program's page. */
  gchar* source = g_strdup_printf(
      "(() => { const kept = {}; const answer = (cmd, a) => {"
      " if (cmd === 'plugin:store|get') return {exists: a.key in kept, value: kept[a.key] ?? null};"
      " if (cmd === 'plugin:store|set') { kept[a.key] = a.value; return null; }"
      " if (cmd === 'plugin:store|delete') { const had = a.key in kept; delete kept[a.key]; return had; }"
      " return null; };"
      "window.__velmora = {label: '%s', platform: 'linux',"
      " invoke: (cmd, args) => Promise.resolve(answer(cmd, args || {})),"
      " listen: () => 1, unlisten: () => {}, emit: () => Promise.resolve(),"
      " emitTo: () => Promise.resolve()}; })();"
      "addEventListener('load', () => webkit.messageHandlers.bench.postMessage("
      " 'loaded ' + performance.timeOrigin + ' ' + performance.now()));",
      argv[3]);
  add_script(content, source);
  g_free(source);
  if (argc == 7) {
    gchar* extra = NULL;
    if (!g_file_get_contents(argv[6], &extra, NULL, NULL)) {
      g_printerr("bare_window: cannot read %s\n", argv[6]);
      return 2;
    }
    add_script(content, extra);
    g_free(extra);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), atoi(argv[4]), atoi(argv[5]));
  /* The camera as the program's views have it: the pages probe it. */
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "settings", settings,
                                            NULL));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[2]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
