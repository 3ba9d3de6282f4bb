// A StatusNotifier host's watcher on the session bus, for the real-program tests: owns the
// watcher's name, takes every item that registers and prints "item <bus name> <object path>" for
// each (after "watching" once it owns the name), so that a test can call the item as a host would.

#include <gio/gio.h>

#include <cstdio>

namespace {

constexpr const char* kWatcher = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* item = nullptr;
    g_variant_get(parameters, "(&s)", &item);
    // An item names its object path, or its bus name for the default path.
    if (item[0] == '/')
      std::printf("item %s %s\n", sender, item);
    else
      std::printf("item %s /StatusNotifierItem\n", item);
    std::fflush(stdout);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                      GError**, gpointer) {
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
    return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

}  // namespace

int main() {
  static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcher, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection* bus, const char*, gpointer data) {
        g_dbus_connection_register_object(bus, "/StatusNotifierWatcher",
                                          static_cast<GDBusNodeInfo*>(data)->interfaces[0], &vtable,
                                          nullptr, nullptr, nullptr);
      },
      +[](GDBusConnection*, const char*, gpointer) {
        std::printf("watching\n");
        std::fflush(stdout);
      },
      +[](GDBusConnection*, const char*, gpointer) {
        std::fprintf(stderr, "fake_status_watcher: the watcher's name is taken or the bus gone\n");
        std::_Exit(1);
      },
      node, nullptr);
  g_main_loop_run(loop);
}
