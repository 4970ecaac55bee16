// A stand-in tray host for the tests: owns org.kde.StatusNotifierWatcher on the session
// bus with a host registered, so Qt puts its tray icon there, and prints "item SERVICE"
// for each icon that registers. Runs until killed.

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>

namespace {

// Prints the registering service as an "item" line and flushes at once, so a reader of the pipe
// sees it without waiting on a buffer. A read failure is passed back as its negative error code.
int registerItem(sd_bus_message* message, void*, sd_bus_error*) {
  const char* service = nullptr;
  if (const int r = sd_bus_message_read(message, "s", &service); r < 0) return r;
  std::printf("item %s\n", service);
  std::fflush(stdout);
  return sd_bus_reply_method_return(message, "");
}

// Accepts any host registration with an empty reply and records nothing.
int registerHost(sd_bus_message* message, void*, sd_bus_error*) { return sd_bus_reply_method_return(message, ""); }

// Reports true unconditionally, whether or not any host has called RegisterStatusNotifierHost.
int hostRegistered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 1);
}

int protocolVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "i", 0);
}

// Reports an empty string array, since registered items are only printed, not kept.
int registeredItems(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "as", 0);
}

// The signals are declared so the interface matches, but nothing here emits them.
const sd_bus_vtable watcher[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", registerItem, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", registerHost, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", hostRegistered, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ProtocolVersion", "i", protocolVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", registeredItems, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
    SD_BUS_VTABLE_END};

}  // namespace

int main() {
  sd_bus* bus = nullptr;
  // Each step runs only while r is non-negative, so the first failure's code reaches the message
  // below.
  int r = sd_bus_open_user(&bus);
  if (r >= 0)
    r = sd_bus_add_object_vtable(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", watcher,
                                 nullptr);
  // With flags 0 the request is not queued: if another process owns the name, this fails and the
  // program exits.
  if (r >= 0) r = sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0);
  if (r < 0) {
    std::fprintf(stderr, "fake-status-notifier-watcher: %s\n", std::strerror(-r));
    return 1;
  }
  // "ready" is printed only after the object and the name are in place, so a reader can wait for
  // it before relying on the watcher.
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    // A positive result means work was done, so the loop processes again at once. Only a zero
    // result blocks, in sd_bus_wait with no timeout.
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
