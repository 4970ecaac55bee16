#pragma once
// Where the settings file lives and how it is read and written.
//
// load() reports failure as a value (LoadResult::error), not an exception, so a
// caller cannot forget a catch and nothing throws across the module boundary.
// save() replaces the file atomically: a crash mid-save leaves the old file whole.

#include "PelmarikCore/Settings/ConfigError.h"
#include "PelmarikCore/Settings/MouseSettings.h"

#include <optional>
#include <string>

namespace pelmarik::SettingsStore {

// $PELMARIK_HOME when set and non-empty, else $HOME when non-empty, else the
// password database entry of the real user. Read at every call.
std::string home();

// home() + "/.config/pelmarik/settings.json"
std::string defaultPath();

struct Loaded {
  MouseSettings settings;
  std::string path;
};

struct LoadResult {
  Loaded loaded;                     // meaningful only when error is absent
  std::optional<ConfigError> error;  // set when the file exists but cannot be read or decoded

  bool ok() const { return !error.has_value(); }
};

// A settings file is a few hundred bytes; anything over this is not one, and is not read.
inline constexpr size_t maxFileBytes = 1024 * 1024;

// A missing file gives defaults (nothing is created); an unreadable, undecodable or
// oversized one gives an error. nullopt path means defaultPath().
LoadResult load(std::optional<std::string> path);

// As load(), but any failure gives defaults; the bad file is left as it is.
Loaded loadOrDefault(std::optional<std::string> path);

// Writes settings.clamped() pretty-printed with sorted keys, mode 0644, through a
// scratch file of its own, path + ".tmp.XXXXXX" (created exclusively, so never a
// planted link; fsynced), and a rename. Returns
// the error text on failure, nullopt on success; a failed rename is a failure and
// leaves the old file as it was.
std::optional<std::string> save(const MouseSettings& settings, std::optional<std::string> path);

// The text save() writes, followed by one newline.
std::string prettyJSON(const MouseSettings& settings);

}  // namespace pelmarik::SettingsStore
