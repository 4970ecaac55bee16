/*
 * Serves com.pelmarik.Focus on the session bus. start registers the object on the GLib loop thread
 * and claims the name without queuing, and it fails and undoes both unless both succeed. Shared is
 * reached from the D-Bus callback through a heap-held shared_ptr and outlives the service object
 * as long as the registration holds that pointer. Each call checks the sender against the trusted
 * name's current owner before reporting the ID to FocusDelivery.
 */
#include "PelmarikDesktop/Backends/DBusFocusService.h"

#include <gio/gio.h>

#include <cstring>
#include <string_view>

namespace pelmarik {

namespace {

constexpr int kTimeoutMs = 2000;
constexpr const char* kIntrospection = R"(<node><interface name="com.pelmarik.Focus">
  <method name="ApplicationActivated"><arg name="applicationID" type="s" direction="in"/></method>
</interface></node>)";

// A synchronous call to the bus daemon with a 2 s limit. No GError is passed, so any failure
// surfaces only as a null reply.
GVariant* busCall(GDBusConnection* bus, const char* method, GVariant* parameters, const GVariantType* reply) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, parameters, reply, G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
}

// The unique name that owns the well-known one; "" when none does.
std::string ownerOf(GDBusConnection* bus, const std::string& name) {
  // GetNameOwner fails when nobody owns the name, so an unowned name also yields "".
  GVariant* reply = busCall(bus, "GetNameOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"));
  if (!reply) return "";
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  // The string is copied before unref because "&s" only borrows from the reply.
  std::string text = owner;
  g_variant_unref(reply);
  return text;
}

}  // namespace

struct DBusFocusService::Shared {
  GDBusConnection* bus = nullptr;
  std::string trustedName;
  Mutex lock;
  std::string trustedOwner GUARDED_BY(lock);  // as last asked
  std::shared_ptr<FocusDelivery> delivery;

  // The shell may have restarted under a new unique name since it was last
  // asked: a caller that is not the owner known is checked against the bus.
  bool fromShell(const gchar* sender) {
    // The cached owner is checked under the lock. The bus query runs unlocked so that other
    // callers are not blocked for up to 2 s.
    if (!sender) return false;
    {
      MutexLock held(lock);
      if (!trustedOwner.empty() && trustedOwner == sender) return true;
    }
    auto owner = ownerOf(bus, trustedName);
    MutexLock held(lock);
    trustedOwner = std::move(owner);
    // An empty owner never matches, so calls are refused while the shell holds no name.
    return !trustedOwner.empty() && trustedOwner == sender;
  }

  static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // data is the heap copy of the shared_ptr made in start, so Shared stays alive while
    // registered.
    auto& self = *static_cast<std::shared_ptr<Shared>*>(data);
    if (!self->fromShell(sender)) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "only the desktop shell reports the focus");
      return;
    }
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&s)", &id);
    // Names over maxApplicationID are refused along with any other method name.
    if (std::string_view(method) != "ApplicationActivated" || std::strlen(id) > maxApplicationID) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                 "not an application id");
      return;
    }
    self->delivery->report(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
};

DBusFocusService::DBusFocusService(GDBusConnection* bus, std::string trustedName,
                                   std::shared_ptr<FocusDelivery> delivery)
    : bus(static_cast<GDBusConnection*>(g_object_ref(bus))),
      trustedName(std::move(trustedName)),
      shared(std::make_shared<Shared>()) {
  shared->bus = this->bus;
  shared->trustedName = this->trustedName;
  shared->delivery = std::move(delivery);
}

DBusFocusService::~DBusFocusService() {
  stop();
  g_object_unref(bus);
}

bool DBusFocusService::start() {
  // Calling stop first lets start be called again without leaving a stale registration or name
  // behind.
  stop();
  bool registered = false;
  // Registration runs on the loop thread, whose context then dispatches onCall. The destroy
  // callback frees the shared_ptr copy when the object is unregistered.
  loop.invokeSync([&] {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {Shared::onCall, nullptr, nullptr, {}};
    registration = g_dbus_connection_register_object(
        bus, objectPath, node->interfaces[0], &vtable, new std::shared_ptr<Shared>(shared),
        [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); }, nullptr);
    g_dbus_node_info_unref(node);
    registered = registration != 0;
  });
  // Not queued: a name another agent holds is that agent's to serve.
  GVariant* reply = busCall(bus, "RequestName", g_variant_new("(su)", busName, 4u), G_VARIANT_TYPE("(u)"));
  if (reply) {
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    // Per the D-Bus spec, a reply of 1 means primary owner and 4 means already the owner. Any
    // other reply, or no reply, leaves owned false.
    owned = result == 1 || result == 4;
    g_variant_unref(reply);
  }
  if (!registered || !owned) {
    stop();
    return false;
  }
  return true;
}

void DBusFocusService::stop() {
  // The name is released only when this service holds it, so a second agent's name is never
  // dropped.
  if (owned) {
    if (GVariant* reply = busCall(bus, "ReleaseName", g_variant_new("(s)", busName), G_VARIANT_TYPE("(u)")))
      g_variant_unref(reply);
    owned = false;
  }
  // Unregistering on the loop thread keeps it on the thread that dispatches calls.
  loop.invokeSync([&] {
    if (registration) g_dbus_connection_unregister_object(bus, registration);
    registration = 0;
  });
}

}  // namespace pelmarik
