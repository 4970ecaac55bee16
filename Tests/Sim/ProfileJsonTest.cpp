// Profiles as data: JSON round trips, the accepted spellings, and strict rejection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/ReceiverProfile.h"

namespace pelmarik {
namespace {

// Sources/PelmarikSim/profiles, found from this test folder's place in the tree.
const std::filesystem::path profilesFolder =
    std::filesystem::path(PELMARIK_TEST_SOURCE_DIR).parent_path().parent_path() / "Sources/PelmarikSim/profiles";

// Each built-in profile goes out through its nlohmann::json conversion and back through
// parseReceiverProfile, and must come back equal. The default name must lead names() and resolve
// to boltReceiver(), and an unknown name gives an empty optional.
TEST(SimProfileJson, BuiltInProfilesSurviveARoundTrip) {
  for (std::string_view name : DefaultProfiles::names()) {
    std::optional<ReceiverProfile> p = DefaultProfiles::named(name);
    ASSERT_TRUE(p) << name;
    std::string text = nlohmann::json(*p).dump();
    ReceiverProfileLoad back = parseReceiverProfile(text);
    ASSERT_TRUE(back.profile) << name << ": " << back.error;
    EXPECT_EQ(*back.profile, *p) << name;
  }
  EXPECT_EQ(DefaultProfiles::named(DefaultProfiles::defaultName), DefaultProfiles::boltReceiver());
  EXPECT_EQ(DefaultProfiles::names().front(), DefaultProfiles::defaultName);
  EXPECT_FALSE(DefaultProfiles::named("no-such-profile"));
}

TEST(SimProfileJson, TheProfilesFolderHoldsEveryBuiltInAsData) {
  ASSERT_TRUE(std::filesystem::is_directory(profilesFolder)) << profilesFolder;
  std::set<std::string> files;
  // Only .json files count. Their stems must match the built-in names exactly, with nothing
  // missing or extra, and each file must load to the same profile as its built-in.
  for (const auto& entry : std::filesystem::directory_iterator(profilesFolder)) {
    if (entry.path().extension() == ".json") files.insert(entry.path().stem().string());
  }
  std::set<std::string> builtIns(DefaultProfiles::names().begin(), DefaultProfiles::names().end());
  EXPECT_EQ(files, builtIns);
  for (const std::string& name : builtIns) {
    ReceiverProfileLoad loaded = loadReceiverProfile((profilesFolder / (name + ".json")).string());
    ASSERT_TRUE(loaded.profile) << loaded.error;
    EXPECT_EQ(*loaded.profile, DefaultProfiles::named(name))
        << name << ": regenerate with pelmarik-sim --profile " << name << " --print-profile";
  }
}

TEST(SimProfileJson, ProfilesOfTheNamedKinds) {
  const ReceiverProfile base = *DefaultProfiles::named("bolt-smartshift-mouse");
  const DeviceProfile& mouse = base.devices.at(0);
  // has checks whether a feature ID appears in a device's feature list.
  auto has = [](const DeviceProfile& d, uint16_t id) {
    return std::find(d.features.begin(), d.features.end(), id) != d.features.end();
  };
  EXPECT_TRUE(has(mouse, 0x2110) && !has(mouse, 0x2111) && !has(mouse, 0x2201));

  const ReceiverProfile bolt = DefaultProfiles::boltReceiver();
  const DeviceProfile& mx = bolt.devices.at(0);
  EXPECT_TRUE(has(mx, 0x2111) && mx.wheel.tunableTorque && mx.slot == 1);
  EXPECT_EQ(bolt.devices.at(1).kindCode, 1) << "a keyboard in slot 2";

  const ReceiverProfile direct = *DefaultProfiles::named("direct-mx-master-3s");
  ASSERT_EQ(direct.devices.size(), 1u);
  // Slot 0xFF is 255, the slot that the rejection cases below allow only for a device that stands
  // alone.
  EXPECT_EQ(direct.devices[0].slot, 0xFF);

  const ReceiverProfile unifying = *DefaultProfiles::named("unifying-smartshift-mouse");
  // 0xC548 is 50504, the productID that the identity packet at the end shows for the Bolt
  // receiver.
  EXPECT_NE(unifying.productID, 0xC548);
  EXPECT_TRUE(unifying.uniqueID.empty());

  EXPECT_TRUE(DefaultProfiles::named("bolt-sleeping-mouse")->devices.at(0).asleep);
}

TEST(SimProfileJson, HandWrittenProfileWithHexAndDefaults) {
  // Numbers may be hex strings with 0x or plain integers, and any key left out keeps its default.
  ReceiverProfileLoad loaded = parseReceiverProfile(R"({
    "productID": "0xC52B", "product": "Unifying Receiver",
    "devices": [{
      "slot": 3, "name": "Test Mouse", "wpid": "0x4082", "serial": "12ab007f",
      "features": ["0x0001", 8705, "0x1B04"],
      "controls": [{"cid": "0x00C3", "divertable": true, "rawXYCapable": true}],
      "dpi": {"current": 800, "list": [400, 800, 1600]},
      "wheel": {"mode": "freespin", "autoDisengage": 255},
      "asleep": true
    }]
  })");
  ASSERT_TRUE(loaded.profile) << loaded.error;
  const ReceiverProfile& p = *loaded.profile;
  EXPECT_EQ(p.productID, 0xC52B);
  // No vendorID was given, so the default stays.
  EXPECT_EQ(p.vendorID, 0x046D) << "defaults stay";
  ASSERT_EQ(p.devices.size(), 1u);
  const DeviceProfile& d = p.devices[0];
  EXPECT_EQ(d.slot, 3);
  EXPECT_EQ(d.wpid, 0x4082);
  // serial is eight hex digits read in order as four bytes, in either letter case.
  EXPECT_EQ(d.serial, (std::array<uint8_t, 4>{0x12, 0xAB, 0x00, 0x7F}));
  // 8705 is 0x2201, so decimal and hex spellings can be mixed in one list.
  EXPECT_EQ(d.features, (std::vector<uint16_t>{0x0001, 0x2201, 0x1B04}));
  ASSERT_EQ(d.controls.size(), 1u);
  EXPECT_EQ(d.controls[0], (SimControlProfile{0x00C3, 0, true, true}));
  EXPECT_EQ(d.dpi.list, (std::vector<uint16_t>{400, 800, 1600}));
  // freespin reads as wheel mode 1, and autoDisengage 255 is 0xFF.
  EXPECT_EQ(d.wheel.mode, 1);
  EXPECT_EQ(d.wheel.autoDisengage, 0xFF);
  EXPECT_TRUE(d.asleep);
  EXPECT_EQ(d.kindCode, 2) << "a device is a mouse unless told otherwise";
}

TEST(SimProfileJson, RejectsWhatItCannotModel) {
  struct Case {
    const char* name;
    const char* json;
    const char* errorMentions;
  };
  // Each profile here must be refused with an error that contains the given text, naming the
  // offending key, path or rule. Some limits the cases show: slots 0 and 7 are refused while 255
  // may only appear alone, kindCode 16 and a DPI list of eight entries are too large, and a
  // uniqueID of 17 characters is too long. A page of 16 bytes is also longer than a report.
  const Case cases[] = {
      {"not JSON", "{", "not valid JSON"},
      {"not an object", "[]", "expected an object"},
      {"unknown key", R"({"prodcutID": 1})", "prodcutID"},
      {"unknown device key", R"({"devices": [{"nmae": "x"}]})", "devices[0]"},
      {"string for a number", R"({"vendorID": "1133"})", "vendorID"},
      {"negative", R"({"devices": [{"wpid": -1}]})", "negative"},
      {"too large", R"({"devices": [{"kindCode": 16}]})", "kindCode"},
      {"bad hex", R"({"productID": "0xC5G8"})", "productID"},
      {"slot 0", R"({"devices": [{"slot": 0}]})", "slot"},
      {"slot 7", R"({"devices": [{"slot": 7}]})", "slot"},
      {"slot twice", R"({"devices": [{"slot": 2}, {"slot": 2}]})", "used twice"},
      {"direct device with others", R"({"devices": [{"slot": 255}, {"slot": 1}]})", "only device"},
      {"Bluetooth mouse in a receiver slot", R"({"usagePage": "0xFF43", "devices": [{"slot": 1}]})", "Bluetooth"},
      {"Bluetooth interface without its mouse", R"({"usagePage": 65347})", "Bluetooth"},
      {"root in the feature list", R"({"devices": [{"features": [0]}]})", "root"},
      {"feature twice", R"({"devices": [{"features": ["0x2201", 8705]}]})", "duplicate"},
      {"serial too short", R"({"devices": [{"serial": "12AB"}]})", "serial"},
      {"serial not hex", R"({"devices": [{"serial": "12AB00ZZ"}]})", "serial"},
      {"torque above 100", R"({"devices": [{"wheel": {"torque": 101}}]})", "torque"},
      {"unknown wheel mode", R"({"devices": [{"wheel": {"mode": "smooth"}}]})", "mode"},
      {"DPI range upside down", R"({"devices": [{"dpi": {"min": 900, "max": 800}}]})", "dpi"},
      {"DPI value 0", R"({"devices": [{"dpi": {"list": [0, 800]}}]})", "list"},
      {"unique ID too long", R"({"uniqueID": "0123456789ABCDEF0"})", "uniqueID"},
      {"firmware prefix too long", R"({"devices": [{"firmware": [{"prefix": "ABCD"}]}]})", "prefix"},
      {"diverted but not divertable", R"({"devices": [{"controls": [{"cid": 80, "diverted": true}]}]})", "diverted"},
      {"DPI list too long", R"({"devices": [{"dpi": {"list": [1, 2, 3, 4, 5, 6, 7, 8]}}]})", "list"},
      {"pairing device without address", R"({"pairing": {"inReach": [{}]}})", "address"},
      {"pairing address too short", R"({"pairing": {"inReach": [{"address": "C7:1D:42:9A:6E"}]}})", "address"},
      {"pairing address twice",
       R"({"pairing": {"inReach": [{"address": "C71D429A6E03"}, {"address": "c7-1d-42-9a-6e-03"}]}})", "twice"},
      {"passkey not six digits", R"({"pairing": {"inReach": [{"address": "C71D429A6E03", "passkey": "12345a"}]}})",
       "passkey"},
      {"unknown outcome", R"({"pairing": {"inReach": [{"address": "C71D429A6E03", "outcome": "maybe"}]}})", "outcome"},
      {"error code 0", R"({"pairing": {"inReach": [{"address": "C71D429A6E03", "errorCode": 0}]}})", "errorCode"},
      {"bad pairing device", R"({"pairing": {"inReach": [{"address": "C71D429A6E03", "device": {"slot": 9}}]}})",
       "inReach[0].device"},
      {"unknown entry", R"({"pairing": {"passkeyEntry": "telepathic"}})", "passkeyEntry"},
      {"unknown pairing key", R"({"pairing": {"stepMilis": 5}})", "stepMilis"},
      {"unknown page layout", R"({"registers": {"layout": "nano"}})", "layout"},
      {"no slot at all", R"({"registers": {"maxDevices": 0}})", "maxDevices"},
      {"page bytes not hex", R"({"registers": {"pages": {"03": "1E B6 9Z"}}})", "pages"},
      {"page key not a page", R"({"registers": {"pages": {"103": "00"}}})", "pages"},
      {"page longer than a report",
       R"({"registers": {"pages": {"03": "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}}})", "pages"},
      {"version of three bytes", R"({"registers": {"versions": {"01": "12 01 00"}}})", "versions"},
      {"notification flags of two bytes", R"({"registers": {"notificationFlags": "00 09"}})", "notificationFlags"},
      {"record of an empty slot", R"({"registers": {"records": [{"slot": 3}]}})", "slot 3"},
      {"record slot twice", R"({"devices": [{"slot": 1}], "registers": {"records": [{"slot": 1}, {"slot": 1}]}})",
       "twice"},
      {"record of slot 7", R"({"registers": {"records": [{"slot": 7}]}})", "slot"},
      {"bad device in reach of the lock", R"({"registers": {"inReach": [{"device": {"slot": 9}}]}})", "slot"},
      {"unknown register key", R"({"registers": {"secondMilis": 5}})", "secondMilis"},
  };
  for (const Case& c : cases) {
    // No case may yield a profile, even a partial one.
    ReceiverProfileLoad loaded = parseReceiverProfile(c.json);
    EXPECT_FALSE(loaded.profile) << c.name;
    EXPECT_NE(loaded.error.find(c.errorMentions), std::string::npos) << c.name << ": " << loaded.error;
  }
}

TEST(SimProfileJson, DevicesInPairingModeWithTheirOutcomes) {
  // Addresses may use dashes or no separators and either letter case, and scanSecondMillis 0x10
  // reads as 16.
  ReceiverProfileLoad loaded = parseReceiverProfile(R"({
    "pairing": {
      "passkeyEntry": "manual", "stepMillis": 5, "scanSecondMillis": "0x10",
      "inReach": [
        {"address": "c7-1d-42-9a-6e-03", "outcome": "wrong-passkey",
         "device": {"name": "Pebble", "kindCode": 2}},
        {"address": "D41A6C832FE1", "authentication": 1, "passkey": "000042", "outcome": "error", "errorCode": "0x2A"}
      ]
    }
  })");
  ASSERT_TRUE(loaded.profile) << loaded.error;
  const SimPairingProfile& air = loaded.profile->pairing;
  EXPECT_FALSE(air.automaticPasskeyEntry);
  EXPECT_EQ(air.stepMillis, 5u);
  EXPECT_EQ(air.scanSecondMillis, 16u);
  ASSERT_EQ(air.inReach.size(), 2u);
  EXPECT_EQ(air.inReach[0].address, (std::array<uint8_t, 6>{0xC7, 0x1D, 0x42, 0x9A, 0x6E, 0x03}));
  EXPECT_EQ(air.inReach[0].outcome, SimPairingOutcome::wrongPasskey);
  EXPECT_EQ(air.inReach[0].authentication, 0) << "a mouse passkey unless told otherwise";
  EXPECT_EQ(air.inReach[0].device.name, "Pebble");
  EXPECT_EQ(air.inReach[1].outcome, SimPairingOutcome::error);
  EXPECT_EQ(air.inReach[1].errorCode, 0x2A);
  EXPECT_EQ(air.inReach[1].passkey, "000042");

  // And back: the written form reads as the same profile.
  ReceiverProfileLoad again = parseReceiverProfile(nlohmann::json(*loaded.profile).dump());
  ASSERT_TRUE(again.profile) << again.error;
  EXPECT_EQ(*again.profile, *loaded.profile);

  const ReceiverProfile standard = DefaultProfiles::boltReceiver();
  ASSERT_EQ(standard.pairing.inReach.size(), 2u) << "the built-in receiver has a keyboard and a mouse in reach";
  EXPECT_EQ(standard.pairing.inReach[0].device.kindCode, 1);
  EXPECT_EQ(standard.pairing.inReach[1].device.kindCode, 2);
  EXPECT_TRUE(standard.pairing.automaticPasskeyEntry);
  EXPECT_EQ(standard.pairing.stepMillis, 500u);
  EXPECT_FALSE(nlohmann::json(DefaultProfiles::directMouse()).contains("pairing")) << "only written when used";
}

TEST(SimProfileJson, LoadsFilesAndReportsMissingOnes) {
  // The file is written with two-space indentation and removed after loading, so the second load
  // hits a missing file whose error must name the path.
  std::string path = ::testing::TempDir() + "/sim-profile-test.json";
  {
    std::ofstream out(path);
    out << nlohmann::json(DefaultProfiles::directMouse()).dump(2);
  }
  ReceiverProfileLoad loaded = loadReceiverProfile(path);
  ASSERT_TRUE(loaded.profile) << loaded.error;
  EXPECT_EQ(*loaded.profile, DefaultProfiles::directMouse());
  std::remove(path.c_str());

  ReceiverProfileLoad missing = loadReceiverProfile(path);
  EXPECT_FALSE(missing.profile);
  EXPECT_NE(missing.error.find(path), std::string::npos);
}

// {"device": FILE} plays a device dump, found relative to the profile's own folder.
TEST(SimProfileJson, AProfileMayNameADeviceFile) {
  // The dump sits in a mice subfolder and is named as mice/m.json, so loading works only if that
  // path resolves against relative.json's own folder.
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "sim-profile-device";
  std::filesystem::create_directories(folder / "mice");
  {
    std::ofstream dump(folder / "mice" / "m.json");
    dump << R"({"name": "Dumped Mouse", "kind": "trackball", "wpid": "4096", "connection": "receiver",
               "protocol": [4, 5], "features": [{"index": 0, "id": "0000", "version": 0, "flags": []},
               {"index": 1, "id": "0005", "version": 0, "flags": []}]})";
  }
  // Writes text to a file in the folder and returns its full path. bad.json is overwritten for
  // each bad case.
  const auto write = [&](const char* name, const std::string& text) {
    std::ofstream(folder / name) << text;
    return (folder / name).string();
  };
  const ReceiverProfileLoad loaded = loadReceiverProfile(write("relative.json", R"({"device": "mice/m.json"})"));
  ASSERT_TRUE(loaded.profile) << loaded.error;
  ASSERT_EQ(loaded.profile->devices.size(), 1u);
  EXPECT_EQ(loaded.profile->devices[0].name, "Dumped Mouse");
  // The dump's kind trackball reads as kindCode 8.
  EXPECT_EQ(loaded.profile->devices[0].kindCode, 8);

  struct Bad {
    const char* text;
    const char* says;
  };
  // A missing dump gives cannot open. A device key beside any other key, or one whose value is not
  // a string, is refused as not standing alone.
  const Bad bad[] = {
      {R"({"device": "mice/none.json"})", "cannot open"},
      {R"({"device": "mice/m.json", "product": "x"})", "stands alone"},
      {R"({"device": 3})", "stands alone"},
  };
  for (const Bad& b : bad) {
    const ReceiverProfileLoad refused = loadReceiverProfile(write("bad.json", b.text));
    EXPECT_FALSE(refused.profile) << b.text;
    EXPECT_NE(refused.error.find(b.says), std::string::npos) << b.text << ": " << refused.error;
  }
  std::filesystem::remove_all(folder);
}

TEST(SimProfileJson, IdentityPacketKeepsTheKeyOrder) {
  // The keys come out in declaration order, not sorted. 1133 is 0x046D, the default vendorID
  // checked earlier, and 50504 is 0xC548.
  EXPECT_EQ(identityJSON(DefaultProfiles::boltReceiver()),
            R"({"vendorID":1133,"productID":50504,"product":"USB Receiver","usagePage":65280})");
}

}  // namespace
}  // namespace pelmarik
