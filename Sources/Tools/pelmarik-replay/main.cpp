// pelmarik-replay: runs the scroll interceptor, the smooth glide and the
// polling meter on a virtual clock over JSON lines of input events (stdin),
// and prints what passes, changes, drops and what is posted (stdout).
#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string>

#include "PelmarikCore/MouseIntercept/ReplaySession.h"
#include "PelmarikCore/Settings/SettingsStore.h"

using namespace pelmarik;

int main(int argc, char** argv) {
  CLI::App app{
      "pelmarik-replay: run the scroll rules on a virtual clock over JSON lines of input events.\n"
      "Input lines: {\"settings\": {...}}, {\"applications\": {\"ID\": {...}}}, {\"application\": \"ID\"},\n"
      "{\"t\": NS, \"type\": N, \"fields\": {\"11\": 1}}, {\"t\": NS, \"snapshot\": true}. Output: one JSON line per "
      "event, post and snapshot."};
  std::optional<std::string> settingsFile;
  app.add_option("--settings", settingsFile,
                 "Start from the scroll settings (and per-application overrides) of this settings file");
  CLI11_PARSE(app, argc, argv);

  InterceptSettings initial;
  ApplicationOverrides overrides;
  if (settingsFile) {
    const SettingsStore::LoadResult loaded = SettingsStore::load(*settingsFile);
    if (!loaded.ok()) {
      std::cerr << "pelmarik-replay: " << loaded.error->description() << '\n';
      return kReplayBadInput;
    }
    initial = InterceptSettings::from(loaded.loaded.settings);
    overrides = loaded.loaded.settings.applications;
  }
  std::ios::sync_with_stdio(false);
  return runReplay(std::cin, std::cout, std::cerr, initial, overrides);
}
