/*
 * Registers global hotkeys through the desktop portal's GlobalShortcuts interface over D-Bus.
 * registerHotkey opens a portal session on first use through request, which works out the request
 * object path, subscribes to its Response and only then makes the call. Registrations are kept in
 * shortcuts, and queueBind coalesces them into one bindShortcuts call that sends the whole list.
 * Dispatch holds what the Activated callback reads (the session handle and the name-to-(signature,
 * id) map) under its own mutex, and forwards matches to the handler on the main queue. Life lets a
 * queued bind see whether the registrar has been destroyed.
 */
#include "PelmarikDesktop/Backends/PortalHotkeyRegistrar.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>

#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikDesktop/Backends/X11HotkeyRegistrar.h"

namespace pelmarik {

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
// Bound on each synchronous D-Bus call, in milliseconds; a call that times out returns null and is
// treated as failed.
constexpr int kTimeoutMs = 5000;
// A session request is answered by the portal itself, without asking the
// user; past this it is taken as failed.
constexpr auto kResponseWait = std::chrono::seconds(10);

// Gives a hotkey on one of these key codes this name and description instead of the ones
// registerHotkey builds from its id.
struct Named {
  std::uint32_t macKeyCode;
  const char* name;
  const char* description;
};
constexpr Named kKnownHotkeys[] = {
    {37, "toggle-linear", "pelmarik: turn pointer acceleration off or on"},
    {13, "toggle-wheel-mode", "pelmarik: switch the wheel between SmartShift, ratchet and free spin"},
    {2, "cycle-dpi", "pelmarik: step to the next DPI preset"},
};

}  // namespace

// Shared with the Activated subscription and with the tasks it queues, so it stays alive for as
// long as either holds a reference, even after the registrar is gone.
struct PortalHotkeyRegistrar::Dispatch {
  Mutex lock;
  HotkeyHandler* handler GUARDED_BY(lock) = nullptr;
  std::string sessionHandle GUARDED_BY(lock);
  // Portal shortcut name to the (signature, id) pair handed to hotkeyPressed; a repeated name
  // keeps the later pair.
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> byName GUARDED_BY(lock);
  // Not guarded: it is set once in the constructor, before any subscription exists.
  std::shared_ptr<TaskQueue> mainQueue;

  // Receives the heap-held shared_ptr<Dispatch> given at subscription as data. The signal is
  // dropped unless its type matches, its session is the current one (so a late signal from a
  // closed session does nothing), and its name is registered.
  static void onActivated(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                          gpointer data) {
    auto* self = static_cast<std::shared_ptr<Dispatch>*>(data);
    const gchar* session = nullptr;
    const gchar* name = nullptr;
    guint64 timestamp = 0;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    // &o and &s borrow strings from parameters, valid only while it lives, which is why the lookup
    // happens here and only the copied pair leaves this function; nullptr skips the options.
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &name, &timestamp, nullptr);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> hotkey;
    {
      MutexLock lock((*self)->lock);
      const auto found = (*self)->byName.find(name);
      if ((*self)->sessionHandle == session && found != (*self)->byName.end()) hotkey = found->second;
    }
    if (!hotkey) return;
    (*self)->mainQueue->async([dispatch = *self, hotkey = *hotkey] {
      HotkeyHandler* handler;
      {
        MutexLock lock(dispatch->lock);
        handler = dispatch->handler;
      }
      // The handler is only replaced on the main queue, where this runs.
      if (handler) handler->hotkeyPressed(hotkey.first, hotkey.second);
    });
  }
};

// Lets a queued bind find out whether the registrar is still there.
struct PortalHotkeyRegistrar::Life {
  Mutex lock;
  // Cleared by the destructor; read by queued bind tasks under the same lock.
  PortalHotkeyRegistrar* owner GUARDED_BY(lock) = nullptr;
};

// Takes its own bus reference, released in the destructor. owner is set under the lock because
// queued bind tasks read it under that lock.
PortalHotkeyRegistrar::PortalHotkeyRegistrar(GDBusConnection* bus, std::shared_ptr<TaskQueue> mainQueue)
    : bus(static_cast<GDBusConnection*>(g_object_ref(bus))),
      mainQueue(std::move(mainQueue)),
      dispatch(std::make_shared<Dispatch>()),
      life(std::make_shared<Life>()) {
  dispatch->mainQueue = this->mainQueue;
  MutexLock lock(life->lock);
  life->owner = this;
}

// Clearing owner first means a bind still queued finds no owner. A bind already running holds the
// lock, so this waits for it to finish before the session is closed.
PortalHotkeyRegistrar::~PortalHotkeyRegistrar() {
  {
    MutexLock lock(life->lock);
    life->owner = nullptr;
  }
  closeSession();
  g_object_unref(bus);
}

bool PortalHotkeyRegistrar::available(GDBusConnection* bus) {
  // Any reply to a Properties.Get of the interface's version means the portal exports
  // GlobalShortcuts; an error or timeout returns null.
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", kInterface, "version"), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// Modifiers are always written in the order CTRL, ALT, LOGO. For example, control plus command on
// a key whose keysym is 'k' gives "CTRL+LOGO+k".
std::string PortalHotkeyRegistrar::preferredTrigger(std::uint32_t macKeyCode, std::uint32_t carbonModifiers) {
  const auto keysym = keysymForMacKeyCode(macKeyCode);
  // With an empty trigger, bindShortcuts sends no preferred_trigger for the shortcut.
  if (!keysym) return "";
  std::string trigger;
  if (carbonModifiers & CarbonModifiers::control) trigger += "CTRL+";
  if (carbonModifiers & CarbonModifiers::option) trigger += "ALT+";
  if (carbonModifiers & CarbonModifiers::command) trigger += "LOGO+";
  // Letter keysyms are their ASCII codes.
  return trigger + static_cast<char>(keysym);
}

// Never fails. The handler is stored under the Dispatch lock because activation tasks read it
// there.
bool PortalHotkeyRegistrar::installHandler(HotkeyHandler& handler) {
  MutexLock lock(dispatch->lock);
  dispatch->handler = &handler;
  return true;
}

void PortalHotkeyRegistrar::removeHandler() {
  MutexLock lock(dispatch->lock);
  dispatch->handler = nullptr;
}

// Returns the Response results only when the portal answers with code 0 within kResponseWait; the
// caller then owns that GVariant and must unref it. A failed call, a timeout or a non-zero code
// gives nullopt.
std::optional<GVariant*> PortalHotkeyRegistrar::request(const char* method, GVariant* parameters,
                                                        const std::string& token) {
  // The request object's path is known before the call, so the answer
  // cannot slip past a subscription made after it.
  std::string sender = g_dbus_connection_get_unique_name(bus);
  // Request paths use the unique name without its leading ':' and with '.' turned into '_':
  // ":1.42" becomes "1_42", giving .../request/1_42/<token>.
  sender.erase(0, 1);
  for (auto& c : sender)
    if (c == '.') c = '_';
  const std::string requestPath = std::string(kPath) + "/request/" + sender + "/" + token;

  struct Answer {
    Mutex lock;
    std::condition_variable_any arrived;
    bool done GUARDED_BY(lock) = false;
    // Starts non-zero, so an answer that never arrives is never read as success.
    guint32 code GUARDED_BY(lock) = 2;
    GVariant* results GUARDED_BY(lock) = nullptr;
  };
  auto answer = std::make_shared<Answer>();
  // A heap copy of the shared_ptr is the subscription's user data. GLib calls the destroy function
  // when the subscription is removed, so Answer outlives every callback even after this function
  // returns.
  auto* held = new std::shared_ptr<Answer>(answer);
  guint subscription = 0;
  // GLib runs the callback in the main context that was thread-default at subscription, which is
  // why subscribe and unsubscribe both go through loop.invokeSync.
  loop.invokeSync([&] {
    subscription = g_dbus_connection_signal_subscribe(
        bus, kService, "org.freedesktop.portal.Request", "Response", requestPath.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
          auto& target = **static_cast<std::shared_ptr<Answer>*>(data);
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
          MutexLock lock(target.lock);
          // Only the first Response is kept.
          if (target.done) return;
          g_variant_get(parameters, "(u@a{sv})", &target.code, &target.results);
          target.done = true;
          target.arrived.notify_all();
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<Answer>*>(data); });
  });

  // The reply carries the request path, which is already known, so only its success matters; a
  // null reply means no Response is awaited.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kService, kPath, kInterface, method, parameters, G_VARIANT_TYPE("(o)"),
                                  G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  std::optional<GVariant*> results;
  if (reply) {
    g_variant_unref(reply);
    MutexLock lock(answer->lock);
    const auto deadline = std::chrono::steady_clock::now() + kResponseWait;
    // Looping on done absorbs spurious wakeups, and the fixed deadline keeps the total wait at
    // kResponseWait however many there are.
    while (!answer->done)
      if (answer->arrived.wait_until(lock, deadline) == std::cv_status::timeout) break;
    if (answer->done && answer->code == 0 && answer->results) {
      results = answer->results;
      // Nulling the field hands ownership to the caller, so the cleanup below leaves it alone.
      answer->results = nullptr;
    }
  }
  // Once unsubscribed, no callback can write Answer again, so any results still held (from a
  // non-zero code or a Response after the timeout) are released here.
  loop.invokeSync([&] { g_dbus_connection_signal_unsubscribe(bus, subscription); });
  MutexLock lock(answer->lock);
  if (answer->results) g_variant_unref(answer->results);
  answer->results = nullptr;
  return results;
}

bool PortalHotkeyRegistrar::openSession() {
  // Does nothing while a session is open. One token names both the request and the session, and
  // the counter makes each request path new within this process.
  if (!sessionHandle.empty()) return true;
  const std::string token = "pelmarik_" + std::to_string(getpid()) + "_" + std::to_string(++tokenCounter);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
  const auto results = request("CreateSession", g_variant_new("(a{sv})", &options), token);
  if (!results) return false;
  // session_handle is accepted as a string or an object path; anything else leaves sessionHandle
  // empty and the open fails.
  GVariant* handle = g_variant_lookup_value(*results, "session_handle", nullptr);
  if (handle &&
      (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH)))
    sessionHandle = g_variant_get_string(handle, nullptr);
  if (handle) g_variant_unref(handle);
  g_variant_unref(*results);
  if (sessionHandle.empty()) return false;

  {
    // Published to Dispatch before subscribing, so the first Activated signal is already matched
    // against this session.
    MutexLock lock(dispatch->lock);
    dispatch->sessionHandle = sessionHandle;
  }
  auto* held = new std::shared_ptr<Dispatch>(dispatch);
  loop.invokeSync([&] {
    // Listens for Activated from any shortcut, and onActivated filters by session and name. The
    // destroy function drops this subscription's Dispatch reference.
    activatedSubscription = g_dbus_connection_signal_subscribe(
        bus, kService, kInterface, "Activated", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, Dispatch::onActivated, held,
        [](gpointer data) { delete static_cast<std::shared_ptr<Dispatch>*>(data); });
  });
  return true;
}

// Unsubscribes before closing, so no activation is dispatched for a session being torn down. A
// failed Close is ignored: local state is cleared either way, and the next openSession starts a
// new session.
void PortalHotkeyRegistrar::closeSession() {
  if (sessionHandle.empty()) return;
  loop.invokeSync([&] { g_dbus_connection_signal_unsubscribe(bus, activatedSubscription); });
  activatedSubscription = 0;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kService, sessionHandle.c_str(), "org.freedesktop.portal.Session", "Close",
                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  sessionHandle.clear();
  MutexLock lock(dispatch->lock);
  dispatch->sessionHandle.clear();
}

void PortalHotkeyRegistrar::bindShortcuts() {
  // Cleared first, so a registration made while this runs queues another bind.
  bindQueued = false;
  if (shortcuts.empty()) {
    closeSession();
    return;
  }
  if (!openSession()) return;
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  // The whole current list is sent each time, not just the changes: each shortcut's name as its
  // id, its description, and preferred_trigger only when one could be formed.
  for (const auto& [registration, shortcut] : shortcuts) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(shortcut.description.c_str()));
    if (!shortcut.trigger.empty())
      g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(shortcut.trigger.c_str()));
    g_variant_builder_add(&list, "(sa{sv})", shortcut.name.c_str(), &properties);
  }
  const std::string token = "pelmarik_" + std::to_string(getpid()) + "_" + std::to_string(++tokenCounter);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // The desktop may ask the user now; the answer is not awaited, the
  // activations simply start once the user agrees.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "BindShortcuts",
                                  g_variant_new("(oa(sa{sv})sa{sv})", sessionHandle.c_str(), &list, "", &options),
                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

// Opens the session synchronously, so the result tells whether the portal is usable; binding is
// left to queueBind. Registration numbers count up from 1.
std::optional<HotkeyRegistrar::Registration> PortalHotkeyRegistrar::registerHotkey(std::uint32_t macKeyCode,
                                                                                   std::uint32_t carbonModifiers,
                                                                                   std::uint32_t signature,
                                                                                   std::uint32_t id) {
  if (!openSession()) return std::nullopt;
  // Default name and description come from id, so id 7 gives "hotkey-7"; a key code listed in
  // kKnownHotkeys replaces both.
  Shortcut shortcut{"hotkey-" + std::to_string(id), "pelmarik hotkey " + std::to_string(id),
                    preferredTrigger(macKeyCode, carbonModifiers), signature, id};
  for (const auto& known : kKnownHotkeys)
    if (known.macKeyCode == macKeyCode) {
      shortcut.name = known.name;
      shortcut.description = known.description;
    }
  {
    MutexLock lock(dispatch->lock);
    // Entered before the bind, so an Activated signal that arrives as soon as the user agrees
    // already finds it.
    dispatch->byName[shortcut.name] = {signature, id};
  }
  const auto registration = nextRegistration++;
  shortcuts.emplace(registration, std::move(shortcut));
  queueBind();
  return registration;
}

// Unknown registrations are ignored. Removing the last one closes the session at once; a bind
// already queued then finds shortcuts empty, and its closeSession returns early.
void PortalHotkeyRegistrar::unregisterHotkey(Registration registration) {
  const auto found = shortcuts.find(registration);
  if (found == shortcuts.end()) return;
  {
    MutexLock lock(dispatch->lock);
    dispatch->byName.erase(found->second.name);
  }
  shortcuts.erase(found);
  if (shortcuts.empty()) {
    closeSession();
    return;
  }
  queueBind();
}

// At most one bind is pending. The task holds only Life, so it does nothing once the registrar is
// destroyed. The lock is held across bindShortcuts, which is what lets the destructor wait for it.
void PortalHotkeyRegistrar::queueBind() {
  if (bindQueued) return;
  bindQueued = true;
  // Runs after the rest of this main-queue task: one bind for the batch.
  mainQueue->async([life = life] {
    MutexLock lock(life->lock);
    if (life->owner) life->owner->bindShortcuts();
  });
}

}  // namespace pelmarik
