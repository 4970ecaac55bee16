#pragma once
// Where the settings file lives and how it is read and written.
//
// load() reports failure as a value (LoadResult::error), not an exception, so a
// caller cannot forget a catch and nothing throws across the module boundary.
// save() replaces the file atomically: a crash mid-save leaves the old file whole.

#include "PelmarikCore/Settings/ConfigError.h"
#include "PelmarikCore/Settings/MouseSettings.h"

#include <chrono>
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
  // loadOrDefault only: why the file there was not used and defaults were
  // given instead. Absent when it was used or when there was none.
  std::optional<ConfigError> rejected;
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

// As load(), but any failure gives defaults, with the failure in `rejected`;
// the bad file is left as it is.
Loaded loadOrDefault(std::optional<std::string> path);

// How long a save waits for another program's save to let go of the folder.
inline constexpr std::chrono::milliseconds defaultLockWait{1000};

// Writes settings.clamped() pretty-printed with sorted keys through a scratch
// file of its own (created exclusively beside the file it replaces, so never a
// planted link; fsynced) and a rename. A path that is a symbolic link (a
// dotfile manager's) keeps its link: the file at the end of it is replaced.
// An existing file keeps its mode; a new one gets 0644. Saves from several
// programs take turns on a lock on the folder; one not had within `lockWait`
// fails the save. Returns the error text on failure, nullopt on success; a
// failed rename is a failure and leaves the old file as it was.
std::optional<std::string> save(const MouseSettings& settings, std::optional<std::string> path,
                                std::chrono::milliseconds lockWait = defaultLockWait);

struct KeptAside {
  std::optional<std::string> path;   // where the copy is; absent when there was no file to keep
  std::optional<std::string> error;  // why no copy could be made
};

// Copies the file at `path` (through a link) beside it, as path +
// ".invalid-<UTC time>" (a number added if that name is taken), owner-only and
// never over an existing file, so a save over a file that did not decode loses
// nothing the user wrote.
KeptAside keepAside(const std::string& path, std::chrono::system_clock::time_point now);

// The text save() writes, followed by one newline.
std::string prettyJSON(const MouseSettings& settings);

}  // namespace pelmarik::SettingsStore
