// The GNOME store against the real schema, with GSettings' keyfile backend
// standing in for dconf.

#define G_SETTINGS_ENABLE_BACKEND
#include "PelmarikDesktop/Backends/GSettingsAccelerationStore.h"

#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace pelmarik {
namespace {

class GSettingsAccelerationStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, GSettingsAccelerationStore::schemaID, TRUE) : nullptr;
    if (!schema) GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
    g_settings_schema_unref(schema);
    char pattern[] = "/tmp/pelmarik-gsettings-XXXXXX";
    directory = mkdtemp(pattern);
    keyfile = directory + "/keyfile";
  }
  void TearDown() override {
    if (backend) g_object_unref(backend);
    if (!directory.empty()) std::filesystem::remove_all(directory);
  }

  void writeKeyfile(const std::string& text) {
    std::ofstream(keyfile) << "[org/gnome/desktop/peripherals/mouse]\n" << text;
  }

  std::unique_ptr<GSettingsAccelerationStore> openStore() {
    backend = g_keyfile_settings_backend_new(keyfile.c_str(), "/", nullptr);
    return GSettingsAccelerationStore::create(backend);
  }

  // The keyfile as the desktop would read it: the mouse group's two keys.
  std::pair<std::string, std::string> fileValues() {
    GKeyFile* file = g_key_file_new();
    std::pair<std::string, std::string> values;
    if (g_key_file_load_from_file(file, keyfile.c_str(), G_KEY_FILE_NONE, nullptr)) {
      for (auto [key, out] : {std::pair{"accel-profile", &values.first}, std::pair{"speed", &values.second}}) {
        gchar* value = g_key_file_get_value(file, "org/gnome/desktop/peripherals/mouse", key, nullptr);
        *out = value ? value : "";
        g_free(value);
      }
    }
    g_key_file_free(file);
    return values;
  }

  std::string directory;
  std::string keyfile;
  GSettingsBackend* backend = nullptr;
};

TEST_F(GSettingsAccelerationStoreTest, LinearOnTrackingSpeedAndRestoreOfTheUsersOwnSetting) {
  writeKeyfile("accel-profile='adaptive'\nspeed=-0.25\n");
  auto store = openStore();
  ASSERT_TRUE(store);

  const auto captured = store->read();
  ASSERT_TRUE(captured);
  EXPECT_NEAR(*captured, 0.6875 - 0.25 * 0.5875, 1e-9);

  ASSERT_TRUE(store->write(-1.0));  // linear on
  EXPECT_EQ(fileValues().first, "'flat'");
  EXPECT_EQ(store->read(), -1.0);

  ASSERT_TRUE(store->write(1.84375));  // a tracking speed
  EXPECT_EQ(fileValues(), std::make_pair(std::string("'adaptive'"), std::string("0.5")));

  ASSERT_TRUE(store->write(*captured));  // default mode, or quitting
  EXPECT_EQ(fileValues().first, "'adaptive'");
  EXPECT_NEAR(std::stod(fileValues().second), -0.25, 1e-9);
}

TEST_F(GSettingsAccelerationStoreTest, UntouchedDefaultsReadAsTheFallbackAndComeBackAsDefault) {
  auto store = openStore();
  ASSERT_TRUE(store);
  // 'default' profile and speed 0: the desktop's own default.
  EXPECT_EQ(store->read(), 0.6875);
  ASSERT_TRUE(store->write(-1.0));
  ASSERT_TRUE(store->write(0.6875));
  EXPECT_EQ(fileValues(), std::make_pair(std::string("'default'"), std::string("0.0")));
}

TEST_F(GSettingsAccelerationStoreTest, AFlatProfileLeftBehindIsReadAsLinear) {
  // A run that crashed with linear on: the controller sees -1 and captures
  // its fallback instead, which this store writes as the default speed.
  writeKeyfile("accel-profile='flat'\nspeed=0.4\n");
  auto store = openStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->read(), -1.0);
  ASSERT_TRUE(store->write(0.6875));
  EXPECT_EQ(fileValues(), std::make_pair(std::string("'adaptive'"), std::string("0.0")));
  EXPECT_FALSE(store->write(NAN));
}

}  // namespace
}  // namespace pelmarik
