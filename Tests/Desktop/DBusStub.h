/*
 * Serves D-Bus objects for tests. Each stub opens its own connection to a bus address, can claim a
 * well-known name, and registers objects whose interface comes from introspection XML.
 * Caller-supplied lambdas answer method calls and property reads and writes. Objects are
 * registered and unregistered on the stub's GLibLoopThread, so the lambdas run there, and any test
 * state they touch needs its own locking. emit flushes, so the signal is sent before it returns,
 * and connectTo opens a separate connection for the code under test.
 */
#pragma once
// A small D-Bus service for the tests: objects described by introspection
// XML, answered by lambdas on a loop thread of its own, on the test's private
// bus.

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PelmarikDesktop/Backends/GLibLoopThread.h"

namespace pelmarik::test {

class DBusStub {
 public:
  // Returns the reply (or null for no reply value); may emit signals first or after.
  using Method = std::function<GVariant*(const std::string& sender, const std::string& path, const std::string& name,
                                         GVariant* parameters)>;
  using Getter = std::function<GVariant*(const std::string& path, const std::string& name)>;
  using Setter = std::function<bool(const std::string& path, const std::string& name, GVariant* value)>;

  explicit DBusStub(const std::string& address) {
    // The connection authenticates as a client and registers with the message bus, which gives the
    // stub a unique name. On failure bus stays null, and tests check this through connection().
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~DBusStub() {
    // Unregistering on the loop thread, where the objects were registered, runs each destroy
    // notify there, which deletes that object's Handlers. This happens before the connection
    // closes.
    loop.invokeSync([this] {
      for (const auto id : registrations) g_dbus_connection_unregister_object(bus, id);
    });
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    for (auto* node : nodes) g_dbus_node_info_unref(node);
  }

  GDBusConnection* connection() const { return bus; }

  bool ownName(const char* name) {
    // The call waits up to 2000 ms. Under the D-Bus rules, a reply of 1 means the stub became the
    // name's primary owner, and any other result counts as failure.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;
  }

  // Registers the first interface of the XML at the path.
  void serve(const std::string& path, const char* xml, Method method, Getter getter = {}, Setter setter = {}) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    // Each parsed node info stays in nodes until the stub is destroyed.
    nodes.push_back(node);
    // The registration owns these handlers, and the destroy notify below deletes them when the
    // object is unregistered.
    auto* handlers = new Handlers{std::move(method), std::move(getter), std::move(setter)};
    static const GDBusInterfaceVTable vtable = {callMethod, getProperty, setProperty, {}};
    // invokeSync returns only after registration on the loop thread, so capturing path, node and
    // handlers by reference is enough.
    loop.invokeSync([&] {
      registrations.push_back(g_dbus_connection_register_object(
          bus, path.c_str(), node->interfaces[0], &vtable, handlers,
          [](gpointer data) { delete static_cast<Handlers*>(data); }, nullptr));
    });
  }

  void emit(const std::string& path, const char* interface, const char* signal, GVariant* parameters,
            const char* destination = nullptr) {
    // A null destination broadcasts the signal. The flush pushes it out before emit returns, so a
    // test can wait for its effect right away.
    g_dbus_connection_emit_signal(bus, destination, path.c_str(), interface, signal, parameters, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }

 private:
  struct Handlers {
    Method method;
    Getter getter;
    Setter setter;
  };

  static void callMethod(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar* name,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* handlers = static_cast<Handlers*>(data);
    // A null reply from the lambda gives a reply with no value.
    g_dbus_method_invocation_return_value(invocation, handlers->method(sender, path, name, parameters));
  }
  static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* name,
                               GError** error, gpointer data) {
    auto* handlers = static_cast<Handlers*>(data);
    // Without a getter, or when it returns null, the read fails as an unknown property.
    GVariant* value = handlers->getter ? handlers->getter(path, name) : nullptr;
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", name);
    return value;
  }
  static gboolean setProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* name,
                              GVariant* value, GError** error, gpointer data) {
    auto* handlers = static_cast<Handlers*>(data);
    // Without a setter, or when it returns false, the write fails as read-only.
    if (handlers->setter && handlers->setter(path, name, value)) return TRUE;
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "cannot set %s", name);
    return FALSE;
  }

  GDBusConnection* bus = nullptr;
  std::vector<GDBusNodeInfo*> nodes;
  std::vector<unsigned> registrations;
  GLibLoopThread loop{"test-dbus-stub"};
};

// The tested code's own connection to the private bus.
inline GDBusConnection* connectTo(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

}  // namespace pelmarik::test
