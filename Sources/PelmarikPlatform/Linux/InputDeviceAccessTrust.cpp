#include "PelmarikPlatform/Linux/InputDeviceAccessTrust.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>

namespace pelmarik {

bool InputDeviceAccessTrust::isTrusted(bool /*prompt*/) const {
  if (access(uinputPath.c_str(), W_OK) != 0) return false;
  DIR* dir = opendir(inputDir.c_str());
  if (!dir) return false;
  bool readable = false;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
    const std::string path = inputDir + "/" + entry->d_name;
    if (access(path.c_str(), R_OK) == 0) {
      readable = true;
      break;
    }
  }
  closedir(dir);
  return readable;
}

}  // namespace pelmarik
