#include "PelmarikPlatform/Linux/Desktop/DesktopModule.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace pelmarik::DesktopModule {

std::vector<std::string> installedPaths() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !program.is_absolute()) return {};
  const auto folder = program.parent_path();
  return {(folder / desktopModuleFileName).string(),
          (folder / PELMARIK_DESKTOP_MODULE_FROM_BINDIR / desktopModuleFileName).lexically_normal().string()};
}

std::variant<DesktopModuleEntry, std::string> load(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    std::error_code error;
    if (!std::filesystem::path(path).is_absolute() || !std::filesystem::exists(path, error)) continue;
    // Never closed: the ports it made live as long as the process.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return std::string("cannot load ") + path + ": " + dlerror();
    auto entry = reinterpret_cast<DesktopModuleEntry>(dlsym(module, desktopModuleEntryName));
    if (!entry) return path + " is not a pelmarik desktop module of this release";
    return entry;
  }
  std::string looked;
  for (const auto& path : paths) looked += (looked.empty() ? "" : ", ") + path;
  return std::string(desktopModuleFileName) + " is not installed (looked for " +
         (looked.empty() ? std::string("it beside this program") : looked) + ")";
}

}  // namespace pelmarik::DesktopModule
