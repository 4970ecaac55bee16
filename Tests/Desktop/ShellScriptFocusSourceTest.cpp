// The KWin script's and the GNOME Shell extension's reports, against a fake
// KWin and a fake GNOME Shell on a private session bus: what the agent asks of
// the shell, what it takes from it, and that no other peer is heard.

#include "PelmarikDesktop/Backends/ShellScriptFocusSource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Desktop/DBusStub.h"
#include "Desktop/DesktopTestSupport.h"
#include "PelmarikCore/Support/Mutex.h"

namespace pelmarik {
namespace {

// Introspection for a fake KWin scripting object: loadScript takes a path and a name and returns
// an int id, unloadScript takes a name and returns a bool, and start takes nothing.
constexpr const char* kScriptingXML = R"(<node><interface name="org.kde.kwin.Scripting">
  <method name="loadScript"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="i" direction="out"/></method>
  <method name="unloadScript"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
  <method name="start"/></interface></node>)";
// Introspection for a fake GNOME Shell extensions object, whose GetExtensionInfo maps a uuid to a
// string-keyed dictionary.
constexpr const char* kExtensionsXML = R"(<node><interface name="org.gnome.Shell.Extensions">
  <method name="GetExtensionInfo"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
</interface></node>)";

// Runs a private dbus-daemon with three connections to it. shell plays KWin or GNOME Shell,
// imposter plays any other peer, and agentBus is the connection handed to the focus source under
// test.
class ShellScriptFocusSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sessionBus = test::SessionBus::start();
    // Skips rather than fails when no dbus-daemon can be started.
    if (!sessionBus) GTEST_SKIP() << "dbus-daemon is not installed";
    shell = std::make_unique<test::DBusStub>(sessionBus->address);
    imposter = std::make_unique<test::DBusStub>(sessionBus->address);
    agentBus = test::connectTo(sessionBus->address);
    ASSERT_TRUE(shell->connection() && imposter->connection() && agentBus);
  }
  // The source is destroyed before the agent connection it was given is closed, and the stub peers
  // go last.
  void TearDown() override {
    source.reset();
    if (agentBus) {
      g_dbus_connection_close_sync(agentBus, nullptr, nullptr);
      g_object_unref(agentBus);
    }
    imposter.reset();
    shell.reset();
  }

  // What a script in the shell does: report to the agent; the D-Bus error name, if refused.
  static std::string report(test::DBusStub& from, const std::string& id) {
    // Calls ApplicationActivated synchronously with a 2000 ms timeout. An empty result means the
    // call succeeded; otherwise it is the remote D-Bus error name.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(from.connection(), DBusFocusService::busName,
                                                  DBusFocusService::objectPath, DBusFocusService::interfaceName,
                                                  "ApplicationActivated", g_variant_new("(s)", id.c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (reply) g_variant_unref(reply);
    if (!error) return "";
    // This is null for errors that did not come from a peer, and then the local message is
    // returned instead.
    gchar* name = g_dbus_error_get_remote_error(error);
    std::string text = name ? name : error->message;
    g_free(name);
    g_error_free(error);
    return text;
  }

  std::optional<test::SessionBus> sessionBus;
  std::unique_ptr<test::DBusStub> shell, imposter;
  GDBusConnection* agentBus = nullptr;
  std::shared_ptr<test::TestMainQueue> mainQueue = std::make_shared<test::TestMainQueue>();
  // Declared before source, so it outlives the source on destruction.
  test::RecordingFocusListener listener;
  std::unique_ptr<FocusedApplicationSource> source;
};

TEST_F(ShellScriptFocusSourceTest, KWinLoadsTheScriptAndOnlyKWinIsHeard) {
  // Both the stub's handler and the test body touch calls, so each access holds this lock.
  Mutex lock;
  std::vector<std::string> calls;
  ASSERT_TRUE(shell->ownName("org.kde.KWin"));
  shell->serve("/Scripting", kScriptingXML,
               [&](const std::string&, const std::string&, const std::string& name, GVariant* parameters) -> GVariant* {
                 gchar* text = g_variant_print(parameters, FALSE);
                 {
                   MutexLock held(lock);
                   calls.push_back(name + text);
                 }
                 g_free(text);
                 // Any id will do here; the test checks only the order and arguments of the calls.
                 if (name == "loadScript") return g_variant_new("(i)", 3);
                 if (name == "unloadScript") return g_variant_new("(b)", TRUE);
                 return nullptr;
               });

  source = std::make_unique<KWinScriptFocusSource>(agentBus, "/usr/share/pelmarik/kwin/pelmarik-focus.js", mainQueue);
  // start must first unload any script of the same name, then load the given path, then call
  // start, all before it returns.
  ASSERT_TRUE(source->start(listener));
  {
    MutexLock held(lock);
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "unloadScript('pelmarik-focus',)",
                         "loadScript('/usr/share/pelmarik/kwin/pelmarik-focus.js', 'pelmarik-focus')", "start()"}));
  }

  // What the script sends at start and on each activation, from KWin's own connection.
  EXPECT_EQ(report(*shell, "org.kde.konsole"), "");
  // Delivery goes through the main queue, so the test waits up to 5 s instead of reading the
  // reports at once.
  EXPECT_TRUE(listener.waitForLatest("org.kde.konsole"));
  // Any other peer is refused, whatever it claims.
  EXPECT_EQ(report(*imposter, "evil"), "org.freedesktop.DBus.Error.AccessDenied");
  // An id one character longer than maxApplicationID is refused and never delivered, so only two
  // ids reach the listener below.
  EXPECT_EQ(report(*shell, std::string(DBusFocusService::maxApplicationID + 1, 'x')),
            "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(report(*shell, "org.kde.dolphin"), "");
  EXPECT_TRUE(listener.waitForLatest("org.kde.dolphin"));
  EXPECT_EQ(listener.reports(), (std::vector<std::string>{"org.kde.konsole", "org.kde.dolphin"}));

  // After stop, the script is unloaded and the agent's name is no longer owned, so later reports
  // find no service.
  source->stop();
  {
    MutexLock held(lock);
    EXPECT_EQ(calls.back(), "unloadScript('pelmarik-focus',)");
  }
  // The name is given back: nobody answers for the agent any more.
  EXPECT_EQ(report(*shell, "org.kde.kate"), "org.freedesktop.DBus.Error.ServiceUnknown");
  EXPECT_EQ(listener.reports().size(), 2u);
}

// With no /Scripting object served, start fails, and the agent's bus name is left unowned.
TEST_F(ShellScriptFocusSourceTest, KWinWithoutTheScriptingObjectFailsToStart) {
  ASSERT_TRUE(shell->ownName("org.kde.KWin"));
  source = std::make_unique<KWinScriptFocusSource>(agentBus, "/nonexistent.js", mainQueue);
  EXPECT_FALSE(source->start(listener));
  // Nor is the name left held.
  EXPECT_EQ(report(*shell, "x"), "org.freedesktop.DBus.Error.ServiceUnknown");
}

TEST_F(ShellScriptFocusSourceTest, GnomeShellIsHeardOnlyFromTheShellAndTellsWhetherTheExtensionIsOn) {
  ASSERT_TRUE(shell->ownName("org.gnome.Shell"));
  bool enabled = false;
  shell->serve("/org/gnome/Shell", kExtensionsXML,
               [&](const std::string&, const std::string&, const std::string&, GVariant* parameters) -> GVariant* {
                 const gchar* uuid = nullptr;
                 g_variant_get(parameters, "(&s)", &uuid);
                 GVariantBuilder info;
                 g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
                 // GNOME's states: 1 enabled, 2 disabled; an unknown uuid gets an empty dictionary.
                 if (std::string(uuid) == GnomeShellFocusSource::extensionUUID)
                   g_variant_builder_add(&info, "{sv}", "state", g_variant_new_double(enabled ? 1.0 : 2.0));
                 return g_variant_new("(a{sv})", &info);
               });
  // The answer follows the enabled flag between calls, so nothing is cached: the shell is asked
  // each time.
  EXPECT_FALSE(GnomeShellFocusSource::extensionEnabled(agentBus));
  enabled = true;
  EXPECT_TRUE(GnomeShellFocusSource::extensionEnabled(agentBus));

  source = std::make_unique<GnomeShellFocusSource>(agentBus, mainQueue);
  ASSERT_TRUE(source->start(listener));
  EXPECT_EQ(report(*shell, "org.gnome.Nautilus"), "");
  // The imposter is refused even while the source runs, and nothing it sends reaches the listener.
  EXPECT_EQ(report(*imposter, "evil"), "org.freedesktop.DBus.Error.AccessDenied");
  EXPECT_EQ(report(*shell, "firefox-esr"), "");
  EXPECT_TRUE(listener.waitForLatest("firefox-esr"));
  EXPECT_EQ(listener.reports(), (std::vector<std::string>{"org.gnome.Nautilus", "firefox-esr"}));

  // A second agent cannot take the name from the first.
  test::RecordingFocusListener second;
  // A separate connection, so this second source competes for the same bus name as the first.
  GDBusConnection* otherAgent = test::connectTo(sessionBus->address);
  {
    // Scoped so this source is destroyed before its connection is closed.
    GnomeShellFocusSource another(otherAgent, mainQueue);
    EXPECT_FALSE(another.start(second));
  }
  g_dbus_connection_close_sync(otherAgent, nullptr, nullptr);
  g_object_unref(otherAgent);
}

// The source starts with nobody owning org.gnome.Shell; a peer that takes the name later is heard,
// so the sender check follows the name's current owner.
TEST_F(ShellScriptFocusSourceTest, WithoutTheShellOnTheBusNobodyIsHeard) {
  source = std::make_unique<GnomeShellFocusSource>(agentBus, mainQueue);
  ASSERT_TRUE(source->start(listener));
  EXPECT_FALSE(GnomeShellFocusSource::extensionEnabled(agentBus));
  EXPECT_EQ(report(*imposter, "evil"), "org.freedesktop.DBus.Error.AccessDenied");
  // The shell comes up later (a restart of GNOME Shell): its new name is heard.
  ASSERT_TRUE(shell->ownName("org.gnome.Shell"));
  EXPECT_EQ(report(*shell, "org.gnome.Terminal"), "");
  EXPECT_TRUE(listener.waitForLatest("org.gnome.Terminal"));
}

// The scripts shipped call the names the agent serves.
TEST(ShippedShellScripts, CallTheAgentsNameObjectAndMethod) {
  // The packaging directory lies two levels above the test source directory.
  const std::string root = PELMARIK_TEST_SOURCE_DIR "/../../packaging/";
  // Each shipped script must contain the bus name, object path, interface and method as text; it
  // is only a substring search, not a parse.
  for (const auto* file : {"kwin/pelmarik-focus.js", "gnome-shell/pelmarik@pelmarik.com/extension.js"}) {
    std::ifstream in(root + file);
    ASSERT_TRUE(in) << file;
    std::stringstream text;
    text << in.rdbuf();
    for (const auto* name : {DBusFocusService::busName, DBusFocusService::objectPath, DBusFocusService::interfaceName,
                             "ApplicationActivated"})
      EXPECT_NE(text.str().find(name), std::string::npos) << file << " lacks " << name;
  }
  std::ifstream metadata(root + "gnome-shell/pelmarik@pelmarik.com/metadata.json");
  std::stringstream text;
  text << metadata.rdbuf();
  // The uuid in the extension's metadata must equal extensionUUID, the uuid extensionEnabled asks
  // the shell about.
  EXPECT_NE(text.str().find(std::string("\"uuid\": \"") + GnomeShellFocusSource::extensionUUID + "\""),
            std::string::npos);
}

}  // namespace
}  // namespace pelmarik
