#include "PelmarikPlatform/Linux/Desktop/DesktopModule.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace pelmarik::DesktopModule {

namespace {

// What makes a file or folder unfit to hold code this process runs: anyone but root
// or this user could change it.
std::optional<std::string> untrusted(const struct stat& st, const std::string& what) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return what + " is owned by uid " + std::to_string(st.st_uid) + ", not by root or this user";
  if (st.st_mode & S_IWOTH) return what + " is writable by others";
  if (st.st_mode & S_IWGRP) return what + " is writable by its group";
  return std::nullopt;
}

// The module loaded by its real path once it and its folder pass; or why not. Only
// root or this user could then swap either before dlopen(), and they need no swap.
std::variant<void*, std::string> openTrusted(const std::string& path) {
  std::error_code error;
  const auto real = std::filesystem::canonical(path, error);
  if (error) return "cannot load " + path + ": " + error.message();
  const std::string refused = "refusing to load " + real.string() + ": ";
  struct stat folder {};
  if (::stat(real.parent_path().c_str(), &folder) != 0)
    return refused + "its folder cannot be read: " + std::strerror(errno);
  if (auto why = untrusted(folder, "its folder " + real.parent_path().string())) return refused + *why;
  struct stat file {};
  if (::lstat(real.c_str(), &file) != 0) return "cannot load " + path + ": " + std::strerror(errno);
  if (!S_ISREG(file.st_mode)) return refused + "it is not a regular file";
  if (auto why = untrusted(file, "it")) return refused + *why;

  void* module = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return "cannot load " + path + ": " + dlerror();
  return module;
}

}  // namespace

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
    auto opened = openTrusted(path);
    if (auto* problem = std::get_if<std::string>(&opened)) return *problem;
    // Never closed: the ports it made live as long as the process, and a refused one
    // may have registered with the libraries it brought in.
    void* module = std::get<void*>(opened);
    const auto* layout = static_cast<const std::uint32_t*>(dlsym(module, desktopModuleLayoutName));
    if (!layout) return path + " is not a pelmarik desktop module of this release (it has no layout number)";
    if (*layout != desktopModuleLayout)
      return path + " is not a pelmarik desktop module of this release (layout " + std::to_string(*layout) +
             ", this program's is " + std::to_string(desktopModuleLayout) + ")";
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
