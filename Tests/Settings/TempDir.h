/*
 * Gives tests a throwaway folder, plus helpers that write and read whole files in binary mode.
 * TempDir owns its folder for its whole lifetime and cannot be copied, so only one object ever
 * removes it.
 */
#pragma once
// A fresh directory under /tmp for tests that need real files; removed with its contents.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace pelmarik::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = "/tmp/pelmarik-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place and creates the folder. A failure throws, so no test
    // runs without its folder.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dirPath = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dirPath, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return dirPath; }
  std::string file(const std::string& name) const { return dirPath + "/" + name; }

 private:
  std::string dirPath;
};

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace pelmarik::testing
