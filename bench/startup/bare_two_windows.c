/* The anchor of the start-up benchmark: a bare program that opens two windows the way Velmora
 * does, the small one on screen first and then the main one, hidden, each with a web view (and so a
 * web process) of its own showing a trivial page from the program's scheme. A script file runs at
 * document start in the main window's page; what it posts to webkit.messageHandlers.bench is
 * printed as "BENCH <text>".
 *
 *     bare_two_windows <main page script>
 */
#include <string.h>
#include <webkit2/webkit2.h>

static const char* PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Velmora</title></head>"
    "<body><div id=\"app\"><p>Velmora</p></div></body></html>";

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* stream = g_memory_input_stream_new_from_data(PAGE, (gssize)strlen(PAGE), NULL);
  webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(PAGE), "text/html");
  g_object_unref(stream);
}

static void posted(WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer d) {
  (void)m, (void)d;
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  g_print("BENCH %s\n", text);
  g_free(text);
}

static GtkWidget* window_with_page(WebKitWebContext* context, WebKitUserContentManager* content,
                                   const char* address, int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
  gtk_widget_set_size_request(view, width, height);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
  gtk_widget_show(view);
  return window;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    g_printerr("usage: bare_two_windows <main page script>\n");
    return 2;
  }
  gchar* source = NULL;
  if (!g_file_get_contents(argv[1], &source, NULL, NULL)) {
    g_printerr("bare_two_windows: cannot read %s\n", argv[1]);
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "app");

  WebKitUserContentManager* small_content = webkit_user_content_manager_new();
  GtkWidget* small = window_with_page(context, small_content, "app://localhost/updater/", 275, 126);
  gtk_window_set_keep_above(GTK_WINDOW(small), TRUE);
  gtk_widget_show(small);

  WebKitUserContentManager* main_content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(main_content, "bench");
  g_signal_connect(main_content, "script-message-received::bench", G_CALLBACK(posted), NULL);
  WebKitUserScript* script =
      webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(main_content, script);
  webkit_user_script_unref(script);
  g_free(source);
  GtkWidget* main_window = window_with_page(context, main_content, "app://localhost/", 1024, 768);
  gtk_widget_realize(main_window);

  gtk_main();
  return 0;
}
