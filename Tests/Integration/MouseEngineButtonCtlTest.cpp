// pelmarikctl button end to end: the command goes over the engine's socket, the virtual
// mouse's diversion flags change at once, the status shows it and the file keeps it.

#include <gtest/gtest.h>

#include <sstream>

#include "MouseEngine/EngineFixture.h"
#include "PelmarikCore/Settings/SettingsStore.h"
#include "PelmarikCtl/CtlApp.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/SimHidTransport.h"

using namespace pelmarik;
using namespace pelmarik::testing;

namespace {

class ButtonCtl : public EngineFixture {
 protected:
  void SetUp() override {
    receiver = std::make_shared<VirtualReceiver>(DefaultProfiles::boltReceiver());
    hidOpener = [rx = receiver]() -> std::unique_ptr<HidTransport> { return std::make_unique<SimHidTransport>(rx); };
    makeEngine();
    engine->startInBackground(true);
    ASSERT_TRUE(waitUntil([&] { return engine->currentStatus().hardware.connected; })) << "mouse never connected";
  }

  int ctl(std::vector<std::string> words, std::string* output = nullptr) {
    std::vector<std::string> args{"pelmarikctl", "--socket", socketPath(), "--status-file", statusPath()};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int code = runCtl(static_cast<int>(argv.size()), argv.data(), out, err);
    if (output) *output = out.str() + err.str();
    return code;
  }

  SimControlProfile topControl() {
    const auto state = receiver->deviceState(1);
    for (const auto& c : state->controls)
      if (c.cid == 0x00C4) return c;
    return {};
  }

  std::shared_ptr<VirtualReceiver> receiver;
};

}  // namespace

TEST_F(ButtonCtl, AssignDivertsAtOnceAndDefaultReleases) {
  ASSERT_FALSE(topControl().diverted);
  std::string out;
  ASSERT_EQ(ctl({"button", "top", "dpi-clutch"}, &out), ctlExitOK) << out;
  // No re-probe or mode switch needed. (The answer normally comes after the command's
  // batch; a slow run may answer first, hence the wait.)
  ASSERT_TRUE(waitUntil([&] { return topControl().diverted; }));
  EXPECT_FALSE(topControl().rawXYDiverted);
  ASSERT_EQ(ctl({"status"}, &out), ctlExitOK) << out;
  EXPECT_NE(out.find("top dpi-clutch"), std::string::npos) << out;
  EXPECT_TRUE(waitUntil(
      [&] { return SettingsStore::load(configPath()).loaded.settings.topButtonAction == ButtonAction::dpiClutch; }));

  ASSERT_EQ(ctl({"button", "top", "default"}, &out), ctlExitOK) << out;
  EXPECT_TRUE(waitUntil([&] { return !topControl().diverted; }));
  EXPECT_TRUE(waitUntil([&] {
    return SettingsStore::load(configPath()).loaded.settings.topButtonAction == ButtonAction::defaultAction;
  }));
}
