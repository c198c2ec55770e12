/*
 * Finds the running executable through its /proc link and derives its folder, or "." when the link
 * cannot be read.
 */
#include <filesystem>

#include "base/config.hpp"

std::string caminhoPrograma() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? "" : exe.string();
}

std::string pastaPrograma() {
  std::string exe = caminhoPrograma();
  if (exe.empty()) return ".";
  return std::filesystem::path(exe).parent_path().string();
}
