// Preloaded into the program by the real-program test of the tray under a StatusNotifier host:
// holds back the session-bus connection AppIndicator asks for itself (by 1.5 s), so that word of
// the host's watcher reaches it first, as it may on a busy machine. Every other caller of
// g_bus_get, GIO's own name watching among them, gets its connection as usual.

#include <dlfcn.h>
#include <gio/gio.h>

#include <cstring>

namespace {

struct Late {
  GAsyncReadyCallback callback;
  gpointer data;
  GObject* source = nullptr;
  GAsyncResult* result = nullptr;
};

gboolean deliver(gpointer data) {
  auto* late = static_cast<Late*>(data);
  late->callback(late->source, late->result, late->data);
  g_object_unref(late->result);
  delete late;
  return G_SOURCE_REMOVE;
}

void arrived(GObject* source, GAsyncResult* result, gpointer data) {
  auto* late = static_cast<Late*>(data);
  late->source = source;
  late->result = G_ASYNC_RESULT(g_object_ref(result));
  g_timeout_add(1500, deliver, late);
}

bool from_appindicator(GAsyncReadyCallback callback) {
  Dl_info info;
  return dladdr(reinterpret_cast<void*>(callback), &info) && info.dli_fname &&
         std::strstr(info.dli_fname, "ayatana-appindicator");
}

}  // namespace

extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer data) {
  using BusGet = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  static const auto real = reinterpret_cast<BusGet>(dlsym(RTLD_NEXT, "g_bus_get"));
  if (from_appindicator(callback))
    real(type, cancellable, arrived, new Late{callback, data});
  else
    real(type, cancellable, callback, data);
}
