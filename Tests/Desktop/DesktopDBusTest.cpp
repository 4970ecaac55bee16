// The D-Bus backends (KWin's input devices, the GlobalShortcuts portal, the
// shells' overview) against stub services on a private session bus.

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "Desktop/DBusStub.h"
#include "Desktop/DesktopTestSupport.h"
#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikDesktop/Backends/DBusOverviewWorkspace.h"
#include "PelmarikDesktop/Backends/KWinAccelerationStore.h"
#include "PelmarikDesktop/Backends/PortalHotkeyRegistrar.h"

namespace pelmarik {
namespace {

class DesktopDBusTest : public ::testing::Test {
 protected:
  // Each test gets its own session bus, skipped when dbus-daemon is missing. The stub and the
  // client hold separate connections, so the code under test reaches the stub over the bus.
  void SetUp() override {
    sessionBus = test::SessionBus::start();
    if (!sessionBus) GTEST_SKIP() << "dbus-daemon is not installed";
    stub = std::make_unique<test::DBusStub>(sessionBus->address);
    ASSERT_TRUE(stub->connection());
    client = test::connectTo(sessionBus->address);
    ASSERT_TRUE(client);
  }
  void TearDown() override {
    if (client) {
      g_dbus_connection_close_sync(client, nullptr, nullptr);
      g_object_unref(client);
    }
    // The client closes before the stub, which then unregisters its objects and closes its own
    // connection.
    stub.reset();
  }

  std::optional<test::SessionBus> sessionBus;
  std::unique_ptr<test::DBusStub> stub;
  GDBusConnection* client = nullptr;
};

// ---- KWin input devices

constexpr const char* kManagerXML = R"(<node><interface name="org.kde.KWin.InputDeviceManager">
  <property name="devicesSysNames" type="as" access="read"/></interface></node>)";
constexpr const char* kDeviceXML = R"(<node><interface name="org.kde.KWin.InputDevice">
  <property name="pointer" type="b" access="read"/>
  <property name="touchpad" type="b" access="read"/>
  <property name="pointerAcceleration" type="d" access="readwrite"/>
  <property name="pointerAccelerationProfileFlat" type="b" access="readwrite"/>
  <property name="pointerAccelerationProfileAdaptive" type="b" access="readwrite"/>
</interface></node>)";

// flat selects the flat profile. The adaptive property always reads as its opposite.
struct StubDevice {
  bool pointer;
  bool touchpad;
  double speed = 0.0;
  bool flat = false;
};

TEST_F(DesktopDBusTest, KWinStoreSetsEveryMouseAndLeavesTouchpadsAndKeyboards) {
  // KWin keeps the two profile flags exclusive, as this stub does.
  Mutex lock;
  // event3 and event9 are plain mice. event4 reports both pointer and touchpad, and event7
  // neither, so only the first two are expected to change.
  std::map<std::string, StubDevice> devices = {{"event3", {true, false, -0.5, false}},
                                               {"event4", {true, true}},
                                               {"event7", {false, false}},
                                               {"event9", {true, false, 0.2, false}}};
  ASSERT_TRUE(stub->ownName("org.kde.KWin"));
  // The manager lists all four devices, leaving the store to tell mice from the rest by their
  // properties.
  stub->serve("/org/kde/KWin/InputDevice", kManagerXML, {}, [](const std::string&, const std::string&) {
    const char* names[] = {"event3", "event4", "event7", "event9"};
    return g_variant_new_strv(names, 4);
  });
  for (const auto& [name, device] : devices) {
    stub->serve(
        "/org/kde/KWin/InputDevice/" + name, kDeviceXML, {},
        [&, name = name](const std::string&, const std::string& property) -> GVariant* {
          MutexLock held(lock);
          const auto& d = devices[name];
          if (property == "pointer") return g_variant_new_boolean(d.pointer);
          if (property == "touchpad") return g_variant_new_boolean(d.touchpad);
          if (property == "pointerAcceleration") return g_variant_new_double(d.speed);
          if (property == "pointerAccelerationProfileFlat") return g_variant_new_boolean(d.flat);
          if (property == "pointerAccelerationProfileAdaptive") return g_variant_new_boolean(!d.flat);
          return nullptr;
        },
        [&, name = name](const std::string&, const std::string& property, GVariant* value) {
          MutexLock held(lock);
          auto& d = devices[name];
          if (property == "pointerAcceleration")
            d.speed = g_variant_get_double(value);
          else if (property == "pointerAccelerationProfileFlat")
            d.flat = g_variant_get_boolean(value);
          else if (property == "pointerAccelerationProfileAdaptive")
            d.flat = !g_variant_get_boolean(value);
          else
            return false;
          return true;
        });
  }

  KWinAccelerationStore store(client);
  // Only devices that are pointers and not touchpads count as mice, in listing order.
  EXPECT_EQ(store.mousePaths(),
            (std::vector<std::string>{"/org/kde/KWin/InputDevice/event3", "/org/kde/KWin/InputDevice/event9"}));
  const auto captured = store.read();  // the first mouse
  ASSERT_TRUE(captured);
  // event3 is at speed -0.5 with the adaptive profile, so the expected value is 0.6875 - 0.5 *
  // 0.5875 = 0.39375.
  EXPECT_NEAR(*captured, 0.6875 - 0.5 * 0.5875, 1e-9);

  // After write(-1.0) both mice are flat while event4 and event7 keep their flags, and read then
  // gives back exactly -1.0.
  ASSERT_TRUE(store.write(-1.0));
  {
    MutexLock held(lock);
    EXPECT_TRUE(devices["event3"].flat && devices["event9"].flat);
    EXPECT_FALSE(devices["event4"].flat || devices["event7"].flat);
  }
  EXPECT_EQ(store.read(), -1.0);

  // write(3.0) switches both mice back to adaptive with speed 1.0 and leaves the touchpad at 0.0.
  ASSERT_TRUE(store.write(3.0));
  {
    MutexLock held(lock);
    EXPECT_FALSE(devices["event3"].flat || devices["event9"].flat);
    EXPECT_EQ(devices["event3"].speed, 1.0);
    EXPECT_EQ(devices["event9"].speed, 1.0);
    EXPECT_EQ(devices["event4"].speed, 0.0);
  }
}

TEST_F(DesktopDBusTest, KWinStoreFailsWithoutKWin) {
  // Nothing owns the KWin name on this bus, so reading and writing both fail.
  KWinAccelerationStore store(client);
  EXPECT_FALSE(store.read());
  EXPECT_FALSE(store.write(-1.0));
}

// ---- GlobalShortcuts portal

constexpr const char* kPortalXML = R"xml(<node><interface name="org.freedesktop.portal.GlobalShortcuts">
  <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
    <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <property name="version" type="u" access="read"/>
</interface></node>)xml";
constexpr const char* kSessionXML = R"(<node><interface name="org.freedesktop.portal.Session">
  <method name="Close"/></interface></node>)";

// Calls are appended from the stub's loop thread and awaited by the test. waitFor gives up after
// 10 s, so a short list means a call never came.
struct PortalRecord {
  Mutex lock;
  std::condition_variable_any changed;
  std::vector<std::string> calls GUARDED_BY(lock);
  std::map<std::string, std::string> triggers GUARDED_BY(lock);  // shortcut id -> preferred trigger
  std::string session GUARDED_BY(lock);

  void add(std::string call) {
    MutexLock held(lock);
    calls.push_back(std::move(call));
    changed.notify_all();
  }
  std::vector<std::string> waitFor(std::size_t count) {
    MutexLock held(lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls.size() < count)
      if (changed.wait_until(held, deadline) == std::cv_status::timeout) break;
    return calls;
  }
};

// The handle_token defaults to "t". The sender's unique name loses its leading character and has
// dots turned into underscores, so ":1.42" gives /org/freedesktop/portal/desktop/request/1_42/t.
std::string requestPath(const std::string& sender, GVariant* options) {
  const gchar* token = "t";
  g_variant_lookup(options, "handle_token", "&s", &token);
  std::string mangled = sender.substr(1);
  for (auto& c : mangled)
    if (c == '.') c = '_';
  return "/org/freedesktop/portal/desktop/request/" + mangled + "/" + token;
}

TEST_F(DesktopDBusTest, PortalBindsTheBatchOnceAndHandsActivationsToTheMainQueue) {
  PortalRecord record;
  ASSERT_TRUE(stub->ownName("org.freedesktop.portal.Desktop"));
  stub->serve(
      "/org/freedesktop/portal/desktop", kPortalXML,
      [&](const std::string& sender, const std::string&, const std::string& method, GVariant* parameters) {
        std::string request;
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        // Any method other than CreateSession is handled as BindShortcuts.
        if (method == "CreateSession") {
          GVariant* options = g_variant_get_child_value(parameters, 0);
          request = requestPath(sender, options);
          const gchar* sessionToken = "s";
          g_variant_lookup(options, "session_handle_token", "&s", &sessionToken);
          // The session path ends in session_handle_token, or "s" when it is absent. The Session
          // object served there records each Close call.
          const std::string session = "/org/freedesktop/portal/desktop/session/x/" + std::string(sessionToken);
          g_variant_unref(options);
          stub->serve(session, kSessionXML, [&](const std::string&, const std::string&, const std::string&, GVariant*) {
            record.add("Close");
            return static_cast<GVariant*>(nullptr);
          });
          {
            MutexLock held(record.lock);
            record.session = session;
          }
          g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
          record.add("CreateSession");
        } else {
          GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
          GVariant* options = g_variant_get_child_value(parameters, 3);
          request = requestPath(sender, options);
          GVariantIter iter;
          g_variant_iter_init(&iter, shortcuts);
          const gchar* id = nullptr;
          GVariant* properties = nullptr;
          std::string ids;
          // Each shortcut's preferred_trigger is kept by id, and the ids are joined with commas in
          // the order sent.
          while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
            const gchar* trigger = "";
            g_variant_lookup(properties, "preferred_trigger", "&s", &trigger);
            {
              MutexLock held(record.lock);
              record.triggers[id] = trigger;
            }
            ids += std::string(ids.empty() ? "" : ",") + id;
            g_variant_unref(properties);
          }
          g_variant_unref(shortcuts);
          g_variant_unref(options);
          record.add("BindShortcuts " + ids);
        }
        // The answer is a signal on the request object; a client subscribes
        // before it calls, so it may even come before the reply.
        stub->emit(request, "org.freedesktop.portal.Request", "Response",
                   g_variant_new("(u@a{sv})", 0u, g_variant_builder_end(&results)), sender.c_str());
        return g_variant_new("(o)", request.c_str());
      },
      [](const std::string&, const std::string&) { return g_variant_new_uint32(1); });

  ASSERT_TRUE(PortalHotkeyRegistrar::available(client));
  auto mainQueue = std::make_shared<test::TestMainQueue>();
  test::RecordingHotkeyHandler handler;
  PortalHotkeyRegistrar registrar(client, mainQueue);
  constexpr std::uint32_t modifiers = CarbonModifiers::control | CarbonModifiers::option | CarbonModifiers::command;
  std::vector<HotkeyRegistrar::Registration> registrations;
  mainQueue->sync([&] {
    ASSERT_TRUE(registrar.installHandler(handler));
    // Key codes 37, 13 and 2 with ids 1, 2 and 3 are expected to bind together in one
    // BindShortcuts call, after a single CreateSession.
    for (const auto& [key, id] : {std::pair{37u, 1u}, std::pair{13u, 2u}, std::pair{2u, 3u}}) {
      const auto registration = registrar.registerHotkey(key, modifiers, 0x504C4D4B, id);
      ASSERT_TRUE(registration);
      registrations.push_back(*registration);
    }
  });
  EXPECT_EQ(record.waitFor(2),
            (std::vector<std::string>{"CreateSession", "BindShortcuts toggle-linear,toggle-wheel-mode,cycle-dpi"}));
  std::string session;
  {
    MutexLock held(record.lock);
    EXPECT_EQ(record.triggers["toggle-linear"], "CTRL+ALT+LOGO+l");
    EXPECT_EQ(record.triggers["cycle-dpi"], "CTRL+ALT+LOGO+d");
    session = record.session;
  }

  const auto activate = [&](const std::string& onSession, const char* id) {
    stub->emit("/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts", "Activated",
               g_variant_new("(ost@a{sv})", onSession.c_str(), id, guint64{0},
                             g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
  };
  // Activations for an unknown id and for another session must be ignored. The two valid ones
  // reach the handler in order, as ids 3 then 1.
  activate(session, "unknown-shortcut");
  activate("/org/freedesktop/portal/desktop/session/x/other", "cycle-dpi");
  activate(session, "cycle-dpi");
  activate(session, "toggle-linear");
  EXPECT_EQ(handler.waitFor(2),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x504C4D4B, 3}, {0x504C4D4B, 1}}));

  mainQueue->sync([&] {
    // Unregistering every hotkey closes the portal session, recorded as the third call.
    for (const auto registration : registrations) registrar.unregisterHotkey(registration);
  });
  EXPECT_EQ(record.waitFor(3).back(), "Close");
}

TEST_F(DesktopDBusTest, PortalIsUnavailableWithoutThePortal) { EXPECT_FALSE(PortalHotkeyRegistrar::available(client)); }

// ---- Overview

constexpr const char* kShellXML = R"(<node><interface name="org.gnome.Shell">
  <property name="OverviewActive" type="b" access="readwrite"/></interface></node>)";
constexpr const char* kGlobalAccelXML = R"(<node><interface name="org.kde.kglobalaccel.Component">
  <method name="invokeShortcut"><arg type="s" direction="in"/></method></interface></node>)";

TEST_F(DesktopDBusTest, OverviewTogglesGnomeShellAndInvokesKWinsShortcut) {
  {
    // Nothing owns org.gnome.Shell yet, so openOverview fails.
    DBusOverviewWorkspace absent(client, DBusOverviewWorkspace::Shell::gnome);
    EXPECT_FALSE(absent.openOverview());  // no shell: the caller posts the shortcut
  }

  PortalRecord record;
  // Atomic because the getter and setter run on the stub's loop thread.
  std::atomic<bool> active{false};
  ASSERT_TRUE(stub->ownName("org.gnome.Shell"));
  stub->serve(
      "/org/gnome/Shell", kShellXML, {},
      [&](const std::string&, const std::string&) { return g_variant_new_boolean(active.load()); },
      [&](const std::string&, const std::string&, GVariant* value) {
        active = g_variant_get_boolean(value);
        record.add(active ? "shown" : "hidden");
        return true;
      });
  ASSERT_TRUE(stub->ownName("org.kde.kglobalaccel"));
  stub->serve("/component/kwin", kGlobalAccelXML,
              [&](const std::string&, const std::string&, const std::string&, GVariant* parameters) {
                const gchar* name = nullptr;
                g_variant_get(parameters, "(&s)", &name);
                record.add(std::string("invoke ") + name);
                return static_cast<GVariant*>(nullptr);
              });

  DBusOverviewWorkspace gnome(client, DBusOverviewWorkspace::Shell::gnome);
  // The first open sets OverviewActive to true and the second, reading true, sets it back. Waiting
  // after each one keeps the recorded order fixed.
  ASSERT_TRUE(gnome.openOverview());
  record.waitFor(1);
  ASSERT_TRUE(gnome.openOverview());
  record.waitFor(2);
  DBusOverviewWorkspace plasma(client, DBusOverviewWorkspace::Shell::plasma);
  // For Plasma, openOverview calls invokeShortcut("Overview") on kglobalaccel's /component/kwin
  // object.
  ASSERT_TRUE(plasma.openOverview());
  EXPECT_EQ(record.waitFor(3), (std::vector<std::string>{"shown", "hidden", "invoke Overview"}));
}

}  // namespace
}  // namespace pelmarik
