/*
 * Lists removable drives by reading the process's mount table and asking sysfs about each device.
 * A mount is kept when its source is under /dev, the kernel flags the disk as removable and its
 * folder can be opened. Lookup errors leave out the one mount and the listing goes on.
 */
#include "plataforma/unidades.hpp"

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {
// /proc/self/mounts writes blanks and backslashes in paths as octal escapes ("\040").
std::string semEscapes(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    // "\040" becomes character 32, a blank. A backslash without three octal digits after it is
    // copied as it is.
    if (s[i] == '\\' && i + 3 < s.size()) {
      std::string oct = s.substr(i + 1, 3);
      if (oct.find_first_not_of("01234567") == std::string::npos) {
        r += char(std::stoi(oct, nullptr, 8));
        i += 3;
        continue;
      }
    }
    r += s[i];
  }
  return r;
}

// The kernel's flag lives on the whole disk; a partition's folder sits inside the disk's.
bool removivel(const std::string& dispositivo) {
  std::error_code ec;
  // Resolving the class link gives the real device folder, where sdb1 sits inside sdb. The
  // partition has no "removable" file, so the loop goes on to its parent.
  fs::path bloco = fs::canonical("/sys/class/block" / fs::path(dispositivo).filename(), ec);
  if (ec) return false;
  for (const fs::path& p : {bloco, bloco.parent_path()}) {
    std::ifstream f(p / "removable");
    std::string v;
    if (f >> v) return v == "1";
  }
  return false;
}

bool legivel(const std::string& pasta) {
  DIR* d = ::opendir(pasta.c_str());
  if (!d) return false;
  ::closedir(d);
  return true;
}
}  // namespace

std::vector<std::string> unidadesRemoviveis() {
  std::vector<std::string> r;
  std::ifstream f("/proc/self/mounts");
  std::string linha;
  while (std::getline(f, linha)) {
    std::istringstream campos(linha);
    std::string dispositivo, ponto;
    // Skips mounts without a device, such as proc and tmpfs.
    if (!(campos >> dispositivo >> ponto) || !dispositivo.starts_with("/dev/")) continue;
    std::error_code ec;
    // Device links are resolved to the kernel's own name, which sysfs needs. Escapes are undone
    // only after the split, as a decoded blank would break the fields.
    std::string real = fs::canonical(semEscapes(dispositivo), ec).string();
    ponto = semEscapes(ponto);
    if (ec || !removivel(real) || !legivel(ponto)) continue;
    if (!ponto.ends_with('/')) ponto += '/';
    r.push_back(ponto);
  }
  return r;
}
