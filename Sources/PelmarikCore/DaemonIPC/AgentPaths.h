#pragma once
// Well-known per-user paths of the agent. Formed anew at every call. The socket and the
// status file follow PELMARIK_SOCKET and PELMARIK_STATUS_FILE when they are set and not empty;
// otherwise they live in a private folder of the user's runtime directory
// ($XDG_RUNTIME_DIR/pelmarik), where no other user can take the names first. Only without a
// runtime directory do they fall back to the shared /tmp.

#include <optional>
#include <string>

namespace pelmarik::AgentPaths {

inline constexpr const char* socketVariable = "PELMARIK_SOCKET";
inline constexpr const char* statusFileVariable = "PELMARIK_STATUS_FILE";
inline constexpr const char* runtimeDirVariable = "XDG_RUNTIME_DIR";

std::string socketPath();        // $PELMARIK_SOCKET, else the default below
std::string statusPath();        // $PELMARIK_STATUS_FILE, else the default below
std::string launchAgentLabel();  // "com.pelmarik.agent"

// "$XDG_RUNTIME_DIR/pelmarik" when the variable holds an absolute path; absent otherwise.
std::optional<std::string> runtimeFolder();

// The defaults, pure: in `runtimeFolder` when there is one ("agent.sock", "status.json"),
// else "/tmp/pelmarik-<uid>.sock" and "/tmp/pelmarik-<uid>-status.json".
std::string defaultSocketPath(const std::optional<std::string>& runtimeFolder, unsigned uid);
std::string defaultStatusPath(const std::optional<std::string>& runtimeFolder, unsigned uid);

// For a path inside pelmarik's runtime folder: creates the folder (mode 0700) when it is
// missing and checks that it is a real folder of this user that no one else may enter.
// Returns why it may not be used; nothing for a usable folder or a path elsewhere (a path
// the user chose is theirs to look after).
std::optional<std::string> preparePrivateFolder(const std::string& path);

// The check itself, for any folder (`folder` exists or is made with mode 0700); `uid` is
// the owner it must have.
std::optional<std::string> ensurePrivateFolder(const std::string& folder, unsigned uid);

}  // namespace pelmarik::AgentPaths
